// TransformFile over the real-world corpus: every file we are expected to open
// (unencrypted, or with a known password) is rewritten in both cross-reference forms, and
// qpdf judges each output (structure, page count, encryption kept). The rates may not drop
// below the floors kept in corpus_floors.txt.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "core/DovudiPDFLibraryText.h"
#include "facade/DovudiPDFLibrary1112.h"

namespace {

namespace fs = std::filesystem;
using tessaly::UTF8ToWide;
using tessaly_test::RunCommand;
using tessaly_test::ShellQuote;

// "name value" lines of corpus_floors.txt ('#' starts a comment).
std::map<std::string, double> Floors() {
  std::map<std::string, double> floors;
  std::ifstream in(fs::path(TESSALY_SOURCE_DIR) / "tests" / "cli" / "corpus_floors.txt");
  std::string line, name;
  double value;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream fields(line);
    if (fields >> name >> value) floors[name] = value;
  }
  return floors;
}

// Passwords to try: the owner's first, then the user's; the empty one for files in clear.
std::vector<std::string> PasswordsToTry(const tessaly_test::CorpusEntry& entry) {
  if (entry.Encrypted != "yes") return {""};
  std::vector<std::string> owners, users;
  for (size_t i = 0; i < entry.Passwords.size(); ++i)
    (i < entry.PasswordKinds.size() && entry.PasswordKinds[i] == "owner" ? owners : users)
        .push_back(entry.Passwords[i]);
  owners.insert(owners.end(), users.begin(), users.end());
  return owners;
}

// One qpdf run: the structure check (exit 0 clean, 3 warnings, 2 errors), whether the file
// is encrypted, and the page count as the last line.
struct QpdfVerdict {
  int ExitCode = -1;
  int Pages = -1;
  bool Encrypted = false;
};

QpdfVerdict AskQpdf(const fs::path& file, const std::string& password) {
  const auto r = RunCommand("qpdf --password=" + ShellQuote(password) + " --show-npages --check " +
                                ShellQuote(file.string()) + " 2>/dev/null",
                            120);
  QpdfVerdict verdict;
  verdict.ExitCode = r.ExitCode;
  verdict.Encrypted = r.Output.find("File is not encrypted") == std::string::npos;
  const size_t lastLine = r.Output.find_last_of('\n', r.Output.size() >= 2 ? r.Output.size() - 2 : 0);
  const std::string tail = lastLine == std::string::npos ? r.Output : r.Output.substr(lastLine + 1);
  if (!tail.empty() && std::isdigit(static_cast<unsigned char>(tail[0]))) verdict.Pages = std::atoi(tail.c_str());
  return verdict;
}

// Warnings pass only where qpdf also warns on the source, so damage we add is caught. The
// pages expected are the catalogue's count or the source's as qpdf reads it; where qpdf
// cannot read the source at all, the pages the engine found when loading it.
std::string Judge(const QpdfVerdict& output, const QpdfVerdict& source, int cataloguePages, int loadedPages,
                  bool expectEncrypted) {
  if (output.ExitCode > 128) return "qpdf crashed (signal " + std::to_string(output.ExitCode - 128) + ")";
  if (output.ExitCode != 0 && !(output.ExitCode == 3 && source.ExitCode != 0))
    return "qpdf --check exit " + std::to_string(output.ExitCode);
  const int expected = source.Pages >= 0 ? source.Pages : cataloguePages >= 0 ? cataloguePages : loadedPages;
  if (output.Pages != expected && output.Pages != cataloguePages)
    return std::to_string(expected) + " pages became " + std::to_string(output.Pages);
  if (output.Encrypted != expectEncrypted) return expectEncrypted ? "not encrypted" : "encrypted";
  return {};
}

struct Stage {
  explicit Stage(const char* name) : Name(name) {}
  const char* Name;
  int Tried = 0;
  int Passed = 0;
  std::vector<std::string> Failures;
  void Record(const std::string& file, const std::string& reason) {
    ++Tried;
    if (reason.empty()) ++Passed;
    else Failures.push_back(file + ": " + reason);
  }
  double Rate() const { return Tried ? 100.0 * Passed / Tried : 0.0; }
};

TEST(TransformCorpus, BothFormsPassQpdfWithThePagesAndEncryptionOfTheSource) {
  if (tessaly_test::CorpusDir().empty()) GTEST_SKIP() << "corpus not present";
  if (!tessaly_test::HaveTool("qpdf")) GTEST_SKIP() << "qpdf not installed";
  const fs::path out = tessaly_test::TempDir() / "transformed.pdf";
  Stage table("table"), stream("stream");
  for (const auto& entry : tessaly_test::Corpus()) {
    if (entry.Encrypted == "yes" && entry.PasswordKnown != "yes") continue;
    const std::string& name = entry.RelPath;
    // Files that load are the ones judged, with the password that opened them.
    tessaly::TDovudiPDFLibrary1112 pdf;
    std::string password;
    bool opened = false;
    for (const std::string& candidate : PasswordsToTry(entry)) {
      if (pdf.LoadFromFile(UTF8ToWide(entry.Path.string()), UTF8ToWide(candidate))) {
        opened = true;
        password = candidate;
        break;
      }
    }
    if (!opened) continue;
    const QpdfVerdict source = AskQpdf(entry.Path, password);
    // The source's encryption stays (the catalogue says which files have one: qpdf cannot
    // tell for the sources it fails to read).
    const bool encrypted = entry.Encrypted == "yes";
    for (Stage* stage : {&table, &stream}) {
      const int32_t type = stage == &table ? 1 : 2;
      fs::remove(out);
      const int32_t result = pdf.TransformFile(UTF8ToWide(entry.Path.string()), UTF8ToWide(password),
                                               UTF8ToWide(out.string()), type, 0);
      stage->Record(name, result == 1 ? Judge(AskQpdf(out, password), source, entry.Pages, pdf.PageCount(), encrypted)
                                      : "TransformFile answered " + std::to_string(result));
    }
  }
  const auto floors = Floors();
  for (const Stage* stage : {&table, &stream}) {
    std::printf("transform corpus: %-6s %4d of %4d passed (%.2f%%)\n", stage->Name, stage->Passed, stage->Tried,
                stage->Rate());
    for (const auto& failure : stage->Failures) std::printf("    %s\n", failure.c_str());
  }
  std::fflush(stdout);
  for (const Stage* stage : {&table, &stream}) {
    const std::string key = "transform_" + std::string(stage->Name);
    ASSERT_TRUE(floors.count(key)) << "tests/cli/corpus_floors.txt lacks " << key;
    ASSERT_GT(stage->Tried, 0) << stage->Name;
    EXPECT_GE(stage->Rate(), floors.at(key)) << stage->Name;
  }
}

}  // namespace
