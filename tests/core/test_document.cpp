// Loading, object parsing and writing of whole documents, on small files whose
// offsets are computed here so that each damage is exactly the one named.
#include <gtest/gtest.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "core/DovudiPDFLibraryByteSource.h"
#include "core/DovudiPDFLibraryDocument.h"
#include "core/DovudiPDFLibraryPageTree.h"
#include "core/DovudiPDFLibraryStreamReader.h"

namespace tessaly {
namespace {

// These three bodies refer to each other by number, so they have to be added as objects 1, 2 and
// 3.
const char* const kCatalog = "<< /Type /Catalog /Pages 2 0 R >>";
const char* const kPages = "<< /Type /Pages /Kids [3 0 R] /Count 1 >>";
const char* const kPage = "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] >>";

// Builds a file with a classic table; objects are numbered from 1 in order.
struct FileBuilder {
  std::string Text = "%PDF-1.4\n";
  // What Finish writes into the table. A test can change an entry between Add and Finish to make
  // the table point elsewhere while the object stays in place.
  std::map<int, size_t> Offsets;

  // Records the position before appending, so the offset is that of the object's number. Adding
  // the same number again replaces the recorded offset, and the table then lists the later copy.
  size_t Add(int number, const std::string& body, int generation = 0) {
    size_t at = Text.size();
    Offsets[number] = at;
    Text +=
        std::to_string(number) + " " + std::to_string(generation) + " obj\n" + body + "\nendobj\n";
    return at;
  }
  // A table listing `numbers` (all when empty), then trailer and startxref.
  size_t Finish(const std::string& trailerExtra = "", std::vector<int> numbers = {},
                int64_t startxrefDelta = 0) {
    // Taken before anything of the table is written, so it is the position of the "xref" keyword.
    size_t xref = Text.size();
    if (numbers.empty())
      for (auto& [n, off] : Offsets) numbers.push_back(n);
    Text += "xref\n0 1\n0000000000 65535 f \n";
    for (int n : numbers) {
      char line[64];
      // Each object gets a subsection of its own, such as "6 1", so gaps in the numbering need no
      // free entries. The generation is written as 00000 whatever Add was given.
      std::snprintf(line, sizeof line, "%d 1\n%010zu 00000 n \n", n, Offsets[n]);
      Text += line;
    }
    // The delta changes only the number written after startxref; the table stays where it is.
    // /Root is fixed, so object 1 has to be the catalog.
    Text += "trailer\n<< /Size " + std::to_string(Offsets.rbegin()->first + 1) + " /Root 1 0 R " +
            trailerExtra + ">>\nstartxref\n" + std::to_string(int64_t(xref) + startxrefDelta) +
            "\n%%EOF\n";
    // The true position of the table, without the delta, for use as a later /Prev.
    return xref;
  }
};

// Nothing in the page tree refers to object 4, so it can hold a value of whatever kind a test
// needs without disturbing the page.
std::string BasicFile(std::string extraObject4 = "") {
  FileBuilder b;
  b.Add(1, kCatalog);
  b.Add(2, kPages);
  b.Add(3, kPage);
  if (!extraObject4.empty()) b.Add(4, extraObject4);
  b.Finish();
  return b.Text;
}

// The document is returned whatever the result, as EXPECT does not end the function.
std::unique_ptr<TPDFDocument> Load(const std::string& text, TPDFLoadResult expected = lrOkay) {
  auto doc = std::make_unique<TPDFDocument>();
  EXPECT_EQ(doc->LoadFromString(text, u""), expected);
  return doc;
}

std::string Deflate(const std::string& data) {
  uLongf size = compressBound(data.size());
  std::string out(size, '\0');
  compress(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(data.data()),
           data.size());
  // compress has replaced the capacity in size with the length written; the rest of the buffer
  // must not become stream data.
  out.resize(size);
  return out;
}

TEST(DocumentLoading, BasicFileLoadsLazily) {
  auto doc = Load(BasicFile());
  EXPECT_EQ(doc->FVersion, "1.4");
  EXPECT_FALSE(doc->FRepaired);
  ASSERT_NE(doc->PagesDict(), nullptr);
  EXPECT_EQ(doc->PageTree().PageCount(), 1);
  // Both calls must give the same record, not merely an equal one, as pointers are compared.
  EXPECT_EQ(doc->FindObj(3, 7), doc->FindObj(3, 0)) << "the generation number is not compared";
  EXPECT_EQ(doc->FindObj(99), nullptr);
}

TEST(DocumentLoading, HeaderRules) {
  struct Case {
    std::string Prefix;
    bool Loads;
    std::string Version;
  } cases[] = {
      {"", true, "1.4"},
      {std::string(2000, 'x') + "\n", true,
       "1.4"},  // junk before the header: offsets count from it
      {"%!PS-Adobe-3.0 PDF-1.7\n", true, "1.7"},
      {"%PDF-1.\n", true, "1.0"},  // written back as a version readers accept
  };
  for (const Case& c : cases) {
    std::string text = BasicFile();
    // A prefix starting with % takes the place of the nine-byte header and moves what follows:
    // "%PDF-1.\n" is one byte shorter, so each offset in the table is one too high, and the file
    // must load all the same. Other prefixes go in front of an intact header.
    if (c.Prefix.rfind("%", 0) == 0)
      text = c.Prefix + text.substr(9);
    else
      text = c.Prefix + text;
    auto doc = std::make_unique<TPDFDocument>();
    TPDFLoadResult r = doc->LoadFromString(text, u"");
    EXPECT_EQ(r == lrOkay, c.Loads) << c.Prefix.substr(0, 20);
    if (r == lrOkay) {
      EXPECT_EQ(doc->FVersion, c.Version);
    }
  }
  // An object without a header before it is not enough to load, and neither is empty input.
  Load("no header at all\n1 0 obj << >> endobj", lrError);
  Load("", lrError);
}

TEST(DocumentLoading, FromRegularFilesPipesAndMissingFiles) {
  const std::string text = std::string(300, 'x') + "\n" + BasicFile();  // leading junk too
  const auto file = tessaly_test::TempDir() / "doc.pdf";
  tessaly_test::WriteFile(file, text);
  const std::string expected = Load(text)->SaveToString();

  TPDFDocument fromFile;
  ASSERT_EQ(fromFile.LoadFromFile(file.string(), u""), lrOkay);
  EXPECT_EQ(fromFile.PageTree().PageCount(), 1);
  // The size reported is that of the whole file, including the 301 bytes in front of the header.
  EXPECT_EQ(fromFile.SourceFileSize, int64_t(text.size()));
  EXPECT_EQ(fromFile.SaveToString().size(), expected.size());

  // A pipe has no size to read ahead of time: it is read in chunks.
  int ends[2];
  ASSERT_EQ(::pipe(ends), 0);
  // Nothing reads from the pipe until the load below, so the text has to fit into the pipe's own
  // buffer; a larger one would block here for good.
  ASSERT_EQ(::write(ends[1], text.data(), text.size()), ssize_t(text.size()));
  ::close(ends[1]);
  // The write end is closed before this point. While it stayed open, the reader would wait for
  // more data and never see the end of the file.
  TPDFDocument fromPipe;
  // Linux offers an open descriptor as a path here, which lets the pipe go through the same call
  // as a regular file.
  EXPECT_EQ(fromPipe.LoadFromFile("/proc/self/fd/" + std::to_string(ends[0]), u""), lrOkay);
  ::close(ends[0]);
  EXPECT_EQ(fromPipe.PageTree().PageCount(), 1);

  TPDFDocument missing;
  EXPECT_EQ(missing.LoadFromFile((tessaly_test::TempDir() / "absent.pdf").string(), u""), lrError);
  // A failed load must leave no source bytes in the document.
  EXPECT_TRUE(missing.FSource.empty());
}

TEST(DocumentLoading, StartxrefOffByAFewBytesStillReadsTheTable) {
  // With -3 the position falls into the "endobj" before the table, with 2 inside the word "xref",
  // and with 5 just past that line. In all three the table has to be used without falling back on
  // a rebuild.
  for (int delta : {-3, 2, 5}) {
    FileBuilder b;
    b.Add(1, kCatalog);
    b.Add(2, kPages);
    b.Add(3, kPage);
    b.Finish("", {}, delta);
    auto doc = Load(b.Text);
    EXPECT_FALSE(doc->FRepaired) << delta;
  }
}

TEST(DocumentLoading, IncrementalUpdatesNewestEntryWinsAndFreeEntriesDoNotHide) {
  FileBuilder b;
  b.Add(1, kCatalog);
  b.Add(2, kPages);
  b.Add(3, kPage);
  b.Add(4, "(old four)");
  b.Add(5, "(old five)");
  // Ends the first revision; its table position becomes the /Prev of the update written by hand
  // below.
  size_t firstXref = b.Finish();
  // The update redefines 5 and lists 4 as free.
  size_t five = b.Text.size();
  b.Text += "5 0 obj\n(new five)\nendobj\n";
  size_t second = b.Text.size();
  char table[256];
  // The subsection "4 2" covers objects 4 and 5: the first entry is free with generation 1, the
  // second points at the new object 5.
  std::snprintf(table, sizeof table,
                "xref\n0 1\n0000000000 65535 f \n4 2\n0000000000 00001 f \n%010zu 00000 n \n",
                five);
  b.Text += table;
  b.Text += "trailer\n<< /Size 6 /Root 1 0 R /Prev " + std::to_string(firstXref) +
            " >>\nstartxref\n" + std::to_string(second) + "\n%%EOF\n";
  auto doc = Load(b.Text);
  EXPECT_EQ(doc->GetObject(5)->Output(), "(new five)");
  ASSERT_NE(doc->GetObject(4), nullptr);
  // A free entry in a newer section does not delete the object: the entry from the older section
  // still counts.
  EXPECT_EQ(doc->GetObject(4)->Output(), "(old four)");
  // The position kept is that of the newest section, though the older one was read through /Prev
  // as well. That key is then gone from the trailer, as the next check shows.
  EXPECT_EQ(doc->FXRefPos, int64_t(second));
  EXPECT_FALSE(doc->FTrailer->Has("Prev"));
}

TEST(DocumentLoading, SectionPositionInThePaddingBeforeTheSectionIsRead) {
  // Some writers pad before a section and point at the padding: the section follows it.
  FileBuilder b;
  b.Add(1, kCatalog);
  b.Add(2, kPages);
  b.Add(3, kPage);
  // 62 bytes. The same number is passed to Finish as a negative delta, so startxref points at the
  // first space and not at "xref".
  const std::string padding = std::string(60, ' ') + "\r\n";
  b.Text += padding;
  b.Finish("", {}, -int64_t(padding.size()));
  auto doc = Load(b.Text);
  EXPECT_FALSE(doc->FRepaired);
  EXPECT_EQ(doc->PageTree().PageCount(), 1);
}

TEST(DocumentLoading, PrevLoopEndsInARebuild) {
  FileBuilder b;
  b.Add(1, kCatalog);
  b.Add(2, kPages);
  b.Add(3, kPage);
  // Finish starts its table at this very position because nothing is appended in between, so the
  // /Prev passed to it names the section it stands in.
  size_t xref = b.Text.size();
  b.Finish("/Prev " + std::to_string(xref) + " ");
  auto doc = Load(b.Text);
  EXPECT_TRUE(doc->FRepaired);
  EXPECT_EQ(doc->PageTree().PageCount(), 1);
}

TEST(DocumentLoading, SubsectionNumberedFromOne) {
  std::string text = "%PDF-1.4\n";
  size_t one = text.size();
  text += "1 0 obj\n" + std::string(kCatalog) + "\nendobj\n";
  size_t two = text.size();
  text += "2 0 obj\n" + std::string(kPages) + "\nendobj\n";
  size_t three = text.size();
  text += "3 0 obj\n" + std::string(kPage) + "\nendobj\n";
  size_t xref = text.size();
  char table[256];
  // "1 4" where the table really starts with the free entry of object 0.
  std::snprintf(
      table, sizeof table,
      "xref\n1 4\n0000000000 65535 f \n%010zu 00000 n \n%010zu 00000 n \n%010zu 00000 n \n", one,
      two, three);
  text += table;
  text += "trailer\n<< /Size 4 /Root 1 0 R >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
  auto doc = Load(text);
  EXPECT_FALSE(doc->FRepaired);
  // Taken literally, "1 4" would make object 1 free and give its offset to object 2. Finding the
  // catalog under number 1 shows that the numbers were moved down by one.
  EXPECT_EQ(doc->GetObject(1)->AsDictionary()->DictType(), "Catalog");
}

TEST(DocumentLoading, BrokenTablesAreRebuilt) {
  std::string good = BasicFile();
  // Each text keeps its objects intact and spoils only the way to the table, so a scan can still
  // find the one page.
  struct Case {
    const char* Name;
    std::string Text;
  } cases[] = {
      {"no startxref", good.substr(0, good.find("startxref"))},
      {"startxref far off", good.substr(0, good.find("startxref")) + "startxref\n99999\n%%EOF\n"},
      {"table garbage",
       [&] {
         std::string t = good;
         // The replacement has the same length as the eight bytes it covers, so all offsets and
         // startxref stay right and only the keyword is spoiled.
         t.replace(t.find("xref\n0 1"), 8, "xrXf\n0 1");
         return t;
       }()},
  };
  for (const Case& c : cases) {
    auto doc = Load(c.Text);
    EXPECT_TRUE(doc->FRepaired) << c.Name;
    EXPECT_EQ(doc->PageTree().PageCount(), 1) << c.Name;
  }
}

// Objects 1 to 3 and object stream 6 holding objects 4 and 5, listed by a cross-reference
// stream, object 7, at `xrefPos`.
std::string XRefStreamFile(size_t& xrefPos) {
  // Pairs of object number and offset, the offsets counted from /First, which is the length of
  // this header, 9. Object 4 is at 0 and object 5 at 12.
  std::string header = "4 0 5 12 ";
  // "(four)" takes six bytes and six spaces follow, which puts "(five)" at offset 12 as the header
  // says. Changing either string means changing the header.
  std::string objects = "(four)      (five)";
  std::string objstm = header + objects;
  std::string text = "%PDF-1.5\n";
  std::map<int, size_t> off;
  auto add = [&](int n, const std::string& body) {
    off[n] = text.size();
    text += std::to_string(n) + " 0 obj\n" + body + "\nendobj\n";
  };
  add(1, kCatalog);
  add(2, kPages);
  add(3, kPage);
  add(6, "<< /Type /ObjStm /N 2 /First " + std::to_string(header.size()) + " /Length " +
             std::to_string(objstm.size()) + " >>\nstream\n" + objstm + "\nendstream");
  // Handed back to the caller, who compares it with the /Prev of an update.
  xrefPos = text.size();
  // W [1 2 1], entries for 0..7.
  auto entry = [](int type, int f2, int f3) {
    // One type byte, two bytes of position with the high byte first, and one byte more. Two bytes
    // hold offsets up to 65535, so the file has to stay small.
    return std::string{char(type), char((f2 >> 8) & 0xFF), char(f2 & 0xFF), char(f3)};
  };
  // Eight entries for objects 0 to 7, as /Size says, since there is no /Index. Objects 4 and 5
  // have type 2 and name stream 6 with index 0 and 1; object 7 is this stream itself.
  std::string data = entry(0, 0, 255) + entry(1, int(off[1]), 0) + entry(1, int(off[2]), 0) +
                     entry(1, int(off[3]), 0) + entry(2, 6, 0) + entry(2, 6, 1) +
                     entry(1, int(off[6]), 0) + entry(1, int(xrefPos), 0);
  text += "7 0 obj\n<< /Type /XRef /Size 8 /W [1 2 1] /Root 1 0 R /Length " +
          std::to_string(data.size()) + " >>\nstream\n" + data +
          "\nendstream\nendobj\nstartxref\n" + std::to_string(xrefPos) + "\n%%EOF\n";
  return text;
}

TEST(DocumentLoading, CrossReferenceStreamsHybridsAndObjectStreams) {
  size_t xrefPos = 0;
  const std::string text = XRefStreamFile(xrefPos);
  auto doc = Load(text);
  EXPECT_FALSE(doc->FRepaired);
  EXPECT_EQ(doc->GetObject(4)->Output(), "(four)");
  EXPECT_EQ(doc->GetObject(5)->Output(), "(five)") << "the last object runs to the end of the data";
  // The stream's dictionary serves as the trailer, but the keys that describe the stream itself
  // must not stay in it.
  EXPECT_FALSE(doc->FTrailer->Has("W"));
  EXPECT_FALSE(doc->FTrailer->Has("Type"));

  // Saved: a classic table, compressed objects written as ordinary ones, no object stream.
  std::string saved = doc->SaveToString();
  EXPECT_EQ(saved.find("/ObjStm"), std::string::npos);
  EXPECT_NE(saved.find("4 0 obj\n(four)\nendobj\n"), std::string::npos);
  auto again = Load(saved);
  EXPECT_EQ(again->GetObject(5)->Output(), "(five)");

  // A damaged copy is rebuilt by scanning and still finds the compressed objects.
  std::string damaged = text.substr(0, text.rfind("startxref"));
  auto rebuilt = Load(damaged);
  EXPECT_TRUE(rebuilt->FRepaired);
  ASSERT_NE(rebuilt->GetObject(4), nullptr);
  EXPECT_EQ(rebuilt->GetObject(4)->Output(), "(four)");
}

TEST(DocumentLoading, HybridFileReadsObjectsOnlyInItsXRefStm) {
  std::string header = "4 0 ";
  std::string objstm = header + "(hidden)";
  std::string text = "%PDF-1.5\n";
  std::map<int, size_t> off;
  auto add = [&](int n, const std::string& body) {
    off[n] = text.size();
    text += std::to_string(n) + " 0 obj\n" + body + "\nendobj\n";
  };
  add(1, kCatalog);
  add(2, kPages);
  add(3, kPage);
  add(5, "<< /Type /ObjStm /N 1 /First 4 /Length " + std::to_string(objstm.size()) +
             " >>\nstream\n" + objstm + "\nendstream");
  size_t streamPos = text.size();
  // One entry of four bytes: type 2, container 5, index 0. The braces list single characters, so
  // the zero bytes are kept; a C string would end at the first.
  std::string data = std::string{2, 0, 5, 0};
  text += "6 0 obj\n<< /Type /XRef /Size 7 /W [1 2 1] /Index [4 1] /Length 4 >>\nstream\n" + data +
          "\nendstream\nendobj\n";
  size_t xref = text.size();
  // The table covers 0 to 3 here and 5 below. Object 4 is left out, so it can be reached only
  // through the stream that /XRefStm names.
  text += "xref\n0 4\n0000000000 65535 f \n";
  for (int n : {1, 2, 3}) {
    char line[32];
    std::snprintf(line, sizeof line, "%010zu 00000 n \n", off[n]);
    text += line;
  }
  char line[64];
  std::snprintf(line, sizeof line, "5 1\n%010zu 00000 n \n", off[5]);
  text += line;
  text += "trailer\n<< /Size 7 /Root 1 0 R /XRefStm " + std::to_string(streamPos) +
          " >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
  auto doc = Load(text);
  EXPECT_TRUE(doc->FHybrid);
  ASSERT_NE(doc->GetObject(4), nullptr);
  EXPECT_EQ(doc->GetObject(4)->Output(), "(hidden)");
  // Saving moves the objects, so the old stream position must not be carried into the new trailer.
  std::string saved = doc->SaveToString();
  EXPECT_EQ(saved.find("XRefStm"), std::string::npos);
}

TEST(DocumentLoading, LinearizationDictionaryIsEmptied) {
  FileBuilder b;
  b.Add(1, kCatalog);
  b.Add(2, kPages);
  b.Add(3, kPage);
  std::string text;
  {
    FileBuilder lin;
    // The builder writes objects in the order of the Add calls, so object 4 becomes the first
    // object in the file although its number is the highest.
    lin.Add(4, "<< /Linearized 1 /L 1000 >>");
    lin.Add(1, kCatalog);
    lin.Add(2, kPages);
    lin.Add(3, kPage);
    lin.Finish();
    text = lin.Text;
  }
  auto doc = Load(text);
  EXPECT_TRUE(doc->FLinearized);
  // The object keeps its number and remains a dictionary; just its entries are gone.
  EXPECT_EQ(doc->GetObject(4)->AsDictionary()->Count(), 0u);
}

TEST(ObjectParsing, OffsetsAFewBytesOffAreRepaired) {
  // With -3 the offset falls into the "endobj" of the object before; with 3 it falls past "4 0",
  // right before " obj".
  for (int shift : {-3, 3}) {
    FileBuilder b;
    b.Add(1, kCatalog);
    b.Add(2, kPages);
    b.Add(3, kPage);
    b.Add(4, "(payload)");
    // Changed after Add and before Finish, so the table entry moves while the object stays where
    // it is.
    b.Offsets[4] = size_t(int64_t(b.Offsets[4]) + shift);
    b.Finish();
    auto doc = Load(b.Text);
    EXPECT_EQ(doc->GetObject(4)->Output(), "(payload)") << shift;
    // An offset that could be put right is not damage, so the record must not be marked.
    EXPECT_FALSE(doc->FindObj(4)->FDecodeError);
  }
}

TEST(ObjectParsing, OffsetAtAnotherObjectIsFoundByScanning) {
  // The table is readable but names object 5's place for object 4: the scan of the file
  // finds object 4 where it is, and a warning says so.
  FileBuilder b;
  b.Add(1, kCatalog);
  b.Add(2, kPages);
  b.Add(3, kPage);
  b.Add(4, "(payload)");
  b.Add(5, "(other)");
  // Both entries now point at object 5. Returning what stands there would give "(other)" for
  // object 4.
  b.Offsets[4] = b.Offsets[5];
  b.Finish();
  auto doc = Load(b.Text);
  // The cast below is unchecked, so the test has to stop here if the object is not a string.
  ASSERT_TRUE(doc->GetObject(4)->IsString());
  EXPECT_EQ(static_cast<TPDFString*>(doc->GetObject(4))->FValue, "payload");
  ASSERT_FALSE(doc->FWarnings.empty());
  EXPECT_NE(doc->FWarnings.back().find("located by scanning"), std::string::npos);
}

TEST(ObjectParsing, StreamDataRules) {
  struct Case {
    const char* Name;
    std::string Object4;
    std::string Object5;  // may hold the indirect length
    // False for a dictionary with /Length but no stream keyword after it, which must remain a
    // plain dictionary.
    bool IsStream;
    // The bytes expected, without the line end before "endstream". In the form feed case the
    // literal is split because a hex escape takes in all the hex digits that follow, and the "e"
    // of "endstream" is one.
    std::string Data;
  } cases[] = {
      {"exact length", "<< /Length 5 >>\nstream\nhello\nendstream", "", true, "hello"},
      {"length 10 too large", "<< /Length 15 >>\nstream\nhello\nendstream", "", true, "hello"},
      {"length too small", "<< /Length 2 >>\nstream\nhello\r\nendstream", "", true, "hello"},
      {"length through a reference", "<< /Length 5 0 R >>\nstream\nhello\nendstream", "5", true,
       "hello"},
      // Without a usable length the object's own "endstream" ends the data.
      {"length referring to itself", "<< /Length 4 0 R >>\nstream\nhello\nendstream", "", true,
       "hello"},
      {"length missing", "<< /Foo 1 >>\nstream\nhello\nendstream", "", true, "hello"},
      {"length a name", "<< /Length /Five >>\nstream\nhello\nendstream", "", true, "hello"},
      {"length an unresolvable reference", "<< /Length 9 0 R >>\nstream\nhello\nendstream", "",
       true, "hello"},
      {"no end-of-line after stream", "<< /Length 5 >>\nstream hello\nendstream", "", true,
       "hello"},
      {"endobj before endstream", "<< /Length 50 >>\nstream\nhello\nendobj", "", true, "hello"},
      {"dictionary only", "<< /Length 5 >>", "", false, ""},
      // The data ends in a form feed right before "endstream": the length holds.
      {"endstream right after data",
       "<< /Length 6 >>\nstream\nhello\x0c"
       "endstream",
       "", true, "hello\x0c"},
  };
  for (const Case& c : cases) {
    FileBuilder b;
    b.Add(1, kCatalog);
    b.Add(2, kPages);
    b.Add(3, kPage);
    b.Add(4, c.Object4);
    // Without object 5 a reference to it would not resolve; only the case with an indirect length
    // supplies one.
    if (!c.Object5.empty()) b.Add(5, c.Object5);
    b.Finish();
    auto doc = Load(b.Text);
    TPDFObject* obj = doc->GetObject(4);
    ASSERT_NE(obj, nullptr) << c.Name;
    EXPECT_EQ(obj->IsStream(), c.IsStream) << c.Name;
    if (c.IsStream) {
      EXPECT_EQ(obj->AsStream()->FStream, c.Data) << c.Name;
      // /Length has to agree with the bytes found, whatever the file said: a stored 15 or 2 for
      // "hello" reads as 5. The default of -1 makes a missing key fail.
      EXPECT_EQ(obj->AsStream()->FDictionary->IntValue("Length", -1), int(c.Data.size())) << c.Name;
    } else {
      EXPECT_TRUE(obj->IsDictionary()) << c.Name;
    }
  }
}

TEST(ObjectParsing, ObjectStreamItemsAreFoundByNumber) {
  // As other readers do: an entry whose index names another item (or none) finds its
  // object by number, and a stream the table names as an object stream is read as one
  // whatever its /Type. Only an index that holds no such object reads as null.
  struct Case {
    const char* Name;
    std::string Dict;
    // The index written into the table entry for object 4. The stream holds one item, so 0 is its
    // index and 1 is past the end.
    int Index;
    bool Found;
  } cases[] = {
      {"index not below N", "<< /Type /ObjStm /N 1 /First 4 /Length 10 >>", 1, true},
      {"wrong type", "<< /Type /XObject /N 1 /First 4 /Length 10 >>", 0, true},
      {"no type", "<< /N 1 /First 4 /Length 10 >>", 0, true},
      {"First zero", "<< /Type /ObjStm /N 1 /First 0 /Length 10 >>", 0, false},
  };
  for (const Case& c : cases) {
    std::string text = "%PDF-1.5\n";
    std::map<int, size_t> off;
    auto add = [&](int n, const std::string& body) {
      off[n] = text.size();
      text += std::to_string(n) + " 0 obj\n" + body + "\nendobj\n";
    };
    add(1, kCatalog);
    add(2, kPages);
    add(3, kPage);
    // The data is ten bytes: the header "4 0 " of four, then the string. With /First 4 offset 0
    // reaches "(four)"; with /First 0 it reaches the header itself.
    add(5, c.Dict + "\nstream\n4 0 (four)\nendstream");
    size_t xrefPos = text.size();
    auto entry = [](int type, int f2, int f3) {
      return std::string{char(type), char((f2 >> 8) & 0xFF), char(f2 & 0xFF), char(f3)};
    };
    std::string data = entry(0, 0, 255) + entry(1, int(off[1]), 0) + entry(1, int(off[2]), 0) +
                       entry(1, int(off[3]), 0) + entry(2, 5, c.Index) + entry(1, int(off[5]), 0) +
                       entry(1, int(xrefPos), 0);
    text += "6 0 obj\n<< /Type /XRef /Size 7 /W [1 2 1] /Root 1 0 R /Length " +
            std::to_string(data.size()) + " >>\nstream\n" + data +
            "\nendstream\nendobj\nstartxref\n" + std::to_string(xrefPos) + "\n%%EOF\n";
    auto doc = Load(text);
    // An object that cannot be read is still returned, as one for which IsNull is true, so callers
    // need not expect a null pointer for it.
    ASSERT_NE(doc->GetObject(4), nullptr) << c.Name;
    EXPECT_EQ(doc->GetObject(4)->IsString(), c.Found) << c.Name;
    EXPECT_EQ(doc->GetObject(4)->IsNull(), !c.Found) << c.Name;
  }
}

TEST(ObjectParsing, DecompressionBombStopsAtTheLimit) {
  std::string bomb = Deflate(std::string(64 << 20, '\0'));
  FileBuilder b;
  b.Add(1, kCatalog);
  b.Add(2, kPages);
  b.Add(3, kPage);
  b.Add(4, "<< /Filter /FlateDecode /Length " + std::to_string(bomb.size()) + " >>\nstream\n" +
               bomb + "\nendstream");
  b.Finish();
  // Set before the document is built, as the limits go in through the constructor; Load in this
  // file has no parameter for them.
  TPDFLimits limits;
  limits.MaxDecodedStreamSize = 1 << 20;
  TPDFDocument doc(limits);
  ASSERT_EQ(doc.LoadFromString(b.Text, u""), lrOkay);
  // The first 1 MiB of the 64 MiB is kept and returned: reaching the limit shortens the data and
  // does not empty it.
  EXPECT_EQ(doc.GetObject(4)->AsStream()->GetDecodedStream().size(), size_t(1) << 20);
}

TEST(DocumentWriter, FullSaveLayout) {
  FileBuilder b;
  b.Add(1, kCatalog);
  b.Add(2, kPages);
  b.Add(3, kPage);
  b.Add(6, "(after a gap)");
  b.Finish();
  auto doc = Load(b.Text);
  std::string saved = doc->SaveToString();
  // The version comes from the source. The comment line after it holds four bytes above 127, the
  // usual sign to transfer tools that the file is binary.
  ASSERT_EQ(saved.rfind("%PDF-1.4\n%\xE2\xE3\xCF\xD3\n", 0), 0u);
  // The line feed in the search keeps "startxref" from matching, as it also ends in "xref"; adding
  // 1 steps past that line feed to the keyword.
  size_t xref = saved.rfind("\nxref\n") + 1;
  std::string table = saved.substr(xref, saved.find("trailer") - xref);
  // Entries 0..6: object 4 and 5 are gaps (object 7 is the drawing layer of page 1).
  EXPECT_EQ(table.substr(0, 9), "xref\n0 8\n");
  std::string entries = table.substr(9);
  // Readers find entry n at n times 20 bytes, so one entry of another length would shift all those
  // after it.
  ASSERT_EQ(entries.size(), 8u * 20u);
  for (size_t i = 0; i < 8; ++i) EXPECT_EQ(entries.substr(i * 20 + 18, 2), " \n");
  EXPECT_EQ(entries.substr(0, 20), "0000000000 65535 f \n");
  EXPECT_EQ(entries.substr(4 * 20, 20), "0000000000 00000 f \n");
  EXPECT_EQ(entries.substr(5 * 20, 20), "0000000000 00000 f \n");
  // Every "n" entry points at its object's header.
  for (int n : {1, 2, 3, 6, 7}) {
    // The first ten characters of an entry are the offset in decimal; stoul accepts the leading
    // zeros.
    size_t offset = std::stoul(entries.substr(size_t(n) * 20, 10));
    // Compares the number and the six characters of " 0 obj" at that place in the file, so an
    // offset wrong by a single byte fails.
    EXPECT_EQ(saved.compare(offset, std::to_string(n).size() + 6, std::to_string(n) + " 0 obj"), 0)
        << n;
  }
  size_t startxref = std::stoul(saved.substr(saved.rfind("startxref\n") + 10));
  EXPECT_EQ(startxref, xref);
  EXPECT_EQ(saved.substr(saved.size() - 6), "%%EOF\n");
  EXPECT_EQ(doc->SaveToString(), saved) << "saving twice without changes gives the same bytes";
  // The outside check runs only where qpdf is installed; the checks above do not depend on it.
  if (tessaly_test::HaveTool("qpdf")) {
    auto path = tessaly_test::TempDir() / "full.pdf";
    tessaly_test::WriteFile(path, saved);
    auto check =
        tessaly_test::RunCommand("qpdf --check " + tessaly_test::ShellQuote(path.string()));
    EXPECT_EQ(check.ExitCode, 0) << check.Output;
  }
}

TEST(DocumentWriter, IncrementalUpdateListsRunsOfChangedObjects) {
  std::string original = BasicFile("(four)");
  auto doc = Load(original);
  doc->GetObject(4)->AsString()->SetTo("changed");
  // With 1 the result is the update alone, with 0 the source followed by the update. The second
  // call has to produce the same update again, which the comparison below relies on.
  std::string update = doc->AppendToString(1, "");
  std::string whole = doc->AppendToString(0, "");
  EXPECT_EQ(whole.substr(0, original.size()), original);
  EXPECT_EQ(whole.substr(original.size()), update);
  // Page 1's selection added a drawing layer (object 5) and changed page 3.
  size_t xref = update.find("xref\n");
  ASSERT_NE(xref, std::string::npos);
  std::string table = update.substr(xref, update.find("trailer") - xref);
  EXPECT_EQ(table.substr(0, 10), "xref\n0 1\n0");
  // The run starts at 3 and holds three objects: the page, the changed string and the new drawing
  // layer.
  EXPECT_NE(table.find("\n3 3\n"), std::string::npos) << table;
  // The update has to lead back to the section that was loaded, or the unchanged objects could not
  // be found through it.
  EXPECT_NE(update.find("/Prev " + std::to_string(doc->FXRefPos)), std::string::npos);
  auto reloaded = Load(whole);
  EXPECT_EQ(reloaded->GetObject(4)->Output(), "(changed)");
  if (tessaly_test::HaveTool("qpdf")) {
    auto path = tessaly_test::TempDir() / "appended.pdf";
    tessaly_test::WriteFile(path, whole);
    auto check =
        tessaly_test::RunCommand("qpdf --check " + tessaly_test::ShellQuote(path.string()));
    EXPECT_EQ(check.ExitCode, 0) << check.Output;
  }
}

// An update closes with a section of the form of the newest one it follows, starts on a
// line of its own and is chained to that section; without one (a rebuilt file) none is made.
TEST(DocumentWriter, UpdateFollowsTheNewestSectionsForm) {
  size_t streamPos = 0;
  const std::string streamFile = XRefStreamFile(streamPos);
  std::string unterminated = BasicFile("(four)");
  unterminated.pop_back();  // "%%EOF" without its line feed
  // Read from the file's own startxref, whose ten characters with the line feed are skipped.
  // Removing the last byte of the file does not move the table.
  const size_t tablePos = std::stoul(unterminated.substr(unterminated.rfind("startxref\n") + 10));
  struct Case {
    const char* Name;
    std::string Source;
    int32_t Changed;  // a string object to change
    size_t Prev;
    std::string Section;  // how the update's section starts
    int Objects;          // objects in the update: the changed one and a stream's own
  };
  for (const Case& c :
       {Case{"classic table", unterminated, 4, tablePos, "xref\n0 1\n0000000000 65535 f \n4 1\n",
             1},
        Case{"stream, object compressed", streamFile, 5, streamPos, "8 0 obj\n<<", 2}}) {
    TPDFDocument doc;
    // Set before the load: loading selects page 1, which would otherwise add a drawing layer to
    // the update and spoil the object count.
    doc.FPagesUntouched = true;  // no drawing layer: only the changed object is new
    ASSERT_EQ(doc.LoadFromString(c.Source, u""), lrOkay) << c.Name;
    // In the second case object 5 sits inside object stream 6. The update writes it as an ordinary
    // object, and the stream in the source stays as it is.
    doc.GetObject(c.Changed)->AsString()->SetTo("changed");
    const std::string whole = doc.AppendToString(0, "");
    ASSERT_EQ(whole.substr(0, c.Source.size()), c.Source) << c.Name;
    const std::string update = whole.substr(c.Source.size());
    const std::string object = std::to_string(c.Changed) + " 0 obj\n(changed)\nendobj\n";
    // Counts as 1 in the length below: when the source does not end in a line feed, the update has
    // to begin with one, or its first object would run on from "%%EOF".
    const bool separated = c.Source.back() != '\n';
    EXPECT_EQ(update.substr(0, object.size() + separated), (separated ? "\n" : "") + object)
        << c.Name;
    int objects = 0;
    // Counts object headers. The classic form has 1, for the changed string; the stream form has
    // 2, because its cross-reference section is an object too.
    for (size_t at = update.find(" 0 obj\n"); at != std::string::npos;
         at = update.find(" 0 obj\n", at + 1))
      ++objects;
    EXPECT_EQ(objects, c.Objects) << c.Name << "\n" << update;
    EXPECT_NE(update.find(c.Section), std::string::npos) << c.Name << "\n" << update;
    EXPECT_NE(update.find("/Prev " + std::to_string(c.Prev)), std::string::npos) << c.Name;
    TPDFDocument reloaded;
    ASSERT_EQ(reloaded.LoadFromString(whole, u""), lrOkay) << c.Name;
    // The chain from the update back to the source must be readable as it is; a rebuild could find
    // the objects and hide a wrong /Prev.
    EXPECT_FALSE(reloaded.FRepaired) << c.Name;
    EXPECT_EQ(reloaded.GetObject(c.Changed)->Output(), "(changed)") << c.Name;
    if (tessaly_test::HaveTool("qpdf")) {
      auto path = tessaly_test::TempDir() / "update.pdf";
      tessaly_test::WriteFile(path, whole);
      auto check =
          tessaly_test::RunCommand("qpdf --check " + tessaly_test::ShellQuote(path.string()));
      EXPECT_EQ(check.ExitCode, 0) << c.Name << "\n" << check.Output;
    }
  }
  // The stream of the update takes a number above the source's /Size, which holds object 7.
  EXPECT_NE(streamFile.find("/Size 8 "), std::string::npos);

  // Without its startxref the source has to be rebuilt, so there is no section for an update to be
  // chained to and the result is empty.
  auto rebuilt = Load(streamFile.substr(0, streamFile.rfind("startxref")));
  ASSERT_TRUE(rebuilt->FRepaired);
  EXPECT_EQ(rebuilt->AppendToString(0, ""), "");
}

TEST(DocumentLoading, LoadTimeStaysLinearForManyObjects) {
  // Not a timing test: 100,000 objects must load and touch without blowing up.
  FileBuilder b;
  b.Add(1, kCatalog);
  b.Add(2, kPages);
  b.Add(3, kPage);
  for (int n = 4; n < 100000; ++n) b.Add(n, "<< /N " + std::to_string(n) + " /A [1 2 3] >>");
  b.Finish();
  auto doc = Load(b.Text);
  EXPECT_EQ(doc->FIndObjList.size(), 100000u) << "99,999 objects and page 1's new drawing layer";
  EXPECT_EQ(doc->GetObject(99999)->AsDictionary()->IntValue("N", 0), 99999);
}

// Counts the bytes the readers ask for: work that grows faster than the file shows here.
class CountingSource final : public TPDFByteSource {
 public:
  explicit CountingSource(std::string_view bytes) : FInner(bytes) {}
  int64_t Size() const override { return FInner.Size(); }
  // Adds the bytes actually returned, not the length requested, so a read cut short at the end of
  // the source is not counted in full.
  std::string_view Read(int64_t pos, size_t len) override {
    std::string_view bytes = FInner.Read(pos, len);
    Examined += bytes.size();
    return bytes;
  }
  uint64_t Examined = 0;

 private:
  TPDFMemorySource FInner;
};

TEST(DocumentLoading, ReadingEveryObjectExaminesBytesInProportionToTheFile) {
  // A file of n small objects, with its table sound or pointing nowhere (then rebuilt
  // by scanning); every object is read once through the one reader.
  auto build = [](int n, bool brokenTable) {
    FileBuilder b;
    b.Add(1, kCatalog);
    b.Add(2, kPages);
    b.Add(3, kPage);
    for (int i = 4; i < n; ++i) b.Add(i, "<< /N " + std::to_string(i) + " /A [1 2 3] >>");
    // A delta of 2 to the 40th puts startxref far beyond the end of the file, so the table cannot
    // be reached and the reader has to scan.
    b.Finish("", {}, brokenTable ? int64_t(1) << 40 : 0);
    return b.Text;
  };
  for (bool brokenTable : {false, true}) {
    uint64_t examined[2] = {};
    size_t sizes[2] = {};
    // Two sizes in the ratio 1 to 4. Work growing with the square of the size would make the bytes
    // read per byte of file about four times as many, well above the factor of 1.25 allowed below.
    const int counts[2] = {10000, 40000};
    for (int k = 0; k < 2; ++k) {
      const std::string text = build(counts[k], brokenTable);
      CountingSource source(text);
      TRevadIZOReader reader(source);
      ASSERT_EQ(reader.FErrorCode, ecNone);
      EXPECT_EQ(reader.Repaired(), brokenTable);
      TPDFStructure scratch;
      for (int n = 1; n < counts[k]; ++n) {
        TPDFObject* obj = reader.GetObject(n, &scratch);
        ASSERT_NE(obj, nullptr) << n;
        // Gives each tree back before the next is read, so the scratch structure does not pile up
        // all the objects.
        scratch.PurgeTree(obj);
      }
      examined[k] = source.Examined;
      sizes[k] = text.size();
    }
    const double perByte[2] = {double(examined[0]) / double(sizes[0]),
                               double(examined[1]) / double(sizes[1])};
    // Four times the objects may cost four times the reading, not sixteen.
    EXPECT_LT(perByte[1], perByte[0] * 1.25) << (brokenTable ? "rebuilt" : "sound");
    // Growing in proportion is not enough: on average a byte may be read fewer than eight times,
    // the scan of the rebuilt file included.
    EXPECT_LT(perByte[1], 8.0) << (brokenTable ? "rebuilt" : "sound");
  }
}

}  // namespace
TEST(ObjectParsing, NestingPastTheBoundMarksTheObjectDamaged) {
  FileBuilder b;
  b.Add(1, kCatalog);
  b.Add(2, kPages);
  b.Add(3, kPage);
  // Three hundred arrays inside one another, well past the default bound; the three levels of
  // object 5 stay within it.
  b.Add(4, std::string(300, '[') + std::string(300, ']'));
  b.Add(5, "[[[1]]]");
  b.Finish();
  auto doc = Load(b.Text);
  // The damaged object is still returned. The mark on its record is what tells it apart from one
  // that was read completely.
  ASSERT_NE(doc->GetObject(4), nullptr);
  EXPECT_TRUE(doc->FindObj(4)->FDecodeError);
  ASSERT_NE(doc->GetObject(5), nullptr);
  EXPECT_FALSE(doc->FindObj(5)->FDecodeError);
}

}  // namespace tessaly

namespace tessaly {
namespace {

// A whole save lets go of each object stream it had to open once the stream's last object
// is written; one the document had parsed before stays as it was. The file is the same.
TEST(DocumentSave, ObjectStreamsOpenedForTheSaveAreLetGo) {
  if (!tessaly_test::HaveTool("qpdf")) GTEST_SKIP() << "qpdf missing";
  // Object numbers are positions in this list plus 1. The second body is a placeholder for the
  // page tree root, whose /Kids are known only after the pages are added.
  std::vector<std::string> bodies = {"<< /Type /Catalog /Pages 2 0 R >>", ""};
  std::string kids;
  for (int i = 0; i < 300; ++i) {
    bodies.push_back("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Note (page " +
                     std::to_string(i) + ") >>");
    // The size after the push is the number of the page just added, so the first page is object 3.
    kids += std::to_string(bodies.size()) + " 0 R ";
  }
  bodies[1] = "<< /Type /Pages /Count 300 /Kids [" + kids + "] >>";
  const std::filesystem::path dir = tessaly_test::TempDir();
  tessaly_test::WriteFile(dir / "plain.pdf", tessaly_test::BuildPdf(bodies));
  // qpdf puts at most 100 objects in one stream: several streams.
  ASSERT_EQ(
      tessaly_test::RunCommand("qpdf --object-streams=generate " + (dir / "plain.pdf").string() +
                               " " + (dir / "packed.pdf").string())
          .ExitCode,
      0);
  TPDFDocument doc;
  ASSERT_EQ(doc.LoadFromFile((dir / "packed.pdf").string(), u""), lrOkay);
  std::vector<int32_t> streams;
  // Comparing with the last number added skips runs of records from the same stream. A number can
  // still come up again later, which the sort and unique below remove.
  for (const auto& record : doc.FIndObjList)
    if (record->FCompact && (streams.empty() || streams.back() != record->FObjStrNum))
      streams.push_back(record->FObjStrNum);
  std::sort(streams.begin(), streams.end());
  streams.erase(std::unique(streams.begin(), streams.end()), streams.end());
  // At least two are needed: one parsed before the save and one that only the save opens.
  ASSERT_GE(streams.size(), 2u);
  const int32_t kept = streams.front();
  ASSERT_NE(doc.GetObject(kept), nullptr);  // parsed by the caller before the save
  const std::string saved = doc.SaveToString();
  ASSERT_FALSE(saved.empty());
  EXPECT_TRUE(doc.FindObj(kept)->FDecoded);
  // Starts at 1 because the first stream is the one kept. The others must be back to undecoded,
  // though their objects had to be read for the save.
  for (size_t i = 1; i < streams.size(); ++i)
    EXPECT_FALSE(doc.FindObj(streams[i])->FDecoded) << streams[i];
  // The file saved holds every page.
  TPDFDocument again;
  ASSERT_EQ(again.LoadFromString(saved, u""), lrOkay);
  EXPECT_EQ(again.PageTree().PageCount(), 300);
}

}  // namespace
}  // namespace tessaly
