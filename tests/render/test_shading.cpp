// Shadings painted through their Cairo patterns: gradient ends and extension, radial
// circles, function-based rasters, triangle and patch meshes, hostile dictionaries and
// streams, and agreement with poppler and MuPDF on the same shadings.
#include <cairo.h>
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "RenderFixtures.h"
#include "TestSupport.h"
#include "core/DovudiPDFLibraryDocument.h"
#include "render/DovudiPDFLibraryColorSpace.h"
#include "render/DovudiPDFLibraryShading.h"

using namespace tessaly;
using namespace tessaly_test;

namespace {

// Doubles as "not painted": Paint fills the surface with white first, so a pixel the shading
// leaves alone reads back as exactly this value.
constexpr uint32_t kWhite = 0xFFFFFF;
constexpr uint32_t kRed = 0xFF0000;
constexpr uint32_t kBlue = 0x0000FF;

// With exponent 1 the colour is a straight blend: parameter 0.25 gives (0.75, 0, 0.25). The
// expected colours written as Rgb(1 - s, 0, s) rest on this.
const char* const kRedToBlue = "<< /FunctionType 2 /Domain [0 1] /C0 [1 0 0] /C1 [0 0 1] /N 1 >>";
// Red below 0.5, blue from there on.
const char* const kRedThenBlue =
    "<< /FunctionType 3 /Domain [0 1] /Bounds [0.5] /Encode [0 1 0 1] /Functions ["
    "<< /FunctionType 2 /Domain [0 1] /C0 [1 0 0] /C1 [1 0 0] /N 1 >> "
    "<< /FunctionType 2 /Domain [0 1] /C0 [0 0 1] /C1 [0 0 1] /N 1 >>] >>";

// A picture as 0xRRGGBB, rows from the top.
struct Pixels {
  // Both stay 0 when a shading could not be loaded, so the tests assert Width before they read
  // pixels.
  int Width = 0, Height = 0;
  std::vector<uint32_t> Rgb;
  // No bounds check: x and y must lie inside the picture. The index is widened to size_t before
  // the multiplication.
  uint32_t At(int x, int y) const { return Rgb[size_t(y) * Width + x]; }
};

int Channel(uint32_t rgb, int shift) { return int(rgb >> shift & 0xFF); }

// Takes the largest difference of the three channels, not their sum, so a tolerance of 2 allows
// every channel to be off by 2. FF0000 against FE0203 gives 3.
int Distance(uint32_t a, uint32_t b) {
  int worst = 0;
  for (int shift : {16, 8, 0})
    worst = std::max(worst, std::abs(Channel(a, shift) - Channel(b, shift)));
  return worst;
}

// Clamps before rounding, so a value slightly outside 0..1 cannot spill into the neighbouring
// channel. 0.5 becomes 127.5 and rounds up to 128, or 0x80.
uint32_t Rgb(double r, double g, double b) {
  auto byte = [](double v) { return uint32_t(std::lround(std::clamp(v, 0.0, 1.0) * 255)); };
  return byte(r) << 16 | byte(g) << 8 | byte(b);
}

// Pads to six digits so that colours with a zero red channel still read as RRGGBB in a failure
// message: blue prints as 0000FF.
std::string Hex(uint32_t rgb) {
  char text[16];
  std::snprintf(text, sizeof text, "%06X", rgb);
  return text;
}

// A macro rather than a function, so that a failure names the line of the test and callers can
// append more text with <<. Both arguments appear twice in the expansion, so they must be free of
// side effects.
#define EXPECT_NEAR_RGB(actual, expected, tolerance) \
  EXPECT_LE(Distance(actual, expected), tolerance) << Hex(actual) << " vs " << Hex(expected)

// Bits packed most significant first, as mesh streams hold them.
class BitWriter {
 public:
  // Writes the low `bits` bits of the value from the highest of them down, so Put(5, 3) appends 1,
  // 0, 1. Higher bits of the value are dropped. Fields may cross byte boundaries, since a byte is
  // stored whenever eight bits have gathered.
  void Put(uint32_t value, int bits) {
    for (int i = bits - 1; i >= 0; --i) {
      FByte = uint8_t(FByte << 1 | (value >> i & 1));
      if (++FCount == 8) Flush();
    }
  }
  // Fills the open byte with zero bits on the right: after the bits 101 it stores 10100000, or
  // 0xA0. On a byte boundary it adds nothing, so repeated calls do no harm.
  void Align() {
    if (FCount) {
      FByte = uint8_t(FByte << (8 - FCount));
      Flush();
    }
  }
  // Pads the last byte for good, so anything put afterwards starts on a new byte.
  std::string Bytes() {
    Align();
    return FBytes;
  }

 private:
  // Both the byte and the count are cleared: the count is what tells Put and Align that no byte is
  // open.
  void Flush() {
    FBytes += char(FByte);
    FByte = 0;
    FCount = 0;
  }
  std::string FBytes;
  uint8_t FByte = 0;
  int FCount = 0;
};

// Length comes from the size of the string, not from a terminator, because mesh data and deflated
// data may contain zero bytes.
std::string StreamObject(const std::string& entries, const std::string& data) {
  return "<< " + entries + " /Length " + std::to_string(data.size()) + " >>\nstream\n" + data +
         "\nendstream";
}

// The buffer starts at zlib's worst-case size. compress2 then sets `packed` to the size really
// used, and the string is cut to it. Failure gives an empty string, which the tests check for
// before building a document.
std::string Deflate(const std::string& data) {
  uLongf packed = compressBound(uLong(data.size()));
  std::string out(packed, '\0');
  if (compress2(reinterpret_cast<Bytef*>(out.data()), &packed,
                reinterpret_cast<const Bytef*>(data.data()), uLong(data.size()), 9) != Z_OK) {
    return {};
  }
  out.resize(packed);
  return out;
}

// A one-page document whose content paints object 5 with `sh`; `objects` are objects 5,
// 6, ... (the shading first).
struct ShadingDocument {
  // The media box starts at the origin and is as large as the picture, so one page unit is one
  // pixel at 72 dpi.
  ShadingDocument(const std::vector<std::string>& objects, int width, int height)
      : Width(width), Height(height) {
    OnePage page;
    page.Content = "/Sh0 sh";
    page.Resources = "<< /Shading << /Sh0 5 0 R >> >>";
    page.MediaBox = "[0 0 " + std::to_string(width) + " " + std::to_string(height) + "]";
    page.Objects = objects;
    Pdf = OnePagePdf(page);
    // Kept as a flag instead of being asserted here, since a constructor cannot abort the test
    // with a fatal assertion.
    Loaded = Document.LoadFromString(Pdf, u"") == lrOkay;
  }
  // Null when the document did not load. Object 5 is the first entry of `objects`, so the shading
  // has to come first in that list and its functions follow as 6, 7 and so on.
  TPDFObject* Shading() { return Loaded ? Document.GetObject(5) : nullptr; }
  // Page space to the pixels of a 72 dpi rendering, and those pixels.
  TPDFMatrix PageToDevice() const { return {1, 0, 0, -1, 0, double(Height)}; }
  // The whole page counts as visible. Tests that zoom in pass their own matrix and area to
  // LoadShading instead of these two.
  TPDFDeviceArea Picture() const { return {0, 0, double(Width), double(Height)}; }

  int Width, Height;
  // Kept so that the comparison with other renderers can write the very same document to disk.
  std::string Pdf;
  TPDFDocument Document;
  bool Loaded = false;
};

// Paints `paint` as `sh` would (clipped to its BBox) on white.
Pixels Paint(const TPDFShadingPaint& paint, const TPDFMatrix& toDevice, int width, int height) {
  // RGB24 stores each pixel in a 32-bit word with the top eight bits unused, which is why the copy
  // below masks them off.
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height);
  cairo_t* cr = cairo_create(surface);
  // The white ground is painted before the matrix and the clip are set, so it covers the whole
  // surface.
  cairo_set_source_rgb(cr, 1, 1, 1);
  cairo_paint(cr);
  cairo_matrix_t m;
  cairo_matrix_init(&m, toDevice.a, toDevice.b, toDevice.c, toDevice.d, toDevice.e, toDevice.f);
  cairo_set_matrix(cr, &m);
  // The BBox is in the shading's own coordinates, so the clip has to be made after the matrix is
  // set. Its four numbers are two opposite corners, which cairo_rectangle needs turned into a
  // corner, a width and a height.
  if (paint.HasBBox) {
    cairo_rectangle(cr, paint.BBox[0], paint.BBox[1], paint.BBox[2] - paint.BBox[0],
                    paint.BBox[3] - paint.BBox[1]);
    cairo_clip(cr);
  }
  cairo_set_source(cr, paint.Pattern.get());
  // Fills the whole clip area; where the pattern itself is transparent, such as beyond an end that
  // is not extended, the white stays. A Background in the paint is not drawn here.
  cairo_paint(cr);
  cairo_destroy(cr);
  // Cairo requires a flush before the pixel memory is read directly, or drawing still pending
  // could be missing from it.
  cairo_surface_flush(surface);
  Pixels out;
  out.Width = width;
  out.Height = height;
  const unsigned char* data = cairo_image_surface_get_data(surface);
  // The stride is in bytes and may be larger than four times the width, so each row is located
  // through it.
  const int stride = cairo_image_surface_get_stride(surface);
  for (int y = 0; y < height; ++y) {
    const auto* row = reinterpret_cast<const uint32_t*>(data + size_t(y) * stride);
    for (int x = 0; x < width; ++x) out.Rgb.push_back(row[x] & 0xFFFFFF);
  }
  cairo_surface_destroy(surface);
  return out;
}

// Loads object 5 of the document and paints it at 72 dpi; an empty picture (and the
// error in `error`) when the shading cannot be loaded.
Pixels LoadAndPaint(ShadingDocument& doc, std::string* error = nullptr,
                    std::unique_ptr<TPDFShadingPaint>* kept = nullptr) {
  std::string message;
  auto paint =
      LoadShading(doc.Shading(), nullptr, TPDFLimits{}, doc.PageToDevice(), doc.Picture(), message);
  // Written on success as well, so a message from an earlier call does not linger in the caller's
  // string.
  if (error) *error = message;
  if (!paint) return {};
  Pixels pixels = Paint(*paint, doc.PageToDevice(), doc.Width, doc.Height);
  // Handed over only on success and after painting. When loading fails, the caller's pointer keeps
  // whatever it held before, so tests check the picture's width before they use it.
  if (kept) *kept = std::move(paint);
  return pixels;
}

// Device pixel (x, y) of a 72 dpi picture of a page `height` high, as the page point at
// its centre.
void PixelCentre(int x, int y, int height, double& px, double& py) {
  // For a page 100 high, pixel (0, 0) is the page point (0.5, 99.5): half a pixel in from the left
  // and from the top, with y turned round because page y grows upwards.
  px = x + 0.5;
  py = height - y - 0.5;
}

// ---- axial

struct AxialExtendCase {
  bool Start, End;
};

// The axis runs from x = 20 to x = 80 on a page 100 wide, which leaves 20 units on either side
// where only an extension can paint.
TEST(ShadingAxial, EndsMiddleAndEachEndsExtension) {
  const AxialExtendCase cases[] = {{false, false}, {true, false}, {false, true}, {true, true}};
  for (const AxialExtendCase& c : cases) {
    SCOPED_TRACE(std::string("Extend [") + (c.Start ? "true " : "false ") +
                 (c.End ? "true]" : "false]"));
    ShadingDocument doc(
        {"<< /ShadingType 2 /ColorSpace /DeviceRGB /Coords [20 0 80 0] /Function 6 0 R /Extend [" +
             std::string(c.Start ? "true " : "false ") + (c.End ? "true" : "false") + "] >>",
         kRedToBlue},
        100, 20);
    Pixels pixels = LoadAndPaint(doc);
    ASSERT_EQ(pixels.Width, 100);
    auto expected = [](double x) {
      // The parameter at the pixel's centre along the 60-unit axis: pixel 49 gives 29.5 / 60,
      // about 0.49, so nearly equal parts of red and blue.
      double s = (x + 0.5 - 20) / 60;
      return Rgb(1 - s, 0, s);
    };
    EXPECT_NEAR_RGB(pixels.At(21, 10), expected(21), 2);
    EXPECT_NEAR_RGB(pixels.At(49, 10), expected(49), 2);
    EXPECT_NEAR_RGB(pixels.At(78, 10), expected(78), 2);
    EXPECT_EQ(pixels.At(5, 10), c.Start ? kRed : kWhite);
    // Close to the end of the axis and off its line: the extension must begin right at the end and
    // fill the full height, not just a band along the axis.
    EXPECT_EQ(pixels.At(18, 3), c.Start ? kRed : kWhite);
    EXPECT_EQ(pixels.At(95, 10), c.End ? kBlue : kWhite);
    EXPECT_EQ(pixels.At(81, 17), c.End ? kBlue : kWhite);
  }
}

// The curve and the step both fail if the gradient merely blends its two end colours, so this
// checks that enough stops are placed, and in the right places.
TEST(ShadingAxial, StopsFollowCurvedAndSteppedFunctions) {
  // Squared parameter: the middle of the axis is a quarter of the way to blue.
  ShadingDocument curved(
      {"<< /ShadingType 2 /ColorSpace /DeviceRGB /Coords [20 0 80 0] /Function 6 0 R >>",
       "<< /FunctionType 2 /Domain [0 1] /C0 [1 0 0] /C1 [0 0 1] /N 2 >>"},
      100, 20);
  Pixels pixels = LoadAndPaint(curved);
  ASSERT_EQ(pixels.Width, 100);
  for (int x : {25, 35, 49, 60, 70}) {
    // At pixel 49 the parameter is about 0.49 and its square about 0.24, so the expected colour is
    // still three quarters red.
    double s = (x + 0.5 - 20) / 60;
    EXPECT_NEAR_RGB(pixels.At(x, 10), Rgb(1 - s * s, 0, s * s), 2) << x;
  }
  // A step in the middle stays a step, even on a long axis; a Domain of [1 0] runs the
  // function backwards.
  for (const char* domain : {"[0 1]", "[1 0]"}) {
    // The step lies at x = 1000. On an axis of 2000 pixels even a narrow blend between two stops
    // would be several pixels wide and show up beside it.
    ShadingDocument stepped(
        {"<< /ShadingType 2 /ColorSpace /DeviceRGB /Coords [0 0 2000 0] /Domain " +
             std::string(domain) + " /Function 6 0 R >>",
         kRedThenBlue},
        2000, 4);
    pixels = LoadAndPaint(stepped);
    ASSERT_EQ(pixels.Width, 2000);
    // The character after the bracket is the first number of the Domain.
    const bool backwards = domain[1] == '1';
    // Pixel 998 has the parameter 0.49925 and pixel 1001 has 0.50075. The two pixels touching the
    // step, 999 and 1000, are left unchecked.
    EXPECT_EQ(pixels.At(998, 2), backwards ? kBlue : kRed) << domain;
    EXPECT_EQ(pixels.At(1001, 2), backwards ? kRed : kBlue) << domain;
  }
}

TEST(ShadingAxial, FollowsTheShadingToDeviceMatrixAndColourSpaces) {
  // A vertical axis in a grey space with a Background and a BBox.
  ShadingDocument doc(
      {"<< /ShadingType 2 /ColorSpace /DeviceGray /Coords [0 0 0 100] /Background [0.5] "
       "/BBox [0 0 50 100] /AntiAlias true /Function << /FunctionType 2 /Domain [0 1] /C0 [0] "
       "/C1 [1] /N 1 >> >>"},
      100, 100);
  // The paint is kept because the Background, the BBox and the antialiasing flag are handed on as
  // fields for whoever paints, and the picture alone would not show them all.
  std::unique_ptr<TPDFShadingPaint> paint;
  Pixels pixels = LoadAndPaint(doc, nullptr, &paint);
  ASSERT_TRUE(paint);
  EXPECT_EQ(paint->Type, 2);
  EXPECT_TRUE(paint->HasBackground);
  // The tolerance is one step of an 8-bit channel.
  EXPECT_NEAR(paint->Background.R, 0.5, 1.0 / 255);
  EXPECT_TRUE(paint->HasBBox);
  EXPECT_EQ(paint->BBox[2], 50);
  EXPECT_TRUE(paint->AntiAlias);
  // Page y grows upwards: the top rows are near white, the bottom ones near black.
  EXPECT_NEAR_RGB(pixels.At(10, 2), Rgb(0.975, 0.975, 0.975), 2);
  // Row 97 has its centre at page y 2.5, so the grey is 0.025; row 2 is at 97.5.
  EXPECT_NEAR_RGB(pixels.At(10, 97), Rgb(0.025, 0.025, 0.025), 2);
  EXPECT_EQ(pixels.At(75, 50), kWhite);  // outside the BBox

  // Components of a CMYK space, one function per component.
  ShadingDocument cmyk(
      {"<< /ShadingType 2 /ColorSpace /DeviceCMYK /Coords [0 0 100 0] /Extend [true true] "
       "/Function [6 0 R 6 0 R 7 0 R 7 0 R] >>",
       "<< /FunctionType 2 /Domain [0 1] /C0 [0] /C1 [1] /N 1 >>",
       "<< /FunctionType 2 /Domain [0 1] /C0 [0] /C1 [0] /N 1 >>"},
      100, 10);
  pixels = LoadAndPaint(cmyk);
  ASSERT_EQ(pixels.Width, 100);
  // The expected colours go through the library's own CMYK conversion. What is tested is that each
  // function feeds its own component and that the blend follows the conversion, not the conversion
  // itself.
  auto space = TPDFColorSpace::Device(4);
  for (int x : {0, 50, 99}) {
    // Cyan and magenta rise together while yellow and black stay 0, so functions assigned in the
    // wrong order would change the colour.
    const double s = (x + 0.5) / 100, components[4] = {s, s, 0, 0};
    double rgb[3];
    space->ToRGB(components, rgb);
    EXPECT_NEAR_RGB(pixels.At(x, 5), Rgb(rgb[0], rgb[1], rgb[2]), 3) << x;
  }
}

// ---- radial

TEST(ShadingRadial, ConcentricCentreEdgeAndExtension) {
  // The start circle has radius 0 and shares its centre with the end circle, so extending the
  // start has nothing left to paint and the two cases differ only outside radius 40.
  for (bool extend : {false, true}) {
    SCOPED_TRACE(extend ? "extended" : "not extended");
    ShadingDocument doc(
        {"<< /ShadingType 3 /ColorSpace /DeviceRGB /Coords [50 50 0 50 50 40] /Function 6 0 R "
         "/Extend [" +
             std::string(extend ? "true true" : "false false") + "] >>",
         kRedToBlue},
        100, 100);
    Pixels pixels = LoadAndPaint(doc);
    ASSERT_EQ(pixels.Width, 100);
    for (int x : {50, 60, 70, 85}) {
      double px, py;
      PixelCentre(x, 49, 100, px, py);
      // With a start radius of 0 the parameter is the distance from the centre over 40. Pixel 70
      // is the point (70.5, 50.5), about 20.5 away, so the parameter is about 0.51.
      const double s = std::hypot(px - 50, py - 50) / 40;
      EXPECT_NEAR_RGB(pixels.At(x, 49), Rgb(1 - s, 0, s), 2) << x;
    }
    // The centre of pixel 95 is 45.5 units from the middle, past the end circle's radius of 40.
    EXPECT_EQ(pixels.At(95, 49), extend ? kBlue : kWhite);
    EXPECT_EQ(pixels.At(2, 2), extend ? kBlue : kWhite);
  }
}

// The four combinations keep the two ends apart: each flag may change its own region and must
// leave the other as it was.
TEST(ShadingRadial, InnerCircleShowsOnlyWhenTheStartIsExtended) {
  // The start circle lies inside the end circle, off its centre.
  for (bool start : {false, true}) {
    for (bool end : {false, true}) {
      SCOPED_TRACE(std::string(start ? "start " : "") + (end ? "end" : ""));
      ShadingDocument doc(
          {"<< /ShadingType 3 /ColorSpace /DeviceRGB /Coords [40 50 10 50 50 40] /Function 6 0 R "
           "/Extend [" +
               std::string(start ? "true " : "false ") + (end ? "true" : "false") + "] >>",
           kRedToBlue},
          100, 100);
      Pixels pixels = LoadAndPaint(doc);
      ASSERT_EQ(pixels.Width, 100);
      EXPECT_EQ(pixels.At(40, 49), start ? kRed : kWhite);  // inside the start circle
      EXPECT_EQ(pixels.At(97, 3), end ? kBlue : kWhite);    // outside the end circle
      // Painted whatever the flags say. The pixel is about 35.5 units from the end circle's
      // centre, within its radius of 40, and well outside the start circle.
      EXPECT_NE(pixels.At(85, 49), kWhite);                 // between the circles
    }
  }
}

// ---- function-based

TEST(ShadingFunctionBased, QuadrantsThroughTheMatrixAndNothingOutside) {
  // Red from x, green from y (each 0 or 1 by half of the domain).
  const std::string quadrants =
      StreamObject("/FunctionType 4 /Domain [0 1 0 1] /Range [0 1 0 1 0 1]",
                   "{ 0.5 ge {1} {0} ifelse exch 0.5 ge {1} {0} ifelse exch 0 }");
  // The program finds y on top of the stack, turns it into 0 or 1, swaps, does the same for x,
  // swaps back and adds 0 for blue. The point (0.75, 0.25) leaves 1 0 0, which is red. The Matrix
  // lays the unit domain over the square from 10 to 90.
  ShadingDocument doc(
      {"<< /ShadingType 1 /ColorSpace /DeviceRGB /Matrix [80 0 0 80 10 10] /Function 6 0 R >>",
       quadrants},
      100, 100);
  std::unique_ptr<TPDFShadingPaint> paint;
  std::string error;
  Pixels pixels = LoadAndPaint(doc, &error, &paint);
  ASSERT_EQ(pixels.Width, 100) << error;
  // Page y up: the bottom-left quadrant (x, y < 0.5) is at the picture's lower left.
  EXPECT_EQ(pixels.At(25, 75), 0x000000u);
  EXPECT_EQ(pixels.At(75, 75), kRed);
  EXPECT_EQ(pixels.At(25, 25), 0x00FF00u);
  EXPECT_EQ(pixels.At(75, 25), 0xFFFF00u);
  // Each point lies five units outside one side of the square. A function-based shading has no
  // extension, so nothing may be painted there.
  for (auto [x, y] : {std::pair{5, 50}, {95, 50}, {50, 5}, {50, 95}}) {
    EXPECT_EQ(pixels.At(x, y), kWhite) << x << "," << y;
  }

  // The raster follows the device size, within its bound.
  cairo_surface_t* raster = nullptr;
  // Cairo lends this surface without adding a reference: it must not be destroyed here and lives
  // only as long as the pattern does.
  ASSERT_EQ(cairo_pattern_get_surface(paint->Pattern.get(), &raster), CAIRO_STATUS_SUCCESS);
  // The domain covers 80 by 80 page units, which are as many pixels at 72 dpi.
  EXPECT_EQ(cairo_image_surface_get_width(raster), 80);
  EXPECT_EQ(cairo_image_surface_get_height(raster), 80);
  // At this scale the domain would need 80000 by 2400 pixels, all inside the visible area, so both
  // sides have to be cut to the limit, each on its own.
  auto huge = LoadShading(doc.Shading(), nullptr, TPDFLimits{}, {1000, 0, 0, 30, 0, 0},
                          {0, 0, 1e6, 1e6}, error);
  ASSERT_TRUE(huge);
  ASSERT_EQ(cairo_pattern_get_surface(huge->Pattern.get(), &raster), CAIRO_STATUS_SUCCESS);
  EXPECT_EQ(cairo_image_surface_get_width(raster), TPDFLimits{}.MaxShadingRasterSide);
  EXPECT_EQ(cairo_image_surface_get_height(raster), TPDFLimits{}.MaxShadingRasterSide);

  // Zoomed in a thousand times on the middle of the domain: only what shows is rastered,
  // at full resolution.
  const TPDFMatrix zoom{1000, 0, 0, 1000, -49950, -49950};
  // The matrix sends page point (50, 50) to pixel position (50, 50), since 1000 * 50 - 49950 = 50.
  // The picture then shows just the page from 49.95 to 50.05, where the four quadrants meet.
  auto zoomed = LoadShading(doc.Shading(), nullptr, TPDFLimits{}, zoom, {0, 0, 100, 100}, error);
  ASSERT_TRUE(zoomed) << error;
  ASSERT_EQ(cairo_pattern_get_surface(zoomed->Pattern.get(), &raster), CAIRO_STATUS_SUCCESS);
  // The picture is 100 pixels wide, which leaves room for a small margin. The whole domain would
  // be 80000 pixels wide at this zoom.
  EXPECT_LE(cairo_image_surface_get_width(raster), 110);
  EXPECT_LE(cairo_image_surface_get_height(raster), 110);
  pixels = Paint(*zoomed, zoom, 100, 100);
  // This matrix does not flip y, so low page y is at the top and the quadrants appear upside down
  // compared with the first picture.
  EXPECT_EQ(pixels.At(45, 45), 0x000000u);
  EXPECT_EQ(pixels.At(55, 45), kRed);
  EXPECT_EQ(pixels.At(45, 55), 0x00FF00u);
  EXPECT_EQ(pixels.At(55, 55), 0xFFFF00u);
  // The far corners check that the cut raster still covers the picture right up to its borders.
  EXPECT_EQ(pixels.At(0, 0), 0x000000u);
  EXPECT_EQ(pixels.At(99, 99), 0xFFFF00u);
}

// ---- triangle meshes

// A vertex of a triangle mesh with 8-bit flag (types 4), coordinates and components.
void PutVertex(BitWriter& out, int flag, int x, int y, std::initializer_list<double> values) {
  // A negative flag means none is written, as lattice meshes need: their vertices carry no flag.
  if (flag >= 0) out.Put(uint32_t(flag), 8);
  out.Put(uint32_t(x), 8);
  out.Put(uint32_t(y), 8);
  // Scales 0..1 to a full byte, which the Decode array turns back into 0..1. Coordinates are
  // written as they are and must fit in 0..255.
  for (double v : values) out.Put(uint32_t(std::lround(v * 255)), 8);
  // Each vertex ends on a byte boundary. With 8-bit fields that already holds, so nothing is
  // added.
  out.Align();
}

// Decoding coordinates from 0 to 255 makes the stored byte equal to the page coordinate.
// BitsPerFlag is left to the callers, because the lattice has no flags.
const char* const kByteMeshRGB =
    "/ColorSpace /DeviceRGB /BitsPerCoordinate 8 /BitsPerComponent 8 /Decode [0 255 0 255 0 1 0 1 "
    "0 1]";

// Barycentric weights of page point (px, py) in triangle a, b, c.
void Weights(const double (&t)[3][2], double px, double py, double (&w)[3]) {
  // Twice the signed area of the triangle, so the three corners must not lie on one line. Either
  // winding works, as the sign cancels in the divisions. In the triangle (10,10), (90,10), (10,90)
  // it is 6400, and the point (30,30) gets the weights 0.5, 0.25 and 0.25.
  const double det =
      (t[1][1] - t[2][1]) * (t[0][0] - t[2][0]) + (t[2][0] - t[1][0]) * (t[0][1] - t[2][1]);
  w[0] = ((t[1][1] - t[2][1]) * (px - t[2][0]) + (t[2][0] - t[1][0]) * (py - t[2][1])) / det;
  w[1] = ((t[2][1] - t[0][1]) * (px - t[2][0]) + (t[0][0] - t[2][0]) * (py - t[2][1])) / det;
  w[2] = 1 - w[0] - w[1];
}

// Gives the reference colour apart from the renderer: the corner colours weighted at the pixel's
// centre. The pixel should lie inside the triangle, since outside it a weight turns negative.
uint32_t Gouraud(const double (&t)[3][2], const double (&colors)[3][3], int x, int y, int height) {
  double px, py, w[3];
  PixelCentre(x, y, height, px, py);
  Weights(t, px, py, w);
  double rgb[3];
  for (int i = 0; i < 3; ++i)
    rgb[i] = w[0] * colors[0][i] + w[1] * colors[1][i] + w[2] * colors[2][i];
  return Rgb(rgb[0], rgb[1], rgb[2]);
}

// Four vertices make two triangles: flag 0 starts a triangle of three vertices, while flag 1
// reuses the last two corners of the one before and adds one.
TEST(ShadingTriangleMesh, FreeFormTrianglesAndAStripVertex) {
  BitWriter data;
  PutVertex(data, 0, 10, 10, {1, 0, 0});
  PutVertex(data, 0, 90, 10, {0, 1, 0});
  PutVertex(data, 0, 10, 90, {0, 0, 1});
  PutVertex(data, 1, 90, 90, {1, 1, 1});  // with the second and third vertices
  ShadingDocument doc(
      {StreamObject("/ShadingType 4 /BitsPerFlag 8 " + std::string(kByteMeshRGB), data.Bytes())},
      100, 100);
  std::unique_ptr<TPDFShadingPaint> paint;
  std::string error;
  Pixels pixels = LoadAndPaint(doc, &error, &paint);
  ASSERT_EQ(pixels.Width, 100) << error;
  EXPECT_EQ(paint->MeshPatches, 2u);
  EXPECT_FALSE(paint->MeshTruncated);
  const double first[3][2] = {{10, 10}, {90, 10}, {10, 90}};
  const double firstColors[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  const double second[3][2] = {{90, 10}, {10, 90}, {90, 90}};
  const double secondColors[3][3] = {{0, 1, 0}, {0, 0, 1}, {1, 1, 1}};
  // Picture rows count from the top: page y 10 is row 89.
  for (auto [x, y] : {std::pair{12, 87}, {86, 87}, {12, 13}, {30, 70}, {40, 60}}) {
    // The triangles meet on the line x + y = 100 in page units. Pixel (40, 60) is the point (40.5,
    // 39.5), with a sum of 80, and so belongs to the first one.
    EXPECT_NEAR_RGB(pixels.At(x, y), Gouraud(first, firstColors, x, y, 100), 3) << x << "," << y;
  }
  for (auto [x, y] : {std::pair{87, 12}, {70, 30}, {60, 40}}) {
    EXPECT_NEAR_RGB(pixels.At(x, y), Gouraud(second, secondColors, x, y, 100), 3) << x << "," << y;
  }
  EXPECT_EQ(pixels.At(5, 50), kWhite);
  EXPECT_EQ(pixels.At(95, 50), kWhite);
}

// Two rows of two vertices form one cell, drawn as two triangles. The expected colours depend on
// the cell being split from (90,10) to (10,90), because the other diagonal would blend different
// corners.
TEST(ShadingTriangleMesh, LatticeRows) {
  BitWriter data;
  PutVertex(data, -1, 10, 10, {1, 0, 0});
  PutVertex(data, -1, 90, 10, {0, 1, 0});
  PutVertex(data, -1, 10, 90, {0, 0, 1});
  PutVertex(data, -1, 90, 90, {1, 1, 1});
  ShadingDocument doc(
      {StreamObject("/ShadingType 5 /VerticesPerRow 2 " + std::string(kByteMeshRGB), data.Bytes())},
      100, 100);
  std::unique_ptr<TPDFShadingPaint> paint;
  std::string error;
  Pixels pixels = LoadAndPaint(doc, &error, &paint);
  ASSERT_EQ(pixels.Width, 100) << error;
  EXPECT_EQ(paint->MeshPatches, 2u);
  const double lower[3][2] = {{10, 10}, {90, 10}, {10, 90}};
  const double lowerColors[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  const double upper[3][2] = {{90, 10}, {90, 90}, {10, 90}};
  const double upperColors[3][3] = {{0, 1, 0}, {1, 1, 1}, {0, 0, 1}};
  for (auto [x, y] : {std::pair{12, 87}, {30, 60}}) {
    EXPECT_NEAR_RGB(pixels.At(x, y), Gouraud(lower, lowerColors, x, y, 100), 3) << x << "," << y;
  }
  for (auto [x, y] : {std::pair{87, 12}, {70, 30}}) {
    EXPECT_NEAR_RGB(pixels.At(x, y), Gouraud(upper, upperColors, x, y, 100), 3) << x << "," << y;
  }
}

// The vertices carry one parameter instead of colours, and the function has to be applied after
// the parameter is interpolated. Blending the colours of the corners is right only where the
// function is straight.
TEST(ShadingTriangleMesh, FunctionOfTheParameterIsSplitWhereItBends) {
  // t runs from 0 on the left to 1 on the right.
  BitWriter data;
  PutVertex(data, 0, 10, 10, {0});
  PutVertex(data, 0, 90, 10, {1});
  PutVertex(data, 0, 10, 90, {0});
  const std::string stream = StreamObject(
      "/ShadingType 4 /ColorSpace /DeviceRGB /BitsPerCoordinate 8 /BitsPerComponent 8 /BitsPerFlag "
      "8 "
      "/Decode [0 255 0 255 0 1] /Function 6 0 R",
      data.Bytes());
  // A straight function needs the triangle alone.
  ShadingDocument linear({stream, kRedToBlue}, 100, 100);
  std::unique_ptr<TPDFShadingPaint> paint;
  Pixels pixels = LoadAndPaint(linear, nullptr, &paint);
  ASSERT_EQ(pixels.Width, 100);
  EXPECT_EQ(paint->MeshPatches, 1u);
  // The centre of pixel 30 is 20.5 units into a triangle 80 wide, so the parameter is about 0.26.
  EXPECT_NEAR_RGB(pixels.At(30, 80), Rgb(1 - 20.5 / 80, 0, 20.5 / 80), 3);
  // A step is drawn as a step, not as a blend of its sides.
  ShadingDocument stepped({stream, kRedThenBlue}, 100, 100);
  pixels = LoadAndPaint(stepped, nullptr, &paint);
  ASSERT_EQ(pixels.Width, 100);
  // The step runs down the triangle at x = 50, where the parameter is 0.5. The pieces along it
  // must be small for the edge to look sharp, so there are many of them, yet still within the
  // limit.
  EXPECT_GT(paint->MeshPatches, 16u);
  EXPECT_LE(paint->MeshPatches, TPDFLimits{}.MaxShadingPatches);
  EXPECT_NEAR_RGB(pixels.At(30, 80), kRed, 8);
  // The nearest checks are at parameters of about 0.41 and 0.58, close enough to the step to catch
  // a wide blend but not the last narrow pieces.
  EXPECT_NEAR_RGB(pixels.At(42, 85), kRed, 8);
  EXPECT_NEAR_RGB(pixels.At(56, 85), kBlue, 8);
  EXPECT_NEAR_RGB(pixels.At(70, 85), kBlue, 8);
}

// ---- patch meshes

// A Coons patch over the square 12..90 (edges through its thirds), or with flag 2 the
// patch right of it sharing its right edge. 8-bit coordinates and components.
void PutPatch(BitWriter& out, int flag, const std::vector<std::pair<int, int>>& points,
              const std::vector<std::vector<double>>& colors) {
  // Writes what it is given without checking counts: flag 0 needs 12 points for a Coons patch or
  // 16 for a tensor patch, and four colours. Flags 1 to 3 need four points and two colours fewer,
  // as those come from the patch before.
  out.Put(uint32_t(flag), 8);
  for (auto [x, y] : points) {
    out.Put(uint32_t(x), 8);
    out.Put(uint32_t(y), 8);
  }
  for (const auto& color : colors) {
    for (double v : color) out.Put(uint32_t(std::lround(v * 255)), 8);
  }
  out.Align();
}

// Runs up the left side, along the top, down the right side and back along the bottom. The control
// points are 26 units apart on straight sides, so position and parameter grow in step and the
// colours inside can be computed exactly.
const std::vector<std::pair<int, int>> kSquareBoundary = {{12, 12}, {12, 38}, {12, 64}, {12, 90},
                                                          {38, 90}, {64, 90}, {90, 90}, {90, 64},
                                                          {90, 38}, {90, 12}, {64, 12}, {38, 12}};
// In the order of the corners on that path: red at (12,12), green at (12,90), blue at (90,90),
// white at (90,12).
const std::vector<std::vector<double>> kSquareColors = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {1, 1, 1}};

// The colour of the square patch at picture pixel (x, y): bilinear between its corners.
uint32_t SquareColor(int x, int y, int height) {
  double px, py;
  PixelCentre(x, y, height, px, py);
  // Maps the 78-unit square to 0..1 in both directions. Pixel (50, 50) is the point (50.5, 49.5),
  // so u is about 0.49 and v about 0.48, and each corner gives roughly a quarter.
  const double u = (px - 12) / 78, v = (py - 12) / 78;
  double rgb[3];
  for (int i = 0; i < 3; ++i) {
    rgb[i] = (1 - u) * (1 - v) * kSquareColors[0][i] + (1 - u) * v * kSquareColors[1][i] +
             u * v * kSquareColors[2][i] + u * (1 - v) * kSquareColors[3][i];
  }
  return Rgb(rgb[0], rgb[1], rgb[2]);
}

// The second patch carries only eight points and two colours; the rest must be taken from the
// right edge of the first. A wrong edge or a wrong direction along it shows in the colours near
// the shared corners.
TEST(ShadingPatchMesh, CoonsCornersAndASharedEdge) {
  BitWriter data;
  PutPatch(data, 0, kSquareBoundary, kSquareColors);
  // Shares the right edge (90,90)..(90,12): blue at its top, white at its bottom.
  PutPatch(data, 2,
           {{116, 12}, {142, 12}, {168, 12}, {168, 38}, {168, 64}, {168, 90}, {142, 90}, {116, 90}},
           {{0, 0, 0}, {1, 1, 0}});
  ShadingDocument doc(
      {StreamObject("/ShadingType 6 /BitsPerFlag 8 " + std::string(kByteMeshRGB), data.Bytes())},
      180, 100);
  std::unique_ptr<TPDFShadingPaint> paint;
  std::string error;
  Pixels pixels = LoadAndPaint(doc, &error, &paint);
  ASSERT_EQ(pixels.Width, 180) << error;
  EXPECT_EQ(paint->MeshPatches, 2u);
  for (auto [x, y] :
       {std::pair{13, 86}, {13, 11}, {88, 11}, {88, 86}, {50, 50}, {30, 40}, {70, 75}}) {
    EXPECT_NEAR_RGB(pixels.At(x, y), SquareColor(x, y, 100), 4) << x << "," << y;
  }
  // Pixels a few units from the corners (page y 90 is the picture's row 10).
  EXPECT_NEAR_RGB(pixels.At(92, 11), Rgb(0, 0, 1), 16);   // the shared corner (90,90)
  // The tolerance is wide because the pixel is not on the corner: its centre is 2.5 units into a
  // patch 78 wide, which alone moves a channel by about 8 of 255.
  EXPECT_NEAR_RGB(pixels.At(92, 87), Rgb(1, 1, 1), 16);   // the shared corner (90,12)
  EXPECT_NEAR_RGB(pixels.At(166, 87), Rgb(0, 0, 0), 16);  // the new corner (168,12)
  EXPECT_NEAR_RGB(pixels.At(166, 11), Rgb(1, 1, 0), 16);  // the new corner (168,90)
  EXPECT_EQ(pixels.At(5, 50), kWhite);
  EXPECT_EQ(pixels.At(175, 50), kWhite);
}

TEST(ShadingPatchMesh, TensorPatchWithCoonsInnerPointsDrawsTheCoonsPatch) {
  BitWriter coons, tensor;
  PutPatch(coons, 0, kSquareBoundary, kSquareColors);
  std::vector<std::pair<int, int>> points = kSquareBoundary;
  // The inner points a Coons patch implies for this square: the crossings of its thirds, listed in
  // the same turning order as the boundary.
  points.insert(points.end(), {{38, 38}, {38, 64}, {64, 64}, {64, 38}});
  PutPatch(tensor, 0, points, kSquareColors);
  ShadingDocument coonsDoc(
      {StreamObject("/ShadingType 6 /BitsPerFlag 8 " + std::string(kByteMeshRGB), coons.Bytes())},
      100, 100);
  ShadingDocument tensorDoc(
      {StreamObject("/ShadingType 7 /BitsPerFlag 8 " + std::string(kByteMeshRGB), tensor.Bytes())},
      100, 100);
  Pixels a = LoadAndPaint(coonsDoc), b = LoadAndPaint(tensorDoc);
  ASSERT_EQ(a.Width, 100);
  ASSERT_EQ(b.Width, 100);
  int worst = 0;
  // Compares the two pictures pixel by pixel, outline included, so a difference in shape counts as
  // much as one in colour.
  for (size_t i = 0; i < a.Rgb.size(); ++i) worst = std::max(worst, Distance(a.Rgb[i], b.Rgb[i]));
  EXPECT_LE(worst, 2);
}

TEST(ShadingPatchMesh, LargePiecesReachingOutOfSightAreSplitAndStayInPlace) {
  BitWriter coons;
  PutPatch(coons, 0, kSquareBoundary, kSquareColors);
  BitWriter triangle;
  PutVertex(triangle, 0, 10, 10, {1, 0, 0});
  PutVertex(triangle, 0, 90, 10, {0, 1, 0});
  PutVertex(triangle, 0, 10, 90, {0, 0, 1});
  ShadingDocument patchDoc(
      {StreamObject("/ShadingType 6 /BitsPerFlag 8 " + std::string(kByteMeshRGB), coons.Bytes())},
      100, 100);
  ShadingDocument triangleDoc(
      {StreamObject("/ShadingType 4 /BitsPerFlag 8 " + std::string(kByteMeshRGB),
                    triangle.Bytes())},
      100, 100);
  // A hundredfold around page point (40, 40): the pieces span thousands of pixels.
  const TPDFMatrix zoom{100, 0, 0, -100, -3950, 4050};
  // The zoom sends page point (40, 40) to pixel position (50, 50), so the picture shows the page
  // from 39.5 to 40.5 while the square patch is 7800 pixels wide.
  const TPDFDeviceArea picture{0, 0, 100, 100};
  std::string error;
  auto patch = LoadShading(patchDoc.Shading(), nullptr, TPDFLimits{}, zoom, picture, error);
  auto gouraud = LoadShading(triangleDoc.Shading(), nullptr, TPDFLimits{}, zoom, picture, error);
  ASSERT_TRUE(patch && gouraud) << error;
  // A few pieces around the picture are kept, the rest is left out unseen.
  EXPECT_GE(patch->MeshPatches, 1u);
  // A loose upper bound: it fails if the pieces outside the picture were kept, without fixing how
  // the splitting is done.
  EXPECT_LE(patch->MeshPatches, 64u);
  EXPECT_GE(gouraud->MeshPatches, 1u);
  EXPECT_LE(gouraud->MeshPatches, 64u);
  EXPECT_FALSE(patch->MeshTruncated);
  const Pixels patchPixels = Paint(*patch, zoom, 100, 100);
  const Pixels trianglePixels = Paint(*gouraud, zoom, 100, 100);
  const double corners[3][2] = {{10, 10}, {90, 10}, {10, 90}};
  const double colors[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  TPDFMatrix back;
  // PixelCentre assumes 72 dpi, so here the page points are found through the inverse of the zoom.
  ASSERT_TRUE(zoom.Invert(back));
  // Samples a grid of 7 by 7 pixels. All of them lie in both shapes, since x + y is about 80 here
  // and the triangle reaches to 100.
  for (int y = 5; y < 100; y += 15) {
    for (int x = 5; x < 100; x += 15) {
      double px, py;
      back.Apply(x + 0.5, y + 0.5, px, py);
      const double u = (px - 12) / 78, v = (py - 12) / 78;
      double rgb[3], w[3];
      for (int i = 0; i < 3; ++i) {
        rgb[i] = (1 - u) * (1 - v) * kSquareColors[0][i] + (1 - u) * v * kSquareColors[1][i] +
                 u * v * kSquareColors[2][i] + u * (1 - v) * kSquareColors[3][i];
      }
      EXPECT_NEAR_RGB(patchPixels.At(x, y), Rgb(rgb[0], rgb[1], rgb[2]), 3) << x << "," << y;
      Weights(corners, px, py, w);
      for (int i = 0; i < 3; ++i)
        rgb[i] = w[0] * colors[0][i] + w[1] * colors[1][i] + w[2] * colors[2][i];
      // The tolerance is tight on purpose: the visible piece is a tiny part of the original, and
      // an error in placing it or in its corner colours would shift the whole picture.
      EXPECT_NEAR_RGB(trianglePixels.At(x, y), Rgb(rgb[0], rgb[1], rgb[2]), 3) << x << "," << y;
    }
  }
}

// ---- hostile input

TEST(ShadingHostile, BadDictionariesGiveNoPatternAndAReason) {
  // One vertex serves as the data of all the mesh cases, so that they differ in their
  // dictionaries.
  BitWriter vertex;
  PutVertex(vertex, 0, 10, 10, {1, 0, 0});
  const std::string bytes = vertex.Bytes();
  auto mesh = [&](const std::string& entries) {
    return StreamObject("/ShadingType 4 " + entries, bytes);
  };
  // Declares two inputs and three outputs: the wrong number of inputs for an axial shading or a
  // mesh, and the right one for the function-based cases, which fail for another reason.
  const std::string twoInputs =
      StreamObject("/FunctionType 4 /Domain [0 1 0 1] /Range [0 1 0 1 0 1]", "{ pop }");
  const std::string grey = "<< /FunctionType 2 /Domain [0 1] /C0 [0] /C1 [1] /N 1 >>";
  // The number 1.7e308 written out, because PDF has no exponent notation. It fits in a double, but
  // the distance from its negative to itself does not, and that is what the case is about.
  const std::string huge = "17" + std::string(307, '0');
  auto dict = [](const std::string& entries) { return "<< " + entries + " >>"; };
  const std::string rgb = "/ColorSpace /DeviceRGB ";
  // The cases append entries to these bases and thereby repeat keys, such as a second /ColorSpace.
  // They count on the later value being the one that is read.
  const std::string axial = "/ShadingType 2 " + rgb + "/Coords [0 0 1 0] /Function 6 0 R";
  const std::string function = "/ShadingType 1 " + rgb + "/Function 6 0 R ";
  const std::string bits = rgb + "/BitsPerCoordinate 8 /BitsPerComponent 8 /BitsPerFlag 8 ";
  const std::string decode = "/Decode [0 1 0 1 0 1 0 1 0 1]";
  struct Case {
    const char* Name;
    std::vector<std::string> Objects;
  } cases[] = {
      {"not a dictionary", {"[1 2 3]"}},
      {"unknown type", {dict("/ShadingType 8 " + rgb)}},
      {"mesh as a dictionary", {dict("/ShadingType 4 " + bits + decode)}},
      {"no colour space", {dict("/ShadingType 2 /Coords [0 0 1 0] /Function 6 0 R"), kRedToBlue}},
      {"pattern colour space", {dict(axial + " /ColorSpace /Pattern"), kRedToBlue}},
      {"axial without function", {dict("/ShadingType 2 " + rgb + "/Coords [0 0 1 0]")}},
      {"axial with a two-input function", {dict(axial), twoInputs}},
      {"function-based with a one-input function", {dict(function), kRedToBlue}},
      {"one output for three components", {dict(axial), grey}},
      {"two functions for three components", {dict(axial + " /Function [6 0 R 6 0 R]"), grey}},
      {"axial coords short", {dict(axial + " /Coords [0 0 1]"), kRedToBlue}},
      {"radial negative radius",
       {dict(axial + " /ShadingType 3 /Coords [0 0 -1 0 0 5]"), kRedToBlue}},
      {"singular matrix", {dict(function + "/Matrix [1 1 1 1 0 0]"), twoInputs}},
      {"empty domain", {dict(function + "/Domain [0 0 0 1]"), twoInputs}},
      {"BitsPerCoordinate 0", {mesh(bits + decode + " /BitsPerCoordinate 0")}},
      {"BitsPerCoordinate 33", {mesh(bits + decode + " /BitsPerCoordinate 33")}},
      {"BitsPerComponent 0", {mesh(bits + decode + " /BitsPerComponent 0")}},
      {"BitsPerFlag 9", {mesh(bits + decode + " /BitsPerFlag 9")}},
      {"no BitsPerFlag", {mesh(rgb + "/BitsPerCoordinate 8 /BitsPerComponent 8 " + decode)}},
      {"Decode short", {mesh(bits + "/Decode [0 1 0 1 0 1]")}},
      {"Decode short for a function",
       {mesh(bits + "/Decode [0 1 0 1] /Function 6 0 R"), kRedToBlue}},
      {"Decode not numbers", {mesh(bits + "/Decode [0 1 0 1 0 1 0 1 0 /x]")}},
      {"Decode too wide", {mesh(bits + "/Decode [-" + huge + " " + huge + " 0 1 0 1 0 1 0 1]")}},
      {"mesh function of two inputs",
       {mesh(bits + "/Decode [0 1 0 1 0 1] /Function 6 0 R"), twoInputs}},
      {"lattice of one column",
       {StreamObject("/ShadingType 5 /VerticesPerRow 1 " + rgb +
                         "/BitsPerCoordinate 8 /BitsPerComponent 8 " + decode,
                     bytes)}},
  };
  for (const Case& c : cases) {
    ShadingDocument doc(c.Objects, 10, 10);
    // Ensures that a null result below comes from the shading and not from a document that failed
    // to load.
    ASSERT_TRUE(doc.Loaded) << c.Name;
    std::string error;
    auto paint =
        LoadShading(doc.Shading(), nullptr, TPDFLimits{}, doc.PageToDevice(), doc.Picture(), error);
    EXPECT_FALSE(paint) << c.Name;
    // A refusal has to come with a reason, as LoadAndPaint and its callers have nothing else to
    // report.
    EXPECT_FALSE(error.empty()) << c.Name;
  }
}

TEST(ShadingHostile, LoweredLimitsBoundTheMeshAndItsBytes) {
  // A thousand Coons patches of four bytes each (30 bits, padded), all zeros; the
  // caller's limits, not the defaults, decide how many are read. Deflated, since the
  // byte bound is on decoded data (stored bytes are already in memory).
  const std::string data = Deflate(std::string(size_t(1000) * 4, '\0'));
  ASSERT_FALSE(data.empty());
  ShadingDocument coons(
      {StreamObject("/ShadingType 6 /ColorSpace /DeviceGray /BitsPerCoordinate 1 "
                    "/BitsPerComponent 1 /BitsPerFlag 2 /Decode [0 100 0 100 0 1] "
                    "/Filter /FlateDecode",
                    data)},
      100, 100);
  ASSERT_TRUE(coons.Loaded);
  std::string error;
  TPDFLimits limits;
  // Far fewer than the thousand patches in the data, so reaching exactly 40 shows that the limit
  // passed in is the one applied.
  limits.MaxShadingPatches = 40;
  auto few =
      LoadShading(coons.Shading(), nullptr, limits, coons.PageToDevice(), coons.Picture(), error);
  ASSERT_TRUE(few) << error;
  EXPECT_EQ(few->MeshPatches, 40u);
  EXPECT_TRUE(few->MeshTruncated);
  // Fewer bytes than ten patches take: fewer than ten are read, and the bound on
  // patches is not what stopped them.
  limits = TPDFLimits{};
  // Thirty bytes hold seven whole patches of four bytes. The test asks only for one to nine, so it
  // does not depend on exactly where the decoding stops.
  limits.MaxShadingMeshBytes = 30;
  auto cut =
      LoadShading(coons.Shading(), nullptr, limits, coons.PageToDevice(), coons.Picture(), error);
  ASSERT_TRUE(cut) << error;
  EXPECT_GT(cut->MeshPatches, 0u);
  EXPECT_LT(cut->MeshPatches, 10u);
  // The flag reports that a bound on drawing was hit; data that ends early, even through the byte
  // limit, does not set it.
  EXPECT_FALSE(cut->MeshTruncated);
}

TEST(ShadingHostile, MeshesClaimingMillionsOfElementsStopAtTheBound) {
  // Ten million Coons patches of four bytes each, all zeros, deflated to a few kilobytes.
  const std::string patches = Deflate(std::string(size_t(10000000) * 4, '\0'));
  // An empty result would mean that compression failed, and the document would then test nothing.
  ASSERT_FALSE(patches.empty());
  // One-bit coordinates and components, a two-bit flag: 2 + 24 + 4 bits per patch.
  ShadingDocument coons(
      {StreamObject("/ShadingType 6 /ColorSpace /DeviceGray /BitsPerCoordinate 1 "
                    "/BitsPerComponent 1 /BitsPerFlag 2 /Decode [0 100 0 100 0 1] "
                    "/Filter /FlateDecode",
                    patches)},
      100, 100);
  std::unique_ptr<TPDFShadingPaint> paint;
  std::string error;
  Pixels pixels = LoadAndPaint(coons, &error, &paint);
  ASSERT_EQ(pixels.Width, 100) << error;
  // Exactly the limit: reading goes on up to it and then stops, and the patches read so far are
  // still drawn.
  EXPECT_EQ(paint->MeshPatches, TPDFLimits{}.MaxShadingPatches);
  EXPECT_TRUE(paint->MeshTruncated);

  // A lattice naming ten million vertices per row over a few bytes: nothing to draw,
  // nothing allocated for the row.
  ShadingDocument lattice(
      {StreamObject("/ShadingType 5 /VerticesPerRow 10000000 /ColorSpace /DeviceRGB "
                    "/BitsPerCoordinate 8 /BitsPerComponent 8 /Decode [0 1 0 1 0 1 0 1 0 1]",
                    std::string(600, '\0'))},
      10, 10);
  // Six hundred bytes are 120 vertices of five bytes each, far short of one row. The result is a
  // valid paint without pieces, not an error.
  auto empty = LoadShading(lattice.Shading(), nullptr, TPDFLimits{}, lattice.PageToDevice(),
                           lattice.Picture(), error);
  ASSERT_TRUE(empty) << error;
  EXPECT_EQ(empty->MeshPatches, 0u);

  // Rows longer than the bound allows are read as far as it reaches.
  const std::string rows = Deflate(std::string(size_t(3) * 1000000 * 5, '\0'));
  // Three rows of a million vertices, five bytes each, would make nearly four million triangles,
  // two for each cell.
  ShadingDocument wide(
      {StreamObject("/ShadingType 5 /VerticesPerRow 1000000 /ColorSpace /DeviceRGB "
                    "/BitsPerCoordinate 8 /BitsPerComponent 8 /Decode [0 1 0 1 0 1 0 1 0 1] "
                    "/Filter /FlateDecode",
                    rows)},
      10, 10);
  auto bounded = LoadShading(wide.Shading(), nullptr, TPDFLimits{}, wide.PageToDevice(),
                             wide.Picture(), error);
  ASSERT_TRUE(bounded) << error;
  EXPECT_EQ(bounded->MeshPatches, TPDFLimits{}.MaxShadingPatches);
  EXPECT_TRUE(bounded->MeshTruncated);

  // Free-form triangles with a function that wants splitting everywhere: the pieces
  // stay within the bound too. Small triangles over a 20 x 20 page ...
  auto strip = [](int spread) {
    BitWriter out;
    // The first three vertices start the strip and each later one adds a triangle, so 60000
    // vertices make 59998. The parameter alternates between 0 and 1, so every triangle has corners
    // on both sides of the function's step.
    for (int i = 0; i < 60000; ++i) {
      PutVertex(out, i < 3 ? 0 : 1, 2 + (i * 37) % spread, 2 + (i * 91) % spread, {(i % 2) * 1.0});
    }
    return StreamObject(
        "/ShadingType 4 /ColorSpace /DeviceRGB /BitsPerCoordinate 8 /BitsPerComponent 8 "
        "/BitsPerFlag 8 /Decode [0 255 0 255 0 1] /Function 6 0 R",
        out.Bytes());
  };
  ShadingDocument small({strip(4), kRedThenBlue}, 20, 20);
  // LoadAndPaint replaces the pointer only on success, so the mesh from above is dropped first and
  // cannot be taken for the new one.
  paint.reset();
  pixels = LoadAndPaint(small, &error, &paint);
  ASSERT_EQ(pixels.Width, 20) << error;
  // Exactly one piece for each triangle: none is split, and none is left out either.
  EXPECT_EQ(paint->MeshPatches, 59998u);  // splitting them all would pass the bound
  EXPECT_FALSE(paint->MeshTruncated);
  // ... and larger ones, each covering most of the page: the area bound stops them.
  ShadingDocument overlapping({strip(16), kRedThenBlue}, 20, 20);
  pixels = LoadAndPaint(overlapping, &error, &paint);
  ASSERT_EQ(pixels.Width, 20) << error;
  // Fewer pieces than triangles, so reading stopped early, while the lower bound below makes sure
  // that a good part was drawn first.
  EXPECT_LT(paint->MeshPatches, 59998u);
  EXPECT_GT(paint->MeshPatches, 10000u);
  EXPECT_TRUE(paint->MeshTruncated);
}

TEST(ShadingHostile, DamagedMeshDataDrawsWhatIsWhole) {
  BitWriter data;
  PutVertex(data, 0, 10, 10, {1, 0, 0});
  PutVertex(data, 0, 90, 10, {0, 1, 0});
  PutVertex(data, 0, 10, 90, {0, 0, 1});
  PutVertex(data, 0, 90, 90, {1, 1, 1});  // a new triangle that never ends
  PutVertex(data, 0, 50, 90, {1, 1, 1});
  std::string bytes = data.Bytes();
  bytes += "\x01\x02";  // half a vertex
  ShadingDocument doc(
      {StreamObject("/ShadingType 4 /BitsPerFlag 8 " + std::string(kByteMeshRGB), bytes)}, 100,
      100);
  std::unique_ptr<TPDFShadingPaint> paint;
  std::string error;
  Pixels pixels = LoadAndPaint(doc, &error, &paint);
  ASSERT_EQ(pixels.Width, 100) << error;
  // Only the first three vertices make a triangle. The fourth and fifth begin another, whose last
  // vertex has two of its six bytes, so it is dropped and the load still succeeds.
  EXPECT_EQ(paint->MeshPatches, 1u);

  // A patch that shares an edge with no patch before it is left out; a flag past 3 ends
  // the reading.
  BitWriter patches;
  // The edge flag comes first in the stream, with nothing before it to share. The patch is skipped
  // but its bytes must still be consumed in full, or the next patch would be read from the wrong
  // place.
  PutPatch(patches, 1,
           {{116, 12}, {142, 12}, {168, 12}, {168, 38}, {168, 64}, {168, 90}, {142, 90}, {116, 90}},
           {{0, 0, 0}, {1, 1, 0}});
  PutPatch(patches, 0, kSquareBoundary, kSquareColors);
  // The 8-bit flag field can hold 7, which names no edge. The good patch after it must stay
  // unread, so the count below is 1 and not 2.
  PutPatch(patches, 7, kSquareBoundary, kSquareColors);
  PutPatch(patches, 0, kSquareBoundary, kSquareColors);
  ShadingDocument patchDoc(
      {StreamObject("/ShadingType 6 /BitsPerFlag 8 " + std::string(kByteMeshRGB), patches.Bytes())},
      100, 100);
  pixels = LoadAndPaint(patchDoc, &error, &paint);
  ASSERT_EQ(pixels.Width, 100) << error;
  EXPECT_EQ(paint->MeshPatches, 1u);
  EXPECT_NEAR_RGB(pixels.At(50, 50), SquareColor(50, 50, 100), 4);
}

// Checks that extreme coordinates neither lose the shading nor fail to load. Only "not white" is
// asked of the middle pixel; the exact colour is left open.
TEST(ShadingHostile, FarCoordinatesStillPaint) {
  // A Coons patch and a triangle reaching a billion units out, and huge circles.
  BitWriter patch;
  PutPatch(patch, 0, kSquareBoundary, kSquareColors);
  BitWriter triangle;
  PutVertex(triangle, 0, 0, 0, {1, 0, 0});
  PutVertex(triangle, 0, 255, 0, {0, 1, 0});
  PutVertex(triangle, 0, 0, 255, {0, 0, 1});
  // A byte step is about 19.6 million units. Byte 51 decodes to exactly 50, the middle of the
  // page, and it lies inside both shapes, so each of them covers the whole page.
  const std::string far =
      "/ColorSpace /DeviceRGB /BitsPerCoordinate 8 /BitsPerComponent 8 /BitsPerFlag 8 "
      "/Decode [-999999950 4000000050 -999999950 4000000050 0 1 0 1 0 1]";
  const std::vector<std::vector<std::string>> shadings = {
      {StreamObject("/ShadingType 6 " + far, patch.Bytes())},
      {StreamObject("/ShadingType 4 " + far, triangle.Bytes())},
      {"<< /ShadingType 3 /ColorSpace /DeviceRGB /Coords [-1000000000 0 1000000000 1000000000 0 "
       "2000000000] "
       "/Extend [true false] /Function 6 0 R >>",
       kRedToBlue},
      {"<< /ShadingType 2 /ColorSpace /DeviceRGB /Coords [-1000000000000 0 1000000000000 1] "
       "/Extend [false true] "
       "/Function 6 0 R >>",
       kRedToBlue},
  };
  for (const auto& objects : shadings) {
    ShadingDocument doc(objects, 100, 100);
    std::string error;
    Pixels pixels = LoadAndPaint(doc, &error);
    ASSERT_EQ(pixels.Width, 100) << error;
    // The start of the shading object names the failing case, since the list has no names of its
    // own.
    EXPECT_NE(pixels.At(50, 50), kWhite) << objects[0].substr(0, 40);
  }
}

// ---- agreement with poppler and MuPDF

struct PPM {
  int Width = 0, Height = 0;
  std::vector<uint32_t> Rgb;
};

// Reads the binary form (P6) with 8-bit channels. Anything else returns a picture of width 0,
// which Mismatch counts as entirely different.
PPM ReadPPM(const std::string& bytes) {
  PPM out;
  size_t at = 0;
  auto token = [&]() {
    std::string text;
    while (at < bytes.size()) {
      // A comment runs to the end of its line. The newline stays unread and is then treated as
      // white space.
      if (bytes[at] == '#') {
        while (at < bytes.size() && bytes[at] != '\n') ++at;
      } else if (std::isspace(uint8_t(bytes[at]))) {
        // Stops on the white space after a token without consuming it, which the step to the pixel
        // data relies on.
        if (!text.empty()) break;
        ++at;
      } else {
        text += bytes[at++];
      }
    }
    return text;
  };
  if (token() != "P6") return out;
  const int width = std::atoi(token().c_str()), height = std::atoi(token().c_str());
  if (std::atoi(token().c_str()) != 255 || width <= 0 || height <= 0) return out;
  // Exactly one white-space byte separates the header from the pixels. Skipping more could swallow
  // pixel bytes that happen to have the value of a space or a newline.
  ++at;
  if (bytes.size() - at < size_t(width) * height * 3) return out;
  out.Width = width;
  out.Height = height;
  for (size_t i = 0; i < size_t(width) * height; ++i, at += 3) {
    out.Rgb.push_back(uint32_t(uint8_t(bytes[at])) << 16 | uint32_t(uint8_t(bytes[at + 1])) << 8 |
                      uint8_t(bytes[at + 2]));
  }
  return out;
}

// Pixels (in %) of `ours` that differ from `theirs` by more than `tolerance` in a channel.
// Pixels on the shading's outline are left out: renderers smooth edges differently.
double Mismatch(const Pixels& ours, const PPM& theirs, int tolerance) {
  // A picture of another size, or one that could not be read, counts as a total mismatch instead
  // of being indexed out of range.
  if (theirs.Width != ours.Width || theirs.Height != ours.Height) return 100;
  // A pixel counts as an edge when one of its four neighbours in our own picture differs by more
  // than 48 in a channel. The other picture is not consulted, so an outline drawn in a different
  // place there still counts against it.
  auto onEdge = [&](int x, int y) {
    for (auto [dx, dy] : {std::pair{-1, 0}, {1, 0}, {0, -1}, {0, 1}}) {
      const int nx = x + dx, ny = y + dy;
      if (nx >= 0 && ny >= 0 && nx < ours.Width && ny < ours.Height &&
          Distance(ours.At(x, y), ours.At(nx, ny)) > 48) {
        return true;
      }
    }
    return false;
  };
  size_t bad = 0;
  for (int y = 0; y < ours.Height; ++y) {
    for (int x = 0; x < ours.Width; ++x) {
      bad += !onEdge(x, y) &&
             Distance(ours.At(x, y), theirs.Rgb[size_t(y) * theirs.Width + x]) > tolerance;
    }
  }
  // The share is taken of all pixels, with those on edges in the total too. For 100 by 100 pixels,
  // 50 bad ones make 0.5.
  return 100.0 * bad / ours.Rgb.size();
}

TEST(ShadingOracle, PopplerAndMuPDFPaintTheSameShadings) {
  // The comparison needs both programs, so it is skipped rather than failed where one of them is
  // not installed.
  if (!HaveTool("pdftoppm") || !HaveTool("mutool")) GTEST_SKIP() << "pdftoppm or mutool missing";
  BitWriter tensor;
  // The first twelve points are the boundary, its sides bent in and out; the last four are the
  // inner points. They are uneven, so mixing up their order would change the picture.
  std::vector<std::pair<int, int>> bent = {
      {12, 12}, {2, 38},  {22, 64}, {12, 90}, {38, 99}, {64, 80}, {90, 90}, {99, 64},
      {80, 38}, {90, 12}, {64, 2},  {38, 22}, {30, 30}, {50, 70}, {70, 70}, {70, 50}};
  PutPatch(tensor, 0, bent, kSquareColors);
  BitWriter coonsT;
  coonsT.Put(0, 8);
  for (auto [x, y] : kSquareBoundary) {
    coonsT.Put(uint32_t(x), 8);
    coonsT.Put(uint32_t(y), 8);
  }
  // One parameter for each corner instead of three colour components, going 0, 1, 0, 1 around the
  // square. The function then turns the interpolated parameter into a colour: with exponent 3, a
  // parameter of 0.5 is one eighth of the way to blue.
  for (int t : {0, 255, 0, 255}) coonsT.Put(uint32_t(t), 8);
  // The objects are laid out as ShadingDocument takes them, the shading first. The program of the
  // function-based case turns x and y into x * y, x and y, so all three channels vary.
  struct Case {
    const char* Name;
    std::vector<std::string> Objects;
  } cases[] = {
      {"axial, start extended",
       {"<< /ShadingType 2 /ColorSpace /DeviceRGB /Coords [30 20 70 80] /Extend [true false] "
        "/Function 6 0 R >>",
        kRedToBlue}},
      {"radial cone, end extended, circles shrinking",
       {"<< /ShadingType 3 /ColorSpace /DeviceRGB /Coords [25 50 20 60 50 8] /Extend [false true] "
        "/Function 6 0 R >>",
        kRedToBlue}},
      {"radial cone, start extended, circles growing",
       {"<< /ShadingType 3 /ColorSpace /DeviceRGB /Coords [35 50 15 65 50 8] /Extend [true false] "
        "/Function 6 0 R >>",
        kRedToBlue}},
      {"radial cone, end extended, circles growing",
       {"<< /ShadingType 3 /ColorSpace /DeviceRGB /Coords [30 50 5 55 50 15] /Extend [false true] "
        "/Function 6 0 R >>",
        kRedToBlue}},
      {"radial cone, both extended",
       {"<< /ShadingType 3 /ColorSpace /DeviceRGB /Coords [30 40 5 60 60 20] /Extend [true true] "
        "/Function 6 0 R >>",
        kRedToBlue}},
      {"radial, nested, end extended",
       {"<< /ShadingType 3 /ColorSpace /DeviceRGB /Coords [45 50 10 50 50 35] /Extend [false true] "
        "/Function 6 0 R >>",
        kRedToBlue}},
      {"function-based",
       {"<< /ShadingType 1 /ColorSpace /DeviceRGB /Domain [0 1 0 1] /Matrix [60 20 -20 60 30 10] "
        "/Function 6 0 R >>",
        StreamObject("/FunctionType 4 /Domain [0 1 0 1] /Range [0 1 0 1 0 1]",
                     "{ 2 copy mul 3 1 roll }")}},
      {"tensor patch",
       {StreamObject("/ShadingType 7 /BitsPerFlag 8 " + std::string(kByteMeshRGB),
                     tensor.Bytes())}},
      {"Coons patch with a function",
       {StreamObject("/ShadingType 6 /ColorSpace /DeviceRGB /BitsPerCoordinate 8 /BitsPerComponent "
                     "8 /BitsPerFlag 8 "
                     "/Decode [0 255 0 255 0 1] /Function 6 0 R",
                     coonsT.Bytes()),
        "<< /FunctionType 2 /Domain [0 1] /C0 [1 0 0] /C1 [0 0 1] /N 3 >>"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    ShadingDocument doc(c.Objects, 100, 100);
    std::string error;
    Pixels ours = LoadAndPaint(doc, &error);
    ASSERT_EQ(ours.Width, 100) << error;
    const auto dir = TempDir();
    WriteFile(dir / "shading.pdf", doc.Pdf);
    // With -singlefile the program adds only the .ppm extension to the given name and no page
    // number, so the file read back below is poppler.ppm.
    ASSERT_EQ(
        RunCommand("pdftoppm -r 72 -singlefile " + ShellQuote((dir / "shading.pdf").string()) +
                   " " + ShellQuote((dir / "poppler").string()))
            .ExitCode,
        0);
    // mutool chooses the output format from the extension of the file name; the last argument is
    // the page.
    ASSERT_EQ(RunCommand("mutool draw -q -r 72 -o " + ShellQuote((dir / "mupdf.ppm").string()) +
                         " " + ShellQuote((dir / "shading.pdf").string()) + " 1")
                  .ExitCode,
              0);
    const PPM poppler = ReadPPM(ReadFile(dir / "poppler.ppm"));
    const PPM mupdf = ReadPPM(ReadFile(dir / "mupdf.ppm"));
    // Edges are drawn with and without anti-aliasing and colours stepped differently:
    // a few pixels may differ, the shading itself may not.
    EXPECT_LT(Mismatch(ours, poppler, 24), 0.5);
    // Fewer than 50 of the 10000 pixels may be off by more than 24 in a channel, and each program
    // is held to that separately, so a failure tells which one disagrees.
    EXPECT_LT(Mismatch(ours, mupdf, 24), 0.5);
  }
}

}  // namespace
