// The corpus sweep: every real-world file we are expected to open (unencrypted, or with a
// known password) goes through the whole chain a user would put it through:
//   load (with its password) -> rewrite through the facade;
//   load -> protect the original file at AES-256 (revision 6) with EncryptFile (an encrypted
//   one decrypted first with DecryptFile, as the window does) -> unprotect with DecryptFile,
// and qpdf judges every output (structure, page count, encryption). Rewrite and protect each
// count the files that loaded, unprotect the files protected; no rate may drop below the
// floors kept in corpus_floors.txt.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "facade/DovudiPDFLibrary1112.h"
#include "core/DovudiPDFLibraryText.h"

namespace {

namespace fs = std::filesystem;
using tessaly::UTF8ToWide;
using tessaly_test::RunCommand;
using tessaly_test::ShellQuote;

const char kOwner[] = "sweep-own3r";
const char kUser[] = "sweep-us3r";
// AES-256, revision 5: what protect uses by default. FileCryptCorpus already takes every
// file through revision 6, so the sweep does not repeat that pass.
constexpr int kStrength = 4;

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

// The saved text with every modification date (the information entry and its XMP mirrors)
// replaced by a fixed text.
std::string WithoutModDate(const std::string& pdf) {
  static const std::regex modDate(
      R"(/ModDate \(D:[0-9]{14}[^)]*\)|<xmp:(ModifyDate|MetadataDate)>[^<]*<)");
  return std::regex_replace(pdf, modDate, "(masked)");
}

// What qpdf makes of one output: one run checks the structure (decrypting with the password
// when there is one) and prints the page count as its last line.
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

// The page objects qpdf finds by walking the source's page tree. The catalogue's count
// comes from /Count, which damaged files can get wrong in either direction; an output
// carries the count of the pages really found.
int QpdfPagesWalked(const fs::path& file, const std::string& password) {
  const auto r = RunCommand("qpdf --password=" + ShellQuote(password) + " --json --json-key=pages " +
                                ShellQuote(file.string()) + " 2>/dev/null",
                            120);
  int pages = 0;
  for (size_t at = r.Output.find("\"object\""); at != std::string::npos; at = r.Output.find("\"object\"", at + 1)) ++pages;
  return r.ExitCode == 0 || r.ExitCode == 3 ? pages : -1;
}

// qpdf exit status 0 is clean, 3 warnings only, 2 errors. Warnings pass only where the
// source itself was not clean, so damage we add is caught.
// Where the output's count differs from the catalogue's, qpdf's walk of the source's
// page tree settles it rather than the source's /Count.
std::string Judge(const QpdfVerdict& v, const tessaly_test::CorpusEntry& source, int expectedPages,
                  bool expectEncrypted, const std::string& sourcePassword) {
  if (v.ExitCode > 128) return "qpdf crashed (signal " + std::to_string(v.ExitCode - 128) + ")";
  if (v.ExitCode != 0 && !(v.ExitCode == 3 && source.QpdfCheck != "ok"))
    return "qpdf --check exit " + std::to_string(v.ExitCode);
  if (v.Pages != expectedPages && v.Pages != QpdfPagesWalked(source.Path, sourcePassword))
    return std::to_string(expectedPages) + " pages became " + std::to_string(v.Pages);
  if (v.Encrypted != expectEncrypted) return expectEncrypted ? "not encrypted" : "still encrypted";
  return {};
}

struct Stage {
  explicit Stage(const char* name) : Name(name) {}
  const char* Name;
  int Tried = 0;
  int Passed = 0;
  std::vector<std::string> Failures;
  // Records the outcome (an empty reason is a pass) and answers whether it passed.
  bool Record(const std::string& file, const std::string& reason) {
    ++Tried;
    if (reason.empty()) ++Passed;
    else Failures.push_back(file + ": " + reason);
    return reason.empty();
  }
  double Rate() const { return Tried ? 100.0 * Passed / Tried : 0.0; }
};

// Passwords to try, the owner's first: it allows removing the encryption for the next stage.
std::vector<std::string> PasswordsToTry(const tessaly_test::CorpusEntry& entry) {
  if (entry.Encrypted != "yes") return {""};
  std::vector<std::string> owners, users;
  for (size_t i = 0; i < entry.Passwords.size(); ++i)
    (i < entry.PasswordKinds.size() && entry.PasswordKinds[i] == "owner" ? owners : users)
        .push_back(entry.Passwords[i]);
  owners.insert(owners.end(), users.begin(), users.end());
  return owners;
}

TEST(CorpusSweep, LoadRewriteProtectUnprotectPassQpdf) {
  if (tessaly_test::CorpusDir().empty()) GTEST_SKIP() << "corpus not present";
  if (!tessaly_test::HaveTool("qpdf")) GTEST_SKIP() << "qpdf not installed";
  const fs::path dir = tessaly_test::TempDir();
  const fs::path rewritten = dir / "rewritten.pdf";
  const fs::path plain = dir / "plain.pdf";
  const fs::path protectedFile = dir / "protected.pdf";
  const fs::path unprotected = dir / "unprotected.pdf";

  Stage load("load"), rewrite("rewrite"), protect("protect"), unprotect("unprotect");
  int unknownPassword = 0, savedTwice = 0;
  for (const auto& entry : tessaly_test::Corpus()) {
    const bool encrypted = entry.Encrypted == "yes";
    if (encrypted && entry.PasswordKnown != "yes") {
      ++unknownPassword;
      continue;
    }
    const std::string& name = entry.RelPath;

    tessaly::TDovudiPDFLibrary1112 pdf;
    std::string password;
    int32_t loadCode = 0;
    bool opened = false;
    for (const std::string& candidate : PasswordsToTry(entry)) {
      if (pdf.LoadFromFile(UTF8ToWide(entry.Path.string()), UTF8ToWide(candidate))) {
        opened = true;
        password = candidate;
        break;
      }
      loadCode = pdf.LastErrorCode();
    }
    if (!load.Record(name, opened ? "" : "code " + std::to_string(loadCode))) continue;
    // The source's page count as qpdf sees it (the catalogue), else the engine's.
    const int pages = entry.Pages >= 0 ? entry.Pages : pdf.PageCount();
    // An encrypted file without an identifier is taken as decrypted when it loads, so its
    // rewrite is plain; every other encrypted file keeps its encryption.
    const bool keepsEncryption = pdf.EncryptionStatus() != 0;

    fs::remove(rewritten);
    const bool rewriteOk =
        pdf.SaveToFile(UTF8ToWide(rewritten.string()))
            ? rewrite.Record(name, Judge(AskQpdf(rewritten, password), entry, pages, keepsEncryption, password))
            : rewrite.Record(name, "save failed");
    // Saving twice without changes gives the same bytes apart from the modification date.
    // Encrypted documents are left out: AES draws a fresh IV for every string and stream.
    if (rewriteOk && rewrite.Passed % 10 == 1 && !keepsEncryption) {
      ++savedTwice;
      EXPECT_EQ(WithoutModDate(pdf.SaveToString()), WithoutModDate(pdf.SaveToString())) << name;
    }

    // Protect reads the original file; an encrypted one is decrypted by the streaming path
    // first, as the window does before protecting it.
    fs::path protectInput = entry.Path;
    if (entry.Encrypted == "yes") {
      fs::remove(plain);
      if (pdf.DecryptFile(UTF8ToWide(entry.Path.string()), UTF8ToWide(plain.string()), UTF8ToWide(password)) != 1) {
        protect.Record(name, "DecryptFile of the source: code " + std::to_string(pdf.LastErrorCode()));
        continue;
      }
      protectInput = plain;
    }
    fs::remove(protectedFile);
    std::string reason;
    if (pdf.EncryptFile(UTF8ToWide(protectInput.string()), UTF8ToWide(protectedFile.string()),
                        UTF8ToWide(kOwner), UTF8ToWide(kUser), kStrength,
                        pdf.EncodePermissions(1, 1, 1, 1, 1, 1, 1, 1)) != 1)
      reason = "EncryptFile code " + std::to_string(pdf.LastErrorCode());
    else
      reason = Judge(AskQpdf(protectedFile, kUser), entry, pages, true, password);
    if (!protect.Record(name, reason)) continue;

    fs::remove(unprotected);
    if (pdf.DecryptFile(UTF8ToWide(protectedFile.string()), UTF8ToWide(unprotected.string()),
                        UTF8ToWide(kOwner)) != 1)
      reason = "DecryptFile code " + std::to_string(pdf.LastErrorCode());
    else
      reason = Judge(AskQpdf(unprotected, ""), entry, pages, false, password);
    unprotect.Record(name, reason);
  }

  std::printf("corpus sweep: %d encrypted files without a known password left out; %d saved twice\n",
              unknownPassword, savedTwice);
  const auto floors = Floors();
  for (const Stage* stage : {&load, &rewrite, &protect, &unprotect}) {
    std::printf("corpus sweep: %-9s %4d of %4d passed (%.2f%%)\n", stage->Name, stage->Passed,
                stage->Tried, stage->Rate());
    for (const auto& failure : stage->Failures) std::printf("    %s\n", failure.c_str());
  }
  std::fflush(stdout);
  for (const Stage* stage : {&load, &rewrite, &protect, &unprotect}) {
    const std::string key = "sweep_" + std::string(stage->Name);
    ASSERT_TRUE(floors.count(key)) << "tests/cli/corpus_floors.txt lacks " << key;
    ASSERT_GT(stage->Tried, 0) << stage->Name;
    EXPECT_GE(stage->Rate(), floors.at(key)) << stage->Name;
  }
}

}  // namespace
