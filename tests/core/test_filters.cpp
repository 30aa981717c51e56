// Stream filters checked against fixed vectors and against small reference
// encoders written here independently of the decoders (zlib's own compress2,
// textbook PNG/TIFF predictors and a dictionary-based LZW encoder).
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "core/DovudiPDFLibraryFilters.h"

namespace {

using tessaly::TPDFFilterStep;
using tessaly::TPDFFlateParms;
using tessaly::TPDFLZWParms;

// 4 GiB as the limit argument is far above any output these tests decode, so no step is cut
// because of it.
constexpr uint64_t kNoLimit = uint64_t(1) << 32;

// Values are given as ints so that bytes such as 255 can be listed directly; char(v) keeps the low
// 8 bits.
std::string Bytes(std::initializer_list<int> values) {
  std::string out;
  for (int v : values) out.push_back(char(v));
  return out;
}

std::string Zlib(const std::string& data, int level = Z_DEFAULT_COMPRESSION) {
  // compressBound gives the worst-case length. compress2 reads size as the room available and
  // overwrites it with the length used, which is why the string is resized afterwards.
  uLongf size = compressBound(data.size());
  std::string out(size, '\0');
  // EXPECT rather than ASSERT, because a fatal assertion returns void and this helper returns a
  // string.
  EXPECT_EQ(compress2(reinterpret_cast<Bytef*>(out.data()), &size,
                      reinterpret_cast<const Bytef*>(data.data()), data.size(), level),
            Z_OK);
  out.resize(size);
  return out;
}

// Deterministic bytes with some repetition, so compressors have work to do.
std::string Sample(size_t size, uint32_t seed = 1, int alphabet = 256) {
  std::string out(size, '\0');
  for (size_t i = 0; i < size; ++i) {
    // A linear congruential step in wrapping 32-bit arithmetic, so the same seed gives the same
    // bytes on every platform.
    seed = seed * 1103515245u + 12345u;
    // The low bits of such a generator repeat quickly, so the value is taken from bit 16 up. A
    // smaller alphabet limits the bytes to 0..alphabet-1 and makes the data more compressible.
    out[i] = char((seed >> 16) % unsigned(alphabet));
  }
  return out;
}

// A step without parameters: the second field is false and the parameters stay at their defaults.
// The overload below sets it to true and carries them.
TPDFFilterStep Step(const std::string& name) { return TPDFFilterStep{name, false, {}}; }

TPDFFilterStep Step(const std::string& name, TPDFLZWParms parms) {
  return TPDFFilterStep{name, true, parms};
}

// Arguments follow the order predictor, colours, bits, columns throughout the tests. EarlyChange
// matters to LZW alone, so the predictor tests leave it at 1.
TPDFLZWParms Parms(int predictor, int colors, int bits, int columns, int earlyChange = 1) {
  TPDFLZWParms p;
  p.Predictor = predictor;
  p.Colors = colors;
  p.BitsPerComponent = bits;
  p.Columns = columns;
  p.EarlyChange = earlyChange;
  return p;
}

// ---- reference encoders -------------------------------------------------

int RefPaeth(int a, int b, int c) {
  // Plain int arithmetic, since p may fall below 0 or rise above 255. Ties go to a, then b, then
  // c, and a decoder must break them the same way. With a=10, b=20, c=15, p is 15, the distances
  // are 5, 5 and 0, and c is returned.
  int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
  if (pa <= pb && pa <= pc) return a;
  return pb <= pc ? b : c;
}

// PNG-filters `raw` (whole rows of rowLength bytes) with one tag for every row.
std::string RefPNGEncode(const std::string& raw, size_t rowLength, size_t bpp, int tag) {
  std::string out;
  // Going through uint8_t keeps bytes from 128 up positive; a signed char would skew the average
  // and the Paeth distances.
  auto at = [&](size_t row, size_t col) -> int { return uint8_t(raw[row * rowLength + col]); };
  // The data must be a whole number of rows, or at() would read past the end in the last one.
  for (size_t r = 0; r * rowLength < raw.size(); ++r) {
    out.push_back(char(tag));
    for (size_t i = 0; i < rowLength; ++i) {
      int x = at(r, i);
      // Neighbours left of the row or above the first row count as 0. All three come from the
      // unfiltered data, so a decoder has to predict from bytes it has already restored.
      int a = i >= bpp ? at(r, i - bpp) : 0;
      int b = r > 0 ? at(r - 1, i) : 0;
      int c = (r > 0 && i >= bpp) ? at(r - 1, i - bpp) : 0;
      int predicted = tag == 1   ? a
                      : tag == 2 ? b
                      : tag == 3 ? (a + b) / 2
                      : tag == 4 ? RefPaeth(a, b, c)
                                 : 0;
      // Differences are kept modulo 256: 44 after 200 gives -156, stored as 100, and decoding adds
      // 200 + 100 = 300, which is 44 again.
      out.push_back(char((x - predicted) & 0xFF));
    }
  }
  return out;
}

// TIFF horizontal differencing of whole rows, by unpacking every sample.
std::string RefTIFFEncode(const std::string& raw, int bits, int colors, int columns) {
  const size_t rowLength = (size_t(bits) * colors * columns + 7) / 8;
  // Starting from a copy keeps the padding bits at the end of each row, which the loops below
  // never write.
  std::string out = raw;
  for (size_t start = 0; start < raw.size(); start += rowLength) {
    std::vector<uint32_t> samples(size_t(colors) * columns);
    // Bit 0 is the top bit of the first byte, so samples are packed from the high end of each
    // byte.
    auto bitAt = [&](size_t bit) { return (uint8_t(raw[start + bit / 8]) >> (7 - bit % 8)) & 1; };
    for (size_t s = 0; s < samples.size(); ++s) {
      for (int k = 0; k < bits; ++k) samples[s] = samples[s] << 1 | bitAt(s * bits + k);
    }
    const uint32_t modulus = uint32_t(1) << bits;
    // Runs from the last sample down to index colors, so the sample to the left is still the
    // original when it is subtracted. Going forwards would subtract differences instead. The first
    // pixel has no left neighbour and stays as it is.
    for (size_t s = samples.size(); s-- > size_t(colors);) {
      // Adding the modulus first keeps the unsigned subtraction from going below zero: with 4
      // bits, 3 after 5 is stored as (3 + 16 - 5) % 16 = 14.
      samples[s] = (samples[s] + modulus - samples[s - colors]) % modulus;
    }
    for (size_t s = 0; s < samples.size(); ++s) {
      for (int k = 0; k < bits; ++k) {
        size_t bit = s * bits + k;
        char& byte = out[start + bit / 8];
        int value = (samples[s] >> (bits - 1 - k)) & 1;
        // Clears the one target bit, then sets it to the new value, leaving the neighbouring
        // samples in the byte alone.
        byte = char((uint8_t(byte) & ~(0x80 >> (bit % 8))) | (value << (7 - bit % 8)));
      }
    }
  }
  return out;
}

// Textbook LZW encoder with a string dictionary. `clearWhenFull` emits a clear
// code when the table fills up; otherwise the table simply stops growing.
std::string RefLZWEncode(const std::string& data, int earlyChange, bool clearWhenFull) {
  std::string out;
  uint64_t bitBuffer = 0;
  int bitCount = 0;
  std::map<std::string, int> dictionary;
  // Codes 0 to 255 are the single bytes, 256 is clear and 257 is end of data, so new strings are
  // numbered from 258.
  int nextCode = 258;
  auto reset = [&] {
    dictionary.clear();
    for (int c = 0; c < 256; ++c) dictionary[std::string(1, char(c))] = c;
    nextCode = 258;
  };
  // The decoder knows one entry less than the encoder when it reads a code.
  auto width = [&] {
    // The max covers the state just after a clear, when there is no entry to be behind on. With
    // earlyChange 1 the switch to 10 bits comes when nextCode reaches 512, with 0 when it reaches
    // 513.
    int known = std::max(nextCode - 1, 258) + earlyChange;
    return known >= 2048 ? 12 : known >= 1024 ? 11 : known >= 512 ? 10 : 9;
  };
  auto put = [&](int code) {
    int w = width();
    // Bits already written are left in the upper part and simply shift out. Fewer than 8 are
    // pending before each call, so at most 19 matter.
    bitBuffer = bitBuffer << w | unsigned(code);
    bitCount += w;
    while (bitCount >= 8) {
      out.push_back(char(bitBuffer >> (bitCount - 8)));
      bitCount -= 8;
    }
  };
  reset();
  put(256);
  std::string current;
  for (char c : data) {
    // current is either empty or a string in the dictionary. Single bytes are all present, so the
    // first byte always extends it, and put is never reached with an empty string.
    std::string extended = current + c;
    if (dictionary.count(extended)) {
      current = extended;
      continue;
    }
    put(dictionary[current]);
    if (nextCode < 4096) dictionary[extended] = nextCode++;
    if (nextCode == 4096 && clearWhenFull) {
      // The clear code goes out before the reset because it must have the width the decoder still
      // expects, 12 bits here; after the reset it would be written in 9.
      put(256);
      reset();
    }
    current = std::string(1, c);
  }
  // Writes the string still being matched when the data ends. Empty data has none and yields just
  // the clear and end codes.
  if (!current.empty()) put(dictionary[current]);
  put(257);
  // The last bits are moved to the top of a final byte and filled up with zeros.
  if (bitCount > 0) out.push_back(char(bitBuffer << (8 - bitCount)));
  return out;
}

// ---- Flate --------------------------------------------------------------

TEST(FlateTest, CompressIsAZlibStreamThatRoundTrips) {
  for (size_t size : {size_t(1), size_t(1000), size_t(300000)}) {
    std::string data = Sample(size, 7, 16);
    std::string packed = tessaly::FlateCompress(data);
    // Two header bytes and a four-byte Adler-32 are the least any zlib stream carries around its
    // data.
    ASSERT_GE(packed.size(), 6u);
    EXPECT_EQ(uint8_t(packed[0]), 0x78) << "zlib header";
    uLongf size2 = data.size();
    std::string check(size2, '\0');
    // zlib's own uncompress checks the output first, so an error shared by FlateCompress and
    // FlateDecompress could not hide in the round trip.
    ASSERT_EQ(uncompress(reinterpret_cast<Bytef*>(check.data()), &size2,
                         reinterpret_cast<const Bytef*>(packed.data()), packed.size()),
              Z_OK);
    EXPECT_EQ(check, data);
    // Preset to the opposite of the expected answer, so the check below also proves that the call
    // writes the flag. Other tests here do the same.
    bool truncated = true;
    EXPECT_EQ(tessaly::FlateDecompress(packed, kNoLimit, &truncated), data);
    EXPECT_FALSE(truncated);
  }
  // Empty input gives an empty result, not the short zlib stream that zlib itself would write for
  // no data.
  EXPECT_EQ(tessaly::FlateCompress(""), "");
}

TEST(FlateTest, DamagedInputKeepsWhatInflated) {
  const std::string data = Sample(200000, 3, 10);
  const std::string packed = Zlib(data);

  // Cut in the middle: the answer is a non-empty prefix of the data.
  std::string prefix = tessaly::FlateDecompress(packed.substr(0, packed.size() / 2), kNoLimit);
  EXPECT_GT(prefix.size(), 0u);
  EXPECT_LT(prefix.size(), data.size());
  EXPECT_EQ(prefix, data.substr(0, prefix.size()));

  // A wrong Adler-32 checksum only fails after every byte came out.
  std::string badSum = packed;
  // The checksum is the last four bytes of the stream, so changing the final byte leaves the
  // compressed data intact.
  badSum.back() = char(badSum.back() ^ 0x55);
  EXPECT_EQ(tessaly::FlateDecompress(badSum, kNoLimit), data);

  // Missing checksum (input runs out exactly at the end of the data).
  EXPECT_EQ(tessaly::FlateDecompress(packed.substr(0, packed.size() - 4), kNoLimit), data);

  // A flushed first half followed by an invalid block (final, type 3): the
  // bytes of the first half come out, nothing after.
  z_stream z{};
  // deflateInit reads the allocator fields of z; the zeros from z{} select zlib's default
  // allocators.
  ASSERT_EQ(deflateInit(&z, Z_DEFAULT_COMPRESSION), Z_OK);
  std::string flushed(compressBound(data.size()), '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = uInt(data.size() / 2);
  z.next_out = reinterpret_cast<Bytef*>(flushed.data());
  z.avail_out = uInt(flushed.size());
  // A sync flush writes out all pending input and ends on a byte boundary, so bytes appended
  // afterwards are read as the start of a new block. In 0x07 the lowest bit marks it final and the
  // next two give type 3.
  ASSERT_EQ(deflate(&z, Z_SYNC_FLUSH), Z_OK);
  flushed.resize(flushed.size() - z.avail_out);
  // The stream is dropped before it is finished, for which deflateEnd reports a data error even
  // though it frees the state, so the result is not checked.
  deflateEnd(&z);
  std::string kept = tessaly::FlateDecompress(flushed + Bytes({0x07, 0x12, 0x34}), kNoLimit);
  // Comparing inside EXPECT_TRUE makes a failure print the length rather than 100000 bytes.
  EXPECT_TRUE(kept == data.substr(0, data.size() / 2)) << kept.size();

  struct Case {
    const char* Name;
    std::string Input;
  };
  // The two-byte headers 78 9C and 78 BB are both well formed, as each is a multiple of 31 when
  // read as a 16-bit number. Those cases therefore fail after the header check, unlike the plain
  // text.
  const Case empties[] = {
      {"empty input", ""},
      {"not a zlib header", "plain text, not compressed"},
      {"header only", Bytes({0x78, 0x9C})},
      // FDICT set: a preset dictionary is needed before any byte comes out.
      {"preset dictionary", Bytes({0x78, 0xBB, 0x00, 0x00, 0x00, 0x01, 0x03, 0x00})},
  };
  for (const Case& c : empties)
    EXPECT_EQ(tessaly::FlateDecompress(c.Input, kNoLimit), "") << c.Name;
}

TEST(FlateTest, HintsSizeTheOutputAndInterruptionsStopIt) {
  const std::string raw = Sample(3 << 20, 7);
  const std::string packed = Zlib(raw);
  // Any expected size gives the same answer: right, too small, too large, absurd.
  for (uint64_t expected : {uint64_t(0), uint64_t(raw.size()), uint64_t(1000),
                            uint64_t(raw.size()) * 3, uint64_t(1) << 40}) {
    // ExpectedSize is a hint and must not act as a limit: 1000 may not cut the 3 MiB output, and
    // 2^40, beyond even the 2^30 limit passed below, may not make the call fail.
    tessaly::TPDFDecodeHints hints;
    hints.ExpectedSize = expected;
    bool truncated = true;
    EXPECT_EQ(tessaly::FlateDecompress(packed, uint64_t(1) << 30, &truncated, hints), raw)
        << expected;
    EXPECT_FALSE(truncated) << expected;
  }
  // An interruption that answers "stop" at once ends decoding after the first few
  // megabytes of a bomb, cut there.
  const std::string bomb = Zlib(std::string(64 << 20, '\0'), Z_BEST_COMPRESSION);
  int asked = 0;
  // Answers true on the first call and counts every call, so asked also shows whether decoding
  // went on asking after it was told to stop.
  const std::function<bool()> stop = [&asked] { return ++asked >= 1; };
  tessaly::TPDFDecodeHints hints;
  // The hints hold only a pointer, so stop has to outlive the decode call.
  hints.Interrupt = &stop;
  bool truncated = false;
  const std::string out = tessaly::FlateDecompress(bomb, uint64_t(1) << 30, &truncated, hints);
  EXPECT_TRUE(truncated);
  EXPECT_EQ(asked, 1);
  EXPECT_GT(out.size(), 0u);
  EXPECT_LE(out.size(), size_t(4) << 20);
  EXPECT_EQ(out, std::string(out.size(), '\0'));
}

TEST(FlateTest, OutputLimitStopsADecompressionBomb) {
  const std::string bomb = Zlib(std::string(100 << 20, '\0'), Z_BEST_COMPRESSION);
  // Checks that the input really is a bomb. Deflate reaches about 1000 to 1, so 100 MiB of zeros
  // shrink to roughly 100 KB.
  ASSERT_LT(bomb.size(), 200000u);
  bool truncated = false;
  std::string out = tessaly::FlateDecompress(bomb, 1 << 20, &truncated);
  EXPECT_TRUE(truncated);
  EXPECT_EQ(out, std::string(1 << 20, '\0'));

  // Output of exactly the limit is not a cut.
  const std::string exact = Zlib(std::string(1 << 20, 'x'));
  EXPECT_EQ(tessaly::FlateDecompress(exact, 1 << 20, &truncated).size(), size_t(1) << 20);
  // The flag is still true from the call above, so this also shows that a call resets it.
  EXPECT_FALSE(truncated);
  EXPECT_EQ(tessaly::FlateDecompress(exact, (1 << 20) - 1, &truncated).size(), (1u << 20) - 1);
  EXPECT_TRUE(truncated);
  // A limit of 0 means no output at all, not "unlimited", and it counts as a cut.
  EXPECT_EQ(tessaly::FlateDecompress(exact, 0, &truncated), "");
  EXPECT_TRUE(truncated);
}

// ---- predictors ---------------------------------------------------------

TEST(PredictorTest, PNGUpRowsWithColumns4) {
  // Three rows tagged 2 (Up): each row adds the row above; tags disappear.
  const std::string stored = Bytes({2, 1, 2, 3, 4, 2, 1, 1, 1, 1, 2, 0, 0, 0, 255});
  // The last column wraps: 4, then 4 + 1 = 5, then 5 + 255 = 260, which is 4.
  const std::string expected = Bytes({1, 2, 3, 4, 2, 3, 4, 5, 2, 3, 4, 4});
  EXPECT_EQ(tessaly::UndoFlatePredictor(stored, Parms(12, 1, 8, 4), kNoLimit), expected);
  // The same rows, now compressed and sent through the chain, which has to hand the step's
  // parameters to the predictor after inflating.
  std::string chain =
      tessaly::ApplyFilterChain(Zlib(stored), {Step("FlateDecode", Parms(12, 1, 8, 4))}, kNoLimit);
  EXPECT_EQ(chain, expected);
}

TEST(PredictorTest, CrossReferenceStreamW121) {
  // Entries (type, offset, generation) as a writer lays them out with /W [1 2 1].
  const std::string entries =
      Bytes({1, 0x00, 0x0F, 0, 1, 0x01, 0x20, 0, 2, 0x00, 0x05, 3, 1, 0x02, 0x10, 0});
  const std::string stored = RefPNGEncode(entries, 4, 1, 2);
  std::string decoded =
      tessaly::ApplyFilterChain(Zlib(stored), {Step("FlateDecode", Parms(12, 1, 8, 4))}, kNoLimit);
  ASSERT_EQ(decoded.size(), 16u);
  EXPECT_EQ(decoded, entries);
  // Bytes 5 and 6 are the offset field of the second entry, high byte first: 0x01 and 0x20 make
  // 0x120.
  EXPECT_EQ(uint8_t(decoded[5]) << 8 | uint8_t(decoded[6]), 0x120);
}

TEST(PredictorTest, EveryPNGTagMatchesReferenceEncoder) {
  struct Layout {
    int Bits, Colors, Columns;
    size_t Bpp;  // bytes per pixel as PNG defines it
  };
  // Bpp is the pixel size rounded up to whole bytes: 3 colours of 4 bits are 12 bits, so 2 bytes,
  // while 1-bit and 6-bit pixels count as 1.
  const Layout layouts[] = {{8, 1, 7, 1},  {8, 3, 5, 3},  {8, 4, 3, 4}, {4, 3, 5, 2},
                            {16, 2, 3, 4}, {1, 1, 19, 1}, {2, 3, 6, 1}};
  for (const Layout& l : layouts) {
    const size_t rowLength = (size_t(l.Bits) * l.Colors * l.Columns + 7) / 8;
    const std::string raw = Sample(rowLength * 6, uint32_t(l.Bits * 31 + l.Colors));
    for (int tag = 0; tag <= 4; ++tag) {
      const std::string stored = RefPNGEncode(raw, rowLength, l.Bpp, tag);
      for (int predictor : {10, 11, 12, 13, 14, 15}) {
        // The per-row tag decides, whatever PNG predictor the parameters name.
        EXPECT_EQ(tessaly::UndoFlatePredictor(stored, Parms(predictor, l.Colors, l.Bits, l.Columns),
                                              kNoLimit),
                  raw)
            << "bits " << l.Bits << " colors " << l.Colors << " tag " << tag << " predictor "
            << predictor;
      }
    }
    // Rows with mixed tags in one stream.
    std::string mixed;
    for (int tag = 0; tag <= 4; ++tag) {
      // Takes row number tag from the encoding that uses that tag. Rows from different encodings
      // can be joined because the encoder predicts from the raw rows, not from the filtered ones.
      mixed += RefPNGEncode(raw, rowLength, l.Bpp, tag)
                   .substr(size_t(tag) * (rowLength + 1), rowLength + 1);
    }
    EXPECT_EQ(tessaly::UndoFlatePredictor(mixed, Parms(15, l.Colors, l.Bits, l.Columns), kNoLimit),
              raw.substr(0, 5 * rowLength));
  }
}

TEST(PredictorTest, PNGRowEdgeCases) {
  struct Case {
    const char* Name;
    std::string Stored;
    TPDFLZWParms Parms;
    std::string Expected;
  };
  // In the first case the second row is tag 2 with just one byte, 5. It is completed to 5 0 0 0
  // and added to 1 2 3 4, giving 6 2 3 4. Where the parameters are unusable or the predictor is 1,
  // the input comes back whole, including what would be the tag byte. Predictor 5 reads no tags
  // either, but still completes the row.
  const Case cases[] = {
      {"short last row is completed with zeros", Bytes({0, 1, 2, 3, 4, 2, 5}), Parms(12, 1, 8, 4),
       Bytes({1, 2, 3, 4, 6, 2, 3, 4})},
      {"unknown tag leaves the row", Bytes({7, 9, 8, 7}), Parms(12, 1, 8, 3), Bytes({9, 8, 7})},
      {"tag only", Bytes({2}), Parms(12, 1, 8, 2), Bytes({0, 0})},
      {"Sub wraps modulo 256", Bytes({1, 200, 100, 1}), Parms(10, 1, 8, 3), Bytes({200, 44, 45})},
      {"no data", "", Parms(12, 1, 8, 4), ""},
      {"Columns 0 leaves the data", Bytes({2, 1, 2}), Parms(12, 1, 8, 0), Bytes({2, 1, 2})},
      {"Colors -1 leaves the data", Bytes({2, 1, 2}), Parms(12, -1, 8, 4), Bytes({2, 1, 2})},
      {"predictor 1 leaves the data", Bytes({2, 1, 2}), Parms(1, 1, 8, 2), Bytes({2, 1, 2})},
      {"predictor 5 keeps rows, completing the last", Bytes({1, 2, 3}), Parms(5, 1, 8, 2),
       Bytes({1, 2, 3, 0})},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(tessaly::UndoFlatePredictor(c.Stored, c.Parms, kNoLimit), c.Expected) << c.Name;
  }
}

TEST(PredictorTest, TIFFPredictorForEveryBitDepth) {
  struct Layout {
    int Bits, Colors, Columns;
  };
  const Layout layouts[] = {{1, 1, 21}, {1, 3, 5}, {2, 1, 13}, {2, 3, 7},  {4, 1, 9},
                            {4, 3, 5},  {8, 1, 6}, {8, 3, 4},  {16, 1, 5}, {16, 3, 2}};
  for (const Layout& l : layouts) {
    const size_t rowLength = (size_t(l.Bits) * l.Colors * l.Columns + 7) / 8;
    std::string raw = Sample(rowLength * 5, uint32_t(l.Bits + 100 * l.Colors));
    // Padding bits at the end of each row are zero in real images.
    const int padBits = int(rowLength * 8 - size_t(l.Bits) * l.Colors * l.Columns);
    for (size_t r = 0; r < 5; ++r) {
      char& lastByte = raw[r * rowLength + rowLength - 1];
      // One colour of 1 bit in 21 columns leaves 3 padding bits in a 3-byte row, so the mask is
      // 0xF8.
      lastByte = char(uint8_t(lastByte) & uint8_t(0xFF << padBits));
    }
    const std::string stored = RefTIFFEncode(raw, l.Bits, l.Colors, l.Columns);
    // Makes sure the encoder changed something; otherwise the check below would pass with a
    // predictor that does nothing.
    EXPECT_NE(stored, raw);
    EXPECT_EQ(tessaly::UndoFlatePredictor(stored, Parms(2, l.Colors, l.Bits, l.Columns), kNoLimit),
              raw)
        << "bits " << l.Bits << " colors " << l.Colors;
  }
  // A bit depth without a TIFF predictor keeps the rows.
  EXPECT_EQ(tessaly::UndoFlatePredictor(Bytes({1, 2, 3}), Parms(2, 1, 3, 8), kNoLimit),
            Bytes({1, 2, 3}));
}

TEST(PredictorTest, OutputLimitAppliesToRows) {
  bool truncated = false;
  std::string out;
  const std::string raw = Sample(400, 9);
  // 123 bytes are three rows of 40 and 3 bytes of the fourth, so the cut falls inside a row. The
  // rows carry tag 4 although the parameters name 12.
  out = tessaly::UndoFlatePredictor(RefPNGEncode(raw, 40, 1, 4), Parms(12, 1, 8, 40), 123,
                                    &truncated);
  EXPECT_TRUE(truncated);
  EXPECT_EQ(out, raw.substr(0, 123));
}

// These row sizes also wrap in 32-bit arithmetic: 2^29 + 1 colours of 8 bits are 2^32 + 8 bits,
// which would look like a one-byte row, and 2^30 columns of 8 bits would look like 0. The size has
// to be computed in 64 bits.
TEST(PredictorTest, AbsurdRowsCostOnlyTheData) {
  // Rows named far longer than the data (2^29 colours, 2^30 columns) are not completed:
  // the output is the stored bytes with the predictor undone, never a row of zeros the
  // size the parameters name.
  struct Case {
    const char* Name;
    TPDFLZWParms Parms;
    std::string Stored;
    std::string Expected;
  } cases[] = {
      {"2^29 colours, PNG", Parms(12, (1 << 29) + 1, 8, 1), Bytes({0, 5, 6, 7}), Bytes({5, 6, 7})},
      {"2^29 colours, TIFF", Parms(2, (1 << 29) + 1, 8, 1), Bytes({5, 6, 7}), Bytes({5, 6, 7})},
      {"2^30 columns, PNG Sub", Parms(11, 1, 8, 1 << 30), Bytes({1, 5, 6}), Bytes({5, 11})},
      {"16-bit 2^28 colours", Parms(15, 1 << 28, 16, 3), Bytes({0, 1, 2, 3}), Bytes({1, 2, 3})},
  };
  for (const Case& c : cases) {
    // The limit passed below is 2^40, so it is not what keeps the output small, and nothing may be
    // reported as cut.
    bool truncated = true;
    const std::string out =
        tessaly::UndoFlatePredictor(c.Stored, c.Parms, uint64_t(1) << 40, &truncated);
    EXPECT_EQ(out, c.Expected) << c.Name;
    EXPECT_FALSE(truncated) << c.Name;
  }
  // More data, still shorter than the one row named.
  const std::string many(5000, '\x00');
  const std::string out =
      tessaly::UndoFlatePredictor(many, Parms(12, (1 << 29) + 1, 8, 1), uint64_t(1) << 40);
  // All 5000 bytes belong to the one unfinished row, so only its tag byte disappears.
  EXPECT_EQ(out.size(), many.size() - 1);
}

// ---- LZW ----------------------------------------------------------------

TEST(LZWTest, StandardExample) {
  // The 9-bit codes begin 256, 45, 258, 258. The first 258 arrives before the decoder has finished
  // defining it, so it must be built from the previous string plus that string's own first byte:
  // "--".
  const std::string encoded = Bytes({0x80, 0x0B, 0x60, 0x50, 0x22, 0x0C, 0x0C, 0x85, 0x01});
  EXPECT_EQ(tessaly::LZWDecode(encoded, TPDFLZWParms{}, kNoLimit), "-----A---B");
  EXPECT_EQ(RefLZWEncode("-----A---B", 1, false), encoded);
  EXPECT_EQ(tessaly::ApplyFilterChain(encoded, {Step("LZWDecode")}, kNoLimit), "-----A---B");
}

TEST(LZWTest, RoundTripsThroughEveryCodeWidth) {
  struct Case {
    int EarlyChange;
    bool ClearWhenFull;
    size_t Size;
    int Alphabet;
  };
  // Codes 258 to 4095 leave room for 3838 strings, which 60000 bytes over 256 values use up. Those
  // cases pass through all widths and then either clear the table or carry on with it full. The
  // last case is a single byte between the clear and end codes.
  const Case cases[] = {{1, true, 60000, 256}, {0, true, 60000, 256}, {1, false, 60000, 256},
                        {0, false, 60000, 7},  {1, false, 300, 3},    {0, true, 1, 256}};
  for (const Case& c : cases) {
    const std::string data = Sample(c.Size, uint32_t(c.Size + c.Alphabet), c.Alphabet);
    const std::string encoded = RefLZWEncode(data, c.EarlyChange, c.ClearWhenFull);
    bool truncated = true;
    EXPECT_EQ(tessaly::LZWDecode(encoded, Parms(1, 1, 8, 1, c.EarlyChange), kNoLimit, &truncated),
              data)
        << "early " << c.EarlyChange << " clear " << c.ClearWhenFull << " size " << c.Size;
    EXPECT_FALSE(truncated);
  }
  // The wrong EarlyChange misreads the widths.
  const std::string data = Sample(5000, 5);
  // An encoder using 0 writes one more code at 9 bits than a decoder using 1 expects, and from
  // there on every code is read from the wrong bit.
  EXPECT_NE(tessaly::LZWDecode(RefLZWEncode(data, 0, false), Parms(1, 1, 8, 1, 1), kNoLimit), data);
}

TEST(LZWTest, DamageLimitAndPredictors) {
  // A code beyond the table ends decoding and keeps the output: 9-bit codes
  // 65 ('A'), 66 ('B'), then 400 (undefined), then 67.
  std::string bits;
  // There is no leading clear code, so the decoder must start with a ready table. Four 9-bit codes
  // are 36 bits, padded below to 40, which is 5 bytes.
  for (int code : {65, 66, 400, 67})
    for (int k = 8; k >= 0; --k) bits.push_back(char('0' + ((code >> k) & 1)));
  while (bits.size() % 8) bits.push_back('0');
  std::string damaged;
  for (size_t i = 0; i < bits.size(); i += 8)
    damaged.push_back(char(std::stoi(bits.substr(i, 8), nullptr, 2)));
  EXPECT_EQ(tessaly::LZWDecode(damaged, TPDFLZWParms{}, kNoLimit), "AB");
  EXPECT_EQ(tessaly::LZWDecode("", TPDFLZWParms{}, kNoLimit), "");

  const std::string data = std::string(100000, 'q');
  bool truncated = false;
  // A run of one byte is coded as strings of length 1, 2, 3 and so on. The first 38 give 741
  // bytes, so the limit of 777 falls inside the 39th, which must be written in part.
  EXPECT_EQ(tessaly::LZWDecode(RefLZWEncode(data, 1, false), TPDFLZWParms{}, 777, &truncated),
            data.substr(0, 777));
  EXPECT_TRUE(truncated);

  // Predictor 2 on bytes: rows of Columns x Colors bytes, differences per colour.
  const std::string raw = Sample(3 * 4 * 5, 11);  // 5 rows, 4 pixels of 3 colours
  // LZWDecode undoes the predictor itself from the same parameters, whereas for Flate that is the
  // separate UndoFlatePredictor call.
  EXPECT_EQ(tessaly::LZWDecode(RefLZWEncode(RefTIFFEncode(raw, 8, 3, 4), 1, false),
                               Parms(2, 3, 8, 4), kNoLimit),
            raw);
  // PNG predictors after LZW, as readers of real files expect.
  EXPECT_EQ(tessaly::LZWDecode(RefLZWEncode(RefPNGEncode(raw, 12, 3, 4), 1, false),
                               Parms(12, 3, 8, 4), kNoLimit),
            raw);
}

// ---- RunLength, ASCII85, ASCIIHex ---------------------------------------

TEST(RunLengthTest, Vectors) {
  struct Case {
    const char* Name;
    std::string Input, Expected;
  };
  // A length byte below 128 copies that many bytes plus one, one above 128 repeats the next byte
  // 257 minus length times, and 128 ends the data. So 253 gives four D's and 129 gives 128 x's.
  // Damaged runs keep whatever bytes are there.
  const Case cases[] = {
      {"copy, repeat, end", Bytes({2, 65, 66, 67, 253, 68, 128}), "ABCDDDD"},
      {"bytes after the end marker", Bytes({0, 65, 128, 0, 66}), "A"},
      {"copy cut short by the data", Bytes({5, 65, 66}), "AB"},
      {"repeat without its byte", Bytes({0, 65, 200}), "A"},
      {"longest repeat", Bytes({129, 'x'}), std::string(128, 'x')},
      {"no end marker", Bytes({1, 'h', 'i'}), "hi"},
      {"empty", "", ""},
  };
  for (const Case& c : cases)
    EXPECT_EQ(tessaly::RunLengthDecode(c.Input, kNoLimit), c.Expected) << c.Name;
  bool truncated = false;
  // The second run is cut after 2 of its 128 bytes, so the limit applies within a run and not just
  // between runs.
  EXPECT_EQ(tessaly::RunLengthDecode(Bytes({129, 'x', 129, 'y'}), 130, &truncated),
            std::string(128, 'x') + "yy");
  EXPECT_TRUE(truncated);
}

TEST(ASCII85Test, Vectors) {
  struct Case {
    const char* Name;
    std::string Input, Expected;
  };
  // A last group of n + 1 characters gives n bytes: DZ gives the "o" of Hello, and a lone
  // character gives nothing. The group uuuuu is 85^5 - 1, which does not fit in 32 bits, and
  // decodes to four zeros. Without an end marker the result is empty, unlike the run-length and
  // hex decoders, which keep what they have.
  const Case cases[] = {
      {"z group", "z~>", std::string(4, '\0')},
      {"partial group", "87cURDZ~>", "Hello"},
      {"white space and line breaks", "87cUR\r\n DZ~>", "Hello"},
      {"longer text", "87cURD_*#4DfTZ)+T~>", "Hello, World!"},
      {"z then partial", "z@:E^~>", std::string(4, '\0') + "abc"},
      {"largest group", "s8W-!~>", Bytes({255, 255, 255, 255})},
      {"group above 2^32-1", "uuuuu~>", std::string(4, '\0')},
      {"single leftover character", "87cURD~>", "Hell"},
      {"no end marker", "87cURDZ", ""},
      {"only a tilde", "87cURDZ~", ""},
      {"data after the marker", "87cURDZ~>87cURDZ~>", "Hello"},
      {"marker split by a space still ends the characters", "87cURDZ~ >", "Hello"},
      {"empty", "", ""},
      {"marker only", "~>", ""},
  };
  for (const Case& c : cases)
    EXPECT_EQ(tessaly::ASCII85Decode(c.Input, kNoLimit), c.Expected) << c.Name;

  bool truncated = false;
  // 10 bytes are two full z groups and half of the third, so the cut falls inside a group.
  EXPECT_EQ(tessaly::ASCII85Decode(std::string(1000, 'z') + "~>", 10, &truncated),
            std::string(10, '\0'));
  EXPECT_TRUE(truncated);
}

TEST(ASCIIHexTest, Vectors) {
  struct Case {
    const char* Name;
    std::string Input, Expected;
  };
  // A letter beyond F spoils its whole pair, so 4G gives 0x00 and not 0x40, and a Z left alone
  // gives a zero byte too. Other punctuation is skipped without using up a digit.
  const Case cases[] = {
      {"digits and end marker", "41>", "A"},
      {"white space", " 4\n1\t42 >", "AB"},
      {"odd count completed with 0", "414>", "A@"},
      {"lower case", "6a6B>", "jk"},
      {"letters beyond F give 0", "4G41>", Bytes({0, 0x41})},
      {"odd non-hex letter", "41Z>", Bytes({0x41, 0})},
      {"no end marker", "4142", "AB"},
      {"data after the end marker is not data", "41>42", "A"},
      {"punctuation skipped", "4-1.", "A"},
      {"empty", "", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(tessaly::ASCIIHexDecode(c.Input), c.Expected) << c.Name;
}

// ---- filter chains ------------------------------------------------------

std::string A85Encode(const std::string& data) {
  std::string out;
  for (size_t i = 0; i < data.size(); i += 4) {
    size_t n = std::min<size_t>(4, data.size() - i);
    uint32_t value = 0;
    // Bytes are packed high byte first and a short last group is filled with zeros.
    for (size_t k = 0; k < 4; ++k) value = value << 8 | (k < n ? uint8_t(data[i + k]) : 0);
    char group[5];
    // Division yields the lowest digit first, so the group is filled from the back. The single
    // byte "o" is 0x6F000000, whose first two digits are 35 and 57, giving "DZ".
    for (int k = 4; k >= 0; --k) {
      group[k] = char('!' + value % 85);
      value /= 85;
    }
    // n bytes need n + 1 characters. Zero groups are written out as "!!!!!", never as z.
    out.append(group, n + 1);
    // Breaks the line about every 70 characters, first after 14 full groups, so the decoder has to
    // skip line breaks within the data.
    if (out.size() % 70 < 5) out += '\n';
  }
  return out + "~>";
}

TEST(FilterChainTest, StepsInOrder) {
  const std::string text = "BT /F1 12 Tf 72 712 Td (A stream) Tj ET\n";
  struct Case {
    const char* Name;
    std::string Stored;
    std::vector<TPDFFilterStep> Steps;
    std::string Expected;
  };
  // The hex digits of the run-length case spell the same bytes as the direct RunLengthDecode case.
  // In the DCT data the space ends the \xE0 escape, which would otherwise take in any hex digits
  // that follow.
  const Case cases[] = {
      {"no filter", text, {}, text},
      {"ASCII85 then Flate",
       A85Encode(Zlib(text)),
       {Step("ASCII85Decode"), Step("FlateDecode")},
       text},
      {"short names", A85Encode(Zlib(text)), {Step("A85"), Step("Fl")}, text},
      {"hex then run length", "02414243FD4480>", {Step("AHx"), Step("RL")}, "ABCDDDD"},
      {"RunLengthDecode",
       Bytes({2, 65, 66, 67, 253, 68, 128}),
       {Step("RunLengthDecode")},
       "ABCDDDD"},
      {"ASCIIHexDecode", "41>", {Step("ASCIIHexDecode")}, "A"},
      {"DCT data passes", "\xFF\xD8\xFF\xE0 jpeg", {Step("DCTDecode")}, "\xFF\xD8\xFF\xE0 jpeg"},
      {"Crypt and unknown names pass",
       Zlib(text),
       {Step("Crypt"), Step("Bogus"), Step("Fl")},
       text},
      {"Flate with Predictor 1", Zlib(text), {Step("FlateDecode", Parms(1, 1, 8, 1))}, text},
      {"Flate header only gives nothing", Zlib(text).substr(0, 2), {Step("FlateDecode")}, ""},
  };
  for (const Case& c : cases) {
    bool truncated = true;
    EXPECT_EQ(tessaly::ApplyFilterChain(c.Stored, c.Steps, kNoLimit, &truncated), c.Expected)
        << c.Name;
    // The flag reports the limit alone: the stream reduced to its header decodes to nothing, yet
    // does not count as truncated.
    EXPECT_FALSE(truncated) << c.Name;
  }
}

TEST(FilterChainTest, DeepChainsStayBounded) {
  // Flate in Flate in Flate: each layer multiplies the output; every step is cut.
  std::string nested = std::string(64 << 20, '\0');
  for (int i = 0; i < 3; ++i) nested = Zlib(nested, Z_BEST_COMPRESSION);
  ASSERT_LT(nested.size(), 4096u);
  bool truncated = false;
  // The first two layers inflate to well under 1 MiB, as 64 MiB of zeros pack to around 65 KB, so
  // it is the third step that meets the limit.
  std::string out = tessaly::ApplyFilterChain(
      nested, {Step("FlateDecode"), Step("FlateDecode"), Step("FlateDecode")}, 1 << 20, &truncated);
  EXPECT_TRUE(truncated);
  EXPECT_LE(out.size(), size_t(1) << 20);
  EXPECT_EQ(out, std::string(out.size(), '\0'));

  // Twenty layers of base-85 decode back to the text; growth is checked per step.
  std::string layered = "layered text";
  std::vector<TPDFFilterStep> steps;
  // Each layer grows the text by at least a quarter, so twenty turn 12 bytes into more than 1000,
  // well over the 100-byte limit used at the end.
  for (int i = 0; i < 20; ++i) {
    layered = A85Encode(layered);
    steps.push_back(Step("A85"));
  }
  EXPECT_EQ(tessaly::ApplyFilterChain(layered, steps, kNoLimit, &truncated), "layered text");
  EXPECT_FALSE(truncated);
  // Cut at 100 bytes, the next layer has lost its end marker and decodes to nothing.
  EXPECT_EQ(tessaly::ApplyFilterChain(layered, steps, 100, &truncated), "");
  // The cut happens in an early step, so the flag must survive the later steps, which have nothing
  // to cut.
  EXPECT_TRUE(truncated);
}

}  // namespace
