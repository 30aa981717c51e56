// tessaly-cli protect and unprotect as a user runs them, with qpdf as the oracle: strengths,
// passwords and password files, re-encryption, failures that keep an existing output, and
// encryption the engine does not support.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "CliFixtures.h"
#include "TestSupport.h"
#include "facade/DovudiPDFLibrary1112.h"

namespace {

namespace fs = std::filesystem;
using tessaly_test::RunCli;
using tessaly_test::RunCommand;
using tessaly_test::ShellQuote;

// Writes plain.pdf into `dir` and answers its path. Two NewPage calls give three pages because a
// new document already holds one, which is why the tests below expect "3 pages".
fs::path ThreePagePdf(const fs::path& dir) {
  tessaly::TDovudiPDFLibrary1112 pdf;
  pdf.NewPage();
  pdf.NewPage();
  const fs::path file = dir / "plain.pdf";
  tessaly_test::WriteFile(file, pdf.SaveToString());
  return file;
}

// Quotes a path as one shell word. The result is ready to paste into a command line and must not
// be quoted a second time.
std::string Q(const fs::path& p) { return ShellQuote(p.string()); }

// Runs the CLI through bash, so that arguments may use $'...' for raw bytes.
tessaly_test::CommandResult RunCliBash(const std::string& args) {
  // There are two layers of quoting: the inner one protects the CLI path inside the bash line, the
  // outer one hands that whole line to bash -c as a single argument. `args` therefore passes the
  // first shell untouched and is split and unescaped by bash alone.
  return RunCommand("bash -c " + ShellQuote(ShellQuote(TESSALY_CLI_PATH) + " " + args));
}

// Encrypts the same input with the same two passwords at each strength, then has qpdf confirm the
// revision, that both passwords open the file and that another one does not.
TEST(CliProtect, ProtectsAtEveryStrengthByNumberAndName) {
  if (!tessaly_test::HaveTool("qpdf")) GTEST_SKIP() << "qpdf is not installed";
  const fs::path dir = tessaly_test::TempDir();
  const fs::path in = ThreePagePdf(dir);
  tessaly_test::WriteFile(dir / "owner.txt", "S3cret-Owner\n");
  // The CR LF ending and the second line are there to be dropped: qpdf is given plain "us3r"
  // below, so only the first line without its line end may become the password.
  tessaly_test::WriteFile(dir / "user.txt", "us3r\r\nsecond line is not the password\n");
  struct Case {
    std::string Strength;  // empty: the default
    // Revision is a piece of qpdf's --show-encryption output, while Shown is the label in the
    // CLI's own summary line. The two are checked independently.
    const char* Revision;
    const char* Shown;
  } cases[] = {{"0", "R = 2", "RC4 40-bit (R2)"},  {"rc4-40", "R = 2", "RC4 40-bit (R2)"},
               {"1", "R = 3", "RC4 128-bit (R3)"}, {"rc4-128", "R = 3", "RC4 128-bit (R3)"},
               {"2", "R = 4", "AES-128 (R4)"},     {"aes-128", "R = 4", "AES-128 (R4)"},
               {"3", "R = 5", "AES-256 (R5)"},     {"aes-256-r5", "R = 5", "AES-256 (R5)"},
               {"4", "R = 6", "AES-256 (R6)"},     {"aes-256", "R = 6", "AES-256 (R6)"},
               {"", "R = 6", "AES-256 (R6)"}};
  for (const Case& c : cases) {
    // The strength is part of the name, so no case can pass on the file of an earlier one: "0"
    // writes s0.pdf, "rc4-40" writes src4-40.pdf and the default writes s.pdf.
    const fs::path out = dir / ("s" + c.Strength + ".pdf");
    auto run = RunCli("protect " + Q(in) + " -o " + Q(out) + " --owner-file " +
                      Q(dir / "owner.txt") + " --user-file " + Q(dir / "user.txt") +
                      (c.Strength.empty() ? "" : " --strength " + c.Strength));
    // The checks below read `out`, so a failed run ends the test here, including the strengths
    // still to come.
    ASSERT_EQ(run.ExitCode, 0) << run.Output;
    // One line, no secrets and no progress bar (standard error is not a terminal).
    EXPECT_EQ(run.Output, "wrote " + out.string() + ": 3 pages, " + c.Shown + "\n");
    auto shown = RunCommand("qpdf --show-encryption --password=us3r " + Q(out));
    EXPECT_NE(shown.Output.find(c.Revision), std::string::npos) << c.Strength << "\n"
                                                                << shown.Output;
    EXPECT_EQ(RunCommand("qpdf --check --password=S3cret-Owner " + Q(out)).ExitCode, 0)
        << c.Strength;
    // Without this check an output that was never encrypted could pass the owner check above,
    // since qpdf opens a plain file whatever password it is given.
    EXPECT_NE(RunCommand("qpdf --check --password=wrong " + Q(out)).ExitCode, 0) << c.Strength;
  }
  auto quiet = RunCli("protect " + Q(in) + " -o " + Q(dir / "q.pdf") + " --owner O --quiet");
  EXPECT_EQ(quiet.ExitCode, 0);
  EXPECT_EQ(quiet.Output, "");
}

// Covers password sources that must be refused with a message naming the cause. This part needs no
// qpdf; only the positive case at the end does.
TEST(CliProtect, PasswordFilesAndPasswordText) {
  const fs::path dir = tessaly_test::TempDir();
  const fs::path in = ThreePagePdf(dir);
  fs::create_directories(dir / "folder");
  // The line end comes after 5000 bytes, beyond the 4096 that 4 KiB allows, so the file is refused
  // although it does contain a complete line.
  tessaly_test::WriteFile(dir / "long.txt", std::string(5000, 'x') + "\n");
  // The bytes FF and FE occur nowhere in UTF-8.
  tessaly_test::WriteFile(dir / "binary1.txt", "\xFF\xFE\n");
  // C0 AF has the shape of a two-byte sequence but is an overlong form of "/", which UTF-8
  // forbids. It catches a validator that looks only at lead and continuation bytes.
  tessaly_test::WriteFile(dir / "binary2.txt", "\xC0\xAF\n");
  tessaly_test::WriteFile(dir / "empty.txt", "");
  // The empty first line counts as the password. It is not skipped in favour of "second", so the
  // owner password ends up empty.
  tessaly_test::WriteFile(dir / "blank-line.txt", "\nsecond\n");
  const std::string base = "protect " + Q(in) + " -o " + Q(dir / "out.pdf");
  struct Case {
    std::string Args;
    std::string Says;
  };
  // The first case pins the message together with the path, the others only the telling part.
  // /dev/zero yields neither a line end nor an end of file, so that case finishes only if reading
  // is bounded.
  for (const Case& c : {
           Case{"--owner-file " + Q(dir / "folder"),
                "password file " + (dir / "folder").string() + ": is a folder"},
           Case{"--owner O --user-file " + Q(dir / "folder"), "is a folder"},
           Case{"--owner O --password-file " + Q(dir / "folder"), "is a folder"},
           Case{"--owner-file " + Q(dir / "absent.txt"), "absent.txt: no such file"},
           Case{"--owner-file /dev/zero", "its first line does not end within 4 KiB"},
           Case{"--owner-file " + Q(dir / "long.txt"), "its first line does not end within 4 KiB"},
           Case{"--owner-file " + Q(dir / "binary1.txt"), "is not valid UTF-8"},
           Case{"--owner-file " + Q(dir / "binary2.txt"), "is not valid UTF-8"},
           Case{"--owner O --user-file " + Q(dir / "binary1.txt"), "is not valid UTF-8"},
           Case{"--owner $'\\xFF\\xFE'", "--owner: is not valid UTF-8"},
           Case{"--owner O --user $'a\\xE9b'", "--user: is not valid UTF-8"},
           Case{"--owner ''", "the owner password is empty"},
           Case{"--owner-file " + Q(dir / "empty.txt"), "the owner password is empty"},
           Case{"--owner-file " + Q(dir / "blank-line.txt"), "the owner password is empty"},
       }) {
    // Bash turns the $'...' escapes into raw bytes, taking at most two hex digits each: $'a\xE9b'
    // becomes 61 E9 62. E9 opens a three-byte sequence that 62 cannot continue, hence invalid
    // UTF-8.
    auto run = RunCliBash(base + " " + c.Args);
    EXPECT_EQ(run.ExitCode, 1) << c.Args << "\n" << run.Output;
    EXPECT_NE(run.Output.find(c.Says), std::string::npos) << c.Args << "\n" << run.Output;
    // A bad password is a failure of the job, not a mistake in the command line, so the usage text
    // must not appear.
    EXPECT_EQ(run.Output.find("Usage:"), std::string::npos) << run.Output;
  }
  // All cases share this output name, so one look after the loop shows that none of them created
  // it.
  EXPECT_FALSE(fs::exists(dir / "out.pdf"));
  // Reading commands refuse unreadable password files the same way.
  auto check = RunCli("check " + Q(in) + " --password-file " + Q(dir / "folder"));
  EXPECT_EQ(check.ExitCode, 1);
  EXPECT_NE(check.Output.find("is a folder"), std::string::npos) << check.Output;

  // A last line without its line end is still the password.
  if (!tessaly_test::HaveTool("qpdf")) return;
  // Here the end of the file ends the first line, in place of a line end.
  tessaly_test::WriteFile(dir / "no-newline.txt", "Own3r");
  ASSERT_EQ(RunCli(base + " --owner-file " + Q(dir / "no-newline.txt")).ExitCode, 0);
  EXPECT_EQ(RunCommand("qpdf --check --password=Own3r " + Q(dir / "out.pdf")).ExitCode, 0);
}

// Checks that a password outside the character set of the older strengths is refused with advice,
// rather than altered or cut, and that the default strength takes it.
TEST(CliProtect, PasswordsStrengthsCannotHold) {
  const fs::path dir = tessaly_test::TempDir();
  const fs::path in = ThreePagePdf(dir);
  struct Case {
    std::string Args;
    std::string Says;
  };
  // The single quotes belong to the string, so it goes into command lines as it is and must not
  // pass through ShellQuote. The "m" also ends the \xA9 escape; a hex digit in its place would be
  // read as part of it.
  const std::string greek = "'\xCE\xA9mega'";  // Omega is not in Windows-1252
  for (const Case& c : {
           Case{"--strength 0 --owner " + greek,
                "characters that 40-bit strength cannot hold; use --strength 3 or 4"},
           Case{"--strength rc4-128 --owner O --user " + greek,
                "characters that 128-bit strengths cannot hold; use --strength 3 or 4"},
           Case{"--strength 2 --owner " + greek,
                "characters that 128-bit strengths cannot hold; use --strength 3 or 4"},
       }) {
    // The refusal must be the same whether the target is a file or standard output.
    for (const std::string& output : {Q(dir / "out.pdf"), std::string("-")}) {
      auto run = RunCli("protect " + Q(in) + " -o " + output + " " + c.Args);
      EXPECT_EQ(run.ExitCode, 1) << c.Args << "\n" << run.Output;
      EXPECT_NE(run.Output.find(c.Says), std::string::npos) << c.Args << "\n" << run.Output;
    }
  }
  EXPECT_FALSE(fs::exists(dir / "out.pdf"));
  if (!tessaly_test::HaveTool("qpdf")) return;
  // The same password at AES-256 is fine, and qpdf opens the file with it.
  ASSERT_EQ(RunCli("protect " + Q(in) + " -o " + Q(dir / "out.pdf") + " --owner " + greek).ExitCode,
            0);
  EXPECT_EQ(RunCommand("qpdf --check --password=" + greek + " " + Q(dir / "out.pdf")).ExitCode, 0);
}

// Follows one document from plain.pdf through locked.pdf and again.pdf back to an unencrypted
// file, with new passwords at each encryption. Each step reads the output of the one before, so
// their order matters.
TEST(CliProtect, ReEncryptsAnEncryptedInputWithoutTemporaryFiles) {
  if (!tessaly_test::HaveTool("qpdf")) GTEST_SKIP() << "qpdf is not installed";
  const fs::path dir = tessaly_test::TempDir();
  const fs::path in = ThreePagePdf(dir);
  const fs::path locked = dir / "locked.pdf";
  ASSERT_EQ(
      RunCli("protect " + Q(in) + " -o " + Q(locked) + " --owner O --user U --allow none").ExitCode,
      0);
  auto shown = RunCommand("qpdf --show-encryption --password=U " + Q(locked));
  // With --allow none the permission bits 3 to 6 and 9 to 12 are clear, while the reserved bits 7,
  // 8 and 13 to 32 stay set. That is 0xFFFFF0C0, or -3904 as a signed 32-bit number.
  EXPECT_NE(shown.Output.find("P = -3904"), std::string::npos) << shown.Output;

  // A private temporary folder shows whether anything was put aside on the way.
  fs::create_directories(dir / "tmp");
  // The assignment has to stand before the program name, so the runs using it are built with
  // RunCommand instead of RunCli.
  const std::string env = "TMPDIR=" + Q(dir / "tmp") + " ";
  const fs::path again = dir / "again.pdf";
  auto needsPassword = RunCommand(env + ShellQuote(TESSALY_CLI_PATH) + " protect " + Q(locked) +
                                  " -o " + Q(again) + " --owner O2 --user U2 2>&1");
  EXPECT_EQ(needsPassword.ExitCode, 1);
  EXPECT_NE(needsPassword.Output.find("a password is required"), std::string::npos)
      << needsPassword.Output;
  auto wrong = RunCli("protect " + Q(locked) + " -o " + Q(again) + " --owner O2 --password nope");
  EXPECT_EQ(wrong.ExitCode, 1);
  EXPECT_NE(wrong.Output.find("the password is wrong"), std::string::npos) << wrong.Output;
  // The user password is enough to encrypt anew, even though locked.pdf was made with --allow
  // none.
  auto reprotected =
      RunCommand(env + ShellQuote(TESSALY_CLI_PATH) + " protect " + Q(locked) + " -o " + Q(again) +
                 " --owner O2 --user U2 --strength aes-128 --password U 2>&1");
  ASSERT_EQ(reprotected.ExitCode, 0) << reprotected.Output;
  EXPECT_EQ(reprotected.Output, "wrote " + again.string() + ": 3 pages, AES-128 (R4)\n");
  EXPECT_TRUE(fs::is_empty(dir / "tmp"));
  // Counts regular files only, which leaves out the tmp folder. A temporary file left beside the
  // output would make it four. This must come before pw.txt is written below.
  size_t files = 0;
  for (const auto& entry : fs::directory_iterator(dir)) files += entry.is_regular_file() ? 1 : 0;
  EXPECT_EQ(files, 3u) << "plain.pdf, locked.pdf and again.pdf only";
  EXPECT_EQ(RunCommand("qpdf --check --password=U2 " + Q(again)).ExitCode, 0);
  // The old user password must stop working, which shows that the encryption was replaced.
  EXPECT_NE(RunCommand("qpdf --check --password=U " + Q(again)).ExitCode, 0);
  EXPECT_EQ(RunCommand("qpdf --show-npages --password=O2 " + Q(again)).Output, "3\n");

  // Reading commands open the encrypted file with a password from a file.
  tessaly_test::WriteFile(dir / "pw.txt", "U2\n");
  for (const char* command : {"check", "info"}) {
    auto read =
        RunCli(std::string(command) + " " + Q(again) + " --password-file " + Q(dir / "pw.txt"));
    EXPECT_EQ(read.ExitCode, 0) << command << "\n" << read.Output;
    EXPECT_EQ(read.Output.find("U2"), std::string::npos) << "the password is never printed";
  }

  const fs::path plain = dir / "plain-again.pdf";
  auto unprotected = RunCli("unprotect " + Q(again) + " -o " + Q(plain) + " --password O2");
  ASSERT_EQ(unprotected.ExitCode, 0) << unprotected.Output;
  EXPECT_EQ(unprotected.Output, "wrote " + plain.string() + ": 3 pages, not encrypted\n");
  EXPECT_EQ(RunCommand("qpdf --check " + Q(plain)).ExitCode, 0);
  // qpdf prints an "R = " line only for encrypted files, so its absence confirms that the
  // encryption is gone.
  EXPECT_EQ(RunCommand("qpdf --show-encryption " + Q(plain)).Output.find("R = "),
            std::string::npos);
}

TEST(CliProtect, StandardInputAndOutput) {
  if (!tessaly_test::HaveTool("qpdf")) GTEST_SKIP() << "qpdf is not installed";
  const fs::path dir = tessaly_test::TempDir();
  const fs::path in = ThreePagePdf(dir);
  const std::string cli = ShellQuote(TESSALY_CLI_PATH);
  // Standard error goes to err.txt so that `line` can send standard output, the PDF itself,
  // elsewhere. Each call overwrites err.txt, so it has to be read before the next one.
  auto run = [&](const std::string& line) { return RunCommand(line + " 2>" + Q(dir / "err.txt")); };
  ASSERT_EQ(run(cli + " protect - -o - --owner O --user U < " + Q(in) + " > " + Q(dir / "p.pdf"))
                .ExitCode,
            0);
  // With the document on standard output, the summary line moves to standard error and names the
  // target in words instead of a path.
  EXPECT_EQ(tessaly_test::ReadFile(dir / "err.txt"),
            "wrote standard output: 3 pages, AES-256 (R6)\n");
  EXPECT_EQ(RunCommand("qpdf --check --password=O " + Q(dir / "p.pdf")).ExitCode, 0);
  // An encrypted input on standard input is encrypted anew with its password.
  ASSERT_EQ(run(cli + " protect - -o " + Q(dir / "p2.pdf") +
                " --owner O2 --strength 2 --password U < " + Q(dir / "p.pdf"))
                .ExitCode,
            0);
  EXPECT_EQ(RunCommand("qpdf --check --password=O2 " + Q(dir / "p2.pdf")).ExitCode, 0);
  EXPECT_NE(
      RunCommand("qpdf --show-encryption --password=O2 " + Q(dir / "p2.pdf")).Output.find("R = 4"),
      std::string::npos);
  ASSERT_EQ(
      run(cli + " unprotect - -o - --password U < " + Q(dir / "p.pdf") + " > " + Q(dir / "u.pdf"))
          .ExitCode,
      0);
  EXPECT_EQ(RunCommand("qpdf --check " + Q(dir / "u.pdf")).ExitCode, 0);
  EXPECT_EQ(RunCommand("qpdf --show-npages " + Q(dir / "u.pdf")).Output, "3\n");
  // The order of the redirections matters: standard error joins the captured output first, and
  // only then is standard output dropped. The other way round, both would be lost.
  auto wrong =
      RunCommand(cli + " unprotect - -o - --password X < " + Q(dir / "p.pdf") + " 2>&1 >/dev/null");
  EXPECT_EQ(wrong.ExitCode, 1);
  EXPECT_EQ(wrong.Output, "tessaly-cli: standard input: the password is wrong\n");
}

// Every failure leaves a file already at OUT exactly as it was.
TEST(CliProtect, FailuresKeepAnExistingOutput) {
  const fs::path dir = tessaly_test::TempDir();
  const fs::path plain = ThreePagePdf(dir);
  const fs::path locked = dir / "locked.pdf";
  ASSERT_EQ(RunCli("protect " + Q(plain) + " -o " + Q(locked) + " --owner O --user U").ExitCode, 0);
  tessaly_test::WriteFile(dir / "text.pdf", "not a document\n");
  const fs::path out = dir / "precious.pdf";
  // It starts like a PDF but is only ever compared byte for byte, never opened.
  const std::string precious = "%PDF-1.4 the bytes of a file the user keeps\n";
  struct Case {
    std::string Args;
    std::string Says;
  };
  // The cases fail at different points: a missing or unreadable input, a missing or wrong
  // password, and new passwords that cannot be used. Each must fail before the target is touched.
  for (const Case& c : {
           Case{"unprotect " + Q(locked) + " --password wrong", "the password is wrong"},
           Case{"unprotect " + Q(locked), "a password is required"},
           Case{"unprotect " + Q(dir / "absent.pdf") + " --password U", "no such file"},
           Case{"unprotect " + Q(dir / "text.pdf") + " --password U", "is not a PDF"},
           Case{"protect " + Q(locked) + " --owner O2 --password wrong", "the password is wrong"},
           Case{"protect " + Q(locked) + " --owner O2", "a password is required"},
           Case{"protect " + Q(dir / "absent.pdf") + " --owner O2", "no such file"},
           Case{"protect " + Q(dir / "text.pdf") + " --owner O2", "is not a PDF"},
           Case{"protect " + Q(plain) + " --owner O2 --strength 1 --user '\xCE\xA9'",
                "cannot hold"},
           Case{"protect " + Q(plain) + " --owner-file /dev/zero", "4 KiB"},
           Case{"rewrite " + Q(locked) + " --password wrong", "the password is wrong"},
           Case{"info " + Q(dir / "text.pdf") + " --title T", "is not a PDF"},
       }) {
    // The target is written anew for every case, so damage done by one cannot show up as a failure
    // of the next.
    tessaly_test::WriteFile(out, precious);
    auto run = RunCli(c.Args + " -o " + Q(out));
    EXPECT_EQ(run.ExitCode, 1) << c.Args << "\n" << run.Output;
    EXPECT_NE(run.Output.find(c.Says), std::string::npos) << c.Args << "\n" << run.Output;
    EXPECT_EQ(tessaly_test::ReadFile(out), precious) << c.Args;
  }
}

// Encryption that no password opens here is named, not taken for a wrong password.
TEST(CliProtect, UnsupportedEncryptionIsNamed) {
  const fs::path dir = tessaly_test::TempDir();
  const std::string id =
      "/ID [<0123456789abcdef0123456789abcdef> <0123456789abcdef0123456789abcdef>]";
  // 64 hex digits make 32 bytes, the length of /O and /U at revision 4. The content is filler, as
  // the run should stop at the method before any password matters.
  const std::string o32 = "<" + std::string(64, 'a') + ">";
  struct Case {
    std::string Name;
    std::string Encrypt;  // the encryption dictionary
    std::string Method;   // what the message names
  };
  // The first case has a security handler other than /Standard. The second has the standard
  // handler, but its crypt filter names /None as the method, so the message must name the filter's
  // method and not the handler.
  for (const Case& c : {
           Case{"pubsec", "<< /Filter /Adobe.PubSec /SubFilter /adbe.pkcs7.s5 /V 4 /R 4 >>",
                "/Adobe.PubSec"},
           Case{"none",
                "<< /Filter /Standard /V 4 /R 4 /Length 128 /O " + o32 + " /U " + o32 +
                    " /P -4 /CF << /StdCF << /CFM /None /Length 16 >> >> /StmF /StdCF /StrF /StdCF "
                    ">>",
                "/None"},
       }) {
    cli_fixtures::HandPdf fixture;
    fixture.ExtraObjects = {c.Encrypt};
    // The trailer refers to the encryption dictionary as an indirect object, the only extra one,
    // so its number is that of the first extra object.
    fixture.TrailerEntries =
        "/Encrypt " + std::to_string(fixture.FirstExtraObject()) + " 0 R " + id;
    const fs::path in = dir / (c.Name + ".pdf");
    tessaly_test::WriteFile(in, fixture.Build());
    const fs::path out = dir / "out.pdf";
    // Some commands carry a password and some do not. The message must be the same, with neither a
    // request for a password nor a complaint about a wrong one.
    for (const std::string& command :
         {"check " + Q(in), "info " + Q(in) + " --password x", "rewrite " + Q(in) + " -o " + Q(out),
          "unprotect " + Q(in) + " -o " + Q(out) + " --password x",
          "protect " + Q(in) + " -o " + Q(out) + " --owner O --password x"}) {
      auto run = RunCli(command);
      EXPECT_EQ(run.ExitCode, 1) << command << "\n" << run.Output;
      const std::string says = ": encrypted with a method Tessaly does not support: ";
      const size_t at = run.Output.find(says);
      ASSERT_NE(at, std::string::npos) << command << "\n" << run.Output;
      // The search starts at the message found above, so the method's name counts only from there
      // on, not if it appears earlier in the output.
      EXPECT_NE(run.Output.find(c.Method, at), std::string::npos) << command << "\n" << run.Output;
    }
    // Three of the commands write to this same path, and none may leave a file there.
    EXPECT_FALSE(fs::exists(out));
  }
}

}  // namespace
