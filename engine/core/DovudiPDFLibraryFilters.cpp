#include "core/DovudiPDFLibraryFilters.h"

#include <zlib.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>

namespace tessaly {

namespace {

// Largest size a std::string may be asked for, as a 64-bit value.
uint64_t MaxStringSize() { return std::string().max_size(); }

void SetFlag(bool* flag, bool value) {
  if (flag) *flag = value;
}

// Cuts `data` to `limit` bytes and says whether anything was lost.
bool FitToLimit(std::string& data, uint64_t limit) {
  if (data.size() <= limit) return false;
  data.resize(static_cast<size_t>(limit));
  return true;
}

// An output buffer with a hard size limit. It grows by doubling, so appending
// n bytes in any pieces costs O(n), and it records when a write was cut.
class TLimitedOutput {
 public:
  explicit TLimitedOutput(uint64_t limit, size_t expected = 0)
      : FLimit(std::min<uint64_t>(limit, MaxStringSize())) {
    FBuffer.resize(static_cast<size_t>(std::min<uint64_t>(FLimit, std::max<size_t>(expected, 64))));
  }

  bool Full() const { return FCut; }

  // Room for `count` more bytes, as a pointer, or nullptr when the limit is hit
  // first (the caller then writes only Room() bytes and stops).
  uint8_t* Reserve(size_t count) {
    if (count > FLimit - FSize) return nullptr;
    if (FSize + count > FBuffer.size()) {
      uint64_t grown = std::max<uint64_t>(uint64_t(FBuffer.size()) * 2, FSize + count);
      FBuffer.resize(static_cast<size_t>(std::min<uint64_t>(grown, FLimit)));
    }
    uint8_t* at = reinterpret_cast<uint8_t*>(FBuffer.data()) + FSize;
    FSize += count;
    return at;
  }

  size_t Room() const { return static_cast<size_t>(FLimit - FSize); }

  // Appends bytes; answers false (after writing what fits) at the limit.
  bool Append(const uint8_t* bytes, size_t count) {
    if (uint8_t* at = Reserve(count)) {
      std::memcpy(at, bytes, count);
      return true;
    }
    size_t room = Room();
    if (room > 0) std::memcpy(Reserve(room), bytes, room);
    FCut = true;
    return false;
  }

  bool Repeat(uint8_t byte, size_t count) {
    if (uint8_t* at = Reserve(count)) {
      std::memset(at, byte, count);
      return true;
    }
    size_t room = Room();
    if (room > 0) std::memset(Reserve(room), byte, room);
    FCut = true;
    return false;
  }

  std::string Take(bool* truncated) {
    FBuffer.resize(FSize);
    SetFlag(truncated, FCut);
    return std::move(FBuffer);
  }

 private:
  uint64_t FLimit;
  std::string FBuffer;
  size_t FSize = 0;
  bool FCut = false;
};

// Owns a z_stream set up for inflate or deflate and ends it on every path.
class TZStream {
 public:
  explicit TZStream(bool inflating) : FInflating(inflating) {
    std::memset(&FStream, 0, sizeof FStream);
  }
  ~TZStream() {
    if (!FReady) return;
    if (FInflating) {
      inflateEnd(&FStream);
    } else {
      deflateEnd(&FStream);
    }
  }
  TZStream(const TZStream&) = delete;
  TZStream& operator=(const TZStream&) = delete;

  bool Init() {
    int result = FInflating ? inflateInit(&FStream) : deflateInit(&FStream, Z_DEFAULT_COMPRESSION);
    FReady = result == Z_OK;
    return FReady;
  }
  z_stream* operator->() { return &FStream; }
  z_stream* Get() { return &FStream; }

 private:
  bool FInflating;
  bool FReady = false;
  z_stream FStream;
};

constexpr uInt kMaxZChunk = UINT_MAX / 2 + 1;  // whole gigabytes per zlib call, for > 4 GiB data
// Output inflated between two questions to an interruption (some milliseconds of work).
constexpr size_t kInterruptStep = size_t(4) << 20;
// An expected size larger than this is not allocated at once: it may be a lie.
constexpr uint64_t kMaxExpectedGuess = uint64_t(512) << 20;

int PaethPredictor(int left, int above, int upperLeft) {
  int p = left + above - upperLeft;
  int pa = p > left ? p - left : left - p;
  int pb = p > above ? p - above : above - p;
  int pc = p > upperLeft ? p - upperLeft : upperLeft - p;
  if (pa <= pb && pa <= pc) return left;
  if (pb <= pc) return above;
  return upperLeft;
}

// Undoes one PNG-filtered row in place. `row` holds `count` bytes (the full row,
// or less when the output limit cut it); `above` is the previous row or nullptr.
void UndoPNGRow(uint8_t tag, uint8_t* row, const uint8_t* above, size_t count, size_t bpp) {
  switch (tag) {
    case 1:  // Sub
      for (size_t i = bpp; i < count; ++i) row[i] = uint8_t(row[i] + row[i - bpp]);
      break;
    case 2:  // Up
      if (above) {
        for (size_t i = 0; i < count; ++i) row[i] = uint8_t(row[i] + above[i]);
      }
      break;
    case 3:  // Average
      for (size_t i = 0; i < count; ++i) {
        int left = i >= bpp ? row[i - bpp] : 0;
        int up = above ? above[i] : 0;
        row[i] = uint8_t(row[i] + ((left + up) >> 1));
      }
      break;
    case 4:  // Paeth
      for (size_t i = 0; i < count; ++i) {
        int left = i >= bpp ? row[i - bpp] : 0;
        int up = above ? above[i] : 0;
        int upperLeft = (above && i >= bpp) ? above[i - bpp] : 0;
        row[i] = uint8_t(row[i] + PaethPredictor(left, up, upperLeft));
      }
      break;
    default:  // 0 None, and unknown tags leave the row as stored
      break;
  }
}

// Undoes TIFF horizontal differencing in one row of `count` bytes: each sample
// is added, modulo 2^bits, to the sample `colors` positions before it. Only the
// first `rowSamples` samples are touched, so a row's padding bits stay as stored.
void UndoTIFFRow(uint8_t* row, size_t count, int bits, size_t colors, uint64_t rowSamples) {
  if (bits == 8) {
    for (size_t i = colors; i < count; ++i) row[i] = uint8_t(row[i] + row[i - colors]);
    return;
  }
  if (bits == 16) {
    size_t samples = count / 2;
    for (size_t s = colors; s < samples; ++s) {
      unsigned value = (unsigned(row[2 * s]) << 8 | row[2 * s + 1]) +
                       (unsigned(row[2 * (s - colors)]) << 8 | row[2 * (s - colors) + 1]);
      row[2 * s] = uint8_t(value >> 8);
      row[2 * s + 1] = uint8_t(value);
    }
    return;
  }
  // 1, 2 or 4 bits: samples packed most significant first.
  const unsigned mask = (1u << bits) - 1;
  const size_t samples =
      static_cast<size_t>(std::min<uint64_t>(count * 8 / size_t(bits), rowSamples));
  auto get = [&](size_t s) {
    size_t bit = s * size_t(bits);
    return (row[bit >> 3] >> (8 - bits - int(bit & 7))) & mask;
  };
  for (size_t s = colors; s < samples; ++s) {
    unsigned value = (get(s) + get(s - colors)) & mask;
    size_t bit = s * size_t(bits);
    int shift = 8 - bits - int(bit & 7);
    uint8_t& byte = row[bit >> 3];
    byte = uint8_t((byte & ~(mask << shift)) | (value << shift));
  }
}

}  // namespace

std::string FlateCompress(std::string_view data) {
  if (data.empty()) return {};
  TZStream stream(false);
  if (!stream.Init()) return {};
  // deflateBound is the exact worst case, so one buffer and no regrowth.
  std::string out(deflateBound(stream.Get(), data.size()), '\0');
  stream->next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  stream->next_out = reinterpret_cast<Bytef*>(out.data());
  size_t inLeft = data.size();
  size_t outLeft = out.size();
  int result = Z_OK;
  while (result == Z_OK) {
    stream->avail_in = uInt(std::min<size_t>(inLeft, kMaxZChunk));
    stream->avail_out = uInt(std::min<size_t>(outLeft, kMaxZChunk));
    uInt inGiven = stream->avail_in, outGiven = stream->avail_out;
    result = deflate(stream.Get(), inLeft == inGiven ? Z_FINISH : Z_NO_FLUSH);
    inLeft -= inGiven - stream->avail_in;
    outLeft -= outGiven - stream->avail_out;
    if (result == Z_BUF_ERROR && outLeft > 0) result = Z_OK;  // only a chunk boundary
  }
  if (result != Z_STREAM_END) return {};
  out.resize(out.size() - outLeft);
  return out;
}

std::string FlateDecompress(std::string_view data, uint64_t limit, bool* truncated,
                            const TPDFDecodeHints& hints, bool* damaged) {
  SetFlag(truncated, false);
  SetFlag(damaged, false);
  if (data.empty()) return {};
  TZStream stream(true);
  if (!stream.Init()) return {};

  // One byte beyond the limit is inflated so that "exactly the limit" and "more
  // than the limit" can be told apart.
  const uint64_t capacity = limit >= MaxStringSize() ? MaxStringSize() : limit + 1;
  // Inflated straight into the answer: sized from what the caller expects (an image's
  // samples, a stream's /DL), else from a typical ratio, and doubled when that is short.
  // A good guess costs one allocation and no copy.
  const uint64_t guess =
      hints.ExpectedSize > 0
          ? std::min<uint64_t>(hints.ExpectedSize, kMaxExpectedGuess) + 1
          : std::clamp<uint64_t>(uint64_t(data.size()) * 4, 64 * 1024, uint64_t(64) << 20);
  std::string out;
  out.resize(static_cast<size_t>(std::min(capacity, guess)));
  size_t produced = 0;
  size_t inUsed = 0;
  bool keep = true;
  bool clean = false;  // the stream's end was met with a good checksum
  // With an interruption to ask, inflate hands back at most this much at a time.
  const size_t step = hints.Interrupt ? kInterruptStep : kMaxZChunk;

  for (;;) {
    if (produced == out.size()) {
      if (out.size() >= capacity) {
        clean = true;  // the limit is reached; more would be cut anyway (truncated, not damaged)
        break;
      }
      out.resize(static_cast<size_t>(std::min<uint64_t>(capacity, uint64_t(out.size()) * 2)));
    }
    if (stream->avail_in == 0 && inUsed < data.size()) {
      size_t chunk = std::min<size_t>(data.size() - inUsed, kMaxZChunk);
      stream->next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data() + inUsed));
      stream->avail_in = uInt(chunk);
      inUsed += chunk;
    }
    size_t space = std::min<size_t>(out.size() - produced, step);
    stream->next_out = reinterpret_cast<Bytef*>(out.data() + produced);
    stream->avail_out = uInt(space);
    int result = inflate(stream.Get(), Z_NO_FLUSH);
    produced += space - stream->avail_out;
    if (hints.Interrupt && (*hints.Interrupt)()) {
      // Out of time: what came out so far is the answer, cut.
      out.resize(std::min<size_t>(produced, size_t(std::min<uint64_t>(limit, MaxStringSize()))));
      SetFlag(truncated, true);
      return out;
    }
    if (result == Z_OK) continue;
    if (result == Z_BUF_ERROR) {
      // No progress: either the output was full (grow and go on) or the input
      // ran out before the stream's end (keep what came out).
      if (stream->avail_out == 0) continue;
      break;
    }
    // Z_STREAM_END ends normally; a preset dictionary or damaged data (also a
    // bad checksum after the last byte) keeps the bytes before it.
    keep = result == Z_STREAM_END || result == Z_NEED_DICT || result == Z_DATA_ERROR;
    clean = result == Z_STREAM_END;
    break;
  }
  SetFlag(damaged, !clean);
  if (!keep) return {};
  SetFlag(truncated, produced > limit);
  out.resize(static_cast<size_t>(std::min<uint64_t>(produced, limit)));
  // A guess far above the data (a wrong /DL, a damaged image) is not kept allocated.
  if (out.capacity() - out.size() > std::max<size_t>(out.size() / 4, 1 << 20)) out.shrink_to_fit();
  return out;
}

std::string UndoFlatePredictor(std::string_view data, const TPDFFlateParms& parms, uint64_t limit,
                               bool* truncated) {
  SetFlag(truncated, false);
  auto unchanged = [&]() {
    std::string out(data);
    SetFlag(truncated, FitToLimit(out, limit));
    return out;
  };
  const int predictor = parms.Predictor;
  const int bits = parms.BitsPerComponent;
  const int colors = parms.Colors;
  if (predictor < 2 || bits <= 0 || colors <= 0 || parms.Columns <= 0) return unchanged();

  uint64_t pixelBits = 0, rowBits = 0;
  if (__builtin_mul_overflow(uint64_t(bits), uint64_t(colors), &pixelBits) ||
      __builtin_mul_overflow(pixelBits, uint64_t(parms.Columns), &rowBits)) {
    return unchanged();  // no real image has rows of 2^64 bits
  }
  const uint64_t rowLength = (rowBits + 7) / 8;
  const bool png = predictor >= 10;
  const uint64_t storedRow = rowLength + (png ? 1 : 0);
  const uint64_t rows = (uint64_t(data.size()) + storedRow - 1) / storedRow;
  // Rows * rowLength cannot overflow: rows <= data size and rowLength < 2^61.
  uint64_t fullSize = 0;
  if (__builtin_mul_overflow(rows, rowLength, &fullSize)) fullSize = UINT64_MAX;
  // The output is bounded by what the input can produce: a short last row is completed
  // only when a row is no longer than the data (or than a real image's widest rows), so
  // parameters that name absurd rows (/Colors 2^29) cost the size of the data, not of
  // the row they name.
  constexpr uint64_t kCompletedRow = 64 * 1024;
  const uint64_t rest = uint64_t(data.size()) % storedRow;
  if (rest != 0 && rowLength > std::max<uint64_t>(data.size(), kCompletedRow)) {
    const uint64_t shortRow = png ? rest - std::min<uint64_t>(rest, 1) : rest;
    fullSize = (rows - 1) * rowLength + shortRow;
  }
  const uint64_t cut = std::min(fullSize, std::min(limit, MaxStringSize()));
  std::string out(static_cast<size_t>(cut), '\0');
  uint8_t* base = reinterpret_cast<uint8_t*>(out.data());
  const uint8_t* in = reinterpret_cast<const uint8_t*>(data.data());

  // Work in place on the answer: each byte depends only on bytes before it,
  // all of which lie inside the part kept under the limit.
  const uint64_t pngBpp = std::max<uint64_t>(1, (pixelBits + 7) / 8);
  for (uint64_t r = 0; r < rows && r * rowLength < cut; ++r) {
    uint8_t* row = base + r * rowLength;
    const size_t count = static_cast<size_t>(std::min(rowLength, cut - r * rowLength));
    const uint64_t start = r * storedRow + (png ? 1 : 0);
    if (start < data.size()) {
      std::memcpy(row, in + start, std::min<uint64_t>(count, data.size() - start));
    }
    if (png) {
      UndoPNGRow(in[r * storedRow], row, r > 0 ? row - rowLength : nullptr, count,
                 static_cast<size_t>(pngBpp));
    } else if (predictor == 2 && (bits == 1 || bits == 2 || bits == 4 || bits == 8 || bits == 16)) {
      UndoTIFFRow(row, count, bits, size_t(colors), uint64_t(colors) * uint64_t(parms.Columns));
    }
  }
  SetFlag(truncated, fullSize > cut);
  return out;
}

std::string LZWDecode(std::string_view data, const TPDFLZWParms& parms, uint64_t limit,
                      bool* truncated) {
  SetFlag(truncated, false);
  constexpr int kClear = 256, kEnd = 257, kFirstFree = 258, kTableSize = 4096;
  // Each entry is its prefix code plus one byte, so a new entry costs O(1) and
  // writing a string costs its length: linear in the output on any input.
  struct TEntry {
    uint16_t Prefix;
    uint16_t Length;
    uint8_t Last;
    uint8_t First;
  };
  std::vector<TEntry> table(kTableSize);
  for (int c = 0; c < 256; ++c) table[c] = {0, 1, uint8_t(c), uint8_t(c)};
  const int early = parms.EarlyChange != 0 ? 1 : 0;

  TLimitedOutput out(limit, data.size() * 3);
  const uint8_t* in = reinterpret_cast<const uint8_t*>(data.data());
  size_t inPos = 0;
  uint32_t bitBuffer = 0;
  int bitCount = 0;
  int codeSize = 9;
  int nextCode = kFirstFree;
  int previous = -1;

  for (;;) {
    while (bitCount < codeSize && inPos < data.size()) {
      bitBuffer = (bitBuffer << 8) | in[inPos++];
      bitCount += 8;
    }
    if (bitCount < codeSize) break;  // leftover bits are the encoder's padding
    const int code = int((bitBuffer >> (bitCount - codeSize)) & ((1u << codeSize) - 1));
    bitCount -= codeSize;
    if (code == kClear) {
      codeSize = 9;
      nextCode = kFirstFree;
      previous = -1;
      continue;
    }
    if (code == kEnd) break;

    int written;  // the code whose string is output
    uint8_t first;
    if (previous < 0) {
      if (code > 255) break;  // only a literal may follow a clear
      written = code;
      first = uint8_t(code);
    } else if (code < nextCode) {
      written = code;
      first = table[code].First;
    } else if (code == nextCode && nextCode < kTableSize) {
      written = -1;  // the string of `previous` plus its own first byte
      first = table[previous].First;
    } else {
      break;  // a code not defined yet: damaged data
    }

    const size_t length = written >= 0 ? table[written].Length : table[previous].Length + 1u;
    uint8_t scratch[kTableSize + 1];
    uint8_t* at = out.Reserve(length);
    uint8_t* target = at ? at : scratch;
    size_t pos = length;
    if (written < 0) target[--pos] = first;
    for (int c = written >= 0 ? written : previous; pos > 0; c = table[c].Prefix) {
      target[--pos] = table[c].Last;
    }
    if (!at) {
      out.Append(scratch, length);  // writes what fits and marks the cut
      break;
    }

    if (previous >= 0 && nextCode < kTableSize) {
      table[nextCode] = {uint16_t(previous), uint16_t(table[previous].Length + 1), first,
                         table[previous].First};
      ++nextCode;
      const int reach = nextCode + early;
      codeSize = reach >= 2048 ? 12 : reach >= 1024 ? 11 : reach >= 512 ? 10 : 9;
    }
    previous = written >= 0 ? written : nextCode - 1;
  }

  bool cut = false;
  std::string decoded = out.Take(&cut);
  if (parms.Predictor == 2 && parms.BitsPerComponent == 8) {
    // Byte-wise TIFF differencing within rows of Columns x Colors bytes.
    if (parms.Colors > 0 && parms.Columns > 0) {
      uint64_t rowLength = uint64_t(parms.Columns) * uint64_t(parms.Colors);
      uint8_t* bytes = reinterpret_cast<uint8_t*>(decoded.data());
      for (uint64_t start = 0; start < decoded.size(); start += rowLength) {
        UndoTIFFRow(bytes + start,
                    static_cast<size_t>(std::min<uint64_t>(rowLength, decoded.size() - start)), 8,
                    size_t(parms.Colors), rowLength);
      }
    }
  } else if (parms.Predictor >= 2) {
    bool predictorCut = false;
    decoded = UndoFlatePredictor(decoded, parms, limit, &predictorCut);
    cut = cut || predictorCut;
  }
  SetFlag(truncated, cut);
  return decoded;
}

std::string RunLengthDecode(std::string_view data, uint64_t limit, bool* truncated) {
  const uint8_t* in = reinterpret_cast<const uint8_t*>(data.data());
  const size_t size = data.size();
  TLimitedOutput out(limit, size * 2);
  size_t pos = 0;
  while (pos < size) {
    const unsigned length = in[pos++];
    if (length == 128) break;
    if (length < 128) {
      size_t count = std::min<size_t>(length + 1, size - pos);
      if (!out.Append(in + pos, count)) break;
      pos += count;
    } else {
      if (pos >= size) break;
      if (!out.Repeat(in[pos++], 257 - length)) break;
    }
  }
  return out.Take(truncated);
}

std::string ASCII85Decode(std::string_view data, uint64_t limit, bool* truncated) {
  SetFlag(truncated, false);
  // The counted characters: "!" to "u", "~", and "z" standing for five "!".
  auto counted = [](uint8_t c) { return (c >= '!' && c <= 'u') || c == '~'; };

  // First pass: where the data ends, how many characters count, and whether
  // they end in the "~>" marker; without it the answer is empty.
  size_t end = data.size();
  uint64_t total = 0;
  uint8_t last = 0, beforeLast = 0;
  for (size_t i = 0; i < data.size(); ++i) {
    const uint8_t c = uint8_t(data[i]);
    if (c == '~' && i + 1 < data.size() && data[i + 1] == '>') {
      end = i + 2;
      beforeLast = '~';
      last = '>';
      total += 2;
      break;
    }
    if (c == 'z') {
      total += 5;
      beforeLast = last = '!';
    } else if (counted(c)) {
      total += 1;
      beforeLast = last;
      last = c;
    }
  }
  if (beforeLast != '~' || last != '>') return {};

  // Second pass: decode every counted character except the final marker.
  const uint64_t payload = total - 2;
  TLimitedOutput out(limit, static_cast<size_t>(std::min<uint64_t>(payload / 5 * 4 + 4, limit)));
  uint64_t fed = 0;
  uint64_t group[5];
  int inGroup = 0;
  auto emit = [&](int bytes) {
    uint64_t value = group[0];
    for (int k = 1; k < 5; ++k) value = value * 85 + group[k];
    uint8_t word[4] = {0, 0, 0, 0};
    if (value <= 0xFFFFFFFFu) {
      for (int k = 0; k < 4; ++k) word[k] = uint8_t(value >> (24 - 8 * k));
    }
    return out.Append(word, size_t(bytes));
  };
  auto feed = [&](uint8_t c) {
    group[inGroup++] = uint64_t(c) - 33;
    ++fed;
    if (inGroup < 5) return true;
    inGroup = 0;
    return emit(4);
  };
  bool room = true;
  for (size_t i = 0; i < end && fed < payload && room; ++i) {
    const uint8_t c = uint8_t(data[i]);
    if (c == 'z') {
      for (int k = 0; k < 5 && fed < payload && room; ++k) room = feed('!');
    } else if (counted(c)) {
      room = feed(c);
    }
  }
  if (room && inGroup >= 2) {
    const int n = inGroup;
    while (inGroup < 5) group[inGroup++] = 'u' - 33;
    emit(n - 1);
  }
  return out.Take(truncated);
}

std::string ASCIIHexDecode(std::string_view data) {
  auto nibble = [](uint8_t c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;  // a letter beyond F
  };
  std::string out;
  out.reserve(data.size() / 2 + 1);
  int high = -2;  // -2: no pending digit; -1: a pending non-hex letter
  bool pending = false;
  for (char ch : data) {
    const uint8_t c = uint8_t(ch);
    if (c == '>') break;
    const bool alnum = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
    if (!alnum) continue;
    const int value = nibble(c);
    if (!pending) {
      high = value;
      pending = true;
      continue;
    }
    pending = false;
    out.push_back(char(high >= 0 && value >= 0 ? (high << 4) | value : 0));
  }
  if (pending) out.push_back(char(high >= 0 ? high << 4 : 0));
  return out;
}

bool IsEmptyFlateStream(std::string_view data) {
  TZStream stream(true);
  if (data.empty() || data.size() > 64 || !stream.Init()) return false;
  unsigned char byte = 0;
  stream->next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  stream->avail_in = uInt(data.size());
  stream->next_out = &byte;
  stream->avail_out = 1;
  return inflate(stream.Get(), Z_FINISH) == Z_STREAM_END && stream->avail_out == 1;
}

std::string ApplyFilterChain(std::string data, const std::vector<TPDFFilterStep>& steps,
                             uint64_t limit, bool* truncated, const TPDFDecodeHints& hints,
                             std::string* damage) {
  bool anyCut = false;
  if (damage) damage->clear();
  for (size_t i = 0; i < steps.size(); ++i) {
    const TPDFFilterStep& step = steps[i];
    const std::string& name = step.Name;
    bool cut = false;
    if (name == "FlateDecode" || name == "Fl") {
      // The expected size is the chain's output: it tells only the last step's.
      TPDFDecodeHints stepHints = hints;
      if (i + 1 < steps.size()) stepHints.ExpectedSize = 0;
      bool damaged = false;
      data = FlateDecompress(data, limit, &cut, stepHints, &damaged);
      if (damaged && damage && damage->empty()) *damage = "FlateDecode";
      if (step.HasParms && step.Parms.Predictor >= 2) {
        bool predictorCut = false;
        data = UndoFlatePredictor(data, step.Parms, limit, &predictorCut);
        cut = cut || predictorCut;
      }
    } else if (name == "LZWDecode" || name == "LZW") {
      data = LZWDecode(data, step.HasParms ? step.Parms : TPDFLZWParms{}, limit, &cut);
    } else if (name == "RunLengthDecode" || name == "RL") {
      data = RunLengthDecode(data, limit, &cut);
    } else if (name == "ASCII85Decode" || name == "A85") {
      data = ASCII85Decode(data, limit, &cut);
    } else if (name == "ASCIIHexDecode" || name == "AHx") {
      data = ASCIIHexDecode(data);
      cut = FitToLimit(data, limit);
    } else {
      // Image filters and unknown names leave the bytes for their users, and Crypt
      // leaves them because the security handler has decrypted them already; but
      // no stage hands on more than the bound.
      cut = FitToLimit(data, limit);
    }
    anyCut = anyCut || cut;
  }
  SetFlag(truncated, anyCut);
  return data;
}

}  // namespace tessaly
