/*
 * Sizes and zero-fills a bitmap's pixel buffer; Allocate takes the row length from StrideOf, whose
 * 0 makes it refuse the width or format.
 */
#include "content/DovudiPDFLibraryBitmap.h"

namespace tessaly {

size_t TPDFBitmap::StrideOf(int32_t width, TPDFPixelFormat format) {
  if (width <= 0) return 0;
  const uint64_t w = uint64_t(width);
  switch (format) {
    case pfIndexed1:
      // Rounds up to whole bytes: 9 pixels take (9 + 7) / 8 = 2.
      return size_t((w + 7) / 8);
    case pfIndexed4:
      return size_t((w + 1) / 2);
    case pfIndexed8:
      return size_t(w);
    case pfRGB24:
      return size_t(w * 3);
    case pfRGBX32:
    case pfCMYK32:
      return size_t(w * 4);
  }
  return 0;
}

bool TPDFBitmap::Allocate(int32_t width, int32_t height, TPDFPixelFormat format,
                          uint64_t maxBytes) {
  // Cleared before any check, so a refused size leaves no old pixels or dimensions; FFormat keeps
  // its value.
  FPixels.clear();
  FWidth = FHeight = 0;
  FStride = 0;
  const size_t stride = StrideOf(width, format);
  if (stride == 0 || height <= 0) return false;
  // A row is at most 4 * 2^31 bytes, so this product cannot overflow 64 bits.
  const uint64_t total = uint64_t(stride) * uint64_t(height);
  if (total > maxBytes) return false;
  // DecodeRLE relies on the zeros for pixels a move skips.
  FPixels.assign(size_t(total), 0);
  FWidth = width;
  FHeight = height;
  FFormat = format;
  FStride = stride;
  return true;
}

}  // namespace tessaly
