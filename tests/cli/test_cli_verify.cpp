// tessaly-cli verify: usage errors, files it cannot read, files without signatures, and
// the one-line-per-file form over several files (the signatures themselves are tested with
// the signing layer).
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "CliFixtures.h"
#include "SigningFixtures.h"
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
      {"verify", 2, "expected one or more input files"},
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

// Several files: one line each, in the order given, and the worst exit code (1 over 3 over
// 0); the single-file form stays the full report.
TEST(CliVerify, SeveralFilesOneLineEachAndTheWorstCode) {
  SKIP_WITHOUT_FIXTURES();
  const auto dir = tessaly_test::TempDir();
  const std::string plain = (dir / "plain.pdf").string();
  tessaly_test::WriteFile(plain, cli_fixtures::HandPdf{}.Build());
  const std::string good = (dir / "good.pdf").string();
  const std::string other = (dir / "other.pdf").string();
  const std::string pfx = " --pfx " +
                          ShellQuote((signing_test::FixtureDir() / "signer.pfx").string()) +
                          " --pfx-password secret --quiet";
  ASSERT_EQ(RunCli("sign " + ShellQuote(plain) + " -o " + ShellQuote(good) + pfx).ExitCode, 0);
  ASSERT_EQ(RunCli("sign " + ShellQuote(plain) + " -o " + ShellQuote(other) + pfx).ExitCode, 0);
  // One hex digit of the signature value changed: the signed bytes stay, the value fails.
  std::string bytes = tessaly_test::ReadFile(good);
  const size_t contents = bytes.find("/Contents <");
  ASSERT_NE(contents, std::string::npos);
  char& digit = bytes[contents + 60];
  digit = digit == 'A' ? 'B' : 'A';
  const std::string broken = (dir / "broken.pdf").string();
  tessaly_test::WriteFile(broken, bytes);

  const std::string trust = " --no-system-trust --trust " +
                            ShellQuote((signing_test::FixtureDir() / "signer.crt").string());
  const std::string valid = ": 1 signature, verdict valid\n";
  const std::string untrusted =
      ": 1 signature, verdict intact, but a signer is not trusted (validity unknown)\n";
  const std::string fails =
      ": 1 signature, verdict FAILS: the signature is broken or cannot be checked\n";
  struct Case {
    std::string Options;
    std::vector<std::string> Files;
    int Exit;
    std::string Output;
  };
  const std::vector<Case> cases = {
      {trust, {good, other}, 0, good + valid + other + valid},
      {" --no-system-trust", {good, other}, 3, good + untrusted + other + untrusted},
      {" --no-system-trust", {broken, good}, 1, broken + fails + good + untrusted},
      {trust, {good, plain, other}, 1, good + valid + plain + ": no signatures\n" + other + valid},
      {trust, {other, broken}, 1, other + valid + broken + fails},
  };
  for (const Case& c : cases) {
    std::string files;
    for (const std::string& f : c.Files) files += " " + ShellQuote(f);
    auto run = RunCli("verify" + c.Options + files);
    EXPECT_EQ(run.ExitCode, c.Exit) << files << "\n" << run.Output;
    EXPECT_EQ(run.Output, c.Output) << files;
  }
  // A missing file is said in its place; the others are still checked.
  auto missing = RunCli("verify" + trust + " " + ShellQuote(good) + " " +
                        ShellQuote((dir / "none.pdf").string()) + " " + ShellQuote(other));
  EXPECT_EQ(missing.ExitCode, 1);
  EXPECT_NE(missing.Output.find(other + valid), std::string::npos) << missing.Output;
  // One file keeps the full report.
  auto one = RunCli("verify" + trust + " " + ShellQuote(good));
  EXPECT_EQ(one.ExitCode, 0) << one.Output;
  EXPECT_EQ(one.Output.rfind("signature 1 of " + good + "\n", 0), 0u) << one.Output;
  EXPECT_NE(one.Output.find("  verdict: valid\n"), std::string::npos) << one.Output;
  // With --json, one array of every file's signatures, each naming its file.
  auto json = RunCli("verify --json" + trust + " " + ShellQuote(good) + " " + ShellQuote(plain) +
                     " " + ShellQuote(broken) + " " + ShellQuote(other));
  EXPECT_EQ(json.ExitCode, 1) << json.Output;
  ASSERT_TRUE(tessaly_test::IsValidJson(json.Output)) << json.Output;
  auto listed = tessaly_test::RunCommand(
      "/usr/bin/python3 -c \"import json, sys; print(' '.join('%s:%s' % (s['file'], s['intact']) "
      "for s in json.load(sys.stdin)))\" <<'EOF'\n" +
      json.Output + "EOF\n");
  EXPECT_EQ(listed.Output, good + ":True " + broken + ":False " + other + ":True\n") << json.Output;
  // Standard input cannot be one of several files.
  auto refused = RunCli("verify - " + ShellQuote(good));
  EXPECT_EQ(refused.ExitCode, 2) << refused.Output;
}

}  // namespace
