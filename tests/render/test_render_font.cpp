// Simple fonts, Type 3 fonts, substitutes and the font library, checked against
// FreeType's own reading of the same font programs.
#include <cairo-ft.h>
#include <cairo.h>
#include <ft2build.h>
#include <gtest/gtest.h>
#include FT_FREETYPE_H

#include <cmath>
#include <filesystem>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "core/DovudiPDFLibraryStructure.h"
#include "render/DovudiPDFLibraryFontSubstitute.h"
#include "render/DovudiPDFLibraryRenderFont.h"

using namespace tessaly;

namespace {

// The tests read fonts from fixed system paths and skip when these are missing. The two URW values
// end in a slash because file names are appended to them directly.
const char* const kDejaVu = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
const char* const kUrwType1 = "/usr/share/fonts/type1/urw-base35/";
const char* const kUrwOpenType = "/usr/share/fonts/opentype/urw-base35/";

// An empty string stands for "not there", so a missing file, a directory and a zero-length file
// look the same to the caller. The error_code overload keeps a failed file system query from
// throwing.
std::string ReadIfPresent(const std::string& path) {
  std::error_code error;
  if (!std::filesystem::is_regular_file(path, error)) return {};
  return tessaly_test::ReadFile(path);
}

// Declares `data` in the scope of the caller, so the macro cannot be wrapped in a block of its
// own. GTEST_SKIP returns from the enclosing function, which means the macro belongs directly in a
// test body and before anything that needs the font. The path expression is evaluated twice.
#define REQUIRE_FILE(data, path)          \
  std::string data = ReadIfPresent(path); \
  if (data.empty()) GTEST_SKIP() << (std::string(path) + " is not installed")

// FreeType's view of a font program, to judge the glyphs the engine picks.
class TOracle {
 public:
  // FreeType does not copy a memory font but keeps reading from the buffer it was given. The
  // oracle therefore takes its own copy of the bytes first and opens the face on that copy, so a
  // caller may pass a temporary string.
  explicit TOracle(const std::string& data) : FData(data) {
    FT_Init_FreeType(&FLibrary);
    if (FT_New_Memory_Face(FLibrary, reinterpret_cast<const FT_Byte*>(FData.data()),
                           FT_Long(FData.size()), 0, &FFace) != 0)
      FFace = nullptr;
  }
  ~TOracle() {
    // The face goes before the library, because FT_Done_FreeType also destroys the faces that are
    // still open and would leave FFace dangling.
    if (FFace) FT_Done_Face(FFace);
    FT_Done_FreeType(FLibrary);
  }
  // False when FreeType could not open the program. Advance() dereferences the face, so it may be
  // called only when this is true.
  bool Valid() const { return FFace != nullptr; }
  // Yields 0 for a name the font lacks, which is also the index of .notdef. A comparison with this
  // value can thus pass on two failures, so several tests also check that the glyph is not 0.
  uint32_t ByName(const char* name) const { return FT_Get_Name_Index(FFace, name); }
  // Selects the Unicode charmap before each lookup, so the answer does not depend on which charmap
  // FreeType made current on opening. A character without a mapping gives 0.
  uint32_t ByUnicode(uint32_t u) const {
    FT_Select_Charmap(FFace, FT_ENCODING_UNICODE);
    return FT_Get_Char_Index(FFace, u);
  }
  // The advance in ems.
  double Advance(uint32_t glyph) const {
    // FT_LOAD_NO_SCALE leaves the metrics in font units and needs no size to be set. Dividing by
    // the units per em then gives ems: 512 units in a font of 2048 per em become 0.25.
    FT_Load_Glyph(FFace, glyph, FT_LOAD_NO_SCALE);
    return double(FFace->glyph->metrics.horiAdvance) / FFace->units_per_EM;
  }
  FT_Face Face() const { return FFace; }

 private:
  // Backs FFace, so it must stay unchanged for as long as the face is open.
  std::string FData;
  FT_Library FLibrary = nullptr;
  FT_Face FFace = nullptr;
};

// A font dictionary from its text, with a descriptor holding `program` under `key`.
TPDFDictionary* MakeFont(TPDFStructure& arena, const std::string& text,
                         const std::string& programKey = {}, const std::string& program = {},
                         const std::string& descriptorText = "<< /Flags 32 >>") {
  // The caller gets a plain pointer and never frees it; each test keeps the arena alive for as
  // long as it uses the font.
  TPDFDictionary* font = arena.Decode(text)->AsDictionary();
  TPDFDictionary* descriptor = arena.Decode(descriptorText)->AsDictionary();
  // An empty key and an empty program are different cases. Without a key the descriptor has no
  // font program at all, which makes the font a non-embedded one; with a key and no bytes it holds
  // a stream that is empty.
  if (!programKey.empty()) {
    TPDFStream* stream = arena.NewStream(program, true);
    descriptor->Add(programKey, stream);
  }
  font->Add("FontDescriptor", descriptor);
  return font;
}

// The table of an OpenType font with tag `tag`.
std::string SfntTable(const std::string& font, const char* tag) {
  // The casts to uint8_t matter where char is signed: a byte of 0x80 or more would otherwise be
  // sign-extended and spoil the upper bits.
  auto u16 = [&](size_t at) { return (uint32_t(uint8_t(font[at])) << 8) | uint8_t(font[at + 1]); };
  auto u32 = [&](size_t at) { return (u16(at) << 16) | u16(at + 2); };
  if (font.size() < 12) return {};
  uint32_t tables = u16(4);
  // The second condition stops at the last record that fits in the data, whatever table count the
  // header gives.
  for (uint32_t i = 0; i < tables && 12 + 16 * (i + 1) <= font.size(); ++i) {
    size_t record = 12 + 16 * i;
    if (font.compare(record, 4, tag) == 0) return font.substr(u32(record + 8), u32(record + 12));
  }
  return {};
}

// ---- a small TrueType font built here: a triangle for every glyph, chosen cmaps and
// (optionally) glyph names in a format 2 post table.
struct TCmapTable {
  // Platform and encoding together tell a reader how to interpret the codes: the tests use (3,0)
  // for Windows symbol fonts and (1,0) for Mac Roman.
  uint16_t Platform;
  uint16_t Encoding;
  // The ordered map matters, because format 4 wants its segments sorted by code and CmapFormat4
  // writes them in the order of this map.
  std::map<uint32_t, uint16_t> Codes;  // code -> glyph
};

// OpenType numbers are big-endian, so the high byte goes first. Bits above the lowest 16 are
// dropped; negative values are passed as their two's complement, for example uint16_t(-200).
void Put16(std::string& out, uint32_t value) {
  out += char((value >> 8) & 0xFF);
  out += char(value & 0xFF);
}
void Put32(std::string& out, uint32_t value) {
  Put16(out, value >> 16);
  Put16(out, value & 0xFFFF);
}

// Gives each code a segment of its own, with equal start and end, so that any set of codes can be
// written without looking for runs. The glyph comes from adding the segment's delta to the code
// modulo 65536: for code 0xF021 and glyph 1 the delta is 0x0FE0, and 0xF021 + 0x0FE0 = 0x10001,
// which wraps to 1.
std::string CmapFormat4(const std::map<uint32_t, uint16_t>& codes) {
  std::vector<std::pair<uint16_t, uint16_t>> segments(codes.begin(), codes.end());
  // Format 4 requires a last segment that ends at 0xFFFF. The codes passed in must stay below that
  // value for the order to hold.
  segments.push_back({0xFFFF, 0});
  uint16_t count = uint16_t(segments.size());
  std::string table;
  Put16(table, 4);
  // Length of the subtable: seven 16-bit header fields, one 16-bit pad and four 16-bit arrays make
  // 16 + 8 * count bytes. Seven codes plus the closing segment give 80.
  Put16(table, 16 + 8 * count);
  Put16(table, 0);
  Put16(table, count * 2);
  Put16(table, 2);
  Put16(table, 0);
  Put16(table, count * 2 - 2);
  for (auto& s : segments) Put16(table, s.first);  // end codes
  // The format has a reserved zero word between the end codes and the start codes; without it the
  // arrays that follow would be read two bytes off.
  Put16(table, 0);
  for (auto& s : segments) Put16(table, s.first);  // start codes
  // The closing segment gets delta 1, so that 0xFFFF + 1 wraps to glyph 0, the missing glyph.
  for (auto& s : segments) Put16(table, s.first == 0xFFFF ? 1 : uint16_t(s.second - s.first));
  // A zero range offset says that the glyph follows from the delta alone, so no glyph array has to
  // come after this one.
  for (size_t i = 0; i < segments.size(); ++i) Put16(table, 0);
  return table;
}

// Fills the tables by name first and writes the directory and the bodies at the end, when the
// sizes are known. Glyph 0 gets a triangle like the others. If `glyphNames` is not empty it needs
// an entry for each glyph; the first one is not read, because glyph 0 takes the standard name
// .notdef.
std::string BuildTrueType(uint16_t glyphCount, const std::vector<TCmapTable>& cmaps,
                          const std::vector<std::string>& glyphNames = {}) {
  std::map<std::string, std::string> tables;
  std::string& head = tables["head"];
  Put32(head, 0x00010000);
  Put32(head, 0x00010000);
  Put32(head, 0);
  Put32(head, 0x5F0F3CF5);
  Put16(head, 0);
  Put16(head, 1000);  // units per em
  // Two 8-byte dates, creation and modification. The four values after the next two zero words...
  head += std::string(16, '\0');
  Put16(head, 0);
  Put16(head, 0);
  Put16(head, 500);
  Put16(head, 700);
  Put16(head, 0);
  Put16(head, 8);
  Put16(head, 2);
  // Short format: loca stores each offset divided by two, so glyph records must start at even
  // offsets.
  Put16(head, 0);  // short loca
  Put16(head, 0);
  std::string& hhea = tables["hhea"];
  Put32(hhea, 0x00010000);
  Put16(hhea, 800);
  Put16(hhea, uint16_t(-200));
  Put16(hhea, 0);
  Put16(hhea, 1000);
  hhea += std::string(22, '\0');
  // The number of full entries in hmtx. As it equals the glyph count, no glyph shares the advance
  // of the last entry.
  Put16(hhea, glyphCount);
  std::string& hmtx = tables["hmtx"];
  for (uint16_t g = 0; g < glyphCount; ++g) {
    // Each glyph gets a different advance, so that a wrong glyph also shows in the width: glyph 5
    // has 150 units, or 0.15 em.
    Put16(hmtx, 100 + 10 * g);  // advance: 100 + 10 * glyph
    Put16(hmtx, 0);
  }
  std::string& maxp = tables["maxp"];
  Put32(maxp, 0x00010000);
  Put16(maxp, glyphCount);
  Put16(maxp, 3);
  Put16(maxp, 1);
  Put16(maxp, 0);
  Put16(maxp, 0);
  Put16(maxp, 2);
  maxp += std::string(16, '\0');
  std::string& glyf = tables["glyf"];
  std::string& loca = tables["loca"];
  for (uint16_t g = 0; g < glyphCount; ++g) {
    // A glyph record takes 30 bytes with its padding, so the stored values run 0, 15, 30 and so
    // on.
    Put16(loca, uint16_t(glyf.size() / 2));
    Put16(glyf, 1);  // one contour
    Put16(glyf, 0);
    Put16(glyf, 0);
    Put16(glyf, 500);
    Put16(glyf, 700);
    Put16(glyf, 2);                  // last point
    Put16(glyf, 0);                  // no instructions
    glyf += std::string(3, '\x01');  // on-curve points, coordinates as 16-bit deltas
    // Coordinates are deltas from the previous point, first all x and then all y. 0, 500, -250 and
    // 0, 0, 700 give the points (0,0), (500,0) and (250,700), which fit the box 0 0 500 700 above.
    Put16(glyf, 0);
    Put16(glyf, 500);
    Put16(glyf, uint16_t(-250));
    Put16(glyf, 0);
    Put16(glyf, 0);
    Put16(glyf, 700);
    // The record has 29 bytes without this one: 10 of header, 2 for the last point, 2 for the
    // instruction length, 3 flags and 12 of coordinates.
    glyf += '\0';  // even length
  }
  // loca has one entry more than there are glyphs, since a glyph's length is the difference
  // between its own entry and the next.
  Put16(loca, uint16_t(glyf.size() / 2));
  std::string& cmap = tables["cmap"];
  Put16(cmap, 0);
  Put16(cmap, uint16_t(cmaps.size()));
  std::string subtables;
  for (const TCmapTable& table : cmaps) {
    Put16(cmap, table.Platform);
    Put16(cmap, table.Encoding);
    // Offsets count from the start of the cmap table: 4 bytes of header, 8 for each encoding
    // record, then the subtables written so far. A single subtable therefore starts at 12.
    Put32(cmap, uint32_t(4 + 8 * cmaps.size() + subtables.size()));
    subtables += CmapFormat4(table.Codes);
  }
  cmap += subtables;
  std::string& post = tables["post"];
  // Version 3 says that the font carries no glyph names; version 2 is followed by an index for
  // each glyph and the name strings.
  Put32(post, glyphNames.empty() ? 0x00030000 : 0x00020000);
  post += std::string(28, '\0');
  if (!glyphNames.empty()) {
    Put16(post, glyphCount);
    // Indices below 258 mean the standard Macintosh names, of which 0 is .notdef. Own names count
    // from 258, so glyph 1 takes the first string, glyph 2 the second.
    for (uint16_t g = 0; g < glyphCount; ++g) Put16(post, g == 0 ? 0 : 258 + g - 1);
    for (uint16_t g = 1; g < glyphCount; ++g) {
      // Names are stored with a length byte in front and no terminator, so none may be longer than
      // 255 bytes.
      post += char(glyphNames[g].size());
      post += glyphNames[g];
    }
  }
  // The code above has already created an entry for cmap. It is taken out before the tables are
  // counted, so that the font has no cmap at all instead of one without subtables.
  if (cmaps.empty()) tables.erase("cmap");

  std::string font;
  Put32(font, 0x00010000);
  Put16(font, uint16_t(tables.size()));
  Put16(font, 0);
  Put16(font, 0);
  Put16(font, 0);
  // The bodies follow the 12-byte header and one 16-byte record per table: with all eight tables
  // they start at 140, without cmap at 124.
  uint32_t offset = uint32_t(12 + 16 * tables.size());
  std::string body;
  // The map yields the tags in ascending order, which is the order the table directory has to
  // have.
  for (auto& [tag, data] : tables) {
    font += tag;
    Put32(font, 0);
    // The body is padded to a multiple of four after each table, so each one starts on a 4-byte
    // boundary. The length written next is the one without padding.
    Put32(font, offset + uint32_t(body.size()));
    Put32(font, uint32_t(data.size()));
    body += data;
    while (body.size() % 4) body += '\0';
  }
  return font + body;
}

}  // namespace

// ---------------------------------------------------------------- TrueType

TEST(RenderFontTrueType, WinAnsiAndDifferencesThroughTheUnicodeCmap) {
  REQUIRE_FILE(program, kDejaVu);
  TOracle oracle(program);
  ASSERT_TRUE(oracle.Valid());
  TPDFStructure arena;
  TPDFDictionary* dict =
      MakeFont(arena,
               "<< /Type /Font /Subtype /TrueType /BaseFont /ABCDEF+DejaVuSans /FirstChar 65 "
               "/Widths [600 700] /Encoding << /BaseEncoding /WinAnsiEncoding "
               "/Differences [66 /uni03A9 /g36 /Euro.alt /nosuchglyph] >> >>",
               "FontFile2", program, "<< /Flags 32 /MissingWidth 250 >>");
  TPDFFontLibrary library(TPDFLimits{});
  TPDFRenderFont* font = library.Font(dict);
  ASSERT_NE(font, nullptr);
  EXPECT_TRUE(font->Problem().empty()) << font->Problem();
  EXPECT_NE(font->CairoFace(), nullptr);
  EXPECT_FALSE(font->IsType3());
  // A program with a cairo face is expected to need no scaling of its own: one unit of the glyph
  // space is one em.
  TPDFMatrix em = font->EmMatrix();
  EXPECT_EQ(em.a, 1);
  EXPECT_EQ(em.d, 1);
  // Codes A, 0x80, 0xE9 and 0x92 come from WinAnsiEncoding. From B on, /Differences takes over: a
  // uniXXXX name by its code point, g36 as glyph number 36, Euro.alt without its suffix as the
  // Euro, and an unknown name as glyph 0.
  struct TCase {
    uint32_t Code;
    uint32_t Glyph;
  } cases[] = {
      {'A', oracle.ByUnicode('A')},    {0x80, oracle.ByUnicode(0x20AC)},
      {0xE9, oracle.ByUnicode(0xE9)},  {0x92, oracle.ByUnicode(0x2019)},
      {'B', oracle.ByUnicode(0x3A9)},  {'C', 36},
      {'D', oracle.ByUnicode(0x20AC)}, {'E', 0},
  };
  for (const TCase& c : cases) EXPECT_EQ(font->GlyphIndex(c.Code), c.Glyph) << "code " << c.Code;
  // Rules out that the comparison above passed because both sides found nothing.
  EXPECT_NE(font->GlyphIndex('A'), 0u);
  // /Widths counts in thousandths of an em from /FirstChar, so A (65) has 600 / 1000 and B has 700
  // / 1000.
  EXPECT_DOUBLE_EQ(font->Advance('A'), 0.6);
  EXPECT_DOUBLE_EQ(font->Advance('B'), 0.7);
  EXPECT_DOUBLE_EQ(font->Advance('C'), 0.25);  // past /Widths: /MissingWidth
  // One byte a code.
  std::string text("A\x00\xFF", 3);
  size_t pos = 0;
  uint32_t code = 0;
  int bytes = 0;
  std::vector<uint32_t> codes;
  // The end of the text must show in the return value, because 0 is a valid code, as the middle
  // byte of this text proves.
  while (font->NextCode(text, pos, code, bytes)) {
    EXPECT_EQ(bytes, 1);
    codes.push_back(code);
  }
  EXPECT_EQ(codes, (std::vector<uint32_t>{'A', 0, 0xFF}));
  // The same dictionary answers the same font.
  EXPECT_EQ(library.Font(dict), font);
}

TEST(RenderFontTrueType, WithoutEncodingCodesGoThroughTheCmapAndWidthsComeFromTheProgram) {
  REQUIRE_FILE(program, kDejaVu);
  TOracle oracle(program);
  TPDFStructure arena;
  TPDFDictionary* dict = MakeFont(
      arena, "<< /Type /Font /Subtype /TrueType /BaseFont /DejaVuSans >>", "FontFile2", program);
  TPDFFontLibrary library(TPDFLimits{});
  TPDFRenderFont* font = library.Font(dict);
  // These codes have the same value in Latin-1 and Unicode, so the oracle can look them up
  // unchanged.
  for (uint32_t code : {uint32_t('a'), uint32_t('Z'), uint32_t(0xE4)}) {
    uint32_t glyph = oracle.ByUnicode(code);
    EXPECT_EQ(font->GlyphIndex(code), glyph);
    EXPECT_NEAR(font->Advance(code), oracle.Advance(glyph), 1e-9);
  }
}

TEST(RenderFontTrueType, SymbolicCmapsMacCmapsPostNamesAndNoCmap) {
  // Glyph g sits at 0xF020 + g in the (3,0) cmap of one font, at code g + 0x40 in the
  // (1,0) cmap of another, and is named "glyphN" in a third without any cmap.
  TCmapTable symbol{3, 0, {}}, mac{1, 0, {}};
  // Starts at 1, so that 0 remains free to mean "no glyph" in the expected values.
  for (uint16_t g = 1; g < 8; ++g) {
    // Code 0x21 is thus found at 0xF021 as glyph 1, while 0x41 would need 0xF041, which is not
    // mapped, and gives 0.
    symbol.Codes[0xF020 + g] = g;
    // 'A' is 0x41 and lands on glyph 1, 'D' on glyph 4.
    mac.Codes[0x40 + g] = g;
  }
  std::vector<std::string> names = {".notdef", "glyph1", "glyph2", "glyph3",
                                    "glyph4",  "glyph5", "glyph6", "glyph7"};
  struct TCase {
    std::string Program;
    std::string Encoding;
    uint32_t Flags;
    std::map<uint32_t, uint32_t> Expected;  // code -> glyph
  } cases[] = {
      // Symbolic, no /Encoding: codes at 0xF000 + code in the (3,0) cmap.
      {BuildTrueType(8, {symbol}), "", 4, {{0x21, 1}, {0x27, 7}, {0x41, 0}}},
      // A nonsymbolic font with an /Encoding still finds unnamed codes in the (3,0) cmap.
      {BuildTrueType(8, {symbol}), "/Encoding /WinAnsiEncoding", 32, {{0x22, 2}}},
      // The Mac cmap: names through their MacRoman codes, codes as they are without /Encoding.
      {BuildTrueType(8, {mac}), "/Encoding /MacRomanEncoding", 32, {{'A', 1}, {'C', 3}}},
      {BuildTrueType(8, {mac}), "/Encoding /WinAnsiEncoding", 32, {{'B', 2}}},
      {BuildTrueType(8, {mac}), "", 4, {{'D', 4}}},
      // Names of the post table through /Differences.
      {BuildTrueType(8, {}, names),
       "/Encoding << /Differences [65 /glyph5 /glyph2 /nothing] >>",
       4,
       {{'A', 5}, {'B', 2}, {'C', 0}}},
      // No cmap, no names: the code is the glyph.
      {BuildTrueType(8, {}), "", 4, {{3, 3}, {7, 7}, {9, 0}}},
  };
  for (const TCase& c : cases) {
    TPDFStructure arena;
    TPDFDictionary* dict =
        MakeFont(arena, "<< /Type /Font /Subtype /TrueType /BaseFont /Built " + c.Encoding + " >>",
                 "FontFile2", c.Program, "<< /Flags " + std::to_string(c.Flags) + " >>");
    TPDFFontLibrary library(TPDFLimits{});
    TPDFRenderFont* font = library.Font(dict);
    EXPECT_TRUE(font->Problem().empty()) << font->Problem();
    for (auto [code, glyph] : c.Expected) {
      EXPECT_EQ(font->GlyphIndex(code), glyph) << c.Encoding << " code " << code;
      // Without /Widths the program's advances hold: 100 + 10 * glyph per 1000 units.
      if (glyph) {
        // Glyph 5 gives 150 / 1000 = 0.15. Codes without a glyph are left out, so their advance is
        // not tested here.
        EXPECT_NEAR(font->Advance(code), (100 + 10 * glyph) / 1000.0, 1e-9);
      }
    }
  }
}

// ---------------------------------------------------------------- Type 1 and CFF

TEST(RenderFontType1, EmbeddedProgramsFindGlyphsByName) {
  REQUIRE_FILE(type1, std::string(kUrwType1) + "NimbusSans-Regular.t1");
  REQUIRE_FILE(openType, std::string(kUrwOpenType) + "NimbusSans-Regular.otf");
  // A FontFile3 of subtype Type1C holds the bare CFF data without the OpenType wrapper, so the
  // same font serves for both forms.
  std::string bareCff = SfntTable(openType, "CFF ");
  ASSERT_FALSE(bareCff.empty());
  struct TProgram {
    const char* Subtype;
    const char* Key;
    std::string Data;
    const char* Extra;  // the FontFile3 subtype
  } programs[] = {
      {"Type1", "FontFile", type1, ""},
      {"Type1", "FontFile3", bareCff, "Type1C"},
      {"Type1", "FontFile3", openType, "OpenType"},
      {"MMType1", "FontFile", type1, ""},
  };
  for (const TProgram& p : programs) {
    TOracle oracle(p.Data);
    ASSERT_TRUE(oracle.Valid()) << p.Key << p.Extra;
    TPDFStructure arena;
    TPDFDictionary* dict =
        MakeFont(arena,
                 std::string("<< /Type /Font /Subtype /") + p.Subtype +
                     " /BaseFont /XYZABC+NimbusSans-Regular /FirstChar 32 /Widths [278] "
                     "/Encoding << /Differences [65 /Aring /uni00E9 /nosuch] >> >>",
                 p.Key, p.Data);
    // MakeFont adds the stream without a /Subtype, which a FontFile3 needs to tell its formats
    // apart. It has to be set before the library loads the font.
    if (*p.Extra) {
      TPDFDictionary* descriptor = dict->FindValueByKeyName("FontDescriptor")->AsDictionary();
      descriptor->FindValueByKeyName("FontFile3")
          ->AsStream()
          ->Dictionary()
          ->Add("Subtype", arena.NewName(p.Extra));
    }
    TPDFFontLibrary library(TPDFLimits{});
    TPDFRenderFont* font = library.Font(dict);
    SCOPED_TRACE(std::string(p.Key) + " " + p.Extra);
    EXPECT_TRUE(font->Problem().empty()) << font->Problem();
    EXPECT_NE(font->CairoFace(), nullptr);
    // /Differences by name, a uniXXXX name through the Unicode charmap, StandardEncoding
    // for the rest of a nonsymbolic font (0x27 is quoteright there, 0xAE fi).
    EXPECT_EQ(font->GlyphIndex('A'), oracle.ByName("Aring"));
    EXPECT_NE(font->GlyphIndex('A'), 0u);
    // The expected glyph is looked up by name although the dictionary says uni00E9, which shows
    // that both ways lead to the same glyph.
    EXPECT_EQ(font->GlyphIndex('B'), oracle.ByName("eacute"));
    EXPECT_EQ(font->GlyphIndex('C'), 0u);
    EXPECT_EQ(font->GlyphIndex('a'), oracle.ByName("a"));
    EXPECT_EQ(font->GlyphIndex(0x27), oracle.ByName("quoteright"));
    EXPECT_EQ(font->GlyphIndex(0xAE), oracle.ByName("fi"));
    // /Widths has a single entry, for code 32, so this is the only code with a width.
    EXPECT_DOUBLE_EQ(font->Advance(32), 0.278);
    EXPECT_DOUBLE_EQ(font->Advance('a'), 0);  // past /Widths, no /MissingWidth
  }
}

TEST(RenderFontType1, SymbolicProgramsUseTheirOwnEncoding) {
  REQUIRE_FILE(program, std::string(kUrwType1) + "StandardSymbolsPS.t1");
  TOracle oracle(program);
  TPDFStructure arena;
  TPDFDictionary* dict = MakeFont(arena,
                                  "<< /Type /Font /Subtype /Type1 /BaseFont /Symbol "
                                  "/Encoding << /Differences [66 /gamma] >> >>",
                                  "FontFile", program, "<< /Flags 4 >>");
  TPDFFontLibrary library(TPDFLimits{});
  TPDFRenderFont* font = library.Font(dict);
  EXPECT_TRUE(font->Problem().empty()) << font->Problem();
  // The dictionary gives no base encoding, so code 'a' can reach alpha only through the encoding
  // inside the program.
  EXPECT_EQ(font->GlyphIndex('a'), oracle.ByName("alpha"));
  EXPECT_EQ(font->GlyphIndex('A'), oracle.ByName("Alpha"));
  // /Differences wins over the program's own encoding, which has Beta at this code.
  EXPECT_EQ(font->GlyphIndex('B'), oracle.ByName("gamma"));
  EXPECT_NE(font->GlyphIndex('a'), 0u);
  // No /Widths: the program's advances.
  EXPECT_NEAR(font->Advance('a'), oracle.Advance(oracle.ByName("alpha")), 1e-9);
}

// ---------------------------------------------------------------- substitutes

TEST(RenderFontSubstitute, StandardNamesAndAliasesChooseTheURWFamilies) {
  // One of the two packages is enough, since the test compares file names without their extension.
  if (!std::filesystem::exists(kUrwOpenType) && !std::filesystem::exists(kUrwType1))
    GTEST_SKIP() << "fonts-urw-base35 is not installed";
  struct TCase {
    const char* BaseFont;
    uint32_t Flags;
    const char* FileStem;  // the file the substitute comes from, without extension
  } cases[] = {
      {"Helvetica-Bold", 0, "NimbusSans-Bold"},
      {"ABCDEF+Helvetica-Oblique", 0, "NimbusSans-Italic"},
      {"Arial,BoldItalic", 0, "NimbusSans-BoldItalic"},
      {"ArialMT", 0, "NimbusSans-Regular"},
      {"Times-Roman", 0, "NimbusRoman-Regular"},
      {"TimesNewRomanPS-BoldMT", 0, "NimbusRoman-Bold"},
      {"CourierNewPSMT", 0, "NimbusMonoPS-Regular"},
      {"Courier-BoldOblique", 0, "NimbusMonoPS-BoldItalic"},
      {"Symbol", 4, "StandardSymbolsPS"},
      {"ZapfDingbats", 4, "D050000L"},
      {"NoSuchFontAnywhere", 2, "NimbusRoman-Regular"},   // serif flag
      {"NoSuchFontAnywhere", 1, "NimbusMonoPS-Regular"},  // fixed pitch
      {"NoSuchFontAnywhere", 0, "NimbusSans-Regular"},
      {"NoSuchFontAnywhere", 0x40000, "NimbusSans-Bold"},  // force bold
  };
  // The four rows with an unknown name differ in nothing but their flags, so these alone must
  // account for the different results.
  for (const TCase& c : cases) {
    TPDFFontTraits traits;
    traits.BaseFont = c.BaseFont;
    traits.Flags = c.Flags;
    std::optional<TPDFSubstituteFont> found = FindSubstituteFont(traits);
    ASSERT_TRUE(found.has_value()) << c.BaseFont;
    EXPECT_EQ(std::filesystem::path(found->Path).stem().string(), c.FileStem) << c.BaseFont;
  }
  // A subset tag is six capital letters and a plus sign; the lower-case f in the next line makes
  // it part of the name.
  EXPECT_EQ(StripSubsetTag("ABCDEF+Foo"), "Foo");
  EXPECT_EQ(StripSubsetTag("ABCDEf+Foo"), "ABCDEf+Foo");
  EXPECT_EQ(StandardFamilyOf("Arial-BoldItalicMT"), TPDFStandardFamily::Sans);
  EXPECT_EQ(StandardFamilyOf("TimesNewRoman,Bold"), TPDFStandardFamily::Serif);
  EXPECT_EQ(StandardFamilyOf("Calibri"), TPDFStandardFamily::None);
}

TEST(RenderFontSubstitute, InstalledFontsAreFoundByTheirOwnName) {
  if (!std::filesystem::exists(kDejaVu)) GTEST_SKIP() << "DejaVu is not installed";
  TPDFFontTraits traits;
  traits.BaseFont = "DejaVuSans-Bold";
  std::optional<TPDFSubstituteFont> found = FindSubstituteFont(traits);
  ASSERT_TRUE(found.has_value());
  // The font's own file is expected here, not a URW font of a similar style.
  EXPECT_EQ(std::filesystem::path(found->Path).filename(), "DejaVuSans-Bold.ttf");
}

TEST(RenderFontSubstitute, NonEmbeddedStandardFontsKeepTheirMetricsAndNames) {
  REQUIRE_FILE(afm, std::string(kUrwType1) + "NimbusSans-Bold.afm");
  TPDFStructure arena;
  // Built without MakeFont, so that the dictionary has no descriptor, no widths and no program:
  // glyphs and metrics must all come from the engine.
  TPDFDictionary* dict = arena
                             .Decode(
                                 "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica-Bold "
                                 "/Encoding /WinAnsiEncoding >>")
                             ->AsDictionary();
  TPDFFontLibrary library(TPDFLimits{});
  TPDFRenderFont* font = library.Font(dict);
  // A substitute counts as a problem to report even if the text can be drawn; the message must
  // also name the font used instead.
  EXPECT_NE(font->Problem().find("not embedded"), std::string::npos) << font->Problem();
  EXPECT_NE(font->Problem().find("Nimbus Sans Bold"), std::string::npos) << font->Problem();
  ASSERT_NE(font->CairoFace(), nullptr);

  // Repeats the search with the same name, so that the oracle reads the very file the engine
  // should have picked.
  TPDFFontTraits traits;
  traits.BaseFont = "Helvetica-Bold";
  std::optional<TPDFSubstituteFont> chosen = FindSubstituteFont(traits);
  ASSERT_TRUE(chosen.has_value());
  TOracle oracle(tessaly_test::ReadFile(chosen->Path));
  EXPECT_EQ(font->GlyphIndex('A'), oracle.ByName("A"));
  EXPECT_EQ(font->GlyphIndex(0x80), oracle.ByName("Euro"));
  EXPECT_EQ(font->GlyphIndex(0xE9), oracle.ByName("eacute"));
  EXPECT_NE(font->GlyphIndex(0x80), 0u);

  // Widths as the standard font metrics say: the AFM's WX of each glyph.
  std::map<std::string, int> widths;
  std::istringstream lines(afm);
  std::string line;
  while (std::getline(lines, line)) {
    // A metrics line looks like "C 65 ; WX 722 ; N A ; B ...". The name runs from three characters
    // after " N " to the next blank; stoi skips the blank after WX and stops at the semicolon.
    size_t wx = line.find("WX "), n = line.find(" N ");
    // The test for "C " at the start drops headers and kerning lines but keeps glyphs without a
    // code, which are listed as C -1.
    if (line.rfind("C ", 0) != 0 || wx == std::string::npos || n == std::string::npos) continue;
    std::string name = line.substr(n + 3, line.find(' ', n + 3) - n - 3);
    widths[name] = std::stoi(line.substr(wx + 3));
  }
  // Checks the parsing itself: operator[] gives 0 for a name that was not found, and the
  // comparisons below would then test against nothing.
  ASSERT_EQ(widths["A"], 722);
  EXPECT_NEAR(font->Advance('A'), widths["A"] / 1000.0, 1e-9);
  EXPECT_NEAR(font->Advance('i'), widths["i"] / 1000.0, 1e-9);
  EXPECT_NEAR(font->Advance(0x80), widths["Euro"] / 1000.0, 1e-9);
}

TEST(RenderFontSubstitute, SymbolAndDingbatsUseTheirOwnEncodings) {
  if (!std::filesystem::exists(kUrwOpenType)) GTEST_SKIP() << "fonts-urw-base35 is not installed";
  struct TCase {
    const char* BaseFont;
    uint32_t Code;
    const char* Glyph;
  } cases[] = {
      {"Symbol", 'a', "alpha"}, {"Symbol", 0xA5, "infinity"}, {"ZapfDingbats", 0x21, "a1"}};
  for (const TCase& c : cases) {
    TPDFStructure arena;
    // The empty key leaves the program out, and there is no /Encoding either, so the codes must go
    // through the built-in encodings of the two fonts.
    TPDFDictionary* dict = MakeFont(
        arena, std::string("<< /Type /Font /Subtype /Type1 /BaseFont /") + c.BaseFont + " >>", "",
        "", "<< /Flags 4 >>");
    TPDFFontLibrary library(TPDFLimits{});
    TPDFRenderFont* font = library.Font(dict);
    TPDFFontTraits traits;
    traits.BaseFont = c.BaseFont;
    traits.Flags = 4;
    // The traits carry the same name and flags as the dictionary, so the oracle opens the file
    // that the font should be drawn with.
    TOracle oracle(tessaly_test::ReadFile(FindSubstituteFont(traits)->Path));
    EXPECT_EQ(font->GlyphIndex(c.Code), oracle.ByName(c.Glyph)) << c.BaseFont;
    EXPECT_NE(font->GlyphIndex(c.Code), 0u) << c.BaseFont;
  }
}

// ---------------------------------------------------------------- Type 3

TEST(RenderFontType3, CharProcsWidthsAndMatrix) {
  TPDFStructure arena;
  TPDFDictionary* dict = arena
                             .Decode(
                                 "<< /Type /Font /Subtype /Type3 /FontBBox [0 0 100 100] "
                                 "/FontMatrix [0.01 0 0 0.01 0 0] /FirstChar 65 /LastChar 67 "
                                 "/Widths [80 50 20] /Encoding << /Type /Encoding "
                                 "/Differences [65 /square /circle /triangle] >> >>")
                             ->AsDictionary();
  // /Differences names three glyphs but only two get a procedure, to separate a code without a
  // procedure from a code without a name.
  TPDFDictionary* procs = arena.NewDictionary();
  TPDFStream* square = arena.NewStream("80 0 d0 0 0 80 80 re f");
  TPDFStream* triangle = arena.NewStream("20 0 d0 0 0 m 20 0 l 10 20 l f");
  procs->Add("square", square);
  procs->Add("triangle", triangle);
  dict->Add("CharProcs", procs);
  TPDFDictionary* resources = arena.NewDictionary();
  dict->Add("Resources", resources);
  TPDFFontLibrary library(TPDFLimits{});
  TPDFRenderFont* font = library.Font(dict);
  EXPECT_TRUE(font->IsType3());
  // Type 3 glyphs are content streams, so there is no font program from which a face could be
  // made.
  EXPECT_EQ(font->CairoFace(), nullptr);
  EXPECT_TRUE(font->Problem().empty()) << font->Problem();
  EXPECT_EQ(font->CharProc('A'), square);
  EXPECT_EQ(font->CharProc('B'), nullptr);  // named, but no procedure
  EXPECT_EQ(font->CharProc('C'), triangle);
  EXPECT_EQ(font->CharProc('D'), nullptr);
  EXPECT_EQ(font->Type3Resources(), resources);
  EXPECT_DOUBLE_EQ(font->FontMatrix().a, 0.01);
  // Widths of a Type 3 font are in its glyph space and go through /FontMatrix, not through a fixed
  // 1/1000: 80 * 0.01 = 0.8.
  EXPECT_DOUBLE_EQ(font->Advance('A'), 0.8);
  EXPECT_DOUBLE_EQ(font->Advance('B'), 0.5);
  EXPECT_DOUBLE_EQ(font->Advance('D'), 0);
}

TEST(RenderFontType3, UnusableMatrixFallsBackToTheDefault) {
  TPDFStructure arena;
  // In turn a matrix that cannot be inverted, one with too few numbers and one with a name in
  // place of a number.
  for (const char* matrix : {"[0 0 0 0 0 0]", "[1 2 3]", "[/a 0 0 1 0 0]"}) {
    TPDFDictionary* dict = arena
                               .Decode(std::string("<< /Type /Font /Subtype /Type3 /FontMatrix ") +
                                       matrix + " /FirstChar 0 /Widths [500] >>")
                               ->AsDictionary();
    TPDFFontLibrary library(TPDFLimits{});
    TPDFRenderFont* font = library.Font(dict);
    EXPECT_FALSE(font->Problem().empty()) << matrix;
    EXPECT_DOUBLE_EQ(font->FontMatrix().a, 0.001) << matrix;
    // With the default matrix the width is 500 * 0.001 = 0.5.
    EXPECT_DOUBLE_EQ(font->Advance(0), 0.5) << matrix;
  }
}

// ---------------------------------------------------------------- the library

TEST(RenderFontLibrary, FontsPastTheLimitShareOneSubstitute) {
  TPDFStructure arena;
  TPDFLimits limits;
  limits.MaxRenderFonts = 2;
  TPDFFontLibrary library(limits);
  std::vector<TPDFDictionary*> dicts;
  // The four dictionaries have the same text but are separate objects, so the library must tell
  // fonts apart by the object and not by its content.
  for (int i = 0; i < 4; ++i)
    dicts.push_back(arena.Decode("<< /Type /Font /Subtype /Type3 /FirstChar 0 /Widths [500] >>")
                        ->AsDictionary());
  TPDFRenderFont* first = library.Font(dicts[0]);
  TPDFRenderFont* second = library.Font(dicts[1]);
  TPDFRenderFont* third = library.Font(dicts[2]);
  TPDFRenderFont* fourth = library.Font(dicts[3]);
  EXPECT_NE(first, second);
  EXPECT_TRUE(first->IsType3());
  EXPECT_EQ(third, fourth);
  // The shared font ignores what the dictionary asks for: it is not a Type 3 font although all
  // four say so.
  EXPECT_FALSE(third->IsType3());
  EXPECT_FALSE(third->Problem().empty());
  // A font loaded before the limit was reached is still answered from the library afterwards.
  EXPECT_EQ(library.Font(dicts[0]), first);
  // A missing dictionary gives a usable font with a problem text, never a null pointer.
  TPDFRenderFont* none = library.Font(nullptr);
  ASSERT_NE(none, nullptr);
  EXPECT_FALSE(none->Problem().empty());
}

TEST(RenderFontLibrary, UnreadableProgramsBecomeSubstitutes) {
  REQUIRE_FILE(program, kDejaVu);
  std::string garbage(4096, '\0');
  // A fixed formula gives the same bytes on each run: for i = 1, 7919 >> 3 is 989, whose low byte
  // is 0xDD.
  for (size_t i = 0; i < garbage.size(); ++i) garbage[i] = char((i * 7919) >> 3);
  struct TCase {
    std::string Program;
    const char* Reason;
  } cases[] = {
      {program.substr(0, 1000), "cannot be read"},
      {garbage, "cannot be read"},
      {"", "empty"},
      {std::string(65u << 20, '\0'), "larger than"},  // stored deflated, far larger unpacked
  };
  for (const TCase& c : cases) {
    TPDFStructure arena;
    TPDFDictionary* dict = MakeFont(arena,
                                    "<< /Type /Font /Subtype /TrueType /BaseFont /Arial-BoldMT "
                                    "/FirstChar 65 /Widths [722] /Encoding /WinAnsiEncoding >>",
                                    "FontFile2", c.Program);
    TPDFFontLibrary library(TPDFLimits{});
    TPDFRenderFont* font = library.Font(dict);
    // The message has to hold both parts: why the embedded program was rejected and which font is
    // used instead.
    EXPECT_NE(font->Problem().find(c.Reason), std::string::npos) << font->Problem();
    EXPECT_NE(font->Problem().find("drawn with"), std::string::npos) << font->Problem();
    EXPECT_NE(font->CairoFace(), nullptr);
    EXPECT_NE(font->GlyphIndex('A'), 0u);
    EXPECT_DOUBLE_EQ(font->Advance('A'), 0.722);  // the file's widths still hold
  }
}

TEST(RenderFontLibrary, HostileDictionariesDoNotBreakLoading) {
  // Covers numbers out of range, negative codes, values of the wrong type, unknown names and
  // missing entries. The fonts may draw nothing useful; they only have to load and answer.
  const char* fonts[] = {
      "<< /Type /Font >>",
      "<< /Subtype /Type1 /FirstChar 2147483647 /Widths [1 2 3] >>",
      "<< /Subtype /Type3 /FirstChar -99999999999999999999 /Widths [1] >>",
      "<< /Subtype /Type1 /FirstChar 99999999999999999999 >>",
      "<< /Subtype /Type1 /FontDescriptor << /FontWeight 99999999999999999999 /Flags -1 >> >>",
      "<< /Subtype /Type1 /Encoding << /Differences [2147483647 /a -5 /c 300 /d 255 /e] >> >>",
      "<< /Subtype /Type1 /FirstChar -100 /Widths [(x) /y 99999999999 -99999999999] >>",
      "<< /Subtype /Type1 /Encoding /NoSuch >>",
      "<< /Type /Font /Subtype /TrueType /FontDescriptor 5 /Encoding [1 2 3] >>",
      "<< /Type /Font /Subtype /Type0 >>",
      "<< /Type /Font /Subtype /Type0 /DescendantFonts [(x)] /Encoding /Identity-H >>",
      "<< /Type /Font /Subtype /Type3 /CharProcs 7 /Encoding << /Differences 5 >> /Widths 3 >>",
  };
  for (const char* text : fonts) {
    TPDFStructure arena;
    TPDFDictionary* dict = arena.Decode(text)->AsDictionary();
    ASSERT_NE(dict, nullptr) << text;
    TPDFFontLibrary library(TPDFLimits{});
    TPDFRenderFont* font = library.Font(dict);
    ASSERT_NE(font, nullptr) << text;
    size_t pos = 0;
    uint32_t code = 0;
    int bytes = 0;
    // The explicit length keeps the leading zero byte, which would otherwise end the string at
    // once.
    std::string sample("\x00\x41\xFF\x80", 4);
    int codes = 0;
    while (font->NextCode(sample, pos, code, bytes)) {
      ++codes;
      double advance = font->Advance(code);
      // An infinite or NaN advance would spoil the position of all the text after it.
      EXPECT_TRUE(std::isfinite(advance)) << text;
      // The results of these two calls do not matter, only that they return for any code.
      font->GlyphIndex(code);
      font->CharProc(code);
    }
    // Four bytes make four codes when read singly and two when read in pairs, as /Identity-H does,
    // so two is the lowest count that is right.
    EXPECT_GE(codes, 2) << text;
  }
}

// Cairo may keep a face in its caches after the library that made it is gone: the face
// (and its FreeType library) must stay usable for as long as Cairo holds it.
TEST(RenderFontLibrary, CairoFacesDrawAndOutliveTheLibrary) {
  REQUIRE_FILE(program, kDejaVu);
  TPDFStructure arena;
  TPDFDictionary* dict = MakeFont(
      arena, "<< /Type /Font /Subtype /TrueType /BaseFont /DejaVuSans >>", "FontFile2", program);
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_A8, 64, 64);
  cairo_t* cr = cairo_create(surface);
  // Held by pointer so that the library can be destroyed in the middle of the test.
  auto library = std::make_unique<TPDFFontLibrary>(TPDFLimits{});
  TPDFRenderFont* font = library->Font(dict);
  ASSERT_NE(font->CairoFace(), nullptr);
  // The context takes its own reference to the face, which is what keeps the face alive after the
  // library is gone.
  cairo_set_font_face(cr, font->CairoFace());
  cairo_set_font_size(cr, 48);
  // Origin at x = 8 with the baseline at y = 52, so that a 48-unit letter fits in the 64-pixel
  // square. The index has to be read now, because `font` dangles after the reset.
  cairo_glyph_t glyph{font->GlyphIndex('H'), 8, 52};
  ASSERT_NE(glyph.index, 0u);
  library.reset();  // the font and its library are gone; the context still holds the face
  cairo_show_glyphs(cr, &glyph, 1);
  // Drawing may still be pending; cairo requires a flush before the pixels are read directly.
  cairo_surface_flush(surface);
  const unsigned char* pixels = cairo_image_surface_get_data(surface);
  // Rows can be longer than 64 bytes because of padding, so pixels are addressed through the
  // stride and not the width.
  int stride = cairo_image_surface_get_stride(surface);
  int inked = 0;
  for (int y = 0; y < 64; ++y)
    for (int x = 0; x < 64; ++x) inked += pixels[y * stride + x] > 128;
  EXPECT_GT(inked, 100);  // an H at 48 units covers a good part of the square
  // Errors in cairo stick to the context, so one check at the end covers all the calls before it.
  EXPECT_EQ(cairo_status(cr), CAIRO_STATUS_SUCCESS);
  cairo_destroy(cr);
  cairo_surface_destroy(surface);
}
