// Round trip over the real-world corpus: every file that loads is rewritten through the
// facade and judged by qpdf (structure and page count). The pass rates may not drop below the
// floors kept in corpus_floors.txt.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "core/DovudiPDFLibrary1112.h"
#include "core/DovudiPDFLibraryText.h"

namespace {

namespace fs = std::filesystem;
using tessaly_test::RunCommand;
using tessaly_test::ShellQuote;

// "name value" lines of corpus_floors.txt ('#' starts a comment).
std::map<std::string, double> Floors() {
  std::map<std::string, double> floors;
  std::ifstream in(fs::path(TESSALY_SOURCE_DIR) / "tests" / "cli" / "corpus_floors.txt");
  std::string name;
  double value;
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream fields(line);
    if (fields >> name >> value) floors[name] = value;
  }
  return floors;
}

// The saved text with every modification date (the information entry and its XMP mirrors)
// replaced by a fixed text.
std::string WithoutModDate(const std::string& pdf) {
  static const std::regex modDate(
      R"(/ModDate \(D:[0-9]{14}[^)]*\)|<xmp:(ModifyDate|MetadataDate)>[^<]*<)");
  return std::regex_replace(pdf, modDate, "(masked)");
}

TEST(CorpusRewrite, RewrittenFilesPassQpdfWithTheirPages) {
  if (tessaly_test::CorpusDir().empty()) GTEST_SKIP() << "corpus not present";
  if (!tessaly_test::HaveTool("qpdf")) GTEST_SKIP() << "qpdf not installed";
  const fs::path dir = tessaly_test::TempDir();
  const fs::path out = dir / "out.pdf";

  int unencrypted = 0, loaded = 0, passed = 0, skippedEncrypted = 0, twiceChecked = 0;
  std::vector<std::string> loadFailures, rewriteFailures;
  for (const auto& entry : tessaly_test::Corpus()) {
    const bool encrypted = entry.Encrypted == "yes";
    tessaly::TDovudiPDFLibrary1112 pdf;
    if (!pdf.LoadFromFile(tessaly::UTF8ToWide(entry.Path.string()), u"")) {
      const int32_t code = pdf.LastErrorCode();
      if (encrypted) {
        ++skippedEncrypted;  // the security handler is not there yet
      } else {
        ++unencrypted;
        loadFailures.push_back(entry.RelPath + " (code " + std::to_string(code) + ")");
      }
      continue;
    }
    if (!encrypted) ++unencrypted;
    ++loaded;
    const int32_t enginePages = pdf.PageCount();
    fs::remove(out);
    if (!pdf.SaveToFile(tessaly::UTF8ToWide(out.string()))) {
      rewriteFailures.push_back(entry.RelPath + ": save failed");
      continue;
    }
    // qpdf --check: 0 clean, 3 warnings only (both accepted), 2 errors.
    auto check = RunCommand("qpdf --check " + ShellQuote(out.string()) + " >/dev/null 2>&1", 60);
    if (check.ExitCode != 0 && check.ExitCode != 3) {
      rewriteFailures.push_back(entry.RelPath + ": qpdf --check exit " +
                                std::to_string(check.ExitCode));
      continue;
    }
    // The source's page count as qpdf sees it (the catalogue), else the engine's.
    const int expectedPages = entry.Pages >= 0 ? entry.Pages : enginePages;
    auto pages = RunCommand("qpdf --show-npages " + ShellQuote(out.string()) + " 2>/dev/null", 60);
    if (std::atoi(pages.Output.c_str()) != expectedPages) {
      rewriteFailures.push_back(entry.RelPath + ": " + std::to_string(expectedPages) +
                                " pages became " + pages.Output);
      continue;
    }
    ++passed;
    // Saving twice without changes: the same bytes apart from the modification date.
    // Encrypted documents are left out: AES draws a fresh IV for every string and stream.
    if (loaded % 10 == 1 && !pdf.SelectedDocumentObject()->IsEncrypted()) {
      ++twiceChecked;
      const std::string first = pdf.SaveToString();
      const std::string second = pdf.SaveToString();
      EXPECT_EQ(WithoutModDate(first), WithoutModDate(second)) << entry.RelPath;
    }
  }
  fs::remove(out);
  ASSERT_GT(unencrypted, 0);
  ASSERT_GT(loaded, 0);

  const double loadRate = 100.0 * (unencrypted - int(loadFailures.size())) / unencrypted;
  const double rewriteRate = 100.0 * passed / loaded;
  std::printf(
      "corpus: %d files loaded (%d unencrypted, %zu of them failed to load; %d encrypted "
      "skipped)\n",
      loaded, unencrypted, loadFailures.size(), skippedEncrypted);
  std::printf(
      "corpus: load rate %.2f%% of unencrypted files; rewrite pass rate %.2f%% (%d of %d); "
      "%d saved twice\n",
      loadRate, rewriteRate, passed, loaded, twiceChecked);
  for (const auto& failure : loadFailures) std::printf("  load failed: %s\n", failure.c_str());
  for (const auto& failure : rewriteFailures)
    std::printf("  rewrite failed: %s\n", failure.c_str());

  const auto floors = Floors();
  ASSERT_TRUE(floors.count("load_rate") && floors.count("rewrite_rate"))
      << "tests/cli/corpus_floors.txt lacks its floors";
  EXPECT_GE(loadRate, floors.at("load_rate"));
  EXPECT_GE(rewriteRate, floors.at("rewrite_rate"));
}

}  // namespace
