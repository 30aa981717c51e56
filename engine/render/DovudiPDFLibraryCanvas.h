// The drawing surface the renderer paints through: paths, clips, images and glyphs in
// the coordinate space of a current matrix.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "render/DovudiPDFLibraryImageDecoder.h"
#include "render/DovudiPDFLibraryRenderGeometry.h"

typedef struct _cairo_font_face cairo_font_face_t;
typedef struct _cairo_pattern cairo_pattern_t;

namespace tessaly {

// A pattern ready to paint with (a shading, or a tiling cell repeated), made by a canvas.
class TPDFPatternSource {
 public:
  virtual ~TPDFPatternSource() = default;
};

struct TPDFPaint {
  double R = 0, G = 0, B = 0;
  double Alpha = 1;
  // When set, painting takes its colours from the pattern instead (Alpha still applies).
  std::shared_ptr<const TPDFPatternSource> Pattern;
};

struct TPDFStrokeStyle {
  double Width = 1;
  int Cap = 0;   // 0 butt, 1 round, 2 projecting square
  int Join = 0;  // 0 miter, 1 round, 2 bevel
  double MiterLimit = 10;
  std::vector<double> Dash;
  double DashPhase = 0;
};

// Glyphs of one face drawn with one font matrix: the matrix maps the face's em square
// (y up) to the canvas's current space, and each glyph sits at its origin in that space.
struct TPDFGlyphRun {
  struct TGlyph {
    uint32_t Index;
    double X;
    double Y;
  };
  cairo_font_face_t* Face = nullptr;
  TPDFMatrix FontMatrix;
  std::vector<TGlyph> Glyphs;
};

class TPDFGenericCanvas {
 public:
  virtual ~TPDFGenericCanvas() = default;

  // The clip and the current matrix are saved and restored together.
  virtual void Save() = 0;
  virtual void Restore() = 0;
  // The matrix from the current user space to device pixels.
  virtual void SetCurrentXForm(const TPDFMatrix& matrix) = 0;
  virtual TPDFMatrix GetCurrentXForm() const = 0;

  // Path construction in the current space.
  virtual void BeginPath() = 0;
  virtual void MoveTo(double newX, double newY) = 0;
  virtual void AddLineToPath(double endX, double endY) = 0;
  virtual void AddBezierToPath(double ctAX, double ctAY, double ctBX, double ctBY, double endX,
                               double endY) = 0;
  virtual void ClosePath() = 0;

  // Painting keeps the path, so a clip can follow; BeginPath drops it.
  virtual void FillPath(const TPDFPaint& paint, bool evenOdd) = 0;
  virtual void StrokePath(const TPDFPaint& paint, const TPDFStrokeStyle& style) = 0;
  // Intersects the clip with the current path.
  virtual void ClipPath(bool evenOdd) = 0;
  // The device pixels the clip lets through, as a rectangle (x0 <= x1, y0 <= y1).
  virtual void DeviceClipExtents(double& x0, double& y0, double& x1, double& y1) = 0;
  // Intersects the clip with a rectangle given in `space` (mapping to device pixels); the
  // current path stays.
  virtual void ClipRectangle(const TPDFMatrix& space, double x0, double y0, double x1,
                             double y1) = 0;
  // Paints everything inside the clip (a shading's background, a page fill).
  virtual void PaintAll(const TPDFPaint& paint) = 0;

  // Draws an image on the unit square of the current space (its first row at y = 1).
  // A stencil mask paints `maskPaint` where it is set.
  virtual void DrawImage(const TPDFDecodedImage& image, const TPDFPaint& maskPaint) = 0;

  // Glyph runs, filled or stroked, or kept for the clip that EndTextClip applies.
  virtual void FillGlyphs(const TPDFGlyphRun& run, const TPDFPaint& paint) = 0;
  virtual void StrokeGlyphs(const TPDFGlyphRun& run, const TPDFPaint& paint,
                            const TPDFStrokeStyle& style) = 0;
  virtual void AddGlyphsToTextClip(const TPDFGlyphRun& run) = 0;
  // Intersects the clip with the glyphs added since the last call (with none, nothing
  // stays visible).
  virtual void EndTextClip() = 0;

  // ---- transparency
  // How later painting mixes with what is below: 0 Normal, 1 Multiply, 2 Screen, 3 Overlay,
  // 4 Darken, 5 Lighten, 6 ColorDodge, 7 ColorBurn, 8 HardLight, 9 SoftLight, 10 Difference,
  // 11 Exclusion, 12 Hue, 13 Saturation, 14 Color, 15 Luminosity. Saved with the clip.
  virtual void SetBlendMode(int mode) = 0;
  // Painting after BeginGroup goes into a transparent layer; EndGroup lays the layer onto
  // what is below with `alpha` and the blend mode and soft mask that were in effect at
  // BeginGroup. The clip and matrix are those of BeginGroup again afterwards.
  virtual void BeginGroup() = 0;
  virtual void EndGroup(double alpha) = 0;
  // A canvas on a transparent picture of `width` x `height` pixels (0: this canvas's own
  // size), for drawing a soft mask's group or a tiling cell; none when none can be made.
  virtual std::unique_ptr<TPDFGenericCanvas> NewLayer(int width = 0, int height = 0) = 0;
  // A pattern whose space maps to device pixels through `patternToDevice`: a Cairo pattern
  // (taken over), or a layer's picture (its pixels are the pattern space, repeated in both
  // directions when `repeat`).
  virtual std::shared_ptr<const TPDFPatternSource> PatternSource(
      cairo_pattern_t* pattern, const TPDFMatrix& patternToDevice) = 0;
  virtual std::shared_ptr<const TPDFPatternSource> LayerPattern(
      TPDFGenericCanvas* layer, bool repeat, const TPDFMatrix& patternToDevice) = 0;
  // Makes a layer's picture the soft mask of later painting: its luminosity (the layer was
  // filled with the backdrop first) or its alpha, each value inside `transferArea` (all of
  // it when none) then put through `transfer` (256 entries; none for the identity). A null
  // layer removes the mask. Saved with the clip.
  virtual void SetSoftMask(TPDFGenericCanvas* layer, bool luminosity, const uint8_t* transfer,
                           const TPDFDeviceArea* transferArea = nullptr) = 0;
};

}  // namespace tessaly
