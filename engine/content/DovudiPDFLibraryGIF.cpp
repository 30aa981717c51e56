#include "content/DovudiPDFLibraryGIF.h"

#include <cstring>
#include <string>

#include "core/DovudiPDFLibraryByteOrder.h"

namespace tessaly {

namespace {

constexpr size_t kScreenDescriptorEnd = 13;
constexpr uint32_t kWhite = 0xFFFFFF;

// A colour table of 2 << (flags & 7) entries at `at`; false when it runs past the end.
bool ReadColorTable(std::string_view b, size_t& at, uint8_t flags, std::vector<uint32_t>& table) {
  const size_t entries = size_t(2) << (flags & 7);
  if (b.size() - at < entries * 3) return false;
  table.clear();
  for (size_t i = 0; i < entries; ++i, at += 3)
    table.push_back(uint32_t(uint8_t(b[at])) << 16 | uint32_t(uint8_t(b[at + 1])) << 8 |
                    uint8_t(b[at + 2]));
  return true;
}

// Sub-blocks (a length byte, then that many bytes) up to the empty one; their bytes are
// appended to `out` when given. False when a block runs past the end.
bool ReadSubBlocks(std::string_view b, size_t& at, std::string* out) {
  while (true) {
    if (at >= b.size()) return false;
    const size_t length = uint8_t(b[at++]);
    if (length == 0) return true;
    if (b.size() - at < length) return false;
    if (out) out->append(b.substr(at, length));
    at += length;
  }
}

// Puts the pixels of one image block, in the order they are stored, onto the canvas:
// row by row, or in the four passes of an interlaced block (every 8th row from 0, every
// 8th from 4, every 4th from 2, every 2nd from 1). Pixels outside the canvas are dropped.
class TBlockPainter {
 public:
  TBlockPainter(TPDFBitmap& canvas, int32_t left, int32_t top, int32_t width, int32_t height,
                bool interlaced, const std::vector<uint32_t>* colors)
      : FCanvas(canvas),
        FLeft(left),
        FTop(top),
        FWidth(width),
        FHeight(height),
        FInterlaced(interlaced),
        FColors(colors) {}

  void Put(uint8_t index) {
    const int64_t x = int64_t(FLeft) + FX, y = int64_t(FTop) + FRow;
    if (x < FCanvas.Width() && y < FCanvas.Height()) {
      uint8_t* out = FCanvas.Row(int32_t(y)) + 3 * x;
      const uint32_t rgb = ColorOf(index);
      out[0] = uint8_t(rgb >> 16);
      out[1] = uint8_t(rgb >> 8);
      out[2] = uint8_t(rgb);
    }
    if (++FX < FWidth) return;
    FX = 0;
    if (!FInterlaced) {
      ++FRow;
      return;
    }
    static constexpr int32_t kStart[4] = {0, 4, 2, 1}, kStep[4] = {8, 8, 4, 2};
    FRow += kStep[FPass];
    while (FRow >= FHeight && FPass < 3) {
      ++FPass;
      FRow = kStart[FPass];
    }
  }

 private:
  // Without any colour table an index is a grey level; an index past the table is black.
  uint32_t ColorOf(uint8_t index) const {
    if (!FColors) return uint32_t(index) * 0x010101;
    return index < FColors->size() ? (*FColors)[index] : 0;
  }

  TPDFBitmap& FCanvas;
  const int32_t FLeft, FTop, FWidth, FHeight;
  const bool FInterlaced;
  const std::vector<uint32_t>* FColors;
  int32_t FX = 0, FRow = 0, FPass = 0;
};

// Decodes the LZW data of one image block (its sub-blocks joined) with the block's
// minimum code size, handing each of the first `pixels` colour indices to `painter`.
// False for a code the table does not hold yet (corrupt data), and for data that ends
// before `pixels` indices came out. Every code reads at least 2 bits of `data`, and the
// loop ends once it is used up.
bool DecodeLZW(std::string_view data, int minCodeSize, uint64_t pixels, TBlockPainter& painter) {
  constexpr int kMaxCodeBits = 12;
  constexpr int kTableSize = 1 << kMaxCodeBits;
  if (minCodeSize < 1 || minCodeSize > 8) return false;
  const int clear = 1 << minCodeSize, end = clear + 1;
  // Entry i is its prefix's string followed by suffix[i]; a prefix always has a lower
  // number than its entry, so walking back from an entry ends.
  uint16_t prefix[kTableSize];
  uint8_t suffix[kTableSize];
  uint8_t first[kTableSize];  // the first index of each entry's string
  uint16_t length[kTableSize];
  for (int i = 0; i < clear; ++i) {
    prefix[i] = 0;
    suffix[i] = first[i] = uint8_t(i);
    length[i] = 1;
  }
  uint8_t string[kTableSize];
  int codeBits = minCodeSize + 1, next = clear + 2, previous = -1;
  uint64_t emitted = 0;
  uint32_t buffer = 0;
  int buffered = 0;
  size_t at = 0;
  while (emitted < pixels) {
    while (buffered < codeBits && at < data.size()) {
      buffer |= uint32_t(uint8_t(data[at++])) << buffered;
      buffered += 8;
    }
    if (buffered < codeBits) return false;  // the data ended early
    const int code = int(buffer & ((1u << codeBits) - 1));
    buffer >>= codeBits;
    buffered -= codeBits;
    if (code == clear) {
      codeBits = minCodeSize + 1;
      next = clear + 2;
      previous = -1;
      continue;
    }
    if (code == end) return false;  // the end came before the last pixel
    if (previous < 0) {
      if (code > clear) return false;  // after a clear only single indices are known
    } else {
      if (code > next || (code == next && next == kTableSize)) return false;  // beyond the table
      if (next < kTableSize) {
        // The new entry is the previous string and the first index of this code's string,
        // which for the entry being made is the previous string's first index.
        prefix[next] = uint16_t(previous);
        suffix[next] = code == next ? first[previous] : first[code];
        first[next] = first[previous];
        length[next] = uint16_t(length[previous] + 1);
        ++next;
        if (next == (1 << codeBits) && codeBits < kMaxCodeBits) ++codeBits;
      }
    }
    // Written back to front: the walk meets the string's last index first.
    const int size = length[code];
    for (int i = size - 1, e = code; i >= 0; --i, e = prefix[e]) string[i] = suffix[e];
    for (int i = 0; i < size && emitted < pixels; ++i, ++emitted) painter.Put(string[i]);
    previous = code;
  }
  return true;
}

// One image descriptor at `at` (just after its 0x2C), its local colour table and its
// data, drawn onto the canvas.
bool DrawImageBlock(std::string_view b, size_t& at, const std::vector<uint32_t>* globalColors,
                    TPDFBitmap& canvas) {
  if (b.size() - at < 10) return false;
  const int32_t left = LE16(b, at), top = LE16(b, at + 2), width = LE16(b, at + 4),
                height = LE16(b, at + 6);
  const uint8_t flags = uint8_t(b[at + 8]);
  at += 9;
  std::vector<uint32_t> localColors;
  if ((flags & 0x80) && !ReadColorTable(b, at, flags, localColors)) return false;
  if (at >= b.size()) return false;
  const int minCodeSize = uint8_t(b[at++]);
  std::string data;
  if (!ReadSubBlocks(b, at, &data)) return false;
  TBlockPainter painter(canvas, left, top, width, height, (flags & 0x40) != 0,
                        (flags & 0x80) ? &localColors : globalColors);
  return DecodeLZW(data, minCodeSize, uint64_t(width) * uint64_t(height), painter);
}

}  // namespace

bool DecodeGIF(std::string_view b, uint64_t maxBytes, TPDFBitmap& canvas) {
  canvas = TPDFBitmap();
  if (b.size() < kScreenDescriptorEnd || (b.substr(0, 6) != "GIF87a" && b.substr(0, 6) != "GIF89a"))
    return false;
  const int32_t width = LE16(b, 6), height = LE16(b, 8);
  const uint8_t flags = uint8_t(b[10]), background = uint8_t(b[11]);
  size_t at = kScreenDescriptorEnd;
  std::vector<uint32_t> globalColors;
  const bool hasGlobal = (flags & 0x80) != 0;
  if (hasGlobal && !ReadColorTable(b, at, flags, globalColors)) return false;
  // The canvas is made at the first image block: data without one costs no canvas.
  auto makeCanvas = [&]() {
    if (!canvas.Allocate(width, height, pfRGB24, maxBytes)) return false;
    const uint32_t fill =
        hasGlobal && background < globalColors.size() ? globalColors[background] : kWhite;
    if (height == 0) return true;
    uint8_t* first = canvas.Row(0);
    for (int32_t x = 0; x < width; ++x) {
      first[3 * x] = uint8_t(fill >> 16);
      first[3 * x + 1] = uint8_t(fill >> 8);
      first[3 * x + 2] = uint8_t(fill);
    }
    for (int32_t y = 1; y < height; ++y) std::memcpy(canvas.Row(y), first, size_t(width) * 3);
    return true;
  };
  // Every block reads at least one byte, so the loop ends with the data.
  bool ok = true;
  int blocks = 0;
  while (ok && at < b.size()) {
    const uint8_t introducer = uint8_t(b[at++]);
    if (introducer == 0x3B) break;  // trailer
    if (introducer == 0x21) {       // extension: its label, then sub-blocks nobody here needs
      ok = at < b.size();
      if (ok) ok = ReadSubBlocks(b, ++at, nullptr);
    } else if (introducer == 0x2C) {
      ok = (blocks > 0 || makeCanvas()) &&
           DrawImageBlock(b, at, hasGlobal ? &globalColors : nullptr, canvas);
      ++blocks;
    } else {
      ok = false;
    }
  }
  if (!ok || blocks == 0) {
    canvas = TPDFBitmap();
    return false;
  }
  return true;
}

bool ImportGIF(TPDFImage& image, std::string_view bytes) {
  if (bytes.size() < kScreenDescriptorEnd) return false;
  if (!image.SizeAllowed(LE16(bytes, 6), LE16(bytes, 8), 24)) return false;
  TPDFBitmap canvas;
  if (!DecodeGIF(bytes, image.Limits().MaxImageBytes, canvas)) return false;
  // Canvas samples are always deflated, whatever the document's setting.
  TBitmapSource source;
  source.ForceCompress = true;
  return image.ImageFromBitmap(canvas, source);
}

}  // namespace tessaly
