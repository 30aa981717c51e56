// Image XObjects and inline images decoded into pixels the painter can draw.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/DovudiPDFLibraryLimits.h"
#include "core/DovudiPDFLibraryStructure.h"

namespace tessaly {

class TPDFSimpleColorManager;
class TPDFICCTransformCache;

struct TPDFDecodedImage {
  int Width = 0;
  int Height = 0;
  // Bytes from one row to the next (a multiple of 4).
  int Stride = 0;
  // A stencil mask (/ImageMask true): one byte of coverage per pixel (255 = paint
  // with the fill colour), rows top to bottom, as Cairo's A8 format. Otherwise
  // Cairo's ARGB32: one native-endian 32-bit word 0xAARRGGBB per pixel, colour
  // premultiplied by alpha, rows top to bottom; alpha comes from /SMask or /Mask.
  bool IsMask = false;
  bool Interpolate = false;
  std::vector<uint8_t> Pixels;
  // What of the image could not be decoded (see TPDFImageRows::LeftOut); the picture
  // then shows the rest.
  std::string LeftOut;
};

struct TPDFImageRequest {
  // The image dictionary: an XObject stream's, or an inline image's (whose
  // abbreviated keys W, H, BPC, CS, F, DP, IM, D, I and abbreviated values are
  // accepted too).
  TPDFDictionary* Dict = nullptr;
  // The encoded samples: the XObject stream's data as stored, or the inline data.
  std::string_view Data;
  // Resources to look colour-space names up in (inline images).
  TPDFDictionary* Resources = nullptr;
  // The size the image will take on the picture, in pixels; the decoder may sample a
  // larger image down towards it (never below it). 0 asks for the full size.
  int WantedWidth = 0;
  int WantedHeight = 0;
  // The colour manager of the rendering, so that samples convert as page colours do; an
  // image without one converts through a manager of its own.
  std::shared_ptr<TPDFSimpleColorManager> ColorManager;
  // ICCBased images (and Indexed ones over ICCBased) convert through their embedded
  // profile unless this is set; a profile that cannot be used falls back to the
  // alternate space.
  bool IgnoreICCProfiles = false;
  // The rendering's profile transforms, made once per profile; an image without them
  // makes its own.
  TPDFICCTransformCache* ICCTransforms = nullptr;
};

// Samples as an image codec hands them on: rows top to bottom of Width pixels, each
// pixel Components samples of Bits bits (1, 2, 4, 8 or 16, most significant first),
// every row padded to whole bytes.
class TPDFImageRows {
 public:
  virtual ~TPDFImageRows() = default;
  int Width = 0;
  int Height = 0;
  int Components = 1;
  int Bits = 8;
  // The component that carries opacity in the data itself (JPX with SMaskInData), -1
  // when none; the colour space then covers the components before it.
  int AlphaComponent = -1;
  // Copies the next row into `row` (RowBytes() long); false when the data holds no
  // more rows, and for every call after that.
  virtual bool ReadRow(uint8_t* row) = 0;
  // What the data holds that could not be decoded though the rows came out (a JBIG2
  // segment kind the decoder leaves out); empty when nothing was left out.
  std::string LeftOut;
  size_t RowBytes() const { return (size_t(Width) * size_t(Components) * size_t(Bits) + 7) / 8; }
};

// How many times (at most maxHalvings) a codec that decodes at 1/2, 1/4, ... of the full
// size may halve a width x height image (each halving rounding up) so that the result
// stays at least wantedWidth x wantedHeight (0: the full size is wanted), halving
// further while it holds more than maxPixels.
int ImageHalvings(uint64_t width, uint64_t height, int wantedWidth, int wantedHeight,
                  int maxHalvings, uint64_t maxPixels);

// Whether an image dictionary (an XObject's or an inline image's) is a stencil mask,
// painted with the fill rather than with colours of its own.
bool IsStencilMask(const TPDFDictionary* dict);

// Decodes the image: every filter of the stream (the general ones, DCT, JPX, JBIG2
// with globals, CCITT fax), 1 to 16 bits per component, /Decode, the colour space
// (through TPDFColorSpace, or an ICCBased space's profile), /SMask and /Mask (stencil or colour
// key). The result is never larger than limits.MaxRenderImagePixels: bigger images are sampled down
// while they decode. Towards the wanted size, whole blocks of pixels are averaged (each side on its
// own, never below the wanted size), after JPEG and JPEG 2000 data were decoded at the lowest
// fitting scale. JPEG samples are taken as stored: the inversion of Adobe's CMYK files is undone by
// the /Decode array their writers add, as other PDF readers do. False with `error` set when nothing
// can be shown; damaged data that decodes in part gives the rows it reached and the rest
// transparent.
bool DecodeImage(const TPDFImageRequest& request, const TPDFLimits& limits, TPDFDecodedImage& image,
                 std::string& error);

}  // namespace tessaly
