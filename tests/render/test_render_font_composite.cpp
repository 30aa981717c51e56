// Composite (Type 0) fonts: CMaps, CID widths, vertical metrics and CID-to-glyph maps,
// checked against FreeType's own reading of the embedded programs.
#include <ft2build.h>
#include <gtest/gtest.h>
#include FT_FREETYPE_H

#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "core/DovudiPDFLibraryStructure.h"
#include "render/DovudiPDFLibraryRenderFont.h"

using namespace tessaly;

namespace {

const char* const kDejaVu = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
const char* const kNimbusOpenType = "/usr/share/fonts/opentype/urw-base35/NimbusSans-Regular.otf";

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
  if (FT_New_Memory_Face(library, reinterpret_cast<const FT_Byte*>(program.data()),
                         FT_Long(program.size()), 0, &face) == 0) {
    FT_Select_Charmap(face, FT_ENCODING_UNICODE);
    glyph = FT_Get_Char_Index(face, character);
    FT_Done_Face(face);
  }
  FT_Done_FreeType(library);
  return glyph;
}

// A Type 0 font: `type0` is the font dictionary's text without /DescendantFonts, `cidFont`
// the descendant's, whose descriptor embeds `program` under `programKey` (none when empty).
struct TComposite {
  TPDFStructure Arena;
  TPDFDictionary* Font = nullptr;
  TPDFDictionary* CIDFont = nullptr;

  TComposite(const std::string& type0, const std::string& cidFont, const std::string& programKey,
             const std::string& program) {
    Font = Arena.Decode(type0)->AsDictionary();
    CIDFont = Arena.Decode(cidFont)->AsDictionary();
    TPDFDictionary* descriptor =
        Arena.Decode("<< /Type /FontDescriptor /Flags 4 >>")->AsDictionary();
    if (!programKey.empty()) descriptor->Add(programKey, Arena.NewStream(program, true));
    CIDFont->Add("FontDescriptor", descriptor);
    Font->Add("DescendantFonts", Arena.NewArray({CIDFont}));
  }
};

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
  TComposite composite(
      "<< /Type /Font /Subtype /Type0 /BaseFont /DejaVuSans /Encoding /Identity-H >>",
      "<< /Type /Font /Subtype /CIDFontType2 /BaseFont /DejaVuSans /DW 300 "
      "/W [1 [500 600] 10 20 700 15 [650]] "
      "/CIDSystemInfo << /Registry (Adobe) /Ordering (Identity) /Supplement 0 >> >>",
      "FontFile2", program);
  // CID 1 draws 'A', CID 2 the Omega, CID 3 glyph 3.
  std::string map;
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
  TPDFRenderFont* plain = library.Font(identity.Font);
  EXPECT_EQ(plain->GlyphIndex(glyphA), glyphA);
  EXPECT_DOUBLE_EQ(plain->Advance(glyphA), 1.0);  // /DW defaults to 1000
}

TEST(RenderFontComposite, IdentityVHasVerticalMetrics) {
  std::string program = ReadIfPresent(kDejaVu);
  if (program.empty()) GTEST_SKIP() << "DejaVu is not installed";
  TComposite composite("<< /Type /Font /Subtype /Type0 /Encoding /Identity-V >>",
                       "<< /Type /Font /Subtype /CIDFontType2 /W [1 [400 500]] /DW2 [900 -1100] "
                       "/W2 [1 [-900 250 800] 5 9 -700 100 600] >>",
                       "FontFile2", program);
  TPDFFontLibrary library(TPDFLimits{});
  TPDFRenderFont* font = library.Font(composite.Font);
  ASSERT_TRUE(font->Vertical());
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
  EXPECT_DOUBLE_EQ(font->Advance(0x41), 0.111);    // CID 100
  EXPECT_DOUBLE_EQ(font->Advance(0x8000), 0.222);  // CID 200
  EXPECT_EQ(font->GlyphIndex(0x42), 101u);         // identity CIDToGIDMap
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
    size_t record = 12 + 16 * i;
    if (openType.compare(record, 4, "CFF ") == 0)
      cff = openType.substr((u16(record + 8) << 16) | u16(record + 10),
                            (u16(record + 12) << 16) | u16(record + 14));
  }
  ASSERT_FALSE(cff.empty());
  TComposite composite("<< /Type /Font /Subtype /Type0 /Encoding /Identity-H >>",
                       "<< /Type /Font /Subtype /CIDFontType0 /DW 500 >>", "FontFile3", cff);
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
  EXPECT_DOUBLE_EQ(font->Advance(0x1234), 0.5);
  EXPECT_DOUBLE_EQ(font->Advance(0xFFFF), 0.5);
  EXPECT_DOUBLE_EQ(font->Advance(20), 0);  // not a number: 0
  EXPECT_DOUBLE_EQ(font->Advance(22), 0.042);
  EXPECT_EQ(font->GlyphIndex(0xFFFF), 0x0101u);

  // A long /W list loads whole.
  std::string w = "[0 [";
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
  cmap->Dictionary()->Add("UseCMap", cmap);
  composite.Font->Add("Encoding", cmap);
  TPDFFontLibrary library(TPDFLimits{});
  TPDFRenderFont* font = library.Font(composite.Font);
  EXPECT_FALSE(font->Problem().empty());
  auto codes = Codes(*font, std::string("\x12\x34", 2));
  ASSERT_EQ(codes.size(), 1u);
  EXPECT_EQ(font->GlyphIndex(0x1234), 0x1234u);
  cmap->Dictionary()->DeleteEntryByKeyName("UseCMap");
}
