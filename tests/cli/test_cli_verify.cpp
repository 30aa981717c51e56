// tessaly-cli verify without signed files: usage errors, files it cannot read, and files
// without signatures (the signed ones are tested with the signing layer).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "CliFixtures.h"
#include "TestSupport.h"

namespace {

using tessaly_test::RunCli;
using tessaly_test::ShellQuote;

TEST(CliVerify, RefusesWhatItCannotCheck) {
  const auto dir = tessaly_test::TempDir();
  const std::string unsignedPdf = (dir / "unsigned.pdf").string();
  tessaly_test::WriteFile(unsignedPdf, cli_fixtures::HandPdf{}.Build());
  const std::string text = (dir / "text.pdf").string();
  tessaly_test::WriteFile(text, "just some text\n");
  struct Case {
    std::string Args;
    int Exit;
    const char* Words;
  };
  const std::vector<Case> cases = {
      {"verify", 2, "expected exactly one input file"},
      {"verify " + ShellQuote(unsignedPdf) + " --bogus", 2, "unknown option --bogus"},
      {"verify " + ShellQuote(unsignedPdf) + " --password a --password-file b", 2, "exclude each other"},
      {"verify " + ShellQuote((dir / "missing.pdf").string()), 1, "no such file"},
      {"verify " + ShellQuote(dir.string()), 1, "is a folder"},
      {"verify " + ShellQuote(text), 1, "is not a PDF"},
      {"verify " + ShellQuote(unsignedPdf), 1, "no signatures"},
      {"verify - < " + ShellQuote(unsignedPdf), 1, "standard input: no signatures"},
      {"verify --help", 0, "Usage: tessaly-cli verify FILE"},
      {"verify --help", 0, "3: every signature intact and unchanged, but a signer not trusted"},
      {"verify " + ShellQuote(unsignedPdf) + " --trust", 2, "--trust needs a certificate file"},
      {"help", 0, "verify FILE"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Args);
    const tessaly_test::CommandResult run = RunCli(c.Args);
    EXPECT_EQ(run.ExitCode, c.Exit) << run.Output;
    EXPECT_NE(run.Output.find(c.Words), std::string::npos) << run.Output;
  }
  const tessaly_test::CommandResult json = RunCli("verify --json " + ShellQuote(unsignedPdf));
  EXPECT_EQ(json.ExitCode, 1);
  EXPECT_EQ(json.Output, "[]\n");
}

}  // namespace
