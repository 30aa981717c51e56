// The object model: the exact text each kind is written as, change tracking,
// sharing and freeing of objects in the arena, and large dictionaries.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "core/DovudiPDFLibraryStructure.h"

namespace tessaly {
namespace {

// ---------------------------------------------------------------- numbers

struct NumberCase {
  double Value;
  // Number of decimal places kept at most. The suite also passes -1, which gives the same
  // whole-number rounding as 0.
  int32_t Precision;
  const char* Text;
};

// Adds no state of its own; the type exists so that the value table below can be bound to the test
// body.
class NumberOutput : public ::testing::TestWithParam<NumberCase> {};

// Checks the same expectation along both paths, the arena object and the free function, so the two
// cannot drift apart in rounding or trimming.
TEST_P(NumberOutput, WritesExactText) {
  const NumberCase& c = GetParam();
  TPDFStructure arena;
  // The precision belongs to the arena, not to the number, so it is set before the number is made
  // and written.
  arena.PDFPrecNum = c.Precision;
  EXPECT_EQ(arena.NewNumeric(c.Value)->Output(), c.Text) << "value " << c.Value;
  EXPECT_EQ(FormatPDFNumber(c.Value, c.Precision), c.Text);
}

// The expected texts follow from scaling by a power of ten, rounding to a whole number and
// dropping trailing zeros. 1.23456 at 4 places scales to 12345.6, rounds to 12346 and is written
// 1.2346; 2.00004 scales to 20000.4, rounds to 20000 and shrinks to 2. A negative value that
// rounds to zero loses its sign, so -0.00004 is written 0 and not -0.
INSTANTIATE_TEST_SUITE_P(
    Objects, NumberOutput,
    ::testing::Values(
        NumberCase{612, 4, "612"}, NumberCase{0, 4, "0"}, NumberCase{2.00004, 4, "2"},
        NumberCase{-0.00004, 4, "0"}, NumberCase{123456789, 4, "123456789"},
        NumberCase{0.5, 4, "0.5"}, NumberCase{-0.25, 4, "-0.25"}, NumberCase{1.23456, 4, "1.2346"},
        // Exact ties in the last place go to the even neighbour.
        NumberCase{1.03125, 4, "1.0312"}, NumberCase{1.09375, 4, "1.0938"},
        NumberCase{-1.03125, 4, "-1.0312"}, NumberCase{0.25, 1, "0.2"}, NumberCase{0.75, 1, "0.8"},
        // 0.00005 scales to exactly 0.5 and goes to 0; the double nearest
        // 0.00015 scales to just below 1.5 and so is written 0.0001.
        NumberCase{0.00005, 4, "0"}, NumberCase{0.00015, 4, "0.0001"},
        NumberCase{0.0001, 4, "0.0001"}, NumberCase{-0.0001, 4, "-0.0001"},
        NumberCase{-612.5, 4, "-612.5"}, NumberCase{10.1, 4, "10.1"}, NumberCase{100, 4, "100"},
        NumberCase{-3, 4, "-3"}, NumberCase{1.23456, 2, "1.23"}, NumberCase{2.5, 0, "2"},
        NumberCase{3.5, 0, "4"}, NumberCase{-7.6, -1, "-8"}));

// Large values are written in plain digits, since PDF has no exponent notation for numbers.
TEST(ObjectsOutput, HugeNumbersKeepAllTheirDigits) {
  std::string text = FormatPDFNumber(1e300);
  // A one followed by 300 more digits. They are not all zeros, because the double nearest to 1e300
  // is not exactly that power of ten; the 525 in the next check is where the difference begins.
  EXPECT_EQ(text.size(), 301u);
  EXPECT_EQ(text.substr(0, 20), "10000000000000000525");
  std::string negative = FormatPDFNumber(-1e70);
  // 71 digits and the minus sign.
  EXPECT_EQ(negative.size(), 72u);
  EXPECT_EQ(negative.substr(0, 18), "-10000000000000000");
  // Infinity and NaN have no PDF spelling, so both are written as 0 to keep the output parseable.
  EXPECT_EQ(FormatPDFNumber(std::numeric_limits<double>::infinity()), "0");
  EXPECT_EQ(FormatPDFNumber(std::nan("")), "0");
}

// ---------------------------------------------------------------- strings and names

TEST(ObjectsOutput, LiteralStringEscapesOnlyWhatItMust) {
  TPDFStructure arena;
  // Carriage return, opening parenthesis and the raw byte 200.
  EXPECT_EQ(arena.NewString("\r(\xC8", smLiteral)->Output(), "(\\r\\(\xC8)");
  // The eight bytes that need a backslash, all in one string. The backslash itself is among them,
  // otherwise a reader would take it as the start of an escape.
  EXPECT_EQ(arena.NewString(std::string("\b\t\n\f\r()\\", 8), smLiteral)->Output(),
            "(\\b\\t\\n\\f\\r\\(\\)\\\\)");
  // The explicit length of 4 keeps the zero byte from ending the string early. Zero and 0x7F pass
  // through raw, so the expected text is those four bytes plus two parentheses, again with an
  // explicit length.
  EXPECT_EQ(arena.NewString(std::string("a\0b\x7F", 4), smLiteral)->Output(),
            std::string("(a\0b\x7F)", 6));
  EXPECT_EQ(arena.NewString("", smLiteral)->Output(), "()");
}

TEST(ObjectsOutput, HexStringIsUpperCasePairs) {
  TPDFStructure arena;
  // The letter z is no hex digit, so it ends the \xFF escape and stands as a fourth byte, 0x7A.
  // The leading zero byte must still yield two digits, or the pairs after it would shift.
  EXPECT_EQ(arena.NewString(std::string("\x00\xAB\xFFz", 4), smHex)->Output(), "<00ABFF7A>");
  EXPECT_EQ(arena.NewString("", smHex)->Output(), "<>");
}

TEST(ObjectsOutput, NameEscapesDelimitersBlanksAndHighBytes) {
  TPDFStructure arena;
  EXPECT_EQ(arena.NewName("A B#")->Output(), "/A#20B#23");
  // The number sign is escaped along with the delimiters because it introduces the escapes; left
  // bare, it would make the name ambiguous when read back.
  EXPECT_EQ(arena.NewName("#%()/<>[]{}")->Output(), "/#23#25#28#29#2F#3C#3E#5B#5D#7B#7D");
  // Probes both edges of the printable range: 0x1F and 0x7F are escaped, while their neighbours !
  // (0x21) and ~ (0x7E) stay as they are.
  EXPECT_EQ(arena.NewName(std::string("\0\x1F!~\x7F\xFF", 6))->Output(), "/#00#1F!~#7F#FF");
  // An empty name is still a token, a lone slash.
  EXPECT_EQ(arena.NewName("")->Output(), "/");
}

TEST(ObjectsOutput, ScalarsAndReferences) {
  TPDFStructure arena;
  EXPECT_EQ(arena.NewNull()->Output(), "null");
  EXPECT_EQ(arena.NewBoolean(true)->Output(), "true");
  EXPECT_EQ(arena.NewBoolean(false)->Output(), "false");
  EXPECT_EQ(arena.NewIndirectRef(12, 0)->Output(), "12 0 R");
  EXPECT_EQ(arena.NewIndirectRef(7, 65535)->Output(), "7 65535 R");
}

// ---------------------------------------------------------------- arrays

TEST(ObjectsOutput, ArraySeparatesItemsWithSpaces) {
  TPDFStructure arena;
  // Every item is followed by a space and the opening bracket has its own, which is why an empty
  // array comes out with one space between the brackets.
  EXPECT_EQ(arena.NewIntArray({0, 0, 612, 792})->Output(), "[ 0 0 612 792 ]");
  EXPECT_EQ(arena.NewArray()->Output(), "[ ]");
  TPDFArray* mixed = arena.NewArray({arena.NewName("A"), arena.NewIndirectRef(3, 0),
                                     arena.NewString("x", smLiteral), arena.NewNull()});
  EXPECT_EQ(mixed->Output(), "[ /A 3 0 R (x) null ]");
}

TEST(ObjectsOutput, ArrayBreaksLineAfterEightyBytes) {
  TPDFStructure arena;
  TPDFArray* array = arena.NewArray();
  // Three-digit numbers make each item four bytes wide with its space. Nineteen items leave the
  // line at 2 + 76 = 78 bytes, and the twentieth takes it to 82.
  for (int i = 100; i < 130; ++i) array->Add(arena.NewNumeric(i));
  // "[ " and twenty items of four bytes pass 80 bytes; the break follows the item's space.
  std::string expected = "[ ";
  for (int i = 100; i < 120; ++i) expected += std::to_string(i) + " ";
  expected += "\n";
  // The ten items left take 40 bytes on the new line, so no second break is due before the closing
  // bracket.
  for (int i = 120; i < 130; ++i) expected += std::to_string(i) + " ";
  expected += "]";
  EXPECT_EQ(array->Output(), expected);
}

// A dictionary's text already ends in a line feed, which separates it from the next item; a space
// there would put a stray blank at the start of the next line.
TEST(ObjectsOutput, ArrayAddsNoSpaceAfterItemEndingInLineFeed) {
  TPDFStructure arena;
  TPDFDictionary* dict = arena.NewDictionary();
  dict->Add("A", arena.NewNumeric(1));
  TPDFArray* array = arena.NewArray({dict, arena.NewNumeric(2)});
  EXPECT_EQ(array->Output(), "[ <<\n/A 1\n>>\n2 ]");
}

// ---------------------------------------------------------------- dictionaries

struct DictCase {
  // True puts every entry on its own line. False allows the one-line form for the small
  // dictionaries in the table, while the one with three entries is still spread over lines.
  bool OldFormat;
  int Entries;
  const char* Text;
};

// Stateless, like the number fixture; each row of the table gets a new arena in the test body.
class DictionaryOutput : public ::testing::TestWithParam<DictCase> {};

TEST_P(DictionaryOutput, LayoutFollowsOldFormatAndCount) {
  const DictCase& c = GetParam();
  TPDFStructure arena;
  arena.OldFormat = c.OldFormat;
  TPDFDictionary* dict = arena.NewDictionary();
  const char* keys[] = {"A", "B", "C"};
  // Values count from 1, so key A carries 1, B carries 2 and C carries 3 in the expected texts.
  for (int i = 0; i < c.Entries; ++i) dict->Add(keys[i], arena.NewNumeric(i + 1));
  EXPECT_EQ(dict->Output(), c.Text);
}

INSTANTIATE_TEST_SUITE_P(Objects, DictionaryOutput,
                         ::testing::Values(DictCase{true, 0, "<<\n>>\n"},
                                           DictCase{true, 1, "<<\n/A 1\n>>\n"},
                                           DictCase{true, 2, "<<\n/A 1\n/B 2\n>>\n"},
                                           DictCase{false, 0, "<< >>\n"},
                                           DictCase{false, 1, "<< /A 1 >>\n"},
                                           DictCase{false, 3, "<<\n/A 1\n/B 2\n/C 3\n>>\n"}));

TEST(ObjectsOutput, PageDictionaryInDefaultLayoutIsFiveLines) {
  TPDFStructure arena;
  // Guards the premise of this test: the layout below is what an arena gives when nobody has
  // touched its settings.
  EXPECT_TRUE(arena.OldFormat);
  TPDFDictionary* page = arena.NewDictionary();
  page->Add("Type", arena.NewCommonName("Page"));
  page->Add("Rotate", arena.NewNumeric(0));
  EXPECT_EQ(page->Output(), "<<\n/Type /Page\n/Rotate 0\n>>\n");
}

// The inner dictionary brings its own final line feed, so the outer one must not add another. The
// array under C has none, and there the outer dictionary supplies it.
TEST(ObjectsOutput, NestedDictionaryValueAddsNoSecondLineFeed) {
  TPDFStructure arena;
  TPDFDictionary* inner = arena.NewDictionary();
  inner->Add("B", arena.NewBoolean(true));
  TPDFDictionary* outer = arena.NewDictionary();
  outer->Add("A", inner);
  outer->Add("C", arena.NewIntArray({1, 2}));
  EXPECT_EQ(outer->Output(), "<<\n/A <<\n/B true\n>>\n/C [ 1 2 ]\n>>\n");
}

TEST(ObjectsOutput, ClearRestoresDefaults) {
  TPDFStructure arena;
  arena.OldFormat = false;
  arena.PDFPrecNum = 2;
  // Gives the arena an object to drop; without it the count of 0 at the end would prove nothing.
  arena.NewNumeric(1);
  arena.Clear();
  EXPECT_TRUE(arena.OldFormat);
  EXPECT_EQ(arena.PDFPrecNum, 4);
  // The format string has to return to four places together with PDFPrecNum, as both describe the
  // same precision.
  EXPECT_EQ(arena.PDFPrecision, "0.0000");
  EXPECT_EQ(arena.GetObjectCount(), 0u);
}

// ---------------------------------------------------------------- streams

TEST(ObjectsStream, OutputAndLengthFollowTheData) {
  TPDFStructure arena;
  TPDFStream* stream = arena.NewStream("abc", false);
  EXPECT_EQ(stream->Output(), "<<\n/Length 3\n>>\nstream\nabc\nendstream");
  // Adding the entry by hand only labels the data; nothing is encoded. The bytes set next must
  // therefore already be in hex form.
  stream->Dictionary()->Add("Filter", arena.NewCommonName("ASCIIHexDecode"));
  // Replaces the raw bytes and refreshes Length to 5, but leaves Filter alone.
  stream->SetStream("41424");
  EXPECT_EQ(stream->Output(),
            "<<\n/Length 5\n/Filter /ASCIIHexDecode\n>>\nstream\n41424\nendstream");
  // The pairs 41 and 42 give A and B. The odd digit at the end is read as if a 0 followed it, so 4
  // becomes 0x40, the @ sign.
  EXPECT_EQ(stream->GetDecodedStream(), "AB@");
  // Plain data drops the filter.
  stream->SetTo("xy", false);
  EXPECT_EQ(stream->Output(), "<<\n/Length 2\n>>\nstream\nxy\nendstream");
}

TEST(ObjectsStream, CompressedDataDecodesBack) {
  TPDFStructure arena;
  std::string text(5000, 'q');
  // Breaks up the run of equal letters so that the round trip checks varied content, yet leaves it
  // regular enough to compress well.
  for (size_t i = 0; i < text.size(); i += 7) text[i] = char('a' + i % 26);
  TPDFStream* stream = arena.NewStream(text, true);
  ASSERT_NE(stream->Dictionary()->FindValueByKeyName("Filter"), nullptr);
  EXPECT_EQ(stream->Dictionary()->StringValue("Filter"), "FlateDecode");
  // Length must describe the encoded bytes, as a reader uses it to find where the stream data
  // ends.
  EXPECT_EQ(stream->Dictionary()->IntValue("Length", -1), int32_t(stream->Stream().size()));
  EXPECT_LT(stream->Stream().size(), text.size());
  EXPECT_EQ(stream->GetDecodedStream(), text);
}

// ---------------------------------------------------------------- change tracking

TEST(ObjectsChanges, ParsedObjectsAreUnchangedAndSettersMarkThem) {
  TPDFStructure arena;
  TPDFObject* root = arena.Decode("<< /A [1 (s) /N true null 3 0 R] /B << /C 3 >> >>");
  TPDFDictionary* dict = root->AsDictionary();
  ASSERT_NE(dict, nullptr);
  EXPECT_FALSE(dict->HasChanged());
  // Walks the whole arena rather than the tree, so key names and nested values are covered as
  // well.
  for (size_t i = 0; i < arena.GetObjectCount(); ++i)
    EXPECT_FALSE(arena.GetObject(i)->HasChanged()) << arena.GetObject(i)->Output();

  // A change deep inside shows at every container above it.
  TPDFDictionary* inner = dict->FindValueByKeyName("B")->AsDictionary();
  // Edits the number in place, without going through the dictionaries that hold it.
  inner->FindValueByKeyName("C")->AsNumeric()->SetTo(4);
  EXPECT_TRUE(inner->HasChanged());
  // HasChanged looks into the children, while FChanged records only edits to the object itself.
  // Here the inner dictionary still has the same entries, so its own flag stays false.
  EXPECT_FALSE(inner->FChanged);
  EXPECT_TRUE(dict->HasChanged());
  // The sibling branch is unaffected: a change is seen from above, not from the side.
  EXPECT_FALSE(dict->FindValueByKeyName("A")->HasChanged());

  TPDFArray* array = dict->FindValueByKeyName("A")->AsArray();
  // Reordering changes the array itself, even though no item in it was altered.
  array->Move(0, 1);
  EXPECT_TRUE(array->FChanged);

  // Factories make changed objects.
  EXPECT_TRUE(arena.NewNumeric(1)->HasChanged());
  EXPECT_TRUE(arena.NewDictionary()->HasChanged());
}

TEST(ObjectsChanges, EverySetterMarksItsObject) {
  TPDFStructure arena;
  auto* dict = arena.Decode("<< /S (x) /B true /R 1 0 R /D << >> >>")->AsDictionary();
  ASSERT_NE(dict, nullptr);
  dict->FindValueByKeyName("S")->AsString()->SetTo("y");
  dict->FindValueByKeyName("B")->AsBoolean()->SetTo(false);
  // The false argument asks for the reference itself. With the default the lookup would try to
  // resolve 1 0 R and there would be nothing to shift.
  dict->FindValueByKeyName("R", false)->AsIndRef()->ShiftIndRef(5, false);
  dict->FindValueByKeyName("D")->AsDictionary()->Add("K", arena.NewNull());
  for (const char* key : {"S", "B", "R", "D"})
    EXPECT_TRUE(dict->FindValueByKeyName(key, false)->FChanged) << key;
  EXPECT_EQ(dict->FindValueByKeyName("R", false)->Output(), "6 0 R");
  // All four edits were made inside the values, so the dictionary's own flag is still clear.
  // Renaming a key alters its entries and sets it.
  EXPECT_FALSE(dict->FChanged);
  dict->RenameKey("S", "T");
  EXPECT_TRUE(dict->FChanged);
}

TEST(ObjectsChanges, StreamCountsAsChangedOnlyThroughItsOwnFlag) {
  TPDFStructure arena;
  TPDFStream* stream = arena.NewStream("data", false);
  // Factories hand out changed objects, so the flags of the stream, its dictionary and the entry
  // values are cleared by hand to get a clean starting point.
  stream->FChanged = false;
  stream->Dictionary()->FChanged = false;
  for (auto& e : stream->Dictionary()->Entries) e.Value->FChanged = false;
  EXPECT_FALSE(stream->HasChanged());

  stream->Dictionary()->Add("Subtype", arena.NewCommonName("Text"));
  EXPECT_TRUE(stream->Dictionary()->HasChanged());
  // Unlike arrays and dictionaries, a stream does not ask its children. Code that edits only the
  // stream's dictionary must not rely on the stream reporting it.
  EXPECT_FALSE(stream->HasChanged());

  stream->SetStream("other");
  EXPECT_TRUE(stream->HasChanged());
  // Cleared before each further setter, so that every check proves that one call and not an
  // earlier one.
  stream->FChanged = false;
  stream->SetDict(arena.NewDictionary());
  EXPECT_TRUE(stream->HasChanged());
  stream->FChanged = false;
  // The dictionary just set holds no references, yet the call still marks the stream.
  stream->ShiftIndRef(1, false);
  EXPECT_TRUE(stream->HasChanged());
}

// ---------------------------------------------------------------- dictionary operations

TEST(ObjectsDictionary, AddKeepsPositionAndReplacesValue) {
  TPDFStructure arena;
  TPDFDictionary* dict = arena.NewDictionary();
  dict->Add("Type", arena.NewCommonName("Page"));
  dict->Add("Parent", arena.NewIndirectRef(2, 0));
  // Adding an existing key swaps the value in its old place instead of appending, so Type stays at
  // index 0 and the count at 2.
  dict->Add("Type", arena.NewCommonName("Pages"));
  ASSERT_EQ(dict->Count(), 2u);
  EXPECT_EQ(dict->FindIndexByKeyName("Type"), 0);
  EXPECT_EQ(dict->DictType(), "Pages");
  EXPECT_EQ(dict->Output(), "<<\n/Type /Pages\n/Parent 2 0 R\n>>\n");
  // A dictionary never holds itself.
  dict->Add("Self", dict);
  EXPECT_EQ(dict->Count(), 2u);
}

TEST(ObjectsDictionary, ValueAccessors) {
  TPDFStructure arena;
  // Stands in for a document's object table: number 9 yields 2.5 and anything else is missing.
  arena.FOnIndObjLookup = [&](int32_t objNum, int32_t) -> TPDFObject* {
    return objNum == 9 ? arena.NewNumeric(2.5) : nullptr;
  };
  auto* dict = arena.Decode("<< /N 7.5 /M 6.5 /Ref 9 0 R /Bad 8 0 R /S (str) /Name /X /A [1 2] >>")
                   ->AsDictionary();
  ASSERT_NE(dict, nullptr);
  // Halves go to the even neighbour: 7.5 becomes 8 and 6.5 becomes 6. The reference is followed
  // first, and its 2.5 becomes 2.
  EXPECT_EQ(dict->IntValue("N", -1), 8);
  EXPECT_EQ(dict->IntValue("M", -1), 6);
  EXPECT_EQ(dict->IntValue("Ref", -1), 2);
  // A reference that cannot be resolved and a value of the wrong kind both fall back to the
  // caller's default.
  EXPECT_EQ(dict->IntValue("Bad", -1), -1);
  EXPECT_EQ(dict->IntValue("S", -1), -1);
  // A dangling reference looks like a missing key by default; passing false tells the two apart.
  EXPECT_EQ(dict->FindValueByKeyName("Bad"), nullptr);
  EXPECT_TRUE(dict->FindValueByKeyName("Bad", false)->IsIndRef());
  EXPECT_EQ(dict->StringValue("S"), "str");
  EXPECT_EQ(dict->StringValue("Name"), "X");
  // An array is returned as its written text, whereas a number gives an empty string, so
  // StringValue is no general way to print a value.
  EXPECT_EQ(dict->StringValue("A"), "[ 1 2 ]");
  EXPECT_EQ(dict->StringValue("N"), "");
  EXPECT_EQ(dict->FindIndexByKeyName("Missing"), -1);
  EXPECT_EQ(dict->DictType(), "");
}

TEST(ObjectsDictionary, RenameSharedCommonKeyLeavesOtherDictionaries) {
  TPDFStructure arena;
  TPDFDictionary* first = arena.NewDictionary();
  TPDFDictionary* second = arena.NewDictionary();
  first->Add("Type", arena.NewCommonName("Page"));
  second->Add("Type", arena.NewCommonName("Font"));
  // The premise of the test: both dictionaries point to one and the same key object.
  ASSERT_EQ(first->Entries[0].Key, second->Entries[0].Key);

  // The rename has to give this entry a different name object. Changing the text of the shared one
  // would rename the key in the second dictionary and spoil the common name for the whole arena.
  first->RenameKey("Type", "Kind");
  EXPECT_EQ(first->Output(), "<<\n/Kind /Page\n>>\n");
  EXPECT_EQ(second->Output(), "<<\n/Type /Font\n>>\n");
  EXPECT_EQ(arena.NewCommonName("Type")->FValue, "Type");
  EXPECT_EQ(second->FindIndexByKeyName("Type"), 0);
  EXPECT_EQ(first->FindIndexByKeyName("Kind"), 0);
  EXPECT_EQ(first->FindIndexByKeyName("Type"), -1);
}

TEST(ObjectsDictionary, DeleteRenameAndPurgeKeys) {
  TPDFStructure arena;
  auto* dict = arena.Decode("<< /A 1 /B [2 3] /C << /D 4 >> >>")->AsDictionary();
  ASSERT_NE(dict, nullptr);
  TPDFObject* a = dict->FindValueByKeyName("A");
  size_t before = arena.GetObjectCount();
  // Only detaches the entry. The value is left without a holder, which is why RemoveObject accepts
  // it afterwards.
  dict->DeleteEntryByKeyName("A");
  EXPECT_EQ(dict->Count(), 2u);
  EXPECT_EQ(arena.GetObjectCount(), before);  // key and value stay in the arena
  EXPECT_TRUE(arena.RemoveObject(a));

  // Purging the array entry frees its key, the array and its items.
  before = arena.GetObjectCount();
  dict->PurgeKey("B");
  // Four objects go: the key, the array and the numbers 2 and 3.
  EXPECT_EQ(arena.GetObjectCount(), before - 4);
  dict->RenameKey("C", "E");
  EXPECT_EQ(dict->Output(), "<<\n/E <<\n/D 4\n>>\n>>\n");
  dict->RemoveKeys();
  EXPECT_EQ(dict->Count(), 0u);
}

TEST(ObjectsDictionary, AssignAndAddDictAcrossArenas) {
  TPDFStructure source;
  auto* from = source.Decode("<< /A 1 /B (two) /C [3] >>")->AsDictionary();
  TPDFStructure target;
  auto* to = target.Decode("<< /B 9 /Z 0 >>")->AsDictionary();
  // Merges without overwriting: B exists in the target and keeps 9, while A and C are appended
  // after Z in source order.
  to->AddDict(from);
  EXPECT_EQ(to->Output(), "<<\n/B 9\n/Z 0\n/A 1\n/C [ 3 ]\n>>\n");
  for (const auto& e : to->Entries) {
    // Each arena frees its own objects, so an entry pointing into the source would dangle once
    // that arena is gone. Keys and values must both be copies.
    EXPECT_EQ(e.Key->FOwner, &target);
    EXPECT_EQ(e.Value->FOwner, &target);
  }
  // In contrast to AddDict, the old entries are dropped first, so Z disappears and B takes the
  // source's value.
  to->Assign(from);
  EXPECT_EQ(to->Output(), "<<\n/A 1\n/B (two)\n/C [ 3 ]\n>>\n");

  // Within one arena the same objects are shared.
  auto* same = source.NewDictionary();
  same->Assign(from);
  EXPECT_EQ(same->Entries[2].Value, from->Entries[2].Value);
}

TEST(ObjectsDictionary, CopyAcrossArenasLeavesNoHolderBehind) {
  TPDFStructure source;
  auto* from = source.Decode("<< /A [1 2] /B 3 >>")->AsDictionary();
  TPDFStructure target;
  auto* to = target.NewDictionary();
  to->AddDict(from);
  // The copied values are held by `to` alone, so dropping the entry frees them.
  TPDFObject* array = to->FindValueByKeyName("A");
  // A holder left over from the copying would show up here as a count of 2, and the purge below
  // would then free nothing of the array.
  EXPECT_EQ(array->HolderCount(), 1);
  size_t before = target.GetObjectCount();
  to->PurgeKey("A");
  EXPECT_LT(target.GetObjectCount(), before);
  // Nothing is left over besides `to`, its one key and its one value.
  EXPECT_EQ(target.GetObjectCount(), 3u);
}

// ---------------------------------------------------------------- arrays

TEST(ObjectsArray, EditingOperations) {
  TPDFStructure arena;
  TPDFArray* array = arena.NewIntArray({1, 2, 3});
  // An index equal to the count is allowed and appends; only a larger one is out of range.
  array->Insert(3, arena.NewNumeric(4));
  array->Insert(9, arena.NewNumeric(99));  // out of range: ignored
  array->Insert(0, arena.NewNumeric(0));
  EXPECT_EQ(array->Output(), "[ 0 1 2 3 4 ]");
  EXPECT_EQ(array->Item(5), nullptr);
  EXPECT_EQ((*array)[1]->Output(), "1");

  // The target index is counted after the item has been taken out, so 4 is the last place in an
  // array of five.
  array->Move(0, 4);
  EXPECT_EQ(array->Output(), "[ 1 2 3 4 0 ]");
  TPDFNumeric* probe = arena.NewNumeric(3);
  // Matching goes by written text, not by identity: the probe is a separate object, but it is
  // written 3 like the item at index 2.
  EXPECT_EQ(array->ItemIndexMatch(probe), 2);
  array->DeleteObj(probe, false);  // not an item: nothing happens
  EXPECT_EQ(array->Count(), 5u);
  array->DeleteObj(probe, true);  // equal output: deleted
  EXPECT_EQ(array->Output(), "[ 1 2 4 0 ]");
  EXPECT_TRUE(array->AllItemsNumeric());

  TPDFObject* kept = array->Item(0);
  // The displaced number leaves the array but stays in the arena, so the pointer taken above
  // remains usable.
  array->ReplaceNoKill(0, arena.NewName("X"));
  EXPECT_FALSE(array->AllItemsNumeric());
  EXPECT_EQ(kept->Output(), "1");  // still alive
  size_t before = arena.GetObjectCount();
  array->Replace(0, arena.NewName("Y"));  // frees the old name
  // The count balances out: making the new name adds one object and freeing the old name removes
  // one.
  EXPECT_EQ(arena.GetObjectCount(), before);
  array->Delete(0);
  EXPECT_EQ(arena.GetObjectCount(), before - 1);
  EXPECT_EQ(array->Output(), "[ 2 4 0 ]");
  array->Clear();
  EXPECT_EQ(array->Count(), 0u);
  // Counted from before the Replace: Delete freed the name, and Clear freed the three numbers 2, 4
  // and 0.
  EXPECT_EQ(arena.GetObjectCount(), before - 4);
}

// ---------------------------------------------------------------- ownership

TEST(ObjectsOwnership, SharedChildStaysAliveUntilLastHolderLetsGo) {
  TPDFStructure arena;
  TPDFDictionary* first = arena.NewDictionary();
  TPDFDictionary* second = arena.NewDictionary();
  TPDFArray* shared = arena.NewIntArray({1, 2});
  first->Add("Kids", shared);
  second->Add("Kids", shared);
  size_t before = arena.GetObjectCount();

  // The array has a second holder and the key is a shared name, so the purge removes the entry but
  // frees nothing.
  first->PurgeKey("Kids");
  EXPECT_EQ(arena.GetObjectCount(), before);
  EXPECT_FALSE(arena.RemoveObject(shared));
  EXPECT_EQ(second->FindValueByKeyName("Kids")->Output(), "[ 1 2 ]");

  // Drops the last holder without freeing the array, which leaves the removal to the explicit call
  // that follows.
  second->DeleteEntryByKeyName("Kids");
  EXPECT_TRUE(arena.RemoveObject(shared));
  EXPECT_EQ(arena.GetObjectCount(), before - 1);  // its items stay until purged
}

TEST(ObjectsOwnership, PurgeTreeFreesUnsharedSubtreeOnly) {
  TPDFStructure arena;
  TPDFObject* keep = arena.Decode("[ 1 2 3 ]");
  size_t before = arena.GetObjectCount();
  TPDFObject* root = arena.Decode("<< /A [ 1 [ 2 << /B (x) >> ] ] /C 3 0 R >>");
  // The root itself is among the eleven, beside the values 1, 2, (x) and the reference.
  size_t parsed = arena.GetObjectCount() - before;
  EXPECT_EQ(parsed, 11u);  // 3 containers inside the dictionary, 3 keys, 5 other values

  // Share one inner object with a holder outside the tree.
  TPDFObject* innerDict =
      root->AsDictionary()->FindValueByKeyName("A")->AsArray()->Item(1)->AsArray()->Item(1);
  // Adds a holder outside the tree, which must stop the purge at this dictionary and protect
  // everything below it.
  keep->AsArray()->Add(innerDict);
  arena.PurgeTree(root);
  EXPECT_EQ(arena.GetObjectCount(), before + 3);  // the inner dictionary, its key and value
  EXPECT_EQ(innerDict->Output(), "<<\n/B (x)\n>>\n");
  EXPECT_EQ(keep->Output(), "[ 1 2 3 <<\n/B (x)\n>>\n]");

  // A held object is not purged.
  arena.PurgeTree(innerDict);
  EXPECT_EQ(arena.GetObjectCount(), before + 3);
  // Delete frees the dictionary but does not descend into it, so its key and its string lose their
  // holder and stay in the arena.
  keep->AsArray()->Delete(3);
  // Frees the array and its three numbers, the four objects counted in before.
  arena.PurgeTree(keep);
  EXPECT_EQ(arena.GetObjectCount(), before - 4 + 2);  // the orphaned key and value remain
}

TEST(ObjectsOwnership, ObjectHeldTwiceByOneContainerIsFreedOnce) {
  TPDFStructure arena;
  TPDFNumeric* number = arena.NewNumeric(5);
  // Holding is counted per place, so the number has two holds here, and the array gets two more
  // from the dictionary. The purge must release every hold and still free each object a single
  // time.
  TPDFArray* array = arena.NewArray({number, number});
  TPDFDictionary* dict = arena.NewDictionary();
  dict->Add("A", array);
  dict->Add("B", array);
  arena.PurgeTree(dict);
  // Only the two common key names are left.
  EXPECT_EQ(arena.GetObjectCount(), 2u);
}

TEST(ObjectsOwnership, CommonNamesAreSharedAndNeverFreed) {
  TPDFStructure arena;
  TPDFName* type = arena.NewCommonName("Type");
  EXPECT_EQ(arena.NewCommonName("Type"), type);
  EXPECT_TRUE(type->FCommon);
  EXPECT_NE(arena.NewCommonName("Length"), type);
  EXPECT_EQ(arena.FindName("Type"), type);
  // The name has no holder at this point; it is the common flag alone that makes the arena refuse.
  EXPECT_FALSE(arena.RemoveObject(type));
  EXPECT_EQ(arena.NewCommonName("Type"), type);

  // A name outside the list is new each time but still protected.
  TPDFName* other = arena.NewCommonName("Custom");
  EXPECT_NE(arena.NewCommonName("Custom"), other);
  EXPECT_TRUE(other->FCommon);
  EXPECT_FALSE(arena.RemoveObject(other));

  // Keys added through Add use the shared names; parsed keys are ordinary.
  TPDFDictionary* dict = arena.NewDictionary();
  dict->Add("Type", arena.NewNull());
  EXPECT_EQ(dict->Entries[0].Key, type);
  auto* parsed = arena.Decode("<< /Type /Page >>")->AsDictionary();
  EXPECT_NE(parsed->Entries[0].Key, type);
  EXPECT_FALSE(parsed->Entries[0].Key->FCommon);
  // The purge walks over the key Type as well and has to leave it, since later calls still hand
  // out the same object.
  arena.PurgeTree(dict);
  EXPECT_EQ(arena.NewCommonName("Type"), type);
}

TEST(ObjectsOwnership, RemoveObjectRefusesForeignAndHeldObjects) {
  TPDFStructure arena, other;
  TPDFNumeric* foreign = other.NewNumeric(1);
  EXPECT_FALSE(arena.RemoveObject(foreign));
  EXPECT_FALSE(arena.RemoveObject(nullptr));
  TPDFNumeric* held = arena.NewNumeric(2);
  // The result is not kept, because the arena owns the array; its one purpose is to hold the
  // number.
  arena.NewArray({held});
  EXPECT_FALSE(arena.RemoveObject(held));
  TPDFNumeric* loose = arena.NewNumeric(3);
  EXPECT_TRUE(arena.RemoveObject(loose));
  // The held number and its array. The foreign number was never counted here.
  EXPECT_EQ(arena.GetObjectCount(), 2u);
}

TEST(ObjectsArena, ShiftIndRefMovesEveryReference) {
  TPDFStructure arena;
  TPDFObject* root = arena.Decode("<< /A 1 0 R /B [ 2 3 R << /C 4 1 R >> ] >>");
  // Shifts the references of the whole arena at once. Object 2 becomes 12 and 4 becomes 14, and
  // their generations 3 and 1 come out as 0.
  arena.ShiftIndRef(10, true);
  EXPECT_EQ(root->Output(), "<<\n/A 11 0 R\n/B [ 12 0 R <<\n/C 14 0 R\n>>\n]\n>>\n");
  // Called on a single object, the shift descends through the array to the innermost dictionary
  // and restores the first object numbers.
  root->ShiftIndRef(-10, false);
  EXPECT_EQ(root->Output(), "<<\n/A 1 0 R\n/B [ 2 0 R <<\n/C 4 0 R\n>>\n]\n>>\n");
  EXPECT_TRUE(root->FChanged);
}

TEST(ObjectsArena, ResolveFollowsLookupAndStopsLoops) {
  TPDFStructure arena;
  // The lookup below answers object 1 with this very reference, so following it blindly would
  // never end.
  TPDFIndRef* loop = arena.NewIndirectRef(1, 0);
  TPDFNumeric* target = arena.NewNumeric(42);
  arena.FOnIndObjLookup = [&](int32_t objNum, int32_t) -> TPDFObject* {
    // The cast gives the two pointer types a common base; without it the conditional expression
    // would not compile.
    return objNum == 1 ? static_cast<TPDFObject*>(loop) : objNum == 2 ? target : nullptr;
  };
  EXPECT_EQ(loop->Resolve(), nullptr);
  EXPECT_EQ(arena.NewIndirectRef(2, 0)->Resolve(), target);
  EXPECT_EQ(arena.NewIndirectRef(3, 0)->Resolve(), nullptr);
  // A direct object resolves to itself, so callers need not check the kind first.
  EXPECT_EQ(target->Resolve(), target);
}

TEST(ObjectsNumeric, AsIntegerRoundsHalfToEvenAndSaturates) {
  TPDFStructure arena;
  EXPECT_EQ(arena.NewNumeric(2.5)->AsInteger(), 2);
  EXPECT_EQ(arena.NewNumeric(3.5)->AsInteger(), 4);
  EXPECT_EQ(arena.NewNumeric(-2.5)->AsInteger(), -2);
  // Values beyond 32 bits stop at the nearest limit instead of wrapping. The lower limit is
  // written as a subtraction because 2147483648 does not fit an int.
  EXPECT_EQ(arena.NewNumeric(1e12)->AsInteger(), 2147483647);
  EXPECT_EQ(arena.NewNumeric(-1e12)->AsInteger(), -2147483647 - 1);
}

// ---------------------------------------------------------------- large dictionaries

TEST(ObjectsDictionary, TenThousandKeysParseAndLookUp) {
  std::string text = "<<";
  for (int i = 0; i < 10000; ++i) text += " /K" + std::to_string(i) + " " + std::to_string(i);
  text += " /K5 -1 >>";  // a repeated key keeps its first place and takes the last value
  TPDFStructure arena;
  size_t consumed = 0;
  auto* dict = arena.DecodeWithLength(text, consumed)->AsDictionary();
  ASSERT_NE(dict, nullptr);
  // The parser must stop right after the closing brackets, with no byte left unread.
  EXPECT_EQ(consumed, text.size());
  ASSERT_EQ(dict->Count(), 10000u);
  // Replacing the value of the repeated key while parsing does not count as an edit.
  EXPECT_FALSE(dict->HasChanged());
  EXPECT_EQ(dict->FindIndexByKeyName("K5"), 5);
  EXPECT_EQ(dict->IntValue("K5", 0), -1);
  EXPECT_EQ(dict->IntValue("K9999", 0), 9999);
  EXPECT_EQ(dict->FindValueByKeyName("K10000"), nullptr);

  std::string out = dict->Output();
  // One line feed for each of the 10000 entries, plus one after the opening and one after the
  // closing brackets.
  EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 10002);
  EXPECT_EQ(out.substr(0, 24), "<<\n/K0 0\n/K1 1\n/K2 2\n/K3");
  EXPECT_NE(out.find("\n/K5 -1\n/K6 6\n"), std::string::npos);

  // Lookups stay right after deleting, renaming and adding.
  dict->DeleteEntryByKeyName("K0");
  EXPECT_EQ(dict->FindIndexByKeyName("K1"), 0);
  EXPECT_EQ(dict->FindIndexByKeyName("K0"), -1);
  dict->RenameKey("K1", "Renamed");
  EXPECT_EQ(dict->FindIndexByKeyName("Renamed"), 0);
  EXPECT_EQ(dict->FindIndexByKeyName("K1"), -1);
  dict->Add("K1", arena.NewNumeric(7));
  // 9999 entries were left after the deletion, so the new one lands at index 9999. The old name K1
  // was freed for reuse by the rename.
  EXPECT_EQ(dict->FindIndexByKeyName("K1"), 9999);
  EXPECT_EQ(dict->IntValue("K9999", 0), 9999);
}

}  // namespace
}  // namespace tessaly
