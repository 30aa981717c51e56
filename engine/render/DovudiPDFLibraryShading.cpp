#include "render/DovudiPDFLibraryShading.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "render/DovudiPDFLibraryShadingColors.h"
#include "render/DovudiPDFLibraryShadingMesh.h"

namespace tessaly {
namespace {

// Colour stops are sampled on this many equal intervals of the parameter first.
constexpr int kBaseStopIntervals = 256;
// ... then an interval whose middle strays from the straight line between its ends is
// halved, at most this many times (down to Cairo's offset resolution of 1/65536).
constexpr int kMaxStopRefinements = 8;
// How far (in 0..1 colour units) a colour may stray from the straight line between its
// neighbouring stops before it needs a stop of its own.
constexpr double kStopTolerance = 0.5 / 255;
// A radial shading extended at one end only, whose circles grow without end there, is
// drawn out over the visible area, but at most this many times its own length, so that
// the shading itself keeps enough of Cairo's gradient offset resolution (1/65536).
constexpr double kMaxExtensionRatio = 63;
// Device pixels rastered beyond the visible area of a function-based shading.
constexpr double kRasterMargin = 2;

// Numbers of an array (references followed); false when `obj` is not an array of
// `count` finite numbers (any count when `count` is 0).
bool ReadNumbers(TPDFObject* obj, size_t count, std::vector<double>& out) {
  obj = obj ? obj->Resolve() : nullptr;
  if (!obj || !obj->IsArray() || (count && obj->AsArray()->Count() != count)) return false;
  out.clear();
  for (TPDFObject* item : obj->AsArray()->Items) {
    item = item ? item->Resolve() : nullptr;
    if (!item || !item->IsNumeric() || !std::isfinite(item->AsNumeric()->FValue)) return false;
    out.push_back(item->AsNumeric()->FValue);
  }
  return true;
}

// How far one unit of shading space goes on the device, along its longer axis.
double DeviceScale(const TPDFMatrix& m) {
  return std::max(std::hypot(m.a, m.b), std::hypot(m.c, m.d));
}

TCairoPatternPtr NothingPattern() {
  return TCairoPatternPtr(cairo_pattern_create_rgba(0, 0, 0, 0));
}

bool PatternFailed(const TCairoPatternPtr& pattern, std::string& error) {
  if (pattern && cairo_pattern_status(pattern.get()) == CAIRO_STATUS_SUCCESS) return false;
  error = "Cairo could not build the shading's pattern";
  return true;
}

// ---- function-based shadings

TCairoPatternPtr FunctionPattern(TPDFDictionary* dict, const TPDFShadingColors& colors,
                                 int maxRasterSide, const TPDFMatrix& shadingToDevice,
                                 const TPDFDeviceArea& visible, std::string& error) {
  std::vector<double> domain = {0, 1, 0, 1};
  if (dict->Has("Domain") && !ReadNumbers(dict->FindValueByKeyName("Domain"), 4, domain)) {
    error = "the shading's Domain is not four numbers";
    return nullptr;
  }
  const double x0 = domain[0], x1 = domain[1], y0 = domain[2], y1 = domain[3];
  if (!(x0 < x1) || !(y0 < y1)) {
    error = "the shading's Domain is empty";
    return nullptr;
  }
  TPDFMatrix matrix;
  std::vector<double> m;
  if (dict->Has("Matrix")) {
    if (!ReadNumbers(dict->FindValueByKeyName("Matrix"), 6, m)) {
      error = "the shading's Matrix is not six numbers";
      return nullptr;
    }
    matrix = {m[0], m[1], m[2], m[3], m[4], m[5]};
  }
  TPDFMatrix shadingToDomain;
  if (!matrix.Invert(shadingToDomain)) {
    error = "the shading's Matrix cannot be inverted";
    return nullptr;
  }
  const TPDFMatrix domainToDevice = matrix.Then(shadingToDevice);
  TPDFMatrix deviceToDomain;
  if (!domainToDevice.Invert(deviceToDomain))
    return NothingPattern();  // nothing shows on the device
  // The part of the Domain that can show: the visible area, with a margin, taken back.
  double vx0 = INFINITY, vy0 = INFINITY, vx1 = -INFINITY, vy1 = -INFINITY;
  for (double dx : {visible.X0 - kRasterMargin, visible.X1 + kRasterMargin}) {
    for (double dy : {visible.Y0 - kRasterMargin, visible.Y1 + kRasterMargin}) {
      double x, y;
      deviceToDomain.Apply(dx, dy, x, y);
      vx0 = std::min(vx0, x);
      vx1 = std::max(vx1, x);
      vy0 = std::min(vy0, y);
      vy1 = std::max(vy1, y);
    }
  }
  vx0 = std::max(vx0, x0);
  vx1 = std::min(vx1, x1);
  vy0 = std::max(vy0, y0);
  vy1 = std::min(vy1, y1);
  if (!(vx0 < vx1) || !(vy0 < vy1)) return NothingPattern();
  // One raster pixel per device pixel, within bounds.
  maxRasterSide = std::max(maxRasterSide, 1);
  auto side = [maxRasterSide](double pixels) {
    if (!(pixels >= 1)) return 1;
    if (!(pixels <= maxRasterSide)) return maxRasterSide;
    return int(std::ceil(pixels));
  };
  const int width = side(std::hypot(domainToDevice.a, domainToDevice.b) * (vx1 - vx0));
  const int height = side(std::hypot(domainToDevice.c, domainToDevice.d) * (vy1 - vy0));
  // Cairo smooths the raster's outermost half pixel. Where the visible area rather than
  // the Domain ends the raster, one more raster pixel keeps that out of sight.
  const double pixelX = (vx1 - vx0) / width, pixelY = (vy1 - vy0) / height;
  if (vx0 > x0) vx0 = std::max(x0, vx0 - pixelX);
  if (vx1 < x1) vx1 = std::min(x1, vx1 + pixelX);
  if (vy0 > y0) vy0 = std::max(y0, vy0 - pixelY);
  if (vy1 < y1) vy1 = std::min(y1, vy1 + pixelY);

  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
  if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(surface);
    error = "no memory for the shading's raster";
    return nullptr;
  }
  cairo_surface_flush(surface);
  unsigned char* data = cairo_image_surface_get_data(surface);
  const int stride = cairo_image_surface_get_stride(surface);
  auto byte = [](double v) { return uint32_t(std::lround(std::clamp(v, 0.0, 1.0) * 255)); };
  for (int row = 0; row < height; ++row) {
    auto* pixels = reinterpret_cast<uint32_t*>(data + size_t(row) * size_t(stride));
    for (int column = 0; column < width; ++column) {
      // Each pixel takes the colour at its centre.
      const double in[2] = {vx0 + (column + 0.5) * (vx1 - vx0) / width,
                            vy0 + (row + 0.5) * (vy1 - vy0) / height};
      double rgb[3];
      colors.FunctionRGB(in, rgb);
      pixels[column] = 0xFF000000u | byte(rgb[0]) << 16 | byte(rgb[1]) << 8 | byte(rgb[2]);
    }
  }
  cairo_surface_mark_dirty(surface);
  TCairoPatternPtr pattern(cairo_pattern_create_for_surface(surface));
  cairo_surface_destroy(surface);  // the pattern holds it
  // Pattern space is the shading space; the raster's pixels cover the visible Domain.
  const double sx = width / (vx1 - vx0), sy = height / (vy1 - vy0);
  const TPDFMatrix toPixels = shadingToDomain.Then({sx, 0, 0, sy, -vx0 * sx, -vy0 * sy});
  cairo_matrix_t cm;
  cairo_matrix_init(&cm, toPixels.a, toPixels.b, toPixels.c, toPixels.d, toPixels.e, toPixels.f);
  cairo_pattern_set_matrix(pattern.get(), &cm);
  // Outside the Domain the shading paints nothing.
  cairo_pattern_set_extend(pattern.get(), CAIRO_EXTEND_NONE);
  cairo_pattern_set_filter(pattern.get(), CAIRO_FILTER_BILINEAR);
  if (PatternFailed(pattern, error)) return nullptr;
  return pattern;
}

// ---- axial and radial shadings

struct TStop {
  double S;  // the position along the shading, 0..1
  double Rgb[3];
};

double Deviation(const TStop& a, const TStop& middle, const TStop& b) {
  const double f = b.S > a.S ? (middle.S - a.S) / (b.S - a.S) : 0.5;
  double worst = 0;
  for (int i = 0; i < 3; ++i)
    worst = std::max(worst, std::fabs(a.Rgb[i] + f * (b.Rgb[i] - a.Rgb[i]) - middle.Rgb[i]));
  return worst;
}

// The colours of the shading's parameter interval, as few stops as follow the function
// within kStopTolerance (sharp changes resolved to about a device pixel over
// `deviceLength` pixels of the whole shading).
class TStopSampler {
 public:
  TStopSampler(const TPDFShadingColors& colors, double t0, double t1, double deviceLength,
               int maxStops)
      : FColors(colors),
        FT0(t0),
        FT1(t1),
        FDeviceLength(deviceLength),
        FMaxStops(size_t(std::max(maxStops, 0))) {}

  std::vector<TStop> Sample() {
    TStop previous = At(0);
    FStops.push_back(previous);
    for (int k = 1; k <= kBaseStopIntervals; ++k) {
      TStop next = At(double(k) / kBaseStopIntervals);
      Refine(previous, next, 0);
      FStops.push_back(next);
      previous = next;
    }
    return Simplify();
  }

 private:
  TStop At(double s) const {
    TStop stop{s, {}};
    const double t = FT0 + s * (FT1 - FT0);
    FColors.FunctionRGB(&t, stop.Rgb);
    return stop;
  }

  // Adds the stops strictly between a and b that the function needs.
  void Refine(const TStop& a, const TStop& b, int depth) {
    if (depth >= kMaxStopRefinements || FStops.size() + 2 >= FMaxStops) return;
    if (!((b.S - a.S) * FDeviceLength > 1)) return;
    TStop middle = At((a.S + b.S) / 2);
    if (Deviation(a, middle, b) <= kStopTolerance) return;
    Refine(a, middle, depth + 1);
    FStops.push_back(middle);
    Refine(middle, b, depth + 1);
  }

  // Drops the stops that the straight line between their kept neighbours already gives.
  std::vector<TStop> Simplify() const {
    std::vector<TStop> kept = {FStops.front()};
    size_t anchor = 0;
    for (size_t candidate = 2; candidate < FStops.size(); ++candidate) {
      bool fits = true;
      for (size_t between = anchor + 1; between < candidate && fits; ++between) {
        fits = Deviation(FStops[anchor], FStops[between], FStops[candidate]) <= kStopTolerance;
      }
      if (!fits) {
        anchor = candidate - 1;
        kept.push_back(FStops[anchor]);
      }
    }
    kept.push_back(FStops.back());
    return kept;
  }

  const TPDFShadingColors& FColors;
  double FT0, FT1, FDeviceLength;
  size_t FMaxStops;
  std::vector<TStop> FStops;
};

void AddStop(cairo_pattern_t* pattern, double offset, const TStop& stop) {
  cairo_pattern_add_color_stop_rgb(pattern, offset, stop.Rgb[0], stop.Rgb[1], stop.Rgb[2]);
}

// Adds `stops` to a gradient, position s at offset `from + s * (to - from)`.
void AddStops(cairo_pattern_t* pattern, const std::vector<TStop>& stops, double from, double to) {
  for (const TStop& stop : stops) AddStop(pattern, from + stop.S * (to - from), stop);
}

struct TGradientEntries {
  std::vector<double> Coords;
  double T0 = 0, T1 = 1;
  bool Extend[2] = {false, false};
};

bool ReadGradientEntries(TPDFDictionary* dict, size_t coordCount, TGradientEntries& out,
                         std::string& error) {
  if (!ReadNumbers(dict->FindValueByKeyName("Coords"), coordCount, out.Coords)) {
    error = "the shading's Coords are not " + std::to_string(coordCount) + " numbers";
    return false;
  }
  std::vector<double> domain;
  if (dict->Has("Domain")) {
    if (!ReadNumbers(dict->FindValueByKeyName("Domain"), 2, domain)) {
      error = "the shading's Domain is not two numbers";
      return false;
    }
    out.T0 = domain[0];
    out.T1 = domain[1];
  }
  TPDFObject* extend = dict->FindValueByKeyName("Extend");
  if (extend && extend->IsArray() && extend->AsArray()->Count() == 2) {
    for (size_t i = 0; i < 2; ++i) {
      TPDFObject* flag = extend->AsArray()->Item(i)->Resolve();
      out.Extend[i] = flag && flag->IsBoolean() && flag->AsBoolean()->FValue;
    }
  }
  return true;
}

// Cairo extends a gradient at both ends or at neither. One end alone: both are padded,
// and a transparent stop at the other end's offset (added before the colour stops at
// offset 0, after them at offset 1, so it lies outside) leaves the far side unpainted.
void ExtendOneEnd(cairo_pattern_t* pattern, bool extendStart, const std::vector<TStop>& stops) {
  cairo_pattern_set_extend(pattern, CAIRO_EXTEND_PAD);
  if (extendStart) {
    AddStops(pattern, stops, 0, 1);
    cairo_pattern_add_color_stop_rgba(pattern, 1, 0, 0, 0, 0);
  } else {
    cairo_pattern_add_color_stop_rgba(pattern, 0, 0, 0, 0, 0);
    AddStops(pattern, stops, 0, 1);
  }
}

TCairoPatternPtr AxialPattern(TPDFDictionary* dict, const TPDFShadingColors& colors, int maxStops,
                              const TPDFMatrix& shadingToDevice, std::string& error) {
  TGradientEntries entries;
  if (!ReadGradientEntries(dict, 4, entries, error)) return nullptr;
  const double x0 = entries.Coords[0], y0 = entries.Coords[1], x1 = entries.Coords[2],
               y1 = entries.Coords[3];
  // An axis of no length has no direction: nothing to paint.
  if (x0 == x1 && y0 == y1) return NothingPattern();
  double dx, dy;
  shadingToDevice.ApplyLinear(x1 - x0, y1 - y0, dx, dy);
  const std::vector<TStop> stops =
      TStopSampler(colors, entries.T0, entries.T1, std::hypot(dx, dy), maxStops).Sample();
  TCairoPatternPtr pattern(cairo_pattern_create_linear(x0, y0, x1, y1));
  if (entries.Extend[0] == entries.Extend[1]) {
    AddStops(pattern.get(), stops, 0, 1);
    cairo_pattern_set_extend(pattern.get(),
                             entries.Extend[0] ? CAIRO_EXTEND_PAD : CAIRO_EXTEND_NONE);
  } else {
    ExtendOneEnd(pattern.get(), entries.Extend[0], stops);
  }
  if (PatternFailed(pattern, error)) return nullptr;
  return pattern;
}

// Cairo's radial gradients follow the same model as radial shadings: circles between
// the two given ones (and beyond them when extended), a point taking the colour of the
// circle of the greatest parameter through it, circles of negative radius left out.
TCairoPatternPtr RadialPattern(TPDFDictionary* dict, const TPDFShadingColors& colors, int maxStops,
                               const TPDFMatrix& shadingToDevice, const TPDFDeviceArea& visible,
                               std::string& error) {
  TGradientEntries entries;
  if (!ReadGradientEntries(dict, 6, entries, error)) return nullptr;
  const double x0 = entries.Coords[0], y0 = entries.Coords[1], r0 = entries.Coords[2];
  const double x1 = entries.Coords[3], y1 = entries.Coords[4], r1 = entries.Coords[5];
  if (r0 < 0 || r1 < 0) {
    error = "a circle of the shading has a negative radius";
    return nullptr;
  }
  // Two equal circles: the shading is that circle's outline alone.
  if (x0 == x1 && y0 == y1 && r0 == r1) return NothingPattern();
  const double scale = DeviceScale(shadingToDevice);
  double dx, dy;
  shadingToDevice.ApplyLinear(x1 - x0, y1 - y0, dx, dy);
  const double growth =
      std::hypot(dx, dy) + scale * std::fabs(r1 - r0);  // device pixels per unit of s
  const std::vector<TStop> stops =
      TStopSampler(colors, entries.T0, entries.T1, growth, maxStops).Sample();
  const bool e0 = entries.Extend[0], e1 = entries.Extend[1];

  TCairoPatternPtr pattern;
  const bool nested = std::hypot(x1 - x0, y1 - y0) <= std::fabs(r1 - r0);
  if (e0 == e1) {
    pattern.reset(cairo_pattern_create_radial(x0, y0, r0, x1, y1, r1));
    AddStops(pattern.get(), stops, 0, 1);
    cairo_pattern_set_extend(pattern.get(), e0 ? CAIRO_EXTEND_PAD : CAIRO_EXTEND_NONE);
  } else if (nested) {
    // One circle inside the other: every point lies on one circle of non-negative radius
    // only, so padding both ends and hiding the unextended one is exact.
    pattern.reset(cairo_pattern_create_radial(x0, y0, r0, x1, y1, r1));
    ExtendOneEnd(pattern.get(), e0, stops);
  } else {
    // A cone: a point may lie on two circles, and which one shows depends on the range of
    // circles drawn. The extension is drawn as circles of the gradient itself, from the
    // one of radius 0 when the circles shrink towards the extended end (exact), else from
    // a circle far enough out to cover the visible area (within kMaxExtensionRatio).
    const double slope = e1 ? r1 - r0 : r0 - r1;  // radius change per unit of s into the extension
    double endX, endY, farthest = 0;
    shadingToDevice.Apply(e1 ? x1 : x0, e1 ? y1 : y0, endX, endY);
    for (double cornerX : {visible.X0, visible.X1}) {
      for (double cornerY : {visible.Y0, visible.Y1}) {
        farthest = std::max(farthest, std::hypot(cornerX - endX, cornerY - endY));
      }
    }
    const double far =
        growth > 0 ? std::min(kMaxExtensionRatio, 4 * (farthest + 1) / growth) : kMaxExtensionRatio;
    const double reach = slope < 0 ? (e1 ? r1 : r0) / -slope : far;  // extent of the extension in s
    const double sFrom = e1 ? 0 : -reach, sTo = e1 ? 1 + reach : 1;
    auto circle = [&](double s, double& x, double& y, double& r) {
      x = x0 + s * (x1 - x0);
      y = y0 + s * (y1 - y0);
      r = std::max(0.0, r0 + s * (r1 - r0));
    };
    double ax, ay, ar, bx, by, br;
    circle(sFrom, ax, ay, ar);
    circle(sTo, bx, by, br);
    pattern.reset(cairo_pattern_create_radial(ax, ay, ar, bx, by, br));
    // The extension keeps the colour of the end it extends.
    const double length = sTo - sFrom;
    if (e0) AddStop(pattern.get(), 0, stops.front());
    AddStops(pattern.get(), stops, -sFrom / length, (1 - sFrom) / length);
    if (e1) AddStop(pattern.get(), 1, stops.back());
    cairo_pattern_set_extend(pattern.get(), CAIRO_EXTEND_NONE);
  }
  if (PatternFailed(pattern, error)) return nullptr;
  return pattern;
}

}  // namespace

std::unique_ptr<TPDFShadingPaint> LoadShading(TPDFObject* shading, TPDFDictionary* resources,
                                              const TPDFLimits& limits,
                                              const TPDFMatrix& shadingToDevice,
                                              const TPDFDeviceArea& visible, std::string& error,
                                              std::shared_ptr<TPDFSimpleColorManager> manager) {
  error.clear();
  TPDFObject* object = shading ? shading->Resolve() : nullptr;
  TPDFStream* stream = object && object->IsStream() ? object->AsStream() : nullptr;
  TPDFDictionary* dict =
      stream ? stream->Dictionary() : (object ? object->AsDictionary() : nullptr);
  if (!dict) {
    error = "the shading is not a dictionary or a stream";
    return nullptr;
  }
  auto paint = std::make_unique<TPDFShadingPaint>();
  paint->Type = dict->IntValue("ShadingType", 0);
  if (paint->Type < 1 || paint->Type > 7) {
    error = "unknown shading type " + std::to_string(paint->Type);
    return nullptr;
  }
  if (paint->Type >= 4 && !stream) {
    error = "a mesh shading must be a stream";
    return nullptr;
  }
  TPDFShadingColors colors;
  if (!colors.Load(dict, resources, std::move(manager), limits, paint->Type == 1 ? 2 : 1,
                   paint->Type <= 3, error)) {
    return nullptr;
  }

  std::vector<double> numbers;
  if (ReadNumbers(dict->FindValueByKeyName("Background"), size_t(colors.Components()), numbers)) {
    double rgb[3];
    colors.ComponentsRGB(numbers.data(), rgb);
    paint->HasBackground = true;
    paint->Background = TPDFPaint{rgb[0], rgb[1], rgb[2], 1, nullptr};
  }
  if (ReadNumbers(dict->FindValueByKeyName("BBox"), 4, numbers)) {
    paint->HasBBox = true;
    paint->BBox[0] = std::min(numbers[0], numbers[2]);
    paint->BBox[1] = std::min(numbers[1], numbers[3]);
    paint->BBox[2] = std::max(numbers[0], numbers[2]);
    paint->BBox[3] = std::max(numbers[1], numbers[3]);
  }
  if (TPDFObject* antiAlias = dict->FindValueByKeyName("AntiAlias");
      antiAlias && antiAlias->IsBoolean()) {
    paint->AntiAlias = antiAlias->AsBoolean()->FValue;
  }

  switch (paint->Type) {
    case 1:
      paint->Pattern = FunctionPattern(dict, colors, limits.MaxShadingRasterSide, shadingToDevice,
                                       visible, error);
      break;
    case 2:
      paint->Pattern = AxialPattern(dict, colors, limits.MaxShadingStops, shadingToDevice, error);
      break;
    case 3:
      paint->Pattern =
          RadialPattern(dict, colors, limits.MaxShadingStops, shadingToDevice, visible, error);
      break;
    default:
      if (!BuildMeshPattern(stream, paint->Type, colors, limits, shadingToDevice, visible, *paint,
                            error))
        return nullptr;
      break;
  }
  if (!paint->Pattern) {
    if (error.empty()) error = "the shading cannot be painted";
    return nullptr;
  }
  return paint;
}

}  // namespace tessaly
