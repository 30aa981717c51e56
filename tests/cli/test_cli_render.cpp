// tessaly-cli render as a user runs it: the picture formats by extension, one page or
// all of them, pdftoppm as the oracle of what a page shows, and the usage errors.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "CliFixtures.h"
#include "TestSupport.h"

namespace {

namespace fs = std::filesystem;
using tessaly_test::ReadFile;
using tessaly_test::RunCli;
using tessaly_test::RunCommand;
using tessaly_test::ShellQuote;

// Paths go through here before they are put into a command, because the helpers take the whole
// command as one shell string, where a space or quote in a path would end the argument early.
std::string Q(const fs::path& p) { return ShellQuote(p.string()); }

// Three letter pages with text in a standard font and a coloured band each.
fs::path ThreePages(const fs::path& dir) {
  cli_fixtures::HandPdf hand;
  // Helvetica is one of the standard PDF fonts and no font file is embedded, so each renderer
  // brings its own outlines. That is why the comparison with pdftoppm below allows a small
  // difference.
  hand.PageEntries =
      "/Resources << /Font << /F1 << /Type /Font /Subtype /Type1 /BaseFont /Helvetica >> >> >>";
  const fs::path file = dir / "three.pdf";
  tessaly_test::WriteFile(file, hand.Build());
  return file;
}

// What PIL reads from a picture file: "FORMAT WIDTHxHEIGHT".
std::string Describe(const fs::path& picture) {
  // PIL picks the format from the bytes and not from the extension, so a JPEG saved as p.png would
  // read "JPEG ...". The exit code is dropped: when the open fails, the output lacks the expected
  // line and the caller's comparison fails. print ends the line, hence the "\n" in the expected
  // strings.
  return RunCommand(
             "/usr/bin/python3 -c \"import sys; from PIL import Image; im = "
             "Image.open(sys.argv[1]); "
             "print(im.format, '%dx%d' % im.size)\" " +
             Q(picture))
      .Output;
}

// Asks the same interpreter path that Describe runs; another python3 on the PATH could have PIL
// when this one does not.
bool HavePIL() { return RunCommand("/usr/bin/python3 -c 'import PIL'").ExitCode == 0; }

TEST(CliRender, FormatsByExtensionAndPagePatterns) {
  if (!HavePIL()) GTEST_SKIP() << "python3-pil is not installed";
  const fs::path dir = tessaly_test::TempDir();
  const fs::path in = ThreePages(dir);
  // A letter page is 612 x 792 points, and at 72 dpi one point is one pixel. No page option is
  // given, and the picture must appear under exactly the name asked for.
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
  // rfind with position 0 can match only at the start, so this tests how the file begins and does
  // not search the rest of it.
  EXPECT_EQ(ReadFile(dir / "p.eps").rfind("%!PS-Adobe-3.0 EPSF-3.0", 0), 0u);

  auto all = RunCli("render " + Q(in) + " -o " + Q(dir / "page-%d.png") + " --pages all --dpi 36");
  ASSERT_EQ(all.ExitCode, 0) << all.Output;
  EXPECT_EQ(all.Output, "wrote " + (dir / "page-1.png").string() + " ... " +
                            (dir / "page-3.png").string() + ": 3 pages of " + in.string() + "\n");
  // 36 dpi is half a pixel per point: 612 x 792 becomes 306 x 396.
  for (int page = 1; page <= 3; ++page)
    EXPECT_EQ(Describe(dir / ("page-" + std::to_string(page) + ".png")), "PNG 306x396\n");
  ASSERT_EQ(RunCli("render " + Q(in) + " -o " + Q(dir / "n.png") + " --pages all --dpi 36 --quiet")
                .ExitCode,
            0);
  // Without a %d in the name, the page number goes before the extension: n.png gives n-3.png for
  // page 3. A document of three pages needs one digit, so there is no zero in front.
  EXPECT_TRUE(fs::exists(dir / "n-3.png"));
  ASSERT_EQ(RunCli("render " + Q(in) + " -o " + Q(dir / "box.png") +
                   " --page 2 --box media --dpi 18 --quiet")
                .ExitCode,
            0);
  // 18 dpi is a quarter of a pixel per point: 612 / 4 = 153 and 792 / 4 = 198.
  EXPECT_EQ(Describe(dir / "box.png"), "PNG 153x198\n");
}

TEST(CliRender, AgreesWithPdftoppm) {
  if (!HavePIL() || !tessaly_test::HaveTool("pdftoppm"))
    GTEST_SKIP() << "python3-pil or pdftoppm is missing";
  const fs::path dir = tessaly_test::TempDir();
  const fs::path in = ThreePages(dir);
  // Both programs draw page 2 at 72 dpi, so the two pictures share one pixel grid and can be
  // subtracted without scaling.
  ASSERT_EQ(RunCli("render " + Q(in) + " -o " + Q(dir / "ours.png") + " --page 2 --dpi 72 --quiet")
                .ExitCode,
            0);
  // With -singlefile pdftoppm adds only the extension to the given name, which makes theirs.png;
  // otherwise the page number would be part of the name.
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
  // This must stop the test on failure: the conversions below throw when the output holds an error
  // text in place of numbers.
  ASSERT_EQ(compare.ExitCode, 0) << compare.Output;
  // stod stops at the space, so "0.42 17" gives 0.42 here, and the text after the space gives 17
  // for the darkest pixel.
  double difference = std::stod(compare.Output);
  int darkest = std::stoi(compare.Output.substr(compare.Output.find(' ') + 1));
  // The scale is 0 to 255, so the mean may be off by less than one step. The 2 x 2 averaging
  // beforehand evens out differences in how the two renderers smooth glyph edges.
  EXPECT_LT(difference, 1.0) << compare.Output;
  // A blank page would give 255. The averaging also lightens thin strokes, so the limit is 64 and
  // not 0.
  EXPECT_LT(darkest, 64) << compare.Output;
}

TEST(CliRender, RefusesWhatItCannotDo) {
  const fs::path dir = tessaly_test::TempDir();
  const fs::path in = ThreePages(dir);
  // Exit code 2 stands for a command line that is wrong whatever the document holds, 1 for a
  // request that fails on this document or folder. So --page 0 gives 2, but --page 4 gives 1,
  // because only the page count of three rules it out; likewise --pages 0-2 gives 2 and --pages
  // 2-4 gives 1.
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
      {"-o " + Q(dir / "x.png") + " --pages 3-1", 2, "--pages takes all or ranges"},
      {"-o " + Q(dir / "x.png") + " --pages 1,,2", 2, "--pages takes all or ranges"},
      {"-o " + Q(dir / "x.png") + " --pages 0-2", 2, "--pages takes all or ranges"},
      {"-o " + Q(dir / "x.png") + " --pages two", 2, "--pages takes all or ranges"},
      {"-o " + Q(dir / "x.png") + " --pages 2-4", 1, "page 4 does not exist (the document has 3)"},
      {"-o " + Q(dir / "x.png") + " --pages 1,5-", 1, "page 5 does not exist"},
  };
  for (const Case& c : cases) {
    auto run = RunCli("render " + Q(in) + " " + c.Args);
    EXPECT_EQ(run.ExitCode, c.Exit) << c.Args << "\n" << run.Output;
    EXPECT_NE(run.Output.find(c.Says), std::string::npos) << c.Args << "\n" << run.Output;
  }
}

// A document of `count` pages, page i being 10 + i points wide, so the width of a picture drawn
// at 72 dpi tells which page it shows.
fs::path PagesOfWidths(const fs::path& dir, int count) {
  // The body at index i becomes object i + 1: the catalog is object 1, the page tree object 2, and
  // the pages start at object 3.
  std::vector<std::string> bodies = {"<< /Type /Catalog /Pages 2 0 R >>"};
  std::string kids;
  // For a count of 2 this gives "3 0 R 4 0 R ". The numbers hold only while the page bodies follow
  // the page tree directly.
  for (int i = 0; i < count; ++i) kids += std::to_string(3 + i) + " 0 R ";
  bodies.push_back("<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(count) + " >>");
  for (int i = 1; i <= count; ++i)
    bodies.push_back("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 " + std::to_string(10 + i) +
                     " 20] >>");
  // The count is part of the name, so documents of different lengths can share a folder without
  // overwriting each other.
  const fs::path file = dir / ("pages" + std::to_string(count) + ".pdf");
  tessaly_test::WriteFile(file, tessaly_test::BuildPdf(bodies));
  return file;
}

// The width in a PNG file's header; -1 for a file that is no PNG.
int PngWidth(const fs::path& picture) {
  // A PNG starts with an 8-byte signature, then the first chunk's 4-byte length and its type IHDR
  // at offset 12. The width follows at 16 to 19 and the height at 20 to 23, hence the minimum of
  // 24 bytes.
  const std::string bytes = ReadFile(picture);
  if (bytes.size() < 24 || bytes.compare(0, 8, "\x89PNG\r\n\x1a\n") != 0 ||
      bytes.compare(12, 4, "IHDR") != 0)
    return -1;
  int width = 0;
  // The width is big-endian: the bytes 0, 0, 0, 22 give 22. The cast matters where char is signed,
  // since a byte of 0x80 or more would turn negative and set the higher bits.
  for (int i = 16; i < 20; ++i) width = width << 8 | static_cast<unsigned char>(bytes[size_t(i)]);
  return width;
}

// The files a folder holds, sorted.
std::vector<std::string> FilesIn(const fs::path& dir) {
  std::vector<std::string> names;
  // The iterator gives no fixed order, so the names are sorted for comparison. Subfolders are
  // listed by name but not entered.
  for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

TEST(CliRender, PageRangesNamesAndPatterns) {
  const fs::path dir = tessaly_test::TempDir();
  const fs::path twelve = PagesOfWidths(dir, 12);
  const fs::path hundred = PagesOfWidths(dir, 101);
  // With --pages and no %d, the number is padded to the digits of the document's page count, even
  // for a single page: o-02.png of 12 pages, h-001.png of 101. A %d pattern pads only as it says,
  // so %02d gives k09 and k100. With --page a plain name stays as it is. A page named twice is
  // made once, at its first place: 2-3,1-,3 starts with 2, 3, 1, 4.
  struct Case {
    fs::path In;
    std::string Out;
    std::string Pages;  // the options choosing the pages
    // Each file made and the page it must show.
    std::vector<std::pair<std::string, int>> Made;
  } cases[] = {
      {twelve,
       "o.png",
       "--pages 1-3,7,10-",
       {{"o-01.png", 1},
        {"o-02.png", 2},
        {"o-03.png", 3},
        {"o-07.png", 7},
        {"o-10.png", 10},
        {"o-11.png", 11},
        {"o-12.png", 12}}},
      {twelve, "o.png", "--pages 12", {{"o-12.png", 12}}},
      {twelve,
       "d%d.png",
       "--pages 2-3,1-,3",
       {{"d2.png", 2},
        {"d3.png", 3},
        {"d1.png", 1},
        {"d4.png", 4},
        {"d5.png", 5},
        {"d6.png", 6},
        {"d7.png", 7},
        {"d8.png", 8},
        {"d9.png", 9},
        {"d10.png", 10},
        {"d11.png", 11},
        {"d12.png", 12}}},
      {twelve, "o.png", "--page 4", {{"o.png", 4}}},
      {twelve, "p%d.png", "--pages 8-9", {{"p8.png", 8}, {"p9.png", 9}}},
      {twelve, "p%03d.png", "--pages 9-10", {{"p009.png", 9}, {"p010.png", 10}}},
      {twelve, "one-%d.png", "--page 5", {{"one-5.png", 5}}},
      {twelve, "o.PNG", "--pages 2", {{"o-02.PNG", 2}}},
      {hundred,
       "h.png",
       "--pages 1,99-",
       {{"h-001.png", 1}, {"h-099.png", 99}, {"h-100.png", 100}, {"h-101.png", 101}}},
      {hundred, "k%02d.png", "--pages 9,100", {{"k09.png", 9}, {"k100.png", 100}}},
      {fs::path(twelve), "all.png", "--pages all", {}},
  };
  // Fills the table's last row, so the --pages all case must stay last. It has to happen before
  // the loop below, which takes front() of Made and needs at least one entry.
  for (int i = 1; i <= 12; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "all-%02d.png", i);
    cases[std::size(cases) - 1].Made.push_back({name, i});
  }
  int number = 0;
  for (const Case& c : cases) {
    // Each case gets a folder of its own: several rows use the name o.png, and the listing below
    // must show the files of this run alone.
    const fs::path out = dir / ("case" + std::to_string(++number));
    fs::create_directories(out);
    auto run = RunCli("render " + Q(c.In) + " -o " + Q(out / c.Out) + " " + c.Pages + " --dpi 72");
    ASSERT_EQ(run.ExitCode, 0) << c.Pages << "\n" << run.Output;
    std::vector<std::string> expected;
    for (const auto& [file, page] : c.Made) {
      expected.push_back(file);
      // Page i is 10 + i points wide, so at 72 dpi the file for page 7 must be 17 pixels wide; a
      // right name on the wrong page fails here.
      EXPECT_EQ(PngWidth(out / file), 10 + page) << c.Out << " " << c.Pages << ": " << file;
    }
    std::sort(expected.begin(), expected.end());
    // Comparing the whole listing also catches files that were made but not asked for.
    EXPECT_EQ(FilesIn(out), expected) << c.Out << " " << c.Pages;
    // The result line is on standard output, and names the first and last file.
    const std::string first = (out / c.Made.front().first).string();
    EXPECT_EQ(run.Output.rfind("wrote " + first, 0), 0u) << run.Output;
  }
}

TEST(CliRender, ResultLineOnStandardOutputOnly) {
  const fs::path dir = tessaly_test::TempDir();
  const fs::path in = PagesOfWidths(dir, 3);
  // Standard error is thrown away, so the line compared below can only have come through standard
  // output. The open range 2- runs to the last page, which makes two pages of three.
  auto out = RunCommand(ShellQuote(TESSALY_CLI_PATH) + " render " + Q(in) + " -o " +
                        Q(dir / "a.png") + " --pages 2- 2>/dev/null");
  EXPECT_EQ(out.ExitCode, 0);
  EXPECT_EQ(out.Output, "wrote " + (dir / "a-2.png").string() + " ... " +
                            (dir / "a-3.png").string() + ": 2 pages of " + in.string() + "\n");
  auto quiet = RunCli("render " + Q(in) + " -o " + Q(dir / "q.png") + " --quiet");
  EXPECT_EQ(quiet.ExitCode, 0);
  EXPECT_EQ(quiet.Output, "");
}

TEST(CliRender, MissingFolderIsToldBeforeAnyPageIsDrawn) {
  const fs::path dir = tessaly_test::TempDir();
  const fs::path in = PagesOfWidths(dir, 3);
  struct Case {
    std::string Out;
    const char* Says;
  } cases[] = {
      {(dir / "missing" / "a.png").string(), "the folder"},
      {(dir / "p%d" / "a.png").string(), "the folder"},  // folder 1 missing: nothing drawn
      {(dir / "folder").string() + ".png", "is a folder"},
  };
  // For page 1 the name folder.png becomes folder-1.png, and that name is now taken by a folder.
  // It must exist before the loop runs the third case.
  fs::create_directories(dir / "folder-1.png");
  for (const Case& c : cases) {
    auto run = RunCli("render " + Q(in) + " -o " + Q(c.Out) + " --pages all");
    EXPECT_EQ(run.ExitCode, 1) << c.Out << "\n" << run.Output;
    EXPECT_NE(run.Output.find(c.Says), std::string::npos) << c.Out << "\n" << run.Output;
    EXPECT_EQ(run.Output.find("wrote"), std::string::npos) << run.Output;
  }
  // Nothing drawn: the folder holds only the input and the folder made above.
  EXPECT_EQ(FilesIn(dir), (std::vector<std::string>{"folder-1.png", "pages3.pdf"}));
}

TEST(CliRender, EncryptedInputNeedsItsPassword) {
  if (!tessaly_test::HaveTool("qpdf")) GTEST_SKIP() << "qpdf is not installed";
  const fs::path dir = tessaly_test::TempDir();
  const fs::path plain = ThreePages(dir);
  const fs::path in = dir / "locked.pdf";
  // qpdf takes the user password, the owner password and the key length in bits; the -- ends the
  // encryption options, so the paths after it are read as files.
  ASSERT_EQ(RunCommand("qpdf --encrypt us3r 0wner 256 -- " + Q(plain) + " " + Q(in)).ExitCode, 0);
  auto refused = RunCli("render " + Q(in) + " -o " + Q(dir / "x.png"));
  EXPECT_EQ(refused.ExitCode, 1);
  EXPECT_NE(refused.Output.find("a password is required"), std::string::npos) << refused.Output;
  // The user password alone is enough to draw a page; the owner password is not needed.
  auto opened = RunCli("render " + Q(in) + " -o " + Q(dir / "x.png") + " --password us3r --quiet");
  EXPECT_EQ(opened.ExitCode, 0) << opened.Output;
  EXPECT_TRUE(fs::exists(dir / "x.png"));
}

}  // namespace
