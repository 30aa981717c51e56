// tessaly-cli transform as a user runs it, with qpdf as the oracle: the two cross-reference
// forms, encrypted inputs opened with a password or a password file, and one clear message
// per failure with the exit codes 0, 1 and 2.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "CliFixtures.h"
#include "TestSupport.h"

namespace {

namespace fs = std::filesystem;
using tessaly_test::ReadFile;
using tessaly_test::RunCli;
using tessaly_test::RunCommand;
using tessaly_test::ShellQuote;

std::string Q(const fs::path& p) { return ShellQuote(p.string()); }

// These tests judge the structure of the file and not its looks, so the pages get no entries of
// their own.
fs::path ThreePages(const fs::path& dir) {
  cli_fixtures::HandPdf hand;
  const fs::path file = dir / "three.pdf";
  tessaly_test::WriteFile(file, hand.Build());
  return file;
}

TEST(CliTransform, WritesACrossReferenceStreamByDefaultOrAClassicTable) {
  if (!tessaly_test::HaveTool("qpdf")) GTEST_SKIP() << "qpdf is not installed";
  const fs::path dir = tessaly_test::TempDir();
  const fs::path in = ThreePages(dir);
  // Each flag starts with a space because it is appended straight to the quoted output path; the
  // empty one checks the default.
  struct Case {
    const char* Flag;
    bool Stream;
  } cases[] = {{"", true}, {" --xref-stream", true}, {" --xref-table", false}};
  for (const Case& c : cases) {
    // The same path serves each round, so from the second run on the command must replace an
    // existing file.
    const fs::path out = dir / "out.pdf";
    auto run = RunCli("transform " + Q(in) + " -o " + Q(out) + c.Flag);
    ASSERT_EQ(run.ExitCode, 0) << c.Flag << "\n" << run.Output;
    EXPECT_EQ(run.Output, "wrote " + out.string() + ": 3 pages, not encrypted\n");
    const std::string text = ReadFile(out);
    // The dictionary of a cross-reference stream stands uncompressed in the file, even though its
    // data may be compressed, so a plain text search finds it.
    EXPECT_EQ(text.find("/Type /XRef") != std::string::npos, c.Stream) << c.Flag;
    // The line feed in front keeps the keyword startxref, which both forms contain, from counting
    // as a table.
    EXPECT_EQ(text.find("\nxref\n") != std::string::npos, !c.Stream) << c.Flag;
    EXPECT_EQ(RunCommand("qpdf --check " + Q(out)).ExitCode, 0) << c.Flag;
    EXPECT_EQ(RunCli("transform " + Q(in) + " -o " + Q(out) + c.Flag + " --quiet").Output, "");
  }
}

TEST(CliTransform, EncryptedInputKeepsItsPasswords) {
  if (!tessaly_test::HaveTool("qpdf")) GTEST_SKIP() << "qpdf is not installed";
  const fs::path dir = tessaly_test::TempDir();
  const fs::path plain = ThreePages(dir);
  const fs::path in = dir / "locked.pdf";
  // Generated object streams pack objects into compressed streams, which are then encrypted as a
  // whole. The reader must decrypt the container before it can find the objects inside.
  ASSERT_EQ(RunCommand("qpdf --object-streams=generate --encrypt us3r 0wner 256 -- " + Q(plain) +
                       " " + Q(in))
                .ExitCode,
            0);
  // The line feed is not part of the password, so the run below succeeds only if it is dropped on
  // reading.
  tessaly_test::WriteFile(dir / "password.txt", "0wner\n");
  const fs::path out = dir / "out.pdf";
  auto run = RunCli("transform " + Q(in) + " -o " + Q(out) + " --password-file " +
                    Q(dir / "password.txt"));
  ASSERT_EQ(run.ExitCode, 0) << run.Output;
  // The document was opened with the owner password alone, yet the user password must go on
  // working in the output as well.
  for (const char* password : {"us3r", "0wner"})
    EXPECT_EQ(
        RunCommand("qpdf --check --password=" + std::string(password) + " " + Q(out)).ExitCode, 0)
        << password;
  // Without a password the check must fail, which shows that the output is still encrypted and did
  // not end up with an empty user password.
  EXPECT_NE(RunCommand("qpdf --check " + Q(out)).ExitCode, 0);
}

TEST(CliTransform, EachFailureNamesItsCause) {
  const fs::path dir = tessaly_test::TempDir();
  const fs::path in = ThreePages(dir);
  const fs::path locked = dir / "locked.pdf";
  // Without qpdf there is no locked.pdf; the rest of the test still runs, and the part that needs
  // the file asks for its existence further down.
  if (tessaly_test::HaveTool("qpdf"))
    RunCommand("qpdf --encrypt us3r 0wner 256 -- " + Q(in) + " " + Q(locked));
  tessaly_test::WriteFile(dir / "garbage.pdf", "no PDF here\n");
  // This stands for an output that already exists. Failing runs below name it as their target, and
  // it must come through unchanged.
  tessaly_test::WriteFile(dir / "kept.pdf", "kept");
  struct Case {
    std::string Args;
    int Exit;
    std::string Message;  // expected in the output
  } cases[] = {
      {"transform " + Q(in) + " -o " + Q(dir / "a.pdf") + " --xref-stream --xref-table", 2,
       "not both"},
      {"transform " + Q(in), 2, "Usage: tessaly-cli transform"},
      {"transform " + Q(in) + " -o -", 2, "named files"},
      {"transform - -o " + Q(dir / "a.pdf"), 2, "named files"},
      {"transform " + Q(dir / "missing.pdf") + " -o " + Q(dir / "a.pdf"), 1,
       "missing.pdf: no such file"},
      {"transform " + Q(dir / "garbage.pdf") + " -o " + Q(dir / "kept.pdf"), 1, "garbage.pdf: "},
      {"transform " + Q(in) + " -o " + Q(in), 1, "is the input file"},
      {"transform " + Q(in) + " -o " + Q(dir / "no-folder" / "a.pdf"), 1, "does not exist"},
  };
  for (const Case& c : cases) {
    auto run = RunCli(c.Args);
    EXPECT_EQ(run.ExitCode, c.Exit) << c.Args << "\n" << run.Output;
    EXPECT_NE(run.Output.find(c.Message), std::string::npos) << c.Args << "\n" << run.Output;
  }
  // The run on garbage.pdf had this file as its target: an input that cannot be read must not cost
  // the user the old output.
  EXPECT_EQ(ReadFile(dir / "kept.pdf"), "kept");
  if (fs::exists(locked)) {
    auto none = RunCli("transform " + Q(locked) + " -o " + Q(dir / "kept.pdf"));
    EXPECT_EQ(none.ExitCode, 1);
    EXPECT_NE(none.Output.find("locked.pdf: a password is required"), std::string::npos)
        << none.Output;
    // A wrong password has a message of its own, apart from the one for a missing password, so the
    // user knows which of the two to correct.
    auto wrong =
        RunCli("transform " + Q(locked) + " -o " + Q(dir / "kept.pdf") + " --password nope");
    EXPECT_EQ(wrong.ExitCode, 1);
    EXPECT_NE(wrong.Output.find("locked.pdf: the password is wrong"), std::string::npos)
        << wrong.Output;
    EXPECT_EQ(ReadFile(dir / "kept.pdf"), "kept");
  }
  // Several failing rows name a.pdf as their output, and none of them may leave it behind, not
  // even empty.
  EXPECT_FALSE(fs::exists(dir / "a.pdf"));
  auto help = RunCli("help transform");
  EXPECT_EQ(help.ExitCode, 0);
  EXPECT_NE(help.Output.find("--xref-table"), std::string::npos);
  EXPECT_NE(RunCli("--help").Output.find("transform IN -o OUT"), std::string::npos);
}

}  // namespace
