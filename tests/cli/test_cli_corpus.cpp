// tessaly-cli over the encrypted files of the shared corpus: the password messages, opening
// with a password from a file, and protect re-encrypting in one pass, judged by qpdf.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "TestSupport.h"
#include "core/DovudiPDFLibraryText.h"

namespace {

namespace fs = std::filesystem;
using tessaly_test::RunCli;
using tessaly_test::RunCommand;
using tessaly_test::ShellQuote;

std::string Q(const fs::path& p) { return ShellQuote(p.string()); }

// A known password the command line can take (UTF-8 text), a non-empty one first (an empty
// AES-256 owner password does not open a loaded document); false when there is none.
bool UsablePassword(const tessaly_test::CorpusEntry& entry, std::string& password) {
  bool found = false;
  for (const std::string& candidate : entry.Passwords) {
    if (tessaly::RepairUTF8(candidate) != candidate) continue;
    if (!found || password.empty()) password = candidate;
    found = true;
  }
  return found;
}

TEST(CliCorpus, EncryptedFilesNameThePasswordProblemAndReEncrypt) {
  if (tessaly_test::CorpusDir().empty()) GTEST_SKIP() << "corpus not present";
  if (!tessaly_test::HaveTool("qpdf")) GTEST_SKIP() << "qpdf not installed";
  const fs::path dir = tessaly_test::TempDir();
  const fs::path passwordFile = dir / "password.txt";
  const fs::path out = dir / "out.pdf";
  tessaly_test::WriteFile(dir / "owner.txt", "corpus-Own3r\n");
  int files = 0;
  for (const auto& entry : tessaly_test::Corpus()) {
    std::string password;
    if (entry.Encrypted != "yes" || entry.PasswordKnown != "yes" ||
        !UsablePassword(entry, password))
      continue;
    ++files;
    const std::string name = entry.RelPath;
    const std::string in = Q(entry.Path);
    // A password is needed unless the user password is empty. Files whose strings, streams
    // and embedded files use different crypt filters are left out here: when only embedded
    // files are encrypted, the document itself opens without one.
    bool emptyUser = false;
    for (size_t i = 0; i < entry.Passwords.size() && i < entry.PasswordKinds.size(); ++i)
      emptyUser = emptyUser || (entry.PasswordKinds[i] == "user" && entry.Passwords[i].empty());
    // check answers 0 for a clean file and 3 for one it loaded with repaired damage.
    auto loaded = [](int code) { return code == 0 || code == 3; };
    if (emptyUser) {
      EXPECT_TRUE(loaded(RunCli("check " + in).ExitCode)) << name;
    } else if (entry.Column("enc_method") != "mixed") {
      auto none = RunCli("check " + in);
      EXPECT_EQ(none.ExitCode, 1) << name;
      EXPECT_NE(none.Output.find(": a password is required"), std::string::npos) << name << "\n"
                                                                                 << none.Output;
      auto wrong = RunCli("check " + in + " --password not-the-Pa55word");
      EXPECT_EQ(wrong.ExitCode, 1) << name;
      EXPECT_NE(wrong.Output.find(": the password is wrong"), std::string::npos) << name << "\n"
                                                                                 << wrong.Output;
    }
    tessaly_test::WriteFile(passwordFile, password + "\n");
    auto opened = RunCli("check " + in + " --password-file " + Q(passwordFile));
    EXPECT_TRUE(loaded(opened.ExitCode)) << name << "\n" << opened.Output;

    fs::remove(out);
    auto protect = RunCli("protect " + in + " -o " + Q(out) + " --owner-file " +
                          Q(dir / "owner.txt") + " --password-file " + Q(passwordFile));
    ASSERT_EQ(protect.ExitCode, 0) << name << "\n" << protect.Output;
    EXPECT_NE(protect.Output.find(", AES-256 (R6)\n"), std::string::npos) << name << "\n"
                                                                          << protect.Output;
    // The output opens with the new owner password only, and holds the pages qpdf finds in the
    // source.
    auto judged = RunCommand("qpdf --check --password=corpus-Own3r " + Q(out));
    EXPECT_TRUE(judged.ExitCode == 0 || (judged.ExitCode == 3 && entry.QpdfCheck != "ok"))
        << name << "\n"
        << judged.Output;
    if (!password.empty()) {
      EXPECT_NE(
          RunCommand("qpdf --check --password=" + ShellQuote(password) + " " + Q(out)).ExitCode, 0)
          << name;
    }
    if (entry.Pages >= 0) {
      const std::string pages =
          " " + std::to_string(entry.Pages) + (entry.Pages == 1 ? " page, " : " pages, ");
      EXPECT_NE(protect.Output.find(pages), std::string::npos) << name << "\n" << protect.Output;
    }
  }
  EXPECT_GT(files, 0) << "the corpus lists encrypted files with known passwords";
}

}  // namespace
