// The conventions users of command-line tools expect of tessaly-cli: options parsed as
// getopt_long parses them, passwords from standard input or typed at a terminal, a quiet
// terminal with --quiet, what info and check tell about encryption and signatures, and
// check's exit codes. Outputs are judged by qpdf, pdfinfo and pdfsig.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "CliFixtures.h"
#include "SigningFixtures.h"
#include "TestSupport.h"

namespace {

namespace fs = std::filesystem;
using tessaly_test::RunCli;
using tessaly_test::RunCommand;
using tessaly_test::ShellQuote;

// Being in the unnamed namespace, this helper stays local to the file and does not clash with one
// of the same name in another test.
std::string Q(const fs::path& p) { return ShellQuote(p.string()); }

// An empty `part` is found in any text, so a row with an empty expected text would check nothing.
bool Has(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// A final newline adds no empty line: "a\nb\n" gives two lines and an empty text gives none. Only
// "\n" separates lines; a "\r" stays in the text, so output redrawn with carriage returns has to
// be converted first.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::stringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// A three-page document written byte by byte.
fs::path PlainPdf(const fs::path& dir, const std::string& name = "plain.pdf") {
  tessaly_test::WriteFile(dir / name, cli_fixtures::HandPdf().Build());
  return dir / name;
}

// Runs tessaly-cli on a pseudo-terminal `columns` wide, typing `answers` (one per question).
tessaly_test::CommandResult OnTerminal(const fs::path& dir, int columns,
                                       const std::vector<std::string>& answers,
                                       const std::string& args) {
  // Each answer ends in a newline, standing for the Return key. With no answers the file is empty.
  std::string typed;
  for (const std::string& a : answers) typed += a + "\n";
  tessaly_test::WriteFile(dir / "answers.txt", typed);
  // What follows "--" is the command to run. `args` goes in as shell text, so callers quote their
  // paths before passing them.
  return RunCommand("python3 " + Q(fs::path(TESSALY_SOURCE_DIR) / "tests/cli/on_terminal.py") +
                    " " + std::to_string(columns) + " " + Q(dir / "answers.txt") + " -- " +
                    ShellQuote(TESSALY_CLI_PATH) + " " + args);
}

// The value pdfinfo gives for `field` ("Title"), spaces around it removed.
std::string PdfinfoField(const std::string& pdfinfo, const std::string& field) {
  for (const std::string& line : Lines(pdfinfo)) {
    // Position 0 as the start of rfind makes this a test of the line's beginning, so a field name
    // inside another field's value does not match.
    if (line.rfind(field + ":", 0) != 0) continue;
    // Starts behind the colon: "Title:   a=b" gives "a=b". A field that is present but blank gives
    // an empty string, which stays distinct from the "(absent)" returned for a missing one.
    const size_t start = line.find_first_not_of(' ', field.size() + 1);
    return start == std::string::npos ? "" : line.substr(start);
  }
  return "(absent)";
}

bool HaveOracles() { return tessaly_test::HaveTool("qpdf") && tessaly_test::HaveTool("pdfinfo"); }

// ---------------------------------------------------------------- parsing

TEST(CliConventions, OptionsAreParsedAsGetoptLongDoes) {
  if (!HaveOracles()) GTEST_SKIP() << "qpdf or pdfinfo not installed";
  const fs::path dir = tessaly_test::TempDir();
  const fs::path in = PlainPdf(dir);
  const fs::path out = dir / "out.pdf";
  // Only a relative name can begin with "-", since a full path begins with its root. The run on
  // this file therefore changes into the folder first.
  fs::copy_file(in, dir / "-dash.pdf");
  using Judge = std::function<void(const std::string&)>;  // judges OUT after a success
  struct Case {
    std::string Args;
    int Exit;
    std::string Says;  // part of the output; the exact text when OneLine
    bool OneLine;      // the whole output is that single line
    Judge Judged;
    // Supplies the defaults for the last two members, so most rows need only the arguments, the
    // exit code and the text.
    Case(std::string args, int exit, std::string says, bool oneLine = false, Judge judged = nullptr)
        : Args(std::move(args)),
          Exit(exit),
          Says(std::move(says)),
          OneLine(oneLine),
          Judged(std::move(judged)) {}
  };
  const std::string io = Q(in) + " -o " + Q(out);
  // The returned function outlives this call, so it keeps its own copy of `password`. It refers to
  // `out`, which lives until the end of the test. The wrong password must fail as well; otherwise
  // a file written without encryption could pass.
  auto opensWith = [&](const std::string& password) {
    return [&, password](const std::string& args) {
      EXPECT_EQ(
          RunCommand("qpdf --check --password=" + ShellQuote(password) + " " + Q(out)).ExitCode, 0)
          << args;
      EXPECT_NE(RunCommand("qpdf --check --password=not-it " + Q(out)).ExitCode, 0) << args;
    };
  };
  // Works like opensWith, with the title copied and the file read by pdfinfo, so the value is not
  // judged by the program that wrote it.
  auto titleIs = [&](const std::string& title) {
    return [&, title](const std::string& args) {
      EXPECT_EQ(PdfinfoField(RunCommand("pdfinfo " + Q(out)).Output, "Title"), title) << args;
    };
  };
  // In the row with --owner --help, "--help" is the owner password, so the run succeeds and prints
  // no help. In --title=a=b only the first "=" separates name from value, which leaves "a=b". The
  // row with an empty title checks only that it is accepted, since it has no judge.
  const Case cases[] = {
      // A value that starts with "-" is the value of the option that takes one.
      {"protect " + io + " --owner -h --user u", 0, "wrote ", false, opensWith("-h")},
      {"protect " + io + " --owner=-h --user u", 0, "wrote ", false, opensWith("-h")},
      {"protect " + io + " --owner --help --user u", 0, "wrote ", false, opensWith("--help")},
      {"protect " + io + " --owner -- --user u", 0, "wrote ", false, opensWith("--")},
      {"info " + io + " --title -h", 0, "wrote ", false, titleIs("-h")},
      {"info " + io + " --title=--quiet", 0, "wrote ", false, titleIs("--quiet")},
      {"info " + io + " --title=a=b", 0, "wrote ", false, titleIs("a=b")},
      {"info " + io + " --title ''", 0, "wrote ", false, nullptr},
      // "--" ends the options: what follows is a file, whatever its name.
      {"info -- --title", 1, "tessaly-cli: --title: no such file"},
      {"check " + Q(in) + " -- --json", 1, "tessaly-cli: --json: no such file"},
      // Help in the place of an option, anywhere before "--".
      {"check " + Q(in) + " -h", 0, "Usage: tessaly-cli check "},
      {"protect " + Q(in) + " --owner x --help", 0, "Usage: tessaly-cli protect "},
      {"unprotect --help", 0, "Usage: tessaly-cli unprotect "},
      // An unknown option: one line that names it and where to read more.
      {"check " + Q(in) + " --bogus", 2,
       "tessaly-cli: unknown option --bogus; see tessaly-cli help check", true},
      {"rewrite " + io + " --pasword x", 2,
       "tessaly-cli: unknown option --pasword; see tessaly-cli help rewrite", true},
      {"info " + Q(in) + " --bogus=1", 2,
       "tessaly-cli: unknown option --bogus; see tessaly-cli help info", true},
      {"protect " + io + " --owner o -x", 2,
       "tessaly-cli: unknown option -x; see tessaly-cli help protect", true},
      {"unprotect " + io + " --bogus", 2,
       "tessaly-cli: unknown option --bogus; see tessaly-cli help unprotect", true},
      {"transform " + io + " --bogus", 2,
       "tessaly-cli: unknown option --bogus; see tessaly-cli help transform", true},
      // Other usage errors keep showing the command's usage.
      {"check " + Q(in) + " --json=yes", 2, "--json takes no value"},
      {"check " + Q(in) + " --password", 2, "--password needs one value"},
  };
  // A file whose name starts with "-", named after "--".
  const auto dash =
      RunCommand("cd " + Q(dir) + " && " + ShellQuote(TESSALY_CLI_PATH) + " check -- -dash.pdf");
  EXPECT_EQ(dash.ExitCode, 0) << dash.Output;
  EXPECT_TRUE(Has(dash.Output, "file: -dash.pdf\npages: 3") || Has(dash.Output, "pages: 3\n"))
      << dash.Output;
  for (const Case& c : cases) {
    // Without this a row that wrote nothing could be judged by the file of the row before it.
    fs::remove(out);
    const auto run = RunCli(c.Args);
    EXPECT_EQ(run.ExitCode, c.Exit) << c.Args << "\n" << run.Output;
    // The exact comparison shows that nothing else is printed, usage included; the other rows only
    // look for their text somewhere in the output.
    if (c.OneLine)
      EXPECT_EQ(run.Output, c.Says + "\n") << c.Args;
    else
      EXPECT_TRUE(Has(run.Output, c.Says)) << c.Args << "\n" << run.Output;
    if (c.Exit == 2 && !c.OneLine) {
      EXPECT_TRUE(Has(run.Output, "Usage: tessaly-cli ")) << c.Args;
    }
    // Skipped after a failure, when there may be no output file and the judge would only add
    // misleading errors.
    if (c.Judged && run.ExitCode == 0) c.Judged(c.Args);
  }
}

// ---------------------------------------------------------------- passwords

TEST(CliConventions, PasswordsComeFromStandardInputOrTheTerminal) {
  if (!HaveOracles()) GTEST_SKIP() << "qpdf or pdfinfo not installed";
  const fs::path dir = tessaly_test::TempDir();
  const fs::path in = PlainPdf(dir);
  // The encrypted input shared by the rows. It has two different passwords, so a row can show
  // which of them opened it.
  const fs::path locked = dir / "locked.pdf";
  ASSERT_EQ(RunCli("protect " + Q(in) + " -o " + Q(locked) + " --owner Own3r --user Us3r").ExitCode,
            0);
  const fs::path out = dir / "out.pdf";
  const std::string to = " -o " + Q(out);
  // qpdf answers this question through its exit code: 0 for encrypted, 2 for not encrypted.
  auto decrypted = [&]() { return RunCommand("qpdf --is-encrypted " + Q(out)).ExitCode == 2; };
  // Three probes: the owner password, the user password and a wrong one. Without the last, a file
  // that opens for anybody would pass the first two.
  auto opensWith = [&](const std::string& owner, const std::string& user) {
    return RunCommand("pdfinfo -opw " + ShellQuote(owner) + " " + Q(out)).ExitCode == 0 &&
           RunCommand("pdfinfo -upw " + ShellQuote(user) + " " + Q(out)).ExitCode == 0 &&
           RunCommand("pdfinfo -upw wrong " + Q(out)).ExitCode != 0;
  };
  struct Case {
    std::string Args;  // shell syntax, standard input included
    int Exit;
    std::string Says;
    std::function<bool()> Judge;
  };
  // The row with "Own3r\r\n" shows that a Windows line ending is not part of the password. The
  // last two rows differ in exit code: protect can tell from its arguments that --owner is missing
  // and gives 2, while unprotect learns of the encryption only from the file and gives 1.
  const Case cases[] = {
      {"printf 'Us3r\\n' | " + ShellQuote(TESSALY_CLI_PATH) + " unprotect " + Q(locked) + to +
           " --password-file -",
       0, "wrote ", decrypted},
      {"printf 'Own3r\\r\\n' | " + ShellQuote(TESSALY_CLI_PATH) + " rewrite " + Q(locked) + to +
           " --password-file -",
       0, "wrote ", nullptr},
      {"printf 'N3w-owner\\n' | " + ShellQuote(TESSALY_CLI_PATH) + " protect " + Q(in) + to +
           " --owner-file - --user N3w-user",
       0, "wrote ", [&] { return opensWith("N3w-owner", "N3w-user"); }},
      {"printf 'N3w-user\\n' | " + ShellQuote(TESSALY_CLI_PATH) + " protect " + Q(in) + to +
           " --owner N3w-owner --user-file -",
       0, "wrote ", [&] { return opensWith("N3w-owner", "N3w-user"); }},
      {"printf 'Us3r\\n' | " + ShellQuote(TESSALY_CLI_PATH) + " check " + Q(locked) +
           " --password-file -",
       0, "opened with the user password", nullptr},
      // Standard input feeds one thing only.
      {ShellQuote(TESSALY_CLI_PATH) + " check - --password-file - < " + Q(locked), 2,
       "--password-file - reads standard input, which another argument reads already", nullptr},
      {"echo x | " + ShellQuote(TESSALY_CLI_PATH) + " protect " + Q(in) + to +
           " --owner-file - --user-file -",
       2, "reads standard input", nullptr},
      // Not on a terminal: never asked, the missing password is named.
      {ShellQuote(TESSALY_CLI_PATH) + " unprotect " + Q(locked) + to + " < /dev/null", 1,
       "a password is required", nullptr},
      {ShellQuote(TESSALY_CLI_PATH) + " protect " + Q(in) + to + " < /dev/null", 2,
       "missing --owner", nullptr},
  };
  for (const Case& c : cases) {
    fs::remove(out);
    // The rows are complete shell commands with pipes and redirections around the program, so they
    // name its path themselves and do not go through RunCli.
    const auto run = RunCommand(c.Args);
    EXPECT_EQ(run.ExitCode, c.Exit) << c.Args << "\n" << run.Output;
    EXPECT_TRUE(Has(run.Output, c.Says)) << c.Args << "\n" << run.Output;
    // These are the beginnings of the questions. A pipe or /dev/null must not bring up either, not
    // even in the rows where a password is missing.
    EXPECT_FALSE(Has(run.Output, "Password for ") || Has(run.Output, "Password: "))
        << "asked without a terminal: " << c.Args;
    if (c.Judge) {
      // The exit code is tested first, so after a failed run the judge is not called on an output
      // that may not exist.
      EXPECT_TRUE(run.ExitCode == 0 && c.Judge()) << c.Args;
    }
    if (c.Exit != 0) {
      // The file was removed before the run, so one found here would come from the failed command
      // itself.
      EXPECT_FALSE(fs::exists(out)) << c.Args;
    }
  }
}

TEST(CliConventions, OnATerminalAMissingPasswordIsAskedForWithoutEcho) {
  if (!HaveOracles()) GTEST_SKIP() << "qpdf or pdfinfo not installed";
  const fs::path dir = tessaly_test::TempDir();
  const fs::path in = PlainPdf(dir);
  const fs::path locked = dir / "locked.pdf";
  // The passwords carry "-typed" so that finding one in the output later means it was echoed, not
  // that the same letters happened to occur in a message.
  ASSERT_EQ(
      RunCli("protect " + Q(in) + " -o " + Q(locked) + " --owner Own3r-typed --user Us3r-typed")
          .ExitCode,
      0);
  const fs::path out = dir / "out.pdf";
  struct Case {
    // The answers in the order they are typed. They may include wrong ones, and these must not be
    // echoed either.
    std::vector<std::string> Typed;
    std::string Args;
    int Exit;
    std::vector<std::string> Questions;
    std::string Owner, User;  // the passwords OUT must open with; none: OUT is not encrypted
  };
  // The second row types a wrong password and then the right one, and succeeds; the third types
  // three wrong ones and ends with exit code 1. For protect the owner password is asked for twice,
  // and "N3w-typed" followed by "other" is refused. In the last row an answer that would be right
  // is waiting, but --password was given, so it is not used.
  const Case cases[] = {
      {{"Us3r-typed"}, "unprotect " + Q(locked) + " -o " + Q(out), 0, {"Password for "}, "", ""},
      {{"wrong-one", "Own3r-typed"},
       "unprotect " + Q(locked) + " -o " + Q(out),
       0,
       {"Password for ", "Wrong password; again for "},
       "",
       ""},
      {{"wrong-1", "wrong-2", "wrong-3"},
       "check " + Q(locked),
       1,
       {"Password for ", "the password is wrong"},
       "",
       ""},
      {{"Own3r-typed"},
       "info " + Q(locked),
       0,
       {"Password for ", "opened with the owner password"},
       "",
       ""},
      {{"N3w-typed", "N3w-typed"},
       "protect " + Q(in) + " -o " + Q(out) + " --user u1",
       0,
       {"Owner password: ", "Owner password again: "},
       "N3w-typed",
       "u1"},
      {{"N3w-typed", "other"},
       "protect " + Q(in) + " -o " + Q(out),
       1,
       {"the two entries differ"},
       "",
       ""},
      // Given on the command line: a wrong password is final.
      {{"Us3r-typed"},
       "unprotect " + Q(locked) + " -o " + Q(out) + " --password nope",
       1,
       {"the password is wrong"},
       "",
       ""},
  };
  for (const Case& c : cases) {
    fs::remove(out);
    const auto run = OnTerminal(dir, 80, c.Typed, c.Args);
    EXPECT_EQ(run.ExitCode, c.Exit) << c.Args << "\n" << run.Output;
    for (const std::string& q : c.Questions)
      EXPECT_TRUE(Has(run.Output, q)) << q << "\n" << run.Output;
    // The terminal's output holds whatever the program or the terminal shows, so this fails if
    // echo was left on during a question.
    for (const std::string& typed : c.Typed)
      EXPECT_FALSE(Has(run.Output, typed)) << "echoed: " << run.Output;
    // check and info write no OUT, so their rows end with the checks on the output text.
    const bool writes = c.Args.starts_with("unprotect") || c.Args.starts_with("protect");
    if (c.Exit != 0 || !writes) continue;
    // An empty owner stands for a decrypted result, so rows of unprotect leave both names empty.
    if (c.Owner.empty()) {
      EXPECT_EQ(RunCommand("qpdf --is-encrypted " + Q(out)).ExitCode, 2) << c.Args;
    } else {
      // The two passwords are tried through separate pdfinfo options, which shows that each was
      // stored in its own role and not swapped.
      EXPECT_EQ(RunCommand("pdfinfo -opw " + ShellQuote(c.Owner) + " " + Q(out)).ExitCode, 0)
          << c.Args;
      EXPECT_EQ(RunCommand("pdfinfo -upw " + ShellQuote(c.User) + " " + Q(out)).ExitCode, 0)
          << c.Args;
    }
  }
}

TEST(CliConventions, EveryCommandsHelpWarnsAboutPasswordsInTheProcessList) {
  for (const std::string command : {"check", "rewrite", "info", "protect", "unprotect", "watermark",
                                    "transform", "render", "sign", "verify"}) {
    const auto help = RunCli("help " + command);
    ASSERT_EQ(help.ExitCode, 0) << command;
    // One of these texts contains a line break and the indent after it, so rewrapping this
    // paragraph of the help means changing the text here too.
    for (const std::string part :
         {"visible to other users in the process list", "--password-file F", "--owner-file F",
          "--pfx-password-file F", "may be -\n  for standard input", "asked for without echo"})
      EXPECT_TRUE(Has(help.Output, part)) << command << ": " << part << "\n" << help.Output;
  }
}

// ---------------------------------------------------------------- the progress bar

TEST(CliConventions, QuietLeavesOutTheBarAndANarrowBarNeverWraps) {
  if (!tessaly_test::HaveTool("python3")) GTEST_SKIP() << "python3 not installed";
  const fs::path dir = tessaly_test::TempDir();
  cli_fixtures::HandPdf big;
  // Many pages make the job long enough to report progress on.
  big.Pages = 200;
  tessaly_test::WriteFile(dir / "big.pdf", big.Build());
  const std::string job =
      "protect " + Q(dir / "big.pdf") + " -o " + Q(dir / "out.pdf") + " --owner o";
  struct Case {
    int Columns;
    std::string Extra;
    bool BarShown;
  };
  // The widths go down to 12 columns, where little more than the percentage has room. The bar has
  // to appear at each width without --quiet, so leaving it out on a narrow terminal does not pass.
  for (const Case& c :
       {Case{80, "", true}, Case{44, "", true}, Case{30, "", true}, Case{12, "", true},
        Case{80, " --quiet", false}, Case{30, " --quiet", false}}) {
    fs::remove(dir / "out.pdf");
    const auto run = OnTerminal(dir, c.Columns, {}, job + c.Extra);
    ASSERT_EQ(run.ExitCode, 0) << run.Output;
    // The percent sign stands for the bar: it must be there exactly when the row expects one.
    EXPECT_EQ(Has(run.Output, "%"), c.BarShown) << c.Columns << c.Extra << "\n" << run.Output;
    if (!c.BarShown) {
      // Nothing at all may be printed, so the closing "wrote" line has to be gone along with the
      // bar.
      EXPECT_EQ(run.Output, "") << c.Extra;
    }
    // Every redraw of the bar fits in the line, so the terminal never scrolls.
    std::string drawn = run.Output;
    // The bar is redrawn over itself with a carriage return. Turned into newlines, "10%\r20%"
    // becomes two lines, and each redraw can be measured alone.
    for (char& ch : drawn)
      if (ch == '\r') ch = '\n';
    for (const std::string& line : Lines(drawn))
      if (Has(line, "%")) {
        // Strictly less than the width, since a character in the last column can already make a
        // terminal wrap: at 12 columns a line has 11 at most. The size counts bytes, so a
        // character of several bytes counts as more than one column.
        EXPECT_LT(line.size(), size_t(c.Columns)) << c.Columns << ": " << line;
      }
  }
}

// ---------------------------------------------------------------- encryption and signatures

TEST(CliConventions, InfoAndCheckShowTheEncryptionAsQpdfAndPdfinfoSeeIt) {
  if (!HaveOracles()) GTEST_SKIP() << "qpdf or pdfinfo not installed";
  const fs::path dir = tessaly_test::TempDir();
  const fs::path in = PlainPdf(dir);
  const fs::path locked = dir / "locked.pdf";
  struct Case {
    std::string Strength;
    std::string Allow;
    std::string Method;  // as tessaly-cli says it
    int Bits;
    int Revision;
  };
  // Each row pairs a strength with a different set of permissions, so the five runs cover
  // revisions 2 to 6 as well as everything, nothing and mixtures allowed.
  for (const Case& c :
       {Case{"rc4-40", "all", "RC4", 40, 2}, Case{"rc4-128", "print,copy", "RC4", 128, 3},
        Case{"aes-128", "none", "AES", 128, 4}, Case{"aes-256-r5", "fill,assemble", "AES", 256, 5},
        Case{"aes-256", "print,printhigh,notes", "AES", 256, 6}}) {
    fs::remove(locked);
    ASSERT_EQ(RunCli("protect " + Q(in) + " -o " + Q(locked) +
                     " --owner Own3r --user Us3r --strength " + c.Strength + " --allow " + c.Allow)
                  .ExitCode,
              0);
    const std::string qpdf =
        RunCommand("qpdf --show-encryption --password=Own3r " + Q(locked)).Output;
    // Makes sure that the file is what the row says before anything is compared with it. The
    // newline in the text keeps a longer number that starts with the same digit from matching.
    ASSERT_TRUE(Has(qpdf, "R = " + std::to_string(c.Revision) + "\n")) << qpdf;
    const std::string pdfinfo = RunCommand("pdfinfo -upw Us3r " + Q(locked)).Output;

    // Opening as owner or as user may change only "opened_with". The permissions reported must be
    // those stored in the file both times, as both rounds are compared with the same two readings.
    for (const std::string& password : {std::string("Us3r"), std::string("Own3r")}) {
      const std::string opened = password == "Own3r" ? "owner password" : "user password";
      const auto json = RunCli("info --json " + Q(locked) + " --password " + password);
      ASSERT_EQ(json.ExitCode, 0) << json.Output;
      ASSERT_TRUE(tessaly_test::IsValidJson(json.Output)) << json.Output;
      // Matches one stretch of the JSON with its order and spacing, so moving a key breaks the
      // test. For aes-256 it expects method "AES", key_bits 256 and revision 6 in a row.
      EXPECT_TRUE(Has(json.Output, "\"encryption\": {\"method\": \"" + c.Method +
                                       "\", \"key_bits\": " + std::to_string(c.Bits) +
                                       ", \"revision\": " + std::to_string(c.Revision) +
                                       ", \"opened_with\": \"" + opened + "\""))
          << c.Strength << "\n"
          << json.Output;
      // The permissions agree with pdfinfo's and qpdf's reading of /P.
      struct Word {
        // The same permission in three vocabularies. An empty Pdfinfo means that no pdfinfo word
        // is compared for it.
        std::string Ours, Pdfinfo, Qpdf;
      };
      for (const Word& w : {Word{"print", "print:", "print low resolution: "},
                            Word{"copy", "copy:", "extract for any purpose: "},
                            Word{"copy-for-accessibility", "", "extract for accessibility: "},
                            Word{"change", "change:", "modify other: "},
                            Word{"annotate", "addNotes:", "modify annotations: "},
                            Word{"fill-forms", "", "modify forms: "},
                            Word{"assemble", "", "modify document assembly: "},
                            Word{"print-high", "", "print high resolution: "}}) {
        const bool ours = Has(json.Output, "\"" + w.Ours + "\": true");
        // A permission missing from the JSON would look the same as one denied, so the key has to
        // be there with one value or the other.
        EXPECT_TRUE(ours || Has(json.Output, "\"" + w.Ours + "\": false")) << w.Ours << json.Output;
        if (!w.Pdfinfo.empty()) {
          // Compares truth values, so a permission shown as allowed but stored as denied fails,
          // and so does the opposite.
          EXPECT_EQ(ours, Has(pdfinfo, w.Pdfinfo + "yes")) << c.Strength << " " << w.Ours << "\n"
                                                           << pdfinfo;
        }
        // Revision 2 has no separate high-resolution, form and assembly bits in qpdf's reading.
        if (!w.Qpdf.empty() && c.Revision >= 3) {
          EXPECT_EQ(ours, Has(qpdf, w.Qpdf + "allowed")) << c.Strength << " " << w.Ours << "\n"
                                                         << qpdf;
        }
      }
      // The text form says the same in one line, for example "AES 256-bit, revision 6, opened with
      // the user password".
      const auto text = RunCli("check " + Q(locked) + " --password " + password);
      EXPECT_EQ(text.ExitCode, 0) << text.Output;
      EXPECT_TRUE(Has(text.Output, "encryption: " + c.Method + " " + std::to_string(c.Bits) +
                                       "-bit, revision " + std::to_string(c.Revision) +
                                       ", opened with the " + opened + "\n"))
          << text.Output;
    }
  }
  // Not encrypted: null in JSON, "none" in text; so are the entries the file lacks.
  const auto json = RunCli("info --json " + Q(in));
  EXPECT_TRUE(Has(json.Output, "\"encryption\": null")) << json.Output;
  EXPECT_TRUE(Has(json.Output, "\"title\": null")) << json.Output;
  EXPECT_TRUE(Has(json.Output, "\"created\": null")) << json.Output;
  EXPECT_TRUE(Has(RunCli("check " + Q(in)).Output, "encryption: none\n"));
  // Standard input is "-" as "file" in every command's JSON.
  for (const std::string command : {"check", "info"}) {
    // The document comes in through a shell redirection, so the command is written out in full.
    const auto run =
        RunCommand(ShellQuote(TESSALY_CLI_PATH) + " " + command + " --json - < " + Q(in));
    EXPECT_TRUE(Has(run.Output, "\"file\": \"-\"")) << command << "\n" << run.Output;
  }
}

TEST(CliConventions, InfoAndCheckCountTheSignaturesAsPdfsigDoes) {
  SKIP_WITHOUT_FIXTURES();
  if (!tessaly_test::HaveTool("pdfsig")) GTEST_SKIP() << "pdfsig not installed";
  const fs::path dir = tessaly_test::TempDir();
  const fs::path in = PlainPdf(dir);
  // Each file is made from the one before it: `twice` adds a second signature to `once`, and
  // `broken` is a changed copy of `twice`. The order of the steps below follows from that.
  const fs::path once = dir / "once.pdf", twice = dir / "twice.pdf", broken = dir / "broken.pdf";
  const std::string pfx =
      " --pfx " + Q(signing_test::FixtureDir() / "signer.pfx") + " --pfx-password secret";
  ASSERT_EQ(RunCli("sign " + Q(in) + " -o " + Q(once) + pfx).ExitCode, 0);
  // The certificate's password from standard input.
  const auto second =
      RunCommand("printf 'secret\\n' | " + ShellQuote(TESSALY_CLI_PATH) + " sign " + Q(once) +
                 " -o " + Q(twice) + " --pfx " + Q(signing_test::FixtureDir() / "signer.pfx") +
                 " --pfx-password-file -");
  ASSERT_EQ(second.ExitCode, 0) << second.Output;
  // One byte inside the signed range of the first signature changed: it no longer holds.
  std::string bytes = tessaly_test::ReadFile(twice);
  // The page text is stored uncompressed and can be found in the raw bytes. The digit sits five
  // places after the "P", so "Page 1" becomes "Page 7" with the same length, and the offsets and
  // signed ranges still fit.
  const size_t at = bytes.find("Page 1");
  // Indexing from a failed search would write to a wrong place, so the test stops here if the text
  // is not found.
  ASSERT_NE(at, std::string::npos);
  bytes[at + 5] = '7';
  tessaly_test::WriteFile(broken, bytes);

  struct Case {
    fs::path File;
    size_t Count;
    size_t Intact;
  };
  // The changed byte belongs to the original document, which the second signature covers too.
  // `broken` therefore still has two signatures but none that is intact.
  for (const Case& c : {Case{in, 0, 0}, Case{once, 1, 1}, Case{twice, 2, 2}, Case{broken, 2, 0}}) {
    const std::string pdfsig = RunCommand("pdfsig " + Q(c.File)).Output;
    size_t valid = 0, total = 0;
    for (const std::string& line : Lines(pdfsig)) {
      if (Has(line, "Signature Validation: ")) ++total;
      if (Has(line, "Signature Validation: Signature is Valid.")) ++valid;
    }
    // The table is checked against pdfsig first, so the comparisons below rest on pdfsig's own
    // counts.
    ASSERT_EQ(total, c.Count) << pdfsig;
    ASSERT_EQ(valid, c.Intact) << pdfsig;
    const auto info = RunCli("info " + Q(c.File));
    // The part in parentheses appears only when there are signatures: "signatures: 0", but
    // "signatures: 2 (0 intact)" for the broken file.
    EXPECT_TRUE(Has(info.Output, "signatures: " + std::to_string(total) +
                                     (total ? " (" + std::to_string(valid) + " intact)" : "") +
                                     "\n"))
        << info.Output;
    const auto json = RunCli("check --json " + Q(c.File));
    ASSERT_TRUE(tessaly_test::IsValidJson(json.Output)) << json.Output;
    size_t intact = 0, listed = 0;
    // Counts the key wherever it occurs, whatever its value.
    for (size_t p = json.Output.find("\"intact\": "); p != std::string::npos;
         p = json.Output.find("\"intact\": ", p + 1)) {
      ++listed;
      // The key with its quotes, colon and space is ten characters long, so the value begins at p
      // + 10. Anything but "true" counts as not intact.
      intact += json.Output.compare(p + 10, 4, "true") == 0 ? 1 : 0;
    }
    EXPECT_EQ(listed, total) << json.Output;
    EXPECT_EQ(intact, valid) << json.Output;
  }
}

// ---------------------------------------------------------------- check's exit codes

// A one-page file whose content stream (object 4) holds `data` under /FlateDecode.
std::string WithFlateContent(const std::string& data) {
  // The objects are numbered by their place in the list, and the references 2 0 R, 3 0 R and 4 0 R
  // depend on that order. /Length is the byte count of `data`, which may hold zero bytes and
  // newlines like any compressed data.
  return tessaly_test::BuildPdf(
      {"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
       "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Contents 4 0 R >>",
       "<< /Length " + std::to_string(data.size()) + " /Filter /FlateDecode >>\nstream\n" + data +
           "\nendstream"});
}

TEST(CliConventions, CheckExitsThreeForDamageAsQpdfCheckFindsIt) {
  if (!HaveOracles()) GTEST_SKIP() << "qpdf or pdfinfo not installed";
  const fs::path dir = tessaly_test::TempDir();
  // A valid zlib stream of "0 0 m 10 10 l S" (made by Python's zlib, so no code here makes it).
  const auto made = RunCommand(
      "python3 -c 'import sys,zlib; sys.stdout.buffer.write(zlib.compress(b\"0 0 m 10 10 l S\\n\" "
      "* 40))'");
  ASSERT_EQ(made.ExitCode, 0);
  // The compressed bytes are taken from the command's output as they are, so anything else printed
  // by it would become part of the stream.
  const std::string good = made.Output;
  std::string bad = good;
  // Four bytes replace four, so /Length and the offsets stay right and the compressed data is the
  // only thing damaged. The two bytes skipped are the zlib header.
  bad.replace(2, 4, "\xff\xff\xff\xff");  // an invalid deflate block right after the header
  cli_fixtures::HandPdf rebuilt;
  rebuilt.BadStartXref = true;
  struct Case {
    std::string Name;
    std::string Bytes;
    int Exit;
    std::string Says;
  };
  // The three exit codes side by side: 0 for a clean file, 3 for one that can be read but is
  // damaged, 1 for one that is no PDF at all. The intact stream in flate.pdf shows that the
  // complaint about its damaged twin comes from the four changed bytes.
  const Case cases[] = {
      {"clean.pdf", cli_fixtures::HandPdf().Build(), 0, "result: no problems found\n"},
      {"flate.pdf", WithFlateContent(good), 0, "result: no problems found\n"},
      {"damaged-flate.pdf", WithFlateContent(bad), 3, "object 4 (offset "},
      {"rebuilt.pdf", rebuilt.Build(), 3, "cross-reference repaired: yes\n"},
      {"text.pdf", "not a document\n", 1, "is not a PDF"},
  };
  for (const Case& c : cases) {
    const fs::path file = dir / c.Name;
    tessaly_test::WriteFile(file, c.Bytes);
    const auto run = RunCli("check " + Q(file));
    EXPECT_EQ(run.ExitCode, c.Exit) << c.Name << "\n" << run.Output;
    EXPECT_TRUE(Has(run.Output, c.Says)) << c.Name << "\n" << run.Output;
    // qpdf --check: 0 clean, 2 errors, 3 warnings; it agrees on clean against damaged.
    const int qpdf = RunCommand("qpdf --check " + Q(file)).ExitCode;
    // Only clean against not clean is compared, because the codes differ otherwise: for text.pdf
    // this program gives 1 and qpdf has its own code for an error.
    EXPECT_EQ(qpdf == 0, c.Exit == 0) << c.Name << " qpdf " << qpdf;
    if (c.Exit == 3) {
      const auto json = RunCli("check --json " + Q(file));
      // The JSON form has to keep the exit code, so a script can rely on it in either form.
      EXPECT_EQ(json.ExitCode, 3);
      EXPECT_TRUE(tessaly_test::IsValidJson(json.Output)) << json.Output;
      EXPECT_TRUE(Has(json.Output, "\"damaged\": true")) << json.Output;
    }
  }
  // The offset given is where qpdf finds object 4 too.
  const auto xref = RunCommand("qpdf --show-xref " + Q(dir / "damaged-flate.pdf")).Output;
  const auto ours = RunCli("check " + Q(dir / "damaged-flate.pdf")).Output;
  // If qpdf's listing had no line for object 4, the loop would check nothing and pass; the flag
  // turns that into a failure.
  bool found = false;
  for (const std::string& line : Lines(xref)) {
    // The prefix is 28 characters long, so substr(28) below is the bare offset, which has to
    // appear in the program's own message.
    if (line.rfind("4/0: uncompressed; offset = ", 0) != 0) continue;
    found = true;
    EXPECT_TRUE(
        Has(ours, "object 4 (offset " + line.substr(28) + "): its FlateDecode data is damaged"))
        << ours;
  }
  EXPECT_TRUE(found) << xref;
}

// ---------------------------------------------------------------- unprotect of a plain file

TEST(CliConventions, UnprotectOfAnUnencryptedFileCopiesItAndSaysSo) {
  if (!HaveOracles()) GTEST_SKIP() << "qpdf or pdfinfo not installed";
  const fs::path dir = tessaly_test::TempDir();
  const fs::path in = PlainPdf(dir);
  // The input comes once by name and once through standard input, where the program has no path to
  // copy from.
  for (const std::string& form : {"unprotect " + Q(in) + " -o " + Q(dir / "out.pdf"),
                                  "unprotect - -o " + Q(dir / "out.pdf") + " < " + Q(in)}) {
    fs::remove(dir / "out.pdf");
    const auto run = RunCommand(ShellQuote(TESSALY_CLI_PATH) + " " + form);
    EXPECT_EQ(run.ExitCode, 0) << run.Output;
    EXPECT_TRUE(Has(run.Output, "a copy (the input has no encryption)")) << run.Output;
    EXPECT_EQ(RunCommand("qpdf --check " + Q(dir / "out.pdf")).ExitCode, 0);
    EXPECT_EQ(RunCommand("qpdf --show-npages " + Q(dir / "out.pdf")).Output, "3\n");
    // Exit code 2 is qpdf's answer for a file without encryption.
    EXPECT_EQ(RunCommand("qpdf --is-encrypted " + Q(dir / "out.pdf")).ExitCode, 2);
  }
  // A named file is copied byte for byte: nothing a signature covers changes.
  ASSERT_EQ(
      RunCommand(ShellQuote(TESSALY_CLI_PATH) + " unprotect " + Q(in) + " -o " + Q(dir / "out.pdf"))
          .ExitCode,
      0);
  // The last pass of the loop wrote out.pdf from standard input, so the run by name is repeated
  // just before this comparison, which is meant for that form.
  EXPECT_EQ(tessaly_test::ReadFile(dir / "out.pdf"), tessaly_test::ReadFile(in));
}

}  // namespace

// ---------------------------------------------------------------- batches of the other writers

TEST(CliConventions, UnprotectRewriteAndTransformTakeSeveralInputs) {
  // The helpers of the unnamed namespace closed above can still be used here, as they belong to
  // the same source file.
  if (!HaveOracles()) GTEST_SKIP() << "qpdf or pdfinfo not installed";
  const fs::path dir = tessaly_test::TempDir();
  const fs::path plain = PlainPdf(dir, "a.pdf");
  // b.pdf and c.pdf share the user password U but have different owner passwords. So --password U
  // opens both, while --password O opens only b.pdf; a.pdf needs none. The two parts of this test
  // rest on that difference.
  ASSERT_EQ(
      RunCli("protect " + Q(plain) + " -o " + Q(dir / "b.pdf") + " --owner O --user U").ExitCode,
      0);
  ASSERT_EQ(
      RunCli("protect " + Q(plain) + " -o " + Q(dir / "c.pdf") + " --owner O2 --user U").ExitCode,
      0);
  const std::string inputs = " " + Q(plain) + " " + Q(dir / "b.pdf") + " " + Q(dir / "c.pdf");
  struct Case {
    std::string Command;
    bool Decrypts;  // the outputs are not encrypted
  };
  // rewrite and transform keep the encryption of their input, unprotect removes it. Each command
  // gets a folder of its own, named after it.
  for (const Case& c :
       {Case{"unprotect", true}, Case{"rewrite", false}, Case{"transform", false}}) {
    const fs::path out = dir / c.Command;
    fs::create_directories(out);
    const auto run =
        RunCli(c.Command + inputs + " --output-dir " + Q(out) + " --jobs 2 --password U");
    ASSERT_EQ(run.ExitCode, 0) << run.Output;
    // One line per file, in the order given.
    const std::vector<std::string> lines = Lines(run.Output);
    // The lines are indexed below, so a different number of them has to stop the test here.
    ASSERT_EQ(lines.size(), 3u) << run.Output;
    const char* names[] = {"a.pdf", "b.pdf", "c.pdf"};
    for (size_t i = 0; i < 3; ++i) {
      EXPECT_TRUE(Has(lines[i], names[i] + std::string(" -> ") + (out / names[i]).string()))
          << lines[i];
      const fs::path result = out / names[i];
      const std::string password = i == 0 ? "" : "U";
      EXPECT_EQ(RunCommand("qpdf --check --password=" + password + " " + Q(result)).ExitCode, 0)
          << result;
      EXPECT_EQ(RunCommand("qpdf --show-npages --password=" + password + " " + Q(result)).Output,
                "3\n");
      const int encrypted = RunCommand("qpdf --is-encrypted " + Q(result)).ExitCode;  // 0 yes, 2 no
      // The condition covers both names before the "?": 2 is expected when the command decrypts or
      // the input was plain. For rewrite, a.pdf gives 2 and b.pdf gives 0; for unprotect all three
      // give 2.
      EXPECT_EQ(encrypted, c.Decrypts || i == 0 ? 2 : 0) << result;
    }
  }
  // A file that fails says so in its own line; the others are still written.
  fs::create_directories(dir / "mixed");
  const auto mixed =
      RunCli("unprotect" + inputs + " --output-dir " + Q(dir / "mixed") + " --password O");
  // One failure is enough for exit code 1, although two files were written.
  EXPECT_EQ(mixed.ExitCode, 1) << mixed.Output;
  EXPECT_TRUE(Has(mixed.Output, "c.pdf: the password is wrong")) << mixed.Output;
  EXPECT_TRUE(fs::exists(dir / "mixed" / "a.pdf") && fs::exists(dir / "mixed" / "b.pdf"));
  // No output may be left under the name of the file that could not be opened.
  EXPECT_FALSE(fs::exists(dir / "mixed" / "c.pdf"));
}

// ---------------------------------------------------------------- many files, folders

TEST(CliConventions, CheckGivesOneLinePerFileAndRecursiveTakesFolders) {
  if (!HaveOracles()) GTEST_SKIP() << "qpdf or pdfinfo not installed";
  const fs::path dir = tessaly_test::TempDir();
  fs::create_directories(dir / "tree" / "deeper");
  PlainPdf(dir / "tree", "a.pdf");
  cli_fixtures::HandPdf rebuilt;
  rebuilt.BadStartXref = true;
  // One folder further down and with its ending in capitals, so the search has to descend and
  // ignore case. The wrong startxref makes the file damaged but still readable.
  tessaly_test::WriteFile(dir / "tree" / "deeper" / "B.PDF", rebuilt.Build());
  tessaly_test::WriteFile(dir / "tree" / "notes.txt", "not a PDF, and not named like one\n");
  // Kept outside tree/, so the recursive runs do not meet it and only the row that names it gets
  // its error.
  tessaly_test::WriteFile(dir / "text.pdf", "not a document\n");
  const std::string a = (dir / "tree" / "a.pdf").string(),
                    b = (dir / "tree" / "deeper" / "B.PDF").string();

  struct Case {
    std::string Args;
    int Exit;
    std::vector<std::string> Lines;  // standard output and error, in order
  };
  // The first row ends with 3 for the damaged file. The third has a damaged file and one that is
  // no PDF, and ends with 1, so a failure counts for more than damage. Naming a.pdf twice gives
  // two lines: check writes nothing, so equal names do not clash as they do for the writers.
  const Case cases[] = {
      {"check --recursive " + Q(dir / "tree"),
       3,
       {a + ": clean",
        b + ": damaged (cross-reference repaired, " + std::to_string(1) + " warnings)"}},
      {"check " + Q(a) + " " + Q(a), 0, {a + ": clean", a + ": clean"}},
      {"check " + Q(a) + " " + Q(dir / "text.pdf") + " " + Q(b),
       1,
       {a + ": clean",
        "tessaly-cli: " + (dir / "text.pdf").string() + ": is not a PDF (no %PDF header in it)",
        b + ": damaged (cross-reference repaired, 1 warnings)"}},
  };
  for (const Case& c : cases) {
    const auto run = RunCli(c.Args);
    EXPECT_EQ(run.ExitCode, c.Exit) << c.Args << "\n" << run.Output;
    const std::vector<std::string> lines = Lines(run.Output);
    // Both lists are walked with one index, so they must have the same length first.
    ASSERT_EQ(lines.size(), c.Lines.size()) << c.Args << "\n" << run.Output;
    for (size_t i = 0; i < lines.size(); ++i) {
      // The warning count is the reader's; the rest of the line is exact.
      if (c.Lines[i].find(" warnings)") != std::string::npos) {
        EXPECT_EQ(lines[i].rfind(b + ": damaged (cross-reference repaired, ", 0), 0u) << lines[i];
      } else {
        EXPECT_EQ(lines[i], c.Lines[i]) << c.Args;
      }
    }
  }
  // Each file's verdict is qpdf's: clean where qpdf --check finds nothing.
  for (const std::string& file : {a, b})
    EXPECT_EQ(RunCommand("qpdf --check " + ShellQuote(file)).ExitCode == 0,
              Has(RunCli("check " + ShellQuote(file) + " " + ShellQuote(file)).Output, ": clean"))
        << file;
  // JSON: one object per line, each parsed on its own.
  const auto json = RunCli("check --json --recursive " + Q(dir / "tree"));
  // The objects come in the order of the text lines above, a.pdf before deeper/B.PDF, which is why
  // the damaged one is expected at index 1.
  const std::vector<std::string> objects = Lines(json.Output);
  ASSERT_EQ(objects.size(), 2u) << json.Output;
  for (const std::string& object : objects)
    EXPECT_TRUE(tessaly_test::IsValidJson(object)) << object;
  EXPECT_TRUE(Has(objects[1], "\"damaged\": true"));

  // The writers take folders too, each file written under its own name.
  fs::create_directories(dir / "out");
  // The damaged B.PDF can still be repaired and written, so the batch ends with 0. Its result goes
  // straight into out/, without the folder "deeper".
  const auto batch = RunCli("protect --recursive " + Q(dir / "tree") + " --output-dir " +
                            Q(dir / "out") + " --owner O");
  EXPECT_EQ(batch.ExitCode, 0) << batch.Output;
  for (const char* name : {"a.pdf", "B.PDF"})
    EXPECT_EQ(RunCommand("qpdf --show-encryption --password=O " + Q(dir / "out" / name)).ExitCode,
              0)
        << name;
  // The search takes files by their ending, so notes.txt is passed over in silence and does not
  // count as a failed input.
  EXPECT_FALSE(fs::exists(dir / "out" / "notes.txt"));
  // A folder without --recursive is no input, and --recursive needs the batch form to write.
  EXPECT_EQ(RunCli("check " + Q(dir / "tree")).ExitCode, 1);
  // A usage error, 2, because one -o file cannot take the results of a whole folder.
  EXPECT_EQ(
      RunCli("protect --recursive " + Q(dir / "tree") + " -o " + Q(dir / "x.pdf") + " --owner O")
          .ExitCode,
      2);
  fs::create_directories(dir / "empty");
  // A folder without any PDF leaves no input, which is a usage error just like naming none.
  EXPECT_EQ(RunCli("check --recursive " + Q(dir / "empty")).ExitCode, 2);
}

// ---------------------------------------------------------------- help and parser agree

// Every option a command's help names is one its parser takes (help and parsing cannot
// drift apart unnoticed), and what the parser refuses, the help does not name.
TEST(CliConventions, EveryOptionTheHelpNamesIsAccepted) {
  // A letter or digit must follow the two dashes, so a bare "--" in the help is not taken for an
  // option. Dashes are allowed after that, so --output-dir is matched as a whole.
  const std::regex option("--[a-z0-9][a-z0-9-]*");
  for (const std::string command :
       {"check", "rewrite", "info", "protect", "unprotect", "image", "watermark", "transform"}) {
    // The command's own text: the notes every command shares name other commands' options.
    std::string help = RunCli("help " + command).Output;
    // If the marker is not in the help, find gives npos and the whole text is kept, shared notes
    // included.
    help = help.substr(0, help.find("  Passwords are UTF-8 text."));
    std::set<std::string> named;
    for (auto it = std::sregex_iterator(help.begin(), help.end(), option);
         it != std::sregex_iterator(); ++it)
      named.insert(it->str());
    // Without any names the loop below would pass without testing anything.
    ASSERT_FALSE(named.empty()) << command;
    for (const std::string& name : named) {
      if (name == "--help") continue;
      // With and without a value: the parser must not call either unknown.
      for (const std::string& form : {name, name + "=x"}) {
        // Most of these runs fail for want of an input or a value, and that is fine: only the
        // words "unknown option" matter. An option without a value may say so when given "=x".
        // Standard input is /dev/null, so no run waits for typing.
        const auto run = RunCli(command + " " + form + " < /dev/null");
        EXPECT_FALSE(Has(run.Output, "unknown option")) << command << " " << form << "\n"
                                                        << run.Output;
      }
    }
    // The counterpart to the loop: it shows that the phrase searched for is the one the parser
    // really uses. If the wording changed, the checks above would pass for any option, but this
    // one would fail.
    const auto bogus = RunCli(command + " --no-such-option");
    EXPECT_TRUE(Has(bogus.Output, "unknown option --no-such-option")) << command;
  }
}
