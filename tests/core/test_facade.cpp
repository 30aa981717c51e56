// The facade: handles, document management, error codes, units, loading, pages and the
// exact layout of a saved blank document.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <limits>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "core/DovudiPDFLibraryPageTree.h"
#include "core/DovudiPDFLibraryText.h"
#include "facade/DovudiPDFLibrary1112.h"

namespace tessaly {
namespace {

// The handle a new facade gives its own first document. Later documents count up by one from here,
// so the tests write expected handles as kFirstHandle + n.
constexpr int32_t kFirstHandle = 1476395008;

std::u16string Wide(const std::string& text) { return UTF8ToWide(text); }

// The saved text with every modification date (the information entry and its XMP mirrors)
// replaced by a fixed text.
std::string WithoutModDate(const std::string& pdf) {
  // Built once, on the first call. The first alternative takes the whole information entry up to
  // its closing bracket; the second takes an XMP opening tag with its text and the next "<". For
  // example "/ModDate (D:20240101120000Z)" becomes "(masked)". Masking changes the length, so
  // sizes have to be compared on the unmasked texts.
  static const std::regex modDate(
      R"(/ModDate \(D:[0-9]{14}[^)]*\)|<xmp:(ModifyDate|MetadataDate)>[^<]*<)");
  return std::regex_replace(pdf, modDate, "(masked)");
}

// Follows three documents through creation, removal and refusal. The handle numbers show that the
// counter only moves forward: after base + 1 is removed, the next document gets base + 2.
TEST(Facade, HandlesAreNumberedFromTheBaseAndNeverReused) {
  TDovudiPDFLibrary1112 pdf;
  EXPECT_EQ(pdf.SelectedDocument(), kFirstHandle);
  EXPECT_EQ(pdf.SelectedDocument(), kFirstHandle);  // asking again gives the same handle
  const int32_t second = pdf.NewDocument();
  EXPECT_EQ(second, kFirstHandle + 1);
  EXPECT_EQ(pdf.SelectedDocument(), second);
  EXPECT_EQ(pdf.DocumentCount(), 2);

  ASSERT_EQ(pdf.RemoveDocument(second), 1);
  EXPECT_EQ(pdf.SelectDocument(second), 0);  // a removed document's handle is refused
  EXPECT_EQ(pdf.RemoveDocument(second), 0);
  const int32_t third = pdf.NewDocument();
  EXPECT_EQ(third, kFirstHandle + 2);  // the removed handle's index is not handed out again

  // None of these belongs to a live document. Small numbers such as 1 and 2 would match if
  // positions were accepted, kFirstHandle + 3 is the next handle not yet given out, and 0x08000000
  // and 0x50000000 are two parts that add up to the base. After all the refusals the selection
  // must still be the third document.
  for (int32_t refused :
       {0, 1, 2, -1, kFirstHandle + 3, kFirstHandle + 1000, 0x08000000, 0x50000000})
    EXPECT_EQ(pdf.SelectDocument(refused), 0) << refused;
  EXPECT_EQ(pdf.SelectedDocument(), third);
  EXPECT_EQ(pdf.SelectDocument(kFirstHandle), 1);
  EXPECT_EQ(pdf.SelectedDocument(), kFirstHandle);
}

TEST(Facade, RemoveDocumentKeepsOneAndMovesTheSelection) {
  {
    TDovudiPDFLibrary1112 pdf;
    const int32_t only = pdf.SelectedDocument();
    // Kept only to compare addresses. The document behind it is gone after RemoveDocument, so it
    // must not be dereferenced from there on.
    TPDFDocument* before = pdf.SelectedDocumentObject();
    ASSERT_EQ(pdf.RemoveDocument(only), 1);
    EXPECT_EQ(pdf.DocumentCount(), 1);
    EXPECT_NE(pdf.SelectedDocument(), only);
    EXPECT_NE(pdf.SelectedDocumentObject(), before);
    EXPECT_EQ(pdf.PageCount(), 1);  // the replacement is a blank document
  }
  struct Case {
    int Remove;    // index (0-based) of the document removed, which is selected first
    int Selected;  // index of the document selected afterwards
  };
  // The selection moves to the document before the removed one, or to the next one when the first
  // is removed. With handles h0, h1, h2, removing h1 selects h0, removing h2 selects h1, and
  // removing h0 selects h1.
  for (Case c : {Case{0, 1}, Case{1, 0}, Case{2, 1}}) {
    TDovudiPDFLibrary1112 pdf;
    // A braced list is evaluated from left to right, so the handles are stored in order of
    // creation. NewDocument also selects what it makes, which is why the document to remove is
    // selected explicitly afterwards.
    int32_t handles[3] = {pdf.SelectedDocument(), pdf.NewDocument(), pdf.NewDocument()};
    ASSERT_EQ(pdf.SelectDocument(handles[c.Remove]), 1);
    ASSERT_EQ(pdf.RemoveDocument(handles[c.Remove]), 1);
    EXPECT_EQ(pdf.DocumentCount(), 2);
    EXPECT_EQ(pdf.SelectedDocument(), handles[c.Selected]) << "removing " << c.Remove;
  }
  // Removing a document that is not selected leaves the selection alone.
  TDovudiPDFLibrary1112 pdf;
  const int32_t first = pdf.SelectedDocument();
  const int32_t second = pdf.NewDocument();
  ASSERT_EQ(pdf.RemoveDocument(first), 1);
  EXPECT_EQ(pdf.SelectedDocument(), second);
}

// Reading the code also clears it, so a caller that needs it twice has to store it. The second
// half checks that an unrelated call in between clears it too.
TEST(Facade, LastErrorCodeAnswersOnceAndResets) {
  TDovudiPDFLibrary1112 pdf;
  EXPECT_EQ(pdf.LoadFromFile(u"/nonexistent/tessaly/missing.pdf", u""), 0);
  EXPECT_EQ(pdf.LastErrorCode(), 401);
  EXPECT_EQ(pdf.LastErrorCode(), 0);
  EXPECT_EQ(pdf.LoadFromString("not a PDF", u""), 0);
  EXPECT_EQ(pdf.LibraryVersion(), u"11.12");  // clears the code as well
  EXPECT_EQ(pdf.LastErrorCode(), 0);
}

TEST(Facade, UnitsAndOrigin) {
  TDovudiPDFLibrary1112 pdf;
  TPDFDocument& doc = *pdf.SelectedDocumentObject();
  struct Case {
    int32_t Units;
    double Scale, Width, Height;
  };
  // The scale is the number of units in one point: 25.4 / 72 for unit 1 and 1 / 72 for unit 2, so
  // a width of 612 points reads as 215.9 or 8.5. Unknown units are accepted and mean points. Unit
  // 5 follows unit 2 on purpose, so the scale must really go back to 1.0 and cannot just be left
  // over.
  for (Case c :
       {Case{0, 1.0, 612, 792}, Case{1, 0.3527777777777778, 215.9, 279.4},
        Case{2, 0.013888888888888888, 8.5, 11}, Case{5, 1.0, 612, 792}, Case{-1, 1.0, 612, 792}}) {
    EXPECT_EQ(pdf.SetMeasurementUnits(c.Units), 1);
    EXPECT_EQ(doc.FScale, c.Scale) << c.Units;
    EXPECT_NEAR(pdf.PageWidth(), c.Width, 1e-9) << c.Units;
    EXPECT_NEAR(pdf.PageHeight(), c.Height, 1e-9) << c.Units;
  }
  // SetScale takes the number of points in one unit, the inverse of FScale: 72 turns 612 points
  // into 8.5.
  EXPECT_EQ(pdf.SetScale(72), 1);
  EXPECT_DOUBLE_EQ(pdf.PageWidth(), 8.5);
  // A divisor has to be finite and above zero. A refused value must leave the earlier scale of 72
  // in force, which the width after the loop shows.
  for (double unusable : {0.0, -2.0, std::numeric_limits<double>::infinity(), std::nan("")})
    EXPECT_EQ(pdf.SetScale(unusable), 0);
  EXPECT_DOUBLE_EQ(pdf.PageWidth(), 8.5);

  struct OriginCase {
    int32_t Given, Stored;
  };
  for (OriginCase c : {OriginCase{0, 0}, OriginCase{1, 1}, OriginCase{2, 2}, OriginCase{3, 3},
                       OriginCase{4, 0}, OriginCase{-1, 0}}) {
    // Starting from 2 each time shows that an origin outside 0 to 3 is stored as 0 and does not
    // leave the old value standing, although the call still answers 1.
    doc.FOrigin = 2;
    EXPECT_EQ(pdf.SetOrigin(c.Given), 1);
    EXPECT_EQ(doc.FOrigin, c.Stored) << c.Given;
  }
}

TEST(Facade, FreshFacadeHoldsOneBlankPageWithItsDrawingLayer) {
  TDovudiPDFLibrary1112 pdf;
  EXPECT_EQ(pdf.DocumentCount(), 1);
  EXPECT_EQ(pdf.PageCount(), 1);
  EXPECT_EQ(pdf.SelectedPage(), 1);
  EXPECT_EQ(pdf.PageWidth(), 612);
  EXPECT_EQ(pdf.PageHeight(), 792);
  EXPECT_EQ(pdf.FDefaultDecodeMode, 2);
  EXPECT_EQ(pdf.FJPEGQuality, 75u);
  // Must hold before back() is called, which is undefined on an empty string. The trailing slash
  // lets a file name be appended directly.
  ASSERT_FALSE(pdf.FTempPath.empty());
  EXPECT_EQ(pdf.FTempPath.back(), u'/');

  TPDFDocument& doc = *pdf.SelectedDocumentObject();
  // Object 5 is the content stream of the blank page. Its /LC entry marks it as the engine's own
  // drawing layer, and the loading test below depends on that mark.
  TPDFObject* layer = doc.GetObject(5);
  ASSERT_NE(layer, nullptr);
  ASSERT_TRUE(layer->IsStream());
  TPDFObject* mark = layer->AsStream()->Dictionary()->FindValueByKeyName("LC");
  ASSERT_NE(mark, nullptr);
  EXPECT_EQ(mark->Output(), "/dIZI");

  TPDFDictionary* info = doc.InfoDict(false);
  ASSERT_NE(info, nullptr);
  // The banner names the engine's version.
  EXPECT_NE(info->StringValue("Producer").find("11.12"), std::string::npos);
  EXPECT_EQ(info->StringValue("Creator"), info->StringValue("Producer"));
  // The date is 14 digits followed by either Z or an offset, such as D:20240101120000+02'00'.
  EXPECT_TRUE(std::regex_match(info->StringValue("CreationDate"),
                               std::regex(R"(D:[0-9]{14}(Z|[+-][0-9]{2}'[0-9]{2}'))")));
}

TEST(Facade, LoadingUntouchedLeavesPagesAsTheyAre) {
  TDovudiPDFLibrary1112 maker;
  // Page 1 with a content stream of its own (the layer mark renamed, same length).
  std::string file = maker.SaveToString();
  // Renaming the mark makes the stream look like foreign page content. The new name has the same
  // length, so the offsets in the cross-reference table stay right and the file still loads.
  const size_t mark = file.find("/dIZI");
  ASSERT_NE(mark, std::string::npos);
  file.replace(mark, 5, "/dXXX");
  for (bool untouched : {false, true}) {
    TDovudiPDFLibrary1112 pdf;
    // Has to be set before the load, because the layer is added while loading.
    pdf.FLoadUntouched = untouched;
    ASSERT_EQ(pdf.LoadFromString(file, u""), 1);
    EXPECT_EQ(pdf.PageWidth(), 612);
    EXPECT_EQ(pdf.SelectedPage(), 1);
    const std::string saved = pdf.SaveToString();
    size_t layers = 0;
    for (size_t at = saved.find("/dIZI"); at != std::string::npos; at = saved.find("/dIZI", at + 1))
      ++layers;
    // Loading for drawing adds a layer after the page's own content; untouched adds none.
    EXPECT_EQ(layers, untouched ? 0u : 1u) << untouched;
  }
}

TEST(Facade, PageSelectionAndSizes) {
  TDovudiPDFLibrary1112 pdf;
  EXPECT_EQ(pdf.NewPage(), 2);
  EXPECT_EQ(pdf.PageCount(), 2);
  EXPECT_EQ(pdf.SelectedPage(), 2);
  // The valid range is 1 to PageCount, so 3 is the first number past the end. A refused page
  // leaves the selection on page 2.
  for (int32_t refused : {0, -1, 3}) {
    EXPECT_EQ(pdf.SelectPage(refused), 0) << refused;
    EXPECT_EQ(pdf.SelectedPage(), 2);
  }
  EXPECT_EQ(pdf.SelectPage(1), 1);
  EXPECT_EQ(pdf.SelectedPage(), 1);

  // SetPageDimensions reads its arguments in the current unit. With unit 2, 4 by 6 becomes 288 by
  // 432 points, and those points are what the MediaBox check further down finds in the page.
  pdf.SetMeasurementUnits(2);
  EXPECT_EQ(pdf.SetPageDimensions(4, 6), 1);
  EXPECT_DOUBLE_EQ(pdf.PageWidth(), 4);
  EXPECT_DOUBLE_EQ(pdf.PageHeight(), 6);
  // One unusable side refuses the whole call, and neither side changes. NaN needs its own case
  // because a plain "less than or equal to zero" test is false for it.
  for (auto size : {std::pair{0.0, 6.0}, std::pair{4.0, -1.0}, std::pair{std::nan(""), 6.0}}) {
    EXPECT_EQ(pdf.SetPageDimensions(size.first, size.second), 0);
    EXPECT_DOUBLE_EQ(pdf.PageWidth(), 4);
    EXPECT_DOUBLE_EQ(pdf.PageHeight(), 6);
  }
  // The new size is in the page, and the next page keeps its own.
  pdf.SetMeasurementUnits(0);
  // FPageDict belongs to the selected page, which is page 1 at this point, so it has to be read
  // before page 2 is selected.
  TPDFDictionary* page = pdf.SelectedDocumentObject()->FPageTree->FPageDict;
  EXPECT_EQ(page->FindValueByKeyName("MediaBox")->Output(), "[ 0 0 288 432 ]");
  EXPECT_EQ(pdf.SelectPage(2), 1);
  EXPECT_EQ(pdf.PageWidth(), 612);
}

TEST(Facade, FailedLoadsKeepListAndSelection) {
  const auto dir = tessaly_test::TempDir();
  tessaly_test::WriteFile(dir / "text.pdf", "This is plain text, not a PDF.\n");
  TDovudiPDFLibrary1112 pdf;
  // With a second document selected, a failed load that fell back to the first document or left an
  // extra entry in the list would show up in the checks below.
  const int32_t selected = pdf.NewDocument();
  pdf.SelectPage(1);
  struct Case {
    std::string Name;
    std::u16string File;
  };
  for (const Case& c :
       {Case{"missing", Wide((dir / "absent.pdf").string())},
        Case{"not a PDF", Wide((dir / "text.pdf").string())}, Case{"empty name", u""}}) {
    EXPECT_EQ(pdf.LoadFromFile(c.File, u""), 0) << c.Name;
    EXPECT_EQ(pdf.LastErrorCode(), 401) << c.Name;
    EXPECT_EQ(pdf.DocumentCount(), 2) << c.Name;
    EXPECT_EQ(pdf.SelectedDocument(), selected) << c.Name;
  }
  // Something that exists but cannot be read as a file is no readable PDF either.
  EXPECT_EQ(pdf.LoadFromFile(Wide(dir.string()), u""), 0);
  EXPECT_EQ(pdf.LastErrorCode(), 401);
  // A correct header is not enough: without objects the load fails with the same code as plain
  // text.
  std::istringstream junk("%PDF-1.4\nno objects here\n");
  EXPECT_EQ(pdf.LoadFromStream(junk, u""), 0);
  EXPECT_EQ(pdf.LastErrorCode(), 401);
  EXPECT_EQ(pdf.DocumentCount(), 2);
  EXPECT_EQ(pdf.SelectedDocument(), selected);
}

TEST(Facade, LoadSelectsTheNewDocumentAndItsFirstPage) {
  std::string source;
  {
    TDovudiPDFLibrary1112 maker;
    maker.NewPage();
    maker.NewPage();
    source = maker.SaveToString();
  }
  ASSERT_FALSE(source.empty());
  const auto file = tessaly_test::TempDir() / "three.pdf";
  tessaly_test::WriteFile(file, source);

  TDovudiPDFLibrary1112 pdf;
  const int32_t blank = pdf.SelectedDocument();
  ASSERT_EQ(pdf.LoadFromFile(Wide(file.string()), u""), 1);
  EXPECT_EQ(pdf.LastErrorCode(), 0);
  EXPECT_EQ(pdf.DocumentCount(), 2);
  EXPECT_NE(pdf.SelectedDocument(), blank);
  EXPECT_EQ(pdf.PageCount(), 3);
  EXPECT_EQ(pdf.SelectedPage(), 1);
  // A load from a file records its path. The load from a string below leaves the name empty, as
  // there is no file behind it.
  EXPECT_EQ(pdf.SelectedDocumentObject()->SourceFileName, Wide(file.string()));

  ASSERT_EQ(pdf.LoadFromString(source, u""), 1);
  EXPECT_EQ(pdf.DocumentCount(), 3);
  EXPECT_EQ(pdf.PageCount(), 3);
  EXPECT_TRUE(pdf.SelectedDocumentObject()->SourceFileName.empty());
  // Each document keeps its own selected page.
  EXPECT_EQ(pdf.SelectPage(3), 1);
  EXPECT_EQ(pdf.SelectDocument(blank), 1);
  EXPECT_EQ(pdf.SelectedPage(), 1);
}

// The blank document's saved bytes, exactly. The banner, the dates and the identifier vary
// by build and by moment, so they are taken from the document.
TEST(Facade, BlankDocumentSavesWithTheExactLayout) {
  TDovudiPDFLibrary1112 pdf;
  // Saving stamps the modification date, so this has to come before the information entries are
  // read; otherwise the expected text would carry an older date.
  const std::string saved = pdf.SaveToString();
  ASSERT_FALSE(saved.empty());
  EXPECT_EQ(pdf.LastErrorCode(), 0);
  TPDFDocument& doc = *pdf.SelectedDocumentObject();
  TPDFDictionary* info = doc.InfoDict(false);
  ASSERT_NE(info, nullptr);
  const std::string id = doc.GetID()->Item(0)->Output();
  ASSERT_TRUE(std::regex_match(id, std::regex("<[0-9A-F]{32}>"))) << id;

  // The information entries are mirrored into an XMP packet, kept as object 6 when present.
  TPDFIndObj* packet = doc.FindObj(6);
  // The packet is optional here. When it exists, the catalog gains a /Metadata line and the table
  // one more entry, and the expected text follows suit.
  const bool metadata = packet != nullptr;
  std::vector<std::string> objects = {
      "1 0 obj\n<<\n/Type /Pages\n/Count 1\n/Kids [ 2 0 R ]\n>>\nendobj\n",
      "2 0 obj\n<<\n/Type /Page\n/Parent 1 0 R\n/MediaBox [ 0 0 612 792 ]\n"
      "/CropBox [ 0 0 612 792 ]\n/Resources <<\n/ProcSet [ /PDF /Text /ImageB /ImageC /ImageI ]\n"
      ">>\n/Contents [ 5 0 R ]\n>>\nendobj\n",
      "3 0 obj\n<<\n/Type /Catalog\n/Pages 1 0 R\n" +
          std::string(metadata ? "/Metadata 6 0 R\n" : "") + ">>\nendobj\n",
      "4 0 obj\n<<\n/Producer (" + info->StringValue("Producer") + ")\n/Creator (" +
          info->StringValue("Creator") + ")\n/CreationDate (" + info->StringValue("CreationDate") +
          ")\n/ModDate (" + info->StringValue("ModDate") + ")\n>>\nendobj\n",
      "5 0 obj\n<<\n/Length 0\n/LC /dIZI\n>>\nstream\n\nendstream\nendobj\n",
  };
  if (metadata) {
    // The packet's content varies, so its text is taken from the object itself and only its
    // beginning and its dictionary are checked.
    const std::string text = packet->Output();
    EXPECT_EQ(text.rfind("6 0 obj\n<<\n/Length ", 0), 0u) << text;
    EXPECT_NE(text.find("/Type /Metadata\n/Subtype /XML\n>>\nstream\n<?xpacket begin="),
              std::string::npos);
    objects.push_back(text);
  }
  // The table also counts the free entry 0, so five objects give "6" and six give "7".
  const std::string count = std::to_string(objects.size() + 1);
  std::string expected = "%PDF-1.4\n%\xE2\xE3\xCF\xD3\n";
  std::string table = "xref\n0 " + count + "\n0000000000 65535 f \n";
  for (const std::string& object : objects) {
    // A table entry is exactly 20 bytes, plus one for the terminating zero.
    char entry[21];
    // The size before the object is appended is that object's offset. The header takes 15 bytes,
    // so object 1 is listed at 0000000015.
    std::snprintf(entry, sizeof entry, "%010zu 00000 n \n", expected.size());
    table += entry;
    expected += object;
  }
  const size_t xref = expected.size();
  expected += table;
  expected += "trailer\n<<\n/Size " + count + "\n/Root 3 0 R\n/Info 4 0 R\n/ID [ " + id + " " + id +
              " ]\n>>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
  EXPECT_EQ(saved, expected);
  // Nine bytes skip "xref\n0 6\n", which holds while the count has one digit. Each step is one
  // 20-byte entry, and its last two bytes must be a space and a line feed.
  for (size_t at = xref + 9; at < xref + 9 + (objects.size() + 1) * 20; at += 20)
    EXPECT_EQ(saved.substr(at + 18, 2), " \n");

  // A second save differs in the modification date at most.
  const std::string again = pdf.SaveToString();
  EXPECT_EQ(again.size(), saved.size());
  EXPECT_EQ(WithoutModDate(again), WithoutModDate(saved));
  EXPECT_NE(WithoutModDate(saved), saved);  // the mask did find the date
  // With a date set by the caller nothing changes at all.
  pdf.SelectedDocumentObject()->FUserModDate = true;
  const std::string fixed1 = pdf.SaveToString();
  EXPECT_EQ(pdf.SaveToString(), fixed1);

  // The skip ends the test here, so it stands after the byte comparisons, which need no outside
  // tool.
  if (!tessaly_test::HaveTool("qpdf")) GTEST_SKIP() << "qpdf not installed";
  const auto file = tessaly_test::TempDir() / "blank.pdf";
  ASSERT_EQ(pdf.SaveToFile(Wide(file.string())), 1);
  auto check = tessaly_test::RunCommand("qpdf --check " + tessaly_test::ShellQuote(file.string()));
  EXPECT_EQ(check.ExitCode, 0) << check.Output;
}

TEST(Facade, SaveStampsModDateAndReportsFailures) {
  TDovudiPDFLibrary1112 pdf;
  TPDFDictionary* info = pdf.SelectedDocumentObject()->InfoDict(false);
  ASSERT_NE(info, nullptr);
  // Plants an old date, so the check after the save can tell a new stamp from a value that was
  // simply kept.
  info->Add("ModDate", pdf.SelectedDocumentObject()->FStructure->NewString("D:19990101000000Z"));
  ASSERT_FALSE(pdf.SaveToString().empty());
  EXPECT_NE(info->StringValue("ModDate"), "D:19990101000000Z");

  // An output that cannot be created answers 0 with 403; appending sets no code.
  EXPECT_EQ(pdf.SaveToFile(u"/nonexistent/tessaly/out.pdf"), 0);
  EXPECT_EQ(pdf.LastErrorCode(), 403);
  EXPECT_EQ(pdf.AppendToFile(u"/nonexistent/tessaly/out.pdf"), 0);
  EXPECT_EQ(pdf.LastErrorCode(), 0);

  // An update appended to a saved file is read back with the change.
  const auto file = tessaly_test::TempDir() / "appended.pdf";
  ASSERT_EQ(pdf.SaveToFile(Wide(file.string())), 1);
  const size_t before = tessaly_test::ReadFile(file).size();
  ASSERT_EQ(pdf.NewPage(), 2);
  ASSERT_EQ(pdf.AppendToFile(Wide(file.string())), 1);
  const std::string grown = tessaly_test::ReadFile(file);
  EXPECT_GT(grown.size(), before);
  // A separate facade makes sure that the page count comes from the bytes on disk and not from the
  // document in memory.
  TDovudiPDFLibrary1112 reader;
  ASSERT_EQ(reader.LoadFromString(grown, u""), 1);
  EXPECT_EQ(reader.PageCount(), 2);
}

TEST(Facade, InfoDictIsMadeOnDemand) {
  TPDFDocument doc;
  doc.MakeBlank();
  // A blank document already has an information dictionary, so its trailer entry is removed first.
  // From then on InfoDict(false) only looks and answers null, while InfoDict(true) creates an
  // empty dictionary as a new object.
  doc.FTrailer->DeleteEntryByKeyName("Info");
  EXPECT_EQ(doc.InfoDict(false), nullptr);
  const int32_t highest = doc.HighestObjectNumber();
  TPDFDictionary* info = doc.InfoDict(true);
  ASSERT_NE(info, nullptr);
  EXPECT_EQ(info->Count(), 0u);
  // Passing false returns the reference itself and not the dictionary it points to. It must name
  // the next free object number, one above the highest before the call.
  EXPECT_EQ(doc.FTrailer->FindValueByKeyName("Info", false)->Output(),
            std::to_string(highest + 1) + " 0 R");
  EXPECT_EQ(doc.InfoDict(true), info);
  EXPECT_EQ(doc.InfoDict(false), info);
}

}  // namespace
}  // namespace tessaly
