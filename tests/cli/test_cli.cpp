// tessaly-cli as a user runs it: help, usage errors, messages that name the cause, the
// result line, standard input and output, rewrite and check.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <string>

#include "CliFixtures.h"
#include "TestSupport.h"
#include "core/DovudiPDFLibraryText.h"
#include "facade/DovudiPDFLibrary1112.h"

namespace {

namespace fs = std::filesystem;
using tessaly_test::RunCli;
using tessaly_test::RunCommand;
using tessaly_test::ShellQuote;

std::string Q(const fs::path& p) { return ShellQuote(p.string()); }

// A two-page blank document written by the engine.
fs::path BlankPdf(const fs::path& dir) {
  // The new document already has a page, so one NewPage call makes the two that the tests below
  // expect.
  tessaly::TDovudiPDFLibrary1112 pdf;
  pdf.NewPage();
  const fs::path file = dir / "blank.pdf";
  tessaly_test::WriteFile(file, pdf.SaveToString());
  return file;
}

// The default name is fixed, so a second call in the same folder without another name replaces the
// first file.
fs::path HandWritten(const fs::path& dir, const cli_fixtures::HandPdf& fixture,
                     const std::string& name = "hand.pdf") {
  tessaly_test::WriteFile(dir / name, fixture.Build());
  return dir / name;
}

size_t Count(const std::string& text, const std::string& what) {
  size_t n = 0;
  // Moves on by one character after a match, so overlapping matches would count too.
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

TEST(Cli, UsageErrorsShowTheUsageOfThatCommand) {
  // A real, readable PDF, so that the cases naming it can fail only through their arguments and
  // not through the input.
  const std::string pdf = Q(BlankPdf(tessaly_test::TempDir()));
  struct Case {
    std::string Args;
    std::string Usage;  // the usage line expected; "COMMAND" for the overview
  };
  // An unknown command gets the general usage, also after help. A known command with a missing
  // value, a missing output, two password sources or an option it does not accept gets its own.
  for (const Case& c : {
           Case{"frobnicate", "Usage: tessaly-cli COMMAND"},
           Case{"help frobnicate", "Usage: tessaly-cli COMMAND"},
           Case{"check", "Usage: tessaly-cli check"},
           Case{"check " + pdf + " --password", "Usage: tessaly-cli check"},
           Case{"check " + pdf + " --password x --password-file y", "Usage: tessaly-cli check"},
           Case{"rewrite " + pdf, "Usage: tessaly-cli rewrite"},
           Case{"rewrite " + pdf + " -o", "Usage: tessaly-cli rewrite"},
           Case{"info " + pdf + " --quiet", "Usage: tessaly-cli info"},
           Case{"protect " + pdf + " -o x.pdf", "Usage: tessaly-cli protect"},
           Case{"protect " + pdf + " -o x.pdf --owner O --strength aes-512",
                "Usage: tessaly-cli protect"},
           Case{"unprotect " + pdf, "Usage: tessaly-cli unprotect"},
       }) {
    auto result = RunCli(c.Args);
    // Status 2 is for a wrong command line; MessagesNameTheCause expects 1 where the arguments are
    // fine but a file is not.
    EXPECT_EQ(result.ExitCode, 2) << c.Args << "\n" << result.Output;
    // Exactly one usage line, so the general usage printed along with the command's own would
    // fail.
    EXPECT_EQ(Count(result.Output, "Usage: tessaly-cli"), 1u) << c.Args << "\n" << result.Output;
    EXPECT_NE(result.Output.find(c.Usage), std::string::npos) << c.Args << "\n" << result.Output;
  }
}

TEST(Cli, HelpAndVersion) {
  // The loop variable is a std::string, not a pointer to characters, so that the + below joins
  // text.
  for (const std::string command : {"check", "rewrite", "info", "protect", "unprotect"}) {
    for (const std::string& args :
         {"help " + command, command + " --help", command + " x.pdf -h"}) {
      // In the third form x.pdf is not created by this test: -h has to win before the input is
      // opened.
      auto result = RunCli(args);
      EXPECT_EQ(result.ExitCode, 0) << args << "\n" << result.Output;
      // rfind with position 0 can match only at the start, so this is a "starts with" test. The
      // space after the command keeps a longer command name from matching.
      EXPECT_EQ(result.Output.rfind("Usage: tessaly-cli " + command + " ", 0), 0u) << args << "\n"
                                                                                   << result.Output;
      EXPECT_EQ(Count(result.Output, "Usage: tessaly-cli"), 1u) << args;
    }
  }
  // No arguments at all counts as a request for help, with status 0, and not as a usage error.
  for (const std::string args : {"", "--help", "help"}) {
    auto result = RunCli(args);
    EXPECT_EQ(result.ExitCode, 0) << args;
    EXPECT_EQ(result.Output.rfind("Usage: tessaly-cli COMMAND", 0), 0u) << args << "\n"
                                                                        << result.Output;
  }
  auto version = RunCli("--version");
  EXPECT_EQ(version.ExitCode, 0);
  // regex_match must cover the whole output: the name, three numbers and one newline, with nothing
  // before or after.
  EXPECT_TRUE(
      std::regex_match(version.Output, std::regex("tessaly-cli [0-9]+\\.[0-9]+\\.[0-9]+\n")))
      << version.Output;
}

TEST(Cli, MessagesNameTheCause) {
  const fs::path dir = tessaly_test::TempDir();
  fs::create_directories(dir / "folder");
  tessaly_test::WriteFile(dir / "empty.pdf", "");
  tessaly_test::WriteFile(dir / "text.pdf",
                          "plain text, long enough to be searched for a header\n");
  tessaly_test::WriteFile(dir / "broken.pdf", "%PDF-1.4\nnothing that makes a document\n");
  struct Case {
    std::string Input;
    std::string Says;
  };
  // Where a text ends in a newline, the message must end there. The one for broken.pdf has none,
  // so more may follow on its line. The last two rows use shell redirection to feed standard input
  // and expect that name in place of a file name.
  const Case cases[] = {
      {Q(dir / "absent.pdf"), "absent.pdf: no such file\n"},
      {Q(dir / "folder"), "folder: is a folder, not a file\n"},
      {Q(dir / "empty.pdf"), "empty.pdf: is empty\n"},
      {Q(dir / "text.pdf"), "text.pdf: is not a PDF (no %PDF header in it)\n"},
      {Q(dir / "broken.pdf"), "broken.pdf: is damaged beyond repair"},
      {"- < /dev/null", "standard input: is empty\n"},
      {"- < " + Q(dir / "text.pdf"), "standard input: is not a PDF (no %PDF header in it)\n"},
  };
  const fs::path out = dir / "out.pdf";
  for (const Case& c : cases) {
    // Each of the 7 inputs goes through all 5 commands, 35 runs, so that the commands agree on the
    // wording. protect is given --owner because without it the result would be a usage error with
    // status 2.
    for (const std::string& command :
         {"check " + c.Input, "info " + c.Input, "rewrite " + c.Input + " -o " + Q(out),
          "protect " + c.Input + " -o " + Q(out) + " --owner O",
          "unprotect " + c.Input + " -o " + Q(out)}) {
      auto result = RunCli(command);
      EXPECT_EQ(result.ExitCode, 1) << command << "\n" << result.Output;
      EXPECT_NE(result.Output.find(c.Says), std::string::npos) << command << "\n" << result.Output;
      // One line, no usage text, and never an error code of 0.
      EXPECT_EQ(Count(result.Output, "\n"), 1u) << command << "\n" << result.Output;
      EXPECT_EQ(result.Output.find("code 0"), std::string::npos) << result.Output;
    }
  }
  // The runs above shared this output path and all failed; none may leave a file there, not even a
  // partial one.
  EXPECT_FALSE(fs::exists(out));

  // Where the output cannot go, before any work.
  const fs::path in = BlankPdf(dir);
  // check is left out, as it is not used with an output file. The input is sound here, so the
  // refusal can only come from the output path.
  for (const std::string command : {"rewrite", "info", "protect", "unprotect"}) {
    const std::string extra = command == "protect" ? " --owner O" : "";
    // The message has to name the folder that is missing and not the whole output path.
    auto noFolder = RunCli(command + " " + Q(in) + " -o " + Q(dir / "missing" / "out.pdf") + extra);
    EXPECT_EQ(noFolder.ExitCode, 1);
    EXPECT_NE(noFolder.Output.find("the folder " + (dir / "missing").string() + " does not exist"),
              std::string::npos)
        << noFolder.Output;
    auto isInput = RunCli(command + " " + Q(in) + " -o " + Q(in) + extra);
    EXPECT_EQ(isInput.ExitCode, 1);
    EXPECT_NE(isInput.Output.find("is the input file"), std::string::npos) << isInput.Output;
    // This folder was made at the top of the test and is a target that exists but cannot be
    // written as a file.
    auto isFolder = RunCli(command + " " + Q(in) + " -o " + Q(dir / "folder") + extra);
    EXPECT_EQ(isFolder.ExitCode, 1);
    EXPECT_NE(isFolder.Output.find("is a folder; give a file name"), std::string::npos)
        << isFolder.Output;
  }
}

TEST(Cli, RewriteWritesACheckableFileAndNeverItsInput) {
  const fs::path dir = tessaly_test::TempDir();
  const fs::path in = BlankPdf(dir);
  // Kept for the comparison at the end, which covers the successful runs as well as the refused
  // ones.
  const std::string original = tessaly_test::ReadFile(in);
  const fs::path out = dir / "out.pdf";
  auto result = RunCli("rewrite " + Q(in) + " -o " + Q(out));
  ASSERT_EQ(result.ExitCode, 0) << result.Output;
  // Compares the complete output, so an extra warning or a second line fails the test too.
  EXPECT_EQ(result.Output, "wrote " + out.string() + ": 2 pages, not encrypted\n");
  // qpdf serves as an independent reader. Without it these checks are skipped and the rest of the
  // test still runs.
  if (tessaly_test::HaveTool("qpdf")) {
    auto check = RunCommand("qpdf --check " + Q(out));
    EXPECT_EQ(check.ExitCode, 0) << check.Output;
    auto pages = RunCommand("qpdf --show-npages " + Q(out));
    EXPECT_EQ(pages.Output, "2\n");
  }
  // out.pdf exists from the first run, so this also shows that an earlier output is no obstacle.
  auto quiet = RunCli("rewrite " + Q(in) + " -o " + Q(out) + " --quiet");
  EXPECT_EQ(quiet.ExitCode, 0);
  EXPECT_EQ(quiet.Output, "");

  // The same file by another name: itself, a relative path, a symbolic link.
  fs::create_symlink(in, dir / "link.pdf");
  // The path sub/.. resolves only if sub exists.
  fs::create_directories(dir / "sub");
  // Comparing the path strings would catch just the first of these; the other two need the paths
  // resolved to the file itself.
  for (const std::string& target :
       {in.string(), (dir / "sub" / ".." / in.filename()).string(), (dir / "link.pdf").string()}) {
    auto refused = RunCli("rewrite " + Q(in) + " -o " + ShellQuote(target));
    EXPECT_EQ(refused.ExitCode, 1) << target << "\n" << refused.Output;
    EXPECT_NE(refused.Output.find("is the input file"), std::string::npos) << refused.Output;
  }
  // Changes folder first so that both names are relative and spelled differently, while each leads
  // to blank.pdf.
  auto relative = RunCommand("cd " + Q(dir) + " && " + ShellQuote(TESSALY_CLI_PATH) +
                             " rewrite ./sub/../blank.pdf -o blank.pdf");
  EXPECT_EQ(relative.ExitCode, 1) << relative.Output;
  EXPECT_EQ(tessaly_test::ReadFile(in), original);
}

// qpdf's count of content streams on each page, as "n,n,n".
std::string ContentStreamsPerPage(const fs::path& file) {
  // The Python part takes the length of each page's contents array, and print adds the newline, so
  // three pages with one stream each give "1,1,1\n".
  auto json =
      RunCommand("qpdf --json=2 --json-key=pages " + Q(file) +
                 " | python3 -c 'import json,sys; print(\",\".join(str(len(p[\"contents\"])) "
                 "for p in json.load(sys.stdin)[\"pages\"]))'");
  // The status is that of python3, the last command in the pipe. If qpdf writes no JSON the parser
  // raises and the status is not 0. The text returned then cannot equal a list of counts and shows
  // up in the failed comparison.
  return json.ExitCode == 0 ? json.Output : "qpdf failed: " + json.Output;
}

TEST(Cli, RewriteAndInfoLeavePagesAsTheyAre) {
  if (!tessaly_test::HaveTool("qpdf")) GTEST_SKIP() << "qpdf is not installed";
  const fs::path dir = tessaly_test::TempDir();
  cli_fixtures::HandPdf fixture;
  const fs::path in = HandWritten(dir, fixture);
  const std::string before = ContentStreamsPerPage(in);
  // Checks the fixture itself, three pages with one stream each. A command that added a stream to
  // a page would turn a 1 into a 2 below.
  ASSERT_EQ(before, "1,1,1\n");
  // Covers a plain rewrite, a changed title, and a rewrite through standard input and output,
  // which the shell redirects to s.pdf.
  for (const std::string& command : {"rewrite " + Q(in) + " -o " + Q(dir / "r.pdf"),
                                     "info " + Q(in) + " -o " + Q(dir / "i.pdf") + " --title T",
                                     "rewrite - -o - < " + Q(in) + " > " + Q(dir / "s.pdf")}) {
    auto run = RunCli(command);
    ASSERT_EQ(run.ExitCode, 0) << command << "\n" << run.Output;
  }
  for (const char* name : {"r.pdf", "i.pdf", "s.pdf"}) {
    EXPECT_EQ(ContentStreamsPerPage(dir / name), before) << name;
    EXPECT_EQ(RunCommand("qpdf --check " + Q(dir / name)).ExitCode, 0) << name;
  }
}

TEST(Cli, StandardInputAndOutput) {
  if (!tessaly_test::HaveTool("qpdf")) GTEST_SKIP() << "qpdf is not installed";
  const fs::path dir = tessaly_test::TempDir();
  // The fixture's defaults give three pages, the count expected in the rest of the test.
  const fs::path in = HandWritten(dir, cli_fixtures::HandPdf{});
  const fs::path out = dir / "piped.pdf";
  // The document goes to standard output, the result line to standard error.
  auto piped = RunCommand(ShellQuote(TESSALY_CLI_PATH) + " rewrite - -o - < " + Q(in) + " 2>" +
                          Q(dir / "err.txt") + " >" + Q(out));
  // The two streams went to separate files, so a result line mixed into the document would show as
  // a missing line in err.txt.
  ASSERT_EQ(piped.ExitCode, 0) << piped.Output;
  EXPECT_EQ(tessaly_test::ReadFile(dir / "err.txt"),
            "wrote standard output: 3 pages, not encrypted\n");
  EXPECT_EQ(RunCommand("qpdf --check " + Q(out)).ExitCode, 0);
  EXPECT_EQ(RunCommand("qpdf --show-npages " + Q(out)).Output, "3\n");

  auto check = RunCli("check - < " + Q(in));
  EXPECT_EQ(check.ExitCode, 0) << check.Output;
  EXPECT_NE(check.Output.find("file: standard input\n"), std::string::npos) << check.Output;
  auto info = RunCli("info --json - < " + Q(in));
  EXPECT_EQ(info.ExitCode, 0) << info.Output;
  EXPECT_EQ(tessaly_test::JsonInt(info.Output, "pages"), 3) << info.Output;
  // The order of the redirections matters. Standard error is first joined to the captured output,
  // then standard output alone is sent to /dev/null, so Output holds just the error stream. The
  // other way round both would be discarded.
  auto quiet = RunCommand(ShellQuote(TESSALY_CLI_PATH) + " info - -o - --title T --quiet < " +
                          Q(in) + " 2>&1 >/dev/null");
  EXPECT_EQ(quiet.ExitCode, 0);
  EXPECT_EQ(quiet.Output, "");
}

TEST(Cli, CheckAndInfoReportTheDocument) {
  const fs::path dir = tessaly_test::TempDir();
  const std::string pdf = Q(BlankPdf(dir));

  tessaly::TDovudiPDFLibrary1112 reader;
  // The engine reads the same file inside the test, so the expected object count is computed and
  // not written down. LoadFromFile returns 1 on success.
  ASSERT_EQ(reader.LoadFromFile(tessaly::UTF8ToWide((dir / "blank.pdf").string()), u""), 1);
  // The text goes on to the opening bracket so that the number is matched whole: a count of 1 must
  // not match the start of 12.
  const std::string objects =
      "objects: " + std::to_string(reader.SelectedDocumentObject()->FIndObjList.size()) + " (";
  auto check = RunCli("check " + pdf);
  ASSERT_EQ(check.ExitCode, 0) << check.Output;
  EXPECT_NE(check.Output.find(objects), std::string::npos) << objects << check.Output;
  for (const char* line :
       {"version: 1.4\n", "pages: 2\n", "encrypted: no\n", "cross-reference repaired: no\n",
        "objects with problems: 0\n", "warnings: 0\n"})
    EXPECT_NE(check.Output.find(line), std::string::npos) << line << "\n" << check.Output;

  auto info = RunCli("info " + pdf);
  ASSERT_EQ(info.ExitCode, 0) << info.Output;
  // Position 0 again makes this a test of how the output starts, which fixes the order of these
  // lines and leaves open what follows them.
  EXPECT_EQ(info.Output.rfind("version: 1.4\npages: 2\npage 1: 612 x 792 pt (media box)\n", 0), 0u)
      << info.Output;

  // JSON output parses, also for a file name that needs escaping; the password never shows.
  const fs::path odd = dir / "quote\"back\\slash.pdf";
  fs::copy_file(dir / "blank.pdf", odd);
  // The file ends in a carriage return and a newline, as an editor may leave it. The document is
  // not encrypted, so giving a password must not make the command fail.
  tessaly_test::WriteFile(dir / "pw.txt", "s3cret-word\r\n");
  for (const std::string& args :
       {"check " + pdf + " --json", "info " + pdf + " --json",
        "check " + Q(odd) + " --json --password-file " + Q(dir / "pw.txt"),
        "info --json " + Q(odd) + " --password s3cret-word"}) {
    auto result = RunCli(args);
    ASSERT_EQ(result.ExitCode, 0) << args << "\n" << result.Output;
    EXPECT_TRUE(tessaly_test::IsValidJson(result.Output)) << result.Output;
    // Searches for a piece of the password, so a shortened or partly masked copy would be caught
    // as well.
    EXPECT_EQ(result.Output.find("s3cret"), std::string::npos);
  }
  auto json = RunCli("info --json " + pdf);
  // Matches the exact spacing and key order of the page entry, so a change in the JSON layout
  // shows here even if the output still parses.
  EXPECT_NE(json.Output.find("\"page1\": {\"width\": 612, \"height\": 792, \"box\": \"MediaBox\"}"),
            std::string::npos)
      << json.Output;
}

TEST(Cli, CheckListsTheWarnings) {
  const fs::path dir = tessaly_test::TempDir();
  cli_fixtures::HandPdf fixture;
  // Makes Build write 3 as the startxref offset, which lies inside the header line, so the reader
  // has to rebuild the cross-reference table.
  fixture.BadStartXref = true;
  const fs::path in = HandWritten(dir, fixture);
  tessaly::TDovudiPDFLibrary1112 reader;
  ASSERT_EQ(reader.LoadFromFile(tessaly::UTF8ToWide(in.string()), u""), 1);
  // The expected warnings come from the engine itself, so rewording a message does not break the
  // test; what is checked is that the command passes all of them on.
  const std::vector<std::string> warnings = reader.SelectedDocumentObject()->FWarnings;
  ASSERT_FALSE(warnings.empty()) << "the fixture must make the reader warn";

  // Warnings mean damage that was repaired: exit 3, as for every file check finds damaged.
  auto text = RunCli("check " + Q(in));
  ASSERT_EQ(text.ExitCode, 3) << text.Output;
  // The count line and the warnings, each indented by two spaces, form one block, so a missing,
  // reordered or interrupted list is not found.
  std::string listed = "warnings: " + std::to_string(warnings.size()) + "\n";
  for (const std::string& w : warnings) listed += "  " + w + "\n";
  EXPECT_NE(text.Output.find(listed), std::string::npos) << listed << "\n" << text.Output;

  // In JSON, an array of the same strings, judged by Python's parser.
  auto json = RunCli("check --json " + Q(in));
  ASSERT_EQ(json.ExitCode, 3) << json.Output;
  tessaly_test::WriteFile(dir / "check.json", json.Output);
  // The script takes the file name as an argument, which keeps the shell's quoting out of the
  // Python code. Its assert makes the exit status nonzero if an entry is not a string.
  auto parsed = RunCommand(
      "python3 -c 'import json,sys; w=json.load(open(sys.argv[1]))[\"warnings\"]; "
      "assert all(isinstance(x, str) for x in w); print(\"\\n\".join(w))' " +
      Q(dir / "check.json"));
  ASSERT_EQ(parsed.ExitCode, 0) << parsed.Output << json.Output;
  std::string expected;
  // join puts newlines between the entries and print adds the last one, so a newline after each
  // warning gives the same text.
  for (const std::string& w : warnings) expected += w + "\n";
  EXPECT_EQ(parsed.Output, expected);
}

}  // namespace
