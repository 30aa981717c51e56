// Direct file encryption and decryption, the streaming reader and the writer. Files are
// built here; qpdf, an independent implementation, checks what we write.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "core/DovudiPDFLibraryStreamReader.h"
#include "core/DovudiPDFLibraryStreamWriter.h"
#include "core/DovudiPDFLibraryText.h"
#include "facade/DovudiPDFLibrary1112.h"
#include "security/DovudiPDFLibraryDigest.h"
#include "security/DovudiPDFLibraryFileCrypt.h"

namespace {

namespace fs = std::filesystem;
using namespace tessaly;
using tessaly_test::JsonInt;
using tessaly_test::JsonString;
using tessaly_test::ReadFile;
using tessaly_test::RunCommand;
using tessaly_test::ShellQuote;
using tessaly_test::TempDir;
using tessaly_test::WriteFile;

// A small PDF with a classic table: `bodies[i]` is object i + 1. `prefix` comes before
// the header; offsets count from the header when `offsetsFromHeader`.
std::string BuildPDF(const std::vector<std::string>& bodies, const std::string& trailerExtra,
                     const std::string& prefix = "", bool offsetsFromHeader = false) {
  // The prefix shifts the header itself, and the four high bytes after it mark the file as binary.
  // Without a prefix these two lines take 15 bytes, so object 1 starts at offset 15.
  std::string out = prefix + "%PDF-1.5\n%\xE2\xE3\xCF\xD3\n";
  // The base is subtracted from every position written later. With a 301-byte prefix and offsets
  // counted from the header, object 1 is still listed at 15 although it lies at byte 316.
  size_t base = offsetsFromHeader ? prefix.size() : 0;
  std::vector<size_t> offsets;
  for (size_t i = 0; i < bodies.size(); ++i) {
    // The offset must be taken before the object is appended, because the table has to point at
    // the first digit of "N 0 obj".
    offsets.push_back(out.size() - base);
    out += std::to_string(i + 1) + " 0 obj\n" + bodies[i] + "\nendobj\n";
  }
  size_t xref = out.size() - base;
  // The count is one more than the bodies, since object 0, the head of the free list, has an entry
  // of its own.
  out += "xref\n0 " + std::to_string(bodies.size() + 1) + "\n0000000000 65535 f \n";
  char line[32];
  for (size_t off : offsets) {
    // An entry is exactly 20 bytes: ten digits, a space, five digits, a space, the letter, a space
    // and the newline. Tests find or replace entries by multiplying with 20, so this width must
    // not change.
    std::snprintf(line, sizeof line, "%010zu 00000 n \n", off);
    out += line;
  }
  // Size is the highest object number plus one, and startxref follows the same base as the
  // entries.
  out += "trailer\n<</Size " + std::to_string(bodies.size() + 1) + "/Root 1 0 R" + trailerExtra +
         ">>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
  return out;
}

// Length counts only the data. The newline before endstream is a separator and stays outside it.
std::string Stream(const std::string& dictExtra, const std::string& data) {
  return "<</Length " + std::to_string(data.size()) + dictExtra + ">>\nstream\n" + data +
         "\nendstream";
}

// Three pages with text, an information dictionary and (optionally) an identifier.
std::string SampleDocument(bool withID = true) {
  // Position in this list fixes the numbers that other tests rely on: 3 to 5 are the pages, 6 and
  // 7 their content streams, 8 the font and 9 the information dictionary. Adding or moving a body
  // changes Size, the progress counts and the number given to the encryption dictionary.
  std::vector<std::string> b = {
      "<</Type/Catalog/Pages 2 0 R>>",
      "<</Type/Pages/Kids[3 0 R 4 0 R 5 0 R]/Count 3>>",
      "<</Type/Page/Parent 2 0 R/MediaBox[0 0 612 792]/Contents 6 0 R/Resources<</Font<</F1 8 0 "
      "R>>>>>>",
      "<</Type/Page/Parent 2 0 R/MediaBox[0 0 612 792]/Contents 7 0 R/Resources<</Font<</F1 8 0 "
      "R>>>>>>",
      "<</Type/Page/Parent 2 0 R/MediaBox[0 0 300 300]>>",
      Stream("", "BT /F1 24 Tf 72 700 Td (Secret page one) Tj ET"),
      Stream("", "BT /F1 24 Tf 72 700 Td (Secret page two) Tj ET"),
      "<</Type/Font/Subtype/Type1/BaseFont/Helvetica>>",
      "<</Title(Plain title text)/Producer(test)>>",
  };
  std::string extra = "/Info 9 0 R";
  // Both halves are equal on purpose, so a test can tell that a copy kept the first half and
  // replaced the second.
  if (withID) extra += "/ID[<00112233445566778899AABBCCDDEEFF><00112233445566778899AABBCCDDEEFF>]";
  return BuildPDF(b, extra);
}

bool HaveQpdf() { return tessaly_test::HaveTool("qpdf"); }

// Error output is merged into the result, so a failed expectation that prints it also shows qpdf's
// complaints.
std::string Qpdf(const std::string& args) { return RunCommand("qpdf " + args + " 2>&1").Output; }

int QpdfExit(const std::string& args) {
  return RunCommand("qpdf " + args + " >/dev/null 2>&1").ExitCode;
}

// The Title of a file's information dictionary, read with the streaming reader.
std::string InfoTitle(const std::string& file) {
  // The source is declared before the reader that refers to it, so it is destroyed after the
  // reader.
  TPDFMemorySource input(file);
  TRevadIZOReader reader(input);
  TPDFDictionary* info = reader.FindDict("Info");
  TPDFObject* title = info ? info->FindValueByKeyName("Title", true) : nullptr;
  // A missing dictionary, a missing title or a title that is not a string gives an empty result,
  // which makes the caller's comparison fail instead of crashing.
  return title && title->IsString() ? static_cast<TPDFString*>(title)->FValue : std::string();
}

// The header a copy gets: the version the job needs, or the input's when that is
// higher (copies never lower the version).
std::string ExpectedHeader(const std::string& input, const std::string& needed) {
  // The three characters after "%PDF-" are the version, such as "1.5". Input without that marker
  // at its very start gives an empty string, which loses against any needed version.
  std::string own = input.compare(0, 5, "%PDF-") == 0 ? input.substr(5, 3) : std::string();
  // Comparing the versions as text works while both have the form digit, dot, digit. An input of
  // 1.5 with a need of 1.4 stays at 1.5, and a need of 1.6 raises it. The result is nine
  // characters long, which is why callers compare the first nine bytes.
  return "%PDF-" + std::max(own, needed) + "\n";
}

int32_t AllPermissions(TRaruzUDI& pdf) { return pdf.EncodePermissions(1, 1, 1, 1, 1, 1, 1, 1); }

fs::path Write(const std::string& name, const std::string& data) {
  fs::path p = TempDir() / name;
  WriteFile(p, data);
  return p;
}

std::u16string W(const fs::path& p) { return UTF8ToWide(p.string()); }

// ------------------------------------------------------------------------ writer

TEST(RevadIZOWriter, WritesHeaderObjectsAndOneTableExactly) {
  std::ostringstream out;
  TRevadIZOWriter writer(out);
  writer.New("1.7");
  writer.AddObjectText(1, 0, "<</Type/Catalog>>");
  // This text already ends in a newline and the one before does not. The expected output has one
  // newline before endobj in both cases, so the writer adds it only when it is absent.
  writer.AddObjectText(2, 0, "null\n");
  TPDFStructure s;
  TPDFDictionary* trailer = s.NewDictionary();
  trailer->Add("Size", s.NewNumeric(3));
  int64_t xref = writer.AddTrailer(*trailer);
  std::string head = "%PDF-1.7\n%\xE2\xE3\xCF\xD3\n";
  std::string o1 = "1 0 obj\n<</Type/Catalog>>\nendobj\n";
  std::string o2 = "2 0 obj\nnull\nendobj\n";
  // The returned position is that of the word xref: 15 bytes of header, 33 of object 1 and 20 of
  // object 2 give 68, with the objects at 15 and 48.
  EXPECT_EQ(xref, int64_t(head.size() + o1.size() + o2.size()));
  char entries[128];
  std::snprintf(entries, sizeof entries, "0000000000 65535 f \n%010zu 00000 n \n%010zu 00000 n \n",
                head.size(), head.size() + o1.size());
  std::string expected = head + o1 + o2 + "xref\n0 3\n" + entries + "trailer\n" + trailer->Output();
  // The test accepts a trailer dictionary whose text ends with or without a newline, but requires
  // startxref to begin on a line of its own.
  if (expected.back() != '\n') expected += '\n';
  expected += "startxref\n" + std::to_string(xref) + "\n%%EOF\n";
  EXPECT_EQ(out.str(), expected);
  // The list holds the objects that were added, without the free entry 0 that appears in the
  // table.
  ASSERT_EQ(writer.Objects().size(), 2u);
  // The length runs from the object number through the newline after endobj.
  EXPECT_EQ(writer.Objects()[1].Length, int64_t(o2.size()));
}

TEST(RevadIZOWriter, SubsectionsFollowRunsOfNumbersAndOffsetShiftsPositions) {
  std::ostringstream out;
  TRevadIZOWriter writer(out);
  // New is not called, so no header is written and the first object starts at position 0 of the
  // output.
  writer.AddObjectText(5, 0, "1");
  writer.AddObjectText(6, 2, "2");
  writer.AddObjectText(9, 0, "3");
  TPDFStructure s;
  TPDFDictionary* trailer = s.NewDictionary();
  // The 1000 is added to every position as if that many bytes came before this output, and 77
  // becomes the Prev entry.
  int64_t xref = writer.AddTrailer(*trailer, 1000, false, 77);
  std::string text = out.str();
  // The output itself holds the unshifted position. Each object takes 17 bytes, so the table
  // starts at byte 51 and the result is 1051.
  EXPECT_EQ(xref, 1000 + int64_t(text.find("xref\n")));
  // Objects 5 and 6 share the subsection "5 2", and the gap before 9 opens a new one. The offsets
  // go up by 17 from 1000, and object 6 keeps its generation 2 in the table.
  EXPECT_NE(
      text.find(
          "xref\n0 1\n0000000000 65535 f \n5 2\n0000001000 00000 n \n0000001017 00002 n \n9 1\n"
          "0000001034 00000 n \n"),
      std::string::npos)
      << text;
  EXPECT_NE(text.find("/Prev 77"), std::string::npos);
}

// ------------------------------------------------------------------------ reader

TEST(RevadIZOReader, ReadsObjectsRepairsLengthsAndKeepsTrailers) {
  std::vector<std::string> b = {
      "<</Type/Catalog/Pages 2 0 R>>",
      "<</Type/Pages/Kids[]/Count 0>>",
      "<</Length 4>>\nstream\nshort data runs on\nendstream",  // Length too short
      "<</Length 5 0 R>>\nstream\nABCDEFGH\nendstream",        // Length by reference
      "8",
  };
  std::string file = BuildPDF(b, "/Info 2 0 R");
  TPDFMemorySource input(file);
  TRevadIZOReader reader(input);
  ASSERT_EQ(reader.FErrorCode, ecNone);
  // Object 0 is not counted, although the table has six entries.
  EXPECT_EQ(reader.GetObjectCount(), 5);
  EXPECT_EQ(reader.FVersion, "1.5");
  TPDFStructure s;
  TPDFObject* o3 = reader.GetObject(3, &s);
  ASSERT_TRUE(o3 && o3->IsStream());
  // Taking Length 4 at its word would give "shor". The reader has to notice that endstream does
  // not follow there and take the data up to it, without the newline in between.
  EXPECT_EQ(static_cast<TPDFStream*>(o3)->Stream(), "short data runs on");
  TPDFObject* o4 = reader.GetObject(4, &s);
  ASSERT_TRUE(o4 && o4->IsStream());
  // Object 5 holds 8, the exact size of the data, so this Length is right once the reference is
  // followed.
  EXPECT_EQ(static_cast<TPDFStream*>(o4)->Stream(), "ABCDEFGH");
  EXPECT_EQ(reader.GetObject(0, &s), nullptr);  // the free entry
  // Cached reads answer the same object.
  EXPECT_EQ(reader.GetObject(1, nullptr), reader.GetObject(1, nullptr));
  // Info names the page tree here only because any dictionary will do for the lookup.
  ASSERT_NE(reader.FindDict("Info"), nullptr);
  EXPECT_EQ(reader.FindDictRef("Root")->ObjNum, 1);
}

TEST(RevadIZOReader, LengthsReferringToEachOtherKeepOneCachedCopy) {
  // Pairs of streams whose Lengths refer to each other: each read parses the pair again
  // several levels deep, filling the cache past its size while the outer read still
  // waits for its object.
  std::vector<std::string> b = {"<</Type/Catalog/Pages 2 0 R>>", "<</Type/Pages/Kids[]/Count 0>>"};
  for (int pair = 0; pair < 60; ++pair) {
    // The number of the next body is its index plus one. The first pair is 3 and 4, where 3 takes
    // its Length from 4 and 4 from 3, and the last pair is 121 and 122.
    const int first = int(b.size()) + 1;
    b.push_back("<</Length " + std::to_string(first + 1) + " 0 R>>\nstream\nfirst\nendstream");
    b.push_back("<</Length " + std::to_string(first) + " 0 R>>\nstream\nsecond\nendstream");
  }
  std::string file = BuildPDF(b, "");
  TPDFMemorySource input(file);
  TRevadIZOReader reader(input);
  ASSERT_EQ(reader.FErrorCode, ecNone);
  for (int32_t num = 3; num <= int32_t(b.size()); ++num) {
    TPDFObject* obj = reader.GetObject(num, nullptr);
    ASSERT_TRUE(obj && obj->IsStream()) << num;
    // Unusable Lengths fall back to the endstream scan.
    EXPECT_EQ(static_cast<TPDFStream*>(obj)->Stream(), num % 2 ? "first" : "second") << num;
    // A second read must give the very same pointer. If the nested reads left a second copy of the
    // object in the cache, or dropped the one handed out, the two would differ.
    EXPECT_EQ(reader.GetObject(num, nullptr), obj) << num;
  }
}

TEST(RevadIZOReader, ShiftedHeaderAndOffByOneTable) {
  std::vector<std::string> b = {"<</Type/Catalog/Pages 2 0 R>>", "<</Type/Pages/Kids[]/Count 0>>"};
  {
    // The 301 bytes before the header make every listed offset wrong when counted from the start
    // of the file, yet right when counted from the header.
    std::string file = BuildPDF(b, "", std::string(300, 'x') + "\n", true);
    TPDFMemorySource input(file);
    TRevadIZOReader reader(input);
    ASSERT_EQ(reader.FErrorCode, ecNone);
    EXPECT_FALSE(reader.Repaired()) << "offsets counted from the header are read, not rebuilt";
    TPDFStructure s;
    TPDFObject* o2 = reader.GetObject(2, &s);
    ASSERT_TRUE(o2 && o2->IsDictionary());
    EXPECT_EQ(static_cast<TPDFDictionary*>(o2)->DictType(), "Pages");
  }
  {
    // Entries numbered one too high: 0 (0, 0), 1 (0, 65535), then the real objects.
    std::string file = "%PDF-1.4\n";
    size_t o1 = file.size();
    file += "1 0 obj\n<</Type/Catalog/Pages 2 0 R>>\nendobj\n";
    size_t o2 = file.size();
    file += "2 0 obj\n<</Type/Pages/Kids[]/Count 0>>\nendobj\n";
    size_t xref = file.size();
    char entries[160];
    // The section claims to start at 0, so entry 2 points at object 1 and entry 3 at object 2.
    // Read literally, number 1 would be free and number 2 would lead to the catalog.
    std::snprintf(
        entries, sizeof entries,
        "xref\n0 4\n0000000000 00000 f \n0000000000 65535 f \n%010zu 00000 n \n%010zu 00000 n \n",
        o1, o2);
    file += entries;
    file += "trailer\n<</Size 4/Root 1 0 R>>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
    TPDFMemorySource input(file);
    TRevadIZOReader reader(input);
    ASSERT_EQ(reader.FErrorCode, ecNone);
    // Two objects remain after the numbering is moved down by one. Without that step the highest
    // number would be 3.
    EXPECT_EQ(reader.GetObjectCount(), 2);
    TPDFStructure s;
    TPDFObject* o = reader.GetObject(1, &s);
    ASSERT_TRUE(o && o->IsDictionary());
    EXPECT_EQ(static_cast<TPDFDictionary*>(o)->DictType(), "Catalog");
  }
}

TEST(RevadIZOReader, HybridFileTakesCompressedObjectsFromItsStream) {
  // The table lists object 3 as free; the stream named by XRefStm puts it in object stream 2.
  std::string file = "%PDF-1.5\n";
  size_t o1 = file.size();
  file += "1 0 obj\n<</Type/Catalog/Pages 3 0 R>>\nendobj\n";
  size_t o2 = file.size();
  // The first four bytes, "3 0 ", say that object 3 starts at offset 0 of the object data. This is
  // why First is 4 and N is 1.
  std::string objstm = "3 0 <</Type/Pages/Kids[]/Count 0>>";
  file += "2 0 obj\n<</Type/ObjStm/N 1/First 4/Length " + std::to_string(objstm.size()) +
          ">>\nstream\n" + objstm + "\nendstream\nendobj\n";
  size_t o5 = file.size();
  // With widths 1, 2 and 1 the four bytes read as type 2, object stream 2, index 0, and Index
  // assigns them to object 3. The explicit length 4 is needed because the data contains zero
  // bytes, which would end a plain string literal early.
  file += std::string("5 0 obj\n<</Type/XRef/Size 6/W[1 2 1]/Index[3 1]/Length 4>>\nstream\n") +
          std::string("\x02\x00\x02\x00", 4) + "\nendstream\nendobj\n";
  size_t xref = file.size();
  char table[256];
  // Object 3 is free here, so a reader that ignores XRefStm would lose the page tree. Object 4 is
  // free as well and is not listed in the stream.
  std::snprintf(
      table, sizeof table,
      "xref\n0 6\n0000000000 65535 f \n%010zu 00000 n \n%010zu 00000 n \n0000000000 00000 f \n"
      "0000000000 00000 f \n%010zu 00000 n \n",
      o1, o2, o5);
  file += table;
  file += "trailer\n<</Size 6/Root 1 0 R/XRefStm " + std::to_string(o5) + ">>\nstartxref\n" +
          std::to_string(xref) + "\n%%EOF\n";
  TPDFMemorySource input(file);
  TRevadIZOReader reader(input);
  ASSERT_EQ(reader.FErrorCode, ecNone);
  EXPECT_TRUE(reader.IsCompact(3));
  // An object inside an object stream has generation 0 by definition, since its entry carries an
  // index in that place.
  EXPECT_EQ(reader.GetGenNum(3), 0);
  EXPECT_EQ(reader.PreviousTrailers.size(), 1u);
  TPDFStructure s;
  TPDFObject* pages = reader.GetObject(3, &s);
  ASSERT_TRUE(pages && pages->IsDictionary());
  EXPECT_EQ(static_cast<TPDFDictionary*>(pages)->DictType(), "Pages");
  // An object that neither the table nor the stream defines stays null, so merging the two must
  // not invent entries.
  EXPECT_EQ(reader.GetObject(4, &s), nullptr);
}

TEST(RevadIZOReader, ErrorCodesForBadInput) {
  // The second case has the header marker but no version number after it. The third has a good
  // header, but no table, trailer or catalog, so it fails only at the later stage.
  struct Case {
    std::string Data;
    TRevadIZOErrorCode Expected;
  } cases[] = {
      {"not a pdf at all", ecBadHeader},
      {"%PDF-x\n1 0 obj\nnull\nendobj\n", ecBadHeader},
      {"%PDF-1.4\n1 0 obj\nnull\nendobj\n%%EOF\n", ecBadTrailer},
  };
  for (const Case& c : cases) {
    TPDFMemorySource input(c.Data);
    TRevadIZOReader reader(input);
    EXPECT_EQ(reader.FErrorCode, c.Expected) << c.Data;
  }
}

TEST(RevadIZOReader, FixTrailerGivesNewSecondIdentifierOrNewID) {
  for (bool withID : {true, false}) {
    std::string file = SampleDocument(withID);
    TPDFMemorySource input(file);
    TRevadIZOReader reader(input);
    bool fired = false;
    // The callback is set before FixTrailer because it has to catch a change made during that
    // call.
    reader.FOnIDChange = [&] { fired = true; };
    reader.FixTrailer();
    TPDFArray* id = reader.FTrailerDict->FindValueByKeyName("ID", false)->AsArray();
    ASSERT_TRUE(id);
    std::string first = static_cast<TPDFString*>(id->Item(0))->FValue;
    std::string second = static_cast<TPDFString*>(id->Item(1))->FValue;
    // The second half is new in both cases and 16 bytes long. A file that had an identifier keeps
    // its first half, while a file without one gets the same new value in both.
    EXPECT_EQ(second.size(), 16u);
    if (withID) {
      EXPECT_EQ(first, std::string(
                           "\x00\x11\x22\x33\x44\x55\x66\x77\x88\x99\xAA\xBB\xCC\xDD\xEE\xFF", 16));
      EXPECT_NE(second, first);
    } else {
      EXPECT_EQ(first, second);
    }
    // Replacing only the second half does not count as a change of identifier. The callback
    // reports only that a whole new one was made.
    EXPECT_EQ(fired, !withID);
    // The sample has nine objects, and object 0 makes ten.
    EXPECT_EQ(reader.FTrailerDict->IntValue("Size", 0), 10);
  }
}

// ------------------------------------------------------------------------ facade

struct StrengthCase {
  // Strength is the argument given to EncryptFile. The other fields are what qpdf must report for
  // it, with Method spelled as qpdf prints it, except Version, which is the lowest header the copy
  // may have.
  int32_t Strength;
  int R, V, Bits;
  const char* Method;
  const char* Version;
  int64_t P;  // everything permitted
};

// The two values of P have the same low 16 bits: 65532 is 0xFFFC and -4 is 0xFFFFFFFC, all set but
// the lowest two. Strengths 0 to 2 leave the upper half zero, and strengths 3 and 4 fill it with
// ones.
const StrengthCase kStrengthCases[] = {
    {0, 2, 1, 40, "RC4", "1.4", 65532},    {1, 3, 2, 128, "RC4", "1.4", 65532},
    {2, 4, 4, 128, "AESv2", "1.6", 65532}, {3, 5, 5, 256, "AESv3", "1.7", -4},
    {4, 6, 5, 256, "AESv3", "1.7", -4},
};

// Inputs: the classic sample and the same file with object streams and a
// cross-reference stream.
std::vector<fs::path> SampleInputs() {
  std::vector<fs::path> inputs{Write("classic.pdf", SampleDocument())};
  fs::path compressed = TempDir() / "objstm.pdf";
  // If qpdf cannot make the second file, only the classic one is returned. The caller therefore
  // checks that it got two before relying on both layouts being tested.
  if (QpdfExit("--object-streams=generate " + ShellQuote(inputs[0].string()) + " " +
               ShellQuote(compressed.string())) == 0)
    inputs.push_back(compressed);
  return inputs;
}

TEST(EncryptFile, EveryStrengthAndPasswordKindIsReadByQpdf) {
  if (!HaveQpdf()) GTEST_SKIP() << "qpdf not installed";
  std::vector<fs::path> inputs = SampleInputs();
  ASSERT_EQ(inputs.size(), 2u);
  for (const fs::path& in : inputs) {
    std::string before = ReadFile(in);
    for (const StrengthCase& c : kStrengthCases) {
      // The empty password must open the file without asking, and the accented one shows that a
      // password outside ASCII is encoded the way qpdf expects.
      for (std::string user : {"", "us\xC3\xA9r"}) {
        SCOPED_TRACE(in.filename().string() + " strength " + std::to_string(c.Strength) +
                     " user '" + user + "'");
        TDovudiPDFLibrary1112 pdf;
        fs::path out = TempDir() / "enc.pdf";
        ASSERT_EQ(pdf.EncryptFile(W(in), W(out), u"owner", UTF8ToWide(user), c.Strength,
                                  AllPermissions(pdf)),
                  1);
        EXPECT_EQ(pdf.LastErrorCode(), 0);
        std::string data = ReadFile(out);
        EXPECT_EQ(data.substr(0, 9), ExpectedHeader(before, c.Version));
        // One classic table with one subsection from 0.
        EXPECT_EQ(data.find("xref\n0 "), data.rfind("xref\n0 "));
        EXPECT_EQ(data.find("/XRefStm"), std::string::npos);
        std::string q = ShellQuote(out.string());
        // The owner password is used here so that the report can confirm below that it matched as
        // the owner's and not as the user's.
        std::string json = Qpdf("--json --json-key=encrypt --password=owner " + q);
        EXPECT_EQ(JsonInt(json, "R"), c.R) << json;
        EXPECT_EQ(JsonInt(json, "V"), c.V);
        EXPECT_EQ(JsonInt(json, "bits"), c.Bits);
        EXPECT_EQ(JsonInt(json, "P"), c.P);
        EXPECT_EQ(JsonString(json, "method"), c.Method);
        EXPECT_NE(json.find("\"ownerpasswordmatched\": true"), std::string::npos);
        // Each password has to lead to the file key on its own, so both are tried in qpdf and
        // again in our own decryption.
        for (const std::string& pw : {std::string("owner"), user}) {
          fs::path plain = TempDir() / "plain.pdf";
          ASSERT_EQ(QpdfExit("--password=" + ShellQuote(pw) + " --decrypt " + q + " " +
                             ShellQuote(plain.string())),
                    0)
              << pw;
          std::string check = Qpdf("--check " + ShellQuote(plain.string()));
          EXPECT_NE(check.find("No syntax or stream encoding errors found"), std::string::npos)
              << check;
          // The page count shows that the page tree survived, which a syntax check alone would
          // not.
          EXPECT_EQ(Qpdf("--show-npages " + ShellQuote(plain.string())), "3\n");
        }
        // Strings are no longer readable in the file.
        EXPECT_EQ(data.find("Secret page"), std::string::npos);
        EXPECT_EQ(data.find("Plain title text"), std::string::npos);
        // Our own decryption with either password gives the text back.
        for (const std::string& pw : {std::string("owner"), user}) {
          fs::path plain = TempDir() / "ours.pdf";
          ASSERT_EQ(pdf.DecryptFile(W(out), W(plain), UTF8ToWide(pw)), 1) << pdf.LastErrorCode();
          std::string text = ReadFile(plain);
          EXPECT_NE(text.find("Plain title text"), std::string::npos);
          EXPECT_EQ(text.find("/Encrypt"), std::string::npos);
          EXPECT_EQ(QpdfExit("--check " + ShellQuote(plain.string())), 0);
        }
      }
    }
    EXPECT_EQ(ReadFile(in), before);  // the input is never changed
  }
}

TEST(EncryptFile, NumbersSizeIdentifierAndNullObjects) {
  // Object 8 (the font) is free: it must come out as "null"; the dictionary is number 10.
  std::string file = SampleDocument(false);
  // The searched text is 10 bytes long and entries are 20 bytes each, so this is the start of the
  // entry for object 8.
  size_t entry = file.find("xref\n0 10\n") + 10 + 20 * 8;
  // The replacement is also 20 bytes, so nothing after it moves and startxref stays right. The
  // font's body is still in the file but no longer reachable through the table.
  file.replace(entry, 20, "0000000000 00001 f \n");
  fs::path in = Write("free.pdf", file), out = TempDir() / "free-enc.pdf";
  TDovudiPDFLibrary1112 pdf;
  ASSERT_EQ(pdf.EncryptFile(W(in), W(out), u"o", u"", 1, AllPermissions(pdf)), 1);
  std::string data = ReadFile(out);
  EXPECT_NE(data.find("\n8 0 obj\nnull\nendobj\n"), std::string::npos);
  // Numbers 0 to 10 are all present in one run. Leaving out the free object 8 would break the
  // table into two subsections.
  EXPECT_NE(data.find("xref\n0 11\n"), std::string::npos);
  EXPECT_NE(data.find("10 0 obj\n<<\n/Filter /Standard"), std::string::npos)
      << data.substr(data.find("10 0 obj"), 80);
  TPDFMemorySource input(data);
  TRevadIZOReader reader(input);
  EXPECT_EQ(reader.FTrailerDict->IntValue("Size", 0), 11);
  // The encryption dictionary takes the number after the last object of the input, 9 + 1, so no
  // existing reference has to change.
  EXPECT_EQ(reader.FindDictRef("Encrypt")->ObjNum, 10);
  TPDFArray* id = reader.FTrailerDict->FindValueByKeyName("ID", false)->AsArray();
  ASSERT_TRUE(id && id->Count() == 2);
  EXPECT_EQ(static_cast<TPDFString*>(id->Item(0))->FValue,
            static_cast<TPDFString*>(id->Item(1))->FValue);
  // These keys describe earlier tables or a cross-reference stream. The output has one complete
  // classic table, so any of them would send a reader to data that is not there.
  for (const char* key :
       {"Prev", "XRefStm", "Type", "W", "Index", "Filter", "DecodeParms", "Length"})
    EXPECT_FALSE(reader.FTrailerDict->Has(key)) << key;
  if (HaveQpdf()) {
    // No password is passed because the user password is empty.
    EXPECT_EQ(QpdfExit("--check " + ShellQuote(out.string())), 0)
        << Qpdf("--check " + ShellQuote(out.string()));
  }
}

TEST(EncryptFile, PermissionValuesFollowStrength) {
  if (!HaveQpdf()) GTEST_SKIP() << "qpdf not installed";
  fs::path in = Write("perm.pdf", SampleDocument());
  // In hexadecimal the values are 0xFFC0 for strength 0, 0xF0C0 for 1 and 2, and 0xFFFFF0C0 for 3
  // and 4. Strength 0 keeps the four bits 0x0F00 set even with everything denied, because revision
  // 2 has no meaning for them; the later revisions clear them.
  struct Case {
    int32_t Strength;
    int64_t P;
  } cases[] = {{0, 65472}, {1, 61632}, {2, 61632}, {3, -3904}, {4, -3904}};
  for (const Case& c : cases) {
    TDovudiPDFLibrary1112 pdf;
    fs::path out = TempDir() / "perm-enc.pdf";
    ASSERT_EQ(pdf.EncryptFile(W(in), W(out), u"o", u"u", c.Strength,
                              pdf.EncodePermissions(0, 0, 0, 0, 0, 0, 0, 0)),
              1);
    EXPECT_EQ(
        JsonInt(Qpdf("--json --json-key=encrypt --password=o " + ShellQuote(out.string())), "P"),
        c.P)
        << c.Strength;
  }
}

TEST(EncryptFile, ErrorCodesAndCleanUp) {
  fs::path good = Write("good.pdf", SampleDocument());
  fs::path garbage = Write("garbage.pdf", "this is not a PDF file\n");
  // This file is made by the block below and serves as input for the "already encrypted", "wrong
  // password" and "same file" rows, so that block must succeed first.
  fs::path encrypted = TempDir() / "already.pdf";
  {
    TDovudiPDFLibrary1112 pdf;
    ASSERT_EQ(pdf.EncryptFile(W(good), W(encrypted), u"o", u"u", 4, AllPermissions(pdf)), 1);
  }
  // The content is not a PDF but a marker, which shows whether a refused output was written to.
  fs::path readOnly = Write("readonly.pdf", "keep me");
  fs::permissions(readOnly, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  fs::path out = TempDir() / "out.pdf";
  fs::path noDir = TempDir() / "missing-dir" / "out.pdf";
  TDovudiPDFLibrary1112 probe;
  const int32_t all = AllPermissions(probe);
  // Encrypt selects the call. Rows that decrypt ignore Strength and Permissions, and rows that
  // encrypt ignore Password. The "check byte" row flips one bit of a valid permission value, which
  // must be refused with 408 instead of being used.
  struct Case {
    const char* Name;
    bool Encrypt;
    fs::path In, Out;
    int32_t Strength, Permissions;
    std::u16string Password;
    int32_t Code;
  } cases[] = {
      {"missing input", true, TempDir() / "nope.pdf", out, 1, all, u"", 401},
      {"read-only output", true, good, readOnly, 1, all, u"", 402},
      {"output not creatable", true, good, noDir, 1, all, u"", 403},
      {"already encrypted", true, encrypted, out, 1, all, u"", 406},
      {"strength", true, good, out, 5, all, u"", 407},
      {"negative strength", true, good, out, -1, all, u"", 407},
      {"check byte", true, good, out, 1, all ^ 0x10000, u"", 408},
      {"not a pdf", true, garbage, out, 1, all, u"", 409},
      {"decrypt missing input", false, TempDir() / "nope.pdf", out, 0, 0, u"u", 401},
      {"decrypt read-only output", false, encrypted, readOnly, 0, 0, u"u", 402},
      {"wrong password", false, encrypted, out, 0, 0, u"wrong", 404},
      {"not encrypted", false, good, out, 0, 0, u"", 405},
      {"decrypt not a pdf", false, garbage, out, 0, 0, u"", 409},
      {"same file", false, encrypted, encrypted, 0, 0, u"u", 402},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    // A file that does not exist is recorded as empty text, so the snapshots work for the rows
    // with missing paths too.
    std::string inBefore = fs::exists(c.In) ? ReadFile(c.In) : std::string();
    std::string outBefore = fs::exists(c.Out) ? ReadFile(c.Out) : std::string();
    TDovudiPDFLibrary1112 pdf;
    int32_t result = c.Encrypt
                         ? pdf.EncryptFile(W(c.In), W(c.Out), u"o", u"u", c.Strength, c.Permissions)
                         : pdf.DecryptFile(W(c.In), W(c.Out), c.Password);
    EXPECT_EQ(result, 0);
    EXPECT_EQ(pdf.LastErrorCode(), c.Code);
    // Code 402 covers an output that may not be written over, whether it is read-only or the input
    // itself. Only those rows start with an existing output.
    if (c.Code == 402) {
      EXPECT_EQ(ReadFile(c.Out), outBefore);  // left untouched
    } else {
      // The rows share one output path, so a file left behind by one row would also fail the rows
      // after it.
      EXPECT_FALSE(fs::exists(c.Out));  // nothing half-made stays behind
    }
    if (fs::exists(c.In)) {
      EXPECT_EQ(ReadFile(c.In), inBefore);
    }
  }
}

TEST(EncryptFile, ProgressRunsToHundred) {
  fs::path in = Write("progress.pdf", SampleDocument());
  TDovudiPDFLibrary1112 pdf;
  std::vector<int64_t> seen;
  // The handler must be in place before EncryptFile runs, as the reports come during that call.
  pdf.FOnProgress = [&](int64_t done, int64_t total) {
    EXPECT_EQ(total, 100);
    seen.push_back(done);
  };
  ASSERT_EQ(pdf.EncryptFile(W(in), W(TempDir() / "p.pdf"), u"o", u"", 2, AllPermissions(pdf)), 1);
  ASSERT_EQ(seen.size(), 10u);  // nine objects and the closing report
  // Equal neighbours count as sorted, so a repeated value is allowed but a step back is not.
  EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
  // The first of nine objects is 100 / 9, rounded down to 11.
  EXPECT_EQ(seen.front(), 11);
  EXPECT_EQ(seen.back(), 100);
}

TEST(DecryptFile, QpdfEncryptedFilesWithObjectStreamsAndEmptyPasswords) {
  if (!HaveQpdf()) GTEST_SKIP() << "qpdf not installed";
  fs::path in = Write("src.pdf", SampleDocument());
  // Args gives the user password, the owner password and the key length in that order, and User
  // repeats the first for our own call. The rows cover RC4 and AES, revision 5, an empty user
  // password, object streams and metadata left in clear.
  struct Case {
    const char* Args;
    const char* User;
  } cases[] = {
      {"--allow-weak-crypto --encrypt u o 40 --", "u"},
      {"--allow-weak-crypto --encrypt u o 128 --use-aes=n --", "u"},
      {"--object-streams=generate --encrypt u o 128 --use-aes=y --", "u"},
      {"--object-streams=generate --encrypt '' o 256 --", ""},
      {"--encrypt u o 256 --force-R5 --", "u"},
      {"--encrypt u o 128 --use-aes=y --cleartext-metadata --", "u"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Args);
    fs::path enc = TempDir() / "qenc.pdf", dec = TempDir() / "qdec.pdf";
    ASSERT_EQ(RunCommand(std::string("qpdf ") + c.Args + " " + ShellQuote(in.string()) + " " +
                         ShellQuote(enc.string()))
                  .ExitCode,
              0);
    for (const char* pw : {c.User, "o"}) {
      TDovudiPDFLibrary1112 pdf;
      ASSERT_EQ(pdf.DecryptFile(W(enc), W(dec), UTF8ToWide(pw)), 1)
          << pw << " code " << pdf.LastErrorCode();
      std::string text = ReadFile(dec);
      // Decryption needs no more than 1.4, so the copy keeps the version qpdf gave the encrypted
      // file when that is higher.
      EXPECT_EQ(text.substr(0, 9), ExpectedHeader(ReadFile(enc), "1.4"));
      // The title is looked up through the reader, which finds it wherever the object is stored.
      // It also shows that strings were decrypted, not only streams.
      EXPECT_EQ(InfoTitle(text), "Plain title text");
      std::string check = Qpdf("--check " + ShellQuote(dec.string()));
      EXPECT_NE(check.find("No syntax or stream encoding errors found"), std::string::npos)
          << check;
      EXPECT_NE(Qpdf("--show-encryption " + ShellQuote(dec.string())).find("not encrypted"),
                std::string::npos);
    }
    // A new instance is used so that nothing remembered from the successful runs can influence the
    // refusal.
    TDovudiPDFLibrary1112 pdf;
    EXPECT_EQ(pdf.DecryptFile(W(enc), W(dec), u"wrong"), 0);
    EXPECT_EQ(pdf.LastErrorCode(), 404);
  }
}

TEST(DecryptFile, ClearTextMetadataIsCopiedUnchanged) {
  if (!HaveQpdf()) GTEST_SKIP() << "qpdf not installed";
  std::string xmp = "<?xpacket begin=''?><x:xmpmeta xmlns:x='adobe:ns:meta/'/><?xpacket end='w'?>";
  std::vector<std::string> b = {"<</Type/Catalog/Pages 2 0 R/Metadata 4 0 R>>",
                                "<</Type/Pages/Kids[3 0 R]/Count 1>>",
                                "<</Type/Page/Parent 2 0 R/MediaBox[0 0 100 100]>>",
                                Stream("/Type/Metadata/Subtype/XML", xmp)};
  fs::path in = Write("meta.pdf", BuildPDF(b, "")), enc = TempDir() / "meta-enc.pdf",
           dec = TempDir() / "meta-dec.pdf";
  // With this option qpdf encrypts the other data but stores the metadata stream as plain text.
  ASSERT_EQ(QpdfExit("--encrypt u o 128 --use-aes=y --cleartext-metadata -- " +
                     ShellQuote(in.string()) + " " + ShellQuote(enc.string())),
            0);
  TDovudiPDFLibrary1112 pdf;
  ASSERT_EQ(pdf.DecryptFile(W(enc), W(dec), u"u"), 1);
  // Running the AES decryption over text that was never encrypted would garble it, so finding the
  // packet byte for byte shows that the stream was left out.
  EXPECT_NE(ReadFile(dec).find(xmp), std::string::npos);
}

}  // namespace
