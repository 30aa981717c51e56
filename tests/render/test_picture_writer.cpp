// Picture files of rendered pages: every writer's output decoded by PIL (an independent
// reader) and compared with the picture, the density fields as the formats store them,
// the GIF palette and LZW stream, the bilevel TIFF's black and white, and refused sizes.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "render/DovudiPDFLibraryGIFWriter.h"
#include "render/DovudiPDFLibraryPictureWriter.h"

namespace tessaly {
namespace {

namespace fs = std::filesystem;
using tessaly_test::RunCommand;
using tessaly_test::ShellQuote;
using tessaly_test::TempDir;
using tessaly_test::WriteFile;

// ------------------------------------------------------------------ pictures

// A picture in Cairo's layout built from a colour function, with rows wider than the
// pixels and the unused top byte of each word set, so a writer that reads either shows.
class TTestPicture {
 public:
  // The colour function runs once per pixel, row by row. The finished view borrows the byte
  // vector's storage, so it is valid for as long as this object lives and the vector is not
  // resized.
  TTestPicture(int width, int height, const std::function<uint32_t(int, int)>& color,
               double dpi = 96)
      : FWidth(width),
        FHeight(height),
        FStride(width * 4 + 12),
        FBytes(size_t(FStride) * size_t(height), 0xEE) {
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x) {
        // The mask drops whatever the colour function leaves above 24 bits, so the top byte is
        // 0xAB whatever the colour.
        const uint32_t word = 0xAB000000u | (color(x, y) & 0xFFFFFF);
        // Cairo's pixels are 32-bit words in the machine's own byte order, so the word is copied
        // whole instead of being split into bytes. memcpy also avoids reading the byte buffer
        // through a uint32_t pointer.
        std::memcpy(FBytes.data() + size_t(y) * size_t(FStride) + size_t(x) * 4, &word, 4);
      }
    FPicture = {width, height, FStride, FBytes.data(), dpi};
  }
  const TPDFPicture& Picture() const { return FPicture; }
  uint32_t At(int x, int y) const { return FPicture.PixelAt(x, y); }
  int Width() const { return FWidth; }
  int Height() const { return FHeight; }

 private:
  // Declaration order matters here: members are initialised in this order, and FBytes takes its
  // size from FStride and FHeight. A width of 37 gives a stride of 160 bytes, 148 of pixels and 12
  // of filler.
  int FWidth, FHeight, FStride;
  std::vector<uint8_t> FBytes;
  TPDFPicture FPicture;
};

// Each channel is cut to its low 8 bits, so the colour functions may let their products run past
// 255: 239 * 101 = 24139 becomes 75.
uint32_t RGB(int r, int g, int b) {
  return uint32_t(r & 0xFF) << 16 | uint32_t(g & 0xFF) << 8 | uint32_t(b & 0xFF);
}

// Every pixel its own colour.
uint32_t DistinctColor(int x, int y) { return RGB(x * 7, y * 11, 255 - x * 3 - y * 5); }
// 240 colours spread over the cube, repeating in an irregular pattern.
uint32_t PaletteColor(int x, int y) {
  // Odd multipliers are one-to-one modulo 256, so different values of i below 240 give different
  // colours. For (2, 3) the index is 14 + 39 + 6 % 5 = 54, and the colour is RGB(206, 78, 46).
  const int i = (x * 7 + y * 13 + (x * y) % 5) % 240;
  return RGB(i * 37, i * 101, i * 53);
}
// A smooth picture (gradients), as most pages are between their edges.
uint32_t SmoothColor(int x, int y) { return RGB(40 + x * 4, 30 + y * 6, 200 - x * 2 - y * 2); }

// A picture of 256 colours in noise: long LZW streams with many table resets.
uint32_t NoiseColor(int x, int y) {
  // The hash works in unsigned 32-bit arithmetic, where overflow wraps by definition. It depends
  // on x and y alone, so every run gets the same noise.
  uint32_t h = uint32_t(x) * 73856093u ^ uint32_t(y) * 19349663u;
  h ^= h >> 13;
  h *= 0x5bd1e995u;
  h ^= h >> 15;
  const int i = int(h & 0xFF);
  // Red is i itself, so there are exactly as many colours as index values, at most 256. That keeps
  // the noise within what a GIF palette can hold without loss.
  return RGB(i, 255 - i, (i * 7) & 0xFF);
}

// ------------------------------------------------------------------ the PIL oracle

std::string Python() {
  // Falls back to whatever python3 the PATH gives when the system one is absent or not executable.
  return access("/usr/bin/python3", X_OK) == 0 ? "/usr/bin/python3" : "python3";
}

// Starts an interpreter on each call and judges by its exit code, which is nonzero when the import
// raises.
bool HavePIL() { return RunCommand(Python() + " -c 'import PIL'").ExitCode == 0; }

// This has to be a macro: GTEST_SKIP returns from the function it is written in, so inside a
// helper it would leave the helper and let the test run on. The do/while makes it a single
// statement.
#define SKIP_WITHOUT_PIL()                                 \
  do {                                                     \
    if (!HavePIL()) GTEST_SKIP() << "python3 PIL missing"; \
  } while (0)

// What PIL reads from a file: "format", "size", "mode", the density entries it knows
// ("dpi", "jfif_unit", "jfif_density", "compression", TIFF tags as "tagN") and "pixels",
// the RGB bytes in hex; "error" when it cannot read the file.
std::map<std::string, std::string> DecodeWithPIL(const std::string& bytes,
                                                 const std::string& extension) {
  const fs::path dir = TempDir();
  const fs::path file = dir / ("picture." + extension);
  const fs::path script = dir / "decode.py";
  WriteFile(file, bytes);
  // Image.open reads little more than the header, so load() is what forces the pixel data through
  // the decoder and makes damaged data raise. Converting to RGB at the end lets palette and
  // bilevel pictures be compared in the same way as true colour ones.
  WriteFile(
      script,
      "import sys\n"
      "from PIL import Image\n"
      "im = Image.open(sys.argv[1])\n"
      "im.load()\n"
      "print('format=%s' % im.format)\n"
      "print('size=%d %d' % im.size)\n"
      "print('mode=%s' % im.mode)\n"
      "if 'dpi' in im.info: print('dpi=%.3f %.3f' % tuple(float(v) for v in im.info['dpi']))\n"
      "if 'jfif_unit' in im.info: print('jfif_unit=%d' % im.info['jfif_unit'])\n"
      "if 'jfif_density' in im.info: print('jfif_density=%d %d' % im.info['jfif_density'])\n"
      "if 'compression' in im.info: print('compression=%s' % im.info['compression'])\n"
      "if hasattr(im, 'tag_v2'):\n"
      "    for tag in (262, 282, 283, 296):\n"
      "        if tag in im.tag_v2: print('tag%d=%g' % (tag, float(im.tag_v2[tag])))\n"
      "print('pixels=' + im.convert('RGB').tobytes().hex())\n");
  // The paths pass through a shell, hence the quoting.
  const auto result =
      RunCommand(Python() + " " + ShellQuote(script.string()) + " " + ShellQuote(file.string()));
  std::map<std::string, std::string> fields;
  if (result.ExitCode != 0) {
    // On failure the map holds this one entry, so a test has to check for "error" before it calls
    // at() on another field, which would throw.
    fields["error"] = result.Output;
    return fields;
  }
  std::istringstream lines(result.Output);
  for (std::string line; std::getline(lines, line);) {
    // Splits at the first equals sign, so a value may contain more of them. Lines without one are
    // dropped.
    const size_t equals = line.find('=');
    if (equals != std::string::npos) fields[line.substr(0, equals)] = line.substr(equals + 1);
  }
  return fields;
}

// Has the same form as the "size" line printed by the decoding script, so the two can be compared
// as text.
std::string SizeText(const TTestPicture& picture) {
  return std::to_string(picture.Width()) + " " + std::to_string(picture.Height());
}

// The decoded pixel (x, y) of a "pixels" field.
uint32_t DecodedAt(const std::string& hex, int width, int x, int y) {
  // Six hex digits per pixel and no padding between rows: in a picture 37 wide, pixel (2, 1)
  // starts at (37 + 2) * 6 = 234.
  const size_t at = (size_t(y) * size_t(width) + size_t(x)) * 6;
  // Past the end the result has its top byte set, which no decoded 24-bit colour has, so a short
  // field cannot pass for a match.
  if (at + 6 > hex.size()) return 0xFFFFFFFF;
  return uint32_t(std::stoul(hex.substr(at, 6), nullptr, 16));
}

// Pixels of the picture that differ from the decoded ones, described.
std::string PixelMismatches(const TTestPicture& picture, const std::string& hex) {
  // Checked first so that each lookup below falls inside the text. A 37 x 23 picture needs 5106
  // digits.
  if (hex.size() != size_t(picture.Width()) * size_t(picture.Height()) * 6)
    return "wrong pixel count";
  std::ostringstream out;
  int shown = 0;
  for (int y = 0; y < picture.Height(); ++y)
    for (int x = 0; x < picture.Width(); ++x) {
      const uint32_t decoded = DecodedAt(hex, picture.Width(), x, y);
      // The counter advances on mismatches alone, because && stops at equal pixels. Five are
      // described at most, which keeps a failure message readable, and an empty result means the
      // pictures agree.
      if (decoded != picture.At(x, y) && shown++ < 5)
        out << "(" << x << "," << y << ") " << std::hex << picture.At(x, y) << " read as "
            << decoded << std::dec << "; ";
    }
  return out.str();
}

struct TDifference {
  double Mean = 0;  // over pixels and channels
  int Max = 0;
};

// Measures how far a lossy or palette-reduced picture strays, channel by channel. It does not
// check the length of the text: pixels past its end read as 255 in each channel and so normally
// show up as large differences.
TDifference Difference(const TTestPicture& picture, const std::string& hex) {
  TDifference d;
  uint64_t total = 0;
  for (int y = 0; y < picture.Height(); ++y)
    for (int x = 0; x < picture.Width(); ++x) {
      const uint32_t a = picture.At(x, y), b = DecodedAt(hex, picture.Width(), x, y);
      // Shifts 0, 8 and 16 pick blue, green and red in turn.
      for (int shift = 0; shift <= 16; shift += 8) {
        const int diff = std::abs(int((a >> shift) & 0xFF) - int((b >> shift) & 0xFF));
        total += uint64_t(diff);
        d.Max = std::max(d.Max, diff);
      }
    }
  // The 3.0 comes first so that the whole product is computed in floating point.
  d.Mean = double(total) / (3.0 * picture.Width() * picture.Height());
  return d;
}

// Each byte goes through uint8_t because char may be signed, and a byte such as 0xEE would
// otherwise be sign-extended over the higher ones. The caller has to make sure that four bytes
// exist at the offset. BMP fields are read with this.
uint32_t LE32At(const std::string& bytes, size_t at) {
  return uint32_t(uint8_t(bytes[at])) | uint32_t(uint8_t(bytes[at + 1])) << 8 |
         uint32_t(uint8_t(bytes[at + 2])) << 16 | uint32_t(uint8_t(bytes[at + 3])) << 24;
}

// The big-endian counterpart, for PNG fields, with the same precondition on the offset.
uint32_t BE32At(const std::string& bytes, size_t at) {
  return uint32_t(uint8_t(bytes[at])) << 24 | uint32_t(uint8_t(bytes[at + 1])) << 16 |
         uint32_t(uint8_t(bytes[at + 2])) << 8 | uint32_t(uint8_t(bytes[at + 3]));
}

// ------------------------------------------------------------------ lossless writers

using TWriter = std::function<bool(const TPDFPicture&, std::string&)>;

// One round trip: the picture is built from Color at the given size, written by Write, and read
// back from a file with Extension.
struct TLosslessCase {
  const char* Name;
  const char* Extension;
  const char* Format;  // as PIL names it
  TWriter Write;
  std::function<uint32_t(int, int)> Color;
  int Width, Height;
};

// Each writer's output has to come back from PIL pixel for pixel, so a slip in row padding,
// channel order or stride shows up as a named pixel.
TEST(PictureWriter, LosslessFormatsKeepEveryPixel) {
  SKIP_WITHOUT_PIL();
  // The GIF rows stay within 256 colours, since more would force a reduced palette and lose
  // exactness. The large PNG has 3400 * 3300 * 3 = 33,660,000 bytes of pixels, just past 32 * 1024
  // * 1024 = 33,554,432, so a slightly smaller size would no longer reach the streamed path.
  const TLosslessCase cases[] = {
      {"BMP", "bmp", "BMP", WriteBMP, DistinctColor, 37, 23},  // rows of 111 bytes, padded to 112
      {"BMP", "bmp", "BMP", WriteBMP, DistinctColor, 2, 3},    // 6 bytes, padded to 8
      {"BMP", "bmp", "BMP", WriteBMP, DistinctColor, 1, 1},
      {"PNG", "png", "PNG", WritePNG, DistinctColor, 37, 23},
      {"PNG", "png", "PNG", WritePNG, DistinctColor, 1, 1},
      {"PNG", "png", "PNG", WritePNG, NoiseColor, 3400,
       3300},  // past 32 MB of rows: streamed, not in one call
      {"TIFF", "tif", "TIFF", WriteTIFF, DistinctColor, 37, 23},
      {"TIFF", "tif", "TIFF", WriteTIFF, NoiseColor, 300, 200},  // several strips
      {"TIFF", "tif", "TIFF", WriteTIFF, DistinctColor, 1, 1},
      {"GIF", "gif", "GIF", WriteGIF, PaletteColor, 37, 23},  // 240 colours: an exact palette
      {"GIF", "gif", "GIF", WriteGIF, NoiseColor, 300, 200},  // 256 colours, many table resets
      {"GIF", "gif", "GIF", WriteGIF,
       [](int x, int y) { return (x + y) % 2 ? RGB(255, 0, 0) : RGB(0, 0, 255); }, 9, 7},
      {"GIF", "gif", "GIF", WriteGIF, [](int, int) { return RGB(12, 34, 56); }, 5, 3},
      {"GIF", "gif", "GIF", WriteGIF, [](int x, int y) { return RGB(x * 16, y * 16, 0); }, 16,
       16},  // exactly 256
  };
  for (const TLosslessCase& c : cases) {
    SCOPED_TRACE(std::string(c.Name) + " " + std::to_string(c.Width) + "x" +
                 std::to_string(c.Height));
    const TTestPicture picture(c.Width, c.Height, c.Color);
    std::string out = "kept";
    ASSERT_TRUE(c.Write(picture.Picture(), out));
    ASSERT_EQ(out.substr(0, 4), "kept");  // appended, not replaced
    // The prefix is stripped before decoding. Offsets stored in the file, such as TIFF's pointer
    // to its directory, must therefore count from the file's own first byte and not from the start
    // of the string.
    const auto decoded = DecodeWithPIL(out.substr(4), c.Extension);
    // The streamed at("error") does not throw on success: gtest evaluates the message only when
    // the assertion fails.
    ASSERT_EQ(decoded.count("error"), 0u) << decoded.at("error");
    EXPECT_EQ(decoded.at("format"), c.Format);
    EXPECT_EQ(decoded.at("size"), SizeText(picture));
    EXPECT_EQ(PixelMismatches(picture, decoded.at("pixels")), "");
  }
}

TEST(PictureWriter, BMPHeaderDescribesBottomUpTrueColour) {
  const TTestPicture picture(37, 23, DistinctColor);
  std::string out;
  ASSERT_TRUE(WriteBMP(picture.Picture(), out));
  // 54 bytes of headers, then 23 rows of 37 * 3 = 111 bytes padded to 112, make 2630. Being an
  // assertion, it also keeps the fixed offsets read below inside the string.
  ASSERT_EQ(out.size(), 54u + 112u * 23u);
  EXPECT_EQ(out.substr(0, 2), "BM");
  EXPECT_EQ(LE32At(out, 2), out.size());
  EXPECT_EQ(LE32At(out, 10), 54u);
  EXPECT_EQ(LE32At(out, 14), 40u);
  EXPECT_EQ(LE32At(out, 18), 37u);
  // A positive height in a BMP header means the rows are stored bottom-up.
  EXPECT_EQ(LE32At(out, 22), 23u);
  // The bits-per-pixel field is 16 bits wide, so the upper half of the word read here belongs to
  // the next field and is masked off.
  EXPECT_EQ(LE32At(out, 28) & 0xFFFF, 24u);
  EXPECT_EQ(LE32At(out, 34), 112u * 23u);
  // The first stored row is the bottom one, blue first; its padding byte is zero.
  const uint32_t bottomLeft = picture.At(0, 22);
  EXPECT_EQ(uint8_t(out[54]), bottomLeft & 0xFF);
  EXPECT_EQ(uint8_t(out[56]), (bottomLeft >> 16) & 0xFF);
  EXPECT_EQ(out[54 + 111], '\0');
}

// ------------------------------------------------------------------ density fields

struct TDensityCase {
  // Dots per metre are DPI / 0.0254. The BMP and PNG columns differ where the fraction is a half
  // or more, as at 96 and 72, so those rows tell truncation from rounding.
  double DPI;
  uint32_t BMPPerMetre;  // truncated
  uint32_t PNGPerMetre;  // rounded
  // This and the TIFF value are text because they are compared with what the decoding script
  // prints.
  const char* JPEGDensity;
  const char* TIFFResolution;
};

TEST(PictureWriter, DensityFieldsCarryTheResolution) {
  SKIP_WITHOUT_PIL();
  const TDensityCase cases[] = {
      {96, 3779, 3780, "96 96", "96"},          // 3779.53 per metre
      {300, 11811, 11811, "300 300", "300"},    // 11811.02
      {150.6, 5929, 5929, "151 151", "150.6"},  // 5929.13; JPEG rounds to whole dots
      {72, 2834, 2835, "72 72", "72"},          // 2834.65
  };
  for (const TDensityCase& c : cases) {
    SCOPED_TRACE(c.DPI);
    const TTestPicture picture(37, 23, DistinctColor, c.DPI);

    std::string bmp;
    ASSERT_TRUE(WriteBMP(picture.Picture(), bmp));
    EXPECT_EQ(LE32At(bmp, 38), c.BMPPerMetre);
    EXPECT_EQ(LE32At(bmp, 42), c.BMPPerMetre);

    std::string png;
    ASSERT_TRUE(WritePNG(picture.Picture(), png));
    // The search finds the chunk's type name. The chunk length sits in the 4 bytes before it and
    // the data in the bytes after it: two 4-byte densities, then the unit. PNG puts this chunk
    // ahead of the image data, so compressed bytes cannot match first.
    const size_t phys = png.find("pHYs");
    ASSERT_NE(phys, std::string::npos);
    EXPECT_EQ(BE32At(png, phys - 4), 9u);  // chunk length
    EXPECT_EQ(BE32At(png, phys + 4), c.PNGPerMetre);
    EXPECT_EQ(BE32At(png, phys + 8), c.PNGPerMetre);
    EXPECT_EQ(png[phys + 12], '\1');  // per metre
    const auto pngRead = DecodeWithPIL(png, "png");
    char expectedDPI[64];
    // The expected value is derived from the rounded per-metre number and not from the DPI,
    // because the file holds nothing finer: 3780 * 0.0254 prints as 96.012.
    std::snprintf(expectedDPI, sizeof expectedDPI, "%.3f %.3f", c.PNGPerMetre * 0.0254,
                  c.PNGPerMetre * 0.0254);
    // The fallback text turns an absent entry into an ordinary comparison failure instead of an
    // exception from at().
    EXPECT_EQ(pngRead.count("dpi") ? pngRead.at("dpi") : "none", expectedDPI);

    std::string jpeg;
    ASSERT_TRUE(WriteJPEG(picture.Picture(), 90, jpeg));
    const auto jpegRead = DecodeWithPIL(jpeg, "jpg");
    ASSERT_EQ(jpegRead.count("error"), 0u) << jpegRead.at("error");
    EXPECT_EQ(jpegRead.at("jfif_unit"), "1");  // dots per inch
    EXPECT_EQ(jpegRead.at("jfif_density"), c.JPEGDensity);

    std::string tiff;
    ASSERT_TRUE(WriteTIFF(picture.Picture(), tiff));
    const auto tiffRead = DecodeWithPIL(tiff, "tif");
    ASSERT_EQ(tiffRead.count("error"), 0u) << tiffRead.at("error");
    EXPECT_EQ(tiffRead.at("tag282"), c.TIFFResolution);
    EXPECT_EQ(tiffRead.at("tag283"), c.TIFFResolution);
    EXPECT_EQ(tiffRead.at("tag296"), "2");  // inches
    EXPECT_EQ(tiffRead.at("tag262"), "2");  // RGB
    EXPECT_EQ(tiffRead.at("compression"), "tiff_adobe_deflate");
  }
}

// A resolution of 0 cannot be expressed as a density. BMP has a fixed header slot, which must then
// hold 0, while PNG's density chunk is optional and must be absent altogether.
TEST(PictureWriter, UnusableResolutionLeavesDensityUnset) {
  const TTestPicture picture(5, 4, DistinctColor, 0);
  std::string bmp, png;
  ASSERT_TRUE(WriteBMP(picture.Picture(), bmp));
  EXPECT_EQ(LE32At(bmp, 38), 0u);
  ASSERT_TRUE(WritePNG(picture.Picture(), png));
  EXPECT_EQ(png.find("pHYs"), std::string::npos);
}

// ------------------------------------------------------------------ JPEG

TEST(PictureWriter, JPEGDecodesCloseToThePicture) {
  SKIP_WITHOUT_PIL();
  const TTestPicture picture(37, 23, SmoothColor);
  std::string out;
  ASSERT_TRUE(WriteJPEG(picture.Picture(), 95, out));
  const auto decoded = DecodeWithPIL(out, "jpg");
  ASSERT_EQ(decoded.count("error"), 0u) << decoded.at("error");
  EXPECT_EQ(decoded.at("format"), "JPEG");
  EXPECT_EQ(decoded.at("size"), "37 23");
  // JPEG is lossy, so the smooth picture is held to small bounds instead of equality. They are
  // still tight enough to catch swapped channels: at (0, 0) red is 40 and blue 200, a difference
  // of 160.
  const TDifference d = Difference(picture, decoded.at("pixels"));
  EXPECT_LT(d.Mean, 1.5);
  EXPECT_LE(d.Max, 12);
}

TEST(PictureWriter, JPEGQualityIsClampedToItsRange) {
  const TTestPicture picture(37, 23, DistinctColor);
  // EXPECT is used because a failing ASSERT returns without a value, which does not compile in a
  // lambda that returns a string.
  const auto encode = [&](int quality) {
    std::string out;
    EXPECT_TRUE(WriteJPEG(picture.Picture(), quality, out));
    return out;
  };
  EXPECT_EQ(encode(-5), encode(1));
  EXPECT_EQ(encode(0), encode(1));
  EXPECT_EQ(encode(250), encode(100));
  // Without these last two checks, a writer that ignored the quality would pass the equalities
  // above.
  EXPECT_NE(encode(1), encode(100));
  EXPECT_LT(encode(10).size(), encode(90).size());
}

// ------------------------------------------------------------------ GIF

TEST(PictureWriter, GIFPaletteIsExactUpTo256Colours) {
  // Sixteen steps of red times sixteen of green give 256 different colours, the largest number a
  // palette can hold exactly.
  const TTestPicture few(16, 16, [](int x, int y) { return RGB(x * 16, y * 16, 7); });
  const TPDFGIFPalette exact(few.Picture());
  EXPECT_TRUE(exact.Exact());
  ASSERT_EQ(exact.Colors().size(), 256u);
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 16; ++x)
      EXPECT_EQ(exact.Colors()[exact.IndexOf(few.At(x, y))], few.At(x, y));

  const TTestPicture many(17, 16,
                          [](int x, int y) { return RGB(x * 15, y * 16, 7); });  // 272 colours
  const TPDFGIFPalette cut(many.Picture());
  EXPECT_FALSE(cut.Exact());
  EXPECT_LE(cut.Colors().size(), 256u);
  EXPECT_GE(cut.Colors().size(), 200u);  // the cut uses the room it has
}

TEST(PictureWriter, GIFOfManyColoursStaysCloseToThePicture) {
  SKIP_WITHOUT_PIL();
  const std::function<uint32_t(int, int)> pictures[] = {
      SmoothColor,
      DistinctColor,
      // a page: white paper, black text strokes, a red and a blue mark, a photo-like patch
      [](int x, int y) {
        // The order of the tests decides overlaps: the patch wins over the strokes, and the
        // strokes over the marks. Pixel (3, 2) is black although it lies within the red mark.
        if (x > 60 && y > 30) return RGB(x * 3, y * 4, (x * y) & 0xFF);
        if (y % 8 == 2 && x % 5 != 0) return RGB(0, 0, 0);
        if (x < 6 && y < 6) return RGB(220, 20, 30);
        if (x > 90 && y < 6) return RGB(20, 40, 200);
        return RGB(255, 255, 255);
      },
  };
  for (size_t i = 0; i < std::size(pictures); ++i) {
    SCOPED_TRACE(i);
    // The page needs its larger size, since the blue mark starts past x = 90 and the patch past x
    // = 60, y = 30.
    const TTestPicture picture(i == 2 ? 120 : 37, i == 2 ? 60 : 23, pictures[i]);
    // Makes sure that the picture really needs a reduced palette. With an exact one the bounds
    // below would prove nothing.
    ASSERT_FALSE(TPDFGIFPalette(picture.Picture()).Exact());
    std::string out;
    ASSERT_TRUE(WriteGIF(picture.Picture(), out));
    const auto decoded = DecodeWithPIL(out, "gif");
    ASSERT_EQ(decoded.count("error"), 0u) << decoded.at("error");
    EXPECT_EQ(decoded.at("mode"), "P");
    EXPECT_EQ(decoded.at("size"), SizeText(picture));
    const TDifference d = Difference(picture, decoded.at("pixels"));
    EXPECT_LT(d.Mean, 4.0);
    EXPECT_LE(d.Max, 32);
    if (i == 2) {  // the page's flat colours survive exactly
      // In order: paper (row 10 is a stroke row, but x = 10 is a gap), the red mark, the blue
      // mark, and a stroke.
      for (const auto& [x, y] : {std::pair{10, 10}, {3, 3}, {95, 3}, {11, 2}})
        EXPECT_EQ(DecodedAt(decoded.at("pixels"), picture.Width(), x, y), picture.At(x, y))
            << x << "," << y;
    }
  }
}

TEST(PictureWriter, GIFHasOneImageWithAGlobalTable) {
  const TTestPicture picture(9, 7, [](int x, int) {
    return x < 3 ? RGB(1, 2, 3) : x < 6 ? RGB(4, 5, 6) : RGB(7, 8, 9);
  });
  std::string out;
  ASSERT_TRUE(WriteGIF(picture.Picture(), out));
  // 13 bytes of signature and screen descriptor, a table of 4 * 3 = 12 bytes and an image
  // descriptor of 10. Passing this keeps the indexing below inside the string.
  ASSERT_GT(out.size(), 13u + 12u + 10u);
  EXPECT_EQ(out.substr(0, 6), "GIF89a");
  EXPECT_EQ(uint8_t(out[6]), 9);
  EXPECT_EQ(uint8_t(out[8]), 7);
  // The low three bits hold n for a table of 2^(n + 1) entries, so 1 means 4, the smallest power
  // of two that fits three colours.
  EXPECT_EQ(uint8_t(out[10]), 0x80 | 0x70 | 1);  // a global table of 4 entries (3 used)
  // The image descriptor has to follow the table directly, with no extension block between them.
  EXPECT_EQ(out[13 + 12], ',');
  EXPECT_EQ(uint8_t(out[13 + 12 + 10]), 2);  // LZW minimum code size
  EXPECT_EQ(out.back(), ';');
}

// ------------------------------------------------------------------ bilevel TIFF

// Four bands of 16 columns: white, black, dark grey (R + G + B = 120) and middle grey.
uint32_t BandColor(int x, int) {
  // Columns from 48 on take the default, so the four bands are equal only in a picture 64 wide.
  switch (x / 16) {
    case 0:
      return RGB(255, 255, 255);
    case 1:
      return RGB(0, 0, 0);
    case 2:
      return RGB(30, 40, 50);
    default:
      return RGB(128, 128, 128);
  }
}

struct TBandCounts {
  int Black[4] = {0, 0, 0, 0};
  int Pixels = 0;  // per band
};

// Expects a picture exactly 64 wide: x / 16 indexes four counters, and Pixels assumes 16 full
// columns per band. A pixel that is neither black nor white is reported without stopping the
// count.
TBandCounts CountBlack(const std::string& hex, int width, int height) {
  TBandCounts counts;
  counts.Pixels = 16 * height;
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      const uint32_t pixel = DecodedAt(hex, width, x, y);
      EXPECT_TRUE(pixel == 0 || pixel == 0xFFFFFF) << std::hex << pixel;
      if (pixel == 0) ++counts.Black[x / 16];
    }
  return counts;
}

// Looks at the tags as tiffinfo prints them, while the next test checks the pixels. The 96 pixels
// per inch come from the test picture's default resolution.
TEST(PictureWriter, G4TIFFIsBilevelGroup4MinIsWhite) {
  if (!tessaly_test::HaveTool("tiffinfo")) GTEST_SKIP() << "tiffinfo missing";
  const TTestPicture picture(64, 40, BandColor);
  std::string out;
  ASSERT_TRUE(WriteTIFFG4(picture.Picture(), 0, out));
  const fs::path file = TempDir() / "g4.tif";
  WriteFile(file, out);
  const auto info = RunCommand("tiffinfo " + ShellQuote(file.string()));
  EXPECT_EQ(info.ExitCode, 0) << info.Output;
  EXPECT_NE(info.Output.find("Compression Scheme: CCITT Group 4"), std::string::npos)
      << info.Output;
  EXPECT_NE(info.Output.find("Photometric Interpretation: min-is-white"), std::string::npos)
      << info.Output;
  EXPECT_NE(info.Output.find("Bits/Sample: 1"), std::string::npos) << info.Output;
  EXPECT_NE(info.Output.find("Resolution: 96, 96 pixels/inch"), std::string::npos) << info.Output;
}

TEST(PictureWriter, G4TIFFThresholdsThenDiffuses) {
  SKIP_WITHOUT_PIL();
  const TTestPicture picture(64, 40, BandColor);
  struct TCase {
    int Threshold;
    // A pixel turns black outright when R + G + B is below three times the threshold. Dark grey
    // sums to 120, so 41 (123) takes it and 40 (120) does not, which pins the comparison as
    // strict.
    bool DarkBandAllBlack;
  } cases[] = {{0, false}, {41, true}, {40, false}, {200, true}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Threshold);
    std::string out;
    ASSERT_TRUE(WriteTIFFG4(picture.Picture(), c.Threshold, out));
    const auto decoded = DecodeWithPIL(out, "tif");
    ASSERT_EQ(decoded.count("error"), 0u) << decoded.at("error");
    EXPECT_EQ(decoded.at("mode"), "1");
    EXPECT_EQ(decoded.at("size"), "64 40");
    const TBandCounts counts = CountBlack(decoded.at("pixels"), 64, 40);
    EXPECT_EQ(counts.Black[0], 0);              // white stays white
    // This band borders the dark grey one, so the check also fails if diffused error spills over
    // and lightens a black pixel.
    EXPECT_EQ(counts.Black[1], counts.Pixels);  // black stays black
    // Dark grey (R + G + B = 120, luminance 38): black below the threshold (3 * 41 > 120),
    // else diffused to about 15% white.
    if (c.DarkBandAllBlack) {
      EXPECT_EQ(counts.Black[2], counts.Pixels);
    } else {
      // Each band has 640 pixels and 38 / 255 of them, about 95, should be white. The bounds
      // accept 65 to 127.
      EXPECT_GT(counts.Pixels - counts.Black[2], counts.Pixels / 10);
      EXPECT_LT(counts.Pixels - counts.Black[2], counts.Pixels / 5);
    }
    // Middle grey: about half black, unless the threshold takes it (3 * 200 > 384).
    if (c.Threshold == 200) {
      EXPECT_EQ(counts.Black[3], counts.Pixels);
    } else {
      // Of 640 pixels about 319 should be black, and 257 to 383 are accepted.
      EXPECT_GT(counts.Black[3], counts.Pixels * 4 / 10);
      EXPECT_LT(counts.Black[3], counts.Pixels * 6 / 10);
    }
  }
}

// ------------------------------------------------------------------ refused pictures

TEST(PictureWriter, UnusablePicturesAreRefusedAndLeaveTheOutputAlone) {
  // A single row of 70,000 pixels backs every case that has a pointer. Some cases claim far more
  // than that, so a writer has to refuse from the dimensions before it reads pixels.
  std::vector<uint8_t> pixels(size_t(70000) * 4, 0x55);
  // Each case breaks one rule where it can. Four pixels need 16 bytes, so a stride of 15 is one
  // short, while the 2^40 case has a correct stride of 4 * 2^20 and must be refused for its pixel
  // count. With INT32_MAX, width * 4 no longer fits in 32 bits.
  struct TCase {
    const char* Name;
    TPDFPicture Picture;
  } cases[] = {
      {"no pixels", {4, 4, 16, nullptr, 96}},
      {"zero width", {0, 4, 16, pixels.data(), 96}},
      {"negative height", {4, -1, 16, pixels.data(), 96}},
      {"rows overlap", {4, 4, 15, pixels.data(), 96}},
      {"negative stride", {4, 4, -16, pixels.data(), 96}},
      {"2^40 pixels", {1 << 20, 1 << 20, 4 << 20, pixels.data(), 96}},
      {"2^31 - 1 squared", {INT32_MAX, INT32_MAX, INT32_MAX, pixels.data(), 96}},
  };
  // The lambdas fix the JPEG quality and the bilevel threshold so that those writers fit the
  // common signature.
  const std::pair<const char*, TWriter> writers[] = {
      {"BMP", WriteBMP},
      {"JPEG", [](const TPDFPicture& p, std::string& out) { return WriteJPEG(p, 90, out); }},
      {"PNG", WritePNG},
      {"GIF", WriteGIF},
      {"TIFF", WriteTIFF},
      {"G4", [](const TPDFPicture& p, std::string& out) { return WriteTIFFG4(p, 128, out); }},
  };
  for (const auto& [writerName, write] : writers) {
    for (const TCase& c : cases) {
      SCOPED_TRACE(std::string(writerName) + ": " + c.Name);
      std::string out = "unchanged";
      EXPECT_FALSE(write(c.Picture, out));
      // A refusal must come before anything is appended, so that a caller's buffer never holds
      // half a file.
      EXPECT_EQ(out, "unchanged");
    }
  }
  // Sides past what a format can hold: JPEG stops at 65,500, GIF at 65,535.
  const TPDFPicture wide{70000, 1, 70000 * 4, pixels.data(), 96};
  std::string out = "unchanged";
  EXPECT_FALSE(WriteJPEG(wide, 90, out));
  EXPECT_FALSE(WriteGIF(wide, out));
  EXPECT_EQ(out, "unchanged");
  // From here the string is no longer compared: both writers append to it, and only their success
  // matters.
  EXPECT_TRUE(WritePNG(wide, out));  // the others take it
  EXPECT_TRUE(WriteBMP(wide, out));
}

}  // namespace
}  // namespace tessaly
