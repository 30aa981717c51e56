// tessaly-cli info: showing the document information and setting the six text entries.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "CliFixtures.h"
#include "SigningFixtures.h"
#include "TestSupport.h"
#include "core/DovudiPDFLibraryText.h"
#include "facade/DovudiPDFLibrary1112.h"

namespace {

namespace fs = std::filesystem;
using tessaly_test::RunCli;
using tessaly_test::RunCommand;
using tessaly_test::ShellQuote;

// A document whose information the test chooses, written by the engine.
fs::path MakePdf(const fs::path& dir) {
  // The new document already has one page of 612 x 792, which the tests below rely on without
  // adding any. As they read the entries back, number 1 is the author, 2 the title, 7 the creation
  // date and 8 the modification date.
  tessaly::TDovudiPDFLibrary1112 pdf;
  EXPECT_EQ(pdf.SetInformation(2, u"Alter Titel"), 1);
  EXPECT_EQ(pdf.SetInformation(1, u"\u0391\u03B8\u03B7\u03BD\u03AC"), 1);
  EXPECT_EQ(pdf.SetInformation(7, u"D:20200102030405+01'00'"), 1);
  // A result of 0 does not mean the value was dropped. The missing parts are filled in on reading,
  // so "D:2021" comes back as D:20210101000000-00'00', the value the tests below expect or compare
  // against.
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
       {"version: 1.4\n", "pages: 1\n", "page 1: 612 x 792 pt (media box)\n",
        "title: Alter Titel\n", "author: \xCE\x91\xCE\xB8\xCE\xB7\xCE\xBD\xCE\xAC\n", "subject: \n",
        "keywords: \n", "created: D:20200102030405+01'00'\n", "modified: D:20210101000000-00'00'\n",
        "xmp: yes\n"})
    EXPECT_NE(text.Output.find(line), std::string::npos) << line << text.Output;
  EXPECT_NE(text.Output.find("producer: " + producer), std::string::npos) << text.Output;

  auto json = RunCli("info --json " + in);
  ASSERT_EQ(json.ExitCode, 0) << json.Output;
  for (const std::string field :
       {"\"title\": \"Alter Titel\"", "\"author\": \"\xCE\x91\xCE\xB8\xCE\xB7\xCE\xBD\xCE\xAC\"",
        "\"keywords\": null", "\"created\": \"D:20200102030405+01'00'\"", "\"xmp\": true",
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
           Case{"info " + in + " -o " + in + " --title T --incremental", 1, "is the input file"},
           Case{"info " + in + " -o - --title T --incremental", 2, "--incremental writes a file"},
           Case{"info " + in + " --incremental", 2, "--incremental only goes with -o OUT"},
           Case{"info " + ShellQuote((dir / "absent.pdf").string()) + " -o " + out, 1,
                "absent.pdf: no such file"},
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
  auto boxes =
      RunCommand("pdfinfo -box " + ShellQuote(in.string()) + " | grep -E '^(Media|Crop)Box'");
  ASSERT_EQ(boxes.Output,
            "MediaBox:            0.00     0.00   612.00   792.00\n"
            "CropBox:            10.00    20.00   310.00   420.00\n");

  auto text = RunCli("info " + ShellQuote(in.string()));
  ASSERT_EQ(text.ExitCode, 0) << text.Output;
  EXPECT_NE(text.Output.find("page 1: 612 x 792 pt (media box)\n"), std::string::npos)
      << text.Output;
  auto json = RunCli("info --json " + ShellQuote(in.string()));
  EXPECT_NE(json.Output.find("\"page1\": {\"width\": 612, \"height\": 792, \"box\": \"MediaBox\"}"),
            std::string::npos)
      << json.Output;
}

// A root /Count that lies: the pages shown are those qpdf's walk finds, the claim is named beside
// them.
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
      auto walked = RunCommand(
          "qpdf --json=2 --json-key=pages " + ShellQuote(in.string()) +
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
      EXPECT_EQ(tessaly_test::JsonInt(json.Output, "pages_claimed"), std::stoll(claimed))
          << json.Output;
    }
  }
}

// ---------------------------------------------------------------- incremental updates

// Runs a tool of the test machine; the output for messages.
tessaly_test::CommandResult Tool(const std::string& line) { return RunCommand(line + " 2>&1"); }

// `out`'s first bytes are `in`'s, and the title reads back from what follows.
void ExpectUpdateOf(const fs::path& in, const fs::path& out, const std::string& title,
                    const std::string& password = "") {
  const std::string before = tessaly_test::ReadFile(in);
  const std::string after = tessaly_test::ReadFile(out);
  ASSERT_GT(after.size(), before.size());
  EXPECT_EQ(after.compare(0, before.size(), before), 0)
      << "the input's bytes are a prefix of the output";
  auto shown = RunCli("info " + ShellQuote(out.string()) + " --password " + ShellQuote(password));
  EXPECT_NE(shown.Output.find("title: " + title + "\n"), std::string::npos) << shown.Output;
  if (tessaly_test::HaveTool("qpdf")) {
    auto check =
        Tool("qpdf --check --password=" + ShellQuote(password) + " " + ShellQuote(out.string()));
    EXPECT_EQ(check.ExitCode, 0) << check.Output;
  }
}

// A document signed by an independent signer (handsign.py and openssl), with a classic table.
fs::path SignedPdf(const fs::path& dir) {
  const fs::path script = fs::path(TESSALY_SOURCE_DIR "/../shared/tools/handsign.py");
  const fs::path& certificates = signing_test::FixtureDir();
  if (certificates.empty() || !fs::is_regular_file(script) || !tessaly_test::HaveTool("python3"))
    return {};
  const fs::path base = dir / "base.pdf";
  const fs::path signedFile = dir / "signed.pdf";
  const std::string python = "python3 " + ShellQuote(script.string());
  if (Tool(python + " base " + ShellQuote(base.string())).ExitCode != 0) return {};
  auto signedRun =
      Tool("HOME=" + ShellQuote(dir.string()) + " " + python + " sign " +
           ShellQuote(base.string()) + " " + ShellQuote(signedFile.string()) +
           " --mode detached --cert " + ShellQuote((certificates / "signer.crt").string()) +
           " --key " + ShellQuote((certificates / "signer.key").string()));
  EXPECT_EQ(signedRun.ExitCode, 0) << signedRun.Output;
  return signedRun.ExitCode == 0 ? signedFile : fs::path();
}

TEST(CliInfo, SignedInputIsUpdatedOnlyIncrementally) {
  const fs::path dir = tessaly_test::TempDir();
  const fs::path in = SignedPdf(dir);
  if (in.empty()) GTEST_SKIP() << "python3, openssl or the signing fixtures are not available";
  if (!tessaly_test::HaveTool("pdfsig")) GTEST_SKIP() << "pdfsig not installed";
  const fs::path out = dir / "out.pdf";
  const std::string title = "Neuer Titel";

  auto refused = RunCli("info " + ShellQuote(in.string()) + " -o " + ShellQuote(out.string()) +
                        " --title " + ShellQuote(title));
  EXPECT_EQ(refused.ExitCode, 1) << refused.Output;
  EXPECT_NE(refused.Output.find("would break its signature(s); use --incremental"),
            std::string::npos)
      << refused.Output;
  EXPECT_FALSE(fs::exists(out));

  auto written = RunCli("info " + ShellQuote(in.string()) + " -o " + ShellQuote(out.string()) +
                        " --title " + ShellQuote(title) + " --incremental");
  ASSERT_EQ(written.ExitCode, 0) << written.Output;
  ExpectUpdateOf(in, out, title);
  // The signature still covers its revision, which now is not the whole file.
  auto verified = Tool("pdfsig " + ShellQuote(out.string()));
  EXPECT_NE(verified.Output.find("Signature is Valid."), std::string::npos) << verified.Output;
  EXPECT_NE(verified.Output.find("Not total document signed"), std::string::npos)
      << verified.Output;
  if (tessaly_test::HaveTool("exiftool")) {
    // One information dictionary is current: the old title is gone, the new one read once.
    auto read = Tool("exiftool -a -G1 -Title " + ShellQuote(out.string()));
    EXPECT_EQ(read.Output.find("Oracle base"), std::string::npos) << read.Output;
    const std::string line = "[PDF]           Title                           : " + title;
    EXPECT_NE(read.Output.find(line), std::string::npos) << read.Output;
    EXPECT_EQ(read.Output.find(line), read.Output.rfind(line)) << read.Output;
  }
  // The update holds the information dictionary, the catalog (which gains the metadata
  // stream) and that stream, and nothing of the signature.
  const std::string update = tessaly_test::ReadFile(out).substr(tessaly_test::ReadFile(in).size());
  EXPECT_EQ(update.find("/ByteRange"), std::string::npos);
  EXPECT_EQ(update.find("/Type /Sig"), std::string::npos);
}

// Updates of a file ending in a cross-reference stream close with one, and an encrypted
// file's update is encrypted with the file's own keys.
TEST(CliInfo, IncrementalUpdatesFollowTheFilesFormAndEncryption) {
  if (!tessaly_test::HaveTool("qpdf")) GTEST_SKIP() << "qpdf not installed";
  const fs::path dir = tessaly_test::TempDir();
  const fs::path plain = dir / "plain.pdf";
  tessaly_test::WriteFile(plain, cli_fixtures::HandPdf{}.Build());
  struct Case {
    const char* Name;
    std::string Qpdf;      // how qpdf makes the input
    std::string Password;  // the user password
    std::string Section;   // what the update's section holds
  };
  for (const Case& c :
       {Case{"cross-reference stream", "--object-streams=generate", "", "/Type /XRef"},
        Case{"AES-256", "--encrypt user owner 256 --", "user", "\nxref\n"},
        Case{"AES-128 with object streams",
             "--object-streams=generate --encrypt u o 128 --use-aes=y --", "u", "/Type /XRef"}}) {
    const fs::path in = dir / "in.pdf";
    const fs::path out = dir / "out.pdf";
    fs::remove(out);
    auto made =
        Tool("qpdf " + c.Qpdf + " " + ShellQuote(plain.string()) + " " + ShellQuote(in.string()));
    ASSERT_EQ(made.ExitCode, 0) << c.Name << "\n" << made.Output;
    auto written =
        RunCli("info " + ShellQuote(in.string()) + " -o " + ShellQuote(out.string()) +
               " --title 'Stream title' --incremental --password " + ShellQuote(c.Password));
    ASSERT_EQ(written.ExitCode, 0) << c.Name << "\n" << written.Output;
    SCOPED_TRACE(c.Name);
    ExpectUpdateOf(in, out, "Stream title", c.Password);
    const std::string update =
        tessaly_test::ReadFile(out).substr(tessaly_test::ReadFile(in).size());
    EXPECT_NE(update.find(c.Section), std::string::npos) << update;
    if (!c.Password.empty()) {
      EXPECT_EQ(update.find("Stream title"), std::string::npos) << "the title is encrypted";
    }
  }
}

}  // namespace
