// The colour manager: how CMYK, L*a*b* and RGB values become the 24-bit colours the
// renderer paints with. Every colour space of page content and images goes through it,
// so that a colour looks the same wherever it is used.
#pragma once

#include <cstdint>

namespace tessaly {

struct TPDFRGBColor {
  double Red = 0, Green = 0, Blue = 0;
};
struct TPDFCMYKColor {
  double Cyan = 0, Magenta = 0, Yellow = 0, Black = 0;
};
struct TPDFLabColor {
  double L = 0, a = 0, b = 0;
};
struct TPDFXYZColor {
  double X = 0, Y = 0, Z = 0;
};

// The ink table's colours at the four corners of cyan and magenta (index cyan * 2 +
// magenta) for one yellow and black: the first of the two steps CMYK2RGB takes with a
// fixed gamma, which a caller converting many colours may keep.
struct TPDFCMYKPlane {
  double RGB[4][3];
};

// A colour value: 0x00BBGGRR, red in the lowest byte.
using TPDFColorValue = uint32_t;

inline uint8_t ColorRed(TPDFColorValue color) { return uint8_t(color & 0xFF); }
inline uint8_t ColorGreen(TPDFColorValue color) { return uint8_t((color >> 8) & 0xFF); }
inline uint8_t ColorBlue(TPDFColorValue color) { return uint8_t((color >> 16) & 0xFF); }

class TPDFColorManager {
 public:
  virtual ~TPDFColorManager() = default;

  // With a fixed gamma, CMYK goes through a table of measured ink colours; without, through
  // the plain subtractive formula.
  bool FixedGamma() const { return FFixedGamma; }
  void SetFixedGamma(bool value) { FFixedGamma = value; }

  virtual TPDFRGBColor CMYK2RGB(const TPDFCMYKColor& cmyk) const = 0;
  // Each channel clamped to 0..1, scaled to 0..255 (ties to even) and packed.
  virtual TPDFColorValue RGB2Color(const TPDFRGBColor& rgb) const = 0;
  virtual TPDFRGBColor Lab2RGB(const TPDFLabColor& lab) const = 0;

 protected:
  bool FFixedGamma = false;
};

class TPDFSimpleColorManager final : public TPDFColorManager {
 public:
  TPDFSimpleColorManager() { FFixedGamma = true; }

  // The CIE XYZ white L*a*b* colours are relative to. Only X > 0, Y = 1 and Z > 0 are
  // taken; anything else puts the initial white back and answers false.
  bool SetWhitePoint(double x, double y, double z);
  const TPDFXYZColor& WhitePoint() const { return FWhitePoint; }
  // The ranges a* and b* are clamped to.
  void SetLabRange(double aMin, double aMax, double bMin, double bMax);
  double LabAMin() const { return FLabRange[0]; }
  double LabAMax() const { return FLabRange[1]; }
  double LabBMin() const { return FLabRange[2]; }
  double LabBMax() const { return FLabRange[3]; }

  TPDFRGBColor CMYK2RGB(const TPDFCMYKColor& cmyk) const override;
  // CMYK2RGB with a fixed gamma in two steps, each ink clamped to 0..1 as there:
  // CMYKInPlane(CMYKPlane(y, k), c, m) is exactly CMYK2RGB({c, m, y, k}).
  static TPDFCMYKPlane CMYKPlane(double yellow, double black);
  static TPDFRGBColor CMYKInPlane(const TPDFCMYKPlane& plane, double cyan, double magenta) {
    const double c = Clamp01(cyan), m = Clamp01(magenta);
    auto channel = [&](int i) {
      return Lerp(Lerp(plane.RGB[0][i], plane.RGB[1][i], m),
                  Lerp(plane.RGB[2][i], plane.RGB[3][i], m), c);
    };
    return {channel(0), channel(1), channel(2)};
  }
  // What RGB2Color answers, without the virtual call, for code converting many colours.
  static TPDFColorValue PackRGB(const TPDFRGBColor& rgb) {
    return ToByte(rgb.Red) | ToByte(rgb.Green) << 8 | ToByte(rgb.Blue) << 16;
  }
  TPDFColorValue RGB2Color(const TPDFRGBColor& rgb) const override;
  TPDFRGBColor Lab2RGB(const TPDFLabColor& lab) const override;

  static constexpr TPDFXYZColor kInitialWhitePoint{0.9505, 1.0, 1.089};

  // v within 0..1; NaN becomes 0.
  static double Clamp01(double v) { return v >= 0 ? (v > 1 ? 1 : v) : 0; }
  static double Lerp(double a, double b, double t) { return a * (1 - t) + b * t; }
  // v in 0..1 to 0..255, rounded to nearest with ties to even: adding and taking away
  // 1.5 * 2^52 leaves no fraction and rounds as the arithmetic does (what nearbyint
  // does in the default rounding mode, without the library call).
  static TPDFColorValue ToByte(double v) {
    constexpr double kShift = 6755399441055744.0;
    return TPDFColorValue((Clamp01(v) * 255 + kShift) - kShift);
  }

 private:
  TPDFXYZColor FWhitePoint = kInitialWhitePoint;
  double FLabRange[4] = {-128, 127, -128, 127};
};

}  // namespace tessaly
