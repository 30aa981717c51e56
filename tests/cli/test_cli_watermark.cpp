// tessaly-cli watermark: the image lands where it was asked on every page as viewers show
// it (rotated pages, offset crop boxes, mixed sizes), behind the content when asked, with
// the pages kept in order; judged on renders by poppler and MuPDF and by qpdf.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "ImageOracle.h"
#include "TestSupport.h"

namespace {

namespace fs = std::filesystem;
using tessaly_test::BuildPdf;
using tessaly_test::RunCli;
using tessaly_test::RunCommand;
using tessaly_test::ShellQuote;

std::string Q(const fs::path& p) { return ShellQuote(p.string()); }

// /Length counts the data alone: the line feed before endstream is not part of it, so "0 g" gives
// 3.
std::string Stream(const std::string& data) {
  return "<< /Length " + std::to_string(data.size()) + " >>\nstream\n" + data + "\nendstream";
}

// Pages given by their extra entries and content; objects: catalog, root, pages, streams.
std::string Document(const std::vector<std::pair<std::string, std::string>>& pages) {
  // The second body is a placeholder that keeps object number 2 for the page tree, whose list of
  // pages is known only after the loop.
  std::vector<std::string> bodies = {"<< /Type /Catalog /Pages 2 0 R >>", ""};
  std::string kids;
  const int n = int(pages.size());
  // With n pages, the pages are objects 3 to n + 2 and their streams n + 3 to 2n + 2. For five
  // pages, page 1 is object 3 and its content object 8.
  for (int i = 0; i < n; ++i) {
    kids += std::to_string(3 + i) + " 0 R ";
    bodies.push_back("<< /Type /Page /Parent 2 0 R /Contents " + std::to_string(3 + n + i) +
                     " 0 R " + pages[size_t(i)].first + " >>");
  }
  // A loop of its own, because the numbers given above need the streams to come after the last
  // page.
  for (int i = 0; i < n; ++i) bodies.push_back(Stream(pages[size_t(i)].second));
  bodies[1] = "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(n) + " >>";
  return BuildPdf(bodies);
}

// One rendered page (8-bit RGB), read from a binary PPM.
struct Picture {
  int Width = 0;
  int Height = 0;
  // Rows run from the top, three bytes a pixel with no padding between rows.
  std::string Pixels;
  std::array<int, 3> At(int x, int y) const {
    // The position must lie inside the picture; it is not checked here. At a width of 612, pixel
    // (140, 70) starts at byte (70 * 612 + 140) * 3 = 128940.
    const size_t i = (size_t(y) * size_t(Width) + size_t(x)) * 3;
    // The cast to uint8_t keeps channel values above 127 from turning negative where char is
    // signed.
    return {uint8_t(Pixels[i]), uint8_t(Pixels[i + 1]), uint8_t(Pixels[i + 2])};
  }
};

bool ReadPPM(const fs::path& file, Picture& out) {
  const std::string data = tessaly_test::ReadFile(file);
  std::istringstream in(data);
  std::string magic;
  int maxValue = 0;
  // A maximum of 255 means one byte per channel, which At relies on; a 16-bit picture is refused.
  if (!(in >> magic >> out.Width >> out.Height >> maxValue) || magic != "P6" || maxValue != 255)
    return false;
  // Exactly one whitespace byte separates the header from the pixels. Skipping whitespace in
  // general could swallow pixel bytes, as 10 and 32 are valid channel values.
  in.get();
  const size_t start = size_t(in.tellg());
  out.Pixels = data.substr(start);
  // A picture cut short is refused, so coordinates within Width and Height stay inside Pixels.
  return out.Pixels.size() >= size_t(out.Width) * size_t(out.Height) * 3;
}

// Page `page` of `pdf` rendered at 72 dpi by both renderers.
std::vector<Picture> Render(const fs::path& pdf, int page) {
  const fs::path dir = pdf.parent_path();
  const std::string p = std::to_string(page);
  // A renderer that fails or writes an unreadable picture is left out and reported only by the
  // size of the result. Tests that need both therefore assert a size of 2 before they look at
  // pixels.
  std::vector<Picture> pictures;
  // This has no extension because pdftoppm adds .ppm itself, while mutool below is given the full
  // name.
  const fs::path poppler = dir / ("poppler-" + p);
  if (RunCommand("pdftoppm -r 72 -f " + p + " -l " + p + " -singlefile " + Q(pdf) + " " +
                 Q(poppler))
          .ExitCode == 0) {
    Picture picture;
    if (ReadPPM(poppler.string() + ".ppm", picture)) pictures.push_back(picture);
  }
  const fs::path mupdf = dir / ("mupdf-" + p + ".ppm");
  if (RunCommand("mutool draw -q -r 72 -c rgb -F pnm -o " + Q(mupdf) + " " + Q(pdf) + " " + p)
          .ExitCode == 0) {
    Picture picture;
    if (ReadPPM(mupdf, picture)) pictures.push_back(picture);
  }
  return pictures;
}

bool Near(const std::array<int, 3>& pixel, const std::array<int, 3>& colour) {
  // Each channel may differ by up to 40, which leaves room for edge smoothing and colour
  // conversion: (215, 40, 0) still counts as red, (214, 0, 0) does not.
  for (size_t i = 0; i < 3; ++i)
    if (std::abs(pixel[i] - colour[i]) > 40) return false;
  return true;
}

// Any two of these differ by 255 in at least one channel, so with a tolerance of 40 a pixel cannot
// pass as two of them.
const std::array<int, 3> kRed = {255, 0, 0}, kWhite = {255, 255, 255}, kBlue = {0, 0, 255};

bool HaveTools() {
  return tessaly_test::HaveTool("pdftoppm") && tessaly_test::HaveTool("mutool") &&
         tessaly_test::HaveTool("qpdf") && tessaly_test::HaveImageOracle();
}

fs::path RedImage(const fs::path& dir) {
  const fs::path png = dir / "red.png";
  // EXPECT and not ASSERT: the fatal form returns without a value and does not compile in a
  // function that returns a path.
  EXPECT_TRUE(
      tessaly_test::MakeImageWithPIL("Image.new('RGB', (40, 20), (255, 0, 0)).save(path)", png));
  return png;
}

void ExpectCleanWithPages(const fs::path& pdf, int pages, const std::string& password = "") {
  // An empty password means that the option is left out, which is how unencrypted output is
  // checked.
  const std::string pass = password.empty() ? "" : " --password=" + ShellQuote(password);
  // The second run of qpdf happens only on failure, since the streamed message is not evaluated
  // otherwise; it fetches the text that explains the exit code.
  EXPECT_EQ(RunCommand("qpdf --check" + pass + " " + Q(pdf)).ExitCode, 0)
      << RunCommand("qpdf --check" + pass + " " + Q(pdf)).Output;
  EXPECT_EQ(RunCommand("qpdf --show-npages" + pass + " " + Q(pdf)).Output,
            std::to_string(pages) + "\n");
}

TEST(WatermarkCommand, TheImageIsWhereAskedOnEveryPageAsViewed) {
  if (!HaveTools()) GTEST_SKIP() << "needs pdftoppm, mutool, qpdf and python3 with PIL";
  const fs::path dir = tessaly_test::TempDir() / "watermark-place";
  fs::create_directories(dir);
  // Upright, each quarter turn, an offset crop box and a smaller landscape page.
  tessaly_test::WriteFile(
      dir / "in.pdf",
      Document({{"/MediaBox [0 0 612 792]", "0 0 1 RG 1 w 10 10 m 20 20 l S"},
                {"/MediaBox [0 0 612 792] /Rotate 90", ""},
                {"/MediaBox [0 0 612 792] /CropBox [50 60 450 660] /Rotate 180", ""},
                {"/MediaBox [0 0 400 300] /Rotate 270", ""},
                {"/MediaBox [0 0 400 300] /Rotate -90", ""}}));
  // At 72 dpi the image must cover x 100 to 180 and y 50 to 90, measured from the top left corner
  // of the page as viewed, whatever its rotation or crop box. /Rotate -90 means the same as 270,
  // so the last two pages must look alike.
  const auto run = RunCli("watermark " + Q(dir / "in.pdf") + " -o " + Q(dir / "out.pdf") +
                          " --image " + Q(RedImage(dir)) + " --at 100,50 --size 80,40");
  ASSERT_EQ(run.ExitCode, 0) << run.Output;
  ExpectCleanWithPages(dir / "out.pdf", 5);
  for (int page = 1; page <= 5; ++page) {
    SCOPED_TRACE("page " + std::to_string(page));
    const std::vector<Picture> pictures = Render(dir / "out.pdf", page);
    // Both renderers must have given a picture; with an empty list the loop below would check
    // nothing.
    ASSERT_EQ(pictures.size(), 2u);
    for (const Picture& picture : pictures) {
      // The centre of the image, then points 4 pixels inside its top left and bottom right
      // corners. Together they catch a wrong position and a wrong size.
      EXPECT_TRUE(Near(picture.At(140, 70), kRed));
      EXPECT_TRUE(Near(picture.At(104, 54), kRed));
      EXPECT_TRUE(Near(picture.At(176, 86), kRed));
      // One point 5 pixels outside each side: left, right, above and below. A turned or enlarged
      // image would colour at least one of them.
      for (auto [x, y] : {std::pair{95, 70}, {185, 70}, {140, 45}, {140, 95}})
        EXPECT_TRUE(Near(picture.At(x, y), kWhite));
    }
  }
}

TEST(WatermarkCommand, ContentThatLeavesStatesOpenDoesNotMoveTheImage) {
  if (!HaveTools()) GTEST_SKIP() << "needs pdftoppm, mutool, qpdf and python3 with PIL";
  const fs::path dir = tessaly_test::TempDir() / "watermark-open-states";
  fs::create_directories(dir);
  // Content that saves a state (with a matrix) and never restores it: legal, and common.
  // Offset crop boxes, quarter turns, a stray restore before the save, two saves open.
  tessaly_test::WriteFile(dir / "in.pdf",
                          Document({{"/MediaBox [0 0 612 792] /CropBox [50 60 450 660]",
                                     "q 0.5 0 0 0.5 300 300 cm 0 0 1 rg 0 0 9 9 re f"},
                                    {"/MediaBox [0 0 612 792] /Rotate 90", "q 2 0 0 2 0 0 cm"},
                                    {"/MediaBox [0 0 612 792] /CropBox [30 40 500 700] /Rotate 270",
                                     "q q 1 0 0 1 300 -200 cm"},
                                    {"/MediaBox [0 0 612 792]", "q 1 0 0 1 100 100 cm"},
                                    {"/MediaBox [0 0 612 792] /CropBox [20 20 600 780] /Rotate 180",
                                     "Q q 3 0 0 3 0 0 cm"}}));
  // An image drawn under a state left open would inherit its matrix. On page 4 the shift of 100,
  // 100 would move it to x 200 to 280 and above the top edge. Page 3 leaves two states open, so
  // closing one is not enough, and on page 5 the counts of q and Q are equal although one state is
  // still open.
  const auto run = RunCli("watermark " + Q(dir / "in.pdf") + " -o " + Q(dir / "out.pdf") +
                          " --image " + Q(RedImage(dir)) + " --at 100,50 --size 80,40");
  ASSERT_EQ(run.ExitCode, 0) << run.Output;
  ExpectCleanWithPages(dir / "out.pdf", 5);
  for (int page = 1; page <= 5; ++page) {
    SCOPED_TRACE("page " + std::to_string(page));
    const std::vector<Picture> pictures = Render(dir / "out.pdf", page);
    ASSERT_EQ(pictures.size(), 2u);
    for (const Picture& picture : pictures) {
      // These are the same points as for pages with closed states, because the open states must
      // make no difference to the place.
      EXPECT_TRUE(Near(picture.At(140, 70), kRed));
      EXPECT_TRUE(Near(picture.At(104, 54), kRed));
      EXPECT_TRUE(Near(picture.At(176, 86), kRed));
      for (auto [x, y] : {std::pair{95, 70}, {185, 70}, {140, 45}, {140, 95}})
        EXPECT_TRUE(Near(picture.At(x, y), kWhite));
    }
  }
}

TEST(WatermarkCommand, BehindAPageWhoseCompressedContentIsEmpty) {
  if (!HaveTools()) GTEST_SKIP() << "needs pdftoppm, mutool, qpdf and python3 with PIL";
  const fs::path dir = tessaly_test::TempDir() / "watermark-empty-content";
  fs::create_directories(dir);
  // Blank pages are often written with a compressed empty stream: it decodes to nothing,
  // and is read all the same.
  const std::string empty("\x78\x9c\x03\x00\x00\x00\x00\x01", 8);  // zlib's stream of no bytes
  // Built without Document, which writes its streams uncompressed. The data contains zero bytes,
  // so the string above needs its explicit length of 8; read as a C string it would end after
  // three bytes.
  tessaly_test::WriteFile(
      dir / "in.pdf",
      BuildPdf({"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 200] /Contents 4 0 R >>",
                "<< /Filter /FlateDecode /Length " + std::to_string(empty.size()) +
                    " >>\nstream\n" + empty + "\nendstream"}));
  const auto run = RunCli("watermark " + Q(dir / "in.pdf") + " -o " + Q(dir / "out.pdf") +
                          " --image " + Q(RedImage(dir)) + " --at 100,50 --size 80,40 --behind");
  ASSERT_EQ(run.ExitCode, 0) << run.Output;
  ExpectCleanWithPages(dir / "out.pdf", 1);
  for (const Picture& picture : Render(dir / "out.pdf", 1))
    EXPECT_TRUE(Near(picture.At(140, 70), kRed));
}

TEST(WatermarkCommand, BehindTheContentKeepsPagesSizesAndOrder) {
  if (!HaveTools()) GTEST_SKIP() << "needs pdftoppm, mutool, qpdf and python3 with PIL";
  const fs::path dir = tessaly_test::TempDir() / "watermark-behind";
  fs::create_directories(dir);
  // Each page: an opaque blue left part; its number as a grey square's shade near the bottom.
  std::vector<std::pair<std::string, std::string>> pages;
  // Three different sizes, so a page out of order shows in its height as well as in its shade of
  // grey.
  const char* sizes[3] = {"[0 0 612 792]", "[0 0 400 300]", "[0 0 500 500]"};
  // The blue part is 150 wide and, at 1000, taller than any of the pages. The grey square covers x
  // 200 to 240 and the lowest 40 points, clear of the image.
  for (int i = 0; i < 3; ++i)
    pages.push_back(
        {std::string("/MediaBox ") + sizes[i],
         "0 0 1 rg 0 0 150 1000 re f " + std::to_string(0.2 * (i + 1)) + " g 200 0 40 40 re f"});
  tessaly_test::WriteFile(dir / "in.pdf", Document(pages));
  // The image spans x 100 to 200 and the blue part ends at 150, so the left half must be hidden
  // and the right half visible.
  const auto run = RunCli("watermark " + Q(dir / "in.pdf") + " -o " + Q(dir / "out.pdf") +
                          " --image " + Q(RedImage(dir)) + " --at 100,50 --size 100,40 --behind");
  ASSERT_EQ(run.ExitCode, 0) << run.Output;
  ExpectCleanWithPages(dir / "out.pdf", 3);
  const int heights[3] = {792, 300, 500};
  for (int page = 1; page <= 3; ++page) {
    SCOPED_TRACE("page " + std::to_string(page));
    const std::vector<Picture> pictures = Render(dir / "out.pdf", page);
    ASSERT_EQ(pictures.size(), 2u);
    for (const Picture& picture : pictures) {
      EXPECT_EQ(picture.Height, heights[page - 1]);
      EXPECT_TRUE(Near(picture.At(120, 70), kBlue));  // the opaque part hides the image
      EXPECT_TRUE(Near(picture.At(180, 70), kRed));   // the transparent part shows it
      // The shades are 51, 102 and 153 for pages 1 to 3. The steps of 51 are larger than the
      // tolerance of 40, so one page cannot pass for its neighbour.
      const int shade = int(255 * 0.2 * page + 0.5);
      // The square's centre lies 20 points above the bottom edge, while picture rows count from
      // the top, hence the height minus 20.
      EXPECT_TRUE(Near(picture.At(220, heights[page - 1] - 20), {shade, shade, shade}));
    }
  }

  // A one-page document is rebuilt in place.
  tessaly_test::WriteFile(dir / "one.pdf", Document({pages[0]}));
  // This reuses the red.png that the earlier run's RedImage call wrote, so it must come after that
  // run.
  ASSERT_EQ(RunCli("watermark " + Q(dir / "one.pdf") + " -o " + Q(dir / "one-out.pdf") +
                   " --image " + Q(dir / "red.png") + " --behind")
                .ExitCode,
            0);
  ExpectCleanWithPages(dir / "one-out.pdf", 1);
}

TEST(WatermarkCommand, DefaultsToTenPreviewPixelsAndTheImagesOwnSize) {
  if (!HaveTools()) GTEST_SKIP() << "needs pdftoppm, mutool, qpdf and python3 with PIL";
  const fs::path dir = tessaly_test::TempDir() / "watermark-default";
  fs::create_directories(dir);
  tessaly_test::WriteFile(dir / "in.pdf", Document({{"/MediaBox [0 0 612 792]", ""}}));
  ASSERT_EQ(RunCli("watermark " + Q(dir / "in.pdf") + " -o " + Q(dir / "out.pdf") + " --image " +
                   Q(RedImage(dir)))
                .ExitCode,
            0);
  // 40 x 20 pixels at 0.75 point from 7.5, 7.5: x 7.5 to 37.5, y 7.5 to 22.5.
  for (const Picture& picture : Render(dir / "out.pdf", 1)) {
    // The edges fall in the middle of a pixel, at 7.5, 37.5 and 22.5, where the colour is a mix;
    // the points keep at least one whole pixel away from them. Ten pixels of 0.75 point give the
    // offset of 7.5, and 40 of them the width of 30.
    EXPECT_TRUE(Near(picture.At(9, 9), kRed));
    EXPECT_TRUE(Near(picture.At(36, 21), kRed));
    EXPECT_TRUE(Near(picture.At(39, 15), kWhite));
    EXPECT_TRUE(Near(picture.At(20, 24), kWhite));
  }
}

TEST(WatermarkCommand, AnEncryptedDocumentKeepsItsPasswords) {
  if (!HaveTools()) GTEST_SKIP() << "needs pdftoppm, mutool, qpdf and python3 with PIL";
  const fs::path dir = tessaly_test::TempDir() / "watermark-encrypted";
  fs::create_directories(dir);
  tessaly_test::WriteFile(
      dir / "in.pdf", Document({{"/MediaBox [0 0 612 792]", ""}, {"/MediaBox [0 0 612 792]", ""}}));
  // The two strengths use different ciphers and key lengths, and each round writes locked.pdf
  // anew.
  for (const char* strength : {"rc4-128", "aes-256"}) {
    SCOPED_TRACE(strength);
    ASSERT_EQ(RunCli("protect " + Q(dir / "in.pdf") + " -o " + Q(dir / "locked.pdf") +
                     " --owner owner-secret --user user-secret --strength " + strength)
                  .ExitCode,
              0);
    const auto wrong = RunCli("watermark " + Q(dir / "locked.pdf") + " -o " + Q(dir / "out.pdf") +
                              " --image " + Q(RedImage(dir)) + " --password nope");
    EXPECT_EQ(wrong.ExitCode, 1);
    // A wrong password must be noticed before anything is written. This holds in the second round
    // only because the output is removed at the end of the first.
    EXPECT_FALSE(fs::exists(dir / "out.pdf"));
    // Opening with the user password must be enough, and the output must still accept both
    // passwords afterwards.
    const auto run = RunCli("watermark " + Q(dir / "locked.pdf") + " -o " + Q(dir / "out.pdf") +
                            " --image " + Q(dir / "red.png") + " --password user-secret");
    ASSERT_EQ(run.ExitCode, 0) << run.Output;
    EXPECT_NE(RunCommand("qpdf --check " + Q(dir / "out.pdf")).ExitCode,
              0);  // no password: refused
    ExpectCleanWithPages(dir / "out.pdf", 2, "user-secret");
    ExpectCleanWithPages(dir / "out.pdf", 2, "owner-secret");
    // Render passes no password, so pdftoppm is called directly here. Page 2 shows that the image
    // reaches a page after the first in an encrypted file too.
    EXPECT_EQ(RunCommand("pdftoppm -r 72 -f 2 -l 2 -singlefile -upw user-secret " +
                         Q(dir / "out.pdf") + " " + Q(dir / "page"))
                  .ExitCode,
              0);
    Picture picture;
    ASSERT_TRUE(ReadPPM(dir / "page.ppm", picture));
    // With no position or size given, the image covers x 7.5 to 37.5 and y 7.5 to 22.5, and this
    // point is near its middle.
    EXPECT_TRUE(Near(picture.At(20, 15), kRed));
    fs::remove(dir / "out.pdf");
  }
}

TEST(WatermarkCommand, RefusesWhatItCannotDo) {
  const fs::path dir = tessaly_test::TempDir() / "watermark-errors";
  fs::create_directories(dir);
  tessaly_test::WriteFile(dir / "in.pdf", Document({{"/MediaBox [0 0 612 792]", ""}}));
  // The extension promises a PNG but the content is text, so the refusal has to come from reading
  // the file and not from its name.
  tessaly_test::WriteFile(dir / "not-an-image.png", "plain text");
  struct Case {
    std::string Args;
    int Exit;
    std::string Message;
  };
  // The rows with a bad --at or --size also name the broken image, yet expect 2 and the option's
  // name: options are judged before the image is read. The text nan needs a row of its own,
  // because common number parsers accept it as a value.
  const Case cases[] = {
      {"--image " + Q(dir / "missing.png"), 1, "no such file"},
      {"--image " + Q(dir / "not-an-image.png"), 1, "not an image"},
      {"", 2, "--image"},
      {"--image " + Q(dir / "not-an-image.png") + " --at 10", 2, "--at"},
      {"--image " + Q(dir / "not-an-image.png") + " --size 0,10", 2, "--size"},
      {"--image " + Q(dir / "not-an-image.png") + " --at nan,1", 2, "--at"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Args);
    const auto run =
        RunCli("watermark " + Q(dir / "in.pdf") + " -o " + Q(dir / "out.pdf") + " " + c.Args);
    EXPECT_EQ(run.ExitCode, c.Exit);
    EXPECT_NE(run.Output.find(c.Message), std::string::npos) << run.Output;
    // No row may leave an output behind; since the rows share one path, a file left by one would
    // also fail the rows after it.
    EXPECT_FALSE(fs::exists(dir / "out.pdf"));
  }
}

}  // namespace
