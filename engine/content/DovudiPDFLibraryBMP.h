// BMP import: 1, 4, 8, 16, 24 and 32 bits per pixel, RLE4 and RLE8, top-down and
// bottom-up, decoded into a bitmap for the image builder.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "content/DovudiPDFLibraryBitmap.h"
#include "content/DovudiPDFLibraryImage.h"

namespace tessaly {

// What the file and information headers say about the pixels.
struct TBMPHeader {
  uint32_t HeaderSize = 0;  // 12 (core header), 40, 52, 56, 64, 108 or 124
  int32_t Width = 0;
  int32_t Height = 0;    // always positive; TopDown tells the row order
  bool TopDown = false;  // rows stored top first (negative height in the file)
  uint16_t BitCount = 0;
  uint32_t Compression = 0;  // 0 none, 1 RLE8, 2 RLE4, 3 bit fields
  int32_t XPelsPerMeter = 0;
  int32_t YPelsPerMeter = 0;
  uint32_t Masks[3] = {0, 0, 0};  // red, green, blue of 16- and 32-bit pixels
  std::vector<uint32_t> Palette;  // 0xRRGGBB, for 1, 4 and 8 bits per pixel
  size_t PixelOffset = 0;         // where the pixel data starts
};

// Reads the headers and the palette. False for anything this reader does not decode:
// another header size, bit count or compression, or headers that run past the end.
bool ReadBMPHeader(std::string_view bytes, TBMPHeader& header);
// The pixel format a file with this header decodes into.
TPDFPixelFormat BMPPixelFormat(const TBMPHeader& header);
// Decodes the pixels into `bitmap` (rows top first). False when the size passes
// `maxBytes` (checked before anything is allocated) or the pixel data is short or corrupt.
bool DecodeBMP(std::string_view bytes, const TBMPHeader& header, uint64_t maxBytes,
               TPDFBitmap& bitmap);

bool ImportBMP(TPDFImage& image, std::string_view bytes, int32_t options);
// Whether the bytes are a BMP that an import would decode within `limits`.
bool BMPDecodes(std::string_view bytes, const TPDFLimits& limits);

}  // namespace tessaly
