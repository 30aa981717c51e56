#include "render/DovudiPDFLibraryGIFWriter.h"

#include <algorithm>
#include <array>

namespace tessaly {
namespace {

constexpr size_t kMaxEntries = 256;

// ------------------------------------------------------------------ median cut

// Colours are counted in bins of 5 bits a channel: 32,768 bins, small enough to
// cut and search quickly, fine enough that the nearest entry of a bin is the
// nearest entry of nearly every colour in it.
constexpr int kBinBits = 5;
constexpr int kBinsPerChannel = 1 << kBinBits;
constexpr int kBins = kBinsPerChannel * kBinsPerChannel * kBinsPerChannel;

int BinOf(uint32_t rgb) {
  const int r = int(rgb >> (16 + 8 - kBinBits)) & (kBinsPerChannel - 1);
  const int g = int(rgb >> (8 + 8 - kBinBits)) & (kBinsPerChannel - 1);
  const int b = int(rgb >> (8 - kBinBits)) & (kBinsPerChannel - 1);
  return (r << (2 * kBinBits)) | (g << kBinBits) | b;
}

int BinAt(const std::array<int, 3>& c) {
  return (c[0] << (2 * kBinBits)) | (c[1] << kBinBits) | c[2];
}

// How many pixels fell in each bin and the sum of their channels, for the mean
// colour of any set of bins.
struct THistogram {
  std::vector<uint64_t> Count = std::vector<uint64_t>(kBins, 0);
  std::vector<uint64_t> Sum = std::vector<uint64_t>(size_t(kBins) * 3, 0);

  explicit THistogram(const TPDFPicture& picture) {
    for (int y = 0; y < picture.Height; ++y) {
      for (int x = 0; x < picture.Width; ++x) {
        const uint32_t rgb = picture.PixelAt(x, y);
        const size_t bin = size_t(BinOf(rgb));
        ++Count[bin];
        Sum[bin * 3] += (rgb >> 16) & 0xFF;
        Sum[bin * 3 + 1] += (rgb >> 8) & 0xFF;
        Sum[bin * 3 + 2] += rgb & 0xFF;
      }
    }
  }
};

// A box of bins, inclusive on both ends, shrunk to the bins that hold pixels.
struct TBox {
  std::array<int, 3> Lo{0, 0, 0};
  std::array<int, 3> Hi{kBinsPerChannel - 1, kBinsPerChannel - 1, kBinsPerChannel - 1};
  uint64_t Count = 0;
  // The spread of the box's pixels along its widest axis (count times variance,
  // in bins squared); the box with the most is cut next, along that axis.
  double Spread = 0;
  int Axis = 0;
};

// Visits every bin of the box that holds pixels as (coordinates, bin).
template <class Visit>
void ForEachFilledBin(const TBox& box, const THistogram& histogram, Visit visit) {
  std::array<int, 3> c{};
  for (c[0] = box.Lo[0]; c[0] <= box.Hi[0]; ++c[0])
    for (c[1] = box.Lo[1]; c[1] <= box.Hi[1]; ++c[1])
      for (c[2] = box.Lo[2]; c[2] <= box.Hi[2]; ++c[2]) {
        const int bin = BinAt(c);
        if (histogram.Count[size_t(bin)] != 0) visit(c, bin);
      }
}

// Shrinks the box to its filled bins and measures its count and spread.
void Measure(TBox& box, const THistogram& histogram) {
  std::array<int, 3> lo{kBinsPerChannel, kBinsPerChannel, kBinsPerChannel}, hi{-1, -1, -1};
  std::array<double, 3> sum{}, squares{};
  uint64_t count = 0;
  ForEachFilledBin(box, histogram, [&](const std::array<int, 3>& c, int bin) {
    const double n = double(histogram.Count[size_t(bin)]);
    count += histogram.Count[size_t(bin)];
    for (int axis = 0; axis < 3; ++axis) {
      lo[axis] = std::min(lo[axis], c[axis]);
      hi[axis] = std::max(hi[axis], c[axis]);
      sum[axis] += n * c[axis];
      squares[axis] += n * c[axis] * c[axis];
    }
  });
  box.Count = count;
  box.Spread = 0;
  if (count == 0) return;
  box.Lo = lo;
  box.Hi = hi;
  for (int axis = 0; axis < 3; ++axis) {
    const double spread = squares[axis] - sum[axis] * sum[axis] / double(count);
    if (hi[axis] > lo[axis] && spread > box.Spread) {
      box.Spread = spread;
      box.Axis = axis;
    }
  }
}

// Cuts the box along its axis where half of its pixels lie on either side; both
// halves keep at least one filled slice, since the box is shrunk to its filled bins.
std::array<TBox, 2> Cut(const TBox& box, const THistogram& histogram) {
  std::array<uint64_t, kBinsPerChannel> slices{};
  ForEachFilledBin(box, histogram, [&](const std::array<int, 3>& c, int bin) {
    slices[size_t(c[box.Axis])] += histogram.Count[size_t(bin)];
  });
  int at = box.Lo[box.Axis];
  uint64_t below = slices[size_t(at)];
  while (at + 1 < box.Hi[box.Axis] && below * 2 < box.Count) below += slices[size_t(++at)];
  TBox first = box, second = box;
  first.Hi[box.Axis] = at;
  second.Lo[box.Axis] = at + 1;
  Measure(first, histogram);
  Measure(second, histogram);
  return {first, second};
}

uint32_t MeanColor(const TBox& box, const THistogram& histogram) {
  std::array<uint64_t, 3> sum{};
  ForEachFilledBin(box, histogram, [&](const std::array<int, 3>&, int bin) {
    for (size_t i = 0; i < 3; ++i) sum[i] += histogram.Sum[size_t(bin) * 3 + i];
  });
  uint32_t rgb = 0;
  for (size_t i = 0; i < 3; ++i) rgb = (rgb << 8) | uint32_t((sum[i] + box.Count / 2) / box.Count);
  return rgb;
}

int DistanceSquared(uint32_t a, uint32_t b) {
  int total = 0;
  for (int shift = 0; shift <= 16; shift += 8) {
    const int d = int((a >> shift) & 0xFF) - int((b >> shift) & 0xFF);
    total += d * d;
  }
  return total;
}

uint8_t Nearest(const std::vector<uint32_t>& colors, uint32_t rgb) {
  size_t best = 0;
  int bestDistance = DistanceSquared(colors[0], rgb);
  for (size_t i = 1; i < colors.size() && bestDistance != 0; ++i) {
    const int distance = DistanceSquared(colors[i], rgb);
    if (distance < bestDistance) {
      bestDistance = distance;
      best = i;
    }
  }
  return uint8_t(best);
}

// ------------------------------------------------------------------ LZW

constexpr int kMaxCodeSize = 12;
// The encoder clears its table before assigning the last 12-bit code, as common
// encoders do, so no decoder meets a table that is full.
constexpr int kLastCode = (1 << kMaxCodeSize) - 1;
constexpr int kTableBits = 13;  // twice the codes, so probes stay short
constexpr size_t kTableSize = size_t(1) << kTableBits;
constexpr size_t kMaxBlock = 255;

size_t SlotOf(int32_t key) { return size_t((uint32_t(key) * 2654435761u) >> (32 - kTableBits)); }

void AppendLE16(std::string& out, int value) {
  out += char(value & 0xFF);
  out += char((value >> 8) & 0xFF);
}

}  // namespace

// ------------------------------------------------------------------ the palette

TPDFGIFPalette::TPDFGIFPalette(const TPDFPicture& picture) {
  // Collect distinct colours until there are too many for an exact palette.
  uint32_t last = 0;
  bool haveLast = false;
  for (int y = 0; y < picture.Height && FExactIndex.size() <= kMaxEntries; ++y) {
    for (int x = 0; x < picture.Width; ++x) {
      const uint32_t rgb = picture.PixelAt(x, y);
      if (haveLast && rgb == last) continue;
      last = rgb;
      haveLast = true;
      if (FExactIndex.emplace(rgb, 0).second && FExactIndex.size() > kMaxEntries) break;
    }
  }
  if (FExactIndex.size() <= kMaxEntries) {
    FExact = true;
    for (const auto& [rgb, index] : FExactIndex) FColors.push_back(rgb);
    std::sort(FColors.begin(), FColors.end());  // the same file for the same picture
    for (size_t i = 0; i < FColors.size(); ++i) FExactIndex[FColors[i]] = uint8_t(i);
    if (FColors.empty()) FColors.push_back(0);
    return;
  }
  FExactIndex.clear();
  ChooseByMedianCut(picture);
}

void TPDFGIFPalette::ChooseByMedianCut(const TPDFPicture& picture) {
  const THistogram histogram(picture);
  std::vector<TBox> boxes(1);
  Measure(boxes[0], histogram);
  while (boxes.size() < kMaxEntries) {
    auto widest = std::max_element(boxes.begin(), boxes.end(), [](const TBox& a, const TBox& b) {
      return a.Spread < b.Spread;
    });
    if (widest->Spread <= 0) break;  // every box is one bin
    const std::array<TBox, 2> halves = Cut(*widest, histogram);
    *widest = halves[0];
    boxes.push_back(halves[1]);
  }
  for (const TBox& box : boxes) FColors.push_back(MeanColor(box, histogram));

  // The entry of each bin: the one nearest the mean of its pixels (its centre when empty).
  FBinIndex.resize(kBins);
  for (int bin = 0; bin < kBins; ++bin) {
    uint32_t rgb = 0;
    const uint64_t count = histogram.Count[size_t(bin)];
    for (int i = 0; i < 3; ++i) {
      const int coordinate = (bin >> ((2 - i) * kBinBits)) & (kBinsPerChannel - 1);
      const uint64_t channel =
          count != 0 ? (histogram.Sum[size_t(bin) * 3 + size_t(i)] + count / 2) / count
                     : uint64_t(coordinate << (8 - kBinBits)) + (1u << (7 - kBinBits));
      rgb = (rgb << 8) | uint32_t(channel);
    }
    FBinIndex[size_t(bin)] = Nearest(FColors, rgb);
  }
}

uint8_t TPDFGIFPalette::IndexOf(uint32_t rgb) const {
  if (!FExact) return FBinIndex[size_t(BinOf(rgb))];
  const auto found = FExactIndex.find(rgb);
  return found != FExactIndex.end() ? found->second : Nearest(FColors, rgb);
}

// ------------------------------------------------------------------ LZW

TPDFGIFLZWEncoder::TPDFGIFLZWEncoder(int minimumCodeSize, std::string& out)
    : FOut(out),
      FMinimumCodeSize(std::clamp(minimumCodeSize, 2, 8)),
      FClearCode(1 << FMinimumCodeSize),
      FKeys(kTableSize),
      FCodes(kTableSize) {
  FBlock.reserve(kMaxBlock);
  ResetTable();
  Emit(FClearCode);  // decoders start from a clear table either way; some want the code
}

void TPDFGIFLZWEncoder::ResetTable() {
  std::fill(FKeys.begin(), FKeys.end(), -1);
  FCodeSize = FMinimumCodeSize + 1;
  FNextCode = FClearCode + 2;
}

void TPDFGIFLZWEncoder::Add(uint8_t entry) {
  if (FPrefix < 0) {
    FPrefix = entry;
    return;
  }
  const int32_t key = (int32_t(FPrefix) << 8) | entry;
  size_t slot = SlotOf(key);
  while (FKeys[slot] != -1) {
    if (FKeys[slot] == key) {
      FPrefix = FCodes[slot];
      return;
    }
    slot = (slot + 1) & (kTableSize - 1);
  }
  Emit(FPrefix);
  // The decoder defines code FNextCode when it reads the code after this one, and
  // widens its codes once that definition reaches the current width's end.
  if (FNextCode >= (1 << FCodeSize) && FCodeSize < kMaxCodeSize) ++FCodeSize;
  FPrefix = entry;
  if (FNextCode >= kLastCode) {
    Emit(FClearCode);
    ResetTable();
    return;
  }
  FKeys[slot] = key;
  FCodes[slot] = int16_t(FNextCode++);
}

void TPDFGIFLZWEncoder::Finish() {
  if (FPrefix >= 0) {
    Emit(FPrefix);
    if (FNextCode >= (1 << FCodeSize) && FCodeSize < kMaxCodeSize) ++FCodeSize;
    FPrefix = -1;
  }
  Emit(FClearCode + 1);  // end of information
  if (FBitCount > 0) {
    FBlock += char(FBits & 0xFF);
    FBits = 0;
    FBitCount = 0;
  }
  FlushBlock();
  FOut += '\0';  // block terminator
}

void TPDFGIFLZWEncoder::Emit(int code) {
  FBits |= uint32_t(code) << FBitCount;
  FBitCount += FCodeSize;
  while (FBitCount >= 8) {
    FBlock += char(FBits & 0xFF);
    FBits >>= 8;
    FBitCount -= 8;
    if (FBlock.size() == kMaxBlock) FlushBlock();
  }
}

void TPDFGIFLZWEncoder::FlushBlock() {
  if (FBlock.empty()) return;
  FOut += char(FBlock.size());
  FOut += FBlock;
  FBlock.clear();
}

// ------------------------------------------------------------------ the file

bool EncodeGIF(const TPDFPicture& picture, std::string& out) {
  if (!IsWritablePicture(picture) || picture.Width > 0xFFFF || picture.Height > 0xFFFF)
    return false;
  const TPDFGIFPalette palette(picture);
  const std::vector<uint32_t>& colors = palette.Colors();
  int bits = 1;  // the colour table holds 2^bits entries
  while ((size_t(1) << bits) < colors.size()) ++bits;

  std::string file = "GIF89a";
  AppendLE16(file, picture.Width);
  AppendLE16(file, picture.Height);
  file += char(0x80 | (7 << 4) | (bits - 1));  // global table, 8-bit channels, its size
  file += '\0';                                // background: entry 0
  file += '\0';                                // square pixels
  for (size_t i = 0; i < (size_t(1) << bits); ++i) {
    const uint32_t rgb = i < colors.size() ? colors[i] : 0;
    file += char((rgb >> 16) & 0xFF);
    file += char((rgb >> 8) & 0xFF);
    file += char(rgb & 0xFF);
  }
  file += ',';  // the image: at the origin, the whole screen, no local table, not interlaced
  AppendLE16(file, 0);
  AppendLE16(file, 0);
  AppendLE16(file, picture.Width);
  AppendLE16(file, picture.Height);
  file += '\0';

  const int minimumCodeSize = std::max(bits, 2);
  file += char(minimumCodeSize);
  TPDFGIFLZWEncoder encoder(minimumCodeSize, file);
  uint32_t last = picture.PixelAt(0, 0);
  uint8_t lastIndex = palette.IndexOf(last);
  for (int y = 0; y < picture.Height; ++y) {
    for (int x = 0; x < picture.Width; ++x) {
      const uint32_t rgb = picture.PixelAt(x, y);
      if (rgb != last) {
        last = rgb;
        lastIndex = palette.IndexOf(rgb);
      }
      encoder.Add(lastIndex);
    }
  }
  encoder.Finish();
  file += ';';  // trailer
  out += file;
  return true;
}

}  // namespace tessaly
