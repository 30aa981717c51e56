// tessaly-cli render as a user runs it: the picture formats by extension, one page or
// all of them, pdftoppm as the oracle of what a page shows, and the usage errors.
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

// Three letter pages with text in a standard font and a coloured band each.
fs::path ThreePages(const fs::path& dir) {
  cli_fixtures::HandPdf hand;
  hand.PageEntries =
      "/Resources << /Font << /F1 << /Type /Font /Subtype /Type1 /BaseFont /Helvetica >> >> >>";
  const fs::path file = dir / "three.pdf";
  tessaly_test::WriteFile(file, hand.Build());
  return file;
}

// What PIL reads from a picture file: "FORMAT WIDTHxHEIGHT".
std::string Describe(const fs::path& picture) {
  return RunCommand(
             "/usr/bin/python3 -c \"import sys; from PIL import Image; im = "
             "Image.open(sys.argv[1]); "
             "print(im.format, '%dx%d' % im.size)\" " +
             Q(picture))
      .Output;
}

bool HavePIL() { return RunCommand("/usr/bin/python3 -c 'import PIL'").ExitCode == 0; }

TEST(CliRender, FormatsByExtensionAndPagePatterns) {
  if (!HavePIL()) GTEST_SKIP() << "python3-pil is not installed";
  const fs::path dir = tessaly_test::TempDir();
  const fs::path in = ThreePages(dir);
  struct Case {
    const char* Name;
    const char* Expected;
  } cases[] = {{"p.png", "PNG 612x792\n"},
               {"p.bmp", "BMP 612x792\n"},
               {"p.jpg", "JPEG 612x792\n"},
               {"p.tif", "TIFF 612x792\n"},
               {"p.gif", "GIF 612x792\n"}};
  for (const Case& c : cases) {
    auto run = RunCli("render " + Q(in) + " -o " + Q(dir / c.Name) + " --dpi 72 --quiet");
    ASSERT_EQ(run.ExitCode, 0) << c.Name << "\n" << run.Output;
    EXPECT_EQ(Describe(dir / c.Name), c.Expected) << c.Name;
  }
  auto eps = RunCli("render " + Q(in) + " -o " + Q(dir / "p.eps") + " --quiet");
  ASSERT_EQ(eps.ExitCode, 0) << eps.Output;
  EXPECT_EQ(ReadFile(dir / "p.eps").rfind("%!PS-Adobe-3.0 EPSF-3.0", 0), 0u);

  auto all = RunCli("render " + Q(in) + " -o " + Q(dir / "page-%d.png") + " --pages all --dpi 36");
  ASSERT_EQ(all.ExitCode, 0) << all.Output;
  EXPECT_EQ(all.Output, "rendered 3 pages of " + in.string() + "\n");
  for (int page = 1; page <= 3; ++page)
    EXPECT_EQ(Describe(dir / ("page-" + std::to_string(page) + ".png")), "PNG 306x396\n");
  ASSERT_EQ(RunCli("render " + Q(in) + " -o " + Q(dir / "n.png") + " --pages all --dpi 36 --quiet")
                .ExitCode,
            0);
  EXPECT_TRUE(fs::exists(dir / "n-3.png"));
  ASSERT_EQ(RunCli("render " + Q(in) + " -o " + Q(dir / "box.png") +
                   " --page 2 --box media --dpi 18 --quiet")
                .ExitCode,
            0);
  EXPECT_EQ(Describe(dir / "box.png"), "PNG 153x198\n");
}

TEST(CliRender, AgreesWithPdftoppm) {
  if (!HavePIL() || !tessaly_test::HaveTool("pdftoppm"))
    GTEST_SKIP() << "python3-pil or pdftoppm is missing";
  const fs::path dir = tessaly_test::TempDir();
  const fs::path in = ThreePages(dir);
  ASSERT_EQ(RunCli("render " + Q(in) + " -o " + Q(dir / "ours.png") + " --page 2 --dpi 72 --quiet")
                .ExitCode,
            0);
  ASSERT_EQ(
      RunCommand("pdftoppm -r 72 -f 2 -l 2 -singlefile -png " + Q(in) + " " + Q(dir / "theirs"))
          .ExitCode,
      0);
  // Mean absolute difference per channel after a 2 x 2 box, and the darkest pixel of ours
  // (the text must be drawn, not only match a white page).
  auto compare = RunCommand(
      "/usr/bin/python3 -c \"import sys; from PIL import Image, ImageChops, ImageStat\n"
      "a = Image.open(sys.argv[1]).convert('RGB'); b = Image.open(sys.argv[2]).convert('RGB')\n"
      "a = a.reduce(2); b = b.reduce(2)\n"
      "d = ImageStat.Stat(ImageChops.difference(a, b)).mean\n"
      "print('%.2f %d' % (sum(d) / 3, min(a.convert('L').getdata())))\" " +
      Q(dir / "ours.png") + " " + Q(dir / "theirs.png"));
  ASSERT_EQ(compare.ExitCode, 0) << compare.Output;
  double difference = std::stod(compare.Output);
  int darkest = std::stoi(compare.Output.substr(compare.Output.find(' ') + 1));
  EXPECT_LT(difference, 1.0) << compare.Output;
  EXPECT_LT(darkest, 64) << compare.Output;
}

TEST(CliRender, RefusesWhatItCannotDo) {
  const fs::path dir = tessaly_test::TempDir();
  const fs::path in = ThreePages(dir);
  struct Case {
    std::string Args;
    int Exit;
    const char* Says;
  } cases[] = {
      {"-o " + Q(dir / "x.webp"), 2, "OUT must end in"},
      {"-o " + Q(dir / "x.png") + " --dpi 0", 2, "--dpi takes"},
      {"-o " + Q(dir / "x.png") + " --box cropped", 2, "--box takes"},
      {"-o " + Q(dir / "x.png") + " --page 0", 2, "--page takes"},
      {"-o " + Q(dir / "x.png") + " --page 4", 1, "page 4 does not exist (the document has 3)"},
      {"-o - --pages all", 2, "several pages need a file name"},
      {"-o " + Q(dir / "missing" / "x.png"), 1, "cannot be written"},
  };
  for (const Case& c : cases) {
    auto run = RunCli("render " + Q(in) + " " + c.Args);
    EXPECT_EQ(run.ExitCode, c.Exit) << c.Args << "\n" << run.Output;
    EXPECT_NE(run.Output.find(c.Says), std::string::npos) << c.Args << "\n" << run.Output;
  }
}

TEST(CliRender, EncryptedInputNeedsItsPassword) {
  if (!tessaly_test::HaveTool("qpdf")) GTEST_SKIP() << "qpdf is not installed";
  const fs::path dir = tessaly_test::TempDir();
  const fs::path plain = ThreePages(dir);
  const fs::path in = dir / "locked.pdf";
  ASSERT_EQ(RunCommand("qpdf --encrypt us3r 0wner 256 -- " + Q(plain) + " " + Q(in)).ExitCode, 0);
  auto refused = RunCli("render " + Q(in) + " -o " + Q(dir / "x.png"));
  EXPECT_EQ(refused.ExitCode, 1);
  EXPECT_NE(refused.Output.find("a password is required"), std::string::npos) << refused.Output;
  auto opened = RunCli("render " + Q(in) + " -o " + Q(dir / "x.png") + " --password us3r --quiet");
  EXPECT_EQ(opened.ExitCode, 0) << opened.Output;
  EXPECT_TRUE(fs::exists(dir / "x.png"));
}

}  // namespace
