// Direct file encryption and decryption over the shared corpus of real files, checked
// with qpdf. Skipped when the corpus is absent. The work is capped to stay within a few
// minutes: every file for AES-256 revision 6, fixed samples for the other strengths.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "TestSupport.h"
#include "core/DovudiPDFLibraryStreamReader.h"
#include "core/DovudiPDFLibraryStreamWriter.h"
#include "core/DovudiPDFLibraryText.h"
#include "facade/DovudiPDFLibrary1112.h"
#include "security/DovudiPDFLibraryFileCrypt.h"

namespace {

namespace fs = std::filesystem;
using namespace tessaly;
using tessaly_test::JsonInt;
using tessaly_test::JsonString;
using tessaly_test::RunCommand;
using tessaly_test::ShellQuote;

// A qpdf check exit status no worse than the source's catalogued one (0 clean, 3 warnings).
bool CheckAcceptable(int exitCode, const std::string& sourceStatus) {
  if (exitCode == 0) return true;
  return exitCode == 3 && sourceStatus != "ok";
}

struct Expected {
  int R, V, Bits;
  const char* Method;
  int64_t P;
};
const Expected kExpected[5] = {{2, 1, 40, "RC4", 65532},
                               {3, 2, 128, "RC4", 65532},
                               {4, 4, 128, "AESv2", 65532},
                               {5, 5, 256, "AESv3", -4},
                               {6, 5, 256, "AESv3", -4}};

// Unencrypted corpus files, in catalogue order. A file our streaming reader rejects
// stays in the list, to count as a failure, unless qpdf cannot read it either.
std::vector<const tessaly_test::CorpusEntry*> Eligible() {
  std::vector<const tessaly_test::CorpusEntry*> out;
  int rejectedByBoth = 0;
  for (const auto& e : tessaly_test::Corpus()) {
    if (e.Encrypted != "no" || e.QpdfCheck.rfind("crash", 0) == 0 || !fs::is_regular_file(e.Path))
      continue;
    bool opens = false;
    try {
      TPDFFileSource input(e.Path.string());
      TRevadIZOReader reader(input);
      // A copy of a file whose pages cannot be found is refused (code 412).
      opens = reader.FErrorCode == ecNone && reader.CountPages() > 0;
    } catch (const std::exception&) {
    }
    // Exit status 2: qpdf found the file unreadable; a catalogue count of 0: no reader
    // found a page either.
    if (!opens &&
        (e.Pages == 0 ||
         RunCommand("qpdf --show-npages " + ShellQuote(e.Path.string()) + " >/dev/null 2>&1", 120)
                 .ExitCode == 2)) {
      ++rejectedByBoth;
      continue;
    }
    out.push_back(&e);
  }
  std::printf("%d files left out: neither our reader nor qpdf reads them\n", rejectedByBoth);
  return out;
}

TEST(FileCryptCorpus, EncryptedCopiesOpenInQpdfWithBothPasswords) {
  if (tessaly_test::CorpusDir().empty()) GTEST_SKIP() << "corpus not present";
  if (!tessaly_test::HaveTool("qpdf")) GTEST_SKIP() << "qpdf not installed";
  const auto files = Eligible();
  ASSERT_FALSE(files.empty());
  fs::path dir = tessaly_test::TempDir();
  fs::path out = dir / "enc.pdf";
  const std::string q = ShellQuote(out.string());
  for (int strength = 4; strength >= 0; --strength) {
    // Every file for revision 6; about 200 spread over the list for revision 5 and about
    // 100 for the others (they share everything but the key algorithm).
    size_t step =
        strength == 4 ? 1 : std::max<size_t>(1, files.size() / (strength == 3 ? 200 : 100));
    int tried = 0, passed = 0;
    std::vector<std::string> failures;
    for (size_t i = 0; i < files.size(); i += step) {
      const auto& e = *files[i];
      // Empty and non-empty user passwords alternate through the list.
      std::string user = (i / step) % 2 ? "us3r" : "";
      ++tried;
      TDovudiPDFLibrary1112 pdf;
      std::string reason;
      if (pdf.EncryptFile(UTF8ToWide(e.Path.string()), UTF8ToWide(out.string()), u"own3r",
                          UTF8ToWide(user), strength,
                          pdf.EncodePermissions(1, 1, 1, 1, 1, 1, 1, 1)) != 1) {
        // A file in which no reader finds a page is refused (code 412), and rightly.
        if (pdf.LastErrorCode() != 412 || e.Pages != 0)
          reason = "EncryptFile code " + std::to_string(pdf.LastErrorCode());
      } else {
        const Expected& x = kExpected[strength];
        std::string json =
            RunCommand("qpdf --json --json-key=encrypt --password=own3r " + q + " 2>/dev/null")
                .Output;
        if (JsonInt(json, "R") != x.R || JsonInt(json, "V") != x.V ||
            JsonInt(json, "bits") != x.Bits || JsonInt(json, "P") != x.P ||
            JsonString(json, "method") != x.Method ||
            json.find("\"ownerpasswordmatched\": true") == std::string::npos) {
          reason = "encryption parameters";
        } else {
          // One run checks the structure (decrypting with the user password) and counts pages.
          tessaly_test::CommandResult r =
              RunCommand("qpdf --password=" + ShellQuote(user) + " --show-npages --check " + q +
                             " 2>/dev/null",
                         120);
          std::string pages = r.Output.substr(r.Output.find_last_of('\n', r.Output.size() - 2) + 1);
          if (!CheckAcceptable(r.ExitCode, e.QpdfCheck))
            reason = "qpdf --check exit " + std::to_string(r.ExitCode);
          else if (e.Pages >= 0 && pages != std::to_string(e.Pages) + "\n")
            reason = "pages " + pages;
        }
      }
      if (reason.empty())
        ++passed;
      else
        failures.push_back(e.RelPath + ": " + reason);
    }
    std::printf("strength %d: %d of %d passed (%.1f%%)\n", strength, passed, tried,
                100.0 * passed / tried);
    for (size_t k = 0; k < failures.size() && k < 10; ++k)
      std::printf("  %s\n", failures[k].c_str());
    std::fflush(stdout);
    EXPECT_GE(passed * 100, tried * 97) << "strength " << strength;
  }
}

TEST(FileCryptCorpus, EncryptedFilesDecryptWithKnownPasswords) {
  if (tessaly_test::CorpusDir().empty()) GTEST_SKIP() << "corpus not present";
  if (!tessaly_test::HaveTool("qpdf")) GTEST_SKIP() << "qpdf not installed";
  fs::path out = tessaly_test::TempDir() / "dec.pdf";
  const std::string q = ShellQuote(out.string());
  int tried = 0, passed = 0;
  for (const auto& e : tessaly_test::Corpus()) {
    if (e.Encrypted != "yes" || e.PasswordKnown != "yes" || !fs::is_regular_file(e.Path)) continue;
    ++tried;
    std::string reason = "no password worked";
    for (const std::string& pw : e.Passwords) {
      TDovudiPDFLibrary1112 pdf;
      if (pdf.DecryptFile(UTF8ToWide(e.Path.string()), UTF8ToWide(out.string()), UTF8ToWide(pw)) !=
          1) {
        reason = "DecryptFile code " + std::to_string(pdf.LastErrorCode());
        continue;
      }
      std::string shown = RunCommand("qpdf --show-encryption " + q + " 2>&1").Output;
      int check = RunCommand("qpdf --check " + q + " >/dev/null 2>&1", 120).ExitCode;
      if (shown.find("File is not encrypted") == std::string::npos)
        reason = "still encrypted";
      else if (check != 0 && check != 3)
        reason = "qpdf --check exit " + std::to_string(check);
      else
        reason.clear();
      break;
    }
    if (reason.empty())
      ++passed;
    else
      std::printf("  %s: %s\n", e.RelPath.c_str(), reason.c_str());
  }
  std::printf("decrypt: %d of %d passed\n", passed, tried);
  ASSERT_GT(tried, 0);
  EXPECT_EQ(passed, tried);
}

}  // namespace
