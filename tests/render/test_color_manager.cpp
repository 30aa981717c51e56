// The colour manager and the colour spaces built on it: the CMYK ink table, the plain
// CMYK formula, L*a*b*, rounding, Separation and DeviceN through each alternate, Indexed
// palettes, the page's cs / sc rules and what the rendered page shows.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "RenderFixtures.h"
#include "core/DovudiPDFLibraryStructure.h"
#include "render/DovudiPDFLibraryColorManager.h"
#include "render/DovudiPDFLibraryColorSpace.h"
#include "render/DovudiPDFLibraryImageDecoder.h"

namespace tessaly {
namespace {

using tessaly_test::OnePage;
using tessaly_test::OnePagePdf;
using tessaly_test::Picture;
using tessaly_test::RenderBMP;

// The measured ink colours the manager interpolates between (C M Y K -> R G B).
const double kCorners[16][3] = {
    {1, 1, 1},
    {0.1373, 0.1216, 0.1255},
    {1, 0.949, 0},
    {0.1098, 0.102, 0},
    {0.9255, 0, 0.549},
    {0.1412, 0, 0},
    {0.9294, 0.1098, 0},
    {0.1333, 0, 0},
    {0, 0.6784, 0.9373},
    {0, 0.0588, 0.1412},
    {0, 0.651, 0.4549},
    {0, 0.0745, 0},
    {0.1804, 0.1922, 0.5725},
    {0, 0, 0.0078},
    {0.2118, 0.2119, 0.2235},
    {0, 0, 0},
};

// 0x00BBGGRR from bytes.
TPDFColorValue Packed(int r, int g, int b) {
  // The bytes are not masked, so each argument must lie in 0..255; a larger one would spill into
  // the next channel. Packed(0, 173, 239) gives 0xEFAD00, blue in the high byte.
  return TPDFColorValue(r) | TPDFColorValue(g) << 8 | TPDFColorValue(b) << 16;
}

// The table's colour for any CMYK, each corner weighted by the product of its inks'
// closeness: written out here, not through the manager's own loop.
TPDFColorValue TableColor(double c, double m, double y, double k) {
  // Bit 3 of the corner number stands for cyan, bit 2 for magenta, bit 1 for yellow and bit 0 for
  // black, which is the order of the rows in kCorners. Corner 8 (binary 1000) is therefore pure
  // cyan. The sixteen weights add up to 1; with all four inks at 0.5 each weight is 1/16 and the
  // result is the plain mean of the rows.
  const double inks[4] = {c, m, y, k};
  double rgb[3] = {0, 0, 0};
  for (int corner = 0; corner < 16; ++corner) {
    double weight = 1;
    for (int i = 0; i < 4; ++i) weight *= (corner >> (3 - i)) & 1 ? inks[i] : 1 - inks[i];
    for (int ch = 0; ch < 3; ++ch) rgb[ch] += weight * kCorners[corner][ch];
  }
  // nearbyint follows the current rounding mode, by default ties to even, which is the rounding
  // the manager is held to below. Adding 0.5 and truncating would differ on values such as 2.5.
  return Packed(int(std::nearbyint(rgb[0] * 255)), int(std::nearbyint(rgb[1] * 255)),
                int(std::nearbyint(rgb[2] * 255)));
}

// Colours are compared as text so that a failure prints readable hex. The digits come out in
// packed order, blue first: pure red reads 0000FF.
std::string Hex(TPDFColorValue color) {
  char text[16];
  std::snprintf(text, sizeof text, "%06X", unsigned(color));
  return text;
}

// Checks the default table conversion at its sixteen corners with exact equality, then between
// them against TableColor.
TEST(ColorManager, CMYKCornersAndInBetween) {
  TPDFSimpleColorManager manager;
  EXPECT_TRUE(manager.FixedGamma());
  for (int corner = 0; corner < 16; ++corner) {
    // The shift binds tighter than the mask, so this reads (corner >> 3) & 1 and so on, the same
    // bit order that TableColor uses.
    const TPDFCMYKColor cmyk{double(corner >> 3 & 1), double(corner >> 2 & 1),
                             double(corner >> 1 & 1), double(corner & 1)};
    const TPDFRGBColor rgb = manager.CMYK2RGB(cmyk);
    // Exact comparison of doubles works here because at a corner one weight is exactly 1 and the
    // others exactly 0, so no rounding error enters the sum.
    EXPECT_EQ(rgb.Red, kCorners[corner][0]) << corner;
    EXPECT_EQ(rgb.Green, kCorners[corner][1]) << corner;
    EXPECT_EQ(rgb.Blue, kCorners[corner][2]) << corner;
  }
  // Full cyan is the press's cyan, full black a warm dark grey.
  EXPECT_EQ(Hex(manager.RGB2Color(manager.CMYK2RGB({1, 0, 0, 0}))), Hex(Packed(0, 173, 239)));
  // From the black row: 0.1373 * 255 = 35.01, 0.1216 * 255 = 31.01 and 0.1255 * 255 = 32.00, hence
  // 35, 31, 32.
  EXPECT_EQ(Hex(manager.RGB2Color(manager.CMYK2RGB({0, 0, 0, 1}))), Hex(Packed(35, 31, 32)));
  // The first point weighs all corners alike, the second has no black so half of the corners drop
  // out, and the last two mix unequal inks with light and heavy black.
  const double points[][4] = {
      {0.5, 0.5, 0.5, 0.5}, {0.2, 0.7, 0.1, 0}, {0.9, 0.05, 0.6, 0.3}, {0.33, 0.33, 0.33, 0.9}};
  for (const auto& p : points) {
    EXPECT_EQ(Hex(manager.RGB2Color(manager.CMYK2RGB({p[0], p[1], p[2], p[3]}))),
              Hex(TableColor(p[0], p[1], p[2], p[3])))
        << p[0] << " " << p[1] << " " << p[2] << " " << p[3];
  }
}

TEST(ColorManager, PlainCMYKFormulaWithoutFixedGamma) {
  TPDFSimpleColorManager manager;
  // Switching fixed gamma off replaces the table with (1 - ink) * (1 - black) for each channel.
  manager.SetFixedGamma(false);
  // The fourth row tells this formula from the subtractive one: (1 - 0.2) * (1 - 0.5) = 0.4,
  // whereas 1 - (0.2 + 0.5) would give 0.3.
  const struct {
    TPDFCMYKColor In;
    TPDFRGBColor Out;
  } cases[] = {
      {{0, 0, 0, 0}, {1, 1, 1}},
      {{1, 0, 0, 0}, {0, 1, 1}},
      {{0, 0, 0, 1}, {0, 0, 0}},
      {{0.2, 0.4, 0.6, 0.5}, {0.4, 0.3, 0.2}},
      {{0.5, 0, 1, 0.25}, {0.375, 0.75, 0}},
  };
  for (const auto& c : cases) {
    const TPDFRGBColor rgb = manager.CMYK2RGB(c.In);
    // Inputs like 0.2 have no exact binary form, so the products are compared with a tiny
    // tolerance instead of for equality.
    EXPECT_NEAR(rgb.Red, c.Out.Red, 1e-12);
    EXPECT_NEAR(rgb.Green, c.Out.Green, 1e-12);
    EXPECT_NEAR(rgb.Blue, c.Out.Blue, 1e-12);
  }
}

TEST(ColorManager, RGBRoundsTiesToEvenAndClamps) {
  TPDFSimpleColorManager manager;
  // Expected values are in packed order, so 0x0000FF is red. Out-of-range channels are clamped
  // before packing: 1.2 becomes 255 and -0.5 becomes 0, with no carry into a neighbouring byte. A
  // NaN channel must come out as 0; it needs its own row because it compares false with both
  // bounds of a clamp.
  const struct {
    TPDFRGBColor In;
    TPDFColorValue Out;
  } cases[] = {
      {{1, 0, 0}, 0x0000FF},
      {{0, 1, 0}, 0x00FF00},
      {{0, 0, 1}, 0xFF0000},
      {{1.2, -0.5, 0}, 0x0000FF},
      {{0.5, 2.5 / 255, 3.5 / 255}, Packed(128, 2, 4)},  // 127.5 -> 128, 2.5 -> 2, 3.5 -> 4
      {{NAN, 0, 0}, 0},
  };
  for (const auto& c : cases) EXPECT_EQ(Hex(manager.RGB2Color(c.In)), Hex(c.Out));
}

TEST(ColorManager, LabToRGB) {
  TPDFSimpleColorManager manager;
  // The rows run under the manager's initial a*, b* range of -128..127, so none of their a* or b*
  // values is clamped. Those with a* = b* = 0 must come out neutral, with equal red, green and
  // blue.
  const struct {
    TPDFLabColor In;
    int R, G, B;
  } cases[] = {
      {{100, 0, 0}, 255, 255, 255}, {{0, 0, 0}, 0, 0, 0},         {{50, 20, -30}, 122, 109, 168},
      {{50, 0, 0}, 119, 119, 119},  {{150, 0, 0}, 255, 255, 255},  // L above 100 counts as 100
      {{60, 50, 50}, 211, 102, 60},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Hex(manager.RGB2Color(manager.Lab2RGB(c.In))), Hex(Packed(c.R, c.G, c.B)))
        << c.In.L << " " << c.In.a << " " << c.In.b;
  }
  // a* and b* are clamped to the manager's range.
  manager.SetLabRange(-10, 10, -10, 10);
  // Equality with the colour of the boundary values shows where the clamp lands; the next check
  // pins that colour itself, so the two calls cannot agree on a wrong result.
  EXPECT_EQ(manager.RGB2Color(manager.Lab2RGB({60, 50, 50})),
            manager.RGB2Color(manager.Lab2RGB({60, 10, 10})));
  EXPECT_EQ(Hex(manager.RGB2Color(manager.Lab2RGB({60, 50, 50}))), Hex(Packed(161, 138, 128)));
}

// The white point is accepted when Y is exactly 1 and X and Z are positive; the refused rows below
// break one of these conditions each.
TEST(ColorManager, WhitePointTakesOnlyYOfOne) {
  TPDFSimpleColorManager manager;
  const TPDFXYZColor initial = manager.WhitePoint();
  EXPECT_EQ(initial.X, 0.9505);
  EXPECT_EQ(initial.Y, 1.0);
  EXPECT_EQ(initial.Z, 1.089);
  EXPECT_TRUE(manager.SetWhitePoint(0.9642, 1, 0.8249));
  EXPECT_EQ(manager.WhitePoint().Z, 0.8249);
  // A refused white point puts the initial one back.
  const double refused[][3] = {
      {0.9642, 0.5, 0.8249}, {0.9642, -5.0, 0.8249}, {0, 1, 1}, {1, 1, -1}};
  for (const auto& w : refused) {
    // A valid white point is set again in each round. Without it, the manager would already hold
    // the initial one from the previous refusal, and the reset could not be observed.
    ASSERT_TRUE(manager.SetWhitePoint(0.9642, 1, 0.8249));
    EXPECT_FALSE(manager.SetWhitePoint(w[0], w[1], w[2]));
    EXPECT_EQ(manager.WhitePoint().X, 0.9505);
    EXPECT_EQ(manager.WhitePoint().Z, 1.089);
  }
  // The white point calls above leave the a*, b* range at its initial -128..127.
  EXPECT_EQ(manager.LabAMin(), -128);
  EXPECT_EQ(manager.LabBMax(), 127);
}

// ------------------------------------------------------------------ colour spaces

struct TColorSpaceTest : ::testing::Test {
  // The helpers below return raw pointers to objects made through this arena, and the tests do not
  // delete them. The framework builds a new fixture for each test, so no objects carry over.
  TPDFStructure Arena;
  // All spaces of one test convert through this single manager. Its Lab range and white point are
  // shared state: a conversion in one space can change what another space returns next, so the
  // order of calls in a test matters.
  std::shared_ptr<TPDFSimpleColorManager> Manager = std::make_shared<TPDFSimpleColorManager>();

  TPDFObject* Object(const std::string& text) { return Arena.Decode(text); }
  // The parse result is dereferenced at once, so the text must be a well-formed array.
  TPDFArray* Array(const std::string& text) { return Arena.Decode(text)->AsArray(); }

  // The decoder text gives only the dictionary; its entries are then added to a new stream's own
  // dictionary, because stream data cannot be written inside the parsed text. The entry values are
  // shared between the two dictionaries, not parsed again.
  TPDFStream* Stream(const std::string& dictText, const std::string& data) {
    TPDFStream* stream = Arena.NewStream(data, false);
    for (const TPDFDictionary::Entry& entry : Object(dictText)->AsDictionary()->Entries)
      stream->FDictionary->Add(entry.Key->FValue, entry.Value);
    return stream;
  }
  // A calculator function of one or more inputs.
  TPDFStream* Calculator(int inputs, int outputs, const std::string& program) {
    // One 0..1 pair is written per input and one -200..200 pair per output, so the counts of pairs
    // fix the function's arity. The wide range lets results such as a Lab L of 50 or a red of 1.5
    // pass unclipped; clamping seen in the tests then comes from the colour code and not from the
    // function.
    std::string domain, range;
    for (int i = 0; i < inputs; ++i) domain += "0 1 ";
    for (int i = 0; i < outputs; ++i) range += "-200 200 ";
    return Stream("<< /FunctionType 4 /Domain [" + domain + "] /Range [" + range + "] >>", program);
  }
  // [/Separation /Spot alternate transform]
  TPDFArray* Separation(const std::string& alternate, TPDFObject* transform) {
    // Position matters in this array: name, colorant, alternate, transform. The transform is an
    // object, not text, so it is appended last, and the alternate text must parse to exactly one
    // item.
    TPDFArray* array = Array("[/Separation /Spot " + alternate + "]");
    array->Add(transform);
    return array;
  }
};

// The component count passed to Device selects the space: 1 grey, 3 RGB, 4 CMYK.
TEST_F(TColorSpaceTest, DeviceSpaces) {
  auto gray = TPDFColorSpace::Device(1, Manager);
  auto rgb = TPDFColorSpace::Device(3, Manager);
  auto cmyk = TPDFColorSpace::Device(4, Manager);
  const struct {
    const TPDFColorSpace* Space;
    std::vector<double> In;
    TPDFColorValue Out;
  } cases[] = {
      {gray.get(), {0.5}, Packed(128, 128, 128)},  // 127.5 to even
      {gray.get(), {2.5 / 255}, Packed(2, 2, 2)},
      {gray.get(), {1.7}, Packed(255, 255, 255)},
      {gray.get(), {-1}, 0},
      {rgb.get(), {1.2, 0, 0}, Packed(255, 0, 0)},
      {rgb.get(), {0.2, 0.4, 0.6}, Packed(51, 102, 153)},
      {cmyk.get(), {1, 0, 0, 0}, Packed(0, 173, 239)},
      {cmyk.get(), {0, 0, 0, 1}, Packed(35, 31, 32)},
      {cmyk.get(), {0.3, 0.6, 0.1, 0.2}, TableColor(0.3, 0.6, 0.1, 0.2)},
  };
  // GetColor receives a bare pointer with no length, so each row must supply as many values as its
  // space has components.
  for (const auto& c : cases)
    EXPECT_EQ(Hex(c.Space->GetColor(c.In.data())), Hex(c.Out)) << c.Space->Family();
  double rgbOut[3];
  // ToRGB returns channels already rounded to bytes and divided by 255: green is 173 / 255 =
  // 0.67843, not the table's 0.6784. The temporary vector lives until the end of the statement,
  // long enough for the call.
  cmyk->ToRGB(std::vector<double>{1, 0, 0, 0}.data(), rgbOut);
  EXPECT_EQ(rgbOut[0], 0);
  EXPECT_EQ(rgbOut[1], 173 / 255.0);
  EXPECT_EQ(rgbOut[2], 239 / 255.0);
}

TEST_F(TColorSpaceTest, LabSpaceUsesItsRangeAndTheDefaultWhite) {
  auto lab = TPDFLabColorSpace::LoadFromArray(
      Array("[/Lab << /WhitePoint [0.9642 1 0.8249] /Range [-10 10 -10 10] >>]"), Manager);
  // The space reports the white point of its own dictionary, even though the conversions below do
  // not use it.
  EXPECT_EQ(lab->WhitePoint().Z, 0.8249);
  // Its range reaches the manager; the colour is that of the clamped a*, b*.
  EXPECT_EQ(Hex(lab->GetColor(60, 50, 50)), Hex(Packed(161, 138, 128)));
  // This holds only after a GetColor call, which is what hands the range over to the manager.
  EXPECT_EQ(Manager->LabAMax(), 10);
  // The white point is not applied: the manager's initial white converts it.
  Manager->SetWhitePoint(0.5, 1, 0.5);
  // The point set just above has Y = 1 and is accepted, so a pure white here shows that GetColor
  // put the initial white point back before converting.
  EXPECT_EQ(Hex(lab->GetColor(100, 0, 0)), Hex(Packed(255, 255, 255)));
  EXPECT_EQ(Manager->WhitePoint().X, 0.9505);
  // Without /Range: -100..100.
  auto plain = TPDFLabColorSpace::LoadFromArray(Array("[/Lab << >>]"), Manager);
  EXPECT_EQ(Hex(plain->GetColor(50, 20, -30)), Hex(Packed(122, 109, 168)));
  EXPECT_EQ(Manager->LabBMin(), -100);
  double low, high;
  // Component 2 is b*, whose default decode range is the space's own b* range rather than 0..1.
  plain->DefaultDecode(2, 8, low, high);
  EXPECT_EQ(low, -100);
  EXPECT_EQ(high, 100);
}

TEST_F(TColorSpaceTest, SeparationThroughEachAlternate) {
  // Both profiles have empty data, so the space has to be chosen from the dictionary. The second
  // one says /N 3 but names a CMYK alternate, and its row below expects four-ink results: the
  // alternate outweighs the count.
  TPDFStream* iccRGB = Stream("<< /N 3 >>", "");
  TPDFStream* iccCMYK = Stream("<< /N 3 /Alternate /DeviceCMYK >>", "");
  // The programs work on a stack that starts with the tint. "{ 0 0 0 }" leaves tint 0 0 0, pure
  // cyan, while "4 -1 roll" brings the tint to the top, giving 0 0 0 tint, pure black. With tint
  // 0.75 the clamped row yields 1.5, -0.75 and 0.5, hence 255, 0 and 128.
  const struct {
    std::string Alternate;
    TPDFObject* AlternateObject;  // used instead of the text when given
    int Outputs;
    std::string Program;
    double Tint;
    TPDFColorValue Expected;
  } cases[] = {
      {"/DeviceRGB", nullptr, 3, "{ dup 0.5 mul 0 }", 0.6, Packed(153, 76, 0)},  // 76.5 to even
      {"/DeviceRGB", nullptr, 3, "{ dup 2 mul exch -1 mul 0.5 }", 0.75,
       Packed(255, 0, 128)},  // clamped
      {"[/CalRGB << /WhitePoint [0.95 1 1.09] >>]", nullptr, 3, "{ pop 0 0 1 }", 1,
       Packed(0, 0, 255)},
      {"", iccRGB, 3, "{ pop 0 1 0 }", 1, Packed(0, 255, 0)},
      {"/DeviceCMYK", nullptr, 4, "{ 0 0 0 4 -1 roll }", 1, Packed(35, 31, 32)},
      {"/DeviceCMYK", nullptr, 4, "{ 0 0 0 }", 1, Packed(0, 173, 239)},
      {"", iccCMYK, 4, "{ 0 0 0 }", 1, Packed(0, 173, 239)},
      {"/DeviceGray", nullptr, 1, "{ 1 exch sub }", 0.25, Packed(191, 191, 191)},
      {"/DeviceGray", nullptr, 1, "{ 2 mul }", 0.75, Packed(255, 255, 255)},
      {"[/Lab << /Range [-50 50 -50 50] >>]", nullptr, 3, "{ pop 50 20 -30 }", 1,
       Packed(122, 109, 168)},
      // Combinations the alternate does not take paint black.
      {"/DeviceGray", nullptr, 3, "{ dup dup }", 0.5, 0},
      {"/DeviceRGB", nullptr, 4, "{ dup dup dup }", 0.5, 0},
      {"/DeviceN", nullptr, 1, "{ }", 0.5, 0},
  };
  for (const auto& c : cases) {
    TPDFArray* array = Array("[/Separation /Spot " + c.Alternate + "]");
    // For these rows the alternate text is empty, so the array has two items so far and the
    // ICCBased array takes the alternate's place in the third. It must be added before the
    // transform.
    if (c.AlternateObject) {
      TPDFArray* icc = Array("[/ICCBased]");
      icc->Add(c.AlternateObject);
      array->Add(icc);
    }
    array->Add(Calculator(1, c.Outputs, c.Program));
    auto space = TPDFSeparationColorSpace::LoadFromArray(array, "CS0", Manager);
    // A loaded transform proves that the black results in the last rows come from the mismatch
    // with the alternate, not from a function that failed to load.
    ASSERT_TRUE(space->TintTransform()) << c.Program;
    EXPECT_EQ(Hex(space->GetColor(c.Tint)), Hex(c.Expected)) << c.Alternate << " " << c.Program;
    // ResultColor reports the colour of the latest GetColor, so it is read after that call.
    EXPECT_EQ(space->ResultColor(), c.Expected);
    EXPECT_EQ(space->ResName(), "CS0");
    EXPECT_EQ(space->SeparationName(), "Spot");
  }
  // A transform of two inputs does not fit a separation: black.
  auto twoInputs = TPDFSeparationColorSpace::LoadFromArray(
      Separation("/DeviceRGB", Calculator(2, 3, "{ pop 1 1 1 }")), "", Manager);
  // The program would paint white if it ran, so black shows that the transform was not used.
  EXPECT_EQ(twoInputs->GetColor(0.5), 0u);
  // No transform at all: black.
  auto none = TPDFSeparationColorSpace::LoadFromArray(Array("[/Separation /Spot /DeviceRGB 12]"),
                                                      "", Manager);
  // The number 12 stands where the transform belongs; the space still loads, and a tint of 1
  // paints black.
  EXPECT_EQ(none->GetColor(1.0), 0u);
  // The alternate's name as read: an ICCBased array by its profile's /N.
  EXPECT_EQ(TPDFSeparationColorSpace::LoadFromArray(Array("[/Separation /Spot [/CalGray << >>]]"),
                                                    "", Manager)
                ->Alternate(),
            "CalGray");
  // Starting from 0 makes it visible that InitialColor writes the value: a separation begins at
  // full tint.
  double initial = 0;
  twoInputs->InitialColor(&initial);
  EXPECT_EQ(initial, 1);
}

TEST_F(TColorSpaceTest, SeparationWithLabAlternateUsesTheManagersCurrentRange) {
  // The alternate declares -10..10, yet the first result is the colour of the unclamped a* = b* =
  // 50: a separation does not apply its alternate's range.
  auto space = TPDFSeparationColorSpace::LoadFromArray(
      Separation("[/Lab << /Range [-10 10 -10 10] >>]", Calculator(1, 3, "{ pop 60 50 50 }")), "",
      Manager);
  // The manager's range is -128..127 until a Lab space hands it another.
  EXPECT_EQ(Hex(space->GetColor(1.0)), Hex(Packed(211, 102, 60)));
  auto lab =
      TPDFLabColorSpace::LoadFromArray(Array("[/Lab << /Range [-10 10 -10 10] >>]"), Manager);
  // The returned colour is dropped; the call is made to leave -10..10 in the shared manager. The
  // same separation and tint then give another colour, so its results must not be kept by tint
  // alone.
  lab->GetColor(50, 0, 0);
  EXPECT_EQ(Hex(space->GetColor(1.0)), Hex(Packed(161, 138, 128)));
}

TEST_F(TColorSpaceTest, DeviceNThroughEachAlternate) {
  // The tints are pushed in order, first colorant deepest. "{ 0 0 }" thus adds empty yellow and
  // black to cyan and magenta, and "{ add 2 div }" averages 0.2 and 0.5 to 0.35, which is 89.25
  // and rounds to 89. The last row gives two outputs to a one-component alternate and paints
  // black.
  const struct {
    std::string Names, Alternate;
    int Outputs;
    std::string Program;
    std::vector<double> In;
    TPDFColorValue Expected;
  } cases[] = {
      {"[/Cyan /Magenta]", "/DeviceCMYK", 4, "{ 0 0 }", {1, 0}, Packed(0, 173, 239)},
      {"[/Cyan /Magenta]", "/DeviceCMYK", 4, "{ 0 0 }", {0.5, 0.5}, TableColor(0.5, 0.5, 0, 0)},
      {"[/A /B /C]", "/DeviceRGB", 3, "{ }", {0.2, 0.4, 0.6}, Packed(51, 102, 153)},
      {"[/A /B]", "/DeviceGray", 1, "{ add 2 div }", {0.2, 0.5}, Packed(89, 89, 89)},
      {"[/A /B]", "[/Lab << >>]", 3, "{ pop pop 50 20 -30 }", {0, 0}, Packed(122, 109, 168)},
      {"[/A /B]", "/DeviceGray", 2, "{ }", {0.2, 0.4}, 0},
  };
  for (const auto& c : cases) {
    const int inputs = int(c.In.size());
    TPDFArray* array = Array("[/DeviceN " + c.Names + " " + c.Alternate + "]");
    array->Add(Calculator(inputs, c.Outputs, c.Program));
    auto space = TPDFDeviceNColorSpace::LoadFromArray(array, Manager);
    ASSERT_TRUE(space);
    // The component count comes from the list of names; here the transform is built to take the
    // same number.
    EXPECT_EQ(space->Components(), inputs);
    EXPECT_EQ(Hex(space->GetColor(c.In.data())), Hex(c.Expected)) << c.Names << " " << c.Program;
  }
  TPDFArray* named = Array("[/DeviceN [/Cyan /Spot1 /Black] /DeviceCMYK]");
  named->Add(Calculator(3, 4, "{ 0 0 4 -1 roll }"));
  auto space = TPDFDeviceNColorSpace::LoadFromArray(named, Manager);
  EXPECT_EQ(space->ColorNames(), "[Cyan,Spot1,Black]");
  // A transform that takes fewer inputs than there are colorants paints black.
  TPDFArray* mismatch = Array("[/DeviceN [/A /B] /DeviceGray]");
  mismatch->Add(Calculator(1, 1, "{ }"));
  const double tints[2] = {0.5, 0.5};
  EXPECT_EQ(TPDFDeviceNColorSpace::LoadFromArray(mismatch, Manager)->GetColor(tints), 0u);
  // A DeviceN space needs a non-empty array of names; otherwise loading returns null instead of a
  // space that paints black.
  EXPECT_FALSE(TPDFDeviceNColorSpace::LoadFromArray(Array("[/DeviceN [] /DeviceGray]"), Manager));
  EXPECT_FALSE(TPDFDeviceNColorSpace::LoadFromArray(Array("[/DeviceN /A /DeviceGray]"), Manager));
}

// With one colorant, colours are kept under the tint written to three decimals. The steep
// transform makes that observable, since two tints with the same key have clearly different
// colours when computed.
TEST_F(TColorSpaceTest, DeviceNSingleComponentCache) {
  TPDFArray* array = Array("[/DeviceN [/Spot] /DeviceGray]");
  // Steep enough that tints a fraction of a thousandth apart differ.
  array->Add(Calculator(1, 1, "{ 0.123 sub 100 mul }"));
  auto space = TPDFDeviceNColorSpace::LoadFromArray(array, Manager);
  double tint = 0.1231;
  EXPECT_EQ(Hex(space->GetColor(&tint)), Hex(Packed(3, 3, 3)));  // 2.55 -> 3
  // 0.1234 is written 0.123 too: the colour kept for 0.1231 answers.
  tint = 0.1234;
  EXPECT_EQ(Hex(space->GetColor(&tint)), Hex(Packed(3, 3, 3)));
  EXPECT_EQ(space->CacheSize(), 1u);
  // At most 1001 entries: the cache is emptied when it holds more than 1000.
  for (int i = 0; i <= 1000; ++i) {
    // These tints give 1001 different keys, 0.000 to 1.000. The key 0.123 is already held from the
    // checks above, so 1000 are added and the cache ends at 1001 without having been emptied.
    tint = i / 1000.0;
    space->GetColor(&tint);
  }
  EXPECT_EQ(space->CacheSize(), 1001u);
  tint = 1.5;  // a key not yet kept
  space->GetColor(&tint);
  // The 1001 held entries exceed the limit, so they are dropped before the colour for 1.5 is
  // stored, leaving that one.
  EXPECT_EQ(space->CacheSize(), 1u);
  // A fresh space computes 0.1234 itself.
  auto fresh = TPDFDeviceNColorSpace::LoadFromArray(array, Manager);
  tint = 0.1234;
  // Computed directly, (0.1234 - 0.123) * 100 = 0.04, which is 10.2 and rounds to 10, against the
  // 3 that the filled cache returned.
  EXPECT_EQ(Hex(fresh->GetColor(&tint)), Hex(Packed(10, 10, 10)));
}

TEST_F(TColorSpaceTest, IndexedPalettes) {
  // Indices are rounded and then held within 0 and the last entry: 0.6 reads entry 1, -4 reads
  // entry 0 and 200 reads the last. A table entry has one byte per base component, so CMYK takes
  // four. In the Lab row 0xFF gives L = 100, and 0x80 gives -128 + 128 = 0 for a* and b*.
  const struct {
    std::string Space;
    std::vector<double> Indices;
    std::vector<TPDFColorValue> Expected;
  } cases[] = {
      {"[/Indexed /DeviceRGB 2 <102030 405060 708090>]",
       {0, 1, 2, 3, 200, -4, 0.6, 1.5, 2.5},
       {Packed(0x10, 0x20, 0x30), Packed(0x40, 0x50, 0x60), Packed(0x70, 0x80, 0x90),
        Packed(0x70, 0x80, 0x90), Packed(0x70, 0x80, 0x90), Packed(0x10, 0x20, 0x30),
        Packed(0x40, 0x50, 0x60), Packed(0x70, 0x80, 0x90), Packed(0x70, 0x80, 0x90)}},
      // hival above the table: the last entry the table holds.
      {"[/Indexed /DeviceRGB 9 <FF0000 00FF00>]", {5, 1}, {Packed(0, 255, 0), Packed(0, 255, 0)}},
      {"[/Indexed /DeviceCMYK 1 <FF000000 000000FF>]",
       {0, 1},
       {Packed(0, 173, 239), Packed(35, 31, 32)}},
      // A grey base shows its grey levels.
      {"[/Indexed /DeviceGray 3 <00 55 AA FF>]",
       {0, 1, 2, 3},
       {Packed(0, 0, 0), Packed(0x55, 0x55, 0x55), Packed(0xAA, 0xAA, 0xAA),
        Packed(255, 255, 255)}},
      {"[/Indexed [/CalRGB << >>] 0 <0A0B0C>]", {0}, {Packed(10, 11, 12)}},
      // A Lab base: the bytes scaled into L 0..100 and the a*, b* ranges.
      {"[/Indexed [/Lab << /Range [-128 127 -128 127] >>] 0 <FF8080>]",
       {0},
       {Packed(255, 255, 255)}},
  };
  for (const auto& c : cases) {
    auto space = TPDFIndexedColorSpace::LoadFromArray(Array(c.Space), nullptr, 0, Manager);
    ASSERT_TRUE(space) << c.Space;
    for (size_t i = 0; i < c.Indices.size(); ++i)
      EXPECT_EQ(Hex(space->GetColor(c.Indices[i])), Hex(c.Expected[i]))
          << c.Space << " index " << c.Indices[i];
  }
  // A palette in a stream, and an empty one (black).
  TPDFArray* streamed = Array("[/Indexed /DeviceRGB 1]");
  // Three bytes make an entry, so index 1 starts at the fourth byte and reads 4, 5, 6.
  streamed->Add(Stream("<< >>", std::string("\x01\x02\x03\x04\x05\x06", 6)));
  EXPECT_EQ(Hex(TPDFIndexedColorSpace::LoadFromArray(streamed, nullptr, 0, Manager)->GetColor(1.0)),
            Hex(Packed(4, 5, 6)));
  EXPECT_EQ(
      TPDFIndexedColorSpace::LoadFromArray(Array("[/Indexed /DeviceRGB 3 <>]"), nullptr, 0, Manager)
          ->GetColor(1.0),
      0u);
  // These fail to load: no table, a Pattern base, an unknown base, a highest index that is not a
  // number, and an Indexed base.
  const char* refused[] = {"[/Indexed /DeviceRGB 3]", "[/Indexed /Pattern 1 <00>]",
                           "[/Indexed /Nothing 1 <00>]", "[/Indexed /DeviceRGB /x <00>]",
                           "[/Indexed [/Indexed /DeviceRGB 0 <000000>] 0 <00>]"};
  for (const char* text : refused)
    EXPECT_FALSE(TPDFIndexedColorSpace::LoadFromArray(Array(text), nullptr, 0, Manager)) << text;
}

TEST_F(TColorSpaceTest, PageOperandsResolveByTheRules) {
  TPDFDictionary* resources =
      Object(
          "<< /ColorSpace << /Gray /DeviceGray /Cmyk /DeviceCMYK /Odd /Pattern /Cal [/CalGray << "
          ">>] "
          "/CalR [/CalRGB << >>] /Lab [/Lab << >>] /Idx [/Indexed /DeviceGray 1 <00FF>] "
          "/DN [/DeviceN [/A] /DeviceGray << /FunctionType 2 /Domain [0 1] /N 1 >>] "
          "/Pat [/Pattern /Gray] /PatArray [/Pattern [/CalRGB << >>]] /Loop [/Pattern /Loop] /What "
          "[/Frobnicate] >> >>")
          ->AsDictionary();
  // Streams cannot be part of the parsed text, so the entries that need one are added to the
  // parsed dictionary here.
  TPDFDictionary* spaces = resources->FindValueByKeyName("ColorSpace")->AsDictionary();
  TPDFArray* iccCMYK = Array("[/ICCBased]");
  iccCMYK->Add(Stream("<< /N 4 >>", ""));
  spaces->Add("IccK", iccCMYK);
  TPDFArray* iccAlt = Array("[/ICCBased]");
  iccAlt->Add(Stream("<< /N 3 /Alternate /DeviceGray >>", ""));
  spaces->Add("IccG", iccAlt);
  TPDFArray* separation = Array("[/Separation /Spot /DeviceGray]");
  separation->Add(Calculator(1, 1, "{ }"));
  spaces->Add("Sep", separation);

  TPDFPageColorSpaces page{TPDFLimits{}};
  // For a Pattern, the component count is that of its underlying space, 0 if it has none. A name
  // is accepted as underlying space, an array is not, and /Loop, which names itself, must end with
  // none. /Pattern given directly is a pattern space, but a resource that merely names it falls
  // back to RGB, as do unknown names and the short form G.
  const struct {
    std::string Name, Family;
    int Components;
  } cases[] = {
      {"DeviceRGB", "DeviceRGB", 3},   {"DeviceGray", "DeviceGray", 1},
      {"DeviceCMYK", "DeviceCMYK", 4}, {"Pattern", "Pattern", 0},
      {"Gray", "DeviceGray", 1},       {"Cmyk", "DeviceCMYK", 4},
      {"Odd", "DeviceRGB", 3},         {"Cal", "DeviceGray", 1},
      {"CalR", "DeviceRGB", 3},        {"Lab", "Lab", 3},
      {"Idx", "Indexed", 1},           {"DN", "DeviceN", 1},
      {"IccK", "DeviceCMYK", 4},       {"IccG", "DeviceGray", 1},
      {"Sep", "Separation", 1},        {"Pat", "Pattern", 1},
      {"PatArray", "Pattern", 0},      {"Loop", "Pattern", 0},
      {"What", "DeviceRGB", 3},        {"Missing", "DeviceRGB", 3},
      {"G", "DeviceRGB", 3},
  };
  for (const auto& c : cases) {
    // Resolve answers unknown or unusable names with a fallback, so a null result is a failure for
    // every row.
    auto space = page.Resolve(c.Name, resources);
    ASSERT_TRUE(space) << c.Name;
    EXPECT_EQ(space->Family(), c.Family) << c.Name;
    EXPECT_EQ(space->Components(), c.Components) << c.Name;
  }
  // A separation is loaded once per resource name; Lab, DeviceN and Indexed each time.
  EXPECT_EQ(page.Resolve("Sep", resources), page.Resolve("Sep", resources));
  // Both results are alive while they are compared, so different pointers really mean two objects
  // and not one address used twice.
  EXPECT_NE(page.Resolve("Lab", resources), page.Resolve("Lab", resources));
  EXPECT_NE(page.Resolve("Idx", resources), page.Resolve("Idx", resources));
  // Every space of the page converts through the page's manager.
  EXPECT_EQ(&page.Resolve("Lab", resources)->Manager(), page.Manager().get());
  // A cached separation must hold the page's manager too, or changes of the Lab range would not
  // reach it.
  EXPECT_EQ(&page.Resolve("Sep", resources)->Manager(), page.Manager().get());
  page.Resolve("Lab", resources)->GetColor(std::vector<double>{50, 0, 0}.data());
  EXPECT_EQ(page.Manager()->LabAMin(), -100);
}

TEST(ImageColors, CMYKImagesMatchPageColoursExactly) {
  // Large images take the decoder's own CMYK path, small ones the colour space's; both
  // must give the manager's colour of the decoded inks, to the bit.
  std::mt19937 random(7);
  // Side 256 takes the decoder's CMYK path and side 16 the colour space's. The rows vary sample
  // width, inverted and partial Decode ranges, and the conversion formula. The fixed random seed
  // above makes a failure repeatable.
  const struct {
    int Side, Bits;
    const char* Decode;
    bool FixedGamma;
  } cases[] = {
      {256, 8, "", true}, {256, 8, "/Decode [1 0 1 0 1 0 1 0]", true},
      {256, 4, "", true}, {256, 2, "/Decode [0 0.5 0 1 0.25 1 0 1]", true},
      {16, 8, "", true},  {256, 8, "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.Side) + " " + std::to_string(c.Bits) + " " + c.Decode);
    const int maxSample = (1 << c.Bits) - 1;
    std::vector<int> samples(size_t(c.Side) * c.Side * 4);
    // The index divided by 4 is the pixel number, so pixels 3, 10, 17 and so on copy the four
    // samples of the pixel before them. This exercises repeated colours, where a decoder that
    // remembers its last result could go wrong.
    for (size_t i = 0; i < samples.size(); ++i) {
      // Runs of repeated pixels as well as changing ones.
      samples[i] =
          (i / 4) % 7 == 3 && i >= 4 ? samples[i - 4] : int(random() % unsigned(maxSample + 1));
    }
    std::string data;
    for (int row = 0; row < c.Side; ++row) {
      // Packing starts afresh in each row because image rows begin on a byte boundary. Here 1024
      // or 64 samples fill whole bytes at each width used, so no bits are left over at the end;
      // another side length could need padding.
      uint32_t bits = 0;
      int held = 0;
      for (int i = 0; i < c.Side * 4; ++i) {
        // The first sample goes into the highest bits. At 2 bits, samples 1, 2, 3, 0 become binary
        // 01101100, or 0x6C.
        bits = bits << c.Bits | uint32_t(samples[size_t(row) * c.Side * 4 + i]);
        held += c.Bits;
        if (held == 8) {
          data += char(bits & 0xFF);
          bits = 0;
          held = 0;
        }
      }
    }
    TPDFStructure arena;
    TPDFDictionary* dict =
        arena
            .Decode("<< /Width " + std::to_string(c.Side) + " /Height " + std::to_string(c.Side) +
                    " /BitsPerComponent " + std::to_string(c.Bits) + " /ColorSpace /DeviceCMYK " +
                    c.Decode + " >>")
            ->AsDictionary();
    auto manager = std::make_shared<TPDFSimpleColorManager>();
    // The decoder and the reference space below share this manager, so both use the same
    // conversion setting.
    manager->SetFixedGamma(c.FixedGamma);
    TPDFImageRequest request;
    request.Dict = dict;
    request.Data = data;
    request.ColorManager = manager;
    TPDFDecodedImage image;
    std::string error;
    ASSERT_TRUE(DecodeImage(request, TPDFLimits(), image, error)) << error;
    // Without a Decode entry, each ink runs from 0 to 1; an entry must hold eight numbers, a low
    // and high pair per ink.
    double decode[8] = {0, 1, 0, 1, 0, 1, 0, 1};
    if (TPDFArray* array = dict->FindValueByKeyName("Decode")
                               ? dict->FindValueByKeyName("Decode")->AsArray()
                               : nullptr)
      for (size_t i = 0; i < 8; ++i) decode[i] = array->Item(i)->AsNumeric()->FValue;
    auto space = TPDFColorSpace::Device(4, manager);
    int wrong = 0;
    for (int y = 0; y < c.Side; ++y) {
      for (int x = 0; x < c.Side; ++x) {
        double inks[4];
        for (int k = 0; k < 4; ++k) {
          const int s = samples[(size_t(y) * c.Side + x) * 4 + k];
          // Sample 1 at 2 bits with range 0.25..1 gives 0.25 + 1 * (0.75 / 3) = 0.5. The step is
          // computed before the multiplication; a different order of operations can change the
          // last bit and tip a rounding tie, which an exact comparison would report.
          inks[k] = decode[k * 2] + s * ((decode[k * 2 + 1] - decode[k * 2]) / maxSample);
        }
        const TPDFColorValue color = space->GetColor(inks);
        // The packed colour has red in the low byte, while the decoded pixel has opaque alpha on
        // top and then red, green, blue. Cyan 0xEFAD00 becomes 0xFF00ADEF.
        const uint32_t want = 0xFF000000u | uint32_t(ColorRed(color)) << 16 |
                              uint32_t(ColorGreen(color)) << 8 | ColorBlue(color);
        uint32_t got;
        // Copying the bytes avoids assumptions about the buffer's alignment. Rows are reached
        // through the stride, which may differ from width * 4.
        std::memcpy(&got, image.Pixels.data() + size_t(y) * image.Stride + size_t(x) * 4, 4);
        // Mismatches are counted, so a broken conversion gives one failure instead of up to 65536.
        wrong += got != want;
      }
    }
    EXPECT_EQ(wrong, 0);
  }
}

// ------------------------------------------------------------------ on the page

uint32_t RenderedAt(const OnePage& page, int x, int y) {
  // Each call builds and renders the whole document. The validity check does not stop the
  // function, so the pixel is read even when it fails.
  Picture picture = RenderBMP(OnePagePdf(page));
  EXPECT_TRUE(picture.Valid());
  return picture.At(x, y);
}

TEST(RenderColors, OperatorsFollowTheColourRules) {
  const std::string resources =
      "<< /ColorSpace << /Sep [/Separation /Spot /DeviceRGB 5 0 R] /Idx [/Indexed /DeviceRGB 1 "
      "<FF0000 00FF00>] "
      "/IdxG [/Indexed /DeviceGray 1 <4080>] /DN [/DeviceN [/A /B] /DeviceCMYK 6 0 R] /Lab [/Lab "
      "<< >>] "
      "/Two [/Separation /Spot /DeviceRGB 7 0 R] /Cmyk /DeviceCMYK >> >>";
  // Order matters: these become objects 5, 6 and 7, the numbers that the resources above refer to.
  const std::vector<std::string> objects = {
      "<< /FunctionType 4 /Domain [0 1] /Range [0 1 0 1 0 1] /Length 17 >>\nstream\n{ dup 0.5 mul "
      "0 }\nendstream",
      "<< /FunctionType 4 /Domain [0 1 0 1] /Range [0 1 0 1 0 1 0 1] /Length 7 >>\nstream\n{ 0 0 "
      "}\nendstream",
      "<< /FunctionType 4 /Domain [0 1 0 1] /Range [0 1 0 1 0 1] /Length 11 >>\nstream\n{ pop 1 1 "
      "1 }\nendstream",
  };
  // Expected colours are in 0xRRGGBB order, the reverse of the packed values in the earlier tests.
  // A lone operand counts as the last component, so "1 rg" is blue. The tint 0.8 gives 204 and
  // 102, or CC6600, and a plain /Sep cs starts at tint 1, giving 255 and 127.5 rounded to 128.
  const struct {
    const char* Name;
    std::string Content;
    uint32_t Expected;  // 0xRRGGBB
  } cases[] = {
      {"CMYK through the ink table", "1 0 0 0 k", 0x00ADEF},
      {"black ink", "0 0 0 1 k", 0x231F20},
      {"grey ties to even", "0.5 g", 0x808080},
      {"red beyond 1", "1.2 0 0 rg", 0xFF0000},
      {"operands from the top of the stack", "0.7 1 0 0 rg", 0xFF0000},
      {"too few operands read 0", "1 rg", 0x0000FF},
      {"separation through its transform", "/Sep cs 0.8 scn", 0xCC6600},
      {"separation as the stroke colour too", "/Sep CS 1 SCN /Sep cs 0.8 sc", 0xCC6600},
      {"indexed beyond hival", "/Idx cs 5 sc", 0x00FF00},
      {"indexed rounds", "/Idx cs 0.4 sc", 0xFF0000},
      {"indexed over grey", "/IdxG cs 1 sc", 0x808080},
      {"DeviceN into CMYK", "/DN cs 1 0 scn", 0x00ADEF},
      {"Lab", "/Lab cs 50 20 -30 sc", 0x7A6DA8},
      {"two-input separation paints black", "/Two cs 0.5 scn", 0x000000},
      {"a resource naming a device space", "/Cmyk cs 0 0 0 1 sc", 0x231F20},
      {"a missing name reads RGB", "/Missing cs 0 0 1 sc", 0x0000FF},
      {"cs starts a separation at full tint", "/Sep cs", 0xFF8000},
      {"cs starts CMYK at black", "/DeviceCMYK cs", 0x231F20},
  };
  for (const auto& c : cases) {
    OnePage page;
    // The colour operators come first and the rectangle covers the area around the sampled point,
    // so the pixel shows the fill colour they left behind.
    page.Content = c.Content + " 0 0 200 100 re f";
    page.Resources = resources;
    page.Objects = objects;
    EXPECT_EQ(RenderedAt(page, 100, 50), c.Expected)
        << c.Name << std::hex << " got " << RenderedAt(page, 100, 50);
  }
}

TEST(RenderColors, PatternsNotFoundPaintWhite) {
  OnePage page;
  // The page is painted red first. White at the left then proves that the fill with the absent
  // pattern painted, and was not skipped; the right half keeps the red.
  page.Content = "1 0 0 rg 0 0 200 100 re f /Pattern cs /Nowhere scn 0 0 100 100 re f";
  Picture picture = RenderBMP(OnePagePdf(page));
  ASSERT_TRUE(picture.Valid());
  EXPECT_EQ(picture.At(50, 50), 0xFFFFFFu);
  EXPECT_EQ(picture.At(150, 50), 0xFF0000u);
}

TEST(RenderColors, ImagesAgreeWithPageColours) {
  // A one-pixel image in a space drawn over the left half, the same colour as a fill over
  // the right half.
  const struct {
    // Each fill spells out the decoded sample bytes. 0xB3 is 179 / 255 = 0.70196078, and 0xCC is
    // 0.8. For Lab, 0x80 is 128 / 255 * 100 = 50.19607843, 0xC0 is 192 - 128 = 64 and 0x40 is 64 -
    // 128 = -64.
    const char* Name;
    std::string Space, Sample, Fill;
  } cases[] = {
      {"CMYK", "/DeviceCMYK", std::string("\xB3\x33\x0D\x40", 4),
       "0.70196078 0.2 0.05098039 0.25098039 k"},
      {"separation", "/Sep", "\xCC", "/Sep cs 0.8 scn"},
      {"lab", "/Lab", std::string("\x80\xC0\x40", 3), "/Lab cs 50.19607843 64 -64 sc"},
      {"indexed over grey", "/IdxG", "\x01", "/IdxG cs 1 sc"},
  };
  for (const auto& c : cases) {
    OnePage page;
    // The matrix stretches the unit square of the image to 100 by 100. It is undone by Q before
    // the fill, whose rectangle would otherwise be scaled by 100 as well.
    page.Content = "q 100 0 0 100 0 0 cm BI /W 1 /H 1 /BPC 8 /CS " + c.Space + " ID " + c.Sample +
                   " EI Q " + c.Fill + " 100 0 100 100 re f";
    // With the range -128..127, a byte step equals one unit of a* or b*, and the fill's 64 and -64
    // are not clamped.
    page.Resources =
        "<< /ColorSpace << /Sep [/Separation /Spot /DeviceRGB 5 0 R] /IdxG [/Indexed /DeviceGray 1 "
        "<4080>] "
        "/Lab [/Lab << /Range [-128 127 -128 127] >>] >> >>";
    page.Objects = {
        "<< /FunctionType 4 /Domain [0 1] /Range [0 1 0 1 0 1] /Length 17 >>\nstream\n{ dup 0.5 "
        "mul 0 }\nendstream"};
    Picture picture = RenderBMP(OnePagePdf(page));
    ASSERT_TRUE(picture.Valid()) << c.Name;
    EXPECT_EQ(picture.At(50, 50), picture.At(150, 50))
        << c.Name << std::hex << " image " << picture.At(50, 50) << " fill " << picture.At(150, 50);
    // If neither half were painted, both would show the white page and agree; this check rules
    // that out.
    EXPECT_NE(picture.At(50, 50), 0xFFFFFFu) << c.Name;
  }
}

}  // namespace
}  // namespace tessaly
