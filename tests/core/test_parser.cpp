// The lenient object parser: what each piece of syntax gives, how many bytes it
// consumes, hostile nesting, and that printing and parsing again is stable.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/DovudiPDFLibraryStructure.h"

namespace tessaly {
namespace {

struct ParseCase {
  std::string Input;
  std::string Output;  // the result's text form
  size_t Consumed;
  char Kind;          // SpyType of the result
  const char* Value;  // bytes of a string or name result, when checked
};

std::string Bytes(const TPDFObject* obj) {
  if (obj->IsString()) return static_cast<const TPDFString*>(obj)->FValue;
  if (obj->IsName()) return static_cast<const TPDFName*>(obj)->FValue;
  return {};
}

class ParserCases : public ::testing::TestWithParam<ParseCase> {};

TEST_P(ParserCases, GivesObjectAndConsumedLength) {
  const ParseCase& c = GetParam();
  TPDFStructure arena;
  size_t consumed = 12345;
  TPDFObject* obj = arena.DecodeWithLength(c.Input, consumed);
  ASSERT_NE(obj, nullptr);
  EXPECT_EQ(obj->SpyType, c.Kind);
  EXPECT_EQ(obj->Output(), c.Output);
  EXPECT_EQ(consumed, c.Consumed);
  EXPECT_FALSE(obj->HasChanged());
  if (c.Value) {
    EXPECT_EQ(Bytes(obj), c.Value);
  }
}

const ParseCase kCases[] = {
    // Dictionaries stop at a key without value, or at a key that is not a name.
    {"<< /A 1 /B >>", "<<\n/A 1\n>>\n", 13, 'D', nullptr},
    {"<< /A 1 2 /B 3 >>", "<<\n/A 1\n>>\n", 12, 'D', nullptr},
    {"<</A<</B 1>>/C[/D]>>rest", "<<\n/A <<\n/B 1\n>>\n/C [ /D ]\n>>\n", 20, 'D', nullptr},
    {"<<>>", "<<\n>>\n", 4, 'D', nullptr},
    {"<< /A 1", "<<\n/A 1\n>>\n", 7, 'D', nullptr},
    {"<< /A 1 /A 2 >>", "<<\n/A 2\n>>\n", 15, 'D', nullptr},
    {"<<", "null", 0, '0', nullptr},
    // Arrays and references.
    {"[1 0 R 2 0 R]", "[ 1 0 R 2 0 R ]", 13, 'A', nullptr},
    {"[1 0 2]", "[ 1 0 2 ]", 7, 'A', nullptr},
    {"[/A/B(c)<64>]", "[ /A /B (c) <64> ]", 13, 'A', nullptr},
    {"[1 2 R x]", "[ 1 2 R ]", 7, 'A', nullptr},
    {"[", "[ ]", 1, 'A', nullptr},
    {"[[]]", "[ [ ] ]", 4, 'A', nullptr},
    {"12 0 obj", "12", 2, 'n', nullptr},
    {"12 0 R", "12 0 R", 6, 'I', nullptr},
    {"12 %c\n 5.5 R", "12 5 R", 12, 'I', nullptr},
    {"-1 0 R", "-1 0 R", 6, 'I', nullptr},
    {"1.0 0 R", "1", 3, 'n', nullptr},
    {"7 -1 R", "7", 1, 'n', nullptr},
    // Numbers.
    {"1.5E-3", "0.0015", 6, 'n', nullptr},
    {"2E3", "2000", 3, 'n', nullptr},
    {"1e5", "1", 1, 'n', nullptr},
    {"+5", "null", 0, '0', nullptr},
    {"123456789", "123456789", 9, 'n', nullptr},
    {"-12345678", "-12345678", 9, 'n', nullptr},
    {"-", "0", 1, 'n', nullptr},
    {"--5", "0", 1, 'n', nullptr},
    {".5", "0.5", 2, 'n', nullptr},
    {"-.25", "-0.25", 4, 'n', nullptr},
    {"5.", "5", 2, 'n', nullptr},
    {"3.4.5", "3.4", 3, 'n', nullptr},
    {"  % comment\r\n\t42 ", "42", 16, 'n', nullptr},
    // Literal strings.
    {"(a\\\n b)", "(a b)", 7, 's', "a b"},
    {"(a\\\r\nb\\\rc)", "(abc)", 10, 's', "abc"},
    {"(\\101)", "(A)", 6, 's', "A"},
    {"(\\0533)", "(+3)", 7, 's', "+3"},
    {"(\\9)", "(\\t)", 4, 's', "\t"},
    {"(\\q)", "(\\\\q)", 4, 's', "\\q"},
    {"(\\n\\r\\t\\b\\f)", "(\\n\\r\\t\\b\\f)", 12, 's', "\n\r\t\b\f"},
    {"(a(b)c\\))", "(a\\(b\\)c\\))", 9, 's', "a(b)c)"},
    {"(a\rb\r\nc)", "(a\\nb\\nc)", 8, 's', "a\nb\nc"},
    {"(x", "null", 0, '0', nullptr},
    {"()", "()", 2, 's', ""},
    // Hexadecimal strings.
    {"<48 65 6C 6c 6F>", "<48656C6C6F>", 16, 's', "Hello"},
    {"<ABC>", "<ABC0>", 5, 's', "\xAB\xC0"},
    {"<>", "<>", 2, 's', ""},
    {"<4g1>", "<41>", 5, 's', "A"},
    {"<41", "<41>", 3, 's', "A"},
    // Names.
    {"/A#42C", "/ABC", 6, 'N', "ABC"},
    {"/A#4", "/A#234", 4, 'N', "A#4"},
    {"/Name}", "/Name#7D", 6, 'N', "Name}"},
    {"/A/B", "/A", 2, 'N', "A"},
    {"/", "/", 1, 'N', ""},
    // Keywords.
    {"true", "true", 4, 'B', nullptr},
    {"false]", "false", 5, 'B', nullptr},
    {"null", "null", 4, '0', nullptr},
    {"trueX", "null", 0, '0', nullptr},
    // Nothing to read.
    {"", "null", 0, '0', nullptr},
    {"endobj", "null", 0, '0', nullptr},
    {"   ", "null", 0, '0', nullptr},
    {"]", "null", 0, '0', nullptr},
    {"}", "null", 0, '0', nullptr},
};

INSTANTIATE_TEST_SUITE_P(Parser, ParserCases, ::testing::ValuesIn(kCases));

TEST(Parser, ReadsFromGivenPosition) {
  TPDFStructure arena;
  std::string text = "1 0 obj\n<< /Type /Catalog >>\nendobj";
  size_t consumed = 0;
  TPDFObject* obj = arena.DecodeWithLength(text, consumed, 7);
  ASSERT_TRUE(obj->IsDictionary());
  EXPECT_EQ(consumed, 21u);  // the line feed before the dictionary counts
  EXPECT_EQ(obj->AsDictionary()->DictType(), "Catalog");
  // A start beyond the text gives a null object.
  EXPECT_TRUE(arena.DecodeWithLength(text, consumed, 1000)->IsNull());
  EXPECT_EQ(consumed, 0u);
}

TEST(Parser, KeysAreOrdinaryNamesAndValuesKeepTheirMode) {
  TPDFStructure arena;
  auto* dict = arena.Decode("<< /Type /Page /S <00> /T (x) >>")->AsDictionary();
  ASSERT_NE(dict, nullptr);
  EXPECT_FALSE(dict->Entries[0].Key->FCommon);
  EXPECT_EQ(dict->FindValueByKeyName("S")->AsString()->StringMode, smHex);
  EXPECT_EQ(dict->FindValueByKeyName("T")->AsString()->StringMode, smLiteral);
}

// Depth of nested arrays and dictionaries, walked without recursion.
size_t NestingDepth(TPDFObject* root) {
  size_t deepest = 0;
  std::vector<std::pair<TPDFObject*, size_t>> work{{root, 1}};
  while (!work.empty()) {
    auto [obj, depth] = work.back();
    work.pop_back();
    if (!obj || !(obj->IsArray() || obj->IsDictionary())) continue;
    deepest = std::max(deepest, depth);
    if (obj->IsArray())
      for (TPDFObject* item : obj->AsArray()->Items) work.push_back({item, depth + 1});
    else
      for (const auto& e : obj->AsDictionary()->Entries) work.push_back({e.Value, depth + 1});
  }
  return deepest;
}

TEST(Parser, MillionOpeningBracketsStayWithinNestingLimit) {
  std::string text(1000000, '[');
  TPDFStructure arena;
  size_t consumed = 0;
  TPDFObject* obj = arena.DecodeWithLength(text, consumed);
  ASSERT_TRUE(obj->IsArray());
  EXPECT_LE(consumed, text.size());
  EXPECT_EQ(NestingDepth(obj), size_t(arena.Limits.MaxNestingDepth));
  // Every array made costs at least one consumed byte.
  EXPECT_LE(arena.GetObjectCount(), consumed);
}

TEST(Parser, MillionDictionaryOpenersStayWithinNestingLimit) {
  std::string text;
  for (int i = 0; i < 1000000; ++i) text += "<<";
  TPDFStructure arena;
  size_t consumed = 0;
  TPDFObject* obj = arena.DecodeWithLength(text, consumed);
  ASSERT_TRUE(obj->IsDictionary());
  EXPECT_LE(consumed, text.size());
  EXPECT_LE(NestingDepth(obj), size_t(arena.Limits.MaxNestingDepth));
  EXPECT_LE(arena.GetObjectCount(), consumed / 2 + 1);
}

TEST(Parser, NestingLimitIsAdjustable) {
  TPDFLimits limits;
  limits.MaxNestingDepth = 3;
  TPDFStructure arena(limits);
  size_t consumed = 0;
  TPDFObject* obj = arena.DecodeWithLength("[[[[1]]]]", consumed);
  // The fourth level is refused, so the third ends where it starts.
  EXPECT_EQ(NestingDepth(obj), 3u);
  EXPECT_EQ(obj->Output().substr(0, 6), "[ [ [ ");
  EXPECT_GT(consumed, 0u);
}

TEST(Parser, UnterminatedStringInsideDeepNestingStaysLinear) {
  // Each level gives up at the same opening parenthesis; the scan for its end
  // must not be repeated once per level.
  std::string text(200, '[');
  text += '(';
  text += std::string(2000000, 'x');
  TPDFStructure arena;
  size_t consumed = 0;
  TPDFObject* obj = arena.DecodeWithLength(text, consumed);
  EXPECT_TRUE(obj->IsArray());
  EXPECT_EQ(consumed, 200u);
}

// Printing a parsed object and parsing that text again gives the same text.
class ParserRoundTrip : public ::testing::TestWithParam<const char*> {};

TEST_P(ParserRoundTrip, PrintIsStable) {
  for (bool oldFormat : {true, false}) {
    TPDFStructure first;
    first.OldFormat = oldFormat;
    TPDFObject* parsed = first.Decode(GetParam());
    std::string printed = parsed->Output();
    TPDFStructure second;
    second.OldFormat = oldFormat;
    size_t consumed = 0;
    TPDFObject* again = second.DecodeWithLength(printed, consumed);
    EXPECT_EQ(again->Output(), printed) << "input: " << GetParam();
    if (!again->IsNull()) {
      // The whole print is one object (a dictionary's trailing line feed aside).
      size_t end = printed.size();
      while (end > 0 && printed[end - 1] == '\n') --end;
      EXPECT_GE(consumed, end);
    }
    // The parse leaves nothing in the arena outside its tree (repeated keys
    // and failed entries included), so purging the tree empties it.
    first.PurgeTree(parsed);
    EXPECT_EQ(first.GetObjectCount(), 0u) << "input: " << GetParam();
  }
}

INSTANTIATE_TEST_SUITE_P(
    Parser, ParserRoundTrip,
    ::testing::Values(
        "<< /Type /Page /Parent 3 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 5 0 R >> "
        ">> /Contents [4 0 R 6 0 R] /Rotate 90 >>",
        "[1 0 R 2 0 R 3 0 R 4 0 R 5 0 R 6 0 R 7 0 R 8 0 R 9 0 R 10 0 R 11 0 R 12 0 R 13 0 R 14 0 "
        "R]",
        "[0.1 -2.5 .333333 1E3 -.00004 123456789.125 7 8 9 10 11 12 13 14 15 16 17 18 19 20 21 22 "
        "23 24 25 26 27 28 29 30]",
        "(Hello \\(World\\)\\n\\r\\t\\\\ \\101\\7 \xC8\x01)", "<48 65 6c 6c 6F 7>", "<>", "()",
        "/A#20B#23#7D", "/", "<< /A#2FB (x) /#00 <00> /E [] /F << >> /G null /H true /I false >>",
        "<< /A [<< /B [<< /C [1 [2 [3]]] >>] >>] >>", "<< /A 1 /B >>", "<< /A 1 2 /B 3 >>",
        "[1 2 R (unterminated", "[[[[[[[[[[", "<< /K << /K << /K", "[/a/b/c{}]", "12 0 obj",
        "<< /Dup 1 /Dup (two) /Dup [3] >>", "[true false null truex]",
        "<</Kids[1 0 R]/Count 1/Type/Pages>>", "[ -0 -0.0 0.00005 0.00015 99999 ]"));

}  // namespace
}  // namespace tessaly
