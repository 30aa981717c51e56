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
      {"verify " + ShellQuote(unsignedPdf) + " --password a --password-file b", 2,
       "exclude each other"},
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

// Text of the file is shown with control and direction-changing characters escaped, in the
// text and the JSON output: a field name cannot pose as other text on a terminal.
TEST(CliVerify, EscapesControlAndDirectionCharactersOfTheFile) {
  const auto dir = tessaly_test::TempDir();
  const std::string path = (dir / "names.pdf").string();
  // The field name is "a", RIGHT-TO-LEFT OVERRIDE, "b", ESCAPE, "c" (UTF-16 with its mark).
  tessaly_test::WriteFile(path,
                          tessaly_test::BuildPdf({
                              "<< /Type /Catalog /Pages 2 0 R /AcroForm << /Fields [3 0 R] >> >>",
                              "<< /Type /Pages /Kids [] /Count 0 >>",
                              "<< /FT /Sig /T <FEFF0061202E0062001B0063> /V 4 0 R >>",
                              "<< /Type /Sig /SubFilter /adbe.pkcs7.detached /ByteRange [0 1 2 3] "
                              "/Contents <00> /M (D:2024\x07) >>",
                          }));
  const tessaly_test::CommandResult text = RunCli("verify " + ShellQuote(path));
  EXPECT_EQ(text.ExitCode, 1) << text.Output;
  EXPECT_NE(text.Output.find("field: a\\u202Eb\\u001Bc"), std::string::npos) << text.Output;
  EXPECT_NE(text.Output.find("signing time: D:2024\\u0007"), std::string::npos) << text.Output;
  EXPECT_EQ(text.Output.find("\xE2\x80\xAE"), std::string::npos) << text.Output;
  EXPECT_EQ(text.Output.find('\x1B'), std::string::npos) << text.Output;
  const tessaly_test::CommandResult json = RunCli("verify --json " + ShellQuote(path));
  EXPECT_TRUE(tessaly_test::IsValidJson(json.Output)) << json.Output;
  EXPECT_EQ(json.Output.find("\xE2\x80\xAE"), std::string::npos) << json.Output;
  EXPECT_NE(json.Output.find("\"field\": \"a\\\\u202Eb\\\\u001Bc\""), std::string::npos)
      << json.Output;
}

}  // namespace
