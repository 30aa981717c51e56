// The page area, picture size and orientation of a rendering, the facade's page and
// option handling, and what the content operators paint.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cmath>
#include <sstream>

#include "RenderFixtures.h"
#include "TestSupport.h"
#include "core/DovudiPDFLibraryPageTree.h"
#include "render/DovudiPDFLibraryPageRender.h"

using namespace tessaly;
using namespace tessaly_test;

namespace {

constexpr uint32_t kWhite = 0xFFFFFF;
constexpr uint32_t kRed = 0xFF0000;
constexpr uint32_t kBlue = 0x0000FF;

struct AreaCase {
  const char* Name;
  std::string PageEntries;
  int CropType;
  double DPI;
  int Width, Height, Rotation;
};

TEST(RenderArea, BoxesRotationAndPixelRounding) {
  const AreaCase cases[] = {
      {"letter at 96 dpi", "/MediaBox [0 0 612 792]", 2, 96, 816, 1056, 0},
      {"letter at 24 dpi", "/MediaBox [0 0 612 792]", 2, 24, 204, 264, 0},
      {"no box at all counts as letter", "", 2, 72, 612, 792, 0},
      {"-90 is drawn as 270", "/MediaBox [0 0 612 792] /Rotate -90", 2, 72, 792, 612, 270},
      {"450 is a quarter turn", "/MediaBox [0 0 612 792] /Rotate 450", 2, 72, 792, 612, 90},
      {"crop box larger than the media box", "/MediaBox [0 0 200 100] /CropBox [-50 -50 500 500]",
       2, 72, 200, 100, 0},
      {"crop box inside", "/MediaBox [0 0 200 100] /CropBox [10 10 110 60]", 2, 72, 100, 50, 0},
      {"media box ignores the crop box", "/MediaBox [0 0 200 100] /CropBox [10 10 110 60]", 1, 72,
       200, 100, 0},
      {"missing trim box falls back to the crop box",
       "/MediaBox [0 0 200 100] /CropBox [0 0 50 50]", 4, 72, 50, 50, 0},
      {"art box", "/MediaBox [0 0 200 100] /ArtBox [0 0 20 30]", 5, 72, 20, 30, 0},
      {"a box with a non-number does not count", "/MediaBox [0 0 200 100] /CropBox [0 0 /x 50]", 2,
       72, 200, 100, 0},
      {"corners in any order", "/MediaBox [200 100 0 0]", 2, 72, 200, 100, 0},
      {"empty area becomes one point", "/MediaBox [0 0 0 100]", 2, 72, 1, 100, 0},
      {"half pixels round to even, then up to cover", "/MediaBox [0 0 100.5 10]", 2, 72, 101, 10,
       0},
      {"a fraction below the half still covers", "/MediaBox [0 0 100.2 10]", 2, 72, 101, 10, 0},
  };
  for (const AreaCase& c : cases) {
    TPDFStructure arena;
    TPDFObject* page = arena.Decode("<< /Type /Page " + c.PageEntries + " >>");
    TPDFRenderArea area = PlanRenderArea(page->AsDictionary(), c.CropType, c.DPI, TPDFLimits{});
    EXPECT_EQ(area.PixelWidth, c.Width) << c.Name;
    EXPECT_EQ(area.PixelHeight, c.Height) << c.Name;
    EXPECT_EQ(area.Rotation, c.Rotation) << c.Name;
  }
}

TEST(RenderArea, InheritedBoxesAndTooLargePictures) {
  TPDFStructure arena;
  TPDFObject* parent = arena.Decode("<< /Type /Pages /MediaBox [0 0 300 400] /Rotate 90 >>");
  TPDFObject* page = arena.Decode("<< /Type /Page >>");
  page->AsDictionary()->Add("Parent", parent);
  TPDFRenderArea area = PlanRenderArea(page->AsDictionary(), 2, 72, TPDFLimits{});
  EXPECT_EQ(area.PixelWidth, 400);
  EXPECT_EQ(area.PixelHeight, 300);

  // A huge page at a high resolution is planned at the largest resolution that fits.
  TPDFLimits limits;
  limits.MaxRenderPixels = 1000000;
  TPDFObject* huge = arena.Decode("<< /Type /Page /MediaBox [0 0 14400 14400] >>");
  area = PlanRenderArea(huge->AsDictionary(), 2, 600, limits);
  EXPECT_LE(uint64_t(area.PixelWidth) * uint64_t(area.PixelHeight), limits.MaxRenderPixels);
  EXPECT_GE(area.PixelWidth, 990);
  EXPECT_LE(area.DPI, 5.0);
  EXPECT_GT(area.DPI, 4.9);
}

TEST(RenderPageToStream, PagesOptionsAndDensity) {
  TDovudiPDFLibrary1112 pdf;
  ASSERT_EQ(pdf.LoadFromString(PagesPdf(3), u""), 1);
  ASSERT_EQ(pdf.SelectPage(2), 1);
  struct {
    int32_t Page;
    int Width;
  } pages[] = {{0, 101}, {-5, 101}, {2, 102}, {3, 103}, {4, 103}, {1000, 103}};
  for (const auto& p : pages) {
    std::ostringstream out;
    ASSERT_EQ(pdf.RenderPageToStream(72, p.Page, 0, out), 1);
    Picture picture = ReadBMP(out.str());
    EXPECT_EQ(picture.Width, p.Width) << "page " << p.Page;
    EXPECT_TRUE(pdf.FLastRenderError.empty());
  }
  EXPECT_EQ(pdf.SelectedPage(), 2);

  std::ostringstream at96;
  ASSERT_EQ(pdf.RenderPageToStream(96, 1, 0, at96), 1);
  Picture picture = ReadBMP(at96.str());
  EXPECT_EQ(picture.PelsPerMetreX, 3779);
  EXPECT_EQ(picture.PelsPerMetreY, 3779);

  // Formats this system has no encoder for, and unknown options, give BMP.
  for (int32_t options : {2, 3, 8, 9, 11, -1}) {
    std::ostringstream out;
    ASSERT_EQ(pdf.RenderPageToStream(72, 1, options, out), 1);
    EXPECT_EQ(out.str().substr(0, 2), "BM") << options;
  }
  // A resolution of 0 counts as 1; the scale multiplies the resolution.
  std::ostringstream tiny;
  ASSERT_EQ(pdf.RenderPageToStream(0, 1, 0, tiny), 1);
  EXPECT_EQ(ReadBMP(tiny.str()).Width, 2);
  pdf.FRenderScale = 2;
  std::ostringstream scaled;
  ASSERT_EQ(pdf.RenderPageToStream(36, 1, 0, scaled), 1);
  EXPECT_EQ(ReadBMP(scaled.str()).Width, 101);

  EXPECT_EQ(pdf.SetRenderCropType(0), 0);
  EXPECT_EQ(pdf.SetRenderCropType(6), 0);
  EXPECT_EQ(pdf.FRenderCropType, 2);
  EXPECT_EQ(pdf.SetRenderCropType(1), 1);
}

TEST(RenderPageToStream, NothingToRenderWithoutPages) {
  TDovudiPDFLibrary1112 pdf;
  ASSERT_EQ(pdf.LoadFromString(BuildPdf({"<< /Type /Catalog /Pages 2 0 R >>",
                                         "<< /Type /Pages /Kids [] /Count 0 >>"}),
                               u""),
            1);
  std::ostringstream out;
  EXPECT_EQ(pdf.RenderPageToStream(72, 1, 0, out), 0);
  EXPECT_TRUE(out.str().empty());
  // The caller learns why; the window then shows no preview (its own test).
  EXPECT_EQ(pdf.FLastRenderError, u"The document has no pages.");
  EXPECT_EQ(pdf.LastErrorCode(), 0);
}

// ---- what the operators paint (72 dpi: one pixel per point, y from the top)

TEST(RenderContent, FillsStrokesAndOrientation) {
  OnePage page;
  page.Content = "1 0 0 rg 0 50 100 50 re f 0 0 1 RG 10 w 150 0 m 150 100 l S";
  Picture picture = RenderBMP(OnePagePdf(page));
  ASSERT_EQ(picture.Width, 200);
  ASSERT_EQ(picture.Height, 100);
  EXPECT_EQ(picture.At(10, 10), kRed);     // the rectangle's top-left part
  EXPECT_EQ(picture.At(10, 90), kWhite);   // below it
  EXPECT_EQ(picture.At(150, 50), kBlue);   // the stroke
  EXPECT_EQ(picture.At(140, 50), kWhite);  // beyond half its width

  // Rotated a quarter turn clockwise: the page's top-left corner goes to the top right.
  page.PageExtra = "/Rotate 90";
  picture = RenderBMP(OnePagePdf(page));
  ASSERT_EQ(picture.Width, 100);
  ASSERT_EQ(picture.Height, 200);
  EXPECT_EQ(picture.At(90, 10), kRed);
  EXPECT_EQ(picture.At(10, 10), kWhite);
}

// Glyphs sit at quarter-pixel positions: moving a letter by half a pixel moves its ink by
// as much. Without smoothing the glyphs are bilevel.
TEST(RenderContent, GlyphsAtSubpixelPositionsAndWithoutSmoothing) {
  auto render = [](double x, bool smoothing) {
    OnePage page;
    page.Resources = "<< /Font << /F 5 0 R >> >>";
    page.Objects = {"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"};
    page.Content = "BT /F 60 Tf " + std::to_string(x) + " 30 Td (IH) Tj ET";
    TDovudiPDFLibrary1112 facade;
    EXPECT_EQ(facade.LoadFromString(OnePagePdf(page), u""), 1);
    facade.FGDIPlusSettings.Smoothing = smoothing;
    std::ostringstream out;
    EXPECT_EQ(facade.RenderPageToStream(72, 1, 0, out), 1);
    return ReadBMP(out.str());
  };
  // The ink-weighted mean column, the ink, and the number of pixels neither black nor white.
  auto measure = [](const Picture& picture, double& meanX, double& ink, int& greys) {
    double weighted = 0;
    ink = 0;
    greys = 0;
    for (int y = 0; y < picture.Height; ++y)
      for (int x = 0; x < picture.Width; ++x) {
        const uint32_t pixel = picture.At(x, y);
        const double darkness = 1 - double(pixel & 0xFF) / 255;
        ink += darkness;
        weighted += darkness * x;
        if (pixel != kWhite && pixel != 0) ++greys;
      }
    meanX = ink > 0 ? weighted / ink : -1;
  };
  double atWhole, atHalf, bilevel, inkSmooth, inkHalf, inkBilevel;
  int greys = 0;
  measure(render(20, true), atWhole, inkSmooth, greys);
  EXPECT_GT(greys, 0);
  measure(render(20.5, true), atHalf, inkHalf, greys);
  EXPECT_NEAR(atHalf - atWhole, 0.5, 0.15);
  // Bilevel pixels are inked where their centre is inside the outline: about as much ink.
  measure(render(20, false), bilevel, inkBilevel, greys);
  EXPECT_EQ(greys, 0);
  EXPECT_NEAR(inkBilevel / inkSmooth, 1.0, 0.15);
}

TEST(RenderContent, ClipsStatesRulesAndColours) {
  struct Case {
    const char* Name;
    const char* Content;
    int X, Y;
    uint32_t Expected;
  } cases[] = {
      {"clip limits the fill", "0 0 50 100 re W n 1 0 0 rg 0 0 200 100 re f", 100, 50, kWhite},
      {"inside the clip", "0 0 50 100 re W n 1 0 0 rg 0 0 200 100 re f", 25, 50, kRed},
      {"Q ends the clip", "q 0 0 50 100 re W n Q 1 0 0 rg 0 0 200 100 re f", 100, 50, kRed},
      {"Q restores the colour", "1 0 0 rg q 0 0 1 rg Q 0 0 200 100 re f", 100, 50, kRed},
      {"even-odd leaves the hole", "1 0 0 rg 0 0 200 100 re 50 25 100 50 re f*", 100, 50, kWhite},
      {"non-zero fills it", "1 0 0 rg 0 0 200 100 re 50 25 100 50 re f", 100, 50, kRed},
      {"CMYK by the ink table", "1 0 0 0 k 0 0 200 100 re f", 100, 50, 0x00ADEF},
      {"grey", "0.5 g 0 0 200 100 re f", 100, 50, 0x808080},
      {"cm moves what follows", "1 0 0 1 100 0 cm 1 0 0 rg 0 0 50 100 re f", 125, 50, kRed},
      {"n paints nothing", "1 0 0 rg 0 0 200 100 re n", 100, 50, kWhite},
      {"a colour space by name", "/DeviceRGB cs 0 0 1 sc 0 0 200 100 re f", 100, 50, kBlue},
      {"Indexed colours", "/CS0 cs 1 sc 0 0 200 100 re f", 100, 50, 0x00FF00},
      {"ca makes the fill translucent", "/G1 gs 0 0 0 rg 0 0 200 100 re f", 100, 50, 0x808080},
  };
  for (const Case& c : cases) {
    OnePage page;
    page.Content = c.Content;
    page.Resources =
        "<< /ExtGState << /G1 << /ca 0.5 >> >> /ColorSpace << /CS0 [/Indexed /DeviceRGB 1 "
        "<FF000000FF00>] >> >>";
    Picture picture = RenderBMP(OnePagePdf(page));
    ASSERT_TRUE(picture.Valid()) << c.Name;
    uint32_t got = picture.At(c.X, c.Y);
    if (std::string(c.Name) == "ca makes the fill translucent" || std::string(c.Name) == "grey") {
      EXPECT_NEAR(int(got & 0xFF), 0x80, 1) << c.Name;
    } else {
      EXPECT_EQ(got, c.Expected) << c.Name << std::hex << " got " << got;
    }
  }
}

TEST(RenderContent, FormsOptionalContentAndAnnotations) {
  OnePage page;
  // A form drawn twice, clipped to its box; a hidden optional group; annotations: a
  // Highlight goes under the content, a hidden one is not drawn, a normal one is on top.
  page.Content =
      "/Fm1 Do 1 0 0 1 100 0 cm /Fm1 Do "
      "/OC /Off BDC 0 1 0 rg 0 0 200 100 re f EMC";
  page.Resources = "<< /XObject << /Fm1 5 0 R >> /Properties << /Off 6 0 R >> >>";
  page.CatalogExtra = "/OCProperties << /OCGs [6 0 R] /D << /OFF [6 0 R] >> >>";
  page.PageExtra = "/Annots [7 0 R 8 0 R 9 0 R]";
  std::string form = "1 0 0 rg 0 0 1000 1000 re f";
  page.Objects = {
      "<< /Type /XObject /Subtype /Form /BBox [0 0 40 40] /Length " + std::to_string(form.size()) +
          " >>\nstream\n" + form + "\nendstream",
      "<< /Type /OCG /Name (off) >>",
      "<< /Type /Annot /Subtype /Square /Rect [60 60 80 80] /AP << /N 10 0 R >> >>",
      "<< /Type /Annot /Subtype /Square /F 2 /Rect [160 60 180 80] /AP << /N 10 0 R >> >>",
      "<< /Type /Annot /Subtype /Highlight /Rect [0 0 20 20] /AP << /N 10 0 R >> >>",
      "<< /Type /XObject /Subtype /Form /BBox [0 0 1 1] /Length 22 >>\nstream\n0 0 1 rg 0 0 1 1 re "
      "f\nendstream",
  };
  Picture picture = RenderBMP(OnePagePdf(page));
  ASSERT_TRUE(picture.Valid());
  EXPECT_EQ(picture.At(20, 80), kRed);     // first form, inside its box
  EXPECT_EQ(picture.At(50, 80), kWhite);   // outside the box
  EXPECT_EQ(picture.At(120, 80), kRed);    // second placement
  EXPECT_EQ(picture.At(190, 10), kWhite);  // the hidden group painted nothing
  EXPECT_EQ(picture.At(70, 30), kBlue);    // the annotation, its box fitted to the rectangle
  EXPECT_EQ(picture.At(170, 30), kWhite);  // hidden annotation
  EXPECT_EQ(picture.At(10, 90), kRed);     // the highlight lies under the form's red
}

TEST(RenderContent, OptionalContentMembershipAndExpressions) {
  // Group 5 is off, group 6 on. Each case paints the page red when its membership is visible.
  struct Case {
    const char* Membership;
    bool Visible;
  } cases[] = {
      {"<< /Type /OCMD /OCGs [5 0 R 6 0 R] >>", true},  // AnyOn
      {"<< /Type /OCMD /OCGs [5 0 R 6 0 R] /P /AllOn >>", false},
      {"<< /Type /OCMD /OCGs [5 0 R 6 0 R] /P /AnyOff >>", true},
      {"<< /Type /OCMD /OCGs 5 0 R /P /AllOff >>", true},
      {"<< /Type /OCMD /VE [/And 6 0 R [/Not 5 0 R]] /OCGs 5 0 R >>", true},  // VE wins over OCGs
      {"<< /Type /OCMD /VE [/Or 5 0 R [/Not 6 0 R]] >>", false},
  };
  for (const Case& c : cases) {
    OnePage page;
    page.Content = "/OC /M BDC 1 0 0 rg 0 0 200 100 re f EMC";
    page.Resources = "<< /Properties << /M 7 0 R >> >>";
    page.CatalogExtra = "/OCProperties << /OCGs [5 0 R 6 0 R] /D << /OFF [5 0 R] >> >>";
    page.Objects = {"<< /Type /OCG /Name (off) >>", "<< /Type /OCG /Name (on) >>", c.Membership};
    Picture picture = RenderBMP(OnePagePdf(page));
    ASSERT_TRUE(picture.Valid()) << c.Membership;
    EXPECT_EQ(picture.At(100, 50), c.Visible ? kRed : kWhite) << c.Membership;
  }
}

TEST(RenderTransparency, BlendModesSoftMasksAndGroups) {
  OnePage page;
  // Left: red, then blue multiplied over its right half. Middle: red through a luminosity
  // mask that is white on its lower half only. Right: a group of two opaque squares laid on
  // at half alpha, so their overlap is half blue, not blue over half red.
  std::string mask = "1 g 0 0 200 50 re f";
  std::string group = "1 0 0 rg 140 20 40 60 re f 0 0 1 rg 160 20 40 60 re f";
  page.Content =
      "1 0 0 rg 0 0 60 100 re f q /Multiply gs 0 0 1 rg 30 0 30 100 re f Q "
      "q /Masked gs 1 0 0 rg 70 0 60 100 re f Q "
      "q /Half gs /Group Do Q";
  page.Resources =
      "<< /ExtGState << /Multiply << /BM /Multiply >> /Masked << /SMask << /S /Luminosity /G 5 0 R "
      ">> >> "
      "/Half << /ca 0.5 >> >> /XObject << /Group 6 0 R >> >>";
  page.Objects = {
      "<< /Type /XObject /Subtype /Form /BBox [0 0 200 100] /Group << /S /Transparency /CS "
      "/DeviceGray >> /Length " +
          std::to_string(mask.size()) + " >>\nstream\n" + mask + "\nendstream",
      "<< /Type /XObject /Subtype /Form /BBox [0 0 200 100] /Group << /S /Transparency >> "
      "/Length " +
          std::to_string(group.size()) + " >>\nstream\n" + group + "\nendstream",
  };
  Picture picture = RenderBMP(OnePagePdf(page));
  ASSERT_TRUE(picture.Valid());
  EXPECT_EQ(picture.At(15, 50), kRed);
  EXPECT_EQ(picture.At(45, 50), 0x000000u);  // red times blue
  EXPECT_EQ(picture.At(100, 80), kRed);      // the mask is white below
  EXPECT_EQ(picture.At(100, 20), kWhite);    // and black above
  uint32_t overlap = picture.At(170, 50);
  EXPECT_NEAR(int(overlap >> 16), 128, 2) << std::hex << overlap;
  EXPECT_NEAR(int((overlap >> 8) & 0xFF), 128, 2) << std::hex << overlap;
  EXPECT_EQ(int(overlap & 0xFF), 255) << std::hex << overlap;
}

TEST(RenderPatterns, TilingCellsRepeatColouredAndUncoloured) {
  // A 20 x 20 cell with a 10 x 10 square in its lower-left corner; the coloured cell paints
  // it red, the uncoloured one takes blue from the colour given with the pattern.
  std::string coloured = "1 0 0 rg 0 0 10 10 re f";
  std::string uncoloured = "0 0 10 10 re f";
  OnePage page;
  page.Content = "/Pattern cs /P1 scn 0 0 100 100 re f /CS0 cs 0 0 1 /P2 scn 100 0 100 100 re f";
  page.Resources =
      "<< /Pattern << /P1 5 0 R /P2 6 0 R >> /ColorSpace << /CS0 [/Pattern /DeviceRGB] >> >>";
  auto cell = [](int paintType, const std::string& content) {
    return "<< /Type /Pattern /PatternType 1 /PaintType " + std::to_string(paintType) +
           " /TilingType 1 /BBox [0 0 20 20] /XStep 20 /YStep 20 /Resources << >> /Length " +
           std::to_string(content.size()) + " >>\nstream\n" + content + "\nendstream";
  };
  page.Objects = {cell(1, coloured), cell(2, uncoloured)};
  Picture picture = RenderBMP(OnePagePdf(page));
  ASSERT_TRUE(picture.Valid());
  // Page y 5 is picture row 94; cells repeat every 20 points.
  EXPECT_EQ(picture.At(5, 94), kRed);
  EXPECT_EQ(picture.At(45, 54), kRed);
  EXPECT_EQ(picture.At(15, 94), kWhite);
  EXPECT_EQ(picture.At(5, 84), kWhite);
  EXPECT_EQ(picture.At(105, 94), kBlue);
  EXPECT_EQ(picture.At(165, 34), kBlue);
  EXPECT_EQ(picture.At(115, 94), kWhite);

  // A step of a thousandth of a point still finishes, as one averaged pixel repeated.
  page.Objects[0] =
      "<< /Type /Pattern /PatternType 1 /PaintType 1 /TilingType 1 /BBox [0 0 0.001 0.001] "
      "/XStep 0.001 /YStep 0.001 /Resources << >> /Length 24 >>\nstream\n1 0 0 rg 0 0 1 1 re "
      "f\nendstream";
  picture = RenderBMP(OnePagePdf(page));
  ASSERT_TRUE(picture.Valid());
  EXPECT_EQ(picture.At(50, 50), kRed);
}

TEST(RenderContent, InvisibleType3TextAndShapesWithoutAppearances) {
  // Type 3 text in mode 3 runs no glyph procedure; a square and a circle annotation
  // without appearance streams are drawn from their colours and border.
  OnePage page;
  page.Content = "BT 3 Tr /T3 50 Tf 10 10 Td (a) Tj ET";
  page.Resources = "<< /Font << /T3 5 0 R >> >>";
  page.PageExtra = "/Annots [7 0 R 8 0 R]";
  page.Objects = {
      "<< /Type /Font /Subtype /Type3 /FontBBox [0 0 1 1] /FontMatrix [1 0 0 1 0 0] /CharProcs << "
      "/a 6 0 R >> "
      "/Encoding << /Differences [97 /a] >> /FirstChar 97 /LastChar 97 /Widths [1] >>",
      "<< /Length 22 >>\nstream\n1 0 0 1 0 0 d1 0 0 1 1 re f\nendstream",
      "<< /Type /Annot /Subtype /Square /Rect [100 10 140 50] /C [0 0 1] /IC [1 0 0] /BS << /W 4 "
      ">> >>",
      "<< /Type /Annot /Subtype /Circle /Rect [150 10 190 50] /IC [0 0 1] /Border [0 0 0] >>",
  };
  Picture picture = RenderBMP(OnePagePdf(page));
  ASSERT_TRUE(picture.Valid());
  EXPECT_EQ(picture.At(30, 70), kWhite);   // no glyph
  EXPECT_EQ(picture.At(120, 70), kRed);    // the square's inside
  EXPECT_EQ(picture.At(101, 70), kBlue);   // its border
  EXPECT_EQ(picture.At(170, 70), kBlue);   // the circle's centre
  EXPECT_EQ(picture.At(151, 51), kWhite);  // outside the circle, inside its rectangle
}

// ---- hostile pages finish within their bounds

TEST(RenderHostile, RecursionBombsAndBudgets) {
  // Forms that draw each other, each twice: bounded by nesting, operators and time.
  {
    OnePage page;
    page.Content = "/A Do";
    page.Resources = "<< /XObject << /A 5 0 R >> >>";
    std::string body = "/M gs /A Do /B Do";
    std::string stream =
        " /Length " + std::to_string(body.size()) + " >>\nstream\n" + body + "\nendstream";
    page.Objects = {
        "<< /Subtype /Form /BBox [0 0 10 10] /Resources << /XObject << /A 5 0 R /B 6 0 R >> "
        "/ExtGState << /M << /SMask << /G 5 0 R >> >> >> >>" +
            stream,
        "<< /Subtype /Form /BBox [0 0 10 10] /Resources << /XObject << /A 5 0 R /B 6 0 R >> >>" +
            stream};
    TDovudiPDFLibrary1112 pdf;
    ASSERT_EQ(pdf.LoadFromString(OnePagePdf(page), u""), 1);
    pdf.SelectedDocumentObject()->FStructure->Limits.RenderTimeBudgetMs = 2000;
    std::ostringstream out;
    EXPECT_EQ(pdf.RenderPageToStream(72, 1, 0, out), 1);
    EXPECT_TRUE(ReadBMP(out.str()).Valid());
    std::string error(pdf.FLastRenderError.begin(), pdf.FLastRenderError.end());
    EXPECT_EQ(error.rfind("Rendering exception: ", 0), 0u) << error;
    EXPECT_NE(error.find("\r\nToken position "), std::string::npos) << error;
  }
  // An operator limit keeps what was drawn before it.
  {
    OnePage page;
    page.Content = "1 0 0 rg 0 0 50 100 re f";
    for (int i = 0; i < 2000; ++i) page.Content += " 0 0 m";
    page.Content += " 0 0 1 rg 0 0 200 100 re f";
    TDovudiPDFLibrary1112 pdf;
    ASSERT_EQ(pdf.LoadFromString(OnePagePdf(page), u""), 1);
    pdf.SelectedDocumentObject()->FStructure->Limits.MaxRenderOperators = 1000;
    std::ostringstream out;
    ASSERT_EQ(pdf.RenderPageToStream(72, 1, 0, out), 1);
    Picture picture = ReadBMP(out.str());
    EXPECT_EQ(picture.At(25, 50), kRed);
    EXPECT_EQ(picture.At(100, 50), kWhite);
    EXPECT_FALSE(pdf.FLastRenderError.empty());
  }
  // Thousands of annotations, a deep q nest, singular matrices, junk operands.
  {
    OnePage page;
    std::string annots;
    for (int i = 0; i < 32000; ++i) annots += "7 0 R ";
    page.PageExtra = "/Annots [" + annots + "]";
    for (int i = 0; i < 10000; ++i) page.Content += "q ";
    page.Content += "0 0 0 0 0 0 cm 1 0 0 rg 0 0 200 100 re f ] ) >> {} 1 2 3 4 5 6 7 8 9 Tj";
    page.Objects = {"<< >>", "<< >>",
                    "<< /Type /Annot /Subtype /Square /Rect [0 0 10 10] /AP << /N 8 0 R >> >>",
                    "<< /BBox [0 0 1 1] /Length 22 >>\nstream\n0 0 1 rg 0 0 1 1 re f\nendstream"};
    std::u16string error;
    Picture picture = RenderBMP(OnePagePdf(page), 72, 1, &error);
    ASSERT_TRUE(picture.Valid());
    EXPECT_EQ(picture.At(100, 50), kWhite);  // nothing is drawn through a singular matrix
    EXPECT_EQ(picture.At(5, 95), kBlue);     // the annotations are
  }
}

TEST(RenderHostile, ImagesAndGlyphsThatAskTooMuch) {
  // A Flate bomb of 64 MB of zeros posing as a 8000 x 8000 grey image, an image that names
  // 100,000 x 100,000 pixels with almost no data, and a Type 3 glyph that shows itself.
  std::string zeros(64 << 20, '\0');
  std::string bomb(compressBound(zeros.size()), '\0');
  uLongf packed = bomb.size();
  ASSERT_EQ(compress2(reinterpret_cast<Bytef*>(bomb.data()), &packed,
                      reinterpret_cast<const Bytef*>(zeros.data()), zeros.size(), 9),
            Z_OK);
  bomb.resize(packed);
  OnePage page;
  page.Content =
      "q 200 0 0 100 0 0 cm /Bomb Do Q q 200 0 0 100 0 0 cm /Huge Do Q 1 0 0 rg 150 0 50 100 re f "
      // The shown string is longer than any in-place string, so that a glyph procedure
      // that frees it would be seen under the address sanitizer. Its glyphs fall beside
      // the page; each shows two more, so the page ends on its operator budget.
      "BT /T3 50 Tf 300 10 Td (aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa) Tj ET";
  page.Resources = "<< /XObject << /Bomb 5 0 R /Huge 6 0 R >> /Font << /T3 7 0 R >> >>";
  page.Objects = {
      "<< /Type /XObject /Subtype /Image /Width 8000 /Height 8000 /ColorSpace /DeviceGray "
      "/BitsPerComponent 8 "
      "/Filter /FlateDecode /Length " +
          std::to_string(bomb.size()) + " >>\nstream\n" + bomb + "\nendstream",
      "<< /Type /XObject /Subtype /Image /Width 100000 /Height 100000 /ColorSpace /DeviceRGB "
      "/BitsPerComponent 8 "
      "/Length 3 >>\nstream\nabc\nendstream",
      "<< /Type /Font /Subtype /Type3 /FontBBox [0 0 1 1] /FontMatrix [1 0 0 1 0 0] /CharProcs << "
      "/a 8 0 R >> "
      "/Encoding << /Differences [97 /a] >> /FirstChar 97 /LastChar 97 /Widths [1] "
      "/Resources << /Font << /T3 7 0 R >> >> >>",
      "<< /Length 33 >>\nstream\n1 0 0 1 0 0 d1 BT /T3 1 Tf (aa) Tj ET\nendstream",
  };
  TDovudiPDFLibrary1112 pdf;
  ASSERT_EQ(pdf.LoadFromString(OnePagePdf(page), u""), 1);
  pdf.SelectedDocumentObject()->FStructure->Limits.MaxRenderOperators = 1000000;  // a short run
  std::ostringstream out;
  ASSERT_EQ(pdf.RenderPageToStream(72, 1, 0, out), 1);
  const std::u16string error = pdf.FLastRenderError;
  Picture picture = ReadBMP(out.str());
  ASSERT_TRUE(picture.Valid());
  EXPECT_EQ(picture.At(175, 50), kRed);  // what follows the images is drawn
  EXPECT_NE(std::string(error.begin(), error.end()).find("operators"), std::string::npos);
}

}  // namespace
