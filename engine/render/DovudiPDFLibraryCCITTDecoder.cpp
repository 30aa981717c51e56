#include "render/DovudiPDFLibraryCCITTDecoder.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace tessaly {
namespace {

// ------------------------------------------------------------------ code tables

struct TCodeText {
  const char* Bits;
  int Run;
};

// Terminating codes (runs 0 to 63) and make-up codes (multiples of 64) of white runs.
constexpr TCodeText kWhiteCodes[] = {
    {"00110101", 0},     {"000111", 1},       {"0111", 2},         {"1000", 3},
    {"1011", 4},         {"1100", 5},         {"1110", 6},         {"1111", 7},
    {"10011", 8},        {"10100", 9},        {"00111", 10},       {"01000", 11},
    {"001000", 12},      {"000011", 13},      {"110100", 14},      {"110101", 15},
    {"101010", 16},      {"101011", 17},      {"0100111", 18},     {"0001100", 19},
    {"0001000", 20},     {"0010111", 21},     {"0000011", 22},     {"0000100", 23},
    {"0101000", 24},     {"0101011", 25},     {"0010011", 26},     {"0100100", 27},
    {"0011000", 28},     {"00000010", 29},    {"00000011", 30},    {"00011010", 31},
    {"00011011", 32},    {"00010010", 33},    {"00010011", 34},    {"00010100", 35},
    {"00010101", 36},    {"00010110", 37},    {"00010111", 38},    {"00101000", 39},
    {"00101001", 40},    {"00101010", 41},    {"00101011", 42},    {"00101100", 43},
    {"00101101", 44},    {"00000100", 45},    {"00000101", 46},    {"00001010", 47},
    {"00001011", 48},    {"01010010", 49},    {"01010011", 50},    {"01010100", 51},
    {"01010101", 52},    {"00100100", 53},    {"00100101", 54},    {"01011000", 55},
    {"01011001", 56},    {"01011010", 57},    {"01011011", 58},    {"01001010", 59},
    {"01001011", 60},    {"00110010", 61},    {"00110011", 62},    {"00110100", 63},
    {"11011", 64},       {"10010", 128},      {"010111", 192},     {"0110111", 256},
    {"00110110", 320},   {"00110111", 384},   {"01100100", 448},   {"01100101", 512},
    {"01101000", 576},   {"01100111", 640},   {"011001100", 704},  {"011001101", 768},
    {"011010010", 832},  {"011010011", 896},  {"011010100", 960},  {"011010101", 1024},
    {"011010110", 1088}, {"011010111", 1152}, {"011011000", 1216}, {"011011001", 1280},
    {"011011010", 1344}, {"011011011", 1408}, {"010011000", 1472}, {"010011001", 1536},
    {"010011010", 1600}, {"011000", 1664},    {"010011011", 1728},
};

constexpr TCodeText kBlackCodes[] = {
    {"0000110111", 0},
    {"010", 1},
    {"11", 2},
    {"10", 3},
    {"011", 4},
    {"0011", 5},
    {"0010", 6},
    {"00011", 7},
    {"000101", 8},
    {"000100", 9},
    {"0000100", 10},
    {"0000101", 11},
    {"0000111", 12},
    {"00000100", 13},
    {"00000111", 14},
    {"000011000", 15},
    {"0000010111", 16},
    {"0000011000", 17},
    {"0000001000", 18},
    {"00001100111", 19},
    {"00001101000", 20},
    {"00001101100", 21},
    {"00000110111", 22},
    {"00000101000", 23},
    {"00000010111", 24},
    {"00000011000", 25},
    {"000011001010", 26},
    {"000011001011", 27},
    {"000011001100", 28},
    {"000011001101", 29},
    {"000001101000", 30},
    {"000001101001", 31},
    {"000001101010", 32},
    {"000001101011", 33},
    {"000011010010", 34},
    {"000011010011", 35},
    {"000011010100", 36},
    {"000011010101", 37},
    {"000011010110", 38},
    {"000011010111", 39},
    {"000001101100", 40},
    {"000001101101", 41},
    {"000011011010", 42},
    {"000011011011", 43},
    {"000001010100", 44},
    {"000001010101", 45},
    {"000001010110", 46},
    {"000001010111", 47},
    {"000001100100", 48},
    {"000001100101", 49},
    {"000001010010", 50},
    {"000001010011", 51},
    {"000000100100", 52},
    {"000000110111", 53},
    {"000000111000", 54},
    {"000000100111", 55},
    {"000000101000", 56},
    {"000001011000", 57},
    {"000001011001", 58},
    {"000000101011", 59},
    {"000000101100", 60},
    {"000001011010", 61},
    {"000001100110", 62},
    {"000001100111", 63},
    {"0000001111", 64},
    {"000011001000", 128},
    {"000011001001", 192},
    {"000001011011", 256},
    {"000000110011", 320},
    {"000000110100", 384},
    {"000000110101", 448},
    {"0000001101100", 512},
    {"0000001101101", 576},
    {"0000001001010", 640},
    {"0000001001011", 704},
    {"0000001001100", 768},
    {"0000001001101", 832},
    {"0000001110010", 896},
    {"0000001110011", 960},
    {"0000001110100", 1024},
    {"0000001110101", 1088},
    {"0000001110110", 1152},
    {"0000001110111", 1216},
    {"0000001010010", 1280},
    {"0000001010011", 1344},
    {"0000001010100", 1408},
    {"0000001010101", 1472},
    {"0000001011010", 1536},
    {"0000001011011", 1600},
    {"0000001100100", 1664},
    {"0000001100101", 1728},
};

// Make-up codes of long runs, the same for both colours.
constexpr TCodeText kExtendedCodes[] = {
    {"00000001000", 1792},  {"00000001100", 1856},  {"00000001101", 1920},  {"000000010010", 1984},
    {"000000010011", 2048}, {"000000010100", 2112}, {"000000010101", 2176}, {"000000010110", 2240},
    {"000000010111", 2304}, {"000000011100", 2368}, {"000000011101", 2432}, {"000000011110", 2496},
    {"000000011111", 2560},
};

enum TMode : uint8_t {
  mInvalid,
  mPass,
  mHorizontal,
  mV0,
  mVR1,
  mVR2,
  mVR3,
  mVL1,
  mVL2,
  mVL3,
  mExtension
};

constexpr TCodeText kModeCodes[] = {
    {"1", mV0},        {"011", mVR1},           {"010", mVL1},    {"001", mHorizontal},
    {"0001", mPass},   {"000011", mVR2},        {"000010", mVL2}, {"0000011", mVR3},
    {"0000010", mVL3}, {"0000001", mExtension},
};

constexpr int kRunPeekBits = 13;    // the longest run code
constexpr int kModePeekBits = 7;    // the longest mode code
constexpr uint32_t kEndOfLine = 1;  // 000000000001
constexpr int kEndOfLineBits = 12;

struct TRunEntry {
  uint16_t Run = 0;
  uint8_t Length = 0;  // 0: no code starts with these bits
};

// A lookup by the next bits of the data: every entry whose leading bits are a code
// holds that code's run and length.
template <size_t N>
void AddCodes(std::vector<TRunEntry>& table, int peekBits, const TCodeText (&codes)[N]) {
  for (const TCodeText& code : codes) {
    const int length = int(std::strlen(code.Bits));
    uint32_t value = 0;
    for (int i = 0; i < length; ++i) value = value << 1 | uint32_t(code.Bits[i] == '1');
    const uint32_t first = value << (peekBits - length), count = uint32_t(1) << (peekBits - length);
    for (uint32_t i = 0; i < count; ++i) table[first + i] = {uint16_t(code.Run), uint8_t(length)};
  }
}

struct TCodeTables {
  std::vector<TRunEntry> White, Black, Modes;
  TCodeTables()
      : White(size_t(1) << kRunPeekBits),
        Black(size_t(1) << kRunPeekBits),
        Modes(size_t(1) << kModePeekBits) {
    AddCodes(White, kRunPeekBits, kWhiteCodes);
    AddCodes(White, kRunPeekBits, kExtendedCodes);
    AddCodes(Black, kRunPeekBits, kBlackCodes);
    AddCodes(Black, kRunPeekBits, kExtendedCodes);
    AddCodes(Modes, kModePeekBits, kModeCodes);
  }
};

const TCodeTables& Tables() {
  static const TCodeTables tables;
  return tables;
}

// Sets bits [from, to) of a row to `value`.
void SetBits(uint8_t* row, int from, int to, bool value) {
  for (int x = from; x < to;) {
    uint8_t& byte = row[x >> 3];
    if ((x & 7) == 0 && to - x >= 8) {
      byte = value ? 0xFF : 0x00;
      x += 8;
      continue;
    }
    const uint8_t bit = uint8_t(0x80 >> (x & 7));
    byte = value ? uint8_t(byte | bit) : uint8_t(byte & ~bit);
    ++x;
  }
}

}  // namespace

TPDFCCITTParams ReadCCITTParams(TPDFDictionary* parms) {
  TPDFCCITTParams params;
  if (!parms) return params;
  auto flag = [&](std::string_view key, bool fallback) {
    TPDFObject* value = parms->FindValueByKeyName(key);
    return value && value->IsBoolean() ? static_cast<TPDFBoolean*>(value)->FValue : fallback;
  };
  params.K = parms->IntValue("K", 0);
  params.EndOfLine = flag("EndOfLine", false);
  params.EncodedByteAlign = flag("EncodedByteAlign", false);
  params.Columns = parms->IntValue("Columns", 1728);
  params.Rows = parms->IntValue("Rows", 0);
  params.EndOfBlock = flag("EndOfBlock", true);
  params.BlackIs1 = flag("BlackIs1", false);
  params.DamagedRowsBeforeError = parms->IntValue("DamagedRowsBeforeError", 0);
  return params;
}

TPDFCCITTDecoder::TPDFCCITTDecoder(std::string_view data, const TPDFCCITTParams& params,
                                   const TPDFLimits& limits)
    : FData(reinterpret_cast<const uint8_t*>(data.data())),
      FBitCount(uint64_t(data.size()) * 8),
      FParams(params),
      FColumns(params.Columns) {
  if (FColumns < 1 || FColumns > limits.MaxRenderImageSide) {
    FColumns = 0;
    FDone = true;
    return;
  }
  // The row above the first one is white: no changes, only the sentinels.
  FReference.assign(3, FColumns);
  FCoding.reserve(64);
}

uint32_t TPDFCCITTDecoder::Peek(int bits) const {
  const uint64_t byte = FBitPos >> 3;
  const int shift = int(FBitPos & 7);
  uint32_t window = 0;
  for (uint64_t i = 0; i < 4; ++i) {
    window <<= 8;
    if ((byte + i) * 8 < FBitCount) window |= FData[byte + i];
  }
  return (window << shift) >> (32 - bits);
}

// Skips an end-of-line code, with the zero fill bits that may come before it.
bool TPDFCCITTDecoder::SkipEndOfLine() {
  if (Peek(kEndOfLineBits) == kEndOfLine) {
    Skip(kEndOfLineBits);
    return true;
  }
  // Twelve zeros start no code but an end of line (after fill): find its 1 bit.
  if (Peek(kEndOfLineBits) != 0) return false;
  while (!AtEnd() && Peek(1) == 0) Skip(1);
  if (AtEnd()) return false;
  Skip(1);
  return true;
}

// After damage: moves to the start of the next end-of-line code (eleven zeros and a
// one), which the next row then reads as its own.
bool TPDFCCITTDecoder::SeekNextEndOfLine() {
  int zeros = 0;
  while (!AtEnd()) {
    const bool one = Peek(1) != 0;
    if (one && zeros >= kEndOfLineBits - 1) {
      FBitPos -= uint64_t(kEndOfLineBits - 1);
      return true;
    }
    Skip(1);
    zeros = one ? 0 : zeros + 1;
  }
  return false;
}

// One run: make-up codes (any number, for runs past 2560) and a terminating code.
bool TPDFCCITTDecoder::ReadRun(bool black, int& run) {
  const std::vector<TRunEntry>& table = black ? Tables().Black : Tables().White;
  int64_t total = 0;
  for (;;) {
    if (AtEnd()) return false;
    const TRunEntry& entry = table[Peek(kRunPeekBits)];
    if (entry.Length == 0) return false;
    Skip(entry.Length);
    total += entry.Run;
    if (entry.Run < 64) break;
    // A run longer than the row is damage; the bound also keeps `total` small.
    if (total > FColumns) return false;
  }
  run = int(total);
  return true;
}

bool TPDFCCITTDecoder::Decode1DRow() {
  FCoding.clear();
  int a0 = 0;
  bool black = false;
  while (a0 < FColumns) {
    int run = 0;
    if (!ReadRun(black, run)) return false;
    a0 = std::min(a0 + run, FColumns);
    FCoding.push_back(a0);
    black = !black;
  }
  return true;
}

bool TPDFCCITTDecoder::Decode2DRow() {
  FCoding.clear();
  const std::vector<int>& ref = FReference;
  // Zero-width runs may repeat positions, so the bound is on the count of changes.
  const size_t maxChanges = size_t(FColumns) * 2 + 8;
  int a0 = -1;     // before the first pixel
  int colour = 0;  // 0 white, 1 black
  size_t bi = 0;
  while (a0 < FColumns) {
    // b1: the first change on the row above, right of a0, to the colour opposite a0's.
    while (bi > 0 && ref[bi - 1] > a0) --bi;
    while (ref[bi] <= a0) ++bi;
    if (int(bi & 1) != colour) ++bi;
    const int b1 = ref[bi], b2 = ref[bi + 1];
    if (AtEnd()) return false;
    const TRunEntry& mode = Tables().Modes[Peek(kModePeekBits)];
    if (mode.Length == 0) return false;
    Skip(mode.Length);
    int a1 = 0;
    switch (TMode(mode.Run)) {
      case mPass:
        a0 = b2;
        continue;
      case mHorizontal: {
        int run1 = 0, run2 = 0;
        if (!ReadRun(colour != 0, run1) || !ReadRun(colour == 0, run2)) return false;
        const int start = std::max(a0, 0);
        a1 = std::min(start + run1, FColumns);
        const int a2 = std::min(a1 + run2, FColumns);
        FCoding.push_back(a1);
        FCoding.push_back(a2);
        a0 = a2;
        if (FCoding.size() > maxChanges) return false;
        continue;
      }
      case mV0:
        a1 = b1;
        break;
      case mVR1:
        a1 = b1 + 1;
        break;
      case mVR2:
        a1 = b1 + 2;
        break;
      case mVR3:
        a1 = b1 + 3;
        break;
      case mVL1:
        a1 = b1 - 1;
        break;
      case mVL2:
        a1 = b1 - 2;
        break;
      case mVL3:
        a1 = b1 - 3;
        break;
      default:
        return false;  // extensions (uncompressed mode) and end-of-line codes
    }
    if (a1 < std::max(a0, 0) || a1 > FColumns) return false;
    FCoding.push_back(a1);
    a0 = a1;
    colour ^= 1;
    if (FCoding.size() > maxChanges) return false;
  }
  return true;
}

bool TPDFCCITTDecoder::DecodeOneRow(bool twoDimensional) {
  const bool ok = twoDimensional ? Decode2DRow() : Decode1DRow();
  // A row that needed bits past the end of the data was cut short.
  if (!ok || FBitPos > FBitCount) return false;
  for (int i = 0; i < 3; ++i) FCoding.push_back(FColumns);
  return true;
}

void TPDFCCITTDecoder::FillRow(const std::vector<int>& changes, uint8_t* row) const {
  const bool white = !FParams.BlackIs1;
  std::memset(row, white ? 0xFF : 0x00, RowBytes());
  for (size_t i = 0; i + 1 < changes.size() && changes[i] < FColumns; i += 2) {
    SetBits(row, changes[i], std::min(changes[i + 1], FColumns), !white);
  }
}

bool TPDFCCITTDecoder::DecodeRow(uint8_t* row) {
  if (FDone) return false;
  if (FParams.Rows > 0 && FRowsDecoded >= FParams.Rows) {
    FDone = true;
    return false;
  }
  const bool group4 = FParams.K < 0;
  // With end-of-line codes the fill goes before them, so only rows without one align.
  if (FParams.EncodedByteAlign && (group4 || !FParams.EndOfLine)) AlignToByte();
  bool twoDimensional = group4;
  if (group4) {
    // An end-of-line code where a row should start begins the end-of-block mark.
    if (Peek(kEndOfLineBits) == kEndOfLine) FDone = true;
  } else {
    bool endOfLine = SkipEndOfLine();
    // With end-of-line codes required, a row that does not end at one was damaged.
    if (!endOfLine && FParams.EndOfLine && FRowsDecoded > 0) {
      if (FDamagedRows >= FParams.DamagedRowsBeforeError || !SeekNextEndOfLine()) {
        FDone = true;
        return false;
      }
      ++FDamagedRows;
      endOfLine = SkipEndOfLine();
    }
    if (endOfLine) {
      // Two in a row (with their tag bits) are the return-to-control mark.
      const int tagBits = FParams.K > 0 ? 1 : 0;
      if ((Peek(kEndOfLineBits + tagBits) & 0xFFF) == kEndOfLine) FDone = true;
    }
    if (FParams.K > 0 && !FDone) {
      twoDimensional = Peek(1) == 0;
      Skip(1);
    }
  }
  if (FDone || AtEnd()) {
    FDone = true;
    return false;
  }
  if (!DecodeOneRow(twoDimensional)) {
    // Rows between end-of-line codes can be skipped: show the row above again.
    const bool canResync =
        !group4 && FParams.EndOfLine && FDamagedRows < FParams.DamagedRowsBeforeError;
    if (!canResync || !SeekNextEndOfLine()) {
      FDone = true;
      return false;
    }
    ++FDamagedRows;
    FCoding = FReference;
  }
  FillRow(FCoding, row);
  std::swap(FCoding, FReference);
  ++FRowsDecoded;
  return true;
}

}  // namespace tessaly
