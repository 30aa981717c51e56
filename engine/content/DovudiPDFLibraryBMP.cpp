#include "content/DovudiPDFLibraryBMP.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "core/DovudiPDFLibraryByteOrder.h"

namespace tessaly {

namespace {

constexpr size_t kFileHeaderSize = 14;
constexpr uint32_t kRGB = 0, kRLE8 = 1, kRLE4 = 2, kBitFields = 3;

bool KnownHeaderSize(uint32_t size) {
  return size == 12 || size == 40 || size == 52 || size == 56 || size == 64 || size == 108 ||
         size == 124;
}

// The bit counts each compression takes.
bool KnownLayout(uint16_t bits, uint32_t compression) {
  switch (compression) {
    case kRGB:
      return bits == 1 || bits == 4 || bits == 8 || bits == 16 || bits == 24 || bits == 32;
    case kRLE8:
      return bits == 8;
    case kRLE4:
      return bits == 4;
    case kBitFields:
      return bits == 16 || bits == 32;
  }
  return false;
}

// One colour component of a 16- or 32-bit pixel scaled to 0..255 (a 5-bit value v
// becomes v * 255 / 31, rounded down).
uint8_t Component(uint32_t pixel, uint32_t mask) {
  if (mask == 0) return 0;
  int shift = 0;
  while (((mask >> shift) & 1) == 0) ++shift;
  const uint64_t top = mask >> shift;
  return uint8_t(uint64_t((pixel & mask) >> shift) * 255 / top);
}

int32_t DPIOf(int32_t pelsPerMeter) {
  return int32_t(std::lround(double(pelsPerMeter) / 1000.0 * 25.4));
}

// Bytes of one stored row: whole 32-bit words.
uint64_t FileStride(const TBMPHeader& h) { return (uint64_t(h.Width) * h.BitCount + 31) / 32 * 4; }

// Rows are stored bottom first unless the height was negative.
int32_t TargetRow(const TBMPHeader& h, int64_t storedRow) {
  return h.TopDown ? int32_t(storedRow) : int32_t(h.Height - 1 - storedRow);
}

bool IsRLE(const TBMPHeader& h) { return h.Compression == kRLE8 || h.Compression == kRLE4; }

// Whether uncompressed pixel data holds every row (the last one may lack its padding).
bool RowsComplete(std::string_view pixels, const TBMPHeader& h) {
  const uint64_t used = (uint64_t(h.Width) * h.BitCount + 7) / 8;
  return pixels.size() >= used && (pixels.size() - used) / FileStride(h) >= uint64_t(h.Height - 1);
}

// Whether the image may hold the picture: counted as the samples it is embedded as,
// since indexed colours past 1 bit become RGB and a fourth byte of 32 bits is kept
// while decoding. A few bytes of RLE can name a large picture, so this is decided from
// the header alone.
bool SizeAllowedFor(const TPDFImage& image, const TBMPHeader& h) {
  const int bits = h.BitCount == 1 ? 1 : h.BitCount == 32 ? 32 : 24;
  return image.SizeAllowed(h.Width, h.Height, bits);
}

void DecodeUncompressed(std::string_view pixels, const TBMPHeader& h, TPDFBitmap& bitmap) {
  const uint64_t stride = FileStride(h);
  for (int32_t r = 0; r < h.Height; ++r) {
    const uint8_t* in = reinterpret_cast<const uint8_t*>(pixels.data()) + uint64_t(r) * stride;
    uint8_t* out = bitmap.Row(TargetRow(h, r));
    switch (h.BitCount) {
      case 1:
      case 4:
      case 8:
        std::copy(in, in + bitmap.Stride(), out);
        break;
      case 16:
        for (int32_t x = 0; x < h.Width; ++x, in += 2, out += 3) {
          const uint32_t pixel = uint32_t(in[0]) | uint32_t(in[1]) << 8;
          for (int c = 0; c < 3; ++c) out[c] = Component(pixel, h.Masks[c]);
        }
        break;
      case 24:
        for (int32_t x = 0; x < h.Width; ++x, in += 3, out += 3) {
          out[0] = in[2];
          out[1] = in[1];
          out[2] = in[0];
        }
        break;
      case 32:
        for (int32_t x = 0; x < h.Width; ++x, in += 4, out += 4) {
          const uint32_t pixel = uint32_t(in[0]) | uint32_t(in[1]) << 8 | uint32_t(in[2]) << 16 |
                                 uint32_t(in[3]) << 24;
          for (int c = 0; c < 3; ++c) out[c] = Component(pixel, h.Masks[c]);
        }
        break;
    }
  }
}

// Sets pixel x of a row of palette indices; pixels past the width are dropped, as
// runs that overshoot a row are in the files encoders write.
void PutIndex(TPDFBitmap& bitmap, int32_t row, int64_t x, uint8_t index) {
  if (x >= bitmap.Width()) return;
  uint8_t* out = bitmap.Row(row);
  if (bitmap.Format() == pfIndexed8) {
    out[x] = index;
  } else {
    const int shift = (x & 1) ? 0 : 4;
    out[x / 2] = uint8_t((out[x / 2] & ~(15 << shift)) | (index & 15) << shift);
  }
}

// RLE8 and RLE4: runs of one index (two alternating ones for RLE4), absolute runs padded
// to 16 bits, and escapes for the end of a line, the end of the picture and a move
// (delta). Every step reads at least two bytes, so the loop ends with the data. Pixels a
// move skips keep index 0. Data that ends before the picture is finished is corrupt.
bool DecodeRLE(std::string_view data, const TBMPHeader& h, TPDFBitmap& bitmap) {
  const bool nibbles = h.Compression == kRLE4;
  const uint8_t* in = reinterpret_cast<const uint8_t*>(data.data());
  const size_t size = data.size();
  size_t at = 0;
  int64_t x = 0, row = 0;  // row counts stored rows
  while (row < h.Height) {
    if (at + 2 > size) return false;
    const uint8_t count = in[at], value = in[at + 1];
    at += 2;
    if (count > 0) {
      for (int i = 0; i < count; ++i, ++x) {
        const uint8_t index = nibbles ? ((i & 1) ? value & 15 : value >> 4) : value;
        PutIndex(bitmap, TargetRow(h, row), x, index);
      }
      continue;
    }
    switch (value) {
      case 0:  // end of line
        x = 0;
        ++row;
        break;
      case 1:  // end of picture
        return true;
      case 2:  // move right and up (towards later stored rows)
        if (at + 2 > size) return false;
        x += in[at];
        row += in[at + 1];
        at += 2;
        break;
      default: {  // `value` indices follow as they are
        const size_t bytes = nibbles ? (size_t(value) + 1) / 2 : size_t(value);
        if (at + bytes > size) return false;
        for (int i = 0; i < value; ++i, ++x) {
          const uint8_t index =
              nibbles ? ((i & 1) ? in[at + i / 2] & 15 : in[at + i / 2] >> 4) : in[at + i];
          PutIndex(bitmap, TargetRow(h, row), x, index);
        }
        at += bytes + (bytes & 1);
        break;
      }
    }
  }
  return true;
}

}  // namespace

bool ReadBMPHeader(std::string_view b, TBMPHeader& h) {
  h = TBMPHeader();
  if (b.size() < kFileHeaderSize + 4 || b.substr(0, 2) != "BM") return false;
  const uint32_t offBits = LE32(b, 10);
  h.HeaderSize = LE32(b, kFileHeaderSize);
  if (!KnownHeaderSize(h.HeaderSize) || b.size() < kFileHeaderSize + h.HeaderSize) return false;
  const std::string_view info = b.substr(kFileHeaderSize, h.HeaderSize);
  size_t paletteAt = kFileHeaderSize + h.HeaderSize;
  size_t entrySize = 4;
  uint32_t colorsUsed = 0;
  if (h.HeaderSize == 12) {
    h.Width = LE16(info, 4);
    h.Height = LE16(info, 6);
    h.BitCount = LE16(info, 10);
    entrySize = 3;
  } else {
    h.Width = int32_t(LE32(info, 4));
    const int32_t height = int32_t(LE32(info, 8));
    if (height == INT32_MIN) return false;
    h.TopDown = height < 0;
    h.Height = h.TopDown ? -height : height;
    h.BitCount = LE16(info, 14);
    h.Compression = LE32(info, 16);
    h.XPelsPerMeter = int32_t(LE32(info, 24));
    h.YPelsPerMeter = int32_t(LE32(info, 28));
    colorsUsed = LE32(info, 32);
    // The OS/2 header of 64 bytes numbers its compressions differently past RLE4.
    if (h.HeaderSize == 64 && h.Compression > kRLE4) return false;
  }
  if (h.Width <= 0 || h.Height <= 0 || !KnownLayout(h.BitCount, h.Compression)) return false;

  if (h.Compression == kBitFields) {
    // Larger headers hold the masks; after the 40-byte one they follow it.
    size_t masksAt = kFileHeaderSize + 40;
    if (h.HeaderSize == 40) {
      if (b.size() < masksAt + 12) return false;
      paletteAt += 12;
    }
    for (int c = 0; c < 3; ++c) h.Masks[c] = LE32(b, masksAt + 4 * size_t(c));
  } else if (h.BitCount == 16) {
    h.Masks[0] = 0x7C00, h.Masks[1] = 0x03E0, h.Masks[2] = 0x001F;
  } else if (h.BitCount == 32) {
    h.Masks[0] = 0xFF0000, h.Masks[1] = 0x00FF00, h.Masks[2] = 0x0000FF;
  }

  size_t paletteEnd = paletteAt;
  if (h.BitCount <= 8) {
    const uint32_t full = 1u << h.BitCount;
    const uint32_t declared = colorsUsed != 0 && colorsUsed < full ? colorsUsed : full;
    // Some writers leave out entries no pixel uses; the pixel data start bounds the palette.
    const size_t limit = offBits > paletteAt && offBits <= b.size() ? offBits : b.size();
    const size_t present = (limit - paletteAt) / entrySize;
    const size_t count = declared < present ? declared : present;
    if (count == 0) return false;
    for (size_t i = 0; i < count; ++i) {
      const size_t at = paletteAt + i * entrySize;
      h.Palette.push_back(uint32_t(uint8_t(b[at + 2])) << 16 | uint32_t(uint8_t(b[at + 1])) << 8 |
                          uint32_t(uint8_t(b[at])));
    }
    paletteEnd = paletteAt + count * entrySize;
  }
  // An offset of 0 means the pixels follow the palette; one inside the headers is corrupt.
  if (offBits == 0) {
    h.PixelOffset = paletteEnd;
  } else if (offBits < kFileHeaderSize + h.HeaderSize || offBits > b.size()) {
    return false;
  } else {
    h.PixelOffset = offBits;
  }
  return true;
}

TPDFPixelFormat BMPPixelFormat(const TBMPHeader& header) {
  switch (header.BitCount) {
    case 1:
      return pfIndexed1;
    case 4:
      return pfIndexed4;
    case 8:
      return pfIndexed8;
    case 32:
      return pfRGBX32;
    default:
      return pfRGB24;
  }
}

bool DecodeBMP(std::string_view bytes, const TBMPHeader& header, uint64_t maxBytes,
               TPDFBitmap& bitmap) {
  const std::string_view pixels = bytes.substr(header.PixelOffset);
  // Uncompressed data must be all there before a picture of its size is allocated;
  // Allocate refuses a size past maxBytes before it allocates anything.
  if (!IsRLE(header) && !RowsComplete(pixels, header)) return false;
  if (!bitmap.Allocate(header.Width, header.Height, BMPPixelFormat(header), maxBytes)) return false;
  bitmap.Palette = header.Palette;
  if (!IsRLE(header)) {
    DecodeUncompressed(pixels, header, bitmap);
  } else if (!DecodeRLE(pixels, header, bitmap)) {
    bitmap = TPDFBitmap();
    return false;
  }
  return true;
}

bool ImportBMP(TPDFImage& image, std::string_view bytes, int32_t options) {
  TBMPHeader header;
  if (!ReadBMPHeader(bytes, header)) return false;
  if (!SizeAllowedFor(image, header)) return false;
  TPDFBitmap bitmap;
  if (!DecodeBMP(bytes, header, image.Limits().MaxImageBytes, bitmap)) return false;
  image.FHDPI = DPIOf(header.XPelsPerMeter);
  image.FVDPI = DPIOf(header.YPelsPerMeter);
  image.FDPIUnits = image.FHDPI > 0 && image.FVDPI > 0 ? 2 : 0;

  // A negative Options deflates the samples whatever the document's setting.
  TBitmapSource source;
  source.ForceCompress = options < 0;
  return image.ImageFromBitmap(bitmap, source);
}

bool BMPDecodes(std::string_view bytes, const TPDFLimits& limits) {
  TBMPHeader header;
  if (!ReadBMPHeader(bytes, header)) return false;
  // The same size rule as an import, without a document.
  TPDFStructure structure(limits);
  TPDFImage image(structure);
  TPDFBitmap bitmap;
  return SizeAllowedFor(image, header) && DecodeBMP(bytes, header, limits.MaxImageBytes, bitmap);
}

}  // namespace tessaly
