// One reader under both paths: the loaded document and the streaming jobs read the
// same files the same way, damaged and hostile ones included, and what they write is
// bounded by what they read.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <regex>
#include <string>

#include "TestSupport.h"
#include "core/DovudiPDFLibraryDocument.h"
#include "core/DovudiPDFLibraryPageTree.h"
#include "core/DovudiPDFLibraryStreamReader.h"
#include "core/DovudiPDFLibraryText.h"
#include "facade/DovudiPDFLibrary1112.h"

using namespace tessaly;
using namespace tessaly_test;
namespace fs = std::filesystem;

namespace {

std::u16string W(const fs::path& p) { return UTF8ToWide(p.string()); }

// Only the exit status comes back, and its meaning depends on the arguments: 0 from --check is a
// clean file, while 0 from --is-encrypted means the file is encrypted and a nonzero status that it
// is not.
int Qpdf(const std::string& args) {
  return RunCommand("qpdf " + args + " >/dev/null 2>&1").ExitCode;
}

// A file of numbered objects with a classic table; object 1 is the catalog.
std::string BuildFile(const std::vector<std::pair<int, std::string>>& objects,
                      const std::string& prefix = "") {
  std::string text = "%PDF-1.7\n";
  std::vector<std::pair<int, size_t>> offsets;
  int highest = 0;
  for (const auto& [number, body] : objects) {
    // The offset is taken before the object is appended, so it points at the first digit of
    // "number 0 obj", as a table entry requires.
    offsets.emplace_back(number, text.size());
    text += std::to_string(number) + " 0 obj\n" + body + "\nendobj\n";
    highest = std::max(highest, number);
  }
  size_t xref = text.size();
  text += "xref\n0 1\n0000000000 65535 f \n";
  for (const auto& [number, offset] : offsets) {
    char entry[64];
    // Each object gets a subsection of its own, so numbers may have gaps without filler entries.
    // The entry after the "number 1" line is exactly 20 bytes, counting the blank before the
    // newline.
    std::snprintf(entry, sizeof entry, "%d 1\n%010zu 00000 n \n", number, offset);
    text += entry;
  }
  text += "trailer\n<< /Size " + std::to_string(highest + 1) + " /Root 1 0 R >>\nstartxref\n" +
          std::to_string(xref) + "\n%%EOF\n";
  // The prefix goes on after the offsets are fixed, so with a nonempty one every table offset and
  // the startxref value fall short by its length.
  return prefix + text;
}

// These three objects form a one-page skeleton: 1 points to 2, 2 to 3, and 3 names object 4 as its
// contents. A file built from them needs its own object 4.
const std::pair<int, std::string> kCatalog{1, "<< /Type /Catalog /Pages 2 0 R >>"};
const std::pair<int, std::string> kPages{2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>"};
const std::pair<int, std::string> kPage{
    3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R >>"};

fs::path Save(const std::string& name, const std::string& data) {
  fs::path path = TempDir() / name;
  WriteFile(path, data);
  return path;
}

// Whether `text` holds a reference "n g R" to a number above `highest`.
bool RefersBeyond(const std::string& text, int32_t highest) {
  static const std::regex reference(R"((\d+) \d+ R)");
  // The number is parsed as 64-bit, so a reference too large for int32_t still compares correctly
  // with `highest`.
  for (std::sregex_iterator it(text.begin(), text.end(), reference), end; it != end; ++it)
    if (std::stoll((*it)[1].str()) > highest) return true;
  return false;
}

}  // namespace

TEST(OneReader, JunkBeforeAnEncryptedHeader) {
  if (!HaveTool("qpdf")) GTEST_SKIP() << "qpdf not installed";
  // The stream data is 8 bytes because the newline before "endstream" counts as data; the last
  // content check below expects that newline back.
  fs::path plain = Save(
      "plain.pdf",
      BuildFile({kCatalog, kPages, kPage, {4, "<< /Length 8 >>\nstream\n0 0 m S\nendstream"}}));
  // In the order used by EncryptFile, 1 is 128-bit RC4, 2 is AESv2 and 4 is AESv3 at revision 6.
  for (int strength : {1, 2, 4}) {
    for (size_t junk : {size_t(40), size_t(3000)}) {
      const std::string label =
          "strength " + std::to_string(strength) + ", junk " + std::to_string(junk);
      fs::path enc = TempDir() / "enc.pdf";
      // The paths are reused in every round, so the old output is removed first; otherwise a
      // result left from the previous round could satisfy the checks.
      fs::remove(enc);
      TDovudiPDFLibrary1112 pdf;
      ASSERT_EQ(pdf.EncryptFile(W(plain), W(enc), u"owner", u"user", strength,
                                pdf.EncodePermissions(1, 1, 1, 1, 1, 1, 1, 1)),
                1);
      // The junk is added after encryption, so the offsets inside the file are now 41 or 3001
      // bytes too small: the junk plus its newline.
      fs::path junked = Save("junked.pdf", std::string(junk, 'J') + "\n" + ReadFile(enc));

      // The streaming path decrypts it.
      fs::path dec = TempDir() / "dec.pdf";
      fs::remove(dec);
      EXPECT_EQ(pdf.DecryptFile(W(junked), W(dec), u"user"), 1)
          << label << " code " << pdf.LastErrorCode();
      EXPECT_EQ(Qpdf("--check " + ShellQuote(dec.string())), 0) << label;
      EXPECT_NE(Qpdf("--is-encrypted " + ShellQuote(dec.string())), 0) << label;

      // The loaded document keeps its encryption when saved again.
      TDovudiPDFLibrary1112 loaded;
      ASSERT_EQ(loaded.LoadFromFile(W(junked), u"user"), 1) << label;
      fs::path kept = TempDir() / "kept.pdf";
      fs::remove(kept);
      // No password or strength is given here, so the encryption checked below can only come from
      // what the document kept at load.
      ASSERT_EQ(loaded.SaveToFile(W(kept)), 1) << label;
      EXPECT_EQ(Qpdf("--is-encrypted " + ShellQuote(kept.string())), 0) << label;
      EXPECT_EQ(Qpdf("--password=user --check " + ShellQuote(kept.string())), 0) << label;
      std::string content =
          RunCommand("qpdf --password=user --show-object=4 --filtered-stream-data " +
                     ShellQuote(kept.string()))
              .Output;
      // Reading object 4 back through the user password shows that the data was encrypted with a
      // matching key, which the structure check alone would not prove.
      EXPECT_EQ(content, "0 0 m S\n") << label;
    }
  }
}

// A table with one 20-byte entry for every number up to 16000000 would take about 320 MB, so the
// small size limits below fail at once if gaps are ever filled in.
TEST(OneReader, AHugeObjectNumberCostsOneEntry) {
  std::string file = BuildFile(
      {kCatalog, kPages, kPage, {4, "<< /Length 0 >>\nstream\n\nendstream"}, {16000000, "(far)"}});
  ASSERT_LT(file.size(), 600u);
  TPDFDocument doc;
  ASSERT_EQ(doc.LoadFromString(file, u""), lrOkay);
  EXPECT_GE(doc.HighestObjectNumber(), 16000000);
  std::string saved = doc.SaveToString();
  EXPECT_LT(saved.size(), 4096u) << "the table lists only the numbers written";

  fs::path in = Save("huge-number.pdf", file), out = TempDir() / "huge-number-enc.pdf";
  TDovudiPDFLibrary1112 pdf;
  // The user password is empty, so qpdf can check the result below without being given one.
  ASSERT_EQ(
      pdf.EncryptFile(W(in), W(out), u"o", u"", 2, pdf.EncodePermissions(1, 1, 1, 1, 1, 1, 1, 1)),
      1);
  EXPECT_LT(fs::file_size(out), 8192u);
  if (HaveTool("qpdf")) {
    fs::path rewritten = Save("huge-number-saved.pdf", saved);
    EXPECT_EQ(Qpdf("--check " + ShellQuote(rewritten.string())), 0);
    EXPECT_EQ(Qpdf("--check " + ShellQuote(out.string())), 0);
  }
}

TEST(OneReader, WrongLengthsEndAtTheirOwnEndstream) {
  // Every stream claims far more data than it has: each must end at its own
  // "endstream", so the output stays the size of the input.
  std::vector<std::pair<int, std::string>> objects{
      kCatalog, kPages, kPage, {4, "<< /Length 1 >>\nstream\nx\nendstream"}};
  // Two thousand streams claim 99999 bytes each, about 200 MB in total, in a file of under 200 KB.
  // For the earlier ones the claimed end still lies inside the file, so comparing the length with
  // the file size would not expose them.
  for (int n = 5; n < 2005; ++n)
    objects.emplace_back(n,
                         "<< /Length 99999 >>\nstream\ndata " + std::to_string(n) + "\nendstream");
  std::string file = BuildFile(objects);
  TPDFDocument doc;
  ASSERT_EQ(doc.LoadFromString(file, u""), lrOkay);
  // The newline before "endstream" is not part of the data when the end is found by the keyword.
  EXPECT_EQ(doc.GetObject(7)->AsStream()->FStream, "data 7");
  std::string saved = doc.SaveToString();
  EXPECT_LT(saved.size(), file.size() * 2);

  fs::path in = Save("wrong-lengths.pdf", file), out = TempDir() / "wrong-lengths-enc.pdf";
  TDovudiPDFLibrary1112 pdf;
  ASSERT_EQ(
      pdf.EncryptFile(W(in), W(out), u"o", u"", 2, pdf.EncodePermissions(1, 1, 1, 1, 1, 1, 1, 1)),
      1);
  EXPECT_LT(fs::file_size(out), file.size() * 2);
  if (HaveTool("qpdf")) {
    // Object 2004 is the last stream, so its data is right only if the streams before it did not
    // swallow it.
    EXPECT_EQ(RunCommand("qpdf --password=o --show-object=2004 --filtered-stream-data " +
                         ShellQuote(out.string()))
                  .Output,
              "data 2004");
  }
}

TEST(OneReader, StreamsWithoutAUsableLengthKeepTheirData) {
  struct Case {
    const char* Name;
    std::string Object;
  } cases[] = {
      {"missing", "<< /Filter /Foo >>\nstream\nhello\nendstream"},
      {"a name", "<< /Length /Five >>\nstream\nhello\nendstream"},
      {"an unresolvable reference", "<< /Length 99 0 R >>\nstream\nhello\nendstream"},
      {"too long", "<< /Length 500 >>\nstream\nhello\nendstream"},
  };
  // Object 99 does not exist, and 500 bytes from the start of the data runs past the end of the
  // file. Object 5 follows the stream, so there is something to swallow if the end is missed.
  for (const Case& c : cases) {
    std::string file = BuildFile({kCatalog, kPages, kPage, {4, c.Object}, {5, "(after)"}});
    TPDFDocument doc;
    ASSERT_EQ(doc.LoadFromString(file, u""), lrOkay) << c.Name;
    TPDFObject* loaded = doc.GetObject(4);
    ASSERT_TRUE(loaded && loaded->IsStream()) << c.Name;
    EXPECT_EQ(loaded->AsStream()->FStream, "hello") << c.Name;

    TPDFMemorySource source(file);
    TRevadIZOReader reader(source);
    TPDFStructure arena;
    TPDFObject* streamed = reader.GetObject(4, &arena);
    ASSERT_TRUE(streamed && streamed->IsStream()) << c.Name;
    EXPECT_EQ(streamed->AsStream()->FStream, "hello") << c.Name;
    // The serialised text covers the dictionary too, so both paths must also treat the bad /Length
    // alike.
    EXPECT_EQ(streamed->Output(), loaded->Output()) << c.Name;
  }
}

TEST(OneReader, DamagedFileThatLoadsAlsoProtects) {
  // No usable cross-reference data at all: both paths rebuild by scanning.
  std::string file =
      BuildFile({kCatalog, kPages, kPage, {4, "<< /Length 8 >>\nstream\n0 0 m S\nendstream"}});
  // Changes the first digit of the startxref value: 258 becomes 958, past the end of this 437-byte
  // file. The objects themselves are untouched, so a scan can still find them.
  file.replace(file.find("startxref\n") + 10, 1, "9");
  fs::path in = Save("damaged.pdf", file), out = TempDir() / "damaged-enc.pdf";
  TPDFDocument doc;
  ASSERT_EQ(doc.LoadFromString(file, u""), lrOkay);
  // Confirms that the load went through the rebuild, and did not succeed by way of the table that
  // is still in the file.
  EXPECT_TRUE(doc.FRepaired);
  TDovudiPDFLibrary1112 pdf;
  ASSERT_EQ(
      pdf.EncryptFile(W(in), W(out), u"o", u"u", 4, pdf.EncodePermissions(1, 1, 1, 1, 1, 1, 1, 1)),
      1)
      << pdf.LastErrorCode();
  if (HaveTool("qpdf")) {
    EXPECT_EQ(Qpdf("--password=u --check " + ShellQuote(out.string())), 0);
  }
}

TEST(OneReader, TableEntriesPaddedWithBlanksKeepTheirNumbers) {
  // Some writers end entries with several blanks: every later entry must keep its number.
  std::string file = BuildFile(
      {kCatalog, kPages, kPage, {4, "<< /Length 0 >>\nstream\n\nendstream"}, {5, "(five)"}});
  // Entry 0 ends in "f", so the first match after "xref" is the entry of object 1. "startxref"
  // comes later in the file and cannot be matched first.
  size_t second = file.find(" n \n", file.find("xref"));
  // The entry grows from 20 to 24 bytes, so a reader stepping 20 bytes at a time would be 4 bytes
  // off from there on. The objects and the start of the table lie before the change, so the
  // offsets stay valid and no repair is expected.
  file.replace(second, 4, " n     \n");
  for (bool streaming : {false, true}) {
    std::string copy = file;
    if (streaming) {
      TPDFMemorySource source(copy);
      TRevadIZOReader reader(source);
      EXPECT_FALSE(reader.Repaired());
      EXPECT_EQ(reader.GetObjectCount(), 5);
      TPDFStructure arena;
      TPDFObject* five = reader.GetObject(5, &arena);
      ASSERT_NE(five, nullptr);
      EXPECT_EQ(five->Output(), "(five)");
    } else {
      TPDFDocument doc;
      ASSERT_EQ(doc.LoadFromString(copy, u""), lrOkay);
      EXPECT_FALSE(doc.FRepaired);
      EXPECT_EQ(doc.GetObject(5)->Output(), "(five)");
    }
  }
}

TEST(OneReaderCorpus, BothSourcesGiveTheSameObjects) {
  if (Corpus().empty()) GTEST_SKIP() << "corpus absent";
  size_t files = 0, objects = 0;
  for (const CorpusEntry& e : Corpus()) {
    if (e.Encrypted == "yes" || e.QpdfCheck == "crash" || !fs::exists(e.Path)) continue;
    // Files above 20 MB are skipped, as each file is read by both paths and its objects are
    // serialised twice.
    if (fs::file_size(e.Path) > 20 * 1024 * 1024) continue;
    TPDFDocument doc;
    if (doc.LoadFromFile(e.Path.string(), u"") != lrOkay) continue;
    TPDFFileSource source(e.Path.string());
    TRevadIZOReader reader(source);
    // A file that the document loads must also open in the streaming reader; a refusal here ends
    // the whole test, not just this file.
    ASSERT_EQ(reader.FErrorCode, ecNone) << e.RelPath;
    ++files;
    TPDFStructure arena;
    for (const TPDFXRefEntry& entry : reader.Entries()) {
      // Free entries and numbers the loaded document does not hold have nothing to compare.
      if (entry.Type == 'f' || !doc.FindObj(entry.ObjNum)) continue;
      TPDFObject* fromFile = reader.GetObject(entry.ObjNum, &arena);
      // Selecting page 1 at load gives it a drawing layer (and a broken kid a blank
      // page): changes of the document's own, which refer to objects it made.
      if (entry.ObjNum == doc.PageTree().PageObjNum) continue;
      TPDFObject* fromMemory = doc.GetObject(entry.ObjNum);
      // A missing object is written as "null", so it equals an explicit null object on the other
      // side.
      std::string a = fromFile ? fromFile->Output() : "null";
      std::string b = fromMemory ? fromMemory->Output() : "null";
      // The loaded document empties the linearization dictionary on purpose.
      if (a.find("/Linearized") != std::string::npos) continue;
      // A difference is tolerated only if the loaded version refers to a number above the reader's
      // count, as happens when the document has added objects. With a count of 5, "6 0 R"
      // qualifies.
      if (a != b && RefersBeyond(b, reader.GetObjectCount())) continue;
      EXPECT_EQ(a, b) << e.RelPath << " object " << entry.ObjNum;
      // One mismatch ends the comparison for this file, so a badly read file reports one failure,
      // not thousands.
      if (a != b) break;
      ++objects;
      // The arena is emptied only after both texts have been taken and compared, so nothing still
      // in use depends on it, and a file with many objects does not keep them all in memory.
      if (arena.GetObjectCount() > 1000) arena.Clear();
    }
  }
  std::printf("compared %zu objects in %zu files\n", objects, files);
  // Without this, a corpus in which every file was skipped would pass with nothing compared.
  EXPECT_GT(files, 0u);
}
