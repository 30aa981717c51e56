// The imaging settings of the facade (FGDIPlusSettings) as a rendering through
// RenderPageToStream shows them: how images are sampled, which annotations are drawn as
// form fields, and the settings that are accepted and change nothing.
#include <gtest/gtest.h>

#include <functional>
#include <sstream>
#include <string>

#include "RenderFixtures.h"
#include "TestSupport.h"

using namespace tessaly;
using namespace tessaly_test;

namespace {

std::string GreyImage(int width, const std::string& samples) {
  return "<< /Type /XObject /Subtype /Image /Width " + std::to_string(width) +
         " /Height 1 /ColorSpace /DeviceGray /BitsPerComponent 8 /Length " +
         std::to_string(samples.size()) + " >>\nstream\n" + samples + "\nendstream";
}

// A 200 x 100 page: a black and a white pixel blown up over the left half (50 pixels
// each), and 10 one-pixel stripes enlarged three times (less than blown up) into the 30
// pixels from x = 150.
std::string SamplingPage() {
  std::string stripes;
  for (int i = 0; i < 10; ++i) stripes += char(i % 2 ? 255 : 0);
  OnePage page;
  page.Content = "q 100 0 0 100 0 0 cm /Big Do Q q 30 0 0 100 150 0 cm /Fine Do Q";
  page.Resources = "<< /XObject << /Big 5 0 R /Fine 6 0 R >> >>";
  page.Objects = {GreyImage(2, std::string("\x00\xFF", 2)), GreyImage(10, stripes)};
  return OnePagePdf(page);
}

Picture Render(const std::function<void(TGDIPlusSettings&)>& set) {
  TDovudiPDFLibrary1112 pdf;
  EXPECT_EQ(pdf.LoadFromString(SamplingPage(), u""), 1);
  set(pdf.FGDIPlusSettings);
  std::ostringstream out;
  EXPECT_EQ(pdf.RenderPageToStream(72, 1, 0, out), 1);
  return ReadBMP(out.str());
}

uint8_t Grey(const Picture& p, int x, int y) { return uint8_t(p.At(x, y) & 0xFF); }

// Pixels of the middle row from x0 to x1 that are neither black nor white.
int Blended(const Picture& p, int x0, int x1) {
  int blended = 0;
  for (int x = x0; x < x1; ++x) blended += Grey(p, x, 50) > 8 && Grey(p, x, 50) < 247 ? 1 : 0;
  return blended;
}

TEST(RenderSettings, ImageSamplingFollowsSmoothImagesAndAccurateInterpolation) {
  const struct {
    const char* Name;
    bool SmoothImages, AccurateInterpolation;
    bool BlownUpSmoothed;   // the blown-up pair is smoothed across its edge
    bool EnlargedSmoothed;  // the stripes enlarged three times are smoothed between them
  } cases[] = {
      {"defaults: hard pixels, accurate filter", false, true, false, true},
      {"smooth images", true, true, true, true},
      {"fast filter", false, false, false, false},
      {"smooth images with the fast filter", true, false, false, false},
  };
  for (const auto& c : cases) {
    const Picture p = Render([&](TGDIPlusSettings& s) {
      s.SmoothImages = c.SmoothImages;
      s.AccurateInterpolation = c.AccurateInterpolation;
    });
    ASSERT_TRUE(p.Valid()) << c.Name;
    // The halves themselves are what they are in every case.
    EXPECT_LT(Grey(p, 10, 50), 8) << c.Name;
    EXPECT_GT(Grey(p, 90, 50), 247) << c.Name;
    if (c.BlownUpSmoothed) {
      EXPECT_GE(Blended(p, 0, 100), 4) << c.Name;
    } else {
      EXPECT_EQ(Blended(p, 0, 100), 0) << c.Name;
    }
    if (c.EnlargedSmoothed) {
      EXPECT_GE(Blended(p, 151, 179), 9) << c.Name;  // at each of the nine edges
    } else {
      EXPECT_EQ(Blended(p, 151, 179), 0) << c.Name;
    }
  }
}

TEST(RenderSettings, SettingsWithoutAKnobHereChangeNothing) {
  const Picture defaults = Render([](TGDIPlusSettings&) {});
  ASSERT_TRUE(defaults.Valid());
  const struct {
    const char* Name;
    std::function<void(TGDIPlusSettings&)> Set;
  } cases[] = {
      {"UseGDIPlus off", [](TGDIPlusSettings& s) { s.UseGDIPlus = false; }},
      {"ProcessNullPath off", [](TGDIPlusSettings& s) { s.ProcessNullPath = false; }},
      {"UseGammaCorrection off", [](TGDIPlusSettings& s) { s.UseGammaCorrection = false; }},
      {"FileName elsewhere", [](TGDIPlusSettings& s) { s.FileName = "/nonexistent/library.so"; }},
  };
  for (const auto& c : cases) {
    const Picture p = Render(c.Set);
    EXPECT_EQ(p.Rgb, defaults.Rgb) << c.Name;
  }
}

TEST(RenderSettings, FormFieldsAreTheAnnotationsWithAFieldType) {
  // Blue appearances: a widget without /FT, a widget with /FT, a square.
  OnePage page;
  page.PageExtra = "/Annots [5 0 R 6 0 R 7 0 R]";
  page.Objects = {
      "<< /Type /Annot /Subtype /Widget /Rect [10 10 40 40] /AP << /N 8 0 R >> >>",
      "<< /Type /Annot /Subtype /Widget /FT /Tx /T (name) /Rect [60 10 90 40] /AP << /N 8 0 R >> "
      ">>",
      "<< /Type /Annot /Subtype /Square /Rect [110 10 140 40] /AP << /N 8 0 R >> >>",
      "<< /Type /XObject /Subtype /Form /BBox [0 0 1 1] /Length 22 >>\nstream\n0 0 1 rg 0 0 1 1 re "
      "f\nendstream",
  };
  const std::string pdf = OnePagePdf(page);
  const struct {
    const char* Name;
    bool FormFields, Annotations, FieldsOnly;
    bool Widget, Field, Square;  // drawn
  } cases[] = {
      {"defaults", true, true, false, true, true, true},
      {"form fields off", false, true, false, true, false, true},
      {"annotations off", true, false, false, false, true, false},
      {"form fields only", true, true, true, false, true, false},
  };
  for (const auto& c : cases) {
    TDovudiPDFLibrary1112 facade;
    ASSERT_EQ(facade.LoadFromString(pdf, u""), 1);
    facade.FGDIPlusSettings.RenderFormFields = c.FormFields;
    facade.FGDIPlusSettings.RenderAnnotations = c.Annotations;
    facade.FGDIPlusSettings.RenderFormFieldsOnly = c.FieldsOnly;
    std::ostringstream out;
    ASSERT_EQ(facade.RenderPageToStream(72, 1, 0, out), 1) << c.Name;
    const Picture p = ReadBMP(out.str());
    ASSERT_TRUE(p.Valid()) << c.Name;
    auto drawn = [&p](int x) { return p.At(x, 75) == 0x0000FF; };  // y = 25 from the bottom
    EXPECT_EQ(drawn(25), c.Widget) << c.Name;
    EXPECT_EQ(drawn(75), c.Field) << c.Name;
    EXPECT_EQ(drawn(125), c.Square) << c.Name;
  }
}

}  // namespace
