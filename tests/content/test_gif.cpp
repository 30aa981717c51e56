// GIF import: files made by PIL and files written here (several blocks, interlacing,
// extensions, no colour table) rendered as PIL decodes them; clipping, background,
// LZW edge cases, the forced compression, and bad input.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "ImageBytes.h"
#include "ImageOracle.h"
#include "TestSupport.h"
#include "content/DovudiPDFLibraryDocumentContent.h"
#include "content/DovudiPDFLibraryGIF.h"
#include "content/DovudiPDFLibraryImage.h"
#include "core/DovudiPDFLibraryFilters.h"
#include "facade/DovudiPDFLibrary1112.h"

namespace tessaly {
namespace {

namespace fs = std::filesystem;
using tessaly_test::MakeImageWithPIL;
using tessaly_test::Put16;
using tessaly_test::RenderMatchesSource;
using tessaly_test::TempDir;
using tessaly_test::WriteFile;

// ------------------------------------------------------------------ writing GIF files

// Codes of the given widths packed from the low bit up, as GIF stores them.
std::string PackCodes(const std::vector<std::pair<int, int>>& codes) {
  // Each code goes above the bits still waiting in acc, and whole bytes leave from the low end.
  // For {4, 3}, {1, 3}, {2, 3} acc becomes 4 + 8 + 128 = 140, so 0x8C is written and one zero bit
  // is left over. Fewer than 8 bits remain between codes, so codes of GIF widths cannot overflow
  // acc.
  std::string out;
  uint32_t acc = 0;
  int filled = 0;
  for (const auto& [code, bits] : codes) {
    acc |= uint32_t(code) << filled;
    filled += bits;
    while (filled >= 8) {
      out += char(acc & 255);
      acc >>= 8;
      filled -= 8;
    }
  }
  // The last, partly filled byte is padded with zero bits at the top. Without it the end of the
  // final code would be lost.
  if (filled) out += char(acc);
  return out;
}

// Valid LZW data that names every index by itself: a clear code whenever the decoder's
// table would need wider codes, so every code keeps minCodeSize + 1 bits.
std::string LiteralLZW(const std::vector<uint8_t>& indices, int minCodeSize) {
  // An index is written as its own code, so it must be below clear. The end code is clear + 1 and
  // the first free table entry is clear + 2.
  const int clear = 1 << minCodeSize, bits = minCodeSize + 1;
  std::vector<std::pair<int, int>> codes = {{clear, bits}};
  int sinceClear = 0;
  for (uint8_t index : indices) {
    // The first code after a clear adds no table entry and each later one adds one, so clear - 2
    // literals leave the next free entry at 2 * clear - 1, the last that fits the width. With
    // minCodeSize 2 that means a clear after every two indices: the next entry is then 7, and one
    // more literal would make the decoder read 4 bits.
    if (sinceClear == clear - 2) {
      codes.push_back({clear, bits});
      sinceClear = 0;
    }
    codes.push_back({index, bits});
    ++sinceClear;
  }
  codes.push_back({clear + 1, bits});
  return PackCodes(codes);
}

// Splits data into runs of at most 255 bytes, the largest length one byte can hold, each behind
// its length. A zero length ends the chain, so empty data yields just that one byte.
std::string SubBlocks(const std::string& data) {
  std::string out;
  for (size_t at = 0; at < data.size(); at += 255) {
    const std::string part = data.substr(at, 255);
    out += char(part.size());
    out += part;
  }
  return out + '\0';
}

// A colour table padded to a power of two; answers the size bits of the flags.
int PutColorTable(std::string& out, std::vector<uint32_t> colors) {
  // The table holds 2 << bits entries, so five colours give bits = 2 and are padded with black to
  // eight. The format has three bits for the size, hence at most 256 colours.
  int bits = 0;
  while ((size_t(2) << bits) < colors.size()) ++bits;
  colors.resize(size_t(2) << bits, 0);
  for (uint32_t rgb : colors) {
    out += char(rgb >> 16);
    out += char((rgb >> 8) & 255);
    out += char(rgb & 255);
  }
  return bits;
}

// Builds the 13 bytes of signature and screen fields, followed by the global table if there is
// one. Tests below use that 13 as an offset when they damage a file.
std::string Screen(int width, int height, const std::vector<uint32_t>& globalColors,
                   int background = 0) {
  std::string out = "GIF89a";
  Put16(out, uint32_t(width));
  Put16(out, uint32_t(height));
  std::string table;
  int flags = 0;
  // Bit 7 announces a table and the low three bits give its size. The table is collected
  // separately because the flags come before it in the file.
  if (!globalColors.empty()) flags = 0x80 | PutColorTable(table, globalColors);
  out += char(flags);
  out += char(background);
  out += '\0';
  return out + table;
}

// An image block to be written by Block. Indices holds Width * Height entries, and each must fit
// in MinCodeSize bits; the default of 8 covers every index, so it only has to change for tests of
// narrower codes.
struct TGIFBlock {
  int Left = 0, Top = 0, Width = 0, Height = 0;
  bool Interlaced = false;
  std::vector<uint32_t> LocalColors;  // none when empty
  std::vector<uint8_t> Indices;       // rows top first, as displayed
  int MinCodeSize = 8;
};

// Rows in the order an interlaced block stores them.
std::vector<int> StoredRowOrder(int height, bool interlaced) {
  // Interlaced rows come in four passes. A height of 11 gives 0, 8, then 4, then 2, 6, 10, then 1,
  // 3, 5, 7, 9. On short pictures some passes are empty: a height of 3 gives 0, 2, 1, and a height
  // of 1 only row 0.
  std::vector<int> rows;
  if (!interlaced) {
    for (int y = 0; y < height; ++y) rows.push_back(y);
    return rows;
  }
  const int start[4] = {0, 4, 2, 1}, step[4] = {8, 8, 4, 2};
  for (int pass = 0; pass < 4; ++pass)
    for (int y = start[pass]; y < height; y += step[pass]) rows.push_back(y);
  return rows;
}

// Writes the ten-byte descriptor, the local table if any, the code size and the compressed
// indices, in the order the format demands.
std::string Block(const TGIFBlock& b) {
  std::string out = ",";
  Put16(out, uint32_t(b.Left));
  Put16(out, uint32_t(b.Top));
  Put16(out, uint32_t(b.Width));
  Put16(out, uint32_t(b.Height));
  std::string table;
  int flags = b.Interlaced ? 0x40 : 0;
  if (!b.LocalColors.empty()) flags |= 0x80 | PutColorTable(table, b.LocalColors);
  out += char(flags);
  out += table;
  // Indices are in display order, so the rows are rearranged here before compression. The
  // compressed stream itself knows nothing of rows.
  std::vector<uint8_t> stored;
  for (int y : StoredRowOrder(b.Height, b.Interlaced))
    for (int x = 0; x < b.Width; ++x) stored.push_back(b.Indices[size_t(y * b.Width + x)]);
  out += char(b.MinCodeSize);
  return out + SubBlocks(LiteralLZW(stored, b.MinCodeSize));
}

// The payload becomes one chain of full sub-blocks. An extension that needs its sub-blocks split
// at particular places has to be written out by hand.
std::string Extension(int label, const std::string& payload) {
  return "!" + std::string(1, char(label)) + SubBlocks(payload);
}

const std::string kTrailer = ";";

// Makes repeatable colours. The red step of 53 is odd, so up to 256 entries all differ in red and
// a wrong index shows as a wrong colour. Colors(64, 1) starts with 0x010307 and 0x366424.
std::vector<uint32_t> Colors(size_t n, uint32_t seed) {
  std::vector<uint32_t> out;
  for (uint32_t i = 0; i < n; ++i)
    out.push_back((i * 53 + seed) % 256 << 16 | (i * 97 + seed * 3) % 256 << 8 |
                  (i * 29 + seed * 7) % 256);
  return out;
}

// The parameter colours is only the modulus of the indices; the caller supplies a table and, where
// needed, a smaller MinCodeSize. Neighbouring rows are shifted by 3, so swapped rows are noticed,
// and left shifts the pattern between blocks. With 4 colours at left 0, row 0 begins 0, 0, 1, 1
// and row 1 begins 3, 3, 0, 0.
TGIFBlock Pattern(int left, int top, int width, int height, uint32_t colours,
                  bool interlaced = false) {
  TGIFBlock b;
  b.Left = left;
  b.Top = top;
  b.Width = width;
  b.Height = height;
  b.Interlaced = interlaced;
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) b.Indices.push_back(uint8_t((x / 2 + y * 3 + left) % colours));
  return b;
}

// The canvas as rows of 0xRRGGBB, decoded by the reader.
std::vector<uint32_t> Canvas(const std::string& gif, int& width, int& height) {
  TPDFBitmap canvas;
  // A refused file gives an empty vector and leaves width and height as the caller set them, so
  // tests can compare the result with an empty list to mean corrupt.
  if (!DecodeGIF(gif, uint64_t(1) << 30, canvas)) return {};
  width = canvas.Width();
  height = canvas.Height();
  std::vector<uint32_t> out;
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      const uint8_t* p = canvas.Row(y) + 3 * x;
      out.push_back(uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2]);
    }
  return out;
}

// Taken before and after a refused import to show that it added no objects to the document.
int32_t HighestObject(TDovudiPDFLibrary1112& pdf) {
  return pdf.SelectedDocumentObject()->HighestObjectNumber();
}

// ------------------------------------------------------------------ the oracle

TEST(GIFImport, FilesOfPILRenderAsTheSource) {
  if (!tessaly_test::HaveImageOracle()) GTEST_SKIP() << "PIL, mutool, pdftoppm or qpdf missing";
  const std::string palette =
      "im = Image.new('P', (40, 37))\n"
      "im.putpalette([(i * 7 + i // 3) % 256 for i in range(768)])\n"
      "for y in range(37):\n"
      "    for x in range(40): im.putpixel((x, y), (x // 3 + y * 2) % 256)\n";
  // Noise fills the LZW table, so the encoder clears it or goes on with a full one.
  const std::string noise =
      "im = Image.new('P', (150, 120))\n"
      "im.putpalette([(i * 11) % 256 for i in range(768)])\n"
      "v = 12345\n"
      "for y in range(120):\n"
      "    for x in range(150):\n"
      "        v = (v * 1103515245 + 12345) % 2147483648\n"
      "        im.putpixel((x, y), (v >> 16) % 200)\n";
  const std::string gradient =
      "im = Image.new('RGB', (33, 20))\n"
      "for y in range(20):\n"
      "    for x in range(33): im.putpixel((x, y), (x * 7, y * 12, 255 - x * 5))\n";
  // Each snippet ends by saving to path. PIL interlaces by default when both sides are at least 16
  // pixels, which holds for 40 x 37, so the first case covers interlaced rows and the second turns
  // them off for the same picture.
  const struct {
    const char* Name;
    std::string Code;
  } cases[] = {
      {"interlaced.gif", palette + "im.save(path)"},
      {"progressive.gif", palette + "im.save(path, interlace=False)"},
      {"noise.gif", noise + "im.save(path, interlace=False)"},
      {"grey.gif", gradient + "im.convert('L').save(path)"},
      {"two-colour.gif", gradient + "im.convert('1').save(path)"},
      {"adaptive.gif", gradient + "im.convert('P', palette=Image.ADAPTIVE, colors=16).save(path)"},
  };
  const fs::path dir = TempDir();
  for (const auto& c : cases) {
    const fs::path file = dir / c.Name;
    ASSERT_TRUE(MakeImageWithPIL(c.Code, file)) << c.Name;
    const auto result = RenderMatchesSource(file);
    EXPECT_EQ(result.MaxDifference, 0) << c.Name << ": " << result.Message;
    EXPECT_GE(result.PopplerDifference, 0)
        << c.Name << ": " << result.Message;  // poppler smooths small pictures
  }
}

// PIL takes each block for a frame and, without disposal, composes frame n from blocks 0
// to n: the last frame is the picture of all blocks.
TEST(GIFImport, WrittenFilesRenderAsTheSource) {
  if (!tessaly_test::HaveImageOracle()) GTEST_SKIP() << "PIL, mutool, pdftoppm or qpdf missing";
  const std::vector<uint32_t> global = Colors(64, 1);
  TGIFBlock local = Pattern(3, 2, 8, 5, 16);
  local.LocalColors = Colors(16, 9);
  local.MinCodeSize = 4;
  // Without any colour table PIL takes an index as a grey level, and the reader has to agree. The
  // modulus of 256 leaves the indices within a full grey range.
  TGIFBlock grey = Pattern(0, 0, 9, 6, 256);
  // The length is passed explicitly because the bytes contain zeros, at which a plain C string
  // would stop.
  const std::string gce = std::string("\x00\x0A\x00\x00", 4);  // no transparency, 0.1 s
  // A complete extension, with introducer and closing zero byte, 19 bytes in all. It cannot go
  // through Extension, which would merge its 11-byte and 3-byte sub-blocks into one.
  const std::string loop = std::string("!\xFF\x0BNETSCAPE2.0\x03\x01\x00\x00\x00", 19);
  const struct {
    const char* Name;
    std::string Data;
    // Counted from zero, so the case with three blocks compares against frame 2.
    int Frame;
  } cases[] = {
      {"several blocks",
       Screen(20, 16, global) + Block(Pattern(0, 0, 20, 16, 64)) + Block(local) +
           Block(Pattern(10, 9, 10, 7, 64, true)) + kTrailer,
       2},
      {"interlaced, 11 rows",
       Screen(7, 11, global) + Block(Pattern(0, 0, 7, 11, 64, true)) + kTrailer, 0},
      {"interlaced, 3 rows", Screen(6, 3, global) + Block(Pattern(0, 0, 6, 3, 64, true)) + kTrailer,
       0},
      {"interlaced, 2 rows", Screen(6, 2, global) + Block(Pattern(0, 0, 6, 2, 64, true)) + kTrailer,
       0},
      {"interlaced, 1 row", Screen(6, 1, global) + Block(Pattern(0, 0, 6, 1, 64, true)) + kTrailer,
       0},
      {"extensions between blocks",
       Screen(9, 6, global) + Extension(0xFE, "a comment") + loop + Extension(0xF9, gce) +
           Block(Pattern(0, 0, 9, 6, 64)) + Extension(0xFE, "another") + kTrailer,
       0},
      {"no colour table", Screen(9, 6, {}) + Block(grey) + kTrailer, 0},
      {"two-bit codes",
       Screen(9, 6, Colors(4, 5)) +
           [] {
             TGIFBlock b = Pattern(0, 0, 9, 6, 4);
             // Indices 0 to 3 need two bits, so codes are 3 bits wide and LiteralLZW clears the
             // table after every second pixel.
             b.MinCodeSize = 2;
             return Block(b);
           }() +
           kTrailer,
       0},
  };
  const fs::path dir = TempDir();
  int n = 0;
  for (const auto& c : cases) {
    // Numbered names, because the case names contain spaces and commas.
    const fs::path file = dir / ("case" + std::to_string(n++) + ".gif");
    WriteFile(file, c.Data);
    const auto result = RenderMatchesSource(file, 6, c.Frame);
    EXPECT_EQ(result.MaxDifference, 0) << c.Name << ": " << result.Message;
    EXPECT_GE(result.PopplerDifference, 0)
        << c.Name << ": " << result.Message;  // poppler smooths small pictures
  }
}

// ------------------------------------------------------------------ the canvas

TEST(GIFImport, BlocksAreClippedToTheCanvasLaterOverEarlier) {
  const std::vector<uint32_t> global = {0x102030, 0xFF0000, 0x00FF00, 0x0000FF};
  TGIFBlock first = Pattern(0, 0, 8, 6, 4);
  TGIFBlock overhang;  // 6 x 4 at (5, 4): only its top-left 3 x 2 lies on the 8 x 6 canvas
  overhang.Left = 5;
  overhang.Top = 4;
  overhang.Width = 6;
  overhang.Height = 4;
  overhang.LocalColors = {0xABCDEF, 0x123456};
  // GIF uses a code size of 2 even for two colours.
  overhang.MinCodeSize = 2;
  // A step of 5 against a row width of 6 makes a wrong row stride visible. The visible part takes
  // indices 0 to 2 and 6 to 8, so only (5, 4) is 0x123456. A reader that advanced by the clipped
  // width of 3 would put entry 5 at (7, 5) and colour that pixel too.
  for (int i = 0; i < 24; ++i) overhang.Indices.push_back(uint8_t(i % 5 == 0));
  const std::string gif = Screen(8, 6, global) + Block(first) + Block(overhang) + kTrailer;
  int width = 0, height = 0;
  const std::vector<uint32_t> canvas = Canvas(gif, width, height);
  ASSERT_EQ(width, 8);
  ASSERT_EQ(height, 6);
  for (int y = 0; y < 6; ++y)
    for (int x = 0; x < 8; ++x) {
      uint32_t expected = global[first.Indices[size_t(y * 8 + x)]];
      // The later block wins where it lies on the canvas. Its index is found with the full width
      // of 6, not the 3 columns that are visible.
      if (x >= 5 && y >= 4)
        expected = overhang.LocalColors[overhang.Indices[size_t((y - 4) * 6 + (x - 5))]];
      EXPECT_EQ(canvas[size_t(y * 8 + x)], expected) << x << "," << y;
    }
}

TEST(GIFImport, UncoveredAreasTakeTheBackgroundColour) {
  const std::vector<uint32_t> global = {0x102030, 0xFF0000, 0x00FF00, 0x0000FF};
  // Covers columns 1 and 2 of rows 1 and 2 on a 5 x 4 screen, leaving a border on every side where
  // only the background can show.
  TGIFBlock small = Pattern(1, 1, 2, 2, 2);
  small.MinCodeSize = 2;
  TGIFBlock smallLocal = small;
  smallLocal.LocalColors = {0x111111, 0x222222};
  // The background index refers to the global table alone. If it lies past the table's four
  // entries, or the file has only a local table, white is expected.
  const struct {
    const char* Name;
    std::string Data;
    uint32_t Background;
  } cases[] = {
      {"global table, background index 2", Screen(5, 4, global, 2) + Block(small) + kTrailer,
       0x00FF00},
      {"global table, background index 0", Screen(5, 4, global, 0) + Block(small) + kTrailer,
       0x102030},
      {"background index past the table", Screen(5, 4, global, 9) + Block(small) + kTrailer,
       0xFFFFFF},
      {"local table only", Screen(5, 4, {}, 2) + Block(smallLocal) + kTrailer, 0xFFFFFF},
  };
  for (const auto& c : cases) {
    int width = 0, height = 0;
    const std::vector<uint32_t> canvas = Canvas(c.Data, width, height);
    // Also catches a refused file, whose canvas is empty, before the loop below indexes into it.
    ASSERT_EQ(canvas.size(), 20u) << c.Name;
    for (int y = 0; y < 4; ++y)
      for (int x = 0; x < 5; ++x) {
        const bool covered = x >= 1 && x <= 2 && y >= 1 && y <= 2;
        if (!covered) {
          EXPECT_EQ(canvas[size_t(y * 5 + x)], c.Background) << c.Name << " " << x << "," << y;
        }
      }
  }
}

// ------------------------------------------------------------------ LZW

TEST(GIFImport, LZWCodesAreCheckedAgainstTheTable) {
  // Minimum code size 2: clear 4, end 5, first free entry 6, codes of 3 bits.
  const std::vector<uint32_t> colors = {0x000000, 0xFF8000, 0x00FF00, 0x0000FF};
  // Builds a one-row picture from raw codes, without LiteralLZW, so that a case can name table
  // entries, leave out the end code or break the rules.
  const auto gif = [&](const std::vector<std::pair<int, int>>& codes, int width) {
    std::string out = Screen(width, 1, colors) + ",";
    for (int v : {0, 0, width, 1}) Put16(out, uint32_t(v));
    // Zero flags: no local table and no interlacing, so the colours come from the global table.
    out += '\0';
    out += char(2);
    return out + SubBlocks(PackCodes(codes)) + kTrailer;
  };
  const uint32_t k1 = 0xFF8000, k2 = 0x00FF00, k3 = 0x0000FF;
  // In the first case code 6 arrives before entry 6 exists, so it stands for the previous string
  // plus its own first index: 1, then 1 1. In the second, reading 2 makes entry 6 = 1 2, and
  // reading 6 makes entry 7 = 2 1, which gives 1, 2, 1 2, 2 1. A missing end code is accepted once
  // all pixels are there, while too few pixels are corrupt with or without one. Code 7 is corrupt
  // when 6 is the next free entry, and after a clear there is no previous string for 6 to extend.
  const struct {
    const char* Name;
    std::string Data;
    std::vector<uint32_t> Pixels;  // empty: corrupt
  } cases[] = {
      {"an entry used as it is made", gif({{4, 3}, {1, 3}, {6, 3}, {5, 3}}, 3), {k1, k1, k1}},
      // Entry 7 fills the 3-bit codes: from then on codes take 4 bits.
      {"entries built on entries",
       gif({{4, 3}, {1, 3}, {2, 3}, {6, 3}, {7, 4}, {5, 4}}, 6),
       {k1, k2, k1, k2, k2, k1}},
      {"clear in the middle", gif({{4, 3}, {1, 3}, {4, 3}, {3, 3}, {5, 3}}, 2), {k1, k3}},
      {"no end code", gif({{4, 3}, {1, 3}, {2, 3}}, 2), {k1, k2}},
      {"a code past the table", gif({{4, 3}, {1, 3}, {7, 3}, {5, 3}}, 3), {}},
      {"an entry right after a clear", gif({{4, 3}, {6, 3}, {5, 3}}, 2), {}},
      {"the end before the last pixel", gif({{4, 3}, {1, 3}, {5, 3}}, 3), {}},
      {"the data ends before the last pixel", gif({{4, 3}, {1, 3}}, 3), {}},
  };
  for (const auto& c : cases) {
    int width = 0, height = 0;
    const std::vector<uint32_t> canvas = Canvas(c.Data, width, height);
    EXPECT_EQ(canvas, c.Pixels) << c.Name;
  }
  // Minimum code sizes outside 1 to 8 name no valid data.
  for (int size : {0, 9, 12}) {
    // These codes decode correctly with size 2, as the case without an end code shows, so the
    // changed size is the only reason for refusal.
    std::string data = gif({{4, 3}, {1, 3}, {2, 3}}, 2);
    // The offset of the code size: 13 bytes of header, 12 of the four-colour table and 10 of the
    // block descriptor.
    data[size_t(13 + 12 + 10)] = char(size);
    int width = 0, height = 0;
    EXPECT_TRUE(Canvas(data, width, height).empty()) << size;
  }
}

// ------------------------------------------------------------------ the image

TEST(GIFImport, SamplesAreDeflatedWhateverTheDocumentSays) {
  TDovudiPDFLibrary1112 pdf;
  TPDFDocument& doc = *pdf.SelectedDocumentObject();
  // The premise of the test: the document itself asks for no compression, so the filter found
  // below comes from the import.
  ASSERT_EQ(DocumentContent(doc).FCompressImages, 0);
  const std::string gif = Screen(9, 6, Colors(64, 3)) + Block(Pattern(0, 0, 9, 6, 64)) + kTrailer;
  TPDFImage* image = ImportImage(doc, gif, 6);
  ASSERT_NE(image, nullptr);
  std::string dict;
  image->FImageDictionary->OutputTo(dict);
  // Runs of white space become one space, so the search does not depend on how the dictionary
  // breaks its lines.
  dict = std::regex_replace(dict, std::regex("\\s+"), " ");
  EXPECT_NE(dict.find("/Width 9 /Height 6 /Name /" + image->FName +
                      " /ColorSpace /DeviceRGB /BitsPerComponent 8 "
                      "/Filter /FlateDecode"),
            std::string::npos)
      << dict;
  EXPECT_EQ(image->FCompress, 0);  // set back after the call
  EXPECT_EQ(image->FImageType, 2);
  // Reads the stream back through the image's object reference, so what is checked is what the
  // document holds: 9 * 6 pixels of 3 bytes, 162 in all.
  const std::string samples =
      FlateDecompress(doc.GetObject(image->FIndRef->ObjNum)->AsStream()->FStream, 1 << 20);
  int width = 0, height = 0;
  const std::vector<uint32_t> canvas = Canvas(gif, width, height);
  ASSERT_EQ(samples.size(), canvas.size() * 3);
  // The bytes pass through uint8_t first, because a negative char would otherwise set all the
  // higher bits of the colour.
  for (size_t i = 0; i < canvas.size(); ++i)
    EXPECT_EQ(uint32_t(uint8_t(samples[3 * i])) << 16 | uint32_t(uint8_t(samples[3 * i + 1])) << 8 |
                  uint8_t(samples[3 * i + 2]),
              canvas[i]);
}

// ------------------------------------------------------------------ bad input

TEST(GIFImport, TruncatedFilesAreRefusedAndLeaveTheDocumentUnchanged) {
  // The second block is interlaced and has its own table, so the cuts also fall inside a local
  // table and interlaced data.
  TGIFBlock local = Pattern(2, 1, 5, 4, 8, true);
  local.LocalColors = Colors(8, 4);
  const std::string gif = Screen(9, 6, Colors(64, 3)) + Extension(0xFE, "note") +
                          Block(Pattern(0, 0, 9, 6, 64)) + Block(local) + kTrailer;
  // A file may end without its trailer after any whole block.
  const size_t firstBlockEnd = gif.size() - kTrailer.size() - Block(local).size();
  // Every shorter prefix is tried, from the empty file on. Each gets a new document, so the object
  // count before the import is not affected by the previous length.
  for (size_t length = 0; length < gif.size(); ++length) {
    TDovudiPDFLibrary1112 pdf;
    const int32_t before = HighestObject(pdf);
    // One byte short of the full file only the trailer is missing, and at firstBlockEnd one whole
    // block is there. A cut one byte earlier than that loses the zero that closes the block's
    // data, and the file is refused.
    const bool whole = length == gif.size() - 1 || length == firstBlockEnd;
    EXPECT_EQ(ImportImage(*pdf.SelectedDocumentObject(), gif.substr(0, length), 6) != nullptr,
              whole)
        << length;
    if (!whole) {
      EXPECT_EQ(HighestObject(pdf), before) << length;
    }
  }
}

TEST(GIFImport, CorruptStructureIsRefused) {
  const std::string screen = Screen(9, 6, Colors(64, 3));
  const std::string block = Block(Pattern(0, 0, 9, 6, 64));
  std::string shortTable = Screen(9, 6, Colors(64, 3));
  // Keeps the 13-byte header and 100 of the 192 bytes that its flags promise for 64 colours.
  shortTable.resize(13 + 100);
  // In the first case a valid block comes before the unknown byte: a picture already decoded does
  // not save a file whose structure breaks later.
  const struct {
    const char* Name;
    std::string Data;
  } cases[] = {
      {"unknown block introducer", screen + block + "\x01" + kTrailer},
      {"no image block", screen + Extension(0xFE, "only a comment") + kTrailer},
      {"trailer only", screen + kTrailer},
      {"zero-size screen", Screen(0, 0, Colors(64, 3)) + block + kTrailer},
      {"global table cut short", shortTable},
      {"extension without a label", screen + "!"},
      {"not a GIF", "GIF89"},
  };
  for (const auto& c : cases) {
    TDovudiPDFLibrary1112 pdf;
    const int32_t before = HighestObject(pdf);
    EXPECT_EQ(ImportImage(*pdf.SelectedDocumentObject(), c.Data, 6), nullptr) << c.Name;
    EXPECT_EQ(HighestObject(pdf), before) << c.Name;
  }
}

TEST(GIFImport, ScreensPastTheLimitAreRefusedBeforeDecoding) {
  // A tiny block on a large screen keeps the file small and shows that the limit applies to the
  // canvas, not to the size of a block or of the data.
  TGIFBlock tiny = Pattern(0, 0, 2, 2, 4);
  tiny.MinCodeSize = 2;
  const std::vector<uint32_t> colors = Colors(4, 2);
  {
    // 65535 x 65535 x 3 bytes is past the default limit.
    TDovudiPDFLibrary1112 pdf;
    EXPECT_EQ(ImportImage(*pdf.SelectedDocumentObject(),
                          Screen(65535, 65535, colors) + Block(tiny) + kTrailer, 6),
              nullptr);
  }
  // 300 x 300 x 3 = 270,000 bytes.
  const std::string gif = Screen(300, 300, colors) + Block(tiny) + kTrailer;
  // One limit below and one above the 270,000 bytes the canvas needs, so the same file is once
  // refused and once accepted.
  for (uint64_t limit : {uint64_t(200000), uint64_t(300000)}) {
    TDovudiPDFLibrary1112 pdf;
    pdf.SelectedDocumentObject()->FStructure->Limits.MaxImageBytes = limit;
    EXPECT_EQ(ImportImage(*pdf.SelectedDocumentObject(), gif, 6) != nullptr, limit > 270000)
        << limit;
    // DecodeGIF takes the limit as an argument, while ImportImage is given it through the
    // document; both must decide alike.
    TPDFBitmap canvas;
    EXPECT_EQ(DecodeGIF(gif, limit, canvas), limit > 270000) << limit;
  }
}

// ------------------------------------------------------------------ fuzzing seeds

// The seeds of the GIF fuzzer are files of these tests; they must keep importing. With
// TESSALY_WRITE_GIF_SEEDS set to a folder, the seeds are written there.
TEST(GIFImport, FuzzSeedsImport) {
  const fs::path folder = fs::path(TESSALY_SOURCE_DIR) / "fuzz" / "seeds" / "fuzz_gif";
  // Writing does not replace the check: the seeds in the source tree are still imported below. The
  // new files are part of that check only if the variable names that same folder.
  if (const char* out = std::getenv("TESSALY_WRITE_GIF_SEEDS")) {
    const std::vector<uint32_t> global = Colors(64, 1);
    TGIFBlock local = Pattern(3, 2, 8, 5, 16);
    local.LocalColors = Colors(16, 9);
    local.MinCodeSize = 4;
    // At (15, 12) with 9 x 7 pixels it would end at (24, 19), so on the 20 x 16 screen only 5 x 4
    // pixels remain.
    TGIFBlock overhang = Pattern(15, 12, 9, 7, 64, true);  // reaches past the screen
    // The seeds built by Block hold literals only. The last one is written by hand with the codes
    // of the test above so that a seed also uses table entries and the change to 4-bit codes. Its
    // length of 11 is given because the descriptor contains zero bytes.
    const std::pair<const char*, std::string> seeds[] = {
        {"blocks.gif", Screen(20, 16, global, 3) + Block(Pattern(0, 0, 20, 16, 64)) + Block(local) +
                           Block(overhang) + kTrailer},
        {"interlaced.gif",
         Screen(7, 11, global) + Block(Pattern(0, 0, 7, 11, 64, true)) + kTrailer},
        {"extensions.gif", Screen(9, 6, global) + Extension(0xFE, "a comment") +
                               Extension(0xF9, std::string("\x01\x0A\x00\x02", 4)) +
                               Block(Pattern(0, 0, 9, 6, 64)) + kTrailer},
        {"no-table.gif", Screen(9, 6, {}) + Block(Pattern(0, 0, 9, 6, 256)) + kTrailer},
        {"entries.gif", Screen(6, 1, {0x000000, 0xFF8000, 0x00FF00, 0x0000FF}) +
                            std::string(",\0\0\0\0\x06\0\x01\0\0\x02", 11) +
                            SubBlocks(PackCodes({{4, 3}, {1, 3}, {2, 3}, {6, 3}, {7, 4}, {5, 4}})) +
                            kTrailer},
    };
    for (const auto& [name, data] : seeds) WriteFile(fs::path(out) / name, data);
  }
  if (!fs::exists(folder)) GTEST_SKIP() << "no seed folder";
  // Counts the files, since an empty folder would otherwise pass without importing anything.
  int seen = 0;
  for (const auto& entry : fs::directory_iterator(folder)) {
    const std::string data = tessaly_test::ReadFile(entry.path());
    // Keeps the seeds small, below 4096 bytes each.
    EXPECT_LT(data.size(), 4096u) << entry.path();
    TDovudiPDFLibrary1112 pdf;
    EXPECT_NE(ImportImage(*pdf.SelectedDocumentObject(), data, 6), nullptr) << entry.path();
    ++seen;
  }
  EXPECT_GT(seen, 0);
}

}  // namespace
}  // namespace tessaly
