// The CCITT fax decoder against libtiff: bilevel pictures made with PIL are encoded by
// tiffcp (Group 4, Group 3 one- and two-dimensional, with and without fill bits) and
// by PIL (modified Huffman), and every row we decode must equal libtiff's decoding.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "core/DovudiPDFLibraryStructure.h"
#include "render/DovudiPDFLibraryCCITTDecoder.h"
#include "render/DovudiPDFLibraryImageDecoder.h"

namespace tessaly {
namespace {

namespace fs = std::filesystem;
using tessaly_test::ReadFile;
using tessaly_test::RunCommand;
using tessaly_test::ShellQuote;
using tessaly_test::TempDir;
using tessaly_test::WriteFile;

constexpr int kWidth = 2900;  // not a multiple of 8; long runs need several make-up codes
constexpr int kHeight = 60;

// One encoding: the strip's bytes, and libtiff's decoding of them as rows of bits
// (1 white, rows padded to whole bytes).
struct TFaxFixture {
  std::string Data;
  std::string Truth;
};

// Makes the picture: runs of every length class, all-white rows and rows repeating
// the one above (vertical modes). Zero bits are white in the file, as the fax codes
// count them, so libtiff's decoding and ours agree on colours.
constexpr const char* kMakeFixtures = R"PY(
import os, random, subprocess, sys
from PIL import Image
out, W, H = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
random.seed(11)
im = Image.new('1', (W, H), 1)
px = im.load()
for y in range(H):
    x, colour = 0, 0
    while x < W:
        r = random.choice([random.randint(0, 4), random.randint(0, 70), random.randint(0, 70),
                           random.randint(60, 2700), random.randint(1, 3)])
        if y % 9 == 4 and x == 0: r = W
        for i in range(x, min(W, x + r)): px[i, y] = colour
        x += r; colour ^= 1
    if y % 4 == 2:
        for i in range(W): px[i, y] = px[i, y - 1]
plain = os.path.join(out, 'plain.tif')
im.save(plain, compression='raw')
im.save(os.path.join(out, 'mh.tif'), compression='tiff_ccitt')
for name, option in [('g4', 'g4'), ('g3_1d', 'g3:1d'), ('g3_1d_fill', 'g3:1d:fill'), ('g3_2d', 'g3:2d'),
                     ('g3_2d_fill', 'g3:2d:fill')]:
    subprocess.check_call(['tiffcp', '-c', option, '-r', str(H), plain, os.path.join(out, name + '.tif')])
for name in ['mh', 'g4', 'g3_1d', 'g3_1d_fill', 'g3_2d', 'g3_2d_fill']:
    path = os.path.join(out, name + '.tif')
    tif = Image.open(path)
    offsets, counts = tif.tag_v2[273], tif.tag_v2[279]
    assert len(offsets) == 1 and tif.tag_v2.get(266, 1) == 1
    data = open(path, 'rb').read()
    open(os.path.join(out, name + '.bin'), 'wb').write(data[offsets[0]:offsets[0] + counts[0]])
    # PIL reads BlackIsZero files as white = 1, which the fax codes call 0: turn them round.
    pixels = tif.convert('1').tobytes()
    if tif.tag_v2.get(262, 0) == 1:
        pixels = bytes(255 - b for b in pixels)
    open(os.path.join(out, name + '.truth'), 'wb').write(pixels)
)PY";

class TCCITTTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    const fs::path dir = TempDir();
    WriteFile(dir / "make.py", kMakeFixtures);
    const auto result = RunCommand("/usr/bin/python3 " + ShellQuote((dir / "make.py").string()) +
                                   " " + ShellQuote(dir.string()) + " " + std::to_string(kWidth) +
                                   " " + std::to_string(kHeight));
    if (result.ExitCode != 0) {
      Skip = "fixtures need python3 with PIL and tiffcp: " + result.Output;
      return;
    }
    for (const char* name : {"mh", "g4", "g3_1d", "g3_1d_fill", "g3_2d", "g3_2d_fill"})
      Fixtures[name] = {ReadFile(dir / (std::string(name) + ".bin")),
                        ReadFile(dir / (std::string(name) + ".truth"))};
  }
  void SetUp() override {
    if (!Skip.empty()) GTEST_SKIP() << Skip;
  }

  static std::string Skip;
  static std::map<std::string, TFaxFixture> Fixtures;
};
std::string TCCITTTest::Skip;
std::map<std::string, TFaxFixture> TCCITTTest::Fixtures;

constexpr size_t kRowBytes = (kWidth + 7) / 8;

bool Bit(const std::string& rows, int row, int x) {
  return (uint8_t(rows[size_t(row) * kRowBytes + size_t(x / 8)]) >> (7 - x % 8)) & 1;
}

// Decodes every row the decoder gives; `rowsOut` holds them packed.
int DecodeAll(const std::string& data, const TPDFCCITTParams& params, std::string& rowsOut) {
  TPDFCCITTDecoder decoder(data, params, TPDFLimits{});
  std::vector<uint8_t> row(decoder.RowBytes());
  rowsOut.clear();
  // The bound only stops a broken decoder from running on; rows cost data bits.
  for (int guard = 0; guard < 100000 && decoder.DecodeRow(row.data()); ++guard)
    rowsOut.append(reinterpret_cast<const char*>(row.data()), row.size());
  return decoder.RowsDecoded();
}

// The first row (and column) where two sets of rows differ, or -1.
std::string FirstDifference(const std::string& ours, const std::string& truth, int rows,
                            bool inverted) {
  for (int y = 0; y < rows; ++y)
    for (int x = 0; x < kWidth; ++x)
      if (Bit(ours, y, x) != (Bit(truth, y, x) != inverted))
        return std::to_string(x) + "," + std::to_string(y);
  return "";
}

TPDFCCITTParams Params(int k, bool endOfLine, bool byteAlign) {
  TPDFCCITTParams params;
  params.K = k;
  params.EndOfLine = endOfLine;
  params.EncodedByteAlign = byteAlign;
  params.Columns = kWidth;
  return params;
}

TEST_F(TCCITTTest, EveryEncodingDecodesAsLibtiffDoes) {
  const struct {
    const char* Name;
    int K;
    bool EndOfLine;
    bool ByteAlign;
  } cases[] = {
      {"g4", -1, false, false},  {"g3_1d", 0, true, false}, {"g3_1d_fill", 0, true, true},
      {"g3_2d", 1, true, false}, {"g3_2d", 4, true, false}, {"g3_2d_fill", 1, true, true},
      {"mh", 0, false, true},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(std::string(test.Name) + " K " + std::to_string(test.K));
    const TFaxFixture& fixture = Fixtures[test.Name];
    std::string rows;
    ASSERT_EQ(DecodeAll(fixture.Data, Params(test.K, test.EndOfLine, test.ByteAlign), rows),
              kHeight);
    EXPECT_EQ(FirstDifference(rows, fixture.Truth, kHeight, false), "");
    // Data with end-of-line codes also decodes without the flag (unless rows are aligned,
    // which then means the rows, not the codes, start on a byte).
    if (test.EndOfLine && !test.ByteAlign) {
      ASSERT_EQ(DecodeAll(fixture.Data, Params(test.K, false, test.ByteAlign), rows), kHeight);
      EXPECT_EQ(FirstDifference(rows, fixture.Truth, kHeight, false), "");
    }
  }
}

TEST_F(TCCITTTest, BlackIs1TurnsTheBitsRound) {
  for (const char* name : {"g4", "g3_2d"}) {
    TPDFCCITTParams params = Params(std::string(name) == "g4" ? -1 : 1, false, false);
    params.BlackIs1 = true;
    std::string rows;
    ASSERT_EQ(DecodeAll(Fixtures[name].Data, params, rows), kHeight) << name;
    EXPECT_EQ(FirstDifference(rows, Fixtures[name].Truth, kHeight, true), "") << name;
  }
}

TEST_F(TCCITTTest, RowsAndTheEndOfBlockBoundTheImage) {
  TPDFCCITTParams params = Params(-1, false, false);
  params.Rows = 17;
  params.EndOfBlock = false;
  std::string rows;
  EXPECT_EQ(DecodeAll(Fixtures["g4"].Data, params, rows), 17);
  EXPECT_EQ(FirstDifference(rows, Fixtures["g4"].Truth, 17, false), "");
  // Data that goes on after the end-of-block mark is not read as rows.
  params = Params(-1, false, false);
  EXPECT_EQ(DecodeAll(Fixtures["g4"].Data + std::string(64, '\xAA'), params, rows), kHeight);
  // Required end-of-line codes: what follows the last row without one is not a row.
  params = Params(0, true, false);
  EXPECT_EQ(DecodeAll(Fixtures["g3_1d"].Data + std::string(64, '\x80'), params, rows), kHeight);
  // Group 3's return-to-control mark (six end-of-line codes, each with a tag bit in
  // two-dimensional data) ends the block even where codes are not required.
  for (const bool twoDimensional : {false, true}) {
    const std::string code = twoDimensional ? "0000000000011" : "000000000001";
    std::string bits;
    for (int i = 0; i < 6; ++i) bits += code;
    std::string mark;
    for (size_t i = 0; i < bits.size(); i += 8) {
      std::string byte = bits.substr(i, 8);
      byte.resize(8, '0');
      mark += char(std::stoi(byte, nullptr, 2));
    }
    const char* name = twoDimensional ? "g3_2d" : "g3_1d";
    // Bytes that decode as rows: white runs of 3, or a tag bit for two dimensions and
    // vertical codes repeating the row above.
    const std::string junk(64, twoDimensional ? '\x7F' : '\x80');
    const TPDFCCITTParams params = Params(twoDimensional ? 1 : 0, false, false);
    EXPECT_EQ(DecodeAll(Fixtures[name].Data + mark + junk, params, rows), kHeight) << name;
    EXPECT_GT(DecodeAll(Fixtures[name].Data + junk, params, rows), kHeight)
        << name << ": without the mark the bytes after the data read as a row";
  }
}

TEST_F(TCCITTTest, ShortAndDamagedDataKeepTheRowsBeforeTheDamage) {
  // Cut short: the rows decoded before the end are right, the rest are not given.
  const TFaxFixture& g4 = Fixtures["g4"];
  std::string rows;
  const int cut = DecodeAll(g4.Data.substr(0, g4.Data.size() / 2), Params(-1, false, false), rows);
  EXPECT_GT(cut, 5);
  EXPECT_LT(cut, kHeight);
  EXPECT_EQ(FirstDifference(rows, g4.Truth, cut, false), "");

  // A damaged byte in one-dimensional data with end-of-line codes: without leave to
  // skip damaged rows decoding stops; with it, rows after the damage are right again.
  const TFaxFixture& g3 = Fixtures["g3_1d"];
  std::string damaged = g3.Data;
  const size_t at = damaged.size() / 2;
  damaged[at] = char(~damaged[at]);
  damaged[at + 1] = char(~damaged[at + 1]);
  const int stopped = DecodeAll(damaged, Params(0, true, false), rows);
  EXPECT_LT(stopped, kHeight);
  EXPECT_GT(stopped, 5);
  EXPECT_EQ(FirstDifference(rows, g3.Truth, stopped, false), "");
  TPDFCCITTParams lenient = Params(0, true, false);
  lenient.DamagedRowsBeforeError = 3;
  ASSERT_EQ(DecodeAll(damaged, lenient, rows), kHeight);
  EXPECT_EQ(FirstDifference(rows, g3.Truth, stopped, false), "");
  const std::string tail = rows.substr(size_t(kHeight - 10) * kRowBytes);
  EXPECT_EQ(FirstDifference(tail, g3.Truth.substr(size_t(kHeight - 10) * kRowBytes), 10, false),
            "");
}

TEST(CCITTDecoder, GarbageNeverRunsAway) {
  std::mt19937 random(1);
  for (int round = 0; round < 200; ++round) {
    std::string data(size_t(random() % 400), '\0');
    for (char& c : data) c = char(random() & 0xFF);
    TPDFCCITTParams params;
    params.K = int(random() % 3) - 1;
    params.EndOfLine = random() % 2;
    params.EncodedByteAlign = random() % 2;
    params.Columns = 1 + int(random() % 3000);
    params.DamagedRowsBeforeError = int(random() % 3);
    TPDFCCITTDecoder decoder(data, params, TPDFLimits{});
    std::vector<uint8_t> row(decoder.RowBytes());
    int rows = 0;
    while (rows <= int(data.size()) * 8 && decoder.DecodeRow(row.data())) ++rows;
    // Every row costs at least one bit.
    EXPECT_LE(rows, int(data.size()) * 8);
  }
  // Columns out of range give nothing.
  TPDFCCITTParams params;
  params.Columns = 0;
  TPDFCCITTDecoder none("\xFF\xFF", params, TPDFLimits{});
  EXPECT_EQ(none.RowBytes(), 0u);
  uint8_t byte = 0;
  EXPECT_FALSE(none.DecodeRow(&byte));
}

TEST(CCITTDecoder, ParametersHaveTheirDefaults) {
  TPDFStructure arena;
  TPDFCCITTParams params = ReadCCITTParams(nullptr);
  EXPECT_EQ(params.K, 0);
  EXPECT_EQ(params.Columns, 1728);
  EXPECT_TRUE(params.EndOfBlock);
  EXPECT_FALSE(params.BlackIs1);
  params = ReadCCITTParams(
      arena
          .Decode("<< /K -1 /Columns 100 /Rows 7 /BlackIs1 true /EndOfBlock false "
                  "/EncodedByteAlign true /EndOfLine true /DamagedRowsBeforeError 2 >>")
          ->AsDictionary());
  EXPECT_EQ(params.K, -1);
  EXPECT_EQ(params.Columns, 100);
  EXPECT_EQ(params.Rows, 7);
  EXPECT_TRUE(params.BlackIs1);
  EXPECT_FALSE(params.EndOfBlock);
  EXPECT_TRUE(params.EncodedByteAlign);
  EXPECT_TRUE(params.EndOfLine);
  EXPECT_EQ(params.DamagedRowsBeforeError, 2);
}

// Through the image decoder: a fax image as grey samples and as a stencil mask.
TEST_F(TCCITTTest, FaxImagesDecodeAsGreyAndAsStencils) {
  TPDFStructure arena;
  const TFaxFixture& g4 = Fixtures["g4"];
  const std::string parms = "/DecodeParms << /K -1 /Columns " + std::to_string(kWidth) + " >>";
  for (const bool mask : {false, true}) {
    TPDFImageRequest request;
    request.Dict =
        arena
            .Decode("<< /Width " + std::to_string(kWidth) + " /Height " + std::to_string(kHeight) +
                    (mask ? " /ImageMask true" : " /ColorSpace /DeviceGray /BitsPerComponent 1") +
                    " /Filter /CCITTFaxDecode " + parms + " >>")
            ->AsDictionary();
    request.Data = g4.Data;
    TPDFDecodedImage image;
    std::string error;
    ASSERT_TRUE(DecodeImage(request, TPDFLimits(), image, error)) << error;
    ASSERT_EQ(image.Width, kWidth);
    ASSERT_EQ(image.Height, kHeight);
    ASSERT_EQ(image.IsMask, mask);
    for (int y = 0; y < kHeight; ++y) {
      for (int x = 0; x < kWidth; ++x) {
        const bool white = Bit(g4.Truth, y, x);
        if (mask) {
          // Black (0) samples paint.
          ASSERT_EQ(image.Pixels[size_t(y) * size_t(image.Stride) + size_t(x)], white ? 0 : 255)
              << x << "," << y;
        } else {
          uint32_t word;
          std::memcpy(&word, image.Pixels.data() + size_t(y) * size_t(image.Stride) + size_t(x) * 4,
                      4);
          ASSERT_EQ(word, white ? 0xFFFFFFFFu : 0xFF000000u) << x << "," << y;
        }
      }
    }
  }
}

}  // namespace
}  // namespace tessaly
