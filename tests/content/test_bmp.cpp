// BMP import: every bit depth and compression rendered as PIL decodes it, the 1-bit
// palettes, JPEG recompression, row order, RLE escapes, resolution, and bad input.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <functional>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "ImageBytes.h"
#include "ImageOracle.h"
#include "TestSupport.h"
#include "content/DovudiPDFLibraryBMP.h"
#include "content/DovudiPDFLibraryDocumentContent.h"
#include "content/DovudiPDFLibraryImage.h"
#include "core/DovudiPDFLibraryFilters.h"
#include "facade/DovudiPDFLibrary1112.h"

namespace tessaly {
namespace {

namespace fs = std::filesystem;
using tessaly_test::Put16;
using tessaly_test::Put32;
using tessaly_test::RenderMatchesSource;
using tessaly_test::TempDir;
using tessaly_test::WriteFile;

// ------------------------------------------------------------------ writing BMP files

// A BMP file as the test wants it: any header size, bit count, compression and row order.
struct TBMPFile {
  // A width of 13 leaves padding at every depth used here below 32 bits: a 24-bit row takes 39
  // bytes padded to 40, a 4-bit row 7 padded to 8.
  int32_t Width = 13;
  int32_t Height = 9;  // negative: rows stored top first
  uint16_t Bits = 24;
  uint32_t Compression = 0;
  uint32_t HeaderSize = 40;
  std::vector<uint32_t> Palette;  // 0xRRGGBB
  // Build appends these as given after a 40-byte header, but puts them into four fixed slots
  // inside a larger one.
  std::vector<uint32_t> Masks;    // red, green, blue (bit fields)
  // 2835 pixels per metre come to 72.009 per inch, so a file that leaves this alone imports at 72
  // dpi.
  int32_t PelsPerMeter = 2835;
  std::string Pixels;  // as stored
};

// Collects the info header, masks and palette first, because the file size and the pixel offset
// depend on their length. Nothing is checked against Pixels, so a test can describe a file whose
// fields contradict its data.
std::string Build(const TBMPFile& f) {
  std::string info;
  // The 12-byte header holds 16-bit sizes and has no fields for compression, resolution, palette
  // count or masks, so those members of f are not written.
  if (f.HeaderSize == 12) {
    Put32(info, 12);
    Put16(info, uint32_t(f.Width));
    Put16(info, uint32_t(f.Height));
    Put16(info, 1);
    Put16(info, f.Bits);
  } else {
    Put32(info, f.HeaderSize);
    Put32(info, uint32_t(f.Width));
    // The cast keeps the two's complement bits: a height of -9 is stored as F7 FF FF FF and reads
    // back as a signed -9.
    Put32(info, uint32_t(f.Height));
    Put16(info, 1);
    Put16(info, f.Bits);
    Put32(info, f.Compression);
    Put32(info, uint32_t(f.Pixels.size()));
    Put32(info, uint32_t(f.PelsPerMeter));
    Put32(info, uint32_t(f.PelsPerMeter));
    // The number of entries really present is declared, so a palette cut to 40 colours says 40 and
    // a reader knows where it ends.
    Put32(info, uint32_t(f.Palette.size()));
    Put32(info, 0);
    if (f.HeaderSize > 40) {
      // The four slots take header bytes 40 to 55 and unset ones are zero. The resize then fills
      // up to the declared size; a HeaderSize below 56 would cut masks off again.
      for (size_t i = 0; i < 4; ++i) Put32(info, i < f.Masks.size() ? f.Masks[i] : 0);
      info.resize(f.HeaderSize, '\0');
    } else {
      for (uint32_t mask : f.Masks) Put32(info, mask);  // after the 40-byte header
    }
  }
  // Entries are stored blue, green, red, so 0xFF0000 becomes 00 00 FF, followed by a zero byte
  // except after the 12-byte header, whose entries are three bytes long.
  for (uint32_t rgb : f.Palette) {
    info += char(rgb & 255);
    info += char((rgb >> 8) & 255);
    info += char((rgb >> 16) & 255);
    if (f.HeaderSize != 12) info += '\0';
  }
  std::string out = "BM";
  Put32(out, uint32_t(14 + info.size() + f.Pixels.size()));
  Put32(out, 0);
  // The offset counts from the start of the file and includes masks and palette: 54 for a plain
  // 24-bit file, 54 + 64 = 118 for a 4-bit one with 16 colours.
  Put32(out, uint32_t(14 + info.size()));
  return out + info + f.Pixels;
}

// Rows of `width` pixels packed at `bits` per pixel and padded to 32 bits, in stored
// order: bottom row first unless topDown. `pixel` gives the bits of pixel (x, y), y
// counted from the top.
std::string PackRows(int32_t width, int32_t height, int bits, bool topDown,
                     const std::function<uint32_t(int32_t, int32_t)>& pixel) {
  // Depths below 8 are gathered in acc with the leftmost pixel in the highest bits, while deeper
  // pixels are written low byte first. The height must be positive here; the sign that marks
  // top-down rows belongs only in TBMPFile.
  std::string out;
  for (int32_t r = 0; r < height; ++r) {
    const int32_t y = topDown ? r : height - 1 - r;
    std::string row;
    uint32_t acc = 0;
    int filled = 0;
    for (int32_t x = 0; x < width; ++x) {
      const uint32_t v = pixel(x, y);
      if (bits >= 8) {
        // Low byte first turns 0xRRGGBB into the blue, green, red order a 24-bit BMP stores.
        for (int b = 0; b < bits; b += 8) row += char((v >> b) & 255);
        continue;
      }
      // Two 4-bit pixels 1 and 2 become 0x12. The depth must divide 8 for filled to reach 8
      // exactly, and v must be below 1 << bits or it would spill into the pixel before it.
      acc = acc << bits | v;
      filled += bits;
      if (filled == 8) {
        row += char(acc);
        acc = 0;
        filled = 0;
      }
    }
    // A part-filled byte is moved up to its high bits: 13 one-bit pixels leave 5 over, which shift
    // left by 3.
    if (filled) row += char(acc << (8 - filled));
    row.resize((row.size() + 3) / 4 * 4, '\0');
    out += row;
  }
  return out;
}

// RLE data of rows of palette indices (bottom row first): runs of equal indices as
// repeat pairs, other stretches as absolute runs of even length (PIL's RLE4 reader
// takes only those), an end of line after each row and the end of the picture.
std::string EncodeRLE(int32_t width, int32_t height, bool nibbles,
                      const std::function<uint32_t(int32_t, int32_t)>& index) {
  // Walks each row from the left and takes the longest repeat run at x, else an absolute run, else
  // a single pixel. Every branch moves x forward by at least one, so the loop ends.
  std::string out;
  for (int32_t r = 0; r < height; ++r) {
    const int32_t y = height - 1 - r;
    int32_t x = 0;
    while (x < width) {
      // The run length must fit the one count byte, hence the cap of 255. A longer stretch simply
      // starts another run on the next round.
      int32_t run = 1;
      while (x + run < width && run < 255 && index(x + run, y) == index(x, y)) ++run;
      if (run >= 2) {
        const uint32_t v = index(x, y);
        out += char(run);
        // In RLE4 a repeat pair alternates between the two halves of its byte, so both halves must
        // hold v for the run to have one colour.
        out += char(nibbles ? v << 4 | v : v);
        x += run;
        continue;
      }
      // Counting stops in front of a pixel that equals its right neighbour, which leaves that pair
      // to a repeat run. The last pixel of a row has no neighbour and always counts.
      int32_t n = 0;  // a stretch without two equal neighbours
      while (x + n < width && n < 254 &&
             (x + n + 1 >= width || index(x + n, y) != index(x + n + 1, y)))
        ++n;
      // Rounding down drops one pixel from an odd stretch, and the next round picks it up. In RLE4
      // this also ensures that index(x + i + 1) below stays within the stretch.
      n &= ~1;
      // After a zero byte the values 0, 1 and 2 are escapes and not lengths, so the shortest even
      // absolute run is 4. Anything shorter goes out as a repeat run of one pixel.
      if (n < 4) {
        out += char(1);
        out += char(nibbles ? index(x, y) << 4 : index(x, y));
        ++x;
        continue;
      }
      out += char(0);
      out += char(n);
      std::string data;
      for (int32_t i = 0; i < n; ++i) {
        if (!nibbles)
          data += char(index(x + i, y));
        else if (i % 2 == 0)
          data += char(index(x + i, y) << 4 | index(x + i + 1, y));
      }
      // Absolute data is padded to 16 bits: six RLE4 pixels take 3 bytes and get one more. An even
      // RLE8 run never needs it.
      if (data.size() % 2) data += '\0';
      out += data;
      x += n;
    }
    // The length is passed explicitly because a plain literal would end at its first zero byte.
    out += std::string("\0\0", 2);
  }
  return out + std::string("\0\1", 2);
}

// The three factors are odd, so within 256 entries no channel value comes twice and a wrong index
// shows in red, green and blue alike. Entry 0 is 0x00FF00 and entry 1 is 0x43E071.
std::vector<uint32_t> ColourPalette(size_t n) {
  std::vector<uint32_t> out;
  for (uint32_t i = 0; i < n; ++i)
    out.push_back((i * 67 % 256) << 16 | (255 - i * 31 % 256) << 8 | (i * 113 % 256));
  return out;
}

// Multiplying by 0x010101 copies i into all three channels, so each entry is a pure grey equal to
// its index.
std::vector<uint32_t> GreyPalette() {
  std::vector<uint32_t> out;
  for (uint32_t i = 0; i < 256; ++i) out.push_back(i * 0x010101);
  return out;
}

// Patterns with runs for RLE and a bit of everything for the others.
uint32_t IndexAt(int32_t x, int32_t y, uint32_t colours) {
  // x / 3 makes runs of three and the x % 5 term breaks some of them up: row 0 starts 0 0 0 1 2 1
  // 2 2 2 4 3 3 4, which gives the RLE encoder both repeats and single pixels.
  return uint32_t(x / 3 + y + y / 4 + (x % 5 == 4)) % colours;
}

// The pixels are indices, so a caller may swap the palette or header size afterwards without
// packing the rows again. Only a palette shorter than 1 << bits calls for new pixels, or some
// indices would point past its end.
TBMPFile Indexed(uint16_t bits, bool topDown = false) {
  TBMPFile f;
  f.Bits = bits;
  f.Palette = ColourPalette(size_t(1) << bits);
  // The sign goes into the header only; PackRows gets the positive 9 and the same flag, and the
  // two must agree or the picture would be upside down.
  f.Height = topDown ? -9 : 9;
  f.Pixels = PackRows(13, 9, bits, topDown,
                      [&](int32_t x, int32_t y) { return IndexAt(x, y, 1u << bits); });
  return f;
}

// Makes a 13 x 9 picture without a palette. The masks end up in the header and also decide how
// 16-bit pixels are packed, so file and data describe the same layout.
TBMPFile Direct(uint16_t bits, uint32_t compression = 0, std::vector<uint32_t> masks = {},
                bool topDown = false) {
  TBMPFile f;
  f.Bits = bits;
  f.Compression = compression;
  f.Masks = masks;
  f.Height = topDown ? -9 : 9;
  f.Pixels = PackRows(13, 9, bits, topDown, [&](int32_t x, int32_t y) -> uint32_t {
    const uint32_t r = uint32_t(x * 19 + y) & 255, g = uint32_t(y * 27) & 255,
                   b = uint32_t((x + y) * 9) & 255;
    // The green mask tells the layouts apart: 0x07E0 is six bits wide and means 5-6-5, whereas
    // 0x03E0 or no masks at all gives 5-5-5, the standard layout of an uncompressed 16-bit BMP.
    if (bits == 16 && !masks.empty() && masks[1] == 0x07E0)
      return (r >> 3) << 11 | (g >> 2) << 5 | b >> 3;
    if (bits == 16) return (r >> 3) << 10 | (g >> 3) << 5 | b >> 3;
    if (bits == 32) return 0x5A000000 | r << 16 | g << 8 | b;  // the fourth byte is not a colour
    return r << 16 | g << 8 | b;
  });
  return f;
}

// The height stays positive because EncodeRLE writes the bottom row first and nothing else. At 30
// pixels a row has space for several runs.
TBMPFile RLE(uint16_t bits) {
  TBMPFile f;
  f.Bits = bits;
  f.Compression = bits == 8 ? 1 : 2;
  f.Width = 30;
  f.Height = 7;
  f.Palette = ColourPalette(size_t(1) << bits);
  f.Pixels =
      EncodeRLE(30, 7, bits == 4, [&](int32_t x, int32_t y) { return IndexAt(x, y, 1u << bits); });
  return f;
}

// ------------------------------------------------------------------ importing

struct TImported {
  // Pdf is a member so that the document lives as long as Image and the reference returned by Data
  // are in use.
  TDovudiPDFLibrary1112 Pdf;
  TPDFImage* Image = nullptr;
  int32_t HighestBefore = 0;

  TImported(const std::string& bytes, int32_t options) {
    // The number must be read before the import; comparing it with Highest afterwards shows
    // whether a refused picture left objects behind.
    HighestBefore = Pdf.SelectedDocumentObject()->HighestObjectNumber();
    Image = ImportImage(*Pdf.SelectedDocumentObject(), bytes, options);
  }
  int32_t Highest() { return Pdf.SelectedDocumentObject()->HighestObjectNumber(); }
  // Dereferences Image, so callers first assert that the import succeeded. White space is squeezed
  // to single spaces, which lets the tests search for several entries in a row as one string.
  std::string Dictionary() const {
    std::string text;
    Image->FImageDictionary->OutputTo(text);
    return std::regex_replace(text, std::regex("\\s+"), " ");
  }
  // The dictionary without the image's own name, to compare two imports.
  std::string DictionaryUnnamed() const {
    return std::regex_replace(Dictionary(), std::regex("/Name /\\w+"), "");
  }
  // These are the bytes as the stream holds them, with any filter still applied: JPEG data starts
  // with its own marker, and deflated samples must be inflated before they can be measured.
  const std::string& Data() {
    return Pdf.SelectedDocumentObject()->GetObject(Image->FIndRef->ObjNum)->AsStream()->FStream;
  }
};

// ------------------------------------------------------------------ the oracle

TEST(BMPImport, EveryLayoutRendersAsTheSource) {
  if (!tessaly_test::HaveImageOracle()) GTEST_SKIP() << "PIL, mutool, pdftoppm or qpdf missing";
  // All five one-bit variants share the same pixels and differ only in their two palette entries.
  TBMPFile blackFirst = Indexed(1);
  blackFirst.Palette = {0x000000, 0xFFFFFF};
  TBMPFile whiteFirst = Indexed(1);
  whiteFirst.Palette = {0xFFFFFF, 0x000000};
  TBMPFile whiteRed = Indexed(1);
  whiteRed.Palette = {0xFFFFFF, 0xFF0000};
  TBMPFile blueYellow = Indexed(1);
  blueYellow.Palette = {0x0000FF, 0xFFFF00};
  TBMPFile twoGreys = Indexed(1);
  twoGreys.Palette = {0x808080, 0x404040};
  TBMPFile grey = Indexed(8);
  grey.Palette = GreyPalette();
  TBMPFile core = Indexed(8);
  core.HeaderSize = 12;
  TBMPFile v4 = Indexed(4);
  v4.HeaderSize = 108;
  // With the 124-byte header the masks lie inside the header, while the plain 32-bit bit field
  // case below has them after 40 bytes. Both places must be read.
  TBMPFile v5 = Direct(32, 3, {0xFF0000, 0x00FF00, 0x0000FF});
  v5.HeaderSize = 124;
  TBMPFile shortPalette = Indexed(8);  // fewer entries than the depth allows
  shortPalette.Palette.resize(40);
  // The rows are packed again modulo 40 so that no index points past the shortened palette.
  shortPalette.Pixels =
      PackRows(13, 9, 8, false, [](int32_t x, int32_t y) { return IndexAt(x, y, 40); });
  const struct {
    const char* Name;
    TBMPFile File;
    int Options;
  } cases[] = {
      {"1-bit, black first", blackFirst, 6},
      {"1-bit, white first", whiteFirst, 6},
      {"1-bit, white and red", whiteRed, 6},
      {"1-bit, blue and yellow", blueYellow, 6},
      {"1-bit, two greys", twoGreys, 6},
      {"4-bit", Indexed(4), 6},
      {"8-bit", Indexed(8), 6},
      {"8-bit, 40 colours", shortPalette, 6},
      {"8-bit grey", grey, 6},
      {"16-bit 5-5-5", Direct(16), 6},
      {"16-bit 5-5-5 bit fields", Direct(16, 3, {0x7C00, 0x03E0, 0x001F}), 6},
      {"16-bit 5-6-5 bit fields", Direct(16, 3, {0xF800, 0x07E0, 0x001F}), 6},
      {"24-bit", Direct(24), 6},
      {"32-bit", Direct(32), 6},
      {"32-bit bit fields", Direct(32, 3, {0xFF0000, 0x00FF00, 0x0000FF}), 6},
      {"32-bit, V5 header", v5, 6},
      {"RLE8", RLE(8), 6},
      {"RLE4", RLE(4), 6},
      {"24-bit top-down", Direct(24, 0, {}, true), 6},
      {"4-bit top-down", Indexed(4, true), 6},
      {"core header", core, 6},
      {"V4 header", v4, 6},
      {"24-bit, negative Options", Direct(24), -1},
      {"RLE8, negative Options", RLE(8), -1},
  };
  const fs::path dir = TempDir();
  int n = 0;
  for (const auto& c : cases) {
    const fs::path file = dir / ("case" + std::to_string(n++) + ".bmp");
    WriteFile(file, Build(c.File));
    const auto result = RenderMatchesSource(file, c.Options);
    // Options 6 and -1 both keep the samples lossless, so nothing but an exact match with PIL
    // passes here.
    EXPECT_EQ(result.MaxDifference, 0) << c.Name << ": " << result.Message;
    EXPECT_GE(result.PopplerDifference, 0)
        << c.Name << ": " << result.Message;  // poppler smooths small pictures
  }
}

TEST(BMPImport, RecompressedAsJPEGRendersCloseToTheSource) {
  if (!tessaly_test::HaveImageOracle()) GTEST_SKIP() << "PIL, mutool, pdftoppm or qpdf missing";
  TBMPFile f;
  // At 100 pixels a side the picture is past the size where option 2 switches to JPEG. The smooth
  // ramps, at most 99 * 2 = 198 per channel, keep the compression error small.
  f.Width = f.Height = 100;
  f.Pixels = PackRows(100, 100, 24, false, [](int32_t x, int32_t y) {
    return uint32_t(x * 2) << 16 | uint32_t(y * 2) << 8 | uint32_t(128);
  });
  const fs::path file = TempDir() / "large.bmp";
  WriteFile(file, Build(f));
  const auto result = RenderMatchesSource(file, 2);
  // The lower bound is needed as well: a negative result would otherwise pass the check against
  // 24.
  EXPECT_GE(result.MaxDifference, 0) << result.Message;
  EXPECT_LE(result.MaxDifference, 24) << result.Message;
}

// ------------------------------------------------------------------ the rules

TEST(BMPImport, OneBitPalettesKeepTheirColours) {
  // Two grey entries need no palette: Decode maps the samples to their levels. Any
  // colour makes an indexed space over the two entries.
  const struct {
    // Decode levels are the grey divided by 255: 0x80 gives 128 / 255 = 0.502 and 0x40 gives
    // 0.251. One coloured entry is enough for an indexed space, as cyan with black shows.
    std::vector<uint32_t> Palette;
    const char* ColorSpace;
    const char* Decode;  // empty: none
  } cases[] = {
      {{0xFFFFFF, 0x000000}, "/DeviceGray", "/Decode [ 1 0 ]"},
      {{0x000000, 0xFFFFFF}, "/DeviceGray", "/Decode [ 0 1 ]"},
      {{0x808080, 0x404040}, "/DeviceGray", "/Decode [ 0.502 0.251 ]"},
      {{0xFFFFFF}, "/DeviceGray", "/Decode [ 1 0 ]"},  // a missing entry reads black
      {{0xFFFFFF, 0xFF0000}, "[ /Indexed /DeviceRGB 1 <FFFFFFFF0000> ]", ""},
      {{0x0000FF, 0xFFFF00}, "[ /Indexed /DeviceRGB 1 <0000FFFFFF00> ]", ""},
      {{0x00FFFF, 0x000000}, "[ /Indexed /DeviceRGB 1 <00FFFF000000> ]", ""},
  };
  for (const auto& c : cases) {
    TBMPFile f = Indexed(1);
    f.Palette = c.Palette;
    TImported imported(Build(f), 6);
    ASSERT_NE(imported.Image, nullptr);
    const std::string dict = imported.Dictionary();
    EXPECT_NE(dict.find("/ColorSpace " + std::string(c.ColorSpace) + " /BitsPerComponent 1"),
              std::string::npos)
        << dict;
    // Compares two truth values, so a Decode entry that turns up beside an indexed space fails
    // just like one that is absent for greys.
    EXPECT_EQ(dict.find("/Decode") != std::string::npos, *c.Decode != 0) << dict;
    if (*c.Decode) {
      EXPECT_NE(dict.find(c.Decode), std::string::npos) << dict;
    }
    // PDF rows end on a byte boundary, so the four bytes of each BMP row shrink to two, 18 in all
    // instead of 36.
    EXPECT_EQ(imported.Data().size(), 2u * 9u);  // 13 pixels in 2 bytes a row, as stored
  }
}

TEST(BMPImport, OptionsTwoRecompressesOnlyPicturesLargerThan64) {
  // 64 is the largest side that stays uncompressed and 100 lies beyond it. The small picture must
  // hold its raw 64 * 64 * 3 = 12288 bytes.
  for (int32_t side : {64, 100}) {
    TBMPFile f;
    f.Width = f.Height = side;
    f.Pixels = PackRows(side, side, 24, false,
                        [](int32_t x, int32_t y) { return uint32_t(x * 40503 + y * 977); });
    TImported imported(Build(f), 2);
    ASSERT_NE(imported.Image, nullptr) << side;
    const std::string dict = imported.Dictionary();
    EXPECT_NE(dict.find("/ColorSpace /DeviceRGB /BitsPerComponent 8"), std::string::npos) << dict;
    if (side == 100) {
      EXPECT_NE(dict.find("/Filter /DCTDecode"), std::string::npos) << dict;
      // FF D8 is the marker that opens every JPEG file, so the data itself is checked and not just
      // the filter name.
      EXPECT_EQ(imported.Data().substr(0, 2), "\xFF\xD8");
    } else {
      EXPECT_EQ(dict.find("/Filter"), std::string::npos) << dict;
      EXPECT_EQ(imported.Data().size(), size_t(64 * 64 * 3));
    }
  }
}

TEST(BMPImport, TopDownGivesTheSamePictureAsBottomUp) {
  const struct {
    const char* Name;
    TBMPFile BottomUp, TopDown;
  } cases[] = {
      {"1-bit", Indexed(1), Indexed(1, true)},
      {"4-bit", Indexed(4), Indexed(4, true)},
      {"8-bit", Indexed(8), Indexed(8, true)},
      {"16-bit", Direct(16), Direct(16, 0, {}, true)},
      {"24-bit", Direct(24), Direct(24, 0, {}, true)},
      {"32-bit", Direct(32), Direct(32, 0, {}, true)},
  };
  for (const auto& c : cases) {
    // Were the stored rows equal, the comparison below would pass even for a reader that ignores
    // the sign of the height.
    ASSERT_NE(c.BottomUp.Pixels, c.TopDown.Pixels) << c.Name;  // the files do differ
    TImported bottomUp(Build(c.BottomUp), 6), topDown(Build(c.TopDown), 6);
    ASSERT_NE(bottomUp.Image, nullptr) << c.Name;
    ASSERT_NE(topDown.Image, nullptr) << c.Name;
    EXPECT_EQ(bottomUp.Data(), topDown.Data()) << c.Name;
    EXPECT_EQ(bottomUp.DictionaryUnnamed(), topDown.DictionaryUnnamed()) << c.Name;
    // The file stores -9, but the image must report the positive number of rows.
    EXPECT_EQ(topDown.Image->FHeight, 9) << c.Name;
  }
}

// RLE data with moves, an overlong run, odd absolute runs and a missing end of picture
// gives the same samples as the uncompressed picture the escapes describe.
TEST(BMPImport, RLEEscapesGiveTheDescribedPicture) {
  // Builds the data from numbers because a string literal would stop at the many zero bytes.
  const auto bytes = [](std::initializer_list<int> values) {
    std::string out;
    for (int v : values) out += char(v);
    return out;
  };
  // Stored rows, bottom first.
  const std::vector<std::vector<uint32_t>> rle8Rows = {{1, 1, 1, 2, 3, 1, 0, 0},
                                                       {0, 0, 0, 0, 0, 0, 0, 2},
                                                       {3, 3, 3, 3, 3, 3, 3, 3},
                                                       {0, 0, 0, 0, 0, 0, 0, 0}};
  // The first row ends at x = 6; the move leads to x = 7 in row 1, and all pixels it skips read as
  // index 0. The run of ten is cut at eight without wrapping, and the last row, never reached,
  // stays 0.
  const std::string rle8 = bytes({3,  1,              // three 1s
                                  0,  3, 2, 3, 1, 0,  // absolute 2 3 1, padded
                                  0,  2, 1, 1,        // move one right, one row up
                                  1,  2,              // a 2 at the end of row 1
                                  0,  0,              // end of line
                                  10, 3,              // a run past the width
                                  0,  1});            // end of picture
  const std::vector<std::vector<uint32_t>> rle4Rows = {
      {1, 2, 1, 2, 1, 3, 4}, {8, 9, 10, 11, 12, 0, 0}, {0, 0, 0, 0, 0, 6, 7}};
  // Counts are in pixels, not bytes: three pixels take 2 bytes and need no padding, five take 3
  // and get one. The move goes from x = 5 in row 1 to x = 5 in row 2, so the five pixels before 6
  // 7 stay 0.
  const std::string rle4 = bytes({5, 0x12,              // 1 2 1 2 1
                                  0, 3,    0x34, 0x50,  // absolute 3 4 5 (the 5 past the width)
                                  0, 0,                 // end of line
                                  0, 5,    0x89, 0xAB, 0xC0, 0,  // absolute of five, padded
                                  0, 2,    0,    1,              // one row up
                                  2, 0x67});  // 6 7; the data ends with the last row
  const struct {
    const char* Name;
    uint16_t Bits;
    std::vector<std::vector<uint32_t>> Rows;
    std::string Data;
  } cases[] = {{"RLE8", 8, rle8Rows, rle8}, {"RLE4", 4, rle4Rows, rle4 + bytes({0, 0})}};
  for (const auto& c : cases) {
    const int32_t width = int32_t(c.Rows[0].size()), height = int32_t(c.Rows.size());
    TBMPFile compressed;
    compressed.Width = width;
    compressed.Height = height;
    compressed.Bits = c.Bits;
    compressed.Compression = c.Bits == 8 ? 1 : 2;
    compressed.Palette = ColourPalette(16);
    compressed.Pixels = c.Data;
    TBMPFile plain = compressed;
    plain.Compression = 0;
    plain.Pixels = PackRows(width, height, c.Bits, false, [&](int32_t x, int32_t y) {
      // Rows lists the bottom row first while y counts from the top, so the lowest row, y = height
      // - 1, reads Rows[0].
      return c.Rows[size_t(height - 1 - y)][size_t(x)];
    });
    TImported fromRLE(Build(compressed), 6), fromPlain(Build(plain), 6);
    ASSERT_NE(fromRLE.Image, nullptr) << c.Name;
    ASSERT_NE(fromPlain.Image, nullptr) << c.Name;
    EXPECT_EQ(fromRLE.Data(), fromPlain.Data()) << c.Name;
    // The palette has colours, so every index becomes three bytes: 8 * 4 * 3 = 96 for RLE8 and 7 *
    // 3 * 3 = 63 for RLE4.
    EXPECT_EQ(fromRLE.Data().size(), size_t(width * height * 3)) << c.Name;
  }
}

TEST(BMPImport, NegativeOptionsDeflateTheSamplesForTheCallOnly) {
  // Zero is the border case: it leaves the samples as they are, and only values below it deflate
  // them.
  for (int32_t options : {6, 0, -1, -5}) {
    TImported imported(Build(Indexed(8)), options);
    ASSERT_NE(imported.Image, nullptr) << options;
    const std::string dict = imported.Dictionary();
    EXPECT_EQ(dict.find("/Filter /FlateDecode") != std::string::npos, options < 0)
        << options << dict;
    EXPECT_EQ(imported.Image->FCompress, 0) << options;  // the document's setting again
    // Deflated data is inflated first, so all four options are held to the same 351 bytes of RGB.
    const std::string samples =
        options < 0 ? FlateDecompress(imported.Data(), 1 << 20) : imported.Data();
    EXPECT_EQ(samples.size(), size_t(13 * 9 * 3)) << options;
  }
}

// Pixels per metre times 0.0254 give dpi, rounded to the nearest: 11811 comes to 299.9994 and must
// read 300, not 299. Zero means no resolution, and then the units are 0 too.
TEST(BMPImport, ResolutionFromPixelsPerMetre) {
  const struct {
    int32_t PelsPerMeter;
    int32_t DPI;
    int32_t Units;
  } cases[] = {{2835, 72, 2}, {3780, 96, 2}, {11811, 300, 2}, {0, 0, 0}};
  for (const auto& c : cases) {
    TBMPFile f = Direct(24);
    f.PelsPerMeter = c.PelsPerMeter;
    TImported imported(Build(f), 6);
    ASSERT_NE(imported.Image, nullptr);
    EXPECT_EQ(imported.Image->FHDPI, c.DPI) << c.PelsPerMeter;
    EXPECT_EQ(imported.Image->FVDPI, c.DPI) << c.PelsPerMeter;
    EXPECT_EQ(imported.Image->FDPIUnits, c.Units) << c.PelsPerMeter;
    EXPECT_EQ(imported.Image->FImageType, 2);
  }
}

// ------------------------------------------------------------------ bad input

TEST(BMPImport, TruncatedFilesAreRefusedAndLeaveTheDocumentUnchanged) {
  const struct {
    const char* Name;
    std::string Data;
    size_t Accepted;  // the shortest length that still decodes
  } cases[] = {
      // The last row may lack its padding (13 * 3 = 39 bytes of 40); RLE may lack the end of
      // picture.
      {"24-bit", Build(Direct(24)), Build(Direct(24)).size() - 1},
      {"4-bit", Build(Indexed(4)), Build(Indexed(4)).size() - 1},
      {"RLE8", Build(RLE(8)), Build(RLE(8)).size() - 2},
      {"RLE4", Build(RLE(4)), Build(RLE(4)).size() - 2},
  };
  for (const auto& c : cases) {
    for (size_t length = 0; length < c.Data.size(); ++length) {
      const std::string cut = c.Data.substr(0, length);
      // The plain 24-bit file has 54 + 360 = 414 bytes, so of all its shorter cuts only the one of
      // 413 still decodes. The check alone and the real import must agree at every length.
      const bool decodes = length >= c.Accepted;
      EXPECT_EQ(BMPDecodes(cut, TPDFLimits()), decodes) << c.Name << " cut to " << length;
      TImported imported(cut, 6);
      EXPECT_EQ(imported.Image != nullptr, decodes) << c.Name << " cut to " << length;
      if (!imported.Image) {
        // A refusal must come before any object is added, or a failed import would leave unused
        // objects in the document.
        EXPECT_EQ(imported.Highest(), imported.HighestBefore) << c.Name;
      }
    }
  }
}

TEST(BMPImport, CorruptHeadersAndDataAreRefused) {
  // The file is passed by value and changed after its pixels were packed, so each case breaks one
  // field and leaves the rest as it was.
  const auto with = [](TBMPFile f, const std::function<void(TBMPFile&)>& change) {
    change(f);
    return Build(f);
  };
  // Overwrites four bytes in the finished file, low byte first, for values Build works out itself:
  // offset 10 is the pixel offset and 14 the size of the info header.
  const auto patched = [](std::string data, size_t at, uint32_t value) {
    for (int i = 0; i < 4; ++i) data[at + size_t(i)] = char((value >> (8 * i)) & 255);
    return data;
  };
  TBMPFile rleOverrun = RLE(8);
  rleOverrun.Pixels =
      std::string("\0\xFF", 2) + std::string(40, '\1');  // an absolute run of 255 from 40 bytes
  // The lowest 32-bit height is a case of its own because its sign cannot be flipped without
  // overflow.
  const struct {
    const char* Name;
    std::string Data;
  } cases[] = {
      {"JPEG compression", with(Direct(24), [](TBMPFile& f) { f.Compression = 4; })},
      {"2 bits per pixel", with(Indexed(4), [](TBMPFile& f) { f.Bits = 2; })},
      {"RLE8 at 24 bits", with(Direct(24), [](TBMPFile& f) { f.Compression = 1; })},
      {"RLE4 at 8 bits", with(Indexed(8), [](TBMPFile& f) { f.Compression = 2; })},
      {"bit fields at 8 bits", with(Indexed(8), [](TBMPFile& f) { f.Compression = 3; })},
      {"zero width", with(Direct(24), [](TBMPFile& f) { f.Width = 0; })},
      {"zero height", with(Direct(24), [](TBMPFile& f) { f.Height = 0; })},
      {"negative width", with(Direct(24), [](TBMPFile& f) { f.Width = -13; })},
      {"lowest height", with(Direct(24), [](TBMPFile& f) { f.Height = INT32_MIN; })},
      {"header size 20", patched(Build(Direct(24)), 14, 20)},
      {"pixel offset past the end", patched(Build(Direct(24)), 10, 100000)},
      {"pixel offset inside the header", patched(Build(Direct(24)), 10, 30)},
      {"absolute run past the end", Build(rleOverrun)},
      {"palette missing", Build(Indexed(8)).substr(0, 14 + 40)},
      {"not a BMP", "BM"},
  };
  for (const auto& c : cases) {
    EXPECT_FALSE(BMPDecodes(c.Data, TPDFLimits())) << c.Name;
    TImported imported(c.Data, 6);
    EXPECT_EQ(imported.Image, nullptr) << c.Name;
    EXPECT_EQ(imported.Highest(), imported.HighestBefore) << c.Name;
  }
}

TEST(BMPImport, SizesPastTheLimitAreRefusedBeforeDecoding) {
  // A few bytes of RLE that name a picture of 4 GiB, and uncompressed headers naming
  // pictures the data cannot hold.
  TBMPFile huge = RLE(8);
  // 65536 * 65536 is 2^32, which wraps to 0 in 32 bits; the size has to be worked out in a wider
  // type for the limit to catch it.
  huge.Width = 65536;
  huge.Height = 65536;
  TBMPFile wide = Direct(24);
  wide.Width = INT32_MAX;
  TBMPFile tall = Direct(32);
  // This negative height can be flipped, so it is refused for its size and not for its sign.
  tall.Height = -INT32_MAX;
  for (const TBMPFile& f : {huge, wide, tall}) {
    TImported imported(Build(f), 6);
    EXPECT_EQ(imported.Image, nullptr) << f.Width << " x " << f.Height;
    EXPECT_EQ(imported.Highest(), imported.HighestBefore);
  }
  // The document's limit decides, counting the samples the picture becomes: 600 x 600
  // indices of colours take 1,080,000 bytes as RGB.
  TBMPFile rle = RLE(8);
  rle.Width = rle.Height = 600;
  // The 360,000 indices would fit the limit of 1,000,000 used below. Only their threefold size as
  // RGB exceeds it, so the test shows which of the two is counted.
  rle.Pixels = EncodeRLE(600, 600, false, [](int32_t x, int32_t y) { return IndexAt(x, y, 256); });
  const std::string data = Build(rle);
  TPDFLimits small;
  small.MaxImageBytes = 1000000;
  EXPECT_FALSE(BMPDecodes(data, small));
  EXPECT_TRUE(BMPDecodes(data, TPDFLimits()));
  for (uint64_t limit : {uint64_t(1000000), uint64_t(1100000)}) {
    TDovudiPDFLibrary1112 pdf;
    // The limit is set on the document before the import, which shows that ImportImage obeys the
    // document's own limits and not the defaults.
    pdf.SelectedDocumentObject()->FStructure->Limits.MaxImageBytes = limit;
    EXPECT_EQ(ImportImage(*pdf.SelectedDocumentObject(), data, 6) != nullptr, limit > 1080000)
        << limit;
  }
}

// ------------------------------------------------------------------ fuzzing seeds

// The seeds of the BMP fuzzer are files of these tests; they must keep importing. With
// TESSALY_WRITE_BMP_SEEDS set to a folder, the seeds are written there.
TEST(BMPImport, FuzzSeedsImport) {
  const fs::path folder = fs::path(TESSALY_SOURCE_DIR) / "fuzz" / "seeds" / "fuzz_bmp";
  // Writing comes first and does not replace the check: the loop below still reads the folder in
  // the source tree, whatever folder the variable names.
  if (const char* out = std::getenv("TESSALY_WRITE_BMP_SEEDS")) {
    TBMPFile v5 = Direct(32, 3, {0xFF0000, 0x00FF00, 0x0000FF});
    v5.HeaderSize = 124;
    TBMPFile core = Indexed(8);
    core.HeaderSize = 12;
    const std::pair<const char*, TBMPFile> seeds[] = {
        {"1-bit.bmp", Indexed(1)},  {"4-bit-top-down.bmp", Indexed(4, true)},
        {"8-bit-core.bmp", core},   {"16-bit-565.bmp", Direct(16, 3, {0xF800, 0x07E0, 0x001F})},
        {"24-bit.bmp", Direct(24)}, {"32-bit-v5.bmp", v5},
        {"rle8.bmp", RLE(8)},       {"rle4.bmp", RLE(4)},
    };
    for (const auto& [name, file] : seeds) WriteFile(fs::path(out) / name, Build(file));
  }
  if (!fs::exists(folder)) GTEST_SKIP() << "no seed folder";
  int seen = 0;
  for (const auto& entry : fs::directory_iterator(folder)) {
    const std::string data = tessaly_test::ReadFile(entry.path());
    EXPECT_LT(data.size(), 4096u) << entry.path();
    EXPECT_NE(TImported(data, 6).Image, nullptr) << entry.path();
    ++seen;
  }
  // An empty folder fails here; without this line the loop would check nothing and the test would
  // pass.
  EXPECT_GT(seen, 0);
}

}  // namespace
}  // namespace tessaly
