// tessaly-cli info: showing the document information and setting the six text entries.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "CliFixtures.h"
#include "TestSupport.h"
#include "facade/DovudiPDFLibrary1112.h"
#include "core/DovudiPDFLibraryText.h"

namespace {

namespace fs = std::filesystem;
using tessaly_test::RunCommand;
using tessaly_test::ShellQuote;
using tessaly_test::RunCli;

// A document whose information the test chooses, written by the engine.
fs::path MakePdf(const fs::path& dir) {
  tessaly::TDovudiPDFLibrary1112 pdf;
  EXPECT_EQ(pdf.SetInformation(2, u"Alter Titel"), 1);
  EXPECT_EQ(pdf.SetInformation(1, u"\u0391\u03B8\u03B7\u03BD\u03AC"), 1);
  EXPECT_EQ(pdf.SetInformation(7, u"D:20200102030405+01'00'"), 1);
  EXPECT_EQ(pdf.SetInformation(8, u"D:2021"), 0);  // stored as given, read back completed
  const fs::path file = dir / "in.pdf";
  EXPECT_EQ(pdf.SaveToFile(tessaly::UTF8ToWide(file.string())), 1);
  return file;
}

TEST(CliInfo, ShowsTheEntriesDatesAndPacket) {
  const fs::path dir = tessaly_test::TempDir();
  const std::string in = ShellQuote(MakePdf(dir).string());
  auto text = RunCli("info " + in);
  ASSERT_EQ(text.ExitCode, 0) << text.Output;
  const std::string producer = "Tessaly";  // the engine's banner starts so
  for (const std::string line :
       {"version: 1.4\n", "pages: 1\n", "page 1: 612 x 792 pt (media box)\n", "title: Alter Titel\n",
        "author: \xCE\x91\xCE\xB8\xCE\xB7\xCE\xBD\xCE\xAC\n", "subject: \n", "keywords: \n",
        "created: D:20200102030405+01'00'\n", "modified: D:20210101000000-00'00'\n", "xmp: yes\n"})
    EXPECT_NE(text.Output.find(line), std::string::npos) << line << text.Output;
  EXPECT_NE(text.Output.find("producer: " + producer), std::string::npos) << text.Output;

  auto json = RunCli("info --json " + in);
  ASSERT_EQ(json.ExitCode, 0) << json.Output;
  for (const std::string field :
       {"\"title\": \"Alter Titel\"", "\"author\": \"\xCE\x91\xCE\xB8\xCE\xB7\xCE\xBD\xCE\xAC\"",
        "\"keywords\": \"\"", "\"created\": \"D:20200102030405+01'00'\"", "\"xmp\": true",
        "\"pages\": 1"})
    EXPECT_NE(json.Output.find(field), std::string::npos) << field << json.Output;
  EXPECT_TRUE(tessaly_test::IsValidJson(json.Output)) << json.Output;
}

TEST(CliInfo, SetsTheGivenEntriesAndSaves) {
  const fs::path dir = tessaly_test::TempDir();
  const fs::path in = MakePdf(dir);
  const std::string original = tessaly_test::ReadFile(in);
  const fs::path out = dir / "out.pdf";
  auto set = RunCli("info " + ShellQuote(in.string()) + " -o " + ShellQuote(out.string()) +
                 " --title 'Gr\xC3\xBC\xC3\x9F"
                 "e \xE2\x82\xAC' --keywords= --producer "
                 "'\xE6\xBC\xA2\xE5\xAD\x97'");
  ASSERT_EQ(set.ExitCode, 0) << set.Output;
  EXPECT_EQ(tessaly_test::ReadFile(in), original);

  tessaly::TDovudiPDFLibrary1112 pdf;
  ASSERT_EQ(pdf.LoadFromFile(tessaly::UTF8ToWide(out.string()), u""), 1);
  EXPECT_EQ(pdf.GetInformation(2), u"Gr\u00FC\u00DFe \u20AC");
  EXPECT_EQ(pdf.GetInformation(1), u"\u0391\u03B8\u03B7\u03BD\u03AC");  // not given: kept
  EXPECT_EQ(pdf.GetInformation(4), u"");
  EXPECT_EQ(pdf.GetInformation(6), u"\u6F22\u5B57");
  // The caller set no modification date here, so the save stamped one.
  EXPECT_NE(pdf.GetInformation(8), u"D:20210101000000-00'00'");
  EXPECT_NE(pdf.GetDocumentMetadata().find(u"\u6F22\u5B57"), std::u16string::npos);

  if (tessaly_test::HaveTool("qpdf")) {
    auto check = RunCommand("qpdf --check " + ShellQuote(out.string()));
    EXPECT_EQ(check.ExitCode, 0) << check.Output;
  }
}

TEST(CliInfo, FailuresAndUsage) {
  const fs::path dir = tessaly_test::TempDir();
  const std::string in = ShellQuote(MakePdf(dir).string());
  const std::string out = ShellQuote((dir / "out.pdf").string());
  struct Case {
    std::string Args;
    int Exit;
    std::string Says;
  };
  for (const Case& c : {
           Case{"info " + in + " --title T", 2, "needs -o OUT"},
           Case{"info " + in + " -o " + out + " --json", 2, "Usage"},
           Case{"info " + in + " -o " + out + " --title", 2, "--title needs one value"},
           Case{"info " + in + " -o " + out + " --title a --title b", 2, "needs one value"},
           Case{"info " + in + " -o " + out + " --color red", 2, "unknown option --color"},
           Case{"info " + in + " -o " + in + " --title T", 1, "is the input file"},
           Case{"info " + ShellQuote((dir / "absent.pdf").string()) + " -o " + out, 1, "absent.pdf: no such file"},
           // A noncharacter cannot be stored, so the title reads back otherwise.
           Case{"info " + in + " -o " + out + " --title $'\\xEF\\xB7\\x90' --author ok", 1,
                "cannot set the title: the document cannot hold that text as given"},
       }) {
    auto result = RunCommand("bash -c " + ShellQuote(ShellQuote(TESSALY_CLI_PATH) + " " + c.Args));
    EXPECT_EQ(result.ExitCode, c.Exit) << c.Args << "\n" << result.Output;
    EXPECT_NE(result.Output.find(c.Says), std::string::npos) << c.Args << "\n" << result.Output;
  }
  // Nothing was written by the failures.
  EXPECT_FALSE(fs::exists(dir / "out.pdf"));
}

// The size shown is the media box's, as pdfinfo reads it, even where a crop box differs.
TEST(CliInfo, PageSizeIsTheMediaBox) {
  if (!tessaly_test::HaveTool("pdfinfo")) GTEST_SKIP() << "pdfinfo is not installed";
  const fs::path dir = tessaly_test::TempDir();
  cli_fixtures::HandPdf fixture;
  fixture.Pages = 1;
  fixture.PageEntries = "/CropBox [10 20 310 420]";
  const fs::path in = dir / "cropped.pdf";
  tessaly_test::WriteFile(in, fixture.Build());
  auto boxes = RunCommand("pdfinfo -box " + ShellQuote(in.string()) + " | grep -E '^(Media|Crop)Box'");
  ASSERT_EQ(boxes.Output,
            "MediaBox:            0.00     0.00   612.00   792.00\n"
            "CropBox:            10.00    20.00   310.00   420.00\n");

  auto text = RunCli("info " + ShellQuote(in.string()));
  ASSERT_EQ(text.ExitCode, 0) << text.Output;
  EXPECT_NE(text.Output.find("page 1: 612 x 792 pt (media box)\n"), std::string::npos) << text.Output;
  auto json = RunCli("info --json " + ShellQuote(in.string()));
  EXPECT_NE(json.Output.find("\"page1\": {\"width\": 612, \"height\": 792, \"box\": \"MediaBox\"}"),
            std::string::npos)
      << json.Output;
}

// A root /Count that lies: the pages shown are those qpdf's walk finds, the claim is named beside them.
TEST(CliInfo, PagesAreThoseFoundWhenTheCountLies) {
  const fs::path dir = tessaly_test::TempDir();
  struct Case {
    int Pages;
    std::string Count;
  };
  for (const Case& c : {Case{1, "2147483647"}, Case{2, "40"}, Case{3, "1000000"}}) {
    cli_fixtures::HandPdf fixture;
    fixture.Pages = c.Pages;
    fixture.Count = c.Count;
    const fs::path in = dir / ("count" + c.Count + ".pdf");
    tessaly_test::WriteFile(in, fixture.Build());
    if (tessaly_test::HaveTool("qpdf")) {
      // qpdf's walk of the tree (its --show-npages repeats /Count).
      auto walked = RunCommand("qpdf --json=2 --json-key=pages " + ShellQuote(in.string()) +
                               " | python3 -c 'import json,sys; print(len(json.load(sys.stdin)[\"pages\"]))'");
      ASSERT_EQ(walked.Output, std::to_string(c.Pages) + "\n");
    }
    const std::string& claimed = c.Count;
    const std::string line =
        "pages: " + std::to_string(c.Pages) + " (the page tree's /Count claims " + claimed + ")\n";
    for (const std::string command : {"info", "check"}) {
      auto text = RunCli(command + " " + ShellQuote(in.string()));
      ASSERT_EQ(text.ExitCode, 0) << text.Output;
      EXPECT_NE(text.Output.find(line), std::string::npos) << command << "\n" << text.Output;
      auto json = RunCli(command + " --json " + ShellQuote(in.string()));
      EXPECT_EQ(tessaly_test::JsonInt(json.Output, "pages"), c.Pages) << json.Output;
      EXPECT_EQ(tessaly_test::JsonInt(json.Output, "pages_claimed"), std::stoll(claimed)) << json.Output;
    }
  }
}

}  // namespace
