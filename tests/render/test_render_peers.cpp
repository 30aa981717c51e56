// Small made pages, one for each class of content the renderer once drew otherwise than
// pdftoppm and mutool, drawn by all three and compared: the peers must agree with each
// other (else the page proves nothing) and ours with them.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "RenderFixtures.h"
#include "TestSupport.h"

namespace tessaly_test {
namespace {

const char* const kDejaVu = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
const char* const kNimbusOpenType = "/usr/share/fonts/opentype/urw-base35/NimbusSans-Regular.otf";

std::string Stream(const std::string& dictEntries, const std::string& data) {
  return "<< " + dictEntries + " /Length " + std::to_string(data.size()) + " >>\nstream\n" + data +
         "\nendstream";
}

// The CFF table of an OpenType font: a name-keyed CFF program.
std::string CFFTable(const std::string& openType) {
  auto u16 = [&](size_t at) {
    return (uint32_t(uint8_t(openType[at])) << 8) | uint8_t(openType[at + 1]);
  };
  for (uint32_t i = 0; openType.size() > 12 && i < u16(4); ++i) {
    const size_t record = 12 + 16 * i;
    if (openType.compare(record, 4, "CFF ") == 0)
      return openType.substr((u16(record + 8) << 16) | u16(record + 10),
                             (u16(record + 12) << 16) | u16(record + 14));
  }
  return {};
}

// A 1-bit picture of `width` x `height` samples, rows padded to bytes; `on(x, y)` sets a sample.
template <class TOn>
std::string Bits(int width, int height, TOn on) {
  const int rowBytes = (width + 7) / 8;
  std::string data(size_t(rowBytes) * size_t(height), '\0');
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      if (on(x, y)) data[size_t(y) * size_t(rowBytes) + size_t(x / 8)] |= char(0x80 >> (x % 8));
  return data;
}

enum class TJudges { Both, Poppler, MuPDF };

struct TCase {
  const char* Name;
  OnePage Page;
  // Ours against each peer: the largest mean difference and share of their ink left out.
  double MaxMad;
  double MaxMissingInk;
  // The peers ours is judged against: both, where they agree with each other (checked),
  // or the one that draws the class as the file says where the other differs in detail
  // (against that one only the ink left out is bounded, loosely).
  TJudges Judges = TJudges::Both;
};

// Widths for codes 72 to 121: H, e and y of DejaVu Sans, 600 elsewhere.
std::string Widths72To121() {
  std::string widths;
  for (int code = 72; code <= 121; ++code)
    widths += std::to_string(code == 'H' ? 752 : code == 'e' ? 615 : code == 'y' ? 592 : 600) + " ";
  return widths;
}

std::vector<TCase> Cases() {
  std::vector<TCase> cases;
  const std::string dejaVu = ReadFile(kDejaVu);
  if (!dejaVu.empty()) {
    const std::string fontFile = Stream("/Length1 " + std::to_string(dejaVu.size()), dejaVu);
    // A simple TrueType font whose /Encoding names a CMap: no encoding at all, so the
    // codes go through the font's own Unicode cmap.
    OnePage cmapName;
    cmapName.Content = "BT /F1 36 Tf 10 30 Td (Hey) Tj ET";
    cmapName.Resources = "<< /Font << /F1 5 0 R >> >>";
    cmapName.Objects = {
        "<< /Type /Font /Subtype /TrueType /BaseFont /ABCDEF+DejaVuSans /Encoding /Identity-H "
        "/FirstChar 72 /LastChar 121 /Widths [" +
            Widths72To121() + "] /FontDescriptor 6 0 R >>",
        "<< /Type /FontDescriptor /FontName /ABCDEF+DejaVuSans /Flags 4 /FontBBox [0 -200 1000 "
        "900] "
        "/ItalicAngle 0 /Ascent 900 /Descent -200 /CapHeight 700 /StemV 80 /FontFile2 7 0 R >>",
        fontFile};
    cases.push_back({"TrueType font with a CMap name for /Encoding", cmapName, 1.0, 0.02});
  }
  // A composite font that is neither embedded nor of a known collection: its characters
  // come from /ToUnicode, its advances from /W.
  OnePage toUnicode;
  toUnicode.MediaBox = "[0 0 300 100]";
  toUnicode.Content = "BT /F1 40 Tf 10 30 Td <0001000200030003000400050006> Tj ET";
  toUnicode.Resources = "<< /Font << /F1 5 0 R >> >>";
  toUnicode.Objects = {
      "<< /Type /Font /Subtype /Type0 /BaseFont /UnknownFace /Encoding /Identity-H "
      "/DescendantFonts [6 0 R] "
      "/ToUnicode 8 0 R >>",
      "<< /Type /Font /Subtype /CIDFontType2 /BaseFont /UnknownFace /CIDSystemInfo << /Registry "
      "(Adobe) "
      "/Ordering (Identity) /Supplement 0 >> /FontDescriptor 7 0 R /DW 600 /W [1 [720 560 280 280 "
      "610 360]] >>",
      "<< /Type /FontDescriptor /FontName /UnknownFace /Flags 32 /FontBBox [0 -200 1000 900] "
      "/ItalicAngle 0 "
      "/Ascent 900 /Descent -200 /CapHeight 700 /StemV 80 >>",
      Stream("",
             "/CIDInit /ProcSet findresource begin 12 dict begin begincmap\n"
             "1 begincodespacerange <0000> <FFFF> endcodespacerange\n"
             "1 beginbfrange <0001> <0002> [<0048> <0065>] endbfrange\n"
             "2 beginbfchar <0003> <006C> <0004> <006F> endbfchar\n"
             "1 beginbfrange <0005> <0006> <0021> endbfrange\n"
             "endcmap CMapName currentdict /CMap defineresource pop end end")};
  // mutool draws such a font with a face of its own; pdftoppm, as ours, with DejaVu.
  cases.push_back({"non-embedded Identity CIDFontType2 through /ToUnicode", toUnicode, 1.5, 0.02,
                   TJudges::Poppler});
  // A CID font whose program is a plain CFF font: /CIDToGIDMap picks the glyphs.
  const std::string cff = CFFTable(ReadFile(kNimbusOpenType));
  if (!cff.empty()) {
    OnePage plainCFF;
    plainCFF.Content = "BT /F1 36 Tf 10 30 Td <000100020003> Tj ET";
    plainCFF.Resources = "<< /Font << /F1 5 0 R >> >>";
    plainCFF.Objects = {
        "<< /Type /Font /Subtype /Type0 /BaseFont /ABCDEF+NimbusSans /Encoding /Identity-H "
        "/DescendantFonts [6 0 R] >>",
        "<< /Type /Font /Subtype /CIDFontType0 /BaseFont /ABCDEF+NimbusSans /CIDSystemInfo << "
        "/Registry (Adobe) "
        "/Ordering (Identity) /Supplement 0 >> /FontDescriptor 7 0 R /DW 600 /CIDToGIDMap 9 0 R >>",
        "<< /Type /FontDescriptor /FontName /ABCDEF+NimbusSans /Flags 32 /FontBBox [0 -200 1000 "
        "900] /ItalicAngle 0 "
        "/Ascent 900 /Descent -200 /CapHeight 700 /StemV 80 /FontFile3 8 0 R >>",
        Stream("/Subtype /CIDFontType0C", cff),
        // CIDs 1, 2, 3 draw glyphs 40, 41, 42.
        Stream("", std::string("\0\0\0\x28\0\x29\0\x2A", 8))};
    // pdftoppm leaves the map unused for a CFF program (and draws other letters).
    cases.push_back({"plain CFF program under a CIDToGIDMap", plainCFF, 1.5, 0.02, TJudges::MuPDF});
  }
  // An explicit /Mask stream much finer than its image: it cuts at its own resolution.
  OnePage fineMask;
  fineMask.Content = "q 180 0 0 80 10 10 cm /Im1 Do Q";
  fineMask.Resources = "<< /XObject << /Im1 5 0 R >> >>";
  fineMask.Objects = {Stream("/Type /XObject /Subtype /Image /Width 4 /Height 2 /ColorSpace "
                             "/DeviceRGB /BitsPerComponent 8 "
                             "/Mask 6 0 R",
                             std::string("\xC0\x10\x30\x10\x30\xC0\x30\xC0\x10\x20\x20\x20"
                                         "\x10\x30\xC0\xC0\x10\x30\x30\x30\x30\x90\x90\x10",
                                         24)),
                      Stream("/Type /XObject /Subtype /Image /Width 180 /Height 80 /ImageMask true "
                             "/BitsPerComponent 1",
                             Bits(180, 80, [](int x, int y) {
                               return ((x / 15) + (y / 20)) % 2 == 0 || (x + y) % 40 < 3;
                             }))};
  // pdftoppm smooths the 4 x 2 colours of the image itself, which the cut does not test.
  cases.push_back({"explicit /Mask finer than its image", fineMask, 1.5, 0.02, TJudges::MuPDF});
  // A stencil mask and text filled with a tiling pattern (red and blue stripes).
  const std::string stripes = Stream(
      "/Type /Pattern /PatternType 1 /PaintType 1 /TilingType 1 /BBox [0 0 8 8] /XStep 8 /YStep 8 "
      "/Resources << >>",
      "1 0 0 rg 0 0 8 4 re f 0 0 1 rg 0 4 8 4 re f");
  OnePage patternMask;
  patternMask.Content = "/Pattern cs /P1 scn q 180 0 0 80 10 10 cm /Im1 Do Q";
  patternMask.Resources = "<< /XObject << /Im1 5 0 R >> /Pattern << /P1 6 0 R >> >>";
  patternMask.Objects = {
      Stream(
          "/Type /XObject /Subtype /Image /Width 90 /Height 40 /ImageMask true /BitsPerComponent 1",
          Bits(90, 40, [](int x, int y) { return (x / 15 + y / 10) % 2 == 1; })),
      stripes};
  // pdftoppm lays the stripes one pixel off, as it does for filled paths.
  cases.push_back(
      {"stencil mask filled with a tiling pattern", patternMask, 1.5, 0.02, TJudges::MuPDF});
  OnePage patternText;
  patternText.Content = "/Pattern cs /P1 scn BT /F1 60 Tf 10 25 Td (HIT) Tj ET";
  patternText.Resources = "<< /Font << /F1 5 0 R >> /Pattern << /P1 6 0 R >> >>";
  patternText.Objects = {"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica-Bold >>", stripes};
  cases.push_back({"text filled with a tiling pattern", patternText, 1.5, 0.02, TJudges::MuPDF});
  // Blend modes on the page's transparent backdrop: where nothing lies below, the colour
  // shows as it is (crimson stays crimson under Difference; SoftLight circles stay seen).
  OnePage blends;
  blends.MediaBox = "[0 0 300 100]";
  blends.Content =
      "/G1 gs 0.86 0.08 0.24 rg 10 10 120 80 re f 0 0 1 rg 60 30 40 40 re f "
      "/G2 gs 0.2 0.6 0.9 rg 150 10 60 60 re f 0.9 0.5 0.1 rg 190 30 60 60 re f 0.1 0.8 0.3 rg 240 "
      "10 50 50 re f";
  blends.Resources = "<< /ExtGState << /G1 << /BM /Difference >> /G2 << /BM /SoftLight >> >> >>";
  cases.push_back({"blend modes on the page's transparent backdrop", blends, 1.5, 0.02});
  // An image's own /SMask takes the place of the graphics state's soft mask (here one
  // that hides everything else).
  OnePage ownMask;
  ownMask.Content = "/GS1 gs 0 0 1 rg 0 0 200 100 re f q 180 0 0 80 10 10 cm /Im1 Do Q";
  ownMask.Resources =
      "<< /ExtGState << /GS1 << /SMask << /S /Luminosity /G 7 0 R >> >> >> "
      "/XObject << /Im1 5 0 R >> >>";
  std::string ramp;
  for (int x = 0; x < 16; ++x) ramp += char(x * 17);
  ownMask.Objects = {Stream("/Type /XObject /Subtype /Image /Width 2 /Height 1 /ColorSpace "
                            "/DeviceRGB /BitsPerComponent 8 "
                            "/SMask 6 0 R",
                            std::string("\xE0\x20\x20\x20\x80\x20", 6)),
                     Stream("/Type /XObject /Subtype /Image /Width 16 /Height 1 /ColorSpace "
                            "/DeviceGray /BitsPerComponent 8",
                            ramp),
                     Stream("/Type /XObject /Subtype /Form /BBox [0 0 200 100] /Group << /S "
                            "/Transparency /CS /DeviceGray >>",
                            "0 g 0 0 200 100 re f")};
  cases.push_back({"an image's /SMask over the graphics state's soft mask", ownMask, 3.0, 0.05});
  // A standard font without /Widths whose /Differences make the space /.notdef: the
  // space keeps its advance.
  OnePage notdefSpace;
  notdefSpace.MediaBox = "[0 0 300 60]";
  notdefSpace.Content = "BT /F1 20 Tf 10 20 Td (Words with spaces) Tj ET";
  notdefSpace.Resources = "<< /Font << /F1 5 0 R >> >>";
  notdefSpace.Objects = {
      "<< /Type /Font /Subtype /Type1 /BaseFont /Times-Roman /Encoding << /Differences [32 "
      "/.notdef] >> >>"};
  cases.push_back({"a /.notdef space of a standard font without /Widths", notdefSpace, 1.5, 0.02});
  // Image strips laid edge to edge at fractional positions, as scans are cut: no paper
  // shows between them.
  OnePage strips;
  strips.MediaBox = "[0 0 200 100]";
  for (int i = 0; i < 12; ++i) {
    strips.Content +=
        "q 180.4 0 0 6.55 10.3 " + std::to_string(10.2 + 6.55 * i).substr(0, 6) + " cm /Im1 Do Q ";
  }
  strips.Resources = "<< /XObject << /Im1 5 0 R >> >>";
  strips.Objects = {
      Stream("/Type /XObject /Subtype /Image /Width 4 /Height 1 /ColorSpace /DeviceGray "
             "/BitsPerComponent 8",
             std::string("\x20\x40\x30\x50", 4))};
  cases.push_back({"abutting image strips", strips, 1.5, 0.02});
  // A function-based shading placed by its /Matrix, translation included.
  OnePage functionShading;
  functionShading.MediaBox = "[0 0 200 200]";
  functionShading.Content = "/Sh1 sh";
  functionShading.Resources = "<< /Shading << /Sh1 5 0 R >> >>";
  functionShading.Objects = {
      "<< /ShadingType 1 /ColorSpace /DeviceRGB /Domain [0 1 0 1] /Matrix [80 0 0 80 70 50] "
      "/Function 6 0 R >>",
      Stream("/FunctionType 4 /Domain [0 1 0 1] /Range [0 1 0 1 0 1]", "{ 2 copy mul 3 1 roll }")};
  cases.push_back({"function-based shading moved by its /Matrix", functionShading, 1.5, 0.02});
  // Free text without an appearance: its /Contents in the colour and size of its /DA,
  // in a border of that colour.
  OnePage freeText;
  freeText.PageExtra = "/Annots [5 0 R]";
  freeText.Objects = {
      "<< /Type /Annot /Subtype /FreeText /Rect [20 20 190 70] /DA (/Helv 14 Tf 0 0 1 rg) "
      "/Contents (Free text \\(here\\)) >>"};
  // pdftoppm sets the text two pixels lower.
  cases.push_back({"FreeText without an appearance", freeText, 1.5, 0.02, TJudges::MuPDF});
  // A luminosity soft mask with a transfer function: outside the group's box the mask is
  // the backdrop's luminosity as it is, the transfer shaping only what the group covers.
  OnePage maskTransfer;
  maskTransfer.Content = "/GS1 gs 0 0 1 rg 0 0 200 100 re f";
  maskTransfer.Resources =
      "<< /ExtGState << /GS1 << /SMask << /S /Luminosity /G 5 0 R /BC [0.75] /TR 6 0 R >> >> >> >>";
  maskTransfer.Objects = {
      Stream("/Type /XObject /Subtype /Form /BBox [50 20 150 80] /Group << /S /Transparency /CS "
             "/DeviceGray >>",
             "0.5 g 0 0 200 100 re f"),
      "<< /FunctionType 2 /Domain [0 1] /C0 [1] /C1 [0] /N 1 >>"};
  cases.push_back(
      {"a soft mask's transfer function inside its group's box only", maskTransfer, 1.5, 0.02});
  // Annotations without an appearance, drawn from their geometry and colours.
  OnePage shapes;
  shapes.MediaBox = "[0 0 300 150]";
  shapes.PageExtra = "/Annots [5 0 R 6 0 R 7 0 R 8 0 R 9 0 R 10 0 R]";
  shapes.Objects = {
      "<< /Type /Annot /Subtype /Line /Rect [10 10 140 60] /L [15 15 135 55] /C [1 0 0] /BS << /W "
      "3 >> >>",
      "<< /Type /Annot /Subtype /Ink /Rect [150 10 290 70] /C [0 0 1] /BS << /W 2 >> "
      "/InkList [[155 15 180 60 210 20 240 60 285 15] [160 40 280 40]] >>",
      "<< /Type /Annot /Subtype /Polygon /Rect [10 80 90 140] /C [0 0.5 0] /IC [1 1 0] /BS << /W 2 "
      ">> "
      "/Vertices [15 85 85 85 50 135] >>",
      "<< /Type /Annot /Subtype /PolyLine /Rect [100 80 180 140] /C [0.5 0 0.5] /BS << /W 4 >> "
      "/Vertices [105 85 140 135 175 85] >>",
      "<< /Type /Annot /Subtype /Square /Rect [190 80 240 140] /C [0 0 0] /IC [0 1 1] /BS << /W 3 "
      ">> >>",
      "<< /Type /Annot /Subtype /Circle /Rect [245 80 295 140] /C [1 0 0] /BS << /W 2 >> >>"};
  cases.push_back(
      {"Line, Ink, Polygon, PolyLine, Square and Circle without appearances", shapes, 1.5, 0.05});
  OnePage markup;
  markup.MediaBox = "[0 0 300 100]";
  markup.Content =
      "0.2 g 10 10 280 80 re f 1 g 20 60 260 12 re f 20 42 260 12 re f 20 24 260 12 re f 20 6 260 "
      "12 re f";
  markup.PageExtra = "/Annots [5 0 R 6 0 R 7 0 R 8 0 R]";
  markup.Objects = {
      "<< /Type /Annot /Subtype /Highlight /Rect [20 60 280 72] /C [1 1 0] /QuadPoints [20 72 280 "
      "72 20 60 280 60] >>",
      "<< /Type /Annot /Subtype /Underline /Rect [20 42 280 54] /C [0 0 1] /QuadPoints [20 54 280 "
      "54 20 42 280 42] >>",
      "<< /Type /Annot /Subtype /StrikeOut /Rect [20 24 280 36] /C [1 0 0] /QuadPoints [20 36 280 "
      "36 20 24 280 24] >>",
      "<< /Type /Annot /Subtype /Squiggly /Rect [20 6 280 18] /C [0 0.6 0] /QuadPoints [20 18 280 "
      "18 20 6 280 6] >>"};
  cases.push_back(
      {"Highlight, Underline, StrikeOut and Squiggly without appearances", markup, 3.0, 0.1});
  return cases;
}

TEST(RenderPeers, MadePagesDrawAsPdftoppmAndMutoolDrawThem) {
  if (!HaveTool("pdftoppm") || !HaveTool("mutool")) GTEST_SKIP() << "pdftoppm or mutool missing";
  // TESSALY_PEERS_DIR keeps the made pages, to look at them with other readers.
  const char* keep = std::getenv("TESSALY_PEERS_DIR");
  const std::vector<TCase> cases = Cases();
  for (size_t i = 0; i < cases.size(); ++i) {
    const TCase& c = cases[i];
    SCOPED_TRACE(c.Name);
    const std::string pdf = OnePagePdf(c.Page);
    if (keep) WriteFile(std::filesystem::path(keep) / (std::to_string(i) + ".pdf"), pdf);
    const Picture ours = RenderBMP(pdf, 72, 1);
    ASSERT_TRUE(ours.Valid());
    const PeerPictures peers = RenderWithPeers(pdf);
    ASSERT_TRUE(peers.Poppler.Valid() && peers.MuPDF.Valid()) << peers.Why;
    if (c.Judges == TJudges::Both) {
      EXPECT_LE(ComparePictures(peers.MuPDF, peers.Poppler).Mad, c.MaxMad)
          << "the peers disagree: the page proves nothing";
    }
    for (const Picture* peer : {&peers.Poppler, &peers.MuPDF}) {
      const bool poppler = peer == &peers.Poppler;
      const bool judge = c.Judges == TJudges::Both || (poppler == (c.Judges == TJudges::Poppler));
      const char* who = poppler ? "pdftoppm" : "mutool";
      const PictureDifference d = ComparePictures(ours, *peer);
      if (keep)
        std::printf("%zu %s: %s: mad %.3f, missing ink %.3f\n", i, c.Name, who, d.Mad,
                    d.MissingInk);
      if (judge) {
        EXPECT_LE(d.Mad, c.MaxMad) << who;
        EXPECT_LE(d.MissingInk, c.MaxMissingInk) << who;
      } else {
        // Where the other peer draws the class otherwise, ours still leaves none of its
        // ink out.
        EXPECT_LE(d.MissingInk, 0.25) << who;
      }
    }
  }
}

}  // namespace
}  // namespace tessaly_test
