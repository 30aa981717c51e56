// Composite (Type 0) fonts: CMaps, CID widths, vertical metrics and CID-to-glyph maps,
// checked against FreeType's own reading of the embedded programs.
#include <ft2build.h>
#include <gtest/gtest.h>
#include FT_FREETYPE_H

#include <cairo.h>

#include <cmath>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "core/DovudiPDFLibraryStructure.h"
#include "render/DovudiPDFLibraryRenderFont.h"

using namespace tessaly;

namespace {

// Builds composite fonts in memory, loads them through TPDFFontLibrary and checks how codes turn
// into CIDs, glyph indices, advances and ink. TComposite links a Type 0 dictionary, its descendant
// and an embedded program; a test adds further entries, such as an Encoding stream or a
// CIDToGIDMap, before it calls Font on the library. The programs come from installed fonts, whose
// absence skips the test, or from a small CID-keyed CFF assembled here byte by byte. Expected
// glyphs for the installed TrueType font come from FreeType, so they do not depend on the code
// under test.
const char* const kDejaVu = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
// This font has CFF outlines, and its CFF table is cut out below to serve as a bare program.
const char* const kNimbusOpenType = "/usr/share/fonts/opentype/urw-base35/NimbusSans-Regular.otf";

// An empty string means "not installed", and the callers skip on it. The overload with an error
// code reports a missing path as false instead of throwing.
std::string ReadIfPresent(const std::string& path) {
  std::error_code error;
  if (!std::filesystem::is_regular_file(path, error)) return {};
  return tessaly_test::ReadFile(path);
}

// FreeType's Unicode lookup in a font program.
uint32_t GlyphOfCharacter(const std::string& program, uint32_t character) {
  FT_Library library = nullptr;
  FT_Face face = nullptr;
  uint32_t glyph = 0;
  FT_Init_FreeType(&library);
  // FreeType reads from the caller's buffer without copying it, so `program` must stay alive while
  // the face is open. Here the face is closed before the function returns.
  if (FT_New_Memory_Face(library, reinterpret_cast<const FT_Byte*>(program.data()),
                         FT_Long(program.size()), 0, &face) == 0) {
    FT_Select_Charmap(face, FT_ENCODING_UNICODE);
    // Glyph 0 means that the font has no such character, and it is also the result when the face
    // cannot be opened. A caller therefore has to check for 0 before using the result as a
    // reference.
    glyph = FT_Get_Char_Index(face, character);
    FT_Done_Face(face);
  }
  // The face has to be released before the library, because closing the library also destroys the
  // faces that are still open.
  FT_Done_FreeType(library);
  return glyph;
}

// A Type 0 font: `type0` is the font dictionary's text without /DescendantFonts, `cidFont`
// the descendant's, whose descriptor embeds `program` under `programKey` (none when empty).
struct TComposite {
  // The arena makes the dictionaries and streams, and the two raw pointers below lead into it, so
  // they are good only as long as this object lives.
  TPDFStructure Arena;
  TPDFDictionary* Font = nullptr;
  TPDFDictionary* CIDFont = nullptr;

  // Both texts must decode to dictionaries, as the results of AsDictionary are used without a
  // check.
  TComposite(const std::string& type0, const std::string& cidFont, const std::string& programKey,
             const std::string& program) {
    Font = Arena.Decode(type0)->AsDictionary();
    CIDFont = Arena.Decode(cidFont)->AsDictionary();
    TPDFDictionary* descriptor =
        Arena.Decode("<< /Type /FontDescriptor /Flags 4 >>")->AsDictionary();
    // Without a key the descriptor has no font program at all, which is how a test describes a
    // font that is not embedded.
    if (!programKey.empty()) descriptor->Add(programKey, Arena.NewStream(program, true));
    CIDFont->Add("FontDescriptor", descriptor);
    // The array refers to the same CIDFont object, so entries that a test adds to it after
    // construction are still seen when the font is loaded.
    Font->Add("DescendantFonts", Arena.NewArray({CIDFont}));
  }
};

// ---- a CID-keyed CFF program built here: glyph 0 is .notdef, glyph g (1..3) is CID
// 100 * g and draws a square of side 100 * g.
void Put16(std::string& out, uint32_t value) {
  // CFF and OpenType store numbers with the high byte first, whatever the byte order of the
  // machine.
  out += char((value >> 8) & 0xFF);
  out += char(value & 0xFF);
}
void Put32(std::string& out, uint32_t value) {
  Put16(out, value >> 16);
  Put16(out, value & 0xFFFF);
}

// An index holds a count, the offset size, one offset more than there are items, and then the
// data. Offsets start at 1 because they count from the byte before the data. For Adobe and
// Identity they are 1, 6 and 14, and the whole index takes 2 + 1 + 12 + 13 = 28 bytes.
std::string CffIndex(const std::vector<std::string>& items) {
  std::string out;
  Put16(out, uint32_t(items.size()));
  // An empty index is the two-byte count alone; writing an offset size after it would shift all
  // that follows.
  if (items.empty()) return out;
  out += char(4);  // offset size
  uint32_t offset = 1;
  Put32(out, offset);
  for (const std::string& item : items) Put32(out, offset += uint32_t(item.size()));
  for (const std::string& item : items) out += item;
  return out;
}

// A dictionary operand in the five-byte form, so that sizes do not depend on values.
std::string CffInt(int32_t value) {
  // Byte 29 announces a 32-bit operand, so each number takes five bytes, even 0.
  std::string out(1, char(29));
  Put32(out, uint32_t(value));
  return out;
}

// A Type 2 number from -107 to 107.
char SmallNumber(int value) { return char(value + 139); }

// Draws from (10, 10) to the right, up and back to the left, and leaves the last edge to endchar,
// which closes the path. Each edge is two steps of side / 2, so an odd side would lose a unit.
std::string SquareCharString(int side) {
  // Numbers past 107 take the two-byte forms.
  auto number = [](int value) {
    if (value >= -107 && value <= 107) return std::string(1, SmallNumber(value));
    // For example, 150 becomes the bytes 247 and 42, read back as 0 * 256 + 42 + 108. The two-byte
    // forms end at 1131 in either direction, so larger steps would need another encoding.
    if (value > 0) return std::string{char(247 + (value - 108) / 256), char((value - 108) % 256)};
    return std::string{char(251 + (-value - 108) / 256), char((-value - 108) % 256)};
  };
  std::string out;
  out += number(10) + number(10) + char(21);                                           // rmoveto
  for (int step = 0; step < 2; ++step) out += number(side / 2) + number(0) + char(5);  // rlineto
  for (int step = 0; step < 2; ++step) out += number(0) + number(side / 2) + char(5);
  for (int step = 0; step < 2; ++step) out += number(-side / 2) + number(0) + char(5);
  out += char(14);  // endchar
  return out;
}

std::string BuildCidKeyedCff() {
  std::string header = {1, 0, 4, 4};
  std::string names = CffIndex({"TestCID"});
  // A CFF program's own strings are numbered from 391, after the standard ones, so these two are
  // 391 and 392 in the top dictionary. Reordering them would swap registry and ordering.
  std::string strings = CffIndex({"Adobe", "Identity"});
  std::string globalSubrs = CffIndex({});
  std::string charset(1, '\0');  // format 0: the CID of glyphs 1..3
  for (uint32_t cid : {100u, 200u, 300u}) Put16(charset, cid);
  std::string fdSelect(1, '\0');  // format 0: every glyph in font dictionary 0
  // One byte for each of the four glyphs. Unlike the charset, this table includes glyph 0.
  fdSelect += std::string(4, '\0');
  // Glyph 0 is a bare endchar and leaves no ink. Adding a glyph means changing the charset, the
  // font dictionary selector and CIDCount as well.
  std::string charStrings = CffIndex({std::string(1, char(14)), SquareCharString(100),
                                      SquareCharString(200), SquareCharString(300)});
  std::string privateDict = CffInt(0) + char(20);  // defaultWidthX 0
  // The top dictionary's size is fixed by the five-byte operands: lay out, then fill in.
  auto topDict = [&](int32_t charsetAt, int32_t charStringsAt, int32_t fdArrayAt,
                     int32_t fdSelectAt) {
    // The ROS operator marks the program as CID-keyed and has to come first in the top dictionary.
    std::string dict = CffInt(391) + CffInt(392) + CffInt(0) + char(12) + char(30);  // ROS
    // CIDCount is one more than the highest CID, here 300.
    dict += CffInt(301) + char(12) + char(34);                                       // CIDCount
    dict += CffInt(charsetAt) + char(15);
    dict += CffInt(charStringsAt) + char(17);
    dict += CffInt(fdArrayAt) + char(12) + char(36);
    dict += CffInt(fdSelectAt) + char(12) + char(37);
    return dict;
  };
  // The Private operator takes the size first and the offset second.
  auto fontDict = [&](int32_t privateAt) {
    return CffInt(int32_t(privateDict.size())) + CffInt(privateAt) + char(18);
  };
  // A trial dictionary with zeros already has its final size: 50 bytes, or 61 as an index. The
  // charset therefore starts at 4 + 18 + 61 + 28 + 2 = 113, the selector at 120 and the
  // charstrings at 125.
  size_t top = CffIndex({topDict(0, 0, 0, 0)}).size();
  size_t charsetAt = header.size() + names.size() + top + strings.size() + globalSubrs.size();
  size_t fdSelectAt = charsetAt + charset.size();
  size_t charStringsAt = fdSelectAt + fdSelect.size();
  size_t fdArrayAt = charStringsAt + charStrings.size();
  size_t privateAt = fdArrayAt + CffIndex({fontDict(0)}).size();
  // The parts must be joined in just the order in which the offsets were added up, as each offset
  // counts from the first byte of the program.
  return header + names +
         CffIndex({topDict(int32_t(charsetAt), int32_t(charStringsAt), int32_t(fdArrayAt),
                           int32_t(fdSelectAt))}) +
         strings + globalSubrs + charset + fdSelect + charStrings +
         CffIndex({fontDict(int32_t(privateAt))}) + privateDict;
}

// The same program inside an OpenType font.
std::string WrapInOpenType(const std::string& cff, uint16_t glyphCount) {
  // The map keeps the tags sorted, as the table directory requires. References such as `head` stay
  // valid while more tables are added, because inserting into a std::map does not move its
  // elements.
  std::map<std::string, std::string> tables;
  tables["CFF "] = cff;
  std::string& head = tables["head"];
  Put32(head, 0x00010000);
  Put32(head, 0x00010000);
  Put32(head, 0);
  // The fixed magic number that every head table carries.
  Put32(head, 0x5F0F3CF5);
  Put16(head, 0);
  // With 1000 units to the em, the squares have the same size as in the bare CFF program.
  Put16(head, 1000);
  head += std::string(16, '\0');
  // The bounding box runs from 0 to 400 in both directions, which holds the largest square with
  // its corner at 310.
  for (int i = 0; i < 4; ++i) Put16(head, i < 2 ? 0 : 400);
  Put16(head, 0);
  Put16(head, 8);
  Put16(head, 2);
  Put16(head, 0);
  Put16(head, 0);
  std::string& hhea = tables["hhea"];
  Put32(hhea, 0x00010000);
  Put16(hhea, 800);
  // The descender is negative and is stored as the 16-bit two's complement.
  Put16(hhea, uint16_t(-200));
  Put16(hhea, 0);
  Put16(hhea, 1000);
  hhea += std::string(22, '\0');
  // This is the number of full entries in hmtx, so it must match the loop below that writes one
  // pair of advance and bearing per glyph.
  Put16(hhea, glyphCount);
  std::string& hmtx = tables["hmtx"];
  for (uint16_t g = 0; g < glyphCount; ++g) {
    Put16(hmtx, 500);
    Put16(hmtx, 0);
  }
  std::string& maxp = tables["maxp"];
  // Version 0.5 of maxp, the form for CFF outlines, holds only the glyph count after the version.
  Put32(maxp, 0x00005000);
  Put16(maxp, glyphCount);
  std::string& post = tables["post"];
  // Version 3 of post carries no glyph names, so no list has to follow the header.
  Put32(post, 0x00030000);
  post += std::string(28, '\0');
  std::string font;
  Put32(font, 0x4F54544F);  // "OTTO"
  Put16(font, uint16_t(tables.size()));
  Put16(font, 0);
  Put16(font, 0);
  Put16(font, 0);
  // Table data starts after the 12-byte header and one 16-byte record per table. With six tables
  // that is 108, a multiple of four, so padding the body alone keeps every table aligned.
  uint32_t offset = uint32_t(12 + 16 * tables.size());
  std::string body;
  for (auto& [tag, data] : tables) {
    font += tag;
    Put32(font, 0);
    Put32(font, offset + uint32_t(body.size()));
    // The record states the length without padding, so it must be written before the zeros are
    // added to the body.
    Put32(font, uint32_t(data.size()));
    body += data;
    while (body.size() % 4) body += '\0';
  }
  return font + body;
}

// The pixels a glyph of `face` inks at 100 units a text space unit.
int InkOf(cairo_font_face_t* face, uint32_t glyph) {
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_A8, 64, 64);
  cairo_t* cr = cairo_create(surface);
  cairo_set_font_face(cr, face);
  cairo_set_font_size(cr, 100);
  // Cairo's y axis points down, so a baseline at 63 leaves the height of the surface for the
  // glyph. The largest square reaches 31 pixels up and to the right and is not clipped.
  cairo_glyph_t shown{glyph, 0, 63};
  cairo_show_glyphs(cr, &shown, 1);
  // Drawing may still be pending, so the surface is flushed before its pixels are read directly.
  cairo_surface_flush(surface);
  const unsigned char* pixels = cairo_image_surface_get_data(surface);
  // Rows can be padded, so the step from one row to the next is the stride and not the width of
  // 64.
  int stride = cairo_image_surface_get_stride(surface), inked = 0;
  for (int y = 0; y < 64; ++y)
    for (int x = 0; x < 64; ++x) inked += pixels[y * stride + x] > 128;
  cairo_destroy(cr);
  cairo_surface_destroy(surface);
  return inked;
}

// The counterpart of reading through a CMap alone: here the font picks the map from its /Encoding,
// so a wrongly loaded encoding shows up as wrong code lengths.
std::vector<std::pair<uint32_t, int>> Codes(const TPDFRenderFont& font, std::string_view text) {
  std::vector<std::pair<uint32_t, int>> codes;
  size_t pos = 0;
  uint32_t code = 0;
  int bytes = 0;
  while (font.NextCode(text, pos, code, bytes)) codes.push_back({code, bytes});
  return codes;
}

}  // namespace

TEST(RenderFontComposite, IdentityHWithACIDToGIDMapAndWidths) {
  std::string program = ReadIfPresent(kDejaVu);
  if (program.empty()) GTEST_SKIP() << "DejaVu is not installed";
  uint32_t glyphA = GlyphOfCharacter(program, 'A'), glyphOmega = GlyphOfCharacter(program, 0x3A9);
  ASSERT_NE(glyphA, 0u);
  // /W mixes its two forms: `1 [500 600]` gives widths to CIDs 1 and 2, `10 20 700` gives one
  // width to eleven CIDs, and `15 [650]` then overlaps that range. Widths are thousandths of a
  // text space unit.
  TComposite composite(
      "<< /Type /Font /Subtype /Type0 /BaseFont /DejaVuSans /Encoding /Identity-H >>",
      "<< /Type /Font /Subtype /CIDFontType2 /BaseFont /DejaVuSans /DW 300 "
      "/W [1 [500 600] 10 20 700 15 [650]] "
      "/CIDSystemInfo << /Registry (Adobe) /Ordering (Identity) /Supplement 0 >> >>",
      "FontFile2", program);
  // CID 1 draws 'A', CID 2 the Omega, CID 3 glyph 3.
  std::string map;
  // The map holds two bytes per CID, high byte first, at position 2 * CID. Four entries make eight
  // bytes, so CID 4 is the first one past its end.
  for (uint32_t glyph : {0u, glyphA, glyphOmega, 3u}) {
    map += char(glyph >> 8);
    map += char(glyph & 0xFF);
  }
  composite.CIDFont->Add("CIDToGIDMap", composite.Arena.NewStream(map, true));
  TPDFFontLibrary library(TPDFLimits{});
  TPDFRenderFont* font = library.Font(composite.Font);
  EXPECT_TRUE(font->Problem().empty()) << font->Problem();
  EXPECT_NE(font->CairoFace(), nullptr);
  EXPECT_FALSE(font->Vertical());
  // The length is given because the text contains zero bytes, at which a plain literal would end.
  auto codes = Codes(*font, std::string("\x00\x01\x00\x02\x00\x0F\x00\x30\x00", 9));
  ASSERT_EQ(codes.size(), 5u);
  EXPECT_EQ(codes[0], std::make_pair(1u, 2));
  EXPECT_EQ(codes[3], std::make_pair(0x30u, 2));
  EXPECT_EQ(codes[4], std::make_pair(0u, 1));  // the odd last byte
  EXPECT_EQ(font->GlyphIndex(1), glyphA);
  EXPECT_EQ(font->GlyphIndex(2), glyphOmega);
  EXPECT_EQ(font->GlyphIndex(3), 3u);
  EXPECT_EQ(font->GlyphIndex(4), 0u);  // past the map
  EXPECT_DOUBLE_EQ(font->Advance(1), 0.5);
  EXPECT_DOUBLE_EQ(font->Advance(2), 0.6);
  EXPECT_DOUBLE_EQ(font->Advance(12), 0.7);
  EXPECT_DOUBLE_EQ(font->Advance(15), 0.65);   // the later entry wins
  EXPECT_DOUBLE_EQ(font->Advance(0x30), 0.3);  // /DW

  // Without a map (or with /Identity) CIDs are glyph indices.
  TComposite identity("<< /Type /Font /Subtype /Type0 /Encoding /Identity-H >>",
                      "<< /Type /Font /Subtype /CIDFontType2 /CIDToGIDMap /Identity >>",
                      "FontFile2", program);
  // The same library now loads a second dictionary with the same program. Its default width of
  // 1000 shows that nothing carried over from the first font's /DW 300.
  TPDFRenderFont* plain = library.Font(identity.Font);
  EXPECT_EQ(plain->GlyphIndex(glyphA), glyphA);
  EXPECT_DOUBLE_EQ(plain->Advance(glyphA), 1.0);  // /DW defaults to 1000
}

TEST(RenderFontComposite, IdentityVHasVerticalMetrics) {
  std::string program = ReadIfPresent(kDejaVu);
  if (program.empty()) GTEST_SKIP() << "DejaVu is not installed";
  // The orders differ: /DW2 gives vy and then w1, while each /W2 entry gives w1, vx and vy. In the
  // list form the three numbers belong to CID 1, and the range form gives one triple to CIDs 5 to
  // 9.
  TComposite composite("<< /Type /Font /Subtype /Type0 /Encoding /Identity-V >>",
                       "<< /Type /Font /Subtype /CIDFontType2 /W [1 [400 500]] /DW2 [900 -1100] "
                       "/W2 [1 [-900 250 800] 5 9 -700 100 600] >>",
                       "FontFile2", program);
  TPDFFontLibrary library(TPDFLimits{});
  TPDFRenderFont* font = library.Font(composite.Font);
  ASSERT_TRUE(font->Vertical());
  // CID 1 is 400 wide, so half its width would be 0.2. The expected 0.25 shows that /W2 overrides
  // the computed value.
  struct TCase {
    uint32_t Code;
    double W1, Vx, Vy;
  } cases[] = {
      {1, -0.9, 0.25, 0.8},  // from /W2's list form
      {2, -1.1, 0.25, 0.9},  // /DW2, vx half the horizontal width (500)
      {7, -0.7, 0.1, 0.6},   // from /W2's range form
      {20, -1.1, 0.5, 0.9},  // /DW2 and half of /DW's 1000
  };
  for (const TCase& c : cases) {
    double w1 = 0, vx = 0, vy = 0;
    font->VerticalMetrics(c.Code, w1, vx, vy);
    EXPECT_DOUBLE_EQ(w1, c.W1) << c.Code;
    EXPECT_DOUBLE_EQ(vx, c.Vx) << c.Code;
    EXPECT_DOUBLE_EQ(vy, c.Vy) << c.Code;
  }
}

TEST(RenderFontComposite, EmbeddedCMapWithOneAndTwoByteCodes) {
  std::string program = ReadIfPresent(kDejaVu);
  if (program.empty()) GTEST_SKIP() << "DejaVu is not installed";
  TComposite composite("<< /Type /Font /Subtype /Type0 >>",
                       "<< /Type /Font /Subtype /CIDFontType2 /W [100 [111] 200 [222]] >>",
                       "FontFile2", program);
  // The codespace ranges tell the lengths apart by the first byte: 00 to 7F stands alone, and 80
  // or above takes a second byte.
  TPDFStream* cmap = composite.Arena.NewStream(
      "/CIDInit /ProcSet findresource begin 12 dict begin begincmap\n"
      "/CMapName /Test-1-2 def\n"
      "2 begincodespacerange <00> <7F> <8000> <FFFF> endcodespacerange\n"
      "2 begincidrange <41> <5A> 100 <8000> <80FF> 200 endcidrange\n"
      "endcmap CMapName currentdict /CMap defineresource pop end end",
      true);
  cmap->Dictionary()->Add("Type", composite.Arena.NewName("CMap"));
  composite.Font->Add("Encoding", cmap);
  TPDFFontLibrary library(TPDFLimits{});
  TPDFRenderFont* font = library.Font(composite.Font);
  EXPECT_TRUE(font->Problem().empty()) << font->Problem();
  auto codes = Codes(*font, std::string("A\x80\x00"
                                        "B\x80\x05",
                                        6));
  ASSERT_EQ(codes.size(), 4u);
  EXPECT_EQ(codes[0], std::make_pair(0x41u, 1));
  EXPECT_EQ(codes[1], std::make_pair(0x8000u, 2));
  EXPECT_EQ(codes[2], std::make_pair(0x42u, 1));
  EXPECT_EQ(codes[3], std::make_pair(0x8005u, 2));
  // Advance and GlyphIndex take character codes and go through the CMap themselves, while /W is
  // keyed by CID. Code 0x41 maps to CID 100 and so gets the width 111.
  EXPECT_DOUBLE_EQ(font->Advance(0x41), 0.111);    // CID 100
  EXPECT_DOUBLE_EQ(font->Advance(0x8000), 0.222);  // CID 200
  EXPECT_EQ(font->GlyphIndex(0x42), 101u);         // identity CIDToGIDMap
  // 0x8005 is five past the start of its range, so the CID, and with it the glyph, is 200 + 5.
  EXPECT_EQ(font->GlyphIndex(0x8005), 205u);
}

TEST(RenderFontComposite, BareCFFWithoutCIDKeysUsesCIDsAsGlyphs) {
  std::string openType = ReadIfPresent(kNimbusOpenType);
  if (openType.empty()) GTEST_SKIP() << "fonts-urw-base35 is not installed";
  // The CFF table of the OpenType font: a name-keyed CFF program.
  auto u16 = [&](size_t at) {
    return (uint32_t(uint8_t(openType[at])) << 8) | uint8_t(openType[at + 1]);
  };
  std::string cff;
  for (uint32_t i = 0; i < u16(4); ++i) {
    // The directory follows a 12-byte header, and each 16-byte record holds a tag, a checksum, an
    // offset and a length. The two 32-bit values at 8 and 12 are put together from 16-bit halves.
    size_t record = 12 + 16 * i;
    if (openType.compare(record, 4, "CFF ") == 0)
      cff = openType.substr((u16(record + 8) << 16) | u16(record + 10),
                            (u16(record + 12) << 16) | u16(record + 14));
  }
  ASSERT_FALSE(cff.empty());
  TComposite composite("<< /Type /Font /Subtype /Type0 /Encoding /Identity-H >>",
                       "<< /Type /Font /Subtype /CIDFontType0 /DW 500 >>", "FontFile3", cff);
  // The Subtype tells the loader what kind of program FontFile3 holds, so it is set before the
  // font is loaded.
  composite.CIDFont->FindValueByKeyName("FontDescriptor")
      ->AsDictionary()
      ->FindValueByKeyName("FontFile3")
      ->AsStream()
      ->Dictionary()
      ->Add("Subtype", composite.Arena.NewName("CIDFontType0C"));
  TPDFFontLibrary library(TPDFLimits{});
  TPDFRenderFont* font = library.Font(composite.Font);
  EXPECT_TRUE(font->Problem().empty()) << font->Problem();
  EXPECT_NE(font->CairoFace(), nullptr);
  // A name-keyed program has no CIDs in its charset, so the CID itself must serve as the glyph
  // index.
  EXPECT_EQ(font->GlyphIndex(34), 34u);
  EXPECT_DOUBLE_EQ(font->Advance(34), 0.5);
}

TEST(RenderFontComposite, NonEmbeddedCJKFontsDrawThroughTheirCharacterCollection) {
  TComposite composite(
      "<< /Type /Font /Subtype /Type0 /BaseFont /MS-Mincho /Encoding /Identity-H >>",
      "<< /Type /Font /Subtype /CIDFontType0 /BaseFont /MS-Mincho "
      "/CIDSystemInfo << /Registry (Adobe) /Ordering (Japan1) /Supplement 4 >> >>",
      "", "");
  TPDFFontLibrary library(TPDFLimits{});
  TPDFRenderFont* font = library.Font(composite.Font);
  EXPECT_NE(font->Problem().find("not embedded"), std::string::npos) << font->Problem();
  // The advance comes from the default width of 1000 and must hold whether or not a substitute
  // font was found, since the text after this glyph is placed by it.
  EXPECT_DOUBLE_EQ(font->Advance(843), 1.0);
  if (!font->CairoFace()) {
    // No CJK font or no CID tables installed: nothing is drawn, and the problem says so.
    EXPECT_EQ(font->GlyphIndex(843), 0u);
    EXPECT_NE(font->Problem().find("not drawn"), std::string::npos);
    return;
  }
  // CID 843 of Adobe-Japan1 is the hiragana letter a (U+3042); the substitute's glyph
  // for it is drawn.
  EXPECT_NE(font->GlyphIndex(843), 0u);
}

TEST(RenderFontComposite, HostileWidthsAndMaps) {
  std::string program = ReadIfPresent(kDejaVu);
  if (program.empty()) GTEST_SKIP() << "DejaVu is not installed";
  // Huge ranges, a list that runs past the last CID, garbage, a backwards range.
  TComposite composite(
      "<< /Type /Font /Subtype /Type0 /Encoding /Identity-H >>",
      "<< /Type /Font /Subtype /CIDFontType2 /DW -5 "
      "/W [0 4294967295 500 4294967290 [1 2 3 4 5 6 7 8 9 10] /x (y) 5 [] 70 3 100 "
      "-4 [9] 99999999999 [9] 20 [/a (b) 42] 30] >>",
      "FontFile2", program);
  // A CIDToGIDMap longer than CIDs go.
  composite.CIDFont->Add("CIDToGIDMap",
                         composite.Arena.NewStream(std::string(300000, '\x01'), true));
  TPDFFontLibrary library(TPDFLimits{});
  TPDFRenderFont* font = library.Font(composite.Font);
  EXPECT_FALSE(font->Problem().empty());
  // The first range, 0 to 4294967295, must still give its width to the CIDs that exist. The broken
  // entries after it must neither undo that nor stop the reading, as `20 [/a (b) 42]` near the end
  // has to take effect.
  EXPECT_DOUBLE_EQ(font->Advance(0x1234), 0.5);
  EXPECT_DOUBLE_EQ(font->Advance(0xFFFF), 0.5);
  EXPECT_DOUBLE_EQ(font->Advance(20), 0);  // not a number: 0
  // The items that are not numbers still take up a CID each, so 42 belongs to 20 + 2 = 22.
  EXPECT_DOUBLE_EQ(font->Advance(22), 0.042);
  EXPECT_EQ(font->GlyphIndex(0xFFFF), 0x0101u);

  // A long /W list loads whole.
  std::string w = "[0 [";
  // The width of CID i is i % 1000, so 99999 gives 999 and 54321 gives 321. A list cut short would
  // show up as the default width of 1000.
  for (int i = 0; i < 100000; ++i) w += std::to_string(i % 1000) + " ";
  w += "]]";
  TComposite big("<< /Type /Font /Subtype /Type0 /Encoding /Identity-H >>",
                 "<< /Type /Font /Subtype /CIDFontType2 /W " + w + " >>", "FontFile2", program);
  TPDFRenderFont* bigFont = library.Font(big.Font);
  EXPECT_TRUE(bigFont->Problem().empty()) << bigFont->Problem();
  EXPECT_DOUBLE_EQ(bigFont->Advance(99999), 0.999);
  EXPECT_DOUBLE_EQ(bigFont->Advance(54321), 0.321);
}

TEST(RenderFontComposite, SelfReferringCMapStreamIsBounded) {
  std::string program = ReadIfPresent(kDejaVu);
  if (program.empty()) GTEST_SKIP() << "DejaVu is not installed";
  TComposite composite("<< /Type /Font /Subtype /Type0 >>",
                       "<< /Type /Font /Subtype /CIDFontType2 >>", "FontFile2", program);
  TPDFStream* cmap =
      composite.Arena.NewStream("1 begincidrange <0000> <FFFF> 0 endcidrange", false);
  // The CMap names itself as its parent. The depth bound has to stop the loading and leave a
  // message, while the stream's own range keeps working.
  cmap->Dictionary()->Add("UseCMap", cmap);
  composite.Font->Add("Encoding", cmap);
  TPDFFontLibrary library(TPDFLimits{});
  TPDFRenderFont* font = library.Font(composite.Font);
  EXPECT_FALSE(font->Problem().empty());
  auto codes = Codes(*font, std::string("\x12\x34", 2));
  ASSERT_EQ(codes.size(), 1u);
  // The range maps each two-byte code to the CID of the same number, and without a CIDToGIDMap the
  // CID is the glyph, so 0x1234 passes through unchanged.
  EXPECT_EQ(font->GlyphIndex(0x1234), 0x1234u);
  cmap->Dictionary()->DeleteEntryByKeyName("UseCMap");
}

TEST(RenderFontComposite, CIDKeyedCFFFindsGlyphsByCID) {
  std::string cff = BuildCidKeyedCff();
  struct TCase {
    std::string Program;
    const char* Subtype;
  } cases[] = {{cff, "CIDFontType0C"}, {WrapInOpenType(cff, 4), "OpenType"}};
  // Both forms hold the same CFF bytes and must give the same ink, whether the program is loaded
  // bare or through the OpenType table directory.
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Subtype);
    TComposite composite("<< /Type /Font /Subtype /Type0 /Encoding /Identity-H >>",
                         "<< /Type /Font /Subtype /CIDFontType0 >>", "FontFile3", c.Program);
    composite.CIDFont->FindValueByKeyName("FontDescriptor")
        ->AsDictionary()
        ->FindValueByKeyName("FontFile3")
        ->AsStream()
        ->Dictionary()
        ->Add("Subtype", composite.Arena.NewName(c.Subtype));
    TPDFFontLibrary library(TPDFLimits{});
    TPDFRenderFont* font = library.Font(composite.Font);
    EXPECT_TRUE(font->Problem().empty()) << font->Problem();
    ASSERT_NE(font->CairoFace(), nullptr);
    // CIDs 100, 200 and 300 draw squares of 0.1, 0.2 and 0.3 text units: at 100 pixels
    // a unit, about 100, 400 and 900 pixels. A CID the program lacks draws nothing.
    int small = InkOf(font->CairoFace(), font->GlyphIndex(100));
    int middle = InkOf(font->CairoFace(), font->GlyphIndex(200));
    int large = InkOf(font->CairoFace(), font->GlyphIndex(300));
    // A side of 100 units is 10 pixels at this size, hence 10 * 10. The tolerances leave room for
    // edges that rendering moves or blurs, yet keep the three sizes well apart, so a mix-up of
    // glyphs cannot pass.
    EXPECT_NEAR(small, 100, 30);
    EXPECT_NEAR(middle, 400, 60);
    EXPECT_NEAR(large, 900, 90);
    // CID 150 lies between two CIDs of the charset, so this fails if a lookup takes the nearest
    // one instead of an exact match.
    EXPECT_EQ(InkOf(font->CairoFace(), font->GlyphIndex(150)), 0);
  }
}
