#include "render/DovudiPDFLibraryColorManager.h"

#include <cmath>

namespace tessaly {
namespace {

// v within [low, high]; NaN becomes low.
double Clamp(double v, double low, double high) {
  if (!(v >= low)) return low;
  return v > high ? high : v;
}

// The RGB colours of the sixteen corners of the CMYK cube, each ink at none or full,
// indexed by C * 8 + M * 4 + Y * 2 + K: printed inks rather than ideal ones, so full
// cyan is the blue-green of the press and not pure green-blue.
constexpr double kCMYKCorners[16][3] = {
    {1, 1, 1},                 // 0000
    {0.1373, 0.1216, 0.1255},  // 0001
    {1, 0.949, 0},             // 0010
    {0.1098, 0.102, 0},        // 0011
    {0.9255, 0, 0.549},        // 0100
    {0.1412, 0, 0},            // 0101
    {0.9294, 0.1098, 0},       // 0110
    {0.1333, 0, 0},            // 0111
    {0, 0.6784, 0.9373},       // 1000
    {0, 0.0588, 0.1412},       // 1001
    {0, 0.651, 0.4549},        // 1010
    {0, 0.0745, 0},            // 1011
    {0.1804, 0.1922, 0.5725},  // 1100
    {0, 0, 0.0078},            // 1101
    {0.2118, 0.2119, 0.2235},  // 1110
    {0, 0, 0},                 // 1111
};

// The inverse of L*a*b*'s cube-root companding.
double LabInverse(double t) { return t < 6.0 / 29 ? (t - 4.0 / 29) * 108.0 / 841 : t * t * t; }

// Linear light to the sRGB curve, clamped to 0..1.
double SRGBCurve(double c) {
  c = c <= 0.0031308 ? 12.92 * c : 1.055 * std::pow(c, 1 / 2.4) - 0.055;
  return Clamp(c, 0, 1);
}

}  // namespace

bool TPDFSimpleColorManager::SetWhitePoint(double x, double y, double z) {
  if (x > 0 && y == 1 && z > 0 && std::isfinite(x) && std::isfinite(z)) {
    FWhitePoint = {x, y, z};
    return true;
  }
  FWhitePoint = kInitialWhitePoint;
  return false;
}

void TPDFSimpleColorManager::SetLabRange(double aMin, double aMax, double bMin, double bMax) {
  FLabRange[0] = aMin;
  FLabRange[1] = aMax;
  FLabRange[2] = bMin;
  FLabRange[3] = bMax;
}

TPDFCMYKPlane TPDFSimpleColorManager::CMYKPlane(double yellow, double black) {
  // Inks outside 0..1 would extrapolate the table's colours; they count as none or full.
  const double y = Clamp(yellow, 0, 1), k = Clamp(black, 0, 1);
  TPDFCMYKPlane plane;
  for (int cm = 0; cm < 4; ++cm) {
    const double(*corner)[3] =
        &kCMYKCorners[cm * 4];  // this cyan and magenta: Y K = 00, 01, 10, 11
    for (int channel = 0; channel < 3; ++channel) {
      plane.RGB[cm][channel] = Lerp(Lerp(corner[0][channel], corner[1][channel], k),
                                    Lerp(corner[2][channel], corner[3][channel], k), y);
    }
  }
  return plane;
}

TPDFRGBColor TPDFSimpleColorManager::CMYK2RGB(const TPDFCMYKColor& cmyk) const {
  if (!FFixedGamma) {
    const double c = Clamp(cmyk.Cyan, 0, 1), m = Clamp(cmyk.Magenta, 0, 1);
    const double y = Clamp(cmyk.Yellow, 0, 1), k = Clamp(cmyk.Black, 0, 1);
    return {1 - std::fmin(1, k + (1 - k) * c), 1 - std::fmin(1, k + (1 - k) * m),
            1 - std::fmin(1, k + (1 - k) * y)};
  }
  // Multilinear interpolation over the cube, one ink at a time (black, yellow, magenta,
  // cyan): the same as weighting each corner by the product of c or 1 - c, m or 1 - m,
  // ... as the corner has the ink.
  return CMYKInPlane(CMYKPlane(cmyk.Yellow, cmyk.Black), cmyk.Cyan, cmyk.Magenta);
}

TPDFColorValue TPDFSimpleColorManager::RGB2Color(const TPDFRGBColor& rgb) const {
  return PackRGB(rgb);
}

TPDFRGBColor TPDFSimpleColorManager::Lab2RGB(const TPDFLabColor& lab) const {
  const double l = Clamp(lab.L, 0, 100);
  const double a = Clamp(lab.a, FLabRange[0], FLabRange[1]);
  const double b = Clamp(lab.b, FLabRange[2], FLabRange[3]);
  const double fy = (l + 16) / 116, fx = fy + a / 500, fz = fy - b / 200;
  const double x = LabInverse(fx) * FWhitePoint.X;
  const double y = LabInverse(fy) * FWhitePoint.Y;
  const double z = LabInverse(fz) * FWhitePoint.Z;
  const double r = 2.0416 * x - 0.565 * y - 0.3447 * z;
  const double g = -0.9692 * x + 1.876 * y + 0.0416 * z;
  const double bl = 0.0134 * x - 0.1184 * y + 1.0152 * z;
  return {SRGBCurve(r), SRGBCurve(g), SRGBCurve(bl)};
}

}  // namespace tessaly
