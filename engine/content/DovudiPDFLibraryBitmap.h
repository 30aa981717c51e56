// A decoded picture in memory: what the raster readers (BMP, GIF, TIFF pages that are
// not embedded as they are, rasterised pictures) hand to the image builder.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace tessaly {

enum TPDFPixelFormat {
  pfIndexed1,  // 1 bit per pixel, palette of up to 2 entries, leftmost pixel in the high bit
  pfIndexed4,  // 4 bits per pixel, palette of up to 16 entries, leftmost pixel in the high nibble
  pfIndexed8,  // one palette index per pixel
  pfRGB24,     // R, G, B
  pfRGBX32,    // R, G, B and one byte that is not a colour (dropped)
  pfCMYK32,    // C, M, Y, K
};

class TPDFBitmap {
 public:
  // Makes a picture of `width` x `height` pixels, all bytes 0, rows top first. False
  // (and an empty picture) when a side is not positive or the pixels would take more
  // than `maxBytes`; sizes are computed without overflow.
  bool Allocate(int32_t width, int32_t height, TPDFPixelFormat format, uint64_t maxBytes);

  int32_t Width() const { return FWidth; }
  int32_t Height() const { return FHeight; }
  TPDFPixelFormat Format() const { return FFormat; }
  // Bytes per row: whole bytes, no padding.
  size_t Stride() const { return FStride; }
  uint8_t* Row(int32_t y) { return FPixels.data() + size_t(y) * FStride; }
  const uint8_t* Row(int32_t y) const { return FPixels.data() + size_t(y) * FStride; }
  bool Empty() const { return FPixels.empty(); }

  // Colours of the indexed formats, 0xRRGGBB; indices past its end read as black.
  std::vector<uint32_t> Palette;

  // Bytes per row of `width` pixels of `format`; 0 when that does not fit.
  static size_t StrideOf(int32_t width, TPDFPixelFormat format);

 private:
  int32_t FWidth = 0;
  int32_t FHeight = 0;
  TPDFPixelFormat FFormat = pfRGB24;
  size_t FStride = 0;
  std::vector<uint8_t> FPixels;
};

}  // namespace tessaly
