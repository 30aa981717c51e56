// Drawing on pages: the painter's operators and layers, resources, the page's content
// streams, page normalisation and page capture, checked on the objects and, where the
// result is visual, on renders by poppler and MuPDF.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "ImageOracle.h"
#include "TestSupport.h"
#include "content/DovudiPDFLibraryDocumentContent.h"
#include "content/DovudiPDFLibraryStackBalancer.h"
#include "core/DovudiPDFLibraryPageTree.h"
#include "core/DovudiPDFLibraryText.h"
#include "facade/DovudiPDFLibrary1112.h"

namespace tessaly {
namespace {

namespace fs = std::filesystem;
using tessaly_test::BuildPdf;

// Always the first body, hence object 1; each file built here must therefore put its page tree
// root second, as object 2.
const std::string kCatalog = "<< /Type /Catalog /Pages 2 0 R >>";

// Works out Length from the data so that the two cannot disagree. The extra entries go inside the
// dictionary, which is how tests claim a filter or add a BBox and Matrix.
std::string Stream(const std::string& data, const std::string& extra = "") {
  return "<< /Length " + std::to_string(data.size()) + " " + extra + " >>\nstream\n" + data +
         "\nendstream";
}

// One page (object 3) with `pageEntries`, content stream 4 holding `content`; `more` follow as 5...
std::string OnePage(const std::string& pageEntries,
                    const std::string& content = "0 0 1 rg 0 0 10 10 re f",
                    const std::vector<std::string>& more = {}) {
  // The order of the bodies is their numbering: catalog 1, tree 2, page 3, content 4. No MediaBox
  // is added, so callers give one in pageEntries.
  std::vector<std::string> bodies = {
      kCatalog, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
      "<< /Type /Page /Parent 2 0 R /Contents 4 0 R " + pageEntries + " >>", Stream(content)};
  bodies.insert(bodies.end(), more.begin(), more.end());
  return BuildPdf(bodies);
}

// `count` pages of 612 x 792 with their own content streams.
std::string Pages(int count) {
  // The second body is a placeholder for the page tree, whose Kids are known only after the loop;
  // it keeps number 2 reserved.
  std::vector<std::string> bodies = {kCatalog, ""};
  std::string kids;
  for (int i = 0; i < count; ++i) {
    // Page i takes object 3 + 2i and its content 4 + 2i, so the second page is 5 with content 6.
    // The page must be pushed before its stream for the numbers to hold.
    kids += std::to_string(3 + 2 * i) + " 0 R ";
    bodies.push_back("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents " +
                     std::to_string(4 + 2 * i) + " 0 R >>");
    bodies.push_back(Stream("BT /F1 12 Tf 72 700 Td (Page " + std::to_string(i + 1) + ") Tj ET"));
  }
  bodies[1] = "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(count) + " >>";
  return BuildPdf(bodies);
}

struct Loaded {
  // Uses EXPECT because the ASSERT macros return from the function, which a constructor does not
  // allow. A failed load is reported, but the test goes on.
  explicit Loaded(const std::string& pdfText) { EXPECT_EQ(Pdf.LoadFromString(pdfText, u""), 1); }
  TPDFDocument& Doc() { return *Pdf.SelectedDocumentObject(); }
  TPDFPageTree& Tree() { return Doc().PageTree(); }
  // Follows the current selection, so the pointer has to be fetched again after a page is selected
  // or captured.
  TPDFDictionary* Page() { return Tree().FPageDict; }
  // An absent entry gives an empty string, so a comparison fails with a readable message and no
  // null pointer is touched.
  std::string PageEntry(const std::string& key) {
    TPDFObject* value = Page()->FindValueByKeyName(key, true);
    return value ? value->Output() : std::string();
  }
  // The decoded data of each content stream of the selected page.
  std::vector<std::string> Streams() {
    // The order is that of the page's contents: back() is the layer that was added last and
    // front() is whatever is painted first.
    std::vector<std::string> out;
    for (TPDFStream* s : Tree().FPageContent) out.push_back(s->GetDecodedStream());
    return out;
  }
  TDovudiPDFLibrary1112 Pdf;
};

// A 2 x 1 PNG imported into the selected document; its resource name.
std::string ImportSmallImage(Loaded& f) {
  // The static makes the file at most once per run, and a picture already in the folder is used
  // again.
  static const std::string png = [] {
    fs::path path = tessaly_test::TempDir() / "drawing-small.png";
    if (!fs::exists(path)) {
      EXPECT_TRUE(
          tessaly_test::MakeImageWithPIL("Image.new('RGB', (2, 1), (255, 0, 0)).save(path)", path));
    }
    return path.string();
  }();
  EXPECT_NE(f.Pdf.AddImageFromFile(UTF8ToWide(png), 6), 0);
  // Reads the name from the end of the list, so it must follow directly after the import.
  return DocumentContent(f.Doc()).FImages.back()->FName;
}

TEST(Painter, DrawImageWritesTheOperatorsAtThePlaceAsked) {
  if (!tessaly_test::HaveImageOracle()) GTEST_SKIP() << "needs python3 with PIL";
  struct Case {
    const char* Name;
    int Origin;
    int Units;  // 0 points, 1 millimetres
    double Left, Top, Width, Height;
    std::string Matrix;
  };
  // Top names the upper edge, and the matrix needs the lower one: 700 - 100 = 600 from the bottom,
  // or 792 - 100 - 100 = 592 from the top. Right-hand origins measure Left from the right edge,
  // 612 - 72 = 540. One inch, 25.4 mm, becomes 72 points.
  const Case cases[] = {
      {"bottom-left origin", 0, 0, 72, 700, 200, 100, "200 0 0 100 72 600 cm"},
      {"top-left origin", 1, 0, 72, 100, 200, 100, "200 0 0 100 72 592 cm"},
      {"top-right origin", 2, 0, 72, 100, 20, 10, "20 0 0 10 540 682 cm"},
      {"bottom-right origin", 3, 0, 72, 100, 20, 10, "20 0 0 10 540 90 cm"},
      {"millimetres", 0, 1, 25.4, 25.4, 25.4, 12.7, "72 0 0 36 72 36 cm"},
      {"thirds at precision 4", 0, 0, 0, 1, 2.0 / 3, 1, "0.6667 0 0 1 0 0 cm"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    // Each case loads a fresh document, so the units and origin set below cannot carry over to the
    // next one.
    Loaded f(OnePage("/MediaBox [0 0 612 792]"));
    const std::string name = ImportSmallImage(f);
    f.Pdf.SetMeasurementUnits(c.Units);
    f.Pdf.SetOrigin(c.Origin);
    ASSERT_EQ(f.Pdf.SelectPage(1), 1);
    ASSERT_EQ(f.Pdf.DrawImage(c.Left, c.Top, c.Width, c.Height), 1);
    // The space in front of q is the one an empty layer receives before it is drawn into.
    EXPECT_EQ(f.Streams().back(), " q\n" + c.Matrix + "\n/" + name + " Do\nQ\n");
  }
}

TEST(Painter, DrawingTakesTheLayerWithOneSpaceAtItsEnd) {
  if (!tessaly_test::HaveImageOracle()) GTEST_SKIP() << "needs python3 with PIL";
  // Only text ending in a space is taken as it is; a line feed gets a space too.
  const struct {
    const char* Before;
    const char* Taken;
  } cases[] = {
      {"", " "}, {"0 g", "0 g "}, {"0 g ", "0 g "}, {"0 g\n", "0 g\n "}, {"0 g\r\n", "0 g\r\n "},
  };
  for (const auto& c : cases) {
    Loaded f(OnePage("/MediaBox [0 0 612 792]"));
    const std::string name = ImportSmallImage(f);
    ASSERT_EQ(f.Pdf.SelectPage(1), 1);
    ASSERT_EQ(f.Pdf.SetContentStreamFromString(c.Before), 1);
    ASSERT_EQ(f.Pdf.DrawImage(0, 10, 10, 10), 1);
    // At Top 10 and height 10 the picture's lower edge is at 0, so the matrix moves nothing.
    const std::string drawn = "q\n10 0 0 10 0 0 cm\n/" + name + " Do\nQ\n";
    EXPECT_EQ(f.Streams().back(), std::string(c.Taken) + drawn) << c.Before;
    // A second drawing follows the first one's closing line feed with a space.
    ASSERT_EQ(f.Pdf.DrawImage(0, 10, 10, 10), 1);
    // The first drawing ends in a line feed, which does not count as a space; that is why a blank
    // stands between the two.
    EXPECT_EQ(f.Streams().back(), std::string(c.Taken) + drawn + " " + drawn) << c.Before;
  }
}

TEST(Painter, LayersAreReusedAndImagesRegisteredOnce) {
  if (!tessaly_test::HaveImageOracle()) GTEST_SKIP() << "needs python3 with PIL";
  Loaded f(OnePage("/MediaBox [0 0 612 792] /Resources << >>"));
  const std::string name = ImportSmallImage(f);
  ASSERT_EQ(f.Pdf.SelectPage(1), 1);
  // The page's only stream is its own content and not a layer, so selecting the page adds a second
  // stream to draw in.
  ASSERT_EQ(f.Pdf.ContentStreamCount(), 2);  // the page's stream and one new layer
  ASSERT_EQ(f.Pdf.DrawImage(0, 100, 10, 10), 1);
  ASSERT_EQ(f.Pdf.DrawImage(0, 200, 10, 10), 1);
  ASSERT_EQ(f.Pdf.SelectPage(1), 1);  // the last stream is now a layer: nothing is added
  ASSERT_EQ(f.Pdf.DrawImage(0, 300, 10, 10), 1);
  EXPECT_EQ(f.Pdf.ContentStreamCount(), 2);
  const std::string layer = f.Streams().back();
  // The search resumes one character after each hit, which counts all three drawings in the one
  // layer.
  size_t draws = 0;
  for (size_t at = layer.find(" Do"); at != std::string::npos; at = layer.find(" Do", at + 1))
    ++draws;
  EXPECT_EQ(draws, 3u);
  TPDFObject* xobjects = f.Tree().Resources()->FindValueByKeyName("XObject", true);
  ASSERT_TRUE(xobjects && xobjects->IsDictionary());
  // Three drawings of one image share a single resource entry; a second name for it would show up
  // as a higher count.
  EXPECT_EQ(xobjects->AsDictionary()->Count(), 1u);
  EXPECT_TRUE(xobjects->AsDictionary()->Has(name));
}

TEST(Painter, RefusesWhatCannotBeDrawnRight) {
  if (!tessaly_test::HaveImageOracle()) GTEST_SKIP() << "needs python3 with PIL";
  Loaded f(OnePage("/MediaBox [0 0 612 792]"));
  EXPECT_EQ(f.Pdf.DrawImage(0, 0, 10, 10), 0);  // nothing imported yet
  ImportSmallImage(f);
  // The handle is kept now because NewDocument below changes the selection, and the owner has to
  // be removed while another document is selected.
  const int32_t owner = f.Pdf.SelectedDocument();
  ASSERT_EQ(f.Pdf.SelectPage(1), 1);
  // Taken after SelectPage, so the layer it adds is already included and any later difference
  // comes from a drawing that should have been refused.
  const std::string before = f.Pdf.GetPageContentToString();
  EXPECT_EQ(f.Pdf.DrawImage(std::nan(""), 10, 10, 10), 0);
  // 1e308 * 10 overflows to infinity, so this covers the other kind of number that cannot be
  // written as an operand.
  EXPECT_EQ(f.Pdf.DrawImage(0, 10, 1e308 * 10, 10), 0);
  // A refusal must come before the first operator is written, or half a drawing with an open q
  // could remain on the page.
  EXPECT_EQ(f.Pdf.GetPageContentToString(), before);
  // The image belongs to the first document: it names none of the second one's objects.
  ASSERT_NE(f.Pdf.NewDocument(), 0);
  EXPECT_EQ(f.Pdf.DrawImage(0, 10, 10, 10), 0);
  // Removing the document that owns the selected image leaves no image selected.
  ASSERT_EQ(f.Pdf.RemoveDocument(owner), 1);
  // A width of 0 shows that the selection was cleared and does not still refer to the removed
  // document's image.
  EXPECT_EQ(f.Pdf.ImageWidth(), 0);
  EXPECT_EQ(f.Pdf.DrawImage(0, 10, 10, 10), 0);
}

TEST(Painter, ResourcesInheritedFromFurtherUpAreExtendedNotHidden) {
  if (!tessaly_test::HaveImageOracle()) GTEST_SKIP() << "needs python3 with PIL";
  // Root (2) -> node (5) -> page (3); the font lives in the root's resources.
  Loaded f(
      BuildPdf({kCatalog,
                "<< /Type /Pages /Kids [5 0 R] /Count 1 /Resources << /Font << /F1 6 0 R >> >> "
                "/MediaBox [0 0 612 792] >>",
                "<< /Type /Page /Parent 5 0 R /Contents 4 0 R >>", Stream("BT /F1 9 Tf (x) Tj ET"),
                "<< /Type /Pages /Parent 2 0 R /Kids [3 0 R] /Count 1 >>",
                "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"}));
  const std::string name = ImportSmallImage(f);
  ASSERT_EQ(f.Pdf.SelectPage(1), 1);
  ASSERT_EQ(f.Pdf.DrawImage(0, 100, 10, 10), 1);
  // A page's own Resources replace the inherited ones entirely; they are not merged. Giving the
  // page a new dictionary would hide /F1 from its text, so the image has to be added to the root's
  // dictionary.
  EXPECT_FALSE(f.Page()->Has("Resources"));
  TPDFDictionary* root = f.Doc().PagesDict();
  const std::string rootResources = root->FindValueByKeyName("Resources", true)->Output();
  EXPECT_NE(rootResources.find("/F1"), std::string::npos);
  EXPECT_NE(rootResources.find("/" + name), std::string::npos);
}

TEST(Painter, PagesSharingAContentsArrayKeepTheirOwnLayers) {
  if (!tessaly_test::HaveImageOracle()) GTEST_SKIP() << "needs python3 with PIL";
  // Both pages name the same array, object 5. Adding the first page's layer to that array in place
  // would put the image on page 2 as well.
  Loaded f(BuildPdf(
      {kCatalog, "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 /MediaBox [0 0 612 792] >>",
       "<< /Type /Page /Parent 2 0 R /Contents 5 0 R >>",
       "<< /Type /Page /Parent 2 0 R /Contents 5 0 R >>", "[6 0 R]", Stream("0 0 10 10 re f")}));
  ImportSmallImage(f);
  ASSERT_EQ(f.Pdf.SelectPage(1), 1);
  ASSERT_EQ(f.Pdf.DrawImage(0, 100, 10, 10), 1);
  ASSERT_EQ(f.Pdf.SelectPage(2), 1);
  EXPECT_EQ(f.Pdf.GetPageContentToString().find(" Do"), std::string::npos);
}

TEST(ContentStreams, NewSelectMoveAndRead) {
  Loaded f(OnePage("/MediaBox [0 0 612 792]", "1 0 0 RG"));
  ASSERT_EQ(f.Pdf.SelectPage(1), 1);
  ASSERT_EQ(f.Pdf.ContentStreamCount(), 2);
  EXPECT_EQ(f.Pdf.NewContentStream(), 3);
  EXPECT_EQ(f.Pdf.SetContentStreamFromString("0 g"), 1);
  EXPECT_EQ(f.Pdf.SelectContentStream(1), 1);
  EXPECT_EQ(f.Pdf.SetContentStreamFromString("1 0 0 RG 2 w"), 1);
  // Streams are joined with one space. The layer added by SelectPage is still empty, so two spaces
  // stand between the first and the third stream.
  EXPECT_EQ(f.Pdf.GetPageContentToString(), "1 0 0 RG 2 w  0 g");
  // Returning 0 does not mean nothing happened here: the selection still moves, and the next line
  // checks that it landed on stream 3.
  EXPECT_EQ(f.Pdf.SelectContentStream(9), 0);  // clamped to the last one
  EXPECT_EQ(f.Tree().FLayer, 3);
  // Stream 3, holding 0 g, moves to the front. The positions count from 1, so 0 and 9 below are
  // out of range and refused.
  EXPECT_EQ(f.Pdf.MoveContentStream(3, 1), 1);
  EXPECT_EQ(f.Streams().front(), "0 g");
  EXPECT_EQ(f.Pdf.MoveContentStream(0, 1), 0);
  EXPECT_EQ(f.Pdf.MoveContentStream(1, 9), 0);
  // Precision 1 and 9 are refused, while 2 is accepted.
  EXPECT_EQ(f.Pdf.SetPrecision(1), 0);
  EXPECT_EQ(f.Pdf.SetPrecision(9), 0);
  EXPECT_EQ(f.Pdf.SetPrecision(2), 1);
}

TEST(ContentStreams, AStreamThatCannotBeDecodedIsNeverDrawnInto) {
  // Stream 5 claims a filter its bytes do not satisfy.
  Loaded f(
      BuildPdf({kCatalog, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents [4 0 R 5 0 R] >>",
                Stream("0 g"), Stream("not deflated at all", "/Filter /FlateDecode /LC /dIZI")}));
  ASSERT_EQ(f.Pdf.SelectPage(1), 1);
  // Remembered after SelectPage, which has already chosen the new third stream as the layer.
  const int32_t layer = f.Tree().FLayer;
  ASSERT_EQ(f.Pdf.ContentStreamCount(),
            3);  // the broken last stream is not drawn into: a layer follows it
  // Unlike a number past the end, a stream that cannot be read leaves the selection where it was.
  // New operators written into it would be lost among bytes that do not decode.
  EXPECT_EQ(f.Pdf.SelectContentStream(2), 0);
  EXPECT_EQ(f.Tree().FLayer, layer);
}

TEST(StackBalancer, CountsOnlyOperators) {
  struct Case {
    const char* Content;
    // Unclosed is not Saves minus Restores: a Q with nothing open is ignored. In q Q Q q q the
    // depth goes 1, 0, 0, 1, 2, so two stay open although 3 - 2 is 1.
    int64_t Saves, Restores, Unclosed;
  };
  const Case cases[] = {
      {"q q 1 0 0 1 0 0 cm", 2, 0, 2},
      {"q Q Q", 1, 2, 0},
      {"Q q", 1, 1, 1},
      {"q Q Q q q", 3, 2, 2},
      {"(q) Tj (a \\) q) Tj /q gs <71> Tj % q q\nq", 1, 0, 1},
      {"BI /W 1 /H 1 ID q Q q\nEI q", 1, 0, 1},
      {"[(q)] TJ <</Q 1>> BDC q", 1, 0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Content);
    TPDFContentStreamStackBalancer balancer;
    // The letters inside strings, names, hex strings, comments, arrays, dictionaries and inline
    // image data are not operators; counting one would add a Q too many or too few when a page is
    // closed.
    balancer.Scan(c.Content);
    EXPECT_EQ(balancer.FSaveStateCount, c.Saves);
    EXPECT_EQ(balancer.FRestoreStateCount, c.Restores);
    EXPECT_EQ(balancer.Unclosed(), c.Unclosed);
  }
}

TEST(NormalizePage, RotationsAndBoxes) {
  struct Case {
    const char* Name;
    std::string Entries;
    int Option;
    std::string Box;
    // First opens with q and moves the content; Last holds the matching Q. For 90 degrees (x, y)
    // becomes (y, 612 - x), so the corner (612, 792) lands on (792, 0). The second cm applies
    // first and shifts the crop box to the origin.
    std::string First;
    std::string Last;
  };
  const Case cases[] = {
      {"rotate 90", "/MediaBox [0 0 612 792] /Rotate 90", 0, "[ 0 0 792 612 ]",
       "q 0 -1 1 0 0 612 cm 1 0 0 1 0 0 cm ", " Q "},
      {"rotate -90 is 270", "/MediaBox [0 0 612 792] /Rotate -90", 0, "[ 0 0 792 612 ]",
       "q 0 1 -1 0 792 0 cm 1 0 0 1 0 0 cm ", " Q "},
      {"rotate 450 is 90", "/MediaBox [0 0 612 792] /Rotate 450", 0, "[ 0 0 792 612 ]",
       "q 0 -1 1 0 0 612 cm 1 0 0 1 0 0 cm ", " Q "},
      {"rotate 180 with crop", "/MediaBox [0 0 612 792] /CropBox [10 20 310 420] /Rotate 180", 2,
       "[ 0 0 300 400 ]", "q -1 0 0 -1 300 400 cm 1 0 0 1 -10 -20 cm ", " Q "},
      {"upright", "/MediaBox [0 0 595 842]", 0, "[ 0 0 595 842 ]", "q  ", " Q "},
      {"upright with an offset crop box", "/MediaBox [0 0 612 792] /CropBox [50 60 350 460]", 0,
       "[ 0 0 300 400 ]", "q 1 0 0 1 -50 -60 cm ", " Q "},
      {"a box without area is the default page", "/MediaBox [0 0 0 0]", 0, "[ 0 0 612 792 ]", "q  ",
       " Q "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    Loaded f(OnePage(c.Entries));
    ASSERT_EQ(f.Pdf.SelectPage(1), 1);
    ASSERT_EQ(f.Pdf.NormalizePage(c.Option), 1);
    // All five boxes must agree: an old CropBox left behind would cut the turned page at its
    // former place.
    for (const char* box : {"MediaBox", "CropBox", "BleedBox", "TrimBox", "ArtBox"})
      EXPECT_EQ(f.PageEntry(box), c.Box);
    // The turn is now part of the content, so a Rotate entry that kept its value would turn the
    // page a second time.
    EXPECT_EQ(f.PageEntry("Rotate"), "0");
    EXPECT_EQ(f.Streams().front(), c.First);
    EXPECT_EQ(f.Streams().back(), c.Last);
  }
  Loaded f(OnePage("/MediaBox [0 0 612 792]"));
  ASSERT_EQ(f.Pdf.SelectPage(1), 1);
  // The options used in these tests run from 0 to 3, and the values just outside are refused.
  EXPECT_EQ(f.Pdf.NormalizePage(4), 0);
  EXPECT_EQ(f.Pdf.NormalizePage(-1), 0);
}

TEST(NormalizePage, ClosesWhatTheContentLeavesOpen) {
  // The content opens two states it never closes. With these options the last stream has three Qs,
  // two for the content and one for the q that NormalizePage puts in front.
  for (int option : {1, 3}) {
    Loaded f(OnePage("/MediaBox [0 0 612 792]", "q q 2 0 0 2 0 0 cm"));
    ASSERT_EQ(f.Pdf.SelectPage(1), 1);
    ASSERT_EQ(f.Pdf.NormalizePage(option), 1);
    EXPECT_EQ(f.Streams().back(), " Q  Q Q");
  }
}

TEST(NormalizePage, AnnotationsFollowTheContent) {
  // A link and a field widget on a page turned by 90 degrees, crop box offset by 10, 20.
  Loaded f(OnePage(
      "/MediaBox [0 0 612 792] /CropBox [10 20 610 790] /Rotate 90 /Annots [5 0 R 6 0 R]", "",
      {"<< /Type /Annot /Subtype /Link /Rect [110 220 210 240] /AP << /N 7 0 R >> >>",
       "<< /Type /Annot /Subtype /Widget /Rect [20 30 60 50] /MK << /R 90 >> /AP << /N 8 0 R >> >>",
       Stream("", "/BBox [0 0 100 20]"), Stream("", "/BBox [0 0 20 40] /Matrix [0 1 -1 0 20 0]")}));
  ASSERT_EQ(f.Pdf.SelectPage(1), 1);
  ASSERT_EQ(f.Pdf.NormalizePage(0), 1);
  TPDFDocument& doc = f.Doc();
  // w = 600: (u, v) -> (v, w - u) with u = x - 10, v = y - 20.
  EXPECT_EQ(doc.GetObject(5)->AsDictionary()->FindValueByKeyName("Rect", true)->Output(),
            "[ 200 400 220 500 ]");
  // Here u runs from 10 to 50 and v from 10 to 30, which gives x 10 to 30 and y 550 to 590.
  EXPECT_EQ(doc.GetObject(6)->AsDictionary()->FindValueByKeyName("Rect", true)->Output(),
            "[ 10 550 30 590 ]");
  // This appearance had no Matrix, so it starts from the identity and receives just the turn. No
  // shift is needed because a viewer fits the turned BBox into Rect.
  EXPECT_EQ(doc.GetObject(7)->AsStream()->FDictionary->FindValueByKeyName("Matrix", true)->Output(),
            "[ 0 -1 1 0 0 0 ]");
  // The widget's own quarter turn and the page's cancel out; its rotation follows.
  EXPECT_EQ(doc.GetObject(8)->AsStream()->FDictionary->FindValueByKeyName("Matrix", true)->Output(),
            "[ 1 0 0 1 20 0 ]");
  // 90 less the page's 90 is 0. The default of -1 makes an absent R fail and not pass as zero.
  EXPECT_EQ(doc.GetObject(6)
                ->AsDictionary()
                ->FindValueByKeyName("MK", true)
                ->AsDictionary()
                ->IntValue("R", -1),
            0);
}

TEST(CapturePage, TheOnlyPageIsNeverCaptured) {
  Loaded f(Pages(1));
  // Capturing takes the page out of the tree, and this would leave a document with no pages, so
  // the call returns 0 and the count stays at 1.
  EXPECT_EQ(f.Pdf.CapturePage(1), 0);
  EXPECT_EQ(f.Pdf.PageCount(), 1);
}

TEST(CapturePage, BecomesAFormAndLeavesTheTree) {
  // Pages 1 and 2 share content stream 6; page 1 inherits its box and resources.
  Loaded f(BuildPdf(
      {kCatalog,
       "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 /MediaBox [0 0 300 400] "
       "/Resources << /Font << /F1 5 0 R >> >> >>",
       "<< /Type /Page /Parent 2 0 R /Contents [6 0 R 7 0 R] /Group << /S /Transparency >> >>",
       "<< /Type /Page /Parent 2 0 R /Contents 6 0 R >>",
       "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>", Stream("0 0 1 rg"),
       Stream("0 0 50 50 re f")}));
  const int32_t id = f.Pdf.CapturePage(1);
  ASSERT_NE(id, 0);
  EXPECT_EQ(f.Pdf.PageCount(), 1);
  EXPECT_EQ(f.Pdf.SelectedPage(), 1);
  // Object 4 was page 2 and moves up to page 1; the selection must point to it and not to the page
  // that left.
  EXPECT_EQ(f.Page(), f.Doc().GetObject(4));
  // The capture joins copies of the streams in a new object. Wrapping object 6 itself would change
  // the page that still uses it.
  EXPECT_EQ(f.Doc().GetObject(6)->AsStream()->GetDecodedStream(),
            "0 0 1 rg");  // shared stream untouched
  TPDFCapturedPage* captured = DocumentContent(f.Doc()).FCapturedPages.back().get();
  TPDFStream* form = f.Doc().GetObject(captured->XObjectNum)->AsStream();
  ASSERT_NE(form, nullptr);
  // The page had no box of its own, so this one comes from the tree root. A form has no parent to
  // inherit from, so box and resources must be written into it.
  EXPECT_EQ(form->FDictionary->FindValueByKeyName("BBox", true)->Output(), "[ 0 0 300 400 ]");
  EXPECT_EQ(form->FDictionary->FindValueByKeyName("Subtype", true)->Output(), "/Form");
  EXPECT_NE(form->FDictionary->FindValueByKeyName("Resources", true)->Output().find("/F1 5 0 R"),
            std::string::npos);
  EXPECT_TRUE(form->FDictionary->Has("Group"));
  // Both streams and the empty layer that selecting the page added.
  EXPECT_EQ(form->GetDecodedStream(), "q\n 0 0 1 rg 0 0 50 50 re f \nQ\n");
  EXPECT_EQ(captured->XObjectName.size(), 18u);

  // Drawn on the remaining page at half size from the top-left corner.
  f.Pdf.SetOrigin(1);
  ASSERT_EQ(f.Pdf.DrawCapturedPage(id, 0, 0, 150, 200), 1);
  // The scale is split over two matrices: 5 * 0.1 = 0.5, which takes 300 x 400 to 150 x 200. From
  // a top-left origin the lower edge is at 400 - 0 - 200 = 200.
  EXPECT_EQ(f.Streams().back(),
            " q\n5 0 0 5 0 200 cm\n0.1 0 0 0.1 0 0 cm\n/" + captured->XObjectName + " Do\nQ\n");
  // A handle of another kind, or a capture of another document, draws nothing.
  EXPECT_EQ(f.Pdf.DrawCapturedPage(f.Pdf.SelectedDocument(), 0, 0, 10, 10), 0);
  f.Pdf.NewDocument();
  EXPECT_EQ(f.Pdf.DrawCapturedPage(id, 0, 0, 10, 10), 0);
}

TEST(CapturePage, UnreadableContentKeepsThePage) {
  Loaded f(
      BuildPdf({kCatalog, "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 /MediaBox [0 0 300 400] >>",
                "<< /Type /Page /Parent 2 0 R /Contents 5 0 R >>",
                "<< /Type /Page /Parent 2 0 R >>", Stream("garbage", "/Filter /FlateDecode")}));
  // Read before the capture, so it does not yet count the layer that may be added on the way.
  const int32_t highest = f.Doc().HighestObjectNumber();
  EXPECT_EQ(f.Pdf.CapturePage(1), 0);
  // The page may leave the tree only after its content has been read, or the failed capture would
  // lose it.
  EXPECT_EQ(f.Pdf.PageCount(), 2);
  EXPECT_LE(f.Doc().HighestObjectNumber(),
            highest + 1);  // at most the layer selecting page 1 added
}

// The captured page drawn over a new page of its size renders as the page itself.
TEST(CapturePage, DrawnAtFullSizeRendersAsThePage) {
  if (!tessaly_test::HaveTool("pdftoppm") || !tessaly_test::HaveTool("qpdf"))
    GTEST_SKIP() << "needs pdftoppm and qpdf";
  const std::string page1 = "0.2 0.4 0.8 rg 20 30 100 60 re f 1 0 0 RG 4 w 10 10 m 290 390 l S";
  // The second, empty page is there because the only page of a document cannot be captured.
  Loaded f(BuildPdf({kCatalog, "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 >>",
                     "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 400] /Contents 5 0 R >>",
                     "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] >>", Stream(page1)}));
  const fs::path dir = tessaly_test::TempDir();
  // The reference is a separate file with the same content and box that never went through a
  // capture.
  tessaly_test::WriteFile(dir / "capture-source.pdf", OnePage("/MediaBox [0 0 300 400]", page1));
  const int32_t id = f.Pdf.CapturePage(1);
  ASSERT_NE(id, 0);
  ASSERT_NE(f.Pdf.NewPage(), 0);
  // The new page needs the captured page's exact size, or the two renders would differ in their
  // dimensions alone.
  ASSERT_EQ(f.Pdf.SetPageDimensions(300, 400), 1);
  f.Pdf.SetOrigin(0);
  // The origin is at the bottom left, so a Top of 400 with a height of 400 puts the lower edge at
  // 0.
  ASSERT_EQ(f.Pdf.DrawCapturedPage(id, 0, 400, 300, 400), 1);
  ASSERT_EQ(f.Pdf.SaveToFile(UTF8ToWide((dir / "capture-drawn.pdf").string())), 1);
  EXPECT_EQ(
      tessaly_test::RunCommand("qpdf --check " + (dir / "capture-drawn.pdf").string()).ExitCode, 0);
  for (const char* name : {"capture-source", "capture-drawn"}) {
    const std::string pdf = (dir / (std::string(name) + ".pdf")).string();
    // In the drawn file the 200 x 200 page that was left comes first, and the new page is the
    // second.
    const int page = std::string(name) == "capture-drawn" ? 2 : 1;
    // At 36 dpi each point is half a pixel, so both pages come out as grey pictures of 150 x 200.
    ASSERT_EQ(tessaly_test::RunCommand("pdftoppm -r 36 -gray -f " + std::to_string(page) + " -l " +
                                       std::to_string(page) + " -singlefile " + pdf + " " +
                                       (dir / name).string())
                  .ExitCode,
              0);
  }
  // Compares whole files byte for byte, so the size and every grey value have to be the same.
  EXPECT_EQ(tessaly_test::ReadFile(dir / "capture-source.pgm"),
            tessaly_test::ReadFile(dir / "capture-drawn.pgm"));
}

}  // namespace
}  // namespace tessaly
