// The image codecs through the image decoder: JPEG (libjpeg), JPEG 2000 (OpenJPEG)
// and JBIG2 (jbig2dec), judged against PIL's decoding of the same files (PIL uses the
// same libraries, so most comparisons are exact).
#include <gtest/gtest.h>
#include <openjpeg.h>

#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "core/DovudiPDFLibraryStructure.h"
#include "render/DovudiPDFLibraryColorManager.h"
#include "render/DovudiPDFLibraryDCTDecoder.h"
#include "render/DovudiPDFLibraryImageDecoder.h"
#include "render/DovudiPDFLibraryJBIG2Decoder.h"
#include "render/DovudiPDFLibraryJPXDecoder.h"

namespace tessaly {
namespace {

namespace fs = std::filesystem;
using tessaly_test::ReadFile;
using tessaly_test::RunCommand;
using tessaly_test::ShellQuote;
using tessaly_test::TempDir;
using tessaly_test::WriteFile;

// Pixel size of the fixtures that the size and per-pixel loops below assume. The Python script
// repeats it as W and H, and the PDF dictionaries spell it out as 96 and 64, so a change here has
// to be made in those places too.
constexpr int kWidth = 96, kHeight = 64;

// Writes the files (encoded images, and what PIL decodes from them or was given).
constexpr const char* kMakeFixtures = R"PY(
import os, subprocess, sys
from PIL import Image
out = sys.argv[1]
def save_raw(name, im): open(os.path.join(out, name), 'wb').write(im.tobytes())
W, H = 96, 64
src = Image.new('RGB', (W, H))
px = src.load()
for y in range(H):
    for x in range(W):
        px[x, y] = ((x * 5 + y) % 256, (y * 4) % 256, ((x * y) // 3) % 256)
save_raw('src_rgb.raw', src)
src.save(os.path.join(out, 'rgb.jpg'), quality=95)
save_raw('rgb_jpg.raw', Image.open(os.path.join(out, 'rgb.jpg')).convert('RGB'))
# The same data without the colour transform: libjpeg's YCbCr output.
j = Image.open(os.path.join(out, 'rgb.jpg')); j.draft('YCbCr', j.size); save_raw('rgb_jpg_ycc.raw', j)
src.convert('L').save(os.path.join(out, 'gray.jpg'), quality=95)
save_raw('gray_jpg.raw', Image.open(os.path.join(out, 'gray.jpg')))
src.convert('CMYK').save(os.path.join(out, 'cmyk.jpg'), quality=95)
save_raw('cmyk_jpg.raw', Image.open(os.path.join(out, 'cmyk.jpg')))
big = src.resize((400, 300))
big.save(os.path.join(out, 'big.jpg'), quality=90)
big.save(os.path.join(out, 'progressive.jpg'), quality=90, progressive=True)
# libjpeg's own scaling to a quarter, as PIL's draft mode asks it.
b = Image.open(os.path.join(out, 'big.jpg')); b.draft('RGB', (100, 75)); save_raw('big_quarter.raw', b)
save_raw('big_jpg.raw', Image.open(os.path.join(out, 'big.jpg')).convert('RGB'))
src.save(os.path.join(out, 'rgb.jp2'), irreversible=False)
src.save(os.path.join(out, 'rgb.j2k'), irreversible=False)
src.convert('L').save(os.path.join(out, 'gray.jp2'), irreversible=False)
save_raw('src_gray.raw', src.convert('L'))
rgba = src.copy(); rgba.putalpha(Image.linear_gradient('L').resize((W, H)))
rgba.save(os.path.join(out, 'rgba.jp2'), irreversible=False)
save_raw('src_rgba.raw', rgba)
deep = Image.new('I;16', (W, H)); dp = deep.load()
for y in range(H):
    for x in range(W): dp[x, y] = (x * 683 + y * 17) % 65536
deep.save(os.path.join(out, 'deep.j2k'), irreversible=False)
save_raw('src_deep.raw', deep)
src.save(os.path.join(out, 'levels.jp2'), irreversible=False, num_resolutions=4)
# OpenJPEG's decoding at a quarter of the resolution, as PIL asks for it.
r = Image.open(os.path.join(out, 'levels.jp2')); r.reduce = 2; r.load(); save_raw('levels_reduced.raw', r)
src.save(os.path.join(out, 'one_level.j2k'), irreversible=False, num_resolutions=1)
# Bilevel picture coded as Group 4, for JBIG2's MMR coding; truth with 1 = white.
bw = Image.new('1', (203, 50), 1)
bp = bw.load()
for y in range(50):
    for x in range(203):
        bp[x, y] = 0 if ((x // 7 + y // 5) % 3 == 0 or (x - 100) ** 2 + (y - 25) ** 2 < 300) else 1
bw.save(os.path.join(out, 'bw.tif'), compression='raw')
subprocess.check_call(['tiffcp', '-c', 'g4', '-r', '50', os.path.join(out, 'bw.tif'), os.path.join(out, 'bw_g4.tif')])
tif = Image.open(os.path.join(out, 'bw_g4.tif'))
data = open(os.path.join(out, 'bw_g4.tif'), 'rb').read()
o, n = tif.tag_v2[273][0], tif.tag_v2[279][0]
open(os.path.join(out, 'bw.g4'), 'wb').write(data[o:o + n])
pixels = tif.convert('1').tobytes()
if tif.tag_v2.get(262, 0) == 1:
    pixels = bytes(255 - b for b in pixels)
open(os.path.join(out, 'bw.truth'), 'wb').write(pixels)
# A halftone: two 4 x 4 patterns (blank, a cross) and a 20 x 10 grid choosing them.
def g4(name, bits, w, h):
    # Bits of 1 are black in JBIG2; libtiff codes this file's 1 bits as black runs.
    im = Image.new('1', (w, h), 0)
    p = im.load()
    for y in range(h):
        for x in range(w): p[x, y] = bits[y][x]
    plain, coded = os.path.join(out, name + '.tif'), os.path.join(out, name + '_g4.tif')
    im.save(plain, compression='raw')
    subprocess.check_call(['tiffcp', '-c', 'g4', '-r', str(h), plain, coded])
    t = Image.open(coded)
    data = open(coded, 'rb').read()
    o, n = t.tag_v2[273][0], t.tag_v2[279][0]
    open(os.path.join(out, name + '.g4'), 'wb').write(data[o:o + n])
P = 4
patterns = [[[0] * P for _ in range(P)], [[1 if x == y or x == P - 1 - y else 0 for x in range(P)] for y in range(P)]]
collective = [[patterns[i // P][y][i % P] for i in range(2 * P)] for y in range(P)]
GW, GH = 20, 10
grid = [[1 if (x * x + y * 3) % 5 < 2 else 0 for x in range(GW)] for y in range(GH)]
g4('patterns', collective, 2 * P, P)
g4('grid', grid, GW, GH)
page = bytearray()
for y in range(GH * P):
    for x in range(GW * P):
        page.append(patterns[grid[y // P][x // P]][y % P][x % P])
open(os.path.join(out, 'halftone.truth'), 'wb').write(bytes(page))
)PY";

// The script runs once for the whole suite and its output stays in memory: SetUpTestSuite fills
// the static Files, or sets Skip when the script fails, and SetUp turns a set Skip into a skipped
// test. Arena is not static, so each test parses its dictionaries into a fresh structure.
class TCodecTest : public ::testing::Test {
 protected:
  // Runs before the first fixture object exists, which is why it can reach static members only. A
  // failed script leaves Files empty, and the test bodies never get to see that, because SetUp
  // skips them.
  static void SetUpTestSuite() {
    const fs::path dir = TempDir();
    WriteFile(dir / "make.py", kMakeFixtures);
    const auto result = RunCommand("/usr/bin/python3 " + ShellQuote((dir / "make.py").string()) +
                                   " " + ShellQuote(dir.string()));
    if (result.ExitCode != 0) {
      // The fixed text in front keeps Skip non-empty even if the script printed nothing; SetUp
      // judges by emptiness alone.
      Skip = "fixtures need python3 with PIL (JPEG and JPEG 2000) and tiffcp: " + result.Output;
      return;
    }
    // Keys are bare file names, such as "rgb.jpg". Tests look them up with operator[], so a
    // misspelt name yields an empty string and not a lookup error; it then shows up as a decoding
    // failure or as a read beyond the expected bytes.
    for (const auto& entry : fs::directory_iterator(dir))
      Files[entry.path().filename().string()] = ReadFile(entry.path());
  }
  void SetUp() override {
    // GTEST_SKIP in SetUp keeps the test body from running. The plain TEST further down does not
    // use this fixture and runs without Python or PIL.
    if (!Skip.empty()) GTEST_SKIP() << Skip;
  }

  // Arena.Decode parses PDF text into objects, unlike the fixture's own Decode, which decodes an
  // image. The text must describe a dictionary, since the parse result is used without a check.
  TPDFDictionary* Dict(const std::string& text) { return Arena.Decode(text)->AsDictionary(); }
  TPDFStream* Stream(const std::string& dictText, const std::string& data) {
    TPDFStream* stream = Arena.NewStream(data, false);
    for (const TPDFDictionary::Entry& entry : Dict(dictText)->Entries)
      stream->FDictionary->Add(entry.Key->FValue, entry.Value);
    return stream;
  }
  // Runs DecodeImage with default limits. A wanted size of 0 by 0, the default, asks for no
  // reduction, so big.jpg comes out 400 wide. The message is copied out on success as well as on
  // failure, so an error string reused between calls holds the latest call's text.
  bool Decode(TPDFDictionary* dict, const std::string& data, TPDFDecodedImage& image,
              std::string* error = nullptr, int wantedWidth = 0, int wantedHeight = 0) {
    TPDFImageRequest request;
    request.Dict = dict;
    request.Data = data;
    request.WantedWidth = wantedWidth;
    request.WantedHeight = wantedHeight;
    std::string message;
    const bool ok = DecodeImage(request, TPDFLimits(), image, message);
    if (error) *error = message;
    return ok;
  }

  TPDFStructure Arena;
  // Both are filled by the static SetUpTestSuite and shared by the tests of the suite. Tests that
  // alter a file take a copy first, because a change made in the map would reach the tests that
  // run later.
  static std::string Skip;
  static std::map<std::string, std::string> Files;
};
std::string TCodecTest::Skip;
std::map<std::string, std::string> TCodecTest::Files;

// Reads one 32-bit pixel. Stride counts bytes, so the row offset is not multiplied by 4 while the
// column is. memcpy avoids any demand on the buffer's alignment. It does not fit stencil masks,
// which hold one byte a pixel; the JBIG2 test reads those directly.
uint32_t Pixel(const TPDFDecodedImage& image, int x, int y) {
  uint32_t word;
  std::memcpy(&word, image.Pixels.data() + size_t(y) * size_t(image.Stride) + size_t(x) * 4, 4);
  return word;
}
// Shift 24 gives opacity, 16 red, 8 green and 0 blue: for 0xFF102030, shift 16 yields 0x10. Loops
// over c use 16 - 8 * c to go through red, green and blue in that order.
int Channel(uint32_t word, int shift) { return int((word >> shift) & 0xFF); }

// The largest channel difference between an opaque image and RGB (or grey) bytes.
int Difference(const TPDFDecodedImage& image, const std::string& expected, int channels) {
  int worst = 0;
  for (int y = 0; y < image.Height; ++y) {
    for (int x = 0; x < image.Width; ++x) {
      const uint32_t word = Pixel(image, x, y);
      // 1000 lies beyond any real channel difference (at most 255), so a pixel that is not fully
      // opaque fails whatever tolerance the caller allows.
      if (Channel(word, 24) != 255) return 1000;
      for (int c = 0; c < 3; ++c) {
        // With 3 channels in a 96-wide image, pixel (2, 1) starts at byte (96 + 2) * 3 = 294. With
        // 1 channel the offset c is dropped, so the same grey byte is held against red, green and
        // blue.
        const int want =
            uint8_t(expected[(size_t(y) * size_t(image.Width) + size_t(x)) * size_t(channels) +
                             size_t(channels == 1 ? 0 : c)]);
        worst = std::max(worst, std::abs(Channel(word, 16 - 8 * c) - want));
      }
    }
  }
  return worst;
}

// ------------------------------------------------------------------ JPEG

TEST_F(TCodecTest, JPEGDecodesAsLibjpegDoes) {
  // Each case pairs a file with the colour space its dictionary claims. Channels describes the
  // expected bytes, not the claimed space, so the grey file under /DeviceCMYK is still compared
  // with one byte a pixel.
  const struct {
    const char* File;
    const char* Space;
    const char* Expected;
    int Channels;
  } cases[] = {
      {"rgb.jpg", "/DeviceRGB", "rgb_jpg.raw", 3},
      {"gray.jpg", "/DeviceGray", "gray_jpg.raw", 1},
      // The data's component count wins over a dictionary that disagrees.
      {"rgb.jpg", "/DeviceGray", "rgb_jpg.raw", 3},
      {"gray.jpg", "/DeviceCMYK", "gray_jpg.raw", 1},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(std::string(test.File) + " as " + test.Space);
    TPDFDecodedImage image;
    std::string error;
    ASSERT_TRUE(
        Decode(Dict(std::string("<< /Width 96 /Height 64 /BitsPerComponent 8 /ColorSpace ") +
                    test.Space + " /Filter /DCTDecode >>"),
               Files[test.File], image, &error))
        << error;
    ASSERT_EQ(image.Width, kWidth);
    ASSERT_EQ(image.Height, kHeight);
    EXPECT_LE(Difference(image, Files[test.Expected], test.Channels), 1);
  }
  // ColorTransform 0 keeps the samples as stored (here YCbCr, shown as RGB).
  TPDFDecodedImage image;
  ASSERT_TRUE(Decode(
      Dict("<< /Width 96 /Height 64 /BitsPerComponent 8 /ColorSpace /DeviceRGB /Filter /DCTDecode "
           "/DecodeParms << /ColorTransform 0 >> >>"),
      Files["rgb.jpg"], image));
  // The expected bytes come from PIL's draft mode without the colour transform. Y is compared in
  // the red place, Cb in the green and Cr in the blue.
  EXPECT_LE(Difference(image, Files["rgb_jpg_ycc.raw"], 3), 1);
  // Inline images name the filter DCT.
  ASSERT_TRUE(Decode(Dict("<< /W 96 /H 64 /BPC 8 /CS /RGB /F /DCT >>"), Files["rgb.jpg"], image));
  EXPECT_LE(Difference(image, Files["rgb_jpg.raw"], 3), 1);
  // Bytes before the start-of-image marker (a line end after an inline image's ID) are
  // skipped, as pdftoppm and mutool skip them.
  std::string error;
  // The filter is also given as a one-entry array here, where the call above used a bare name;
  // both spellings have to reach the JPEG decoder.
  ASSERT_TRUE(Decode(Dict("<< /W 96 /H 64 /BPC 8 /CS /RGB /F [/DCT] >>"), "\r\n" + Files["rgb.jpg"],
                     image, &error))
      << error;
  EXPECT_LE(Difference(image, Files["rgb_jpg.raw"], 3), 1);
}

TEST_F(TCodecTest, AdobeCMYKJPEGsFollowTheirDecodeArray) {
  // PIL writes CMYK inverted, Adobe's way, with Adobe's marker; its reading undoes that.
  const std::string& pil = Files["cmyk_jpg.raw"];
  std::string error;
  // Reads rows straight from the JPEG decoder, below DecodeImage, so that the inversion option is
  // seen before any Decode array or colour conversion plays a part.
  for (const bool invert : {false, true}) {
    TPDFDCTOptions options;
    options.InvertAdobeCMYK = invert;
    auto rows = OpenDCTImage(Files["cmyk.jpg"], options, TPDFLimits(), error);
    ASSERT_TRUE(rows) << error;
    ASSERT_EQ(rows->Components, 4);
    std::vector<uint8_t> row(rows->RowBytes());
    int worst = 0;
    for (int y = 0; y < rows->Height; ++y) {
      ASSERT_TRUE(rows->ReadRow(row.data()));
      for (size_t i = 0; i < row.size(); ++i) {
        const int want = uint8_t(pil[size_t(y) * row.size() + i]);
        // Without the option the rows hold the stored, inverted ink: where PIL reads 200, the row
        // has 255 - 200 = 55. With the option the row has 200 itself.
        worst = std::max(worst, std::abs(int(row[i]) - (invert ? want : 255 - want)));
      }
    }
    EXPECT_LE(worst, 1) << invert;
    // Once Height rows are read the next ReadRow must report the end by returning false and not by
    // repeating a row.
    EXPECT_FALSE(rows->ReadRow(row.data()));
  }
  // In a PDF the /Decode array [1 0 ...] that writers add undoes the inversion; the ink
  // goes through the colour manager.
  TPDFSimpleColorManager manager;
  TPDFDecodedImage image;
  // [1 0] maps a stored sample s to 255 - s, so the stored 55 becomes ink 200 again, the value PIL
  // reports. The expected colours can therefore start from PIL's bytes.
  ASSERT_TRUE(Decode(
      Dict("<< /Width 96 /Height 64 /BitsPerComponent 8 /ColorSpace /DeviceCMYK /Filter /DCTDecode "
           "/Decode [1 0 1 0 1 0 1 0] >>"),
      Files["cmyk.jpg"], image));
  int worst = 0;
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      const uint8_t* cmyk =
          reinterpret_cast<const uint8_t*>(pil.data()) + (size_t(y) * kWidth + size_t(x)) * 4;
      // The expected colour takes PIL's ink, as fractions from 0 to 1, through the simple colour
      // manager's own conversion. A change to that conversion moves both sides together; what is
      // tested here is the path to it.
      const TPDFColorValue value = manager.RGB2Color(
          manager.CMYK2RGB({cmyk[0] / 255.0, cmyk[1] / 255.0, cmyk[2] / 255.0, cmyk[3] / 255.0}));
      const int want[3] = {ColorRed(value), ColorGreen(value), ColorBlue(value)};
      for (int c = 0; c < 3; ++c)
        worst = std::max(worst, std::abs(Channel(Pixel(image, x, y), 16 - 8 * c) - want[c]));
    }
  }
  EXPECT_LE(worst, 2);
}

TEST_F(TCodecTest, JPEGsAreScaledByLibjpegTowardsTheWantedSize) {
  TPDFDictionary* dict = Dict(
      "<< /Width 400 /Height 300 /BitsPerComponent 8 /ColorSpace /DeviceRGB /Filter /DCTDecode >>");
  TPDFDecodedImage image;
  // 400 x 300 at a quarter is exactly 100 x 75, so libjpeg's scaling alone reaches the wanted size
  // and the result can be compared with PIL's draft at the same scale.
  ASSERT_TRUE(Decode(dict, Files["big.jpg"], image, nullptr, 100, 75));
  ASSERT_EQ(image.Width, 100);
  ASSERT_EQ(image.Height, 75);
  EXPECT_LE(Difference(image, Files["big_quarter.raw"], 3), 1);
  // Not below the wanted size: 101 wide needs libjpeg's half scale (200 x 150), whose
  // rows are then averaged in pairs.
  ASSERT_TRUE(Decode(dict, Files["big.jpg"], image, nullptr, 101, 75));
  // The two directions are reduced independently after libjpeg's step. 150 rows averaged in pairs
  // give the 75 wanted, but 200 columns halved would give 100, one short of 101, so the width
  // stays at 200.
  EXPECT_EQ(image.Width, 200);
  EXPECT_EQ(image.Height, 75);
  ASSERT_TRUE(Decode(dict, Files["big.jpg"], image));
  EXPECT_EQ(image.Width, 400);
  EXPECT_LE(Difference(image, Files["big_jpg.raw"], 3), 1);
}

TEST_F(TCodecTest, ShortAndDamagedJPEGsGiveWhatDecodes) {
  const std::string& jpeg = Files["big.jpg"];
  TPDFDictionary* dict = Dict(
      "<< /Width 400 /Height 300 /BitsPerComponent 8 /ColorSpace /DeviceRGB /Filter /DCTDecode >>");
  TPDFDecodedImage image;
  // Losing the second half of the data is no failure: the call succeeds and the image keeps its
  // declared height, with the rows that could not be read left empty.
  ASSERT_TRUE(Decode(dict, jpeg.substr(0, jpeg.size() / 2), image));
  ASSERT_EQ(image.Height, 300);
  // The top rows as the whole file gives them, the bottom ones missing (transparent).
  const std::string& full = Files["big_jpg.raw"];
  EXPECT_EQ(Channel(Pixel(image, 0, 0), 24), 255);
  int worst = 0;
  for (int x = 0; x < 400; ++x)
    for (int c = 0; c < 3; ++c)
      worst = std::max(worst, std::abs(Channel(Pixel(image, x, 5), 16 - 8 * c) -
                                       uint8_t(full[(5 * 400 + size_t(x)) * 3 + size_t(c)])));
  EXPECT_LE(worst, 1);
  // The whole word has to be 0, not just its opacity: with premultiplied colour, a transparent
  // pixel has no colour left either.
  EXPECT_EQ(Pixel(image, 399, 299), 0u);
  // A progressive file is read whole before its rows come out: cut short, it still
  // shows every row, from the scans it holds.
  const std::string& progressive = Files["progressive.jpg"];
  ASSERT_TRUE(Decode(dict, progressive.substr(0, progressive.size() * 6 / 10), image));
  // Opacity alone is checked. The scans that refine the picture may be among the missing ones, so
  // the colours need not match the full decoding.
  EXPECT_EQ(Channel(Pixel(image, 399, 299), 24), 255);
  // Damage and noise: no crash, and either a refusal with a reason or an image.
  std::mt19937 random(9);
  for (int round = 0; round < 40; ++round) {
    std::string damaged = jpeg;
    for (int i = 0; i < 20; ++i) damaged[random() % damaged.size()] = char(random() & 0xFF);
    // Rounds 0, 4, 8 and so on are also cut at a random length, which can be 0, so empty data is a
    // possible input too.
    if (round % 4 == 0) damaged = damaged.substr(0, random() % damaged.size());
    std::string error;
    if (!Decode(dict, damaged, image, &error)) {
      EXPECT_FALSE(error.empty());
    } else {
      // Damage may change the size the JPEG header declares, so the test does not expect 400 x
      // 300, just a pixel buffer that agrees with the image's own stride and height.
      EXPECT_EQ(image.Pixels.size(), size_t(image.Stride) * size_t(image.Height));
    }
  }
  std::string error;
  // A start-of-image marker followed at once by end-of-image: well-formed markers, but no frame
  // and so no size to decode.
  EXPECT_FALSE(Decode(dict, "\xFF\xD8\xFF\xD9", image, &error));
  EXPECT_FALSE(error.empty());
}

// ------------------------------------------------------------------ JPEG 2000

TEST_F(TCodecTest, JPEG2000DecodesInBothForms) {
  // The script saves these files losslessly, so the expected bytes are the source picture itself
  // and the comparison allows no difference. The .jp2 files have the box container around the
  // codestream; the .j2k files are the bare codestream.
  const struct {
    const char* File;
    const char* Dict;
    const char* Expected;
    int Channels;
  } cases[] = {
      {"rgb.jp2", "/ColorSpace /DeviceRGB", "src_rgb.raw", 3},
      {"rgb.j2k", "/ColorSpace /DeviceRGB", "src_rgb.raw", 3},
      // No colour space in the dictionary: the data's own.
      {"rgb.jp2", "", "src_rgb.raw", 3},
      {"rgb.j2k", "", "src_rgb.raw", 3},
      {"gray.jp2", "", "src_gray.raw", 1},
      // A Decode array has no say over JPEG 2000 samples.
      {"rgb.jp2", "/ColorSpace /DeviceRGB /Decode [1 0 1 0 1 0]", "src_rgb.raw", 3},
      // Opacity in the data counts only with SMaskInData.
      {"rgba.jp2", "", "src_rgb.raw", 3},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(std::string(test.File) + " " + test.Dict);
    TPDFDecodedImage image;
    std::string error;
    ASSERT_TRUE(
        Decode(Dict(std::string("<< /Width 96 /Height 64 /Filter /JPXDecode ") + test.Dict + " >>"),
               Files[test.File], image, &error))
        << error;
    ASSERT_EQ(image.Width, kWidth);
    ASSERT_EQ(image.Height, kHeight);
    if (std::string(test.File) == "rgba.jp2") {
      // The source's RGBA bytes hold its colour at every fourth place.
      std::string colour;
      // Copies bytes 0 to 2, skips 3, copies 4 to 6 and so on, giving the three bytes a pixel that
      // Difference walks. As Difference also demands full opacity, a match shows that the file's
      // own alpha was left aside.
      for (size_t i = 0; i < Files["src_rgba.raw"].size(); i += 4)
        colour += Files["src_rgba.raw"].substr(i, 3);
      EXPECT_EQ(Difference(image, colour, 3), 0);
    } else {
      EXPECT_EQ(Difference(image, Files[test.Expected], test.Channels), 0);
    }
  }
}

TEST_F(TCodecTest, JPEG2000OpacityPalettesAndPrecision) {
  // SMaskInData: the data's opacity, colour premultiplied by it.
  TPDFDecodedImage image;
  ASSERT_TRUE(Decode(Dict("<< /Width 96 /Height 64 /Filter /JPXDecode /SMaskInData 1 >>"),
                     Files["rgba.jp2"], image));
  const std::string& rgba = Files["src_rgba.raw"];
  int worst = 0;
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      const uint8_t* source =
          reinterpret_cast<const uint8_t*>(rgba.data()) + (size_t(y) * kWidth + size_t(x)) * 4;
      const uint32_t word = Pixel(image, x, y);
      // Opacity must match exactly, which also proves the gradient reached the right pixels before
      // the colours, which depend on it, are compared.
      ASSERT_EQ(Channel(word, 24), source[3]);
      for (int c = 0; c < 3; ++c)
        worst = std::max(worst,
                         std::abs(Channel(word, 16 - 8 * c) - (source[c] * source[3] + 127) / 255));
    }
  }
  EXPECT_EQ(worst, 0);
  // An Indexed space in the dictionary takes the samples as palette indices.
  std::string palette;
  // Entry i is (255 - i, i, 0), three bytes each and 768 in all. Red falls as green rises, so no
  // two indices share a colour and a wrong index shows at once.
  for (int i = 0; i < 256; ++i) palette += char(255 - i), palette += char(i), palette += char(0);
  TPDFDictionary* indexed = Dict("<< /Width 96 /Height 64 /Filter /JPXDecode >>");
  indexed->Add("ColorSpace", Arena.Decode("[/Indexed /DeviceRGB 255 <>]"));
  // Position 3 of an Indexed array, after the name, the base space and the highest index, is the
  // lookup table. Putting the string in as an object spares the raw bytes, which include zeros and
  // parentheses, from being escaped in PDF text.
  indexed->FindValueByKeyName("ColorSpace")->AsArray()->Replace(3, Arena.NewString(palette));
  ASSERT_TRUE(Decode(indexed, Files["gray.jp2"], image));
  for (int y = 0; y < kHeight; y += 7) {
    for (int x = 0; x < kWidth; x += 5) {
      const int v = uint8_t(Files["src_gray.raw"][size_t(y) * kWidth + size_t(x)]);
      // Grey 40 has to come out as entry 40: red 215, green 40, blue 0, which is 0xFFD72800. A
      // decoder that ignored the palette would give 0xFF282828.
      ASSERT_EQ(Pixel(image, x, y), 0xFF000000u | uint32_t(255 - v) << 16 | uint32_t(v) << 8)
          << x << "," << y;
    }
  }
  // Sixteen-bit samples keep their high byte.
  ASSERT_TRUE(
      Decode(Dict("<< /Width 96 /Height 64 /Filter /JPXDecode >>"), Files["deep.j2k"], image));
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      const size_t at = (size_t(y) * kWidth + size_t(x)) * 2;
      // The raw file has the low byte first. Pixel (1, 0) holds 683, stored as 0xAB 0x02, and its
      // expected channel value is 683 >> 8 = 2.
      const int value = uint8_t(Files["src_deep.raw"][at]) | uint8_t(Files["src_deep.raw"][at + 1])
                                                                 << 8;
      ASSERT_EQ(Channel(Pixel(image, x, y), 0), value >> 8) << x << "," << y;
    }
  }
}

TEST_F(TCodecTest, JPEG2000DecodesLowerResolutionsAndRefusesHugeOnes) {
  TPDFDecodedImage image;
  std::string error;
  // Wanting 24 x 16 of a 96 x 64 image is a reduction by 4, or two halvings. The file has four
  // resolution levels, so the decoder can stop two levels early, just as the script's reduce = 2
  // makes PIL do.
  ASSERT_TRUE(Decode(Dict("<< /Width 96 /Height 64 /Filter /JPXDecode >>"), Files["levels.jp2"],
                     image, &error, 24, 16))
      << error;
  ASSERT_EQ(image.Width, 24);
  ASSERT_EQ(image.Height, 16);
  EXPECT_EQ(Difference(image, Files["levels_reduced.raw"], 3), 0);
  // A codestream with no lower resolution that names 100,000 x 100,000 pixels (and one
  // tile) is refused from its header, before anything of that size is allocated.
  std::string huge = Files["one_level.j2k"];
  // Overwrites four bytes in big-endian order, as the codestream header stores its numbers: 100000
  // becomes 00 01 86 A0.
  auto put32 = [&](size_t at, uint32_t value) {
    for (int i = 0; i < 4; ++i) huge[at + size_t(i)] = char(value >> (24 - 8 * i));
  };
  // Checks for the start marker followed directly by the size marker. The fixed offsets used next
  // hold only for that layout; a .jp2 file, with its boxes in front, would not pass.
  ASSERT_EQ(huge.substr(0, 4), std::string("\xFF\x4F\xFF\x51"));
  // Offsets 8 and 12 are the image's width and height, 24 and 28 those of a tile. Raising both
  // pairs keeps the image at a single tile; raising the first alone would describe a great many
  // small ones.
  for (size_t at : {8, 12, 24, 28}) put32(at, 100000);
  EXPECT_FALSE(
      Decode(Dict("<< /Width 100000 /Height 100000 /Filter /JPXDecode >>"), huge, image, &error));
  EXPECT_NE(error.find("too large"), std::string::npos) << error;
  // Damage and noise never crash.
  std::mt19937 random(4);
  for (int round = 0; round < 40; ++round) {
    // Odd rounds damage the container form and even ones the bare codestream, so both the box
    // reading and the codestream reading meet bad bytes. The string is a copy, so the stored files
    // stay intact.
    std::string damaged = Files[round % 2 ? "rgb.jp2" : "rgb.j2k"];
    for (int i = 0; i < 10; ++i) damaged[size_t(random() % damaged.size())] = char(random() & 0xFF);
    if (round % 3 == 0) damaged.resize(size_t(random() % damaged.size()));
    if (!Decode(Dict("<< /Width 96 /Height 64 /Filter /JPXDecode >>"), damaged, image, &error)) {
      EXPECT_FALSE(error.empty());
    }
  }
}

// A codestream made with OpenJPEG's encoder (lossless): components of other sampling
// and precision than the first, which PIL cannot write.
struct TMemoryWriter {
  std::string Data;
  // Where the next write lands. It can lie before the end of Data, because the encoder may seek
  // back to fill in a field it wrote earlier.
  size_t Position = 0;
};
// Grows Data just when the write passes its end. After 100 bytes, a seek to 10 and a write of 4
// leave the size at 100 and Position at 14, so going back to patch a field does not cut off what
// follows.
OPJ_SIZE_T WriteBytes(void* buffer, OPJ_SIZE_T count, void* user) {
  auto* writer = static_cast<TMemoryWriter*>(user);
  if (writer->Data.size() < writer->Position + count) writer->Data.resize(writer->Position + count);
  std::memcpy(&writer->Data[writer->Position], buffer, count);
  writer->Position += count;
  return count;
}
// Skipped bytes become part of the output: resize fills the gap with zeros, so a skip at the very
// end still counts towards the length.
OPJ_OFF_T SkipBytes(OPJ_OFF_T count, void* user) {
  auto* writer = static_cast<TMemoryWriter*>(user);
  writer->Position += size_t(count);
  if (writer->Data.size() < writer->Position) writer->Data.resize(writer->Position);
  return count;
}
// Moves the position without touching Data. Should it land beyond the end, the next write extends
// the string and zeros fill the gap.
OPJ_BOOL SeekBytes(OPJ_OFF_T position, void* user) {
  static_cast<TMemoryWriter*>(user)->Position = size_t(position);
  return OPJ_TRUE;
}

// Components: 8 bits full size, 4 bits at half size both ways, 12 bits at half width;
// component c of pixel (x, y) holds Sample(c, x / dx, y / dy).
int Sample(int c, int x, int y) {
  // The masks keep each value inside its component's precision: up to 255, 15 and 4095. For
  // example, Sample(2, 5, 3) = 285 + 93 = 378. The encoder's input and the test's expected pixels
  // both come from here.
  return c == 0 ? (x * 3 + y) & 0xFF : c == 1 ? (x + y * 2) & 0x0F : (x * 57 + y * 31) & 0xFFF;
}

// Builds the picture, encodes it into a TMemoryWriter and returns the bytes. An empty string means
// that the image could not be created or an encoding step failed, so callers must check for it.
std::string MixedCodestream(int width, int height) {
  const OPJ_UINT32 dx[3] = {1, 2, 2}, dy[3] = {1, 2, 1}, precision[3] = {8, 4, 12};
  opj_image_cmptparm_t parms[3];
  std::memset(parms, 0, sizeof(parms));
  for (int c = 0; c < 3; ++c) {
    parms[c].dx = dx[c];
    parms[c].dy = dy[c];
    // Rounds up, so an odd edge still has a sample: a width of 37 at step 2 gives 19 columns, and
    // the last pixel, x = 36, reads column 18.
    parms[c].w = (OPJ_UINT32(width) + dx[c] - 1) / dx[c];
    parms[c].h = (OPJ_UINT32(height) + dy[c] - 1) / dy[c];
    parms[c].prec = precision[c];
  }
  opj_image_t* image = opj_image_create(3, parms, OPJ_CLRSPC_UNSPECIFIED);
  if (!image) return {};
  // opj_image_create sizes the components but not the image area on the reference grid; x1 and y1
  // set its far corner, with the origin left at 0.
  image->x1 = OPJ_UINT32(width);
  image->y1 = OPJ_UINT32(height);
  for (int c = 0; c < 3; ++c)
    for (OPJ_UINT32 y = 0; y < parms[c].h; ++y)
      for (OPJ_UINT32 x = 0; x < parms[c].w; ++x)
        image->comps[c].data[y * parms[c].w + x] = Sample(c, int(x), int(y));
  opj_cparameters_t settings;
  opj_set_default_encoder_parameters(&settings);
  settings.tcp_numlayers = 1;
  // A rate of 0 for the single quality layer means no compression target, so nothing is discarded.
  // Together with the default reversible wavelet it makes the samples come back exactly.
  settings.tcp_rates[0] = 0;
  settings.cp_disto_alloc = 1;
  // The transform across components needs three of equal size, and these differ in sampling, so it
  // has to be off.
  settings.tcp_mct = 0;
  settings.numresolution = 3;
  TMemoryWriter writer;
  opj_codec_t* codec = opj_create_compress(OPJ_CODEC_J2K);
  opj_stream_t* stream = opj_stream_create(1 << 16, OPJ_FALSE);
  opj_stream_set_write_function(stream, WriteBytes);
  opj_stream_set_skip_function(stream, SkipBytes);
  opj_stream_set_seek_function(stream, SeekBytes);
  // The null is the function that would free the user data. None is needed, as the writer is a
  // local that outlives the stream.
  opj_stream_set_user_data(stream, &writer, nullptr);
  // The steps must run in this order, and the && chain stops at the first that fails. The three
  // objects below are released either way, and Data is complete once opj_end_compress has
  // returned.
  const bool ok = opj_setup_encoder(codec, &settings, image) &&
                  opj_start_compress(codec, image, stream) && opj_encode(codec, stream) &&
                  opj_end_compress(codec, stream);
  opj_stream_destroy(stream);
  opj_destroy_codec(codec);
  opj_image_destroy(image);
  return ok ? writer.Data : std::string();
}

// A plain TEST, as its input is made in the process and needs no script. The odd size, 37 x 23,
// makes the halved components end on a sample that covers just one pixel.
TEST(JPEG2000Components, CoarserAndDeeperComponentsMeetOnTheFullGrid) {
  const int width = 37, height = 23;
  const std::string codestream = MixedCodestream(width, height);
  ASSERT_FALSE(codestream.empty());
  TPDFStructure arena;
  TPDFImageRequest request;
  request.Dict =
      arena.Decode("<< /Width 37 /Height 23 /ColorSpace /DeviceRGB /Filter /JPXDecode >>")
          ->AsDictionary();
  request.Data = codestream;
  TPDFDecodedImage image;
  std::string error;
  ASSERT_TRUE(DecodeImage(request, TPDFLimits(), image, error)) << error;
  ASSERT_EQ(image.Width, width);
  ASSERT_EQ(image.Height, height);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      // Coarse samples are repeated, and depths are brought to 8 bits: 4 bits by * 17 (15 gives
      // 255), 12 bits by dropping the low four. Pixel (10, 3) has 33, then Sample(1, 5, 1) = 7
      // giving 119, then 378 >> 4 = 23, so the word is 0xFF217717.
      const uint32_t want = 0xFF000000u | uint32_t(Sample(0, x, y)) << 16 |
                            uint32_t(Sample(1, x / 2, y / 2) * 17) << 8 |
                            uint32_t(Sample(2, x / 2, y) >> 4);
      ASSERT_EQ(Pixel(image, x, y), want) << x << "," << y;
    }
  }
}

// ------------------------------------------------------------------ JBIG2

std::string Be32(uint32_t value) {
  // The braces make a string of exactly four characters, zero bytes included, where a C string
  // would end at the first zero. Be32(20) is 00 00 00 14.
  return {char(value >> 24), char(value >> 16), char(value >> 8), char(value)};
}

// One segment of an embedded JBIG2 stream: its number, type, the segments it refers
// to (of lower numbers), its page (0 for shared segments) and data.
std::string Segment(uint32_t number, int type, const std::string& data, int page = 1,
                    const std::vector<uint8_t>& referred = {}) {
  // The count of referred segments sits in the top three bits of its byte, so one reference gives
  // 0x20. This short form has room for up to four references, and each takes one byte, which suits
  // the small segment numbers used here.
  std::string header = Be32(number) + char(type) + char(referred.size() << 5);
  for (uint8_t segment : referred) header += char(segment);
  return header + char(page) + Be32(uint32_t(data.size())) + data;
}

// A page holding one immediate generic region coded with MMR (Group 4 codes).
std::string JBIG2Page(int width, int height, const std::string& mmr) {
  // Width, height, two resolutions left at 0 for unknown, a flags byte and two striping bytes: 19
  // bytes. Zero flags mean a page that starts out white, and zero striping means that its height
  // is known from the start.
  const std::string pageInfo = Be32(uint32_t(width)) + Be32(uint32_t(height)) + Be32(0) + Be32(0) +
                               char(0) + std::string(2, '\0');
  // The region covers the whole page from (0, 0). The first single byte says how it is combined
  // with the page, and the 1 after it marks the data as MMR-coded.
  const std::string region =
      Be32(uint32_t(width)) + Be32(uint32_t(height)) + Be32(0) + Be32(0) + char(0) + char(1) + mmr;
  return Segment(0, 48, pageInfo) + Segment(1, 38, region) + Segment(2, 49, "");
}

TEST_F(TCodecTest, JBIG2GenericRegionsDecodeBlackAsZero) {
  const int width = 203, height = 50;
  const std::string stream = JBIG2Page(width, height, Files["bw.g4"]);
  const std::string& truth = Files["bw.truth"];  // 1 white
  // Rows are padded to whole bytes: 203 pixels take 210 / 8 = 26 bytes. Pixel x = 10 is then bit 5
  // of byte 1, as the highest bit is the leftmost pixel.
  const size_t rowBytes = (width + 7) / 8;
  for (const bool mask : {false, true}) {
    TPDFDecodedImage image;
    std::string error;
    ASSERT_TRUE(Decode(
        Dict(std::string("<< /Width 203 /Height 50 /Filter /JBIG2Decode ") +
             (mask ? "/ImageMask true" : "/ColorSpace /DeviceGray /BitsPerComponent 1") + " >>"),
        stream, image, &error))
        << error;
    ASSERT_EQ(image.Width, width);
    ASSERT_EQ(image.Height, height);
    int blacks = 0;
    for (int y = 0; y < height; ++y) {
      for (int x = 0; x < width; ++x) {
        const bool white =
            (uint8_t(truth[size_t(y) * rowBytes + size_t(x / 8)]) >> (7 - x % 8)) & 1;
        blacks += !white;
        if (mask) {
          // A stencil mask comes out as one byte a pixel, 255 where paint goes. Black is sample 0,
          // which an image mask paints, so black pixels are the covered ones.
          ASSERT_EQ(image.Pixels[size_t(y) * size_t(image.Stride) + size_t(x)], white ? 0 : 255)
              << x << "," << y;
        } else {
          ASSERT_EQ(Pixel(image, x, y), white ? 0xFFFFFFFFu : 0xFF000000u) << x << "," << y;
        }
      }
    }
    // Guards against a blank truth file, with which an empty decoding would match at every pixel.
    EXPECT_GT(blacks, 1000);
    EXPECT_EQ(image.LeftOut, "");
  }
  // An intermediate generic region (a refinement's base), which jbig2dec does not
  // decode: the page still comes out, and says what it left out.
  const std::string pageInfo = Be32(uint32_t(width)) + Be32(uint32_t(height)) + Be32(0) + Be32(0) +
                               char(0) + std::string(2, '\0');
  const std::string region = Be32(uint32_t(width)) + Be32(uint32_t(height)) + Be32(0) + Be32(0) +
                             char(0) + char(1) + Files["bw.g4"];
  // The same page with segment type 36, an intermediate region, in place of 38. Success is still
  // expected, so the loss is reported through LeftOut and not through the return value.
  const std::string partial =
      Segment(0, 48, pageInfo) + Segment(1, 36, region) + Segment(2, 49, "");
  TPDFDecodedImage image;
  std::string error;
  ASSERT_TRUE(Decode(Dict("<< /Width 203 /Height 50 /Filter /JBIG2Decode /ImageMask true >>"),
                     partial, image, &error))
      << error;
  EXPECT_NE(image.LeftOut.find("JBIG2 data decodes in part"), std::string::npos) << image.LeftOut;
}

// A halftone region whose patterns are in the shared (globals) segments: the page
// shows the patterns only when the globals stream is read.
TEST_F(TCodecTest, JBIG2GlobalsHoldTheSharedSegments) {
  const int width = 80, height = 40;
  // The number after the three bytes is the highest pattern index, so 1 means two patterns. The
  // coded bitmap has them side by side, 8 x 4 pixels, as the script's collective picture lays them
  // out.
  const std::string patterns =
      std::string("\x01\x04\x04", 3) + Be32(1) + Files["patterns.g4"];  // MMR, 4 x 4, two patterns
  // Page 0 marks the segment as shared, and its number 1 is lower than that of the halftone
  // region, segment 3, that refers to it.
  const std::string globals = Segment(1, 16, patterns, 0);
  // A grid of 20 x 10 cells, each 4 pixels wide and high, fills the 80 x 40 region exactly. The
  // step is in 1/256 pixel: 04 00 is 1024, or 4 pixels. The explicit length 4 keeps the zero bytes
  // in the string.
  const std::string region = Be32(width) + Be32(height) + Be32(0) + Be32(0) + char(0) +
                             char(1) +                                  // MMR-coded grid
                             Be32(20) + Be32(10) + Be32(0) + Be32(0) +  // grid size and origin
                             std::string("\x04\x00\x00\x00", 4) +       // one pattern width a step
                             Files["grid.g4"];
  const std::string page =
      Segment(2, 48, Be32(width) + Be32(height) + Be32(0) + Be32(0) + std::string(3, '\0')) +
      Segment(3, 23, region, 1, {1}) + Segment(4, 49, "");
  const std::string& black = Files["halftone.truth"];  // a byte a pixel, 1 black
  ASSERT_EQ(black.size(), size_t(width * height));
  // The globals are stored plain and then compressed, and the picture must be the same, so the
  // decoder has to undo the globals stream's own filter before it passes the segments on.
  for (const bool compressed : {false, true}) {
    TPDFDictionary* dict = Dict(
        "<< /Width 80 /Height 40 /ColorSpace /DeviceGray /BitsPerComponent 1 /Filter /JBIG2Decode "
        ">>");
    TPDFDictionary* parms = Dict("<< >>");
    parms->Add("JBIG2Globals", Arena.NewStream(globals, compressed));
    dict->Add("DecodeParms", parms);
    TPDFDecodedImage image;
    std::string error;
    ASSERT_TRUE(Decode(dict, page, image, &error)) << error;
    ASSERT_EQ(image.Width, width);
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x)
        ASSERT_EQ(Pixel(image, x, y), black[size_t(y * width + x)] ? 0xFF000000u : 0xFFFFFFFFu)
            << x << "," << y;
  }
  // Without them the region has no patterns to draw.
  TPDFDecodedImage image;
  std::string error;
  // The region now refers to a segment that is not there. Either outcome is accepted, a refusal
  // with a reason or a page without a black pixel, but not patterns drawn from nowhere.
  if (Decode(Dict("<< /Width 80 /Height 40 /ColorSpace /DeviceGray /BitsPerComponent 1 /Filter "
                  "/JBIG2Decode >>"),
             page, image, &error)) {
    int blacks = 0;
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x) blacks += Pixel(image, x, y) == 0xFF000000u;
    EXPECT_EQ(blacks, 0);
  } else {
    EXPECT_FALSE(error.empty());
  }
}

TEST_F(TCodecTest, DamagedJBIG2DataFailsOrDecodesInPart) {
  TPDFDecodedImage image;
  std::string error;
  // A page declaring 100,000 x 100,000 pixels goes beyond jbig2dec's memory budget.
  EXPECT_FALSE(
      Decode(Dict("<< /Width 100000 /Height 100000 /ImageMask true /Filter /JBIG2Decode >>"),
             JBIG2Page(100000, 100000, Files["bw.g4"]), image, &error));
  EXPECT_FALSE(error.empty());
  const std::string stream = JBIG2Page(203, 50, Files["bw.g4"]);
  std::mt19937 random(2);
  for (int round = 0; round < 60; ++round) {
    std::string damaged = stream;
    for (int i = 0; i < 6; ++i) damaged[size_t(random() % damaged.size())] = char(random() & 0xFF);
    // Each third round also shortens the data, possibly to nothing. A successful decoding is not
    // examined further, since changed bytes can still make a valid picture; only a refusal has to
    // give its reason.
    if (round % 3 == 0) damaged.resize(size_t(random() % damaged.size()));
    if (!Decode(Dict("<< /Width 203 /Height 50 /ImageMask true /Filter /JBIG2Decode >>"), damaged,
                image, &error)) {
      EXPECT_FALSE(error.empty());
    }
  }
}

}  // namespace
}  // namespace tessaly
