/*
 * Draws the page renderer's paths, images, glyphs, patterns and groups with Cairo. FStates runs in
 * step with Cairo's own save stack and holds what Cairo does not keep in the form needed here: the
 * matrix as given, whether it is singular, and the soft mask. Paint calls set the source first and
 * then draw through Masked, which sends the result through the current soft mask. Small glyphs
 * come from a cache of FreeType masks, large ones are filled as outlines. Layers are canvases of
 * the same class, whose surfaces later serve as a pattern or a soft mask.
 */
#include "render/DovudiPDFLibraryPicasso.h"

#include <cairo-ft.h>
#include <cairo.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H

#include <algorithm>
#include <cmath>

namespace tessaly {
namespace {

// Cairo goes into a lasting error state when given a matrix that cannot be inverted, so matrices
// are tested here first. The small bound also turns away ones that are nearly flat.
bool Usable(const TPDFMatrix& m) {
  double det = m.Determinant();
  return std::isfinite(m.a) && std::isfinite(m.b) && std::isfinite(m.c) && std::isfinite(m.d) &&
         std::isfinite(m.e) && std::isfinite(m.f) && det != 0 && std::isfinite(det) &&
         std::fabs(det) > 1e-12;
}

cairo_matrix_t ToCairo(const TPDFMatrix& m) {
  cairo_matrix_t out;
  cairo_matrix_init(&out, m.a, m.b, m.c, m.d, m.e, m.f);
  return out;
}

// Cairo's fixed-point coordinates end near 8 million; farther points are held there.
double Coord(double v) {
  constexpr double kFar = 4.0e6;
  // True only for NaN, which is not equal to itself.
  if (!(v == v)) return 0;
  return v < -kFar ? -kFar : (v > kFar ? kFar : v);
}

}  // namespace

TPDFPicasso::TPDFPicasso(cairo_surface_t* surface, bool antialias, uint64_t glyphCacheBytes)
    : FCairo(cairo_create(surface)),
      FFontOptions(cairo_font_options_create()),
      FMaxGlyphMaskBytes(glyphCacheBytes) {
  cairo_set_antialias(FCairo, antialias ? CAIRO_ANTIALIAS_DEFAULT : CAIRO_ANTIALIAS_NONE);
  // Glyphs are drawn as their outlines say, like every other path of the page.
  cairo_font_options_set_hint_style(FFontOptions, CAIRO_HINT_STYLE_NONE);
  cairo_font_options_set_hint_metrics(FFontOptions, CAIRO_HINT_METRICS_OFF);
  cairo_font_options_set_antialias(FFontOptions,
                                   antialias ? CAIRO_ANTIALIAS_GRAY : CAIRO_ANTIALIAS_NONE);
  cairo_set_font_options(FCairo, FFontOptions);
  // The bottom state. It stays for the canvas's whole life, so FStates.back() is valid at any
  // time.
  FStates.push_back({});
}

void TPDFPicasso::SetImageSampling(bool smoothImages, bool accurateInterpolation) {
  FSmoothImages = smoothImages;
  FAccurateInterpolation = accurateInterpolation;
}

TPDFPicasso::~TPDFPicasso() {
  // Paths are still here when text was added to the clip but EndTextClip was not called.
  for (cairo_path_t* path : FTextClip) cairo_path_destroy(path);
  ClearGlyphMasks();
  cairo_font_options_destroy(FFontOptions);
  cairo_destroy(FCairo);
}

namespace {
// Glyphs larger than this (in device pixels per em) are filled as paths each time.
constexpr double kMaxCachedEm = 256;
}  // namespace

bool TPDFPicasso::TGlyphKey::operator==(const TGlyphKey& other) const {
  return Face == other.Face && Index == other.Index && PhaseX == other.PhaseX &&
         PhaseY == other.PhaseY && std::equal(Matrix, Matrix + 4, other.Matrix);
}

// The quarter-pixel phases run from 0 to 3, so shifting one by 3 keeps the two apart: phases 2 and
// 1 give 17.
size_t TPDFPicasso::TGlyphKeyHash::operator()(const TGlyphKey& key) const {
  size_t h = std::hash<const void*>()(key.Face) ^ (size_t(key.Index) * 0x9E3779B97F4A7C15ull);
  for (int32_t m : key.Matrix) h = (h ^ size_t(uint32_t(m))) * 0x100000001B3ull;
  return h ^ (size_t(key.PhaseX) << 3 | key.PhaseY);
}

void TPDFPicasso::ClearGlyphMasks() {
  // Entries of glyphs with nothing to show have no surface.
  for (auto& entry : FGlyphMasks) {
    if (entry.second.Surface) cairo_surface_destroy(entry.second.Surface);
  }
  FGlyphMasks.clear();
  FGlyphMaskBytes = 0;
}

namespace {

// Expands a one-bit bitmap (rows `pitch` bytes apart, most significant bit first) into
// the A8 mask rows of `data`.
void ExpandMonoBitmap(const std::vector<uint8_t>& bits, int pitch, int width, int height,
                      uint8_t* data, int stride) {
  for (int y = 0; y < height; ++y) {
    const uint8_t* in = bits.data() + size_t(y) * size_t(pitch);
    uint8_t* out = data + size_t(y) * size_t(stride);
    // The bit for pixel 10 is in byte 10 >> 3 = 1, under 0x80 >> 2 = 0x20.
    for (int x = 0; x < width; ++x) out[x] = (in[x >> 3] & (0x80 >> (x & 7))) ? 255 : 0;
  }
}

}  // namespace

// Glyph masks come straight from FreeType's rasteriser, with the outline moved by the
// quarter-pixel phase: filling the outline through Cairo's general path filler costs
// several times more per glyph. The face is the one Cairo set to the run's matrix, so
// the outline is exactly the one Cairo would fill.
const TPDFPicasso::TGlyphMask& TPDFPicasso::AddGlyphMask(const TGlyphKey& key,
                                                         cairo_scaled_font_t* font) {
  // The cache is emptied as a whole, and before the new mask is made, so the reference returned is
  // good until the next call. The cache can pass its limit by the last mask added.
  if (FGlyphMaskBytes > FMaxGlyphMaskBytes) ClearGlyphMasks();
  TGlyphMask mask;
  FT_Face face = cairo_scaled_font_status(font) == CAIRO_STATUS_SUCCESS
                     ? cairo_ft_scaled_font_lock_face(font)
                     : nullptr;
  // The faces are made with these flags too: outlines as drawn, no hinting, no bitmaps.
  if (face && FT_Load_Glyph(face, key.Index, FT_LOAD_NO_HINTING | FT_LOAD_NO_BITMAP) == 0 &&
      face->glyph->format == FT_GLYPH_FORMAT_OUTLINE) {
    FT_Outline& outline = face->glyph->outline;
    // FreeType's y axis points up, the picture's down; 16 is a quarter pixel in 26.6.
    FT_Outline_Translate(&outline, FT_Pos(key.PhaseX) * 16, -FT_Pos(key.PhaseY) * 16);
    FT_BBox box;
    FT_Outline_Get_CBox(&outline, &box);
    // Rounds outwards from 26.6 units to whole pixels: xMin -10 gives -1 and xMax 70 gives 133 >>
    // 6 = 2, so the mask is 3 pixels wide.
    const FT_Pos left = box.xMin >> 6, bottom = box.yMin >> 6;
    const FT_Pos right = (box.xMax + 63) >> 6, top = (box.yMax + 63) >> 6;
    const FT_Pos width = right - left, height = top - bottom;
    // An outline without area, such as a space, needs no surface.
    if (width > 0 && height > 0 && width < 4 * kMaxCachedEm && height < 4 * kMaxCachedEm) {
      // Moves the outline so that its box starts at the bitmap's origin; Left and Top record where
      // it was.
      FT_Outline_Translate(&outline, -left * 64, -bottom * 64);
      cairo_surface_t* surface =
          cairo_image_surface_create(CAIRO_FORMAT_A8, int(width), int(height));
      if (cairo_surface_status(surface) == CAIRO_STATUS_SUCCESS) {
        cairo_surface_flush(surface);
        uint8_t* data = cairo_image_surface_get_data(surface);
        const int stride = cairo_image_surface_get_stride(surface);
        FT_Bitmap bitmap{};
        bitmap.rows = unsigned(height);
        bitmap.width = unsigned(width);
        std::vector<uint8_t> bits;
        if (cairo_get_antialias(FCairo) != CAIRO_ANTIALIAS_NONE) {
          // A positive pitch makes FreeType store the top row first, which is Cairo's order too,
          // so it can draw straight into the surface.
          bitmap.pitch = stride;
          bitmap.buffer = data;
          bitmap.num_grays = 256;
          bitmap.pixel_mode = FT_PIXEL_MODE_GRAY;
        } else {
          // FreeType's one-bit output does not fit an A8 surface, so it goes to a buffer of its
          // own and is expanded after. Ten pixels need (10 + 7) / 8 = 2 bytes a row.
          bitmap.pitch = int(width + 7) / 8;
          bits.assign(size_t(bitmap.pitch) * size_t(height), 0);
          bitmap.buffer = bits.data();
          bitmap.num_grays = 2;
          bitmap.pixel_mode = FT_PIXEL_MODE_MONO;
        }
        const bool drawn = FT_Outline_Get_Bitmap(face->glyph->library, &outline, &bitmap) == 0;
        if (drawn && !bits.empty())
          ExpandMonoBitmap(bits, bitmap.pitch, int(width), int(height), data, stride);
        cairo_surface_mark_dirty(surface);
        if (drawn) {
          mask.Surface = surface;
          mask.Left = int(left);
          // Distance from the baseline to the mask's first row, downwards: an outline reaching 12
          // pixels above the baseline gives -12.
          mask.Top = -int(top);
          FGlyphMaskBytes += uint64_t(stride) * uint64_t(height) + 64;
        }
      }
      // On success the cache entry owns the surface; otherwise it is released here.
      if (!mask.Surface) cairo_surface_destroy(surface);
    }
  }
  if (face) cairo_ft_scaled_font_unlock_face(font);
  // Counted for entries without a surface too, so that they also lead to the cache being cleared
  // at some point.
  FGlyphMaskBytes += 64;
  // Stored even when no mask could be made, which keeps the same glyph from being loaded again at
  // each use.
  return FGlyphMasks.emplace(key, mask).first->second;
}

bool TPDFPicasso::Failed() const { return cairo_status(FCairo) != CAIRO_STATUS_SUCCESS; }

void TPDFPicasso::Save() {
  // Covers Cairo's clip, operator and matrix. The current path is not part of it and carries on.
  cairo_save(FCairo);
  FStates.push_back(FStates.back());
}

void TPDFPicasso::Restore() {
  // An unmatched Restore is ignored, which protects the bottom state and keeps both stacks the
  // same height.
  if (FStates.size() <= 1) return;
  cairo_restore(FCairo);
  FStates.pop_back();
}

void TPDFPicasso::SetCurrentXForm(const TPDFMatrix& matrix) {
  TState& state = FStates.back();
  state.Matrix = matrix;
  state.Singular = !Usable(matrix);
  // Cairo keeps its previous matrix, as a singular one would stop the whole context. The flag
  // records that the two now differ.
  if (state.Singular) return;
  cairo_matrix_t m = ToCairo(matrix);
  cairo_set_matrix(FCairo, &m);
}

TPDFMatrix TPDFPicasso::GetCurrentXForm() const { return FStates.back().Matrix; }

void TPDFPicasso::BeginPath() { cairo_new_path(FCairo); }

void TPDFPicasso::MoveTo(double newX, double newY) {
  if (!Drawable()) return;
  cairo_move_to(FCairo, Coord(newX), Coord(newY));
}

void TPDFPicasso::AddLineToPath(double endX, double endY) {
  if (!Drawable()) return;
  // Without a current point Cairo would treat the line as a mere move. Starting at the end point
  // gives a segment of no length instead.
  if (!cairo_has_current_point(FCairo)) cairo_move_to(FCairo, Coord(endX), Coord(endY));
  cairo_line_to(FCairo, Coord(endX), Coord(endY));
}

void TPDFPicasso::AddBezierToPath(double ctAX, double ctAY, double ctBX, double ctBY, double endX,
                                  double endY) {
  if (!Drawable()) return;
  // A curve without a start begins at its first control point.
  if (!cairo_has_current_point(FCairo)) cairo_move_to(FCairo, Coord(ctAX), Coord(ctAY));
  cairo_curve_to(FCairo, Coord(ctAX), Coord(ctAY), Coord(ctBX), Coord(ctBY), Coord(endX),
                 Coord(endY));
}

void TPDFPicasso::ClosePath() {
  if (cairo_has_current_point(FCairo)) cairo_close_path(FCairo);
}

namespace {

// A Cairo pattern with the matrix from its space to device pixels.
class TCairoPatternSource final : public TPDFPatternSource {
 public:
  // Takes over the caller's reference to the pattern, and the destructor gives it back. Copying is
  // off because two copies would release it twice.
  TCairoPatternSource(cairo_pattern_t* pattern, const TPDFMatrix& patternToDevice)
      : Pattern(pattern), PatternToDevice(patternToDevice) {
    cairo_pattern_get_matrix(pattern, &Own);
  }
  ~TCairoPatternSource() override { cairo_pattern_destroy(Pattern); }
  TCairoPatternSource(const TCairoPatternSource&) = delete;
  TCairoPatternSource& operator=(const TCairoPatternSource&) = delete;
  cairo_pattern_t* Pattern;
  TPDFMatrix PatternToDevice;
  // The pattern's own matrix, from pattern space to its raster (a function-based
  // shading's pixels), kept under the user-space one set at each use.
  cairo_matrix_t Own;
};

}  // namespace

// Has to follow the last change of the matrix, since Cairo ties a source to user space at the
// moment it is set. A missing pattern, one of another kind or one that cannot be inverted falls
// back to the plain colour.
void TPDFPicasso::SetSource(const TPDFPaint& paint) {
  const auto* source = dynamic_cast<const TCairoPatternSource*>(paint.Pattern.get());
  TPDFMatrix deviceToPattern;
  if (!source || !source->PatternToDevice.Invert(deviceToPattern)) {
    cairo_set_source_rgba(FCairo, paint.R, paint.G, paint.B, paint.Alpha);
    return;
  }
  // Cairo maps user space to pattern space: through the current matrix to device pixels,
  // then back into the pattern.
  TPDFMatrix userToPattern = FStates.back().Matrix.Then(deviceToPattern);
  cairo_matrix_t m = ToCairo(userToPattern);
  // The inversion is only a test, because Cairo fails on a pattern matrix it cannot invert. Such a
  // pattern paints nothing: alpha is 0. The matrix is built again below, since the test overwrote
  // it.
  if (cairo_matrix_invert(&m) != CAIRO_STATUS_SUCCESS) {
    cairo_set_source_rgba(FCairo, paint.R, paint.G, paint.B, 0);
    return;
  }
  m = ToCairo(userToPattern);
  // The first factor applies first: from user space to the pattern's space, then by Own to its
  // raster. Starting from Own each time stops the matrices of earlier uses from piling up.
  cairo_matrix_multiply(&m, &m, &source->Own);
  cairo_pattern_set_matrix(source->Pattern, &m);
  if (paint.Alpha >= 1) {
    cairo_set_source(FCairo, source->Pattern);
    return;
  }
  // A translucent pattern: the pattern laid through a uniform alpha mask at paint time.
  cairo_push_group(FCairo);
  cairo_set_source(FCairo, source->Pattern);
  cairo_paint_with_alpha(FCairo, paint.Alpha);
  cairo_pop_group_to_source(FCairo);
}

std::shared_ptr<const TPDFPatternSource> TPDFPicasso::PatternSource(
    cairo_pattern_t* pattern, const TPDFMatrix& patternToDevice) {
  // A null pattern gives a null source, which SetSource paints as a plain colour.
  if (!pattern) return nullptr;
  return std::make_shared<const TCairoPatternSource>(pattern, patternToDevice);
}

std::shared_ptr<const TPDFPatternSource> TPDFPicasso::LayerPattern(
    TPDFGenericCanvas* layer, bool repeat, const TPDFMatrix& patternToDevice) {
  // A layer of another canvas class, or none, gives no pattern.
  auto* painted = dynamic_cast<TPDFPicasso*>(layer);
  if (!painted) return nullptr;
  cairo_surface_t* surface = cairo_get_target(painted->FCairo);
  cairo_surface_flush(surface);
  // Device pixels per pattern unit, averaged over both directions.
  const double scale = std::sqrt(std::fabs(patternToDevice.Determinant()));
  if (repeat && scale < 0.25 && cairo_surface_get_type(surface) == CAIRO_SURFACE_TYPE_IMAGE) {
    // A cell far smaller than a pixel: its mean colour is what the picture can show, and
    // Cairo cannot sample such a pattern.
    const int width = cairo_image_surface_get_width(surface),
              height = cairo_image_surface_get_height(surface);
    const int stride = cairo_image_surface_get_stride(surface);
    const unsigned char* data = cairo_image_surface_get_data(surface);
    double sum[4] = {0, 0, 0, 0};
    for (int y = 0; y < height; ++y) {
      const uint32_t* row = reinterpret_cast<const uint32_t*>(data + size_t(y) * stride);
      for (int x = 0; x < width; ++x) {
        // c counts bytes from the lowest: blue, green, red, alpha.
        for (int c = 0; c < 4; ++c) sum[c] += (row[x] >> (8 * c)) & 0xFF;
      }
    }
    const double count = double(width) * height * 255;
    const double alpha = sum[3] / count;
    cairo_pattern_t* mean =
        alpha > 0 ? cairo_pattern_create_rgba(sum[2] / count / alpha, sum[1] / count / alpha,
                                              sum[0] / count / alpha, alpha)
                  : cairo_pattern_create_rgba(0, 0, 0, 0);
    return std::make_shared<const TCairoPatternSource>(mean, TPDFMatrix{});
  }
  // The pattern holds its own reference to the surface, so the layer's canvas may go away before
  // it.
  cairo_pattern_t* pattern = cairo_pattern_create_for_surface(surface);
  cairo_pattern_set_extend(pattern, repeat ? CAIRO_EXTEND_REPEAT : CAIRO_EXTEND_NONE);
  cairo_pattern_set_filter(pattern, CAIRO_FILTER_GOOD);
  return std::make_shared<const TCairoPatternSource>(pattern, patternToDevice);
}

template <class TPaint>
void TPDFPicasso::Masked(TPaint&& paint) {
  // A reference into FStates, so `paint` must not call Save or Restore. Callers that need to save
  // use cairo_save directly.
  const std::shared_ptr<const TSoftMask>& mask = FStates.back().SoftMask;
  if (!mask) {
    paint();
    return;
  }
  cairo_push_group(FCairo);
  paint();
  cairo_pop_group_to_source(FCairo);
  cairo_matrix_t saved;
  cairo_get_matrix(FCairo, &saved);
  // The mask was made in device pixels and is laid at their origin. The source keeps its place,
  // because it was fixed when the group was popped.
  cairo_identity_matrix(FCairo);
  cairo_mask_surface(FCairo, mask->Surface, 0, 0);
  cairo_set_matrix(FCairo, &saved);
}

void TPDFPicasso::FillPath(const TPDFPaint& paint, bool evenOdd) {
  if (!Drawable()) return;
  SetSource(paint);
  cairo_set_fill_rule(FCairo, evenOdd ? CAIRO_FILL_RULE_EVEN_ODD : CAIRO_FILL_RULE_WINDING);
  // Keeps the path, so the same one can still be stroked or used as a clip; BeginPath drops it.
  Masked([&] { cairo_fill_preserve(FCairo); });
}

void TPDFPicasso::ApplyStrokeStyle(const TPDFStrokeStyle& style) {
  // A line thinner than a tenth of a pixel is drawn one pixel wide, as readers do for
  // hairlines (width 0 among them).
  double scale = std::sqrt(std::fabs(FStates.back().Matrix.Determinant()));
  double width = style.Width;
  // Written as a negation so that NaN is caught too. At a scale of 2, width 0 becomes 0.5 user
  // units, which is one pixel.
  if (!(width * scale >= 0.1)) width = scale > 0 ? 1 / scale : 1;
  cairo_set_line_width(FCairo, width);
  static const cairo_line_cap_t caps[] = {CAIRO_LINE_CAP_BUTT, CAIRO_LINE_CAP_ROUND,
                                          CAIRO_LINE_CAP_SQUARE};
  static const cairo_line_join_t joins[] = {CAIRO_LINE_JOIN_MITER, CAIRO_LINE_JOIN_ROUND,
                                            CAIRO_LINE_JOIN_BEVEL};
  // Numbers outside 0..2 use the first entry: butt caps, and mitred joins below.
  cairo_set_line_cap(FCairo, caps[style.Cap >= 0 && style.Cap <= 2 ? style.Cap : 0]);
  cairo_set_line_join(FCairo, joins[style.Join >= 0 && style.Join <= 2 ? style.Join : 0]);
  cairo_set_miter_limit(
      FCairo, style.MiterLimit >= 1 && std::isfinite(style.MiterLimit) ? style.MiterLimit : 10);
  // Cairo refuses (and stops drawing on) dashes that are negative or all zero: those draw solid.
  double total = 0;
  // Longer dash arrays are drawn solid as well.
  bool valid = style.Dash.size() <= 1024;
  for (double d : style.Dash) {
    if (!(d >= 0) || !std::isfinite(d)) valid = false;
    total += d;
  }
  if (valid && total > 0 && std::isfinite(total)) {
    cairo_set_dash(FCairo, style.Dash.data(), int(style.Dash.size()),
                   std::isfinite(style.DashPhase) ? style.DashPhase : 0);
  } else {
    cairo_set_dash(FCairo, nullptr, 0, 0);
  }
}

void TPDFPicasso::StrokePath(const TPDFPaint& paint, const TPDFStrokeStyle& style) {
  if (!Drawable()) return;
  SetSource(paint);
  ApplyStrokeStyle(style);
  Masked([&] { cairo_stroke_preserve(FCairo); });
}

void TPDFPicasso::ClipPath(bool evenOdd) {
  if (!Drawable()) return;
  cairo_set_fill_rule(FCairo, evenOdd ? CAIRO_FILL_RULE_EVEN_ODD : CAIRO_FILL_RULE_WINDING);
  // Narrows the clip already in force; it widens again only through Restore. The path stays and
  // can be painted afterwards.
  cairo_clip_preserve(FCairo);
}

// Cairo reports the clip in user space, so the identity matrix is set to get device pixels.
void TPDFPicasso::DeviceClipExtents(double& x0, double& y0, double& x1, double& y1) {
  cairo_matrix_t saved;
  cairo_get_matrix(FCairo, &saved);
  cairo_identity_matrix(FCairo);
  cairo_clip_extents(FCairo, &x0, &y0, &x1, &y1);
  cairo_set_matrix(FCairo, &saved);
}

// Clips to a rectangle given in `space`, which replaces the current matrix instead of adding to
// it. The path being built is put aside and brought back, because cairo_clip uses up the current
// path.
void TPDFPicasso::ClipRectangle(const TPDFMatrix& space, double x0, double y0, double x1,
                                double y1) {
  if (!Usable(space)) return;
  cairo_path_t* path = cairo_copy_path(FCairo);
  cairo_matrix_t saved;
  cairo_get_matrix(FCairo, &saved);
  cairo_matrix_t box = ToCairo(space);
  cairo_set_matrix(FCairo, &box);
  cairo_new_path(FCairo);
  cairo_rectangle(FCairo, Coord(x0), Coord(y0), Coord(x1) - Coord(x0), Coord(y1) - Coord(y0));
  cairo_set_fill_rule(FCairo, CAIRO_FILL_RULE_WINDING);
  cairo_clip(FCairo);
  // Back before the path is appended: the copy holds user-space coordinates of this matrix.
  cairo_set_matrix(FCairo, &saved);
  cairo_new_path(FCairo);
  if (path->status == CAIRO_STATUS_SUCCESS) cairo_append_path(FCairo, path);
  cairo_path_destroy(path);
}

// Covers the whole clip area and needs no path.
void TPDFPicasso::PaintAll(const TPDFPaint& paint) {
  SetSource(paint);
  Masked([&] { cairo_paint(FCairo); });
}

void TPDFPicasso::DrawImage(const TPDFDecodedImage& image, const TPDFPaint& maskPaint) {
  if (!Drawable() || image.Width <= 0 || image.Height <= 0 || image.Pixels.empty()) return;
  cairo_format_t format = image.IsMask ? CAIRO_FORMAT_A8 : CAIRO_FORMAT_ARGB32;
  // Cairo reads the pixels in place and trusts the stride, so a buffer too short for its declared
  // size is turned away here.
  if (image.Stride < cairo_format_stride_for_width(format, image.Width) ||
      image.Pixels.size() < size_t(image.Stride) * size_t(image.Height)) {
    return;
  }
  // Borrows the image's memory without copying it. The surface is used for reading and released
  // before this method returns.
  cairo_surface_t* surface = cairo_image_surface_create_for_data(
      const_cast<uint8_t*>(image.Pixels.data()), format, image.Width, image.Height, image.Stride);
  cairo_pattern_t* pattern = cairo_pattern_create_for_surface(surface);
  // Pattern space is the image's pixel grid, its first row at the top of the unit square.
  cairo_matrix_t toPixels;
  // For an image of 200 x 100 the point (0.5, 0.75) maps to column 100 and row 100 - 75 = 25.
  cairo_matrix_init(&toPixels, image.Width, 0, 0, -image.Height, 0, image.Height);
  cairo_pattern_set_matrix(pattern, &toPixels);
  // Repeats the border pixels, so that filtering at the edges does not mix in transparency.
  cairo_pattern_set_extend(pattern, CAIRO_EXTEND_PAD);
  // Smooth when sampling down or enlarging a little; hard pixels when blown up, unless asked.
  const TPDFMatrix& m = FStates.back().Matrix;
  double deviceWidth = std::hypot(m.a, m.b), deviceHeight = std::hypot(m.c, m.d);
  // Both directions have to reach a factor of 4: 10 x 10 samples count as blown up on 40 x 40
  // pixels but not on 40 x 39.
  bool blownUp = deviceWidth >= 4.0 * image.Width && deviceHeight >= 4.0 * image.Height;
  const cairo_filter_t smooth = FAccurateInterpolation ? CAIRO_FILTER_GOOD : CAIRO_FILTER_FAST;
  cairo_pattern_set_filter(
      pattern, blownUp && !image.Interpolate && !FSmoothImages ? CAIRO_FILTER_NEAREST : smooth);
  // An upright image covers whole device pixels, its edges rounded to the pixel grid:
  // images laid edge to edge (strips of a scan) leave no seams of paper between them.
  cairo_matrix_t saved;
  cairo_get_matrix(FCairo, &saved);
  const bool upright =
      m.b == 0 && m.c == 0 && m.a != 0 && m.d != 0 && !(image.IsMask && maskPaint.Pattern);
  if (upright) {
    // Origin 10.3 with extent 5.4 ends at 15.7 and becomes offset 10 with scale 6; a neighbour
    // that begins at 15.7 starts at 16. A negative extent keeps its direction by starting from the
    // high edge. At least one pixel is left, so thin images do not vanish.
    auto snap = [](double origin, double extent, double& scale, double& offset) {
      const double low = std::round(std::min(origin, origin + extent));
      const double high = std::max(low + 1, std::round(std::max(origin, origin + extent)));
      scale = extent > 0 ? high - low : low - high;
      offset = extent > 0 ? low : high;
    };
    double a, e, d, f;
    snap(m.e, m.a, a, e);
    snap(m.f, m.d, d, f);
    // Images placed very far off keep the exact matrix.
    if (std::fabs(e) < 1e7 && std::fabs(f) < 1e7) {
      cairo_matrix_t grid;
      cairo_matrix_init(&grid, a, 0, 0, d, e, f);
      cairo_set_matrix(FCairo, &grid);
    }
  }
  cairo_new_path(FCairo);
  // Cairo transforms points as they are added, so the unit square comes after the snapped matrix.
  cairo_rectangle(FCairo, 0, 0, 1, 1);
  Masked([&] {
    if (image.IsMask) {
      cairo_save(FCairo);
      // cairo_mask covers the whole clip area, and the repeated border pixels would spread over
      // it. Clipping to the unit square holds them in, and the save around it undoes the clip. The
      // translucent case below does the same.
      cairo_clip(FCairo);
      SetSource(maskPaint);
      cairo_mask(FCairo, pattern);
      cairo_restore(FCairo);
    } else if (maskPaint.Alpha < 1) {
      cairo_save(FCairo);
      cairo_clip(FCairo);
      cairo_set_source(FCairo, pattern);
      cairo_paint_with_alpha(FCairo, std::max(0.0, maskPaint.Alpha));
      cairo_restore(FCairo);
    } else {
      cairo_set_source(FCairo, pattern);
      cairo_fill(FCairo);
    }
  });
  cairo_set_matrix(FCairo, &saved);
  cairo_pattern_destroy(pattern);
  cairo_surface_destroy(surface);
}

// Sets Cairo's face and font matrix and fills FGlyphs, which the caller uses at once, as the next
// run overwrites it. False means there is nothing to draw: no face, no glyphs or a matrix that is
// nearly flat.
bool TPDFPicasso::SetFont(const TPDFGlyphRun& run) {
  if (!run.Face || run.Glyphs.empty()) return false;
  // Cairo's font space has y downwards; the run's matrix takes the em square with y up.
  TPDFMatrix flipped{
      run.FontMatrix.a, run.FontMatrix.b, -run.FontMatrix.c, -run.FontMatrix.d, 0, 0};
  if (!Usable(flipped) || std::fabs(flipped.Determinant()) < 1e-9) return false;
  cairo_set_font_face(FCairo, run.Face);
  cairo_matrix_t fm = ToCairo(flipped);
  cairo_set_font_matrix(FCairo, &fm);
  FGlyphs.resize(run.Glyphs.size());
  for (size_t i = 0; i < run.Glyphs.size(); ++i) {
    FGlyphs[i].index = run.Glyphs[i].Index;
    FGlyphs[i].x = Coord(run.Glyphs[i].X);
    FGlyphs[i].y = Coord(run.Glyphs[i].Y);
  }
  return true;
}

// Looks each glyph up by font, size and quarter-pixel position, makes the missing masks and lays
// them at whole pixels with the paint as the source.
void TPDFPicasso::FillGlyphs(const TPDFGlyphRun& run, const TPDFPaint& paint) {
  if (!Drawable() || !SetFont(run)) return;
  SetSource(paint);
  const TPDFMatrix& ctm = FStates.back().Matrix;
  cairo_matrix_t emToDevice;
  cairo_get_font_matrix(FCairo, &emToDevice);
  cairo_matrix_t linear;
  cairo_matrix_init(&linear, ctm.a, ctm.b, ctm.c, ctm.d, 0, 0);
  cairo_matrix_multiply(&emToDevice, &emToDevice, &linear);
  // Size of the em in device pixels, with translation left out, so the place on the page has no
  // influence on the choice or on the key.
  double em = std::sqrt(std::fabs(emToDevice.xx * emToDevice.yy - emToDevice.xy * emToDevice.yx));
  // The negated test sends NaN this way too, instead of into the cache.
  if (!(em <= kMaxCachedEm)) {
    // Large glyphs: filled as outlines, exact at any size.
    cairo_new_path(FCairo);
    cairo_glyph_path(FCairo, FGlyphs.data(), int(FGlyphs.size()));
    cairo_set_fill_rule(FCairo, CAIRO_FILL_RULE_WINDING);
    Masked([&] { cairo_fill(FCairo); });
    return;
  }
  TGlyphKey key{run.Face, 0, {}, 0, 0};
  // Steps of 1/256 pixel: 12.5 pixels per em gives 3200. Runs whose matrices agree to that
  // precision share their masks.
  key.Matrix[0] = int32_t(std::lround(emToDevice.xx * 256));
  key.Matrix[1] = int32_t(std::lround(emToDevice.yx * 256));
  key.Matrix[2] = int32_t(std::lround(emToDevice.xy * 256));
  key.Matrix[3] = int32_t(std::lround(emToDevice.yy * 256));
  cairo_scaled_font_t* font = nullptr;  // made for the first glyph without a mask yet
  cairo_matrix_t saved;
  cairo_get_matrix(FCairo, &saved);
  Masked([&] {
    // Masks are placed in device pixels, while the source stays where SetSource put it under the
    // page's matrix.
    cairo_identity_matrix(FCairo);
    for (const cairo_glyph_t& glyph : FGlyphs) {
      double x, y;
      ctm.Apply(glyph.x, glyph.y, x, y);
      // Skips positions far off the picture, NaN included.
      if (!(std::fabs(x) < 1e6 && std::fabs(y) < 1e6)) continue;
      double baseX = std::floor(x), baseY = std::floor(y);
      // x = 10.3 gives base 10 and phase 1. For x = 10.9 the phase rounds to 4, which is phase 0
      // of pixel 11.
      int phaseX = int(std::lround((x - baseX) * 4)), phaseY = int(std::lround((y - baseY) * 4));
      if (phaseX == 4) {
        phaseX = 0;
        baseX += 1;
      }
      if (phaseY == 4) {
        phaseY = 0;
        baseY += 1;
      }
      key.Index = uint32_t(glyph.index);
      key.PhaseX = uint8_t(phaseX);
      key.PhaseY = uint8_t(phaseY);
      auto cached = FGlyphMasks.find(key);
      if (cached == FGlyphMasks.end() && !font) {
        cairo_matrix_t identity;
        cairo_matrix_init_identity(&identity);
        font = cairo_scaled_font_create(run.Face, &emToDevice, &identity, FFontOptions);
      }
      const TGlyphMask& mask =
          cached != FGlyphMasks.end() ? cached->second : AddGlyphMask(key, font);
      if (mask.Surface)
        cairo_mask_surface(FCairo, mask.Surface, baseX + mask.Left, baseY + mask.Top);
    }
    cairo_set_matrix(FCairo, &saved);
  });
  if (font) cairo_scaled_font_destroy(font);
}

void TPDFPicasso::StrokeGlyphs(const TPDFGlyphRun& run, const TPDFPaint& paint,
                               const TPDFStrokeStyle& style) {
  if (!Drawable() || !SetFont(run)) return;
  cairo_new_path(FCairo);
  cairo_glyph_path(FCairo, FGlyphs.data(), int(FGlyphs.size()));
  StrokePath(paint, style);
  // StrokePath keeps its path, so the glyph outlines are dropped here and do not join the next
  // path.
  cairo_new_path(FCairo);
}

void TPDFPicasso::AddGlyphsToTextClip(const TPDFGlyphRun& run) {
  if (!Drawable() || !SetFont(run)) return;
  cairo_new_path(FCairo);
  cairo_glyph_path(FCairo, FGlyphs.data(), int(FGlyphs.size()));
  cairo_matrix_t saved;
  cairo_get_matrix(FCairo, &saved);
  // cairo_copy_path answers in user space. Under the identity matrix these are device pixels, so
  // runs drawn with different matrices can be put together in EndTextClip.
  cairo_identity_matrix(FCairo);
  FTextClip.push_back(cairo_copy_path(FCairo));
  cairo_set_matrix(FCairo, &saved);
  cairo_new_path(FCairo);
}

void TPDFPicasso::EndTextClip() {
  cairo_matrix_t saved;
  cairo_get_matrix(FCairo, &saved);
  cairo_identity_matrix(FCairo);
  cairo_new_path(FCairo);
  for (cairo_path_t* path : FTextClip) {
    cairo_append_path(FCairo, path);
    cairo_path_destroy(path);
  }
  FTextClip.clear();
  // The collected runs become one path, and the nonzero rule makes overlapping glyphs add up
  // instead of cutting holes.
  cairo_set_fill_rule(FCairo, CAIRO_FILL_RULE_WINDING);
  cairo_clip(FCairo);  // an empty path leaves nothing visible
  cairo_set_matrix(FCairo, &saved);
}

void TPDFPicasso::SetBlendMode(int mode) {
  static const cairo_operator_t kOperators[] = {
      CAIRO_OPERATOR_OVER,          CAIRO_OPERATOR_MULTIPLY,       CAIRO_OPERATOR_SCREEN,
      CAIRO_OPERATOR_OVERLAY,       CAIRO_OPERATOR_DARKEN,         CAIRO_OPERATOR_LIGHTEN,
      CAIRO_OPERATOR_COLOR_DODGE,   CAIRO_OPERATOR_COLOR_BURN,     CAIRO_OPERATOR_HARD_LIGHT,
      CAIRO_OPERATOR_SOFT_LIGHT,    CAIRO_OPERATOR_DIFFERENCE,     CAIRO_OPERATOR_EXCLUSION,
      CAIRO_OPERATOR_HSL_HUE,       CAIRO_OPERATOR_HSL_SATURATION, CAIRO_OPERATOR_HSL_COLOR,
      CAIRO_OPERATOR_HSL_LUMINOSITY};
  // The table's order is the numbering callers use, and numbers outside it mean normal painting.
  // The operator belongs to Cairo's state, so Save and Restore carry it.
  cairo_set_operator(FCairo, mode >= 0 && mode < 16 ? kOperators[mode] : CAIRO_OPERATOR_OVER);
}

// Opens a transparent group and keeps the outer soft mask in FGroupMasks for EndGroup. Save comes
// before cairo_push_group, which saves once more by itself, so EndGroup has to undo them in
// reverse.
void TPDFPicasso::BeginGroup() {
  FGroupMasks.push_back(FStates.back().SoftMask);
  Save();
  cairo_push_group(FCairo);
  // Inside the group painting starts plain; the group as a whole gets the mask and blend.
  FStates.back().SoftMask.reset();
  cairo_set_operator(FCairo, CAIRO_OPERATOR_OVER);
}

void TPDFPicasso::EndGroup(double alpha) {
  if (FGroupMasks.empty()) return;
  cairo_pattern_t* group = cairo_pop_group(FCairo);
  // Brings back the outer matrix, clip and operator, so the group as a whole is painted with the
  // blend mode set before BeginGroup.
  Restore();
  std::shared_ptr<const TSoftMask> mask = std::move(FGroupMasks.back());
  FGroupMasks.pop_back();
  // NaN counts as opaque.
  alpha = std::clamp(alpha == alpha ? alpha : 1.0, 0.0, 1.0);
  cairo_matrix_t saved;
  cairo_get_matrix(FCairo, &saved);
  cairo_set_source(FCairo, group);
  if (mask) {
    // cairo_mask_surface takes no alpha, so it is worked into the group first.
    if (alpha < 1) {
      cairo_push_group(FCairo);
      cairo_paint_with_alpha(FCairo, alpha);
      cairo_pop_group_to_source(FCairo);
    }
    cairo_identity_matrix(FCairo);
    cairo_mask_surface(FCairo, mask->Surface, 0, 0);
  } else {
    cairo_paint_with_alpha(FCairo, alpha);
  }
  cairo_set_matrix(FCairo, &saved);
  cairo_pattern_destroy(group);
}

std::unique_ptr<TPDFGenericCanvas> TPDFPicasso::NewLayer(int width, int height) {
  cairo_surface_t* target = cairo_get_target(FCairo);
  // A size that is not positive means that of this canvas, which only image surfaces can tell. On
  // a PostScript surface the answer is then null.
  if (width <= 0 || height <= 0) {
    if (cairo_surface_get_type(target) != CAIRO_SURFACE_TYPE_IMAGE) return nullptr;
    width = cairo_image_surface_get_width(target);
    height = cairo_image_surface_get_height(target);
  }
  cairo_surface_t* layer = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
  if (cairo_surface_status(layer) != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(layer);
    return nullptr;
  }
  auto canvas = std::make_unique<TPDFPicasso>(
      layer, cairo_get_antialias(FCairo) != CAIRO_ANTIALIAS_NONE, FMaxGlyphMaskBytes);
  canvas->SetImageSampling(FSmoothImages, FAccurateInterpolation);
  cairo_surface_destroy(layer);  // the canvas holds it
  return canvas;
}

// Turns a finished layer into an A8 mask for the current state. The values are copied, so the
// layer is not needed afterwards. Without a layer of this class the mask is removed, and when no
// mask surface can be made the earlier one stays.
void TPDFPicasso::SetSoftMask(TPDFGenericCanvas* layer, bool luminosity, const uint8_t* transfer,
                              const TPDFDeviceArea* transferArea) {
  auto* painted = dynamic_cast<TPDFPicasso*>(layer);
  if (!painted) {
    FStates.back().SoftMask.reset();
    return;
  }
  cairo_surface_t* source = cairo_get_target(painted->FCairo);
  cairo_surface_flush(source);
  const int width = cairo_image_surface_get_width(source),
            height = cairo_image_surface_get_height(source);
  cairo_surface_t* mask = cairo_image_surface_create(CAIRO_FORMAT_A8, width, height);
  if (cairo_surface_status(mask) != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(mask);
    return;
  }
  const unsigned char* from = cairo_image_surface_get_data(source);
  unsigned char* to = cairo_image_surface_get_data(mask);
  const int fromStride = cairo_image_surface_get_stride(source),
            toStride = cairo_image_surface_get_stride(mask);
  // The pixels whose centres lie inside the transfer's area.
  auto clampTo = [](double v, int limit) {
    // Pixel 3 has its centre at 3.5, so an edge at 2.6 gives floor(3.1) = 3 and leaves out pixel
    // 2, whose centre is 2.5. The clamp keeps the range inside the picture.
    return int(std::clamp(std::floor(v + 0.5), 0.0, double(limit)));
  };
  const int tx0 = transferArea ? clampTo(transferArea->X0, width) : 0;
  const int tx1 = transferArea ? clampTo(transferArea->X1, width) : width;
  const int ty0 = transferArea ? clampTo(transferArea->Y0, height) : 0;
  const int ty1 = transferArea ? clampTo(transferArea->Y1, height) : height;
  for (int y = 0; y < height; ++y) {
    const uint32_t* row = reinterpret_cast<const uint32_t*>(from + size_t(y) * fromStride);
    unsigned char* out = to + size_t(y) * toStride;
    const bool rowInside = y >= ty0 && y < ty1;
    for (int x = 0; x < width; ++x) {
      uint32_t pixel = row[x];
      unsigned value;
      if (luminosity) {
        // The layer was filled with an opaque backdrop, so its colour is not premultiplied away.
        unsigned r = (pixel >> 16) & 0xFF, g = (pixel >> 8) & 0xFF, b = pixel & 0xFF;
        // The weights add up to 256 and 128 rounds: white stays 255, while full red alone gives
        // (255 * 77 + 128) >> 8 = 77.
        value = (r * 77 + g * 151 + b * 28 + 128) >> 8;
      } else {
        value = pixel >> 24;
      }
      // `transfer` is indexed by values from 0 to 255, so it needs 256 entries. Outside its area
      // the value is taken as it is.
      out[x] = transfer && rowInside && x >= tx0 && x < tx1 ? transfer[value] : uint8_t(value);
    }
  }
  cairo_surface_mark_dirty(mask);
  // Belongs to the current state only: Save copies the pointer and Restore brings back the earlier
  // mask.
  FStates.back().SoftMask = std::make_shared<const TSoftMask>(mask);
}

}  // namespace tessaly
