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
  TPDFColorValue RGB2Color(const TPDFRGBColor& rgb) const override;
  TPDFRGBColor Lab2RGB(const TPDFLabColor& lab) const override;

  static constexpr TPDFXYZColor kInitialWhitePoint{0.9505, 1.0, 1.089};

 private:
  TPDFXYZColor FWhitePoint = kInitialWhitePoint;
  double FLabRange[4] = {-128, 127, -128, 127};
};

}  // namespace tessaly
