/*
 * Renders one page and appends it to a string as an encoded picture or as EPS. PlanRenderArea
 * settles the visible box, the rotation, the pixel size and the matrix from page points to pixels,
 * lowering the resolution if the picture would be too large. RenderPageToBytes makes a Cairo
 * surface of that size, and DrawPage runs the page's content onto it through a TPDFPicasso canvas
 * and a TPDFRenderer. For picture formats the surface's pixels then go to an encoder, so the
 * surface has to live until that is done. Text about trouble is gathered along the way and does
 * not by itself make the result false.
 */
#include "render/DovudiPDFLibraryPageRender.h"

#include <cairo-ps.h>
#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <memory>

#include "render/DovudiPDFLibraryPicasso.h"
#include "render/DovudiPDFLibraryPictureWriter.h"
#include "render/DovudiPDFLibraryRenderer.h"

namespace tessaly {
namespace {

// Once filled by FindBox, X1 <= X2 and Y1 <= Y2 hold.
struct TBox {
  double X1, Y1, X2, Y2;
};

// A box counts when it is an array of four numbers; its corners are ordered.
bool FindBox(TPDFDictionary* page, const char* name, int maxChain, TBox& box) {
  // Walks from the page up through Parent and takes the first node that has the key. `box` is
  // written only on success, so callers can put their default in it beforehand.
  TPDFDictionary* node = page;
  for (int i = 0; node && i < maxChain; ++i) {
    TPDFObject* value = node->FindValueByKeyName(name);
    value = value ? value->Resolve() : nullptr;
    if (value) {
      // A malformed box ends the search: the caller's default is used, not a box from further up.
      if (!value->IsArray() || value->AsArray()->Count() != 4) return false;
      double v[4];
      for (size_t k = 0; k < 4; ++k) {
        TPDFObject* item = value->AsArray()->Item(k)->Resolve();
        if (!item || !item->IsNumeric() || !std::isfinite(item->AsNumeric()->FValue)) return false;
        v[k] = item->AsNumeric()->FValue;
      }
      box = {std::min(v[0], v[2]), std::min(v[1], v[3]), std::max(v[0], v[2]),
             std::max(v[1], v[3])};
      return true;
    }
    TPDFObject* parent = node->FindValueByKeyName("Parent");
    parent = parent ? parent->Resolve() : nullptr;
    // A node that is its own parent ends the walk, and longer loops end after maxChain steps.
    node = parent && parent->IsDictionary() && parent->AsDictionary() != node
               ? parent->AsDictionary()
               : nullptr;
  }
  return false;
}

// Finds the nearest numeric Rotate, passing over values of other types, and brings it to 0, 90,
// 180 or 270.
int InheritedRotation(TPDFDictionary* page, int maxChain) {
  TPDFDictionary* node = page;
  for (int i = 0; node && i < maxChain; ++i) {
    TPDFObject* value = node->FindValueByKeyName("Rotate");
    value = value ? value->Resolve() : nullptr;
    if (value && value->IsNumeric()) {
      double turns = std::trunc(value->AsNumeric()->FValue / 90);
      if (!std::isfinite(turns)) return 0;
      // fmod comes before the cast so that a huge value still fits an int. A Rotate of -90 gives
      // quarter -1, then (-1 + 4) % 4 = 3, so 270; 450 gives 5, then 1, so 90.
      int quarter = int(std::fmod(turns, 4));
      return ((quarter % 4) + 4) % 4 * 90;
    }
    TPDFObject* parent = node->FindValueByKeyName("Parent");
    parent = parent ? parent->Resolve() : nullptr;
    node = parent && parent->IsDictionary() && parent->AsDictionary() != node
               ? parent->AsDictionary()
               : nullptr;
  }
  return 0;
}

// Points to pixels, rounded to the nearest integer (halves to even) and raised by one when
// that falls short of the exact size.
int PixelsFor(double points, double dpi) {
  double exact = points * dpi / 72;
  double rounded = std::nearbyint(exact);
  if (rounded * 72 < points * dpi) rounded += 1;
  // At least one pixel, and an upper bound that keeps the cast to int in range.
  return int(std::clamp(rounded, 1.0, 1e9));
}

// Cairo hands over the PostScript in pieces through this callback; `closure` is the string that
// collects them.
cairo_status_t AppendToString(void* closure, const unsigned char* data, unsigned int length) {
  static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
  return CAIRO_STATUS_SUCCESS;
}

}  // namespace

TPDFRenderArea PlanRenderArea(TPDFDictionary* page, int32_t cropType, double dpi,
                              const TPDFLimits& limits) {
  static const char* const kBoxes[] = {"MediaBox", "CropBox", "BleedBox", "TrimBox", "ArtBox"};
  TPDFRenderArea area;
  if (!(dpi > 0) || !std::isfinite(dpi)) dpi = 1;
  int chain = limits.MaxParentChain;
  // US Letter in points, kept when the page has no usable MediaBox.
  TBox media{0, 0, 612, 792};
  if (page) FindBox(page, "MediaBox", chain, media);
  TBox chosen = media;
  // Type 1 and values outside 1..5 keep the MediaBox. Types 3 to 5 fall back to the CropBox, and
  // that one to the MediaBox, when their own box is not found.
  if (page && cropType >= 2 && cropType <= 5) {
    TBox crop = media;
    FindBox(page, "CropBox", chain, crop);
    chosen = crop;
    if (cropType > 2) {
      TBox other;
      if (FindBox(page, kBoxes[cropType - 1], chain, other)) chosen = other;
    }
  }
  // The chosen box is cut to the MediaBox. If the two do not overlap, a side comes out zero or
  // negative and is replaced by one point below.
  area.Left = std::max(chosen.X1, media.X1);
  area.Bottom = std::max(chosen.Y1, media.Y1);
  area.Right = std::min(chosen.X2, media.X2);
  area.Top = std::min(chosen.Y2, media.Y2);
  double width = area.Right - area.Left, height = area.Top - area.Bottom;
  if (!(width > 0)) {
    width = 1;
    area.Right = area.Left + 1;
  }
  if (!(height > 0)) {
    height = 1;
    area.Top = area.Bottom + 1;
  }
  area.Rotation = page ? InheritedRotation(page, chain) : 0;
  // Swaps just the picture's measures. The area's edges stay in unrotated page space, which the
  // matrices below rely on.
  if (area.Rotation == 90 || area.Rotation == 270) std::swap(width, height);

  area.DPI = dpi;
  area.PixelWidth = PixelsFor(width, dpi);
  area.PixelHeight = PixelsFor(height, dpi);
  double pixels = double(area.PixelWidth) * double(area.PixelHeight);
  if (pixels > double(limits.MaxRenderPixels)) {
    // The largest resolution whose picture stays under the cap (sizes round up by a pixel).
    double lowered = dpi * std::sqrt(double(limits.MaxRenderPixels) / pixels);
    // Rounding up to whole pixels can still exceed the cap, so the resolution drops by 0.1 % a
    // turn until the picture fits. The floor on `lowered` makes sure the loop ends.
    do {
      area.DPI = lowered;
      area.PixelWidth = PixelsFor(width, lowered);
      area.PixelHeight = PixelsFor(height, lowered);
      lowered *= 0.999;
    } while (double(area.PixelWidth) * double(area.PixelHeight) > double(limits.MaxRenderPixels) &&
             lowered > 1e-6);
  }

  double s = area.DPI / 72;
  switch (area.Rotation) {
    case 90:
      // x' = s * (y - Bottom) and y' = s * (x - Left), so the page's lower left corner lands at
      // the picture's upper left, as a clockwise quarter turn puts it.
      area.PageToPixels = {0, s, s, 0, -s * area.Bottom, -s * area.Left};
      break;
    case 180:
      area.PageToPixels = {-s, 0, 0, s, s * area.Right, -s * area.Bottom};
      break;
    case 270:
      area.PageToPixels = {0, -s, -s, 0, s * area.Top, s * area.Right};
      break;
    default:
      // Page y grows upwards and pixel y downwards, so d is negative: the point (Left, Top) maps
      // to (0, 0), and at 144 dpi a point 10 below Top lands on y 20.
      area.PageToPixels = {s, 0, 0, -s, -s * area.Left, s * area.Top};
      break;
  }
  return area;
}

namespace {

// Draws the page onto `surface` with `pageToDevice`, on white paper first when
// `paperFirst`; answers the renderer's error text (empty when the content ran to its end).
std::string DrawPage(cairo_surface_t* surface, const TPDFRenderJob& job, const TPDFLimits& limits,
                     const TPDFMatrix& pageToDevice, bool paperFirst) {
  TPDFAnnotationSettings annotations;
  annotations.RenderFormFields = job.Settings.RenderFormFields;
  annotations.RenderAnnotations = job.Settings.RenderAnnotations;
  annotations.RenderFormFieldsOnly = job.Settings.RenderFormFieldsOnly;
  annotations.IsPrinting = job.Settings.IsPrinting;
  TPDFPicasso canvas(surface, job.Settings.Smoothing, limits.MaxGlyphCacheBytes);
  canvas.SetImageSampling(job.Settings.SmoothImages, job.Settings.AccurateInterpolation);
  // Done before the renderer starts, so the page's content is painted over the white.
  if (paperFirst) canvas.PaintAll(TPDFPaint{1, 1, 1, 1, nullptr});
  TPDFRenderer renderer(canvas, limits, TPDFOCGStateList::FromDocument(job.Catalog), annotations);
  renderer.SetIgnoreICCProfiles(job.Settings.IgnoreICCProfiles);
  renderer.RenderPage(job.Page, pageToDevice);
  return renderer.ErrorDesc();
}

}  // namespace

namespace {

// Composites a premultiplied ARGB picture over white in place: each channel gains what
// its alpha leaves uncovered.
void LayOnWhitePaper(cairo_surface_t* surface) {
  unsigned char* data = cairo_image_surface_get_data(surface);
  const int width = cairo_image_surface_get_width(surface),
            height = cairo_image_surface_get_height(surface);
  const int stride = cairo_image_surface_get_stride(surface);
  for (int y = 0; y < height; ++y) {
    auto* row = reinterpret_cast<uint32_t*>(data + size_t(y) * size_t(stride));
    for (int x = 0; x < width; ++x) {
      const uint32_t pixel = row[x];
      const uint32_t uncovered = 255 - (pixel >> 24);
      if (uncovered == 0) continue;
      // Premultiplied channels are no larger than alpha, so the sums stay within 255 and do not
      // carry into the next channel. With alpha 128 and red 64 the red becomes 64 + 127 = 191; an
      // untouched pixel becomes full white.
      row[x] = 0xFF000000u | (((pixel >> 16) & 0xFF) + uncovered) << 16 |
               (((pixel >> 8) & 0xFF) + uncovered) << 8 | ((pixel & 0xFF) + uncovered);
    }
  }
  // The pixels were changed directly in memory, which Cairo has to be told.
  cairo_surface_mark_dirty(surface);
}

}  // namespace

bool RenderPageToBytes(const TPDFRenderJob& job, const TPDFLimits& limits, std::string& out,
                       std::string& error) {
  error.clear();
  // Joins messages with a line break, and empty ones leave no trace.
  auto appendError = [&error](const std::string& text) {
    if (text.empty()) return;
    if (!error.empty()) error += "\r\n";
    error += text;
  };

  if (job.Options == roEPS) {
    // Vector output: the page area in points, drawn at 72 dpi onto a PostScript surface.
    TPDFRenderArea points = PlanRenderArea(job.Page, job.CropType, 72, limits);
    std::string eps;
    cairo_surface_t* surface =
        cairo_ps_surface_create_for_stream(AppendToString, &eps, double(points.Right - points.Left),
                                           double(points.Top - points.Bottom));
    if (points.Rotation == 90 || points.Rotation == 270) {
      // The surface was made with the unrotated size. The page size has to be changed before
      // anything is drawn on it.
      cairo_ps_surface_set_size(surface, points.Top - points.Bottom, points.Right - points.Left);
    }
    cairo_ps_surface_set_eps(surface, 1);
    appendError(DrawPage(surface, job, limits, points.PageToPixels, true));
    // Finishing writes the rest of the PostScript, so `eps` is complete and the status is final
    // only after this call.
    cairo_surface_finish(surface);
    bool ok = cairo_surface_status(surface) == CAIRO_STATUS_SUCCESS;
    cairo_surface_destroy(surface);
    if (!ok) {
      appendError("The PostScript output could not be written.");
      return false;
    }
    // Reached only on success, so a failed EPS adds nothing to `out`.
    out += eps;
    return true;
  }

  TPDFRenderArea area = PlanRenderArea(job.Page, job.CropType, job.DPI, limits);
  // The caller is told of the lower resolution, but the picture is still made.
  if (area.DPI < job.DPI) {
    appendError("The picture would be larger than " + std::to_string(limits.MaxRenderPixels) +
                " pixels; the page was rendered at " + std::to_string(area.DPI) + " dpi.");
  }
  // The page is a transparency group on a transparent backdrop, laid on white paper at
  // the end: blend modes mix with what the page paints, not with the paper. Pages
  // without blend modes look the same drawn on the paper itself, which is quicker.
  const bool onBackdrop = TPDFRenderer::PageBlends(job.Page, limits);
  cairo_surface_t* surface = cairo_image_surface_create(
      onBackdrop ? CAIRO_FORMAT_ARGB32 : CAIRO_FORMAT_RGB24, area.PixelWidth, area.PixelHeight);
  if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
    // Cairo answers a failure with an error surface rather than null, and that is released like
    // any other.
    cairo_surface_destroy(surface);
    appendError("No picture of " + std::to_string(area.PixelWidth) + " x " +
                std::to_string(area.PixelHeight) + " pixels could be made.");
    return false;
  }
  appendError(DrawPage(surface, job, limits, area.PageToPixels, !onBackdrop));
  cairo_surface_flush(surface);
  // Needs the flush above, since it reads and writes the pixels directly.
  if (onBackdrop) LayOnWhitePaper(surface);
  TPDFPicture picture;
  picture.Width = area.PixelWidth;
  picture.Height = area.PixelHeight;
  picture.Stride = cairo_image_surface_get_stride(surface);
  // Borrowed from the surface, which is therefore destroyed after the encoders have run.
  picture.Data = cairo_image_surface_get_data(surface);
  picture.DPI = area.DPI;
  bool written;
  switch (job.Options) {
    case roJPEG:
      written = WriteJPEG(picture, std::clamp(job.JPEGQuality, 1, 100), out);
      break;
    case roPNG:
      written = WritePNG(picture, out);
      break;
    case roGIF:
      written = WriteGIF(picture, out);
      break;
    case roTIFF:
      written = WriteTIFF(picture, out);
      break;
    case roTIFFG4:
      written = WriteTIFFG4(picture, job.Settings.MonoThreshold, out);
      break;
    // BMP and also any option number not listed above.
    default:
      written = WriteBMP(picture, out);
      break;
  }
  cairo_surface_destroy(surface);
  if (!written) appendError("The picture could not be encoded.");
  return written;
}

}  // namespace tessaly
