// Damaged input must not turn into damaged output or runaway work: object
// streams named by mistake, page counts left over from lost pages, objects
// nested past the depth bound and streams that decode without end.
#include <gtest/gtest.h>
#include <zlib.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/DovudiPDFLibraryDocument.h"
#include "core/DovudiPDFLibraryFilterPipeline.h"
#include "core/DovudiPDFLibraryFilters.h"
#include "core/DovudiPDFLibraryPageTree.h"
#include "metadata/DovudiPDFLibraryInfo.h"

namespace tessaly {
namespace {

// compressBound gives the worst-case size, so compress2 cannot run out of room; size goes in as
// the capacity and comes back as the number of bytes written.
std::string Deflate(const std::string& data) {
  uLongf size = compressBound(data.size());
  std::string out(size, '\0');
  EXPECT_EQ(compress2(reinterpret_cast<Bytef*>(out.data()), &size,
                      reinterpret_cast<const Bytef*>(data.data()), data.size(), Z_BEST_COMPRESSION),
            Z_OK);
  // Trims the unused capacity. Without it the string would end in zero bytes that also count in
  // the /Length written from its size.
  out.resize(size);
  return out;
}

// A file with a classic table over the objects added, catalog first.
std::string ClassicFile(const std::map<int, std::string>& objects,
                        const std::string& trailerExtra = "") {
  // The header line is nine bytes, so the first object starts at offset 9. Each offset is taken
  // just before its object is appended.
  std::string text = "%PDF-1.4\n";
  std::map<int, size_t> offsets;
  for (const auto& [number, body] : objects) {
    offsets[number] = text.size();
    text += std::to_string(number) + " 0 obj\n" + body + "\nendobj\n";
  }
  const size_t xref = text.size();
  // The table is one run from 0 to the highest number, so the map must not be empty. Objects 1, 2,
  // 3 and 5 give size 6, and 4 is written as a free entry.
  const int size = objects.rbegin()->first + 1;
  text += "xref\n0 " + std::to_string(size) + "\n0000000000 65535 f \n";
  for (int n = 1; n < size; ++n) {
    // An entry is exactly 20 bytes: ten digits, a space, five digits, a space, the letter, a space
    // and a line feed.
    char line[32];
    if (offsets.count(n))
      std::snprintf(line, sizeof line, "%010zu 00000 n \n", offsets[n]);
    else
      std::snprintf(line, sizeof line, "0000000000 00000 f \n");
    text += line;
  }
  text += "trailer\n<< /Size " + std::to_string(size) + " /Root 1 0 R " + trailerExtra +
          ">>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
  return text;
}

// gtest's ASSERT macros need a function returning void, so a failed load is recorded by EXPECT and
// the document is still returned to the caller.
std::unique_ptr<TPDFDocument> Load(const std::string& text,
                                   const TPDFLimits& limits = TPDFLimits()) {
  auto doc = std::make_unique<TPDFDocument>(limits);
  EXPECT_EQ(doc->LoadFromString(text, u""), lrOkay);
  return doc;
}

// A missing object, an object that is no dictionary and a missing /Count all give -1, which no
// expected count equals.
int32_t CountOf(TPDFDocument& doc, int32_t objNum) {
  TPDFObject* obj = doc.GetObject(objNum);
  TPDFDictionary* dict = obj ? obj->AsDictionary() : nullptr;
  return dict ? dict->IntValue("Count", -1) : -1;
}

// ------------------------------------------------------------------ object streams

TEST(DamagedOutput, EntryNamingTheCatalogAsObjectStreamKeepsTheCatalog) {
  // The cross-reference stream says object 5 is compressed in object 1, the catalog.
  std::string text = "%PDF-1.5\n";
  std::map<int, size_t> off;
  auto add = [&](int n, const std::string& body) {
    off[n] = text.size();
    text += std::to_string(n) + " 0 obj\n" + body + "\nendobj\n";
  };
  add(1, "<< /Type /Catalog /Pages 2 0 R >>");
  add(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
  add(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] >>");
  const size_t xrefPos = text.size();
  // Packs one entry for /W [1 2 1], high byte first: offset 300 becomes the bytes 1 and 44.
  // Offsets must stay below 65536.
  auto entry = [](int type, int f2, int f3) {
    return std::string{char(type), char((f2 >> 8) & 0xFF), char(f2 & 0xFF), char(f3)};
  };
  // Six entries for objects 0 to 5, matching /Size 6. Object 4 is the cross-reference stream
  // itself; object 5 has type 2, naming object 1 as its container and index 0 within it.
  const std::string data = entry(0, 0, 255) + entry(1, int(off[1]), 0) + entry(1, int(off[2]), 0) +
                           entry(1, int(off[3]), 0) + entry(1, int(xrefPos), 0) + entry(2, 1, 0);
  text += "4 0 obj\n<< /Type /XRef /Size 6 /W [1 2 1] /Root 1 0 R /Length " +
          std::to_string(data.size()) + " >>\nstream\n" + data +
          "\nendstream\nendobj\nstartxref\n" + std::to_string(xrefPos) + "\n%%EOF\n";

  auto doc = Load(text);
  // The wrong entry has to survive loading as a compressed record, or the save below would not
  // meet the case under test. A save that left out each object named as a container would lose the
  // catalog.
  ASSERT_NE(doc->FindObj(5), nullptr);
  EXPECT_TRUE(doc->FindObj(5)->FCompact);
  const std::string saved = doc->SaveToString();
  ASSERT_FALSE(saved.empty());
  EXPECT_NE(saved.find("1 0 obj"), std::string::npos);

  // The header text alone does not show that the catalog is usable, so the saved bytes are loaded
  // again and followed from /Root to the page.
  auto again = Load(saved);
  TPDFObject* root = again->FTrailer->FindValueByKeyName("Root", true);
  ASSERT_NE(root, nullptr);
  ASSERT_TRUE(root->IsDictionary());
  EXPECT_EQ(root->AsDictionary()->DictType(), "Catalog");
  EXPECT_EQ(again->PageTree().PageCount(), 1);
  EXPECT_NE(again->PageTree().GetPage(1), nullptr);
}

// ------------------------------------------------------------------ page counts

TEST(DamagedOutput, SavedPageCountsAreThePagesFound) {
  // Each page names node 2 as its parent even where node 5 lists it, so the expected counts follow
  // from /Kids and not from /Parent.
  const std::string page = "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] >>";
  std::string manyLost;
  // These references name objects 1000 to 100999, which are never added. The table ClassicFile
  // writes stays at four entries, so the bulk lies in the /Kids array alone.
  for (int n = 0; n < 100000; ++n) manyLost += std::to_string(1000 + n) + " 0 R ";
  struct Case {
    const char* Name;
    std::map<int, std::string> Objects;
    std::map<int, int32_t> Counts;  // node -> /Count after the save
    int32_t Pages;
    // Whether the repair had to touch node 2. A count that was already right must not be
    // rewritten, even with the same value.
    bool Changed;
  };
  // In the lost intermediate case node 5 keeps pages 3 and 4 and counts 2; object 98 adds nothing,
  // so node 2 counts 2 as well. In the ancestor case node 5 lists page 3 and node 2, which is
  // already on the path and adds 0, so both count 1. The shared node adds 2 twice, which makes the
  // stored 4 correct.
  const std::vector<Case> cases = {
      {"count above the kids held",
       {{2, "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 30 >>"}, {3, page}, {4, page}},
       {{2, 2}},
       2,
       true},
      {"kids lost at the end of a truncated file",
       {{2, "<< /Type /Pages /Kids [3 0 R 90 0 R 4 0 R 91 0 R 92 0 R] /Count 5 >>"},
        {3, page},
        {4, page}},
       {{2, 2}},
       2,
       true},
      {"lost intermediate node and a lost kid below another",
       {{2, "<< /Type /Pages /Kids [5 0 R 98 0 R] /Count 30 >>"},
        {3, page},
        {4, page},
        {5, "<< /Type /Pages /Parent 2 0 R /Kids [3 0 R 99 0 R 4 0 R] /Count 15 >>"}},
       {{2, 2}, {5, 2}},
       2,
       true},
      {"a kid that is its own ancestor counts nothing",
       {{2, "<< /Type /Pages /Kids [5 0 R] /Count 7 >>"},
        {3, page},
        {5, "<< /Type /Pages /Parent 2 0 R /Kids [3 0 R 2 0 R] /Count 7 >>"}},
       {{2, 1}, {5, 1}},
       1,
       true},
      {"a node shared by two parents counts under each",
       {{2, "<< /Type /Pages /Kids [5 0 R 5 0 R] /Count 4 >>"},
        {3, page},
        {4, page},
        {5, "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 >>"}},
       {{2, 4}, {5, 2}},
       4,
       false},
      {"consistent two-level tree",
       {{2, "<< /Type /Pages /Kids [5 0 R 4 0 R] /Count 2 >>"},
        {3, page},
        {4, page},
        {5, "<< /Type /Pages /Parent 2 0 R /Kids [3 0 R] /Count 1 >>"}},
       {{2, 2}, {5, 1}},
       2,
       false},
      {"a hundred thousand lost kids",
       {{2, "<< /Type /Pages /Kids [3 0 R " + manyLost + "] /Count 100001 >>"}, {3, page}},
       {{2, 1}},
       1,
       true},
  };
  for (const Case& c : cases) {
    std::map<int, std::string> objects = c.Objects;
    objects[1] = "<< /Type /Catalog /Pages 2 0 R >>";
    auto doc = Load(ClassicFile(objects));
    // The first save repairs; a second repair finds nothing left to do.
    const std::string saved = doc->SaveToString();
    ASSERT_FALSE(saved.empty()) << c.Name;
    EXPECT_FALSE(doc->PageTree().RepairCounts()) << c.Name;
    // Read after the save, so the mark has to outlast it. The shared and the consistent tree
    // expect false, which catches a repair that marks nodes it did not need to correct.
    EXPECT_EQ(doc->FindObj(2)->HasChanged(), c.Changed) << c.Name;

    auto again = Load(saved);
    // Inner nodes are checked along with the root: in the lost intermediate case node 5 must go
    // from 15 to 2.
    for (const auto& [node, count] : c.Counts)
      EXPECT_EQ(CountOf(*again, node), count) << c.Name << " node " << node;
    ASSERT_EQ(again->PageTree().PageCount(), c.Pages) << c.Name;
    // Pages are numbered from 1. With the shared node, pages 1 to 4 come from only two page
    // objects, each reached twice.
    for (int32_t n = 1; n <= c.Pages; ++n) {
      TPDFDictionary* found = again->PageTree().GetPage(n);
      ASSERT_NE(found, nullptr) << c.Name << " page " << n;
      EXPECT_EQ(found->DictType(), "Page") << c.Name << " page " << n;
    }
  }
}

TEST(DamagedOutput, RepairKeepsPageOrder) {
  // Pages 3, 4 and 6 survive between lost kids; their order and content stay.
  const auto page = [](const char* mark) {
    // /Mark identifies a page by its content, so the check below does not depend on object numbers
    // staying the same through the save.
    return "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Mark (" + std::string(mark) +
           ") >>";
  };
  auto doc =
      Load(ClassicFile({{1, "<< /Type /Catalog /Pages 2 0 R >>"},
                        {2, "<< /Type /Pages /Kids [3 0 R 80 0 R 4 0 R 81 0 R 6 0 R] /Count 5 >>"},
                        {3, page("a")},
                        {4, page("b")},
                        {6, page("c")}}));
  auto again = Load(doc->SaveToString());
  // Stops the test on a wrong count, since the loop below dereferences what GetPage returns for
  // pages 1 to 3.
  ASSERT_EQ(again->PageTree().PageCount(), 3);
  const char* marks[] = {"a", "b", "c"};
  for (int32_t n = 1; n <= 3; ++n)
    EXPECT_EQ(again->PageTree().GetPage(n)->StringValue("Mark"), marks[n - 1]) << n;
}

// ------------------------------------------------------------------ nesting

TEST(DamagedOutput, NestingPastTheBoundIsCounted) {
  TPDFLimits limits;
  // Four containers inside one another are still allowed; the fifth is the first one past the
  // bound.
  limits.MaxNestingDepth = 4;
  // One arena serves all the cases and its counter keeps adding up, so each case compares the
  // difference from the value before its parse.
  TPDFStructure arena(limits);
  struct Case {
    const char* Text;
    uint64_t Hits;  // added by this parse
    // Null where only the number of hits matters and the text of the result is not compared.
    const char* Parsed;
  };
  const Case cases[] = {
      {"[[[[1]]]]", 0, "[ [ [ [ 1 ] ] ] ]"},
      {"<< /A << /B << /C << /D 1 >> >> >> >>", 0, nullptr},
      {"[[[[[1]]]] 2]", 1, nullptr},
      {"<< /A << /B << /C << /D << /E 1 >> >> >> >> /F 2 >>", 1, nullptr},
      {"[1 2 (three) /Four << /Five 5 >>]", 0, nullptr},
      // Two too-deep containers in one object still name one damaged object.
      {"[[[[[1]] [[[2]]]]]]", 1, nullptr},
  };
  for (const Case& c : cases) {
    const uint64_t before = arena.FNestingLimitHits;
    size_t length = 0;
    TPDFObject* obj = arena.DecodeWithLength(c.Text, length);
    ASSERT_NE(obj, nullptr) << c.Text;
    EXPECT_FALSE(obj->IsNull()) << c.Text << ": the parse stays lenient";
    EXPECT_EQ(arena.FNestingLimitHits - before, c.Hits) << c.Text;
    if (c.Parsed) {
      EXPECT_EQ(obj->Output(), c.Parsed);
    }
  }
  // The sum of the Hits column: 0, 0, 1, 1, 0 and 1.
  EXPECT_EQ(arena.FNestingLimitHits, 3u);
  arena.Clear();
  EXPECT_EQ(arena.FNestingLimitHits, 0u);
}

// ------------------------------------------------------------------ decoding budgets

TPDFStream* FlateStream(TPDFStructure& arena, const std::string& encoded, int layers) {
  // Names FlateDecode once per layer, so encoded must have been deflated that many times. Stream
  // and filters come from the arena passed in, whose budget pays for the decoding.
  TPDFStream* stream = arena.NewStream();
  stream->SetStream(encoded);
  TPDFArray* filters = arena.NewArray();
  for (int i = 0; i < layers; ++i) filters->Add(arena.NewCommonName("FlateDecode"));
  stream->FDictionary->Add("Filter", filters);
  return stream;
}

TEST(DamagedOutput, EveryStageOfAChainStaysWithinTheBound) {
  // Passed-on bytes are bounded too, so no stage hands on more than the limit.
  const std::vector<TPDFFilterStep> steps = {{"DCTDecode", false, {}}, {"Crypt", false, {}}};
  // The second call starts with the flag left true by the first and expects false, so
  // ApplyFilterChain has to write it on both outcomes. Exactly 10 bytes under a bound of 10 are
  // not a truncation.
  bool truncated = false;
  EXPECT_EQ(ApplyFilterChain(std::string(100, 'x'), steps, 10, &truncated), std::string(10, 'x'));
  EXPECT_TRUE(truncated);
  EXPECT_EQ(ApplyFilterChain(std::string(10, 'x'), steps, 10, &truncated), std::string(10, 'x'));
  EXPECT_FALSE(truncated);
}

TEST(DamagedOutput, OperationBudgetSpansStreams) {
  TPDFLimits limits;
  limits.MaxDecodedBytesPerOperation = 1 << 20;
  TPDFStructure arena(limits);
  const std::string plain(400 << 10, 'p');
  TPDFStream* stream = FlateStream(arena, Deflate(plain), 1);
  // The budget is 1048576 bytes and one decoding takes 409600. Two leave 229376, which is all the
  // third gets; the fourth gets nothing.
  const size_t left = (1 << 20) - 2 * plain.size();
  struct Step {
    size_t Size;
    bool Truncated;
  };
  const Step steps[] = {{plain.size(), false}, {plain.size(), false}, {left, true}, {0, true}};
  for (const Step& s : steps) {
    bool truncated = false;
    // The same stream is decoded each time and charged again, so the budget depends on the work
    // done and not on the number of distinct streams.
    EXPECT_EQ(DecodeStreamData(*stream, nullptr, &truncated).size(), s.Size);
    EXPECT_EQ(truncated, s.Truncated);
  }
  EXPECT_EQ(arena.DecodeBudgetLeft(), 0u);
  // Data without filters is not decoding and spends nothing.
  EXPECT_EQ(arena.NewStream(plain)->GetDecodedStream(), plain);

  arena.ResetDecodeBudget();
  // A whole decoding after the reset shows that the earlier truncation left nothing behind in the
  // stream, and the counter starts again from zero.
  EXPECT_EQ(stream->GetDecodedStream(), plain);
  EXPECT_EQ(arena.DecodedBytes(), plain.size());
  // A new load starts a new operation.
  arena.Clear();
  EXPECT_EQ(arena.DecodedBytes(), 0u);
}

TEST(DamagedOutput, MetadataBombIsRefusedCheaply) {
  // 64 MiB of zeros deflated twice fits in a few hundred bytes.
  const std::string bomb = Deflate(Deflate(std::string(64 << 20, '\0')));
  // Checks the premise of the test: the stored bytes are tiny, so a refusal cannot come from their
  // own size.
  ASSERT_LT(bomb.size(), 4096u);
  const std::string packet =
      "<?xpacket begin=\"\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?><x:xmpmeta xmlns:x=\"adobe:ns:meta/\">"
      "<rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\"/></x:xmpmeta>"
      "<?xpacket end=\"w\"?>";
  struct Case {
    const char* Name;
    std::string Stored;
    // Must equal the number of Deflate calls made on Stored, as it sets how many /FlateDecode
    // names the file lists.
    int Layers;
    bool Read;
  };
  // The last case pads with 16 MiB minus the packet's size plus 1 spaces, so it decodes to 16 MiB
  // and one byte, just past the bound.
  const Case cases[] = {
      {"packet deflated once", Deflate(packet), 1, true},
      {"packet deflated twice", Deflate(Deflate(packet)), 2, true},
      {"double-deflated bomb", bomb, 2, false},
      {"packet just over the bound",
       Deflate(packet + std::string((16 << 20) - packet.size() + 1, ' ')), 1, false},
  };
  for (const Case& c : cases) {
    std::string filters;
    for (int i = 0; i < c.Layers; ++i) filters += "/FlateDecode ";
    auto doc = Load(ClassicFile(
        {{1, "<< /Type /Catalog /Pages 2 0 R /Metadata 4 0 R >>"},
         {2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>"},
         {3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] >>"},
         {4, "<< /Type /Metadata /Subtype /XML /Filter [" + filters + "] /Length " +
                 std::to_string(c.Stored.size()) + " >>\nstream\n" + c.Stored + "\nendstream"}}));
    // Taken after the load, so decoding done while loading is not charged to reading the metadata.
    const uint64_t before = doc->FStructure->DecodedBytes();
    // A refused packet reads as an empty string and not as the part decoded before the bound was
    // reached.
    const std::string read = DocumentInfo(*doc).GetMetadata();
    EXPECT_EQ(read, c.Read ? packet : std::string()) << c.Name;
    // The refusal costs at most the metadata bound of decoding, never the whole bomb.
    EXPECT_LE(doc->FStructure->DecodedBytes() - before, doc->FLimits.MaxDecodedMetadataSize)
        << c.Name;
    // Looks at the latest warning alone: a refusal must leave one about metadata there, and a
    // successful read must not.
    EXPECT_EQ(
        !doc->FWarnings.empty() && doc->FWarnings.back().find("metadata") != std::string::npos,
        !c.Read)
        << c.Name;
  }
}

}  // namespace
}  // namespace tessaly
