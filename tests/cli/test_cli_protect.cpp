// tessaly-cli protect and unprotect as a user runs them, with qpdf as the oracle.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "TestSupport.h"
#include "facade/DovudiPDFLibrary1112.h"

namespace {

namespace fs = std::filesystem;
using tessaly_test::RunCommand;
using tessaly_test::ShellQuote;
using tessaly_test::RunCli;

fs::path ThreePagePdf(const fs::path& dir) {
  tessaly::TDovudiPDFLibrary1112 pdf;
  pdf.NewPage();
  pdf.NewPage();
  const fs::path file = dir / "plain.pdf";
  tessaly_test::WriteFile(file, pdf.SaveToString());
  return file;
}

std::string Q(const fs::path& p) { return ShellQuote(p.string()); }

TEST(CliProtect, ProtectsAtEveryStrengthWithSecretsFromFiles) {
  if (!tessaly_test::HaveTool("qpdf")) GTEST_SKIP() << "qpdf is not installed";
  const fs::path dir = tessaly_test::TempDir();
  const fs::path in = ThreePagePdf(dir);
  tessaly_test::WriteFile(dir / "owner.txt", "S3cret-Owner\n");
  tessaly_test::WriteFile(dir / "user.txt", "us3r\r\n");
  struct Case {
    int Strength;
    const char* Revision;
  } cases[] = {{0, "R = 2"}, {1, "R = 3"}, {2, "R = 4"}, {3, "R = 5"}, {4, "R = 6"}};
  for (const Case& c : cases) {
    const fs::path out = dir / ("s" + std::to_string(c.Strength) + ".pdf");
    auto run = RunCli("protect " + Q(in) + " -o " + Q(out) + " --owner-file " + Q(dir / "owner.txt") +
                   " --user-file " + Q(dir / "user.txt") + " --strength " + std::to_string(c.Strength));
    ASSERT_EQ(run.ExitCode, 0) << run.Output;
    EXPECT_EQ(run.Output.find("S3cret"), std::string::npos) << "secrets are never printed";
    EXPECT_EQ(run.Output, "") << "no progress bar when standard error is not a terminal";
    auto shown = RunCommand("qpdf --show-encryption --password=us3r " + Q(out));
    EXPECT_NE(shown.Output.find(c.Revision), std::string::npos) << shown.Output;
    EXPECT_EQ(RunCommand("qpdf --check --password=S3cret-Owner " + Q(out)).ExitCode, 0) << c.Strength;
    EXPECT_NE(RunCommand("qpdf --check --password=wrong " + Q(out)).ExitCode, 0) << c.Strength;
  }
}

TEST(CliProtect, PermissionsAndTheDecryptFirstPath) {
  if (!tessaly_test::HaveTool("qpdf")) GTEST_SKIP() << "qpdf is not installed";
  const fs::path dir = tessaly_test::TempDir();
  const fs::path in = ThreePagePdf(dir);
  const fs::path locked = dir / "locked.pdf";
  ASSERT_EQ(RunCli("protect " + Q(in) + " -o " + Q(locked) + " --owner O --user U --strength 4 --allow none").ExitCode,
            0);
  auto shown = RunCommand("qpdf --show-encryption --password=U " + Q(locked));
  EXPECT_NE(shown.Output.find("P = -3904"), std::string::npos) << shown.Output;

  // An encrypted input needs its password, then is protected anew.
  const fs::path again = dir / "again.pdf";
  auto refused = RunCli("protect " + Q(locked) + " -o " + Q(again) + " --owner O2 --user U2");
  EXPECT_EQ(refused.ExitCode, 1) << refused.Output;
  auto reprotected = RunCli("protect " + Q(locked) + " -o " + Q(again) + " --owner O2 --user U2 --password U");
  ASSERT_EQ(reprotected.ExitCode, 0) << reprotected.Output;
  EXPECT_EQ(RunCommand("qpdf --check --password=U2 " + Q(again)).ExitCode, 0);

  // Reading commands open the encrypted file with a password from a file.
  tessaly_test::WriteFile(dir / "pw.txt", "U2\n");
  for (const char* command : {"check", "info"}) {
    auto read = RunCli(std::string(command) + " " + Q(again) + " --password-file " + Q(dir / "pw.txt"));
    EXPECT_EQ(read.ExitCode, 0) << command << "\n" << read.Output;
    EXPECT_EQ(read.Output.find("U2"), std::string::npos) << "the password is never printed";
  }
  EXPECT_EQ(RunCli("check " + Q(again) + " --password-file " + Q(dir / "missing.txt")).ExitCode, 1);

  const fs::path plain = dir / "plain-again.pdf";
  auto wrong = RunCli("unprotect " + Q(again) + " -o " + Q(plain) + " --password nope");
  EXPECT_EQ(wrong.ExitCode, 1);
  EXPECT_NE(wrong.Output.find("404"), std::string::npos) << wrong.Output;
  EXPECT_FALSE(fs::exists(plain)) << "no output is left behind on failure";
  ASSERT_EQ(RunCli("unprotect " + Q(again) + " -o " + Q(plain) + " --password O2").ExitCode, 0);
  EXPECT_EQ(RunCommand("qpdf --check " + Q(plain)).ExitCode, 0);
  EXPECT_EQ(RunCommand("qpdf --show-npages " + Q(plain)).Output, "3\n");
  EXPECT_EQ(RunCommand("qpdf --show-encryption " + Q(plain)).Output.find("R = "), std::string::npos);
}

TEST(CliProtect, RefusesToOverwriteItsInputAndBadArguments) {
  const fs::path dir = tessaly_test::TempDir();
  const fs::path in = ThreePagePdf(dir);
  const std::string before = tessaly_test::ReadFile(in);
  struct Case {
    std::string Args;
    int Exit;
  } cases[] = {
      {"protect " + Q(in) + " -o " + Q(in) + " --owner O", 1},
      {"protect " + Q(in) + " -o " + Q(dir / "x.pdf") + " --owner O --strength 7", 2},
      {"protect " + Q(in) + " -o " + Q(dir / "x.pdf") + " --owner O --allow bogus", 2},
      {"protect " + Q(in) + " --owner O", 2},
      {"unprotect " + Q(in) + " -o " + Q(dir / "y.pdf") + " --password P", 1},
  };
  for (const Case& c : cases) {
    auto run = RunCli(c.Args);
    EXPECT_EQ(run.ExitCode, c.Exit) << c.Args << "\n" << run.Output;
  }
  EXPECT_EQ(tessaly_test::ReadFile(in), before) << "the input is never changed";
}

}  // namespace
