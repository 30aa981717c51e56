// Encodings, glyph names and CMaps: the tables and parsers fonts are built from.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "core/DovudiPDFLibraryStructure.h"
#include "render/DovudiPDFLibraryCMap.h"
#include "render/DovudiPDFLibraryFontEncodings.h"

using namespace tessaly;

namespace {

// Checks the tables and parsers that turn the bytes of a PDF string into glyph names, CIDs and
// Unicode characters. The encoding tests look codes up by value and follow names back to
// characters, and the range map tests fix the overlap and size rules for mapping code ranges to
// numbers. The CMap tests hand small programs to the parser through ParseProgram and walk byte
// strings with ReadAll, so code lengths and CIDs are checked together. Load is tested with names
// and streams, and the last tests read ToUnicode programs. Problems come back as text in a string
// passed by reference, beside a CMap that can still be used.
struct TCodeRead {
  uint32_t Code;
  // Kept beside the code because the value alone does not tell the length: <41> and <0041> are
  // both 0x41.
  int Bytes;
  uint32_t CID;
};

// Every code of `text` with its length and CID.
std::vector<TCodeRead> ReadAll(const TPDFCMap& cmap, std::string_view text) {
  // The codes hold numbers only and no view into the text, so callers may pass a temporary string.
  std::vector<TCodeRead> codes;
  size_t pos = 0;
  uint32_t code = 0;
  int bytes = 0;
  // The loop has no bound of its own: it ends only because NextCode moves pos on and returns false
  // once the text is used up.
  while (cmap.NextCode(text, pos, code, bytes))
    codes.push_back({code, bytes, cmap.CID(code, bytes)});
  return codes;
}

// The problem string belongs to the caller. Tests that use one string for several parses clear it
// in between, so that a message can be tied to its parse.
std::shared_ptr<TPDFCMap> ParseProgram(std::string_view program, std::string& problem,
                                       const TPDFCMap::TProgramSource& source = {},
                                       TPDFCMapBounds bounds = {}) {
  return TPDFCMap::Parse(program, bounds, source, 0, problem);
}

// Being a raw string, it passes the backslash in (Test\)) on to the parser, which must not end the
// PDF string at the escaped parenthesis. <8145> also lies inside <8140> <817E>, where it would be
// CID 633 + 5 = 638, so its own entry of 9999 shows which mapping wins.
const char* const kMixedCMap = R"(%!PS-Adobe-3.0 Resource-CMap
/CIDInit /ProcSet findresource begin
12 dict begin
begincmap
/CIDSystemInfo << /Registry (Adobe) /Ordering (Test\)) /Supplement 0 >> def
/CMapName /Test-Mixed def
/CMapType 1 def
2 begincodespacerange
<00> <80>
<8140> <9FFC>
endcodespacerange
1 beginnotdefrange
<00> <1F> 7
endnotdefrange
2 begincidrange
<20> <7E> 1
<8140> <817E> 633
endcidrange
1 begincidchar
<8145> 9999
endcidchar
endcmap
CMapName currentdict /CMap defineresource pop
end
end
)";

}  // namespace

// ---------------------------------------------------------------- encodings

TEST(FontEncodings, NamesOfKnownCodes) {
  // An empty name means the encoding has no glyph at that code, as for 0x80 in Standard. WinAnsi
  // fills its unused 0x81 with bullet instead. 0x27 is listed under both encodings because their
  // names for it differ.
  struct TCase {
    TPDFBaseEncoding Encoding;
    uint8_t Code;
    const char* Name;
  } cases[] = {
      {TPDFBaseEncoding::Standard, 0x27, "quoteright"},
      {TPDFBaseEncoding::Standard, 0x60, "quoteleft"},
      {TPDFBaseEncoding::Standard, 0xAE, "fi"},
      {TPDFBaseEncoding::Standard, 0x80, ""},
      {TPDFBaseEncoding::WinAnsi, 0x27, "quotesingle"},
      {TPDFBaseEncoding::WinAnsi, 0x80, "Euro"},
      {TPDFBaseEncoding::WinAnsi, 0x92, "quoteright"},
      {TPDFBaseEncoding::WinAnsi, 0x81, "bullet"},
      {TPDFBaseEncoding::WinAnsi, 0xA0, "space"},
      {TPDFBaseEncoding::WinAnsi, 0xAD, "hyphen"},
      {TPDFBaseEncoding::MacRoman, 0x80, "Adieresis"},
      {TPDFBaseEncoding::MacRoman, 0xDB, "currency"},
      {TPDFBaseEncoding::MacRoman, 0xAD, "notequal"},
      {TPDFBaseEncoding::MacRoman, 0xDE, "fi"},
      {TPDFBaseEncoding::MacExpert, 0x21, "exclamsmall"},
      {TPDFBaseEncoding::Symbol, 0x61, "alpha"},
      {TPDFBaseEncoding::Symbol, 0x41, "Alpha"},
      {TPDFBaseEncoding::Symbol, 0xA0, "Euro"},
      {TPDFBaseEncoding::ZapfDingbats, 0x21, "a1"},
      {TPDFBaseEncoding::ZapfDingbats, 0x20, "space"},
  };
  for (const TCase& c : cases)
    EXPECT_EQ(EncodingGlyphName(c.Encoding, c.Code), c.Name)
        << int(c.Encoding) << " code " << int(c.Code);
}

// Each name goes on through GlyphNameToUnicode, so an error in either table shows. The loop starts
// after 0xA0, which is named space and would come back as 0x20.
TEST(FontEncodings, WinAnsiHighHalfIsLatin1) {
  // Codes 0xA1..0xFF of WinAnsiEncoding are the Latin-1 characters of the same number
  // (0xAD is drawn as a hyphen).
  for (int code = 0xA1; code <= 0xFF; ++code) {
    // The name here is hyphen, whose character is U+002D and not 0xAD.
    if (code == 0xAD) continue;
    std::string_view name = EncodingGlyphName(TPDFBaseEncoding::WinAnsi, uint8_t(code));
    EXPECT_EQ(GlyphNameToUnicode(name), char32_t(code)) << name;
  }
  for (int code = 0x20; code < 0x7F; ++code) {
    if (code == 0x27 || code == 0x60) continue;  // Standard's quotes differ from ASCII
    EXPECT_EQ(EncodingGlyphName(TPDFBaseEncoding::WinAnsi, uint8_t(code)),
              EncodingGlyphName(TPDFBaseEncoding::Standard, uint8_t(code)));
  }
}

TEST(FontEncodings, BaseEncodingNames) {
  // Starts at a value that neither name below gives, so a call that returns true without setting
  // it is noticed.
  TPDFBaseEncoding encoding = TPDFBaseEncoding::Symbol;
  EXPECT_TRUE(BaseEncodingFromName("MacRomanEncoding", encoding));
  EXPECT_EQ(encoding, TPDFBaseEncoding::MacRoman);
  EXPECT_TRUE(BaseEncodingFromName("WinAnsiEncoding", encoding));
  EXPECT_EQ(encoding, TPDFBaseEncoding::WinAnsi);
  EXPECT_FALSE(BaseEncodingFromName("PDFDocEncoding", encoding));
  EXPECT_FALSE(BaseEncodingFromName("Identity-H", encoding));
  // The reverse lookup, from name to code. -1 means MacRoman has no such glyph: its 0xDB is
  // currency, not Euro.
  EXPECT_EQ(MacRomanCodeOf("Adieresis"), 0x80);
  EXPECT_EQ(MacRomanCodeOf("A"), 0x41);
  EXPECT_EQ(MacRomanCodeOf("Euro"), -1);
}

// 0 stands for no character. A suffix after a dot is dropped, so a.sc gives a. The uni form needs
// four hexadecimal digits, and surrogates (uniD800) and values past 0x10FFFF (u110000) give 0. g42
// gives 0 too, as it holds a glyph index and not a character.
TEST(FontEncodings, GlyphNamesToUnicode) {
  struct TCase {
    const char* Name;
    char32_t Unicode;
  } cases[] = {
      {"A", 0x41},           {"Euro", 0x20AC},    {"quoteright", 0x2019},
      {"alpha", 0x3B1},      {"uni20AC", 0x20AC}, {"uni00e9", 0xE9},
      {"u1F600", 0x1F600},   {"u0041", 0x41},     {"a.sc", 'a'},
      {"uni0041.alt", 0x41}, {"uniD800", 0},      {"u110000", 0},
      {"uni12", 0},          {"foo", 0},          {"", 0},
      {".notdef", 0},        {"g42", 0},          {"uniXYZW", 0},
  };
  for (const TCase& c : cases) EXPECT_EQ(GlyphNameToUnicode(c.Name), c.Unicode) << c.Name;
}

// Digits alone are decimal, so g1226 is 1226, but g0037 with its leading zeros is 0x37, that is
// 55. A hexadecimal letter makes g1F 31, while the longer g12a45 is refused, as is a number too
// large for 32 bits. The g must be lower case.
TEST(FontEncodings, GlyphIndexNamesInDecimalOrHexadecimal) {
  struct TCase {
    const char* Name;
    bool Reads;
    uint32_t Index;
  };
  const TCase cases[] = {
      {"g42", true, 42},
      {"g0037", true, 0x37},
      {"g1F", true, 0x1F},
      {"gab", true, 0xAB},
      {"g1226", true, 1226},
      {"g19223", true, 19223},
      {"g7", true, 7},
      {"g123", true, 123},
      {"g4x", false, 0},
      {"g", false, 0},
      {"gid7", false, 0},
      {"g12a45", false, 0},
      {"g99999999999", false, 0},
      {"G12", false, 0},
      {"a12", false, 0},
  };
  for (const TCase& c : cases) {
    uint32_t index = 0;
    EXPECT_EQ(GlyphNameIndex(c.Name, index), c.Reads) << c.Name;
    // The index is compared only after a successful read; what a refused name leaves in it is not
    // laid down here.
    if (c.Reads) {
      EXPECT_EQ(index, c.Index) << c.Name;
    }
  }
}

// ---------------------------------------------------------------- range maps

TEST(CodeRangeMap, LaterRangesWinAndSplitEarlierOnes) {
  // The argument is the largest number of ranges the map may hold, far above what this test needs.
  TPDFCodeRangeMap map(100);
  ASSERT_TRUE(map.Add(10, 30, 100, true));   // 10..30 -> 100..120
  ASSERT_TRUE(map.Add(15, 20, 500, false));  // 15..20 -> 500 each
  ASSERT_TRUE(map.Add(28, 40, 900, true));   // 28..40 -> 900..912
  // The three additions leave four ranges: 10..14, 15..20, 21..27 and 28..40. The piece after a
  // split still counts from the old start, so key 21 gives 100 + (21 - 10) = 111 and not 100.
  struct TCase {
    uint64_t Key;
    bool Found;
    uint32_t Value;
  } cases[] = {{9, false, 0},   {10, true, 100}, {14, true, 104}, {15, true, 500}, {20, true, 500},
               {21, true, 111}, {27, true, 117}, {28, true, 900}, {40, true, 912}, {41, false, 0}};
  for (const TCase& c : cases) {
    uint32_t value = 0;
    EXPECT_EQ(map.Find(c.Key, value), c.Found) << c.Key;
    if (c.Found) {
      EXPECT_EQ(value, c.Value) << c.Key;
    }
  }
  // Covering everything leaves one range.
  ASSERT_TRUE(map.Add(0, 1000, 7, false));
  // Ranges that a later one covers are removed, not just hidden, so they no longer count towards
  // the bound.
  EXPECT_EQ(map.Count(), 1u);
  // A partial overlap is enough, and both ends are inclusive: 1000 is the last key held, so a
  // query from 1001 finds nothing.
  EXPECT_TRUE(map.Overlaps(500, 2000));
  EXPECT_FALSE(map.Overlaps(1001, 2000));
}

TEST(CodeRangeMap, StopsAtItsBound) {
  TPDFCodeRangeMap map(10);
  int added = 0;
  // Even keys only: the gaps keep neighbours from being joined, so each addition needs a range of
  // its own. Add must report a refusal by returning false.
  for (uint64_t key = 0; key < 100; ++key)
    if (map.Add(key * 2, key * 2, uint32_t(key), false)) ++added;
  EXPECT_LE(map.Count(), 10u);
  EXPECT_LT(added, 100);
}

// ---------------------------------------------------------------- CMaps

TEST(CMap, IdentityReadsTwoBytesAsTheirCID) {
  std::shared_ptr<const TPDFCMap> identity = TPDFCMap::Identity(false);
  std::vector<TCodeRead> codes = ReadAll(*identity, std::string("\x01\x02\xFF\xFE\x07", 5));
  // Five bytes make two pairs and one byte left over.
  ASSERT_EQ(codes.size(), 3u);
  EXPECT_EQ(codes[0].Code, 0x0102u);
  EXPECT_EQ(codes[0].CID, 0x0102u);
  EXPECT_EQ(codes[1].Code, 0xFFFEu);
  EXPECT_EQ(codes[2].Bytes, 1);  // a lone last byte is a code of its own
  EXPECT_FALSE(identity->Vertical());
  EXPECT_TRUE(TPDFCMap::Identity(true)->Vertical());
}

TEST(CMap, MixedCodespaceReadsOneAndTwoByteCodes) {
  std::string problem;
  std::shared_ptr<TPDFCMap> cmap = ParseProgram(kMixedCMap, problem);
  EXPECT_TRUE(problem.empty()) << problem;
  EXPECT_EQ(cmap->Name(), "Test-Mixed");
  EXPECT_EQ(cmap->CodespaceCount(), 2u);
  // 'A', <8140>, <8145> (the single code wins over its range), <0A> (notdef range),
  // <A0> (no range starts with it: one byte, CID 0), <8120> (first byte fits a
  // two-byte range: two bytes, CID 0), 'B'.
  std::string text(
      "A\x81\x40\x81\x45\x0A\xA0\x81\x20"
      "B",
      10);
  // The literal above is split before B because \x20B would be read as a single hexadecimal
  // escape. 'A' gives 1 + (0x41 - 0x20) = 34. <0A> gives 7 and not 17, since a notdef range has
  // one CID for all its codes instead of counting up.
  std::vector<TCodeRead> codes = ReadAll(*cmap, text);
  std::vector<TCodeRead> expected = {{0x41, 1, 34}, {0x8140, 2, 633}, {0x8145, 2, 9999},
                                     {0x0A, 1, 7},  {0xA0, 1, 0},     {0x8120, 2, 0},
                                     {0x42, 1, 35}};
  // Must stop the test on a mismatch, because the loop below indexes both vectors with one
  // counter.
  ASSERT_EQ(codes.size(), expected.size());
  for (size_t i = 0; i < codes.size(); ++i) {
    EXPECT_EQ(codes[i].Code, expected[i].Code) << i;
    EXPECT_EQ(codes[i].Bytes, expected[i].Bytes) << i;
    EXPECT_EQ(codes[i].CID, expected[i].CID) << i;
  }
  // The code alone finds its length through the codespace ranges.
  EXPECT_EQ(cmap->CID(0x41), 34u);
  EXPECT_EQ(cmap->CID(0x8141), 634u);
}

TEST(CMap, WritingModeAndMissingCodespace) {
  std::string problem;
  std::shared_ptr<TPDFCMap> cmap =
      ParseProgram("/WMode 1 def 1 begincidrange <0010> <0020> 5 endcidrange", problem);
  EXPECT_TRUE(cmap->Vertical());
  // Without codespace ranges, the two-byte mappings say how long codes are.
  std::vector<TCodeRead> codes = ReadAll(*cmap, std::string("\x00\x12", 2));
  ASSERT_EQ(codes.size(), 1u);
  EXPECT_EQ(codes[0].Bytes, 2);
  // 5 + (0x12 - 0x10) = 7.
  EXPECT_EQ(codes[0].CID, 7u);
}

TEST(CMap, UseCMapTakesTheParentsMappingsUnderItsOwn) {
  std::string parent =
      "1 begincodespacerange <0000> <FFFF> endcodespacerange "
      "1 begincidrange <0100> <01FF> 1000 endcidrange";
  // An empty program is how a source says that it has no CMap of that name.
  auto source = [&](std::string_view name) { return name == "Parent-H" ? parent : std::string(); };
  std::string problem;
  std::shared_ptr<TPDFCMap> cmap =
      ParseProgram("/Parent-H usecmap 1 begincidchar <0105> 5 endcidchar", problem, source);
  EXPECT_TRUE(problem.empty()) << problem;
  EXPECT_EQ(cmap->CID(0x0101, 2), 1001u);
  EXPECT_EQ(cmap->CID(0x0105, 2), 5u);
  // The child's single code replaces only 0x0105; the parent's range goes on counting behind it,
  // 1000 + 6.
  EXPECT_EQ(cmap->CID(0x0106, 2), 1006u);
  // usecmap of a missing CMap says so.
  problem.clear();
  ParseProgram("/Missing-H usecmap", problem, source);
  EXPECT_NE(problem.find("Missing-H"), std::string::npos);
}

TEST(CMap, UseCMapLoopsEndAtTheDepthBound) {
  int calls = 0;
  // A uses B and B uses A without end, so only the depth bound stops the calls.
  auto source = [&](std::string_view name) {
    ++calls;
    return std::string("/") + (name == "A" ? "B" : "A") +
           " usecmap 1 begincidchar <01> 1 endcidchar";
  };
  std::string problem;
  TPDFCMapBounds bounds;
  std::shared_ptr<TPDFCMap> cmap = ParseProgram("/A usecmap", problem, source, bounds);
  EXPECT_LE(calls, bounds.MaxUseDepth);
  EXPECT_NE(problem.find("deeper"), std::string::npos);
  // The outermost program maps nothing itself, so this CID shows that mappings read on the way
  // down are kept when the bound is reached.
  EXPECT_EQ(cmap->CID(0x01, 1), 1u);
}

TEST(CMap, MappingsStopAtTheirBound) {
  std::string program = "1 begincodespacerange <0000> <FFFF> endcodespacerange 500 begincidchar\n";
  // Doubled codes leave gaps, so the mappings cannot join into one range and escape the bound.
  // CIDs start at 1, which keeps them apart from the 0 of an unmapped code.
  for (int code = 0; code < 500; ++code) {
    char line[32];
    snprintf(line, sizeof line, "<%04X> %d\n", code * 2, code + 1);
    program += line;
  }
  program += "endcidchar";
  TPDFCMapBounds bounds;
  bounds.MaxMappings = 100;
  std::string problem;
  std::shared_ptr<TPDFCMap> cmap = ParseProgram(program, problem, {}, bounds);
  EXPECT_FALSE(problem.empty());
  EXPECT_EQ(cmap->CID(0x0000, 2), 1u);
  EXPECT_EQ(cmap->CID(0x0002, 2), 2u);
  // Code 998 would have been CID 500; it comes after the bound and so reads as unmapped.
  EXPECT_EQ(cmap->CID(uint32_t(499 * 2), 2), 0u);
}

TEST(CMap, GarbageProgramsGiveAUsableCMap) {
  const char* programs[] = {
      "",
      "begincodespacerange",
      "begincidrange <01> 3 endcidrange",
      "<<<<<<>>>>(((((",
      "1 begincodespacerange <0102030405> <0102030405> endcodespacerange",
      "begincidrange <00> <0000> 1 <FF> <00> 1 <00> <FF> -5 endcidrange",
      "/CMapName /WMode def /WMode /x def usecmap usecmap",
  };
  for (const char* program : programs) {
    std::string problem;
    std::shared_ptr<TPDFCMap> cmap = ParseProgram(program, problem);
    ASSERT_NE(cmap, nullptr);
    // Even an empty program must end up with a codespace range, since reading codes depends on
    // one.
    EXPECT_GE(cmap->CodespaceCount(), 1u) << program;
    std::vector<TCodeRead> codes = ReadAll(*cmap, "ABCDEFG");
    // However the codes are cut, their lengths must add up to the seven bytes of the text: none
    // skipped, none read twice and none counted past the end.
    size_t total = 0;
    for (const TCodeRead& code : codes) total += size_t(code.Bytes);
    EXPECT_EQ(total, 7u) << program;
  }
}

TEST(CMap, LoadsNamesAndStreams) {
  TPDFStructure arena;
  std::string problem;
  TPDFCMapBounds bounds;
  auto none = [](std::string_view) { return std::string(); };
  // This compares the pointers, not the contents, so Identity must hand out one shared object for
  // each writing mode.
  EXPECT_EQ(TPDFCMap::Load(arena.NewName("Identity-V"), bounds, none, problem),
            TPDFCMap::Identity(true));
  EXPECT_TRUE(problem.empty());
  // A predefined CMap that is not installed: Identity-H, and the reason.
  std::shared_ptr<const TPDFCMap> missing =
      TPDFCMap::Load(arena.NewName("UniJIS-UCS2-H"), bounds, none, problem);
  EXPECT_TRUE(missing->IsIdentity());
  EXPECT_NE(problem.find("UniJIS-UCS2-H"), std::string::npos);

  // An embedded stream, compressed, whose /UseCMap names itself: read once, bounded.
  TPDFStream* stream = arena.NewStream(kMixedCMap, true);
  stream->Dictionary()->Add("UseCMap", stream);
  problem.clear();
  std::shared_ptr<const TPDFCMap> loaded = TPDFCMap::Load(stream, bounds, none, problem);
  EXPECT_NE(problem.find("deeper"), std::string::npos);
  // The stream's own mappings hold although its chain of parents was cut off.
  EXPECT_EQ(loaded->CID(0x8140, 2), 633u);
  // Ends the stream's reference to itself before the arena is destroyed.
  stream->Dictionary()->DeleteEntryByKeyName("UseCMap");
}

TEST(CMap, InstalledPredefinedCMap) {
  std::string program = TPDFCMap::InstalledProgram("90ms-RKSJ-H", TPDFLimits{}.MaxCMapProgramBytes);
  if (program.empty()) GTEST_SKIP() << "poppler-data's CMaps are not installed";
  // A name that would lead out of the CMap directory must give an empty program, the same answer
  // as a missing CMap.
  EXPECT_TRUE(TPDFCMap::InstalledProgram("../../etc/passwd", 1 << 20).empty());
  TPDFStructure arena;
  std::string problem;
  auto source = [](std::string_view name) { return TPDFCMap::InstalledProgram(name, 16 << 20); };
  std::shared_ptr<const TPDFCMap> cmap =
      TPDFCMap::Load(arena.NewName("90ms-RKSJ-H"), TPDFCMapBounds{}, source, problem);
  EXPECT_TRUE(problem.empty()) << problem;
  // 'A' is one byte (CID 231 + 0x21), <8140> two (CID 633), <05> a notdef range (231).
  std::vector<TCodeRead> codes = ReadAll(*cmap, std::string("A\x81\x40\x05", 4));
  ASSERT_EQ(codes.size(), 3u);
  EXPECT_EQ(codes[0].CID, 264u);
  EXPECT_EQ(codes[1].Bytes, 2);
  EXPECT_EQ(codes[1].CID, 633u);
  EXPECT_EQ(codes[2].CID, 231u);
  // The vertical form takes the horizontal one through usecmap.
  std::shared_ptr<const TPDFCMap> vertical =
      TPDFCMap::Load(arena.NewName("90ms-RKSJ-V"), TPDFCMapBounds{}, source, problem);
  EXPECT_TRUE(vertical->Vertical());
  EXPECT_EQ(vertical->CID(0x41, 1), 264u);
}

// ---------------------------------------------------------------- ToUnicode

namespace {

TEST(ToUnicode, CharsRangesAndArraysGiveFirstCharacters) {
  const std::map<uint32_t, char32_t> characters = ReadToUnicode(
      "/CIDInit /ProcSet findresource begin begincmap 1 begincodespacerange <0000> <FFFF> "
      "endcodespacerange\n"
      "2 beginbfchar <0003> <006C> <0010> <00660069> endbfchar\n"  // a ligature: its first
                                                                   // character
      "1 beginbfchar <0011> <D83DDE00> endbfchar\n"                // a surrogate pair
      "2 beginbfrange <0001> <0002> [<0048> <0065>] <0020> <0022> <0041> endbfrange\n"
      "1 beginbfchar <0030> <DC00> endbfchar\n"  // a lone low surrogate: nothing
      "endcmap",
      100);
  // <D83DDE00> is 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. The array gives one character for each
  // code, while the range from <0020> counts up from A. Code 0x30 must be absent, not present with
  // the value 0.
  const std::map<uint32_t, char32_t> expected = {{1, 'H'},    {2, 'e'},        {3, 'l'},
                                                 {0x10, 'f'}, {0x11, 0x1F600}, {0x20, 'A'},
                                                 {0x21, 'B'}, {0x22, 'C'}};
  EXPECT_EQ(characters, expected);
}

TEST(ToUnicode, HostileProgramsStayWithinTheBound) {
  // A range over every two-byte code, truncated arrays and tokens out of place.
  const std::map<uint32_t, char32_t> characters = ReadToUnicode(
      "beginbfrange <0000> <FFFFFFFF> <0041> <0005> <0001> [<0041> endbfrange beginbfchar <01> "
      "endbfchar "
      "beginbfrange <FFFF> <0000> <0041> endbfrange beginbfchar",
      1000);
  EXPECT_LE(characters.size(), 1000u);
  // The start of a range too wide for the bound is still kept. at() throws if code 0 is missing,
  // which also fails the test.
  EXPECT_EQ(characters.at(0), char32_t('A'));
  EXPECT_TRUE(ReadToUnicode("", 10).empty());
  EXPECT_TRUE(ReadToUnicode("beginbfrange", 10).empty());
}

}  // namespace
