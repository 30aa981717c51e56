// tessaly-cli as a user runs it: exit codes, messages, rewrite, JSON output.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "TestSupport.h"
#include "facade/DovudiPDFLibrary1112.h"
#include "core/DovudiPDFLibraryText.h"

namespace {

namespace fs = std::filesystem;
using tessaly_test::RunCommand;
using tessaly_test::ShellQuote;
using tessaly_test::RunCli;

// A two-page blank document written by the engine.
fs::path BlankPdf(const fs::path& dir) {
  tessaly::TDovudiPDFLibrary1112 pdf;
  pdf.NewPage();
  const fs::path file = dir / "blank.pdf";
  tessaly_test::WriteFile(file, pdf.SaveToString());
  return file;
}

TEST(Cli, UsageErrorsExitTwo) {
  const std::string pdf = ShellQuote(BlankPdf(tessaly_test::TempDir()).string());
  struct Case {
    std::string Args;
    int Exit;
  };
  for (const Case& c :
       {Case{"", 0}, Case{"--help", 0}, Case{"frobnicate", 2}, Case{"check", 2},
        Case{"check a.pdf b.pdf", 2}, Case{"check " + pdf + " --bogus", 2},
        Case{"check " + pdf + " --password", 2},
        Case{"check " + pdf + " --password x --password-file y", 2}, Case{"rewrite " + pdf, 2},
        Case{"rewrite " + pdf + " -o", 2}, Case{"info " + pdf + " --bogus", 2}}) {
    auto result = RunCli(c.Args);
    EXPECT_EQ(result.ExitCode, c.Exit) << c.Args << "\n" << result.Output;
    EXPECT_NE(result.Output.find("Usage: tessaly-cli"), std::string::npos) << c.Args;
  }
}

TEST(Cli, MissingAndUnreadableFilesFailWithTheEngineCode) {
  const fs::path dir = tessaly_test::TempDir();
  tessaly_test::WriteFile(dir / "text.pdf", "plain text");
  for (std::string command : {"check", "info"}) {
    for (const fs::path& file : {dir / "absent.pdf", dir / "text.pdf"}) {
      auto result = RunCli(command + " " + ShellQuote(file.string()));
      EXPECT_EQ(result.ExitCode, 1) << result.Output;
      EXPECT_NE(result.Output.find("401"), std::string::npos) << result.Output;
      // One line, no usage text.
      EXPECT_EQ(result.Output.find('\n'), result.Output.size() - 1) << result.Output;
    }
  }
  auto result = RunCli("check " + ShellQuote((dir / "text.pdf").string()) + " --password-file " +
                    ShellQuote((dir / "absent.txt").string()));
  EXPECT_EQ(result.ExitCode, 1) << result.Output;
}

TEST(Cli, RewriteWritesACheckableFileAndNeverItsInput) {
  const fs::path dir = tessaly_test::TempDir();
  const fs::path in = BlankPdf(dir);
  const std::string original = tessaly_test::ReadFile(in);
  const fs::path out = dir / "out.pdf";
  auto result = RunCli("rewrite " + ShellQuote(in.string()) + " -o " + ShellQuote(out.string()));
  ASSERT_EQ(result.ExitCode, 0) << result.Output;
  ASSERT_TRUE(fs::exists(out));
  if (tessaly_test::HaveTool("qpdf")) {
    auto check = RunCommand("qpdf --check " + ShellQuote(out.string()));
    EXPECT_EQ(check.ExitCode, 0) << check.Output;
    auto pages = RunCommand("qpdf --show-npages " + ShellQuote(out.string()));
    EXPECT_EQ(pages.Output, "2\n");
  }

  // The same file by another name: itself, a relative path, a symbolic link.
  fs::create_symlink(in, dir / "link.pdf");
  fs::create_directories(dir / "sub");
  for (const std::string& target :
       {in.string(), (dir / "sub" / ".." / in.filename()).string(), (dir / "link.pdf").string()}) {
    auto refused = RunCli("rewrite " + ShellQuote(in.string()) + " -o " + ShellQuote(target));
    EXPECT_EQ(refused.ExitCode, 1) << target << "\n" << refused.Output;
    EXPECT_NE(refused.Output.find("refusing"), std::string::npos) << refused.Output;
  }
  auto relative =
      RunCommand("cd " + ShellQuote(dir.string()) + " && " + ShellQuote(TESSALY_CLI_PATH) +
                 " rewrite ./sub/../blank.pdf -o blank.pdf");
  EXPECT_EQ(relative.ExitCode, 1) << relative.Output;
  EXPECT_EQ(tessaly_test::ReadFile(in), original);
}

TEST(Cli, CheckAndInfoReportTheDocument) {
  const fs::path dir = tessaly_test::TempDir();
  const std::string pdf = ShellQuote(BlankPdf(dir).string());

  tessaly::TDovudiPDFLibrary1112 reader;
  ASSERT_EQ(reader.LoadFromFile(tessaly::UTF8ToWide((dir / "blank.pdf").string()), u""), 1);
  const std::string objects =
      "objects: " + std::to_string(reader.SelectedDocumentObject()->FIndObjList.size()) + "\n";
  auto check = RunCli("check " + pdf);
  ASSERT_EQ(check.ExitCode, 0) << check.Output;
  EXPECT_NE(check.Output.find(objects), std::string::npos) << objects << check.Output;
  for (const char* line :
       {"version: 1.4\n", "pages: 2\n", "encrypted: no\n", "cross-reference repaired: no\n",
        "objects that failed to parse: 0\n", "warnings: 0\n"})
    EXPECT_NE(check.Output.find(line), std::string::npos) << line << "\n" << check.Output;

  auto info = RunCli("info " + pdf);
  ASSERT_EQ(info.ExitCode, 0) << info.Output;
  EXPECT_EQ(info.Output.rfind("version: 1.4\npages: 2\npage 1: 612 x 792 pt\n", 0), 0u)
      << info.Output;

  // JSON output parses, also for a file name that needs escaping; the password never shows.
  const fs::path odd = dir / "quote\"back\\slash.pdf";
  fs::copy_file(dir / "blank.pdf", odd);
  tessaly_test::WriteFile(dir / "pw.txt", "s3cret-word\r\n");
  for (const std::string& args :
       {"check " + pdf + " --json", "info " + pdf + " --json",
        "check " + ShellQuote(odd.string()) + " --json --password-file " +
            ShellQuote((dir / "pw.txt").string()),
        "info --json " + ShellQuote(odd.string()) + " --password s3cret-word"}) {
    auto result = RunCli(args);
    ASSERT_EQ(result.ExitCode, 0) << args << "\n" << result.Output;
    EXPECT_TRUE(tessaly_test::IsValidJson(result.Output)) << result.Output;
    EXPECT_EQ(result.Output.find("s3cret"), std::string::npos);
  }
  auto json = RunCli("info --json " + pdf);
  EXPECT_NE(json.Output.find("\"page1\": {\"width\": 612, \"height\": 792}"), std::string::npos)
      << json.Output;
}

}  // namespace
