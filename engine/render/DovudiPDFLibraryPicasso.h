// The canvas painted by Cairo, on a picture or any other Cairo surface.
#pragma once

#include <cairo.h>

#include <cstdint>
#include <unordered_map>
#include <vector>

#include "render/DovudiPDFLibraryCanvas.h"

namespace tessaly {

class TPDFPicasso final : public TPDFGenericCanvas {
 public:
  // Paints on `surface` (held for the painter's life). `antialias` off draws hard edges.
  // `glyphCacheBytes` bounds the glyph pictures kept for reuse.
  TPDFPicasso(cairo_surface_t* surface, bool antialias, uint64_t glyphCacheBytes);
  ~TPDFPicasso() override;
  TPDFPicasso(const TPDFPicasso&) = delete;
  TPDFPicasso& operator=(const TPDFPicasso&) = delete;

  void Save() override;
  void Restore() override;
  void SetCurrentXForm(const TPDFMatrix& matrix) override;
  TPDFMatrix GetCurrentXForm() const override;

  void BeginPath() override;
  void MoveTo(double newX, double newY) override;
  void AddLineToPath(double endX, double endY) override;
  void AddBezierToPath(double ctAX, double ctAY, double ctBX, double ctBY, double endX,
                       double endY) override;
  void ClosePath() override;

  void FillPath(const TPDFPaint& paint, bool evenOdd) override;
  void StrokePath(const TPDFPaint& paint, const TPDFStrokeStyle& style) override;
  void ClipPath(bool evenOdd) override;
  void DeviceClipExtents(double& x0, double& y0, double& x1, double& y1) override;
  void ClipRectangle(const TPDFMatrix& space, double x0, double y0, double x1, double y1) override;
  void PaintAll(const TPDFPaint& paint) override;
  void DrawImage(const TPDFDecodedImage& image, const TPDFPaint& maskPaint) override;

  void FillGlyphs(const TPDFGlyphRun& run, const TPDFPaint& paint) override;
  void StrokeGlyphs(const TPDFGlyphRun& run, const TPDFPaint& paint,
                    const TPDFStrokeStyle& style) override;
  void AddGlyphsToTextClip(const TPDFGlyphRun& run) override;
  void EndTextClip() override;

  void SetBlendMode(int mode) override;
  void BeginGroup() override;
  void EndGroup(double alpha) override;
  std::unique_ptr<TPDFGenericCanvas> NewLayer(int width = 0, int height = 0) override;
  std::shared_ptr<const TPDFPatternSource> PatternSource(
      cairo_pattern_t* pattern, const TPDFMatrix& patternToDevice) override;
  std::shared_ptr<const TPDFPatternSource> LayerPattern(TPDFGenericCanvas* layer, bool repeat,
                                                        const TPDFMatrix& patternToDevice) override;
  void SetSoftMask(TPDFGenericCanvas* layer, bool luminosity, const uint8_t* transfer,
                   const TPDFDeviceArea* transferArea = nullptr) override;

  // How images are sampled. `smoothImages`: blown-up images are interpolated as if they
  // asked for it (/Interpolate), instead of showing hard pixels. `accurateInterpolation`
  // off: Cairo's fast filter instead of its good one, where images are smoothed. Layers
  // made later take the same. Defaults: off and on.
  void SetImageSampling(bool smoothImages, bool accurateInterpolation);
  // Whether Cairo has stopped drawing (out of memory, an invalid matrix it could not take).
  bool Failed() const;

 private:
  // A glyph drawn once at one size, angle and quarter-pixel offset, then laid onto the
  // picture wherever it occurs: Cairo itself would round glyph origins to whole pixels.
  struct TGlyphKey {
    const void* Face;
    uint32_t Index;
    int32_t Matrix[4];  // the em-to-device matrix in 1/256 units
    uint8_t PhaseX, PhaseY;
    bool operator==(const TGlyphKey& other) const;
  };
  struct TGlyphKeyHash {
    size_t operator()(const TGlyphKey& key) const;
  };
  struct TGlyphMask {
    cairo_surface_t* Surface = nullptr;  // none for a glyph without ink
    int Left = 0, Top = 0;               // its corner from the glyph origin's pixel
  };
  // Draws the mask of `key` from `font` (the run's face at its em-to-device matrix) and
  // keeps it.
  const TGlyphMask& AddGlyphMask(const TGlyphKey& key, cairo_scaled_font_t* font);
  void ClearGlyphMasks();

  // A soft mask: one byte of coverage per device pixel.
  struct TSoftMask {
    explicit TSoftMask(cairo_surface_t* surface) : Surface(surface) {}
    ~TSoftMask() { cairo_surface_destroy(Surface); }
    TSoftMask(const TSoftMask&) = delete;
    TSoftMask& operator=(const TSoftMask&) = delete;
    cairo_surface_t* Surface;
  };
  struct TState {
    TPDFMatrix Matrix;
    bool Singular = false;  // a matrix without inverse: nothing can be drawn until it changes
    std::shared_ptr<const TSoftMask> SoftMask;
  };
  // Runs one painting step; under a soft mask it is painted into a layer first and laid
  // on through the mask.
  template <class TPaint>
  void Masked(TPaint&& paint);
  bool Drawable() const { return !FStates.back().Singular; }
  void SetSource(const TPDFPaint& paint);
  bool SetFont(const TPDFGlyphRun& run);
  void ApplyStrokeStyle(const TPDFStrokeStyle& style);

  cairo_t* FCairo;
  std::vector<TState> FStates;
  std::vector<std::shared_ptr<const TSoftMask>> FGroupMasks;  // the mask of each open group
  std::vector<cairo_glyph_t> FGlyphs;
  cairo_font_options_t* FFontOptions;
  std::unordered_map<TGlyphKey, TGlyphMask, TGlyphKeyHash> FGlyphMasks;
  uint64_t FGlyphMaskBytes = 0;
  uint64_t FMaxGlyphMaskBytes;
  bool FSmoothImages = false;
  bool FAccurateInterpolation = true;
  std::vector<cairo_path_t*> FTextClip;  // glyph outlines in device space, for EndTextClip
};

}  // namespace tessaly
