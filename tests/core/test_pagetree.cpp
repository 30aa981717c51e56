// Page tree: page count, lookup on flat, walked and damaged trees, selection with its
// drawing layer, page sizes and boxes, and new pages.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "core/DovudiPDFLibraryDocument.h"
#include "core/DovudiPDFLibraryPageTree.h"

namespace tessaly {
namespace {

using tessaly_test::BuildPdf;

// Goes first in each list of bodies, so it is object 1, and its Pages entry makes object 2 the
// root of the page tree. The object numbers expected further down rest on that order.
const char* kCatalog = "<< /Type /Catalog /Pages 2 0 R >>";

// A gtest ASSERT cannot stand in a function that returns a value, so a failed load is recorded by
// EXPECT and the document is returned anyway. Callers go straight on to FPageTree, which stays
// null when the load is refused for lack of pages.
std::unique_ptr<TPDFDocument> Load(const std::vector<std::string>& bodies,
                                   const TPDFLimits& limits = TPDFLimits()) {
  auto doc = std::make_unique<TPDFDocument>(limits);
  EXPECT_EQ(doc->LoadFromString(BuildPdf(bodies), u""), lrOkay);
  return doc;
}

// Gives 0 for a null pointer and for a direct object. No PDF object in use has number 0, so the
// expectation tables can write 0 for "no page found".
int32_t ObjNumOf(TPDFObject* obj) { return obj && obj->FIsIndirect ? obj->FIndObjNum : 0; }

// Resolves first, so a reference out of a Contents array and the stream object itself can both be
// passed. A null, a non-stream, or a missing or different LC mark gives false instead of a crash.
bool IsLayer(TPDFObject* obj) {
  TPDFObject* resolved = obj ? obj->Resolve() : nullptr;
  TPDFStream* stream = resolved ? resolved->AsStream() : nullptr;
  if (!stream) return false;
  TPDFObject* mark = stream->FDictionary->FindValueByKeyName("LC", true);
  return mark && mark->IsName() && mark->AsName()->FValue == "dIZI";
}

// Covers both directions of the rectangle view: reading gives ordered edges whatever corners the
// array names, and writing goes back to the number that supplied the edge.
TEST(PDFRectangle, NormalisesCornersAndWritesThroughTheNumbers) {
  TPDFStructure arena;
  struct Case {
    std::vector<double> Items;
    bool Rectangle;
    double Left, Top, Width, Height, Right, Bottom;
  };
  // Top is the larger y, as in PDF page space. For {10, 50, 30, 20} the x values 10 and 30 give
  // left 10, right 30 and width 20, while the y values 50 and 20 give top 50, bottom 20 and height
  // 30. Three numbers make no rectangle, and then each dimension reads 0.
  const Case cases[] = {
      {{0, 0, 612, 792}, true, 0, 792, 612, 792, 612, 0},
      {{100, 100, 0, 0}, true, 0, 100, 100, 100, 100, 0},
      {{10, 50, 30, 20}, true, 10, 50, 20, 30, 30, 20},
      {{0, 0, 612}, false, 0, 0, 0, 0, 0, 0},
  };
  for (const Case& c : cases) {
    TPDFArray* array = arena.NewArray();
    for (double v : c.Items) array->Add(arena.NewNumeric(v));
    TPDFRectangle rect(array);
    EXPECT_EQ(rect.IsRectangle(), c.Rectangle);
    const double expected[] = {c.Left, c.Top, c.Width, c.Height, c.Right, c.Bottom};
    // The index stands for the dimension constants, so `expected` must keep their order: left,
    // top, width, height, right, bottom. Index 6 lies past the last one and reads 0.
    for (int d = 0; d < 6; ++d) EXPECT_EQ(rect.GetDimension(d), expected[d]) << d;
    EXPECT_EQ(rect.GetDimension(6), 0);
  }
  // Four items are not enough: a single name among them makes the array no rectangle.
  TPDFArray* mixed = arena.NewArray(
      {arena.NewNumeric(0), arena.NewNumeric(0), arena.NewCommonName("Page"), arena.NewNumeric(1)});
  EXPECT_FALSE(TPDFRectangle(mixed).IsRectangle());

  // The array keeps its order; setters write into the number objects behind the view.
  TPDFArray* swapped = arena.NewIntArray({100, 100, 0, 0});
  // In [100 100 0 0] the left edge comes from item 2 and the right edge from item 0. Width 50
  // therefore writes 0 + 50 into item 0, and bottom 20 goes into item 3, which held the smaller y.
  // Height then reads 100 - 20 = 80.
  TPDFRectangle rect(swapped);
  EXPECT_EQ(swapped->Output(), "[ 100 100 0 0 ]");
  rect.SetDimension(pdWidth, 50);
  rect.SetDimension(pdBottom, 20);
  EXPECT_EQ(swapped->Output(), "[ 50 100 0 20 ]");
  EXPECT_EQ(rect.GetDimension(pdHeight), 80);
}

// One page (object 3) under the root (object 2); extra entries for both, and extra objects.
std::vector<std::string> OnePage(const std::string& rootExtra, const std::string& pageExtra,
                                 const std::vector<std::string>& more = {}) {
  // The catalog, root and page take numbers 1 to 3, so the first body in `more` is object 4. A
  // case that refers to "4 0 R" depends on this.
  std::vector<std::string> bodies = {kCatalog,
                                     "<< /Type /Pages /Kids [3 0 R] /Count 1 " + rootExtra + " >>",
                                     "<< /Type /Page /Parent 2 0 R " + pageExtra + " >>"};
  bodies.insert(bodies.end(), more.begin(), more.end());
  return bodies;
}

TEST(PDFPageTree, PageSizeComesFromTheNearestMediaBox) {
  struct Case {
    const char* Name;
    std::string RootExtra, PageExtra;
    std::vector<std::string> More;
    double Width, Height;
  };
  // Width and height are the plain extent of the MediaBox, with no rotation, crop or unit scaling
  // applied. A box with a name among its numbers is still used here, the name counting as 0: [0 /x
  // 50 60] gives 50 by 60. With no box on the page or its parent, the size is 612 by 792.
  const Case cases[] = {
      {"rotate ignored", "", "/MediaBox [0 0 595 842] /Rotate 90", {}, 595, 842},
      {"inherited", "/MediaBox [0 0 300 400]", "", {}, 300, 400},
      {"reversed corners", "", "/MediaBox [100 100 0 0]", {}, 100, 100},
      {"crop box ignored", "", "/MediaBox [0 0 612 792] /CropBox [10 10 100 100]", {}, 612, 792},
      {"user unit ignored", "", "/MediaBox [0 0 200 100] /UserUnit 2", {}, 200, 100},
      {"referenced box", "", "/MediaBox 4 0 R", {"[0 0 210.5 297]"}, 210.5, 297},
      {"non-numbers count as 0", "", "/MediaBox [0 /x 50 60]", {}, 50, 60},
      {"none anywhere", "", "", {}, 612, 792},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    auto doc = Load(OnePage(c.RootExtra, c.PageExtra, c.More));
    TPDFPageTree& tree = (*doc->FPageTree);
    // Loading has already selected page 1, so the size can be read with no SetPage call. Without a
    // selected page both values would be 0 and the checks below would mislead.
    ASSERT_EQ(tree.Page(), 1);
    EXPECT_EQ(tree.PageWidth(), c.Width);
    EXPECT_EQ(tree.PageHeight(), c.Height);
  }
}

TEST(PDFPageTree, MissingMediaBoxGetsTheDefaultOnThePage) {
  auto doc = Load(OnePage("", ""));
  TPDFPageTree& tree = (*doc->FPageTree);
  EXPECT_EQ(tree.PageWidth(), 612);
  // Passing false returns the value as it is stored, without following references. The lookup is
  // on the page dictionary itself, so finding the box shows that the default was written into the
  // page and not merely returned.
  TPDFObject* box = tree.FPageDict->FindValueByKeyName("MediaBox", false);
  ASSERT_NE(box, nullptr);
  EXPECT_EQ(box->Output(), "[ 0 0 612 792 ]");
}

TEST(PDFPageTree, PageBoxesFallBackAndInherit) {
  // The TrimBox has its corners swapped: x values 20 and 10 give left 10, y values 30 and 40 give
  // top 40. BleedBox is absent, so the answer comes from CropBox, which is itself inherited from
  // the root, hence 500.
  auto doc =
      Load(OnePage("/CropBox [0 0 500 600]", "/MediaBox [0 0 612 792] /TrimBox [20 30 10 40]"));
  TPDFPageTree& tree = (*doc->FPageTree);
  EXPECT_EQ(tree.PageBoxProperties("MediaBox", pdWidth), 612);
  EXPECT_EQ(tree.PageBoxProperties("CropBox", pdHeight), 600);  // from the parent
  EXPECT_EQ(tree.PageBoxProperties("TrimBox", pdLeft), 10);
  EXPECT_EQ(tree.PageBoxProperties("TrimBox", pdTop), 40);
  EXPECT_EQ(tree.PageBoxProperties("BleedBox", pdWidth), 500);  // falls back to CropBox
  // With no CropBox anywhere the fallback goes one step further: ArtBox to CropBox to MediaBox,
  // giving height 400.
  auto plain = Load(OnePage("", "/MediaBox [0 0 300 400]"));
  EXPECT_EQ((*plain->FPageTree).PageBoxProperties("ArtBox", pdHeight), 400);  // then MediaBox
  EXPECT_EQ((*plain->FPageTree).PageBoxProperties("CropBox", pdRight), 300);
}

TEST(PDFPageTree, RotationAndInheritedValues) {
  auto doc = Load(OnePage("/Rotate 90 /Resources << /Font << >> >>", "/MediaBox [0 0 10 20]"));
  EXPECT_EQ(doc->PageRotation(), 90);
  TPDFDictionary* page = (*doc->FPageTree).FPageDict;
  // Compares pointers: the inherited value is the root's own dictionary, not a copy, so a change
  // made through it would show on the root. A key found nowhere up the chain gives null.
  EXPECT_EQ(doc->GetPageInheritedValue(page, "Resources"),
            doc->GetObject(2)->AsDictionary()->FindValueByKeyName("Resources", true));
  EXPECT_EQ(doc->GetPageInheritedValue(page, "Nothing"), nullptr);
  auto plain = Load(OnePage("", "/MediaBox [0 0 10 20]"));
  EXPECT_EQ(plain->PageRotation(), 0);
}

TEST(PDFPageTree, SettingTheSizeGivesThePageItsOwnBoxes) {
  // The page starts with an inherited box only. Setting the width must keep the inherited height
  // of 400 and must write to new boxes on the page, since changing the root's box would resize the
  // other pages that inherit it. The last Output check holds the root to its old 300 by 400.
  auto doc = Load(OnePage("/MediaBox [0 0 300 400]", ""));
  TPDFPageTree& tree = (*doc->FPageTree);
  tree.SetPageWidth(500);
  EXPECT_EQ(tree.PageWidth(), 500);
  EXPECT_EQ(tree.PageHeight(), 400);
  tree.SetPageHeight(250.5);
  EXPECT_EQ(tree.FPageDict->FindValueByKeyName("MediaBox", false)->Output(), "[ 0 0 500 250.5 ]");
  EXPECT_EQ(tree.FPageDict->FindValueByKeyName("CropBox", false)->Output(), "[ 0 0 500 250.5 ]");
  EXPECT_EQ(doc->GetObject(2)->AsDictionary()->FindValueByKeyName("MediaBox", false)->Output(),
            "[ 0 0 300 400 ]");
  // A fresh read of the page agrees with the cached values.
  tree.SetPage(1);
  EXPECT_EQ(tree.PageWidth(), 500);
  EXPECT_EQ(tree.PageHeight(), 250.5);
}

std::string StreamObject(const std::string& dictExtra, const std::string& data) {
  // Length is taken from the data, so the parser finds endstream where the dictionary says it is.
  return "<< /Length " + std::to_string(data.size()) + " " + dictExtra + " >>\nstream\n" + data +
         "\nendstream";
}

// Object numbers of a document made blank: 1 root, 2 page, 3 catalog, 4 information.
struct BlankDocument {
  // Doc must stay declared before A: members are initialised in declaration order, and A binds to
  // the structure that Doc holds. Page is filled in only after MakeBlank, because object 2 does
  // not exist before it.
  TPDFDocument Doc;
  TPDFStructure& A;
  TPDFDictionary* Page;
  BlankDocument() : A(*Doc.FStructure) {
    Doc.MakeBlank();
    Page = Doc.GetObject(2)->AsDictionary();
  }
  // Makes the stream an indirect object and returns a reference to it, which is the form a
  // Contents entry needs. With `layer` set it carries the same LC mark that IsLayer looks for.
  TPDFIndRef* Stream(const std::string& data, bool layer) {
    TPDFStream* stream = A.NewStream(data);
    if (layer) stream->FDictionary->Add("LC", A.NewCommonName("dIZI"));
    return Doc.NewObjRef(stream);
  }
};

TEST(PDFPageTree, SelectionPreparesADrawingLayer) {
  // The two sizes sit on either side of the reuse limit: a marked layer of 500000 bytes is drawn
  // on again, one of 500001 gets a new layer after it unless the streams are combined.
  const std::string big(500001, 'x');
  const std::string limit(500000, 'x');
  struct Case {
    const char* Name;
    std::function<void(BlankDocument&)> Setup;
    bool UnsafeLayers, Combined;
    size_t Items;    // items of the Contents array after selecting
    int NewObjects;  // objects made by the first selection
  };
  // Item and object counts follow from one rule: the Contents array ends in a marked layer, and a
  // new one is added if the last stream cannot serve. A single stream becomes [stream, layer], so
  // 2 items and 1 new object. A Contents value that is neither stream nor array, such as the
  // number 7, is dropped, leaving the layer alone. With unsafe layers the existing stream is drawn
  // on as it is, so nothing is made.
  const Case cases[] = {
      {"single stream", [](BlankDocument& b) { b.Page->Add("Contents", b.Stream("0 0 m", false)); },
       false, false, 2, 1},
      {"no contents", [](BlankDocument&) {}, false, false, 1, 1},
      {"referenced array",
       [](BlankDocument& b) {
         b.Page->Add("Contents", b.Doc.NewObjRef(b.A.NewArray({b.Stream("q Q", false)})));
       },
       false, false, 2, 1},
      {"broken items",
       [](BlankDocument& b) {
         // The null and the reference to missing object 99 are each replaced by a new stream
         // object and keep their places. With the layer at the end that makes 3 + 1 = 4 items and
         // 2 + 1 = 3 new objects.
         b.Page->Add("Contents", b.A.NewArray({b.A.NewNull(), b.Stream("q Q", false),
                                               b.A.NewIndirectRef(99, 0)}));
       },
       false, false, 4, 3},
      {"layer reused",
       [](BlankDocument& b) { b.Page->Add("Contents", b.A.NewArray({b.Stream("q Q", true)})); },
       false, false, 1, 0},
      {"big layer",
       [&](BlankDocument& b) { b.Page->Add("Contents", b.A.NewArray({b.Stream(big, true)})); },
       false, false, 2, 1},
      {"layer at the limit",
       [&](BlankDocument& b) { b.Page->Add("Contents", b.A.NewArray({b.Stream(limit, true)})); },
       false, false, 1, 0},
      {"big layer, streams combined",
       [&](BlankDocument& b) { b.Page->Add("Contents", b.A.NewArray({b.Stream(big, true)})); },
       false, true, 1, 0},
      {"unsafe layers",
       [](BlankDocument& b) { b.Page->Add("Contents", b.A.NewArray({b.Stream("q Q", false)})); },
       true, false, 1, 0},
      {"empty array", [](BlankDocument& b) { b.Page->Add("Contents", b.A.NewArray()); }, false,
       false, 1, 1},
      {"direct junk", [](BlankDocument& b) { b.Page->Add("Contents", b.A.NewNumeric(7)); }, false,
       false, 1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    BlankDocument b;
    c.Setup(b);
    // Swaps in a new tree after Setup, so nothing remembered from the blank document is carried
    // over. The two flags and the two hooks are set before SetPage because the selection is what
    // reads and calls them.
    b.Doc.FPageTree = std::make_unique<TPDFPageTree>(b.Doc, b.Doc.PagesDict());
    TPDFPageTree& tree = *b.Doc.FPageTree;
    tree.FUseUnsafeLayers = c.UnsafeLayers;
    tree.LayersCombined = c.Combined;
    std::vector<std::string> layers;
    std::vector<TPDFDictionary*> accessed;
    tree.FOnResetDrawingState = [&](const std::string& data) { layers.push_back(data); };
    tree.FOnPageAccess = [&](TPDFDictionary* page) { accessed.push_back(page); };

    // Taken after Setup, so the objects that Setup made are not counted.
    const int32_t before = b.Doc.HighestObjectNumber();
    // The second round expects the same totals as the first: selecting a page again finds the
    // layer it made and adds nothing. The hooks still fire once per selection, which is why their
    // lists grow to round + 1.
    for (int round = 0; round < 2; ++round) {
      SCOPED_TRACE(round);
      tree.SetPage(1);
      ASSERT_TRUE(tree.FCanDraw);
      EXPECT_EQ(b.Doc.HighestObjectNumber() - before, c.NewObjects);
      TPDFArray* contents = b.Page->FindValueByKeyName("Contents", true)->AsArray();
      ASSERT_NE(contents, nullptr);
      ASSERT_EQ(contents->Count(), c.Items);
      ASSERT_EQ(tree.FPageContent.size(), c.Items);
      // FLayer counts from 1, so its value equals the item count when the last stream is the
      // current one.
      EXPECT_EQ(tree.FLayer, static_cast<int32_t>(c.Items));
      for (size_t i = 0; i < c.Items; ++i) {
        // FPageContent must mirror the Contents array item by item. If the two drifted apart,
        // drawing would land in a stream other than the one the page refers to.
        ASSERT_TRUE(contents->Item(i)->IsIndRef()) << i;
        EXPECT_EQ(contents->Item(i)->Resolve(), tree.FPageContent[i]) << i;
      }
      EXPECT_EQ(IsLayer(contents->Item(c.Items - 1)), !c.UnsafeLayers);
      ASSERT_EQ(layers.size(), size_t(round + 1));
      // The reset hook gets the decoded data of the current layer, the text from which a listener
      // can work out the drawing state.
      EXPECT_EQ(layers.back(), tree.FPageContent.back()->GetDecodedStream());
      ASSERT_EQ(accessed.size(), size_t(round + 1));
      EXPECT_EQ(accessed.back(), b.Page);
    }
  }
}

TEST(PDFPageTree, LoadedSingleStreamPageGetsOneLayerOnce) {
  auto doc =
      Load(OnePage("", "/MediaBox [0 0 10 10] /Contents 4 0 R", {StreamObject("", "0 0 m")}));
  TPDFPageTree& tree = (*doc->FPageTree);
  ASSERT_EQ(tree.Page(), 1);  // the load selected it
  TPDFDictionary* page = doc->GetObject(3)->AsDictionary();
  // Object 4 is the stream from the file and 5 is the empty layer that the load added. Selecting
  // the page again must leave both the array and the highest number alone.
  EXPECT_EQ(page->FindValueByKeyName("Contents", false)->Output(), "[ 4 0 R 5 0 R ]");
  EXPECT_EQ(doc->GetObject(5)->Output(), "<<\n/Length 0\n/LC /dIZI\n>>\nstream\n\nendstream");
  tree.SetPage(1);
  EXPECT_EQ(page->FindValueByKeyName("Contents", false)->Output(), "[ 4 0 R 5 0 R ]");
  EXPECT_EQ(doc->HighestObjectNumber(), 5);
}

// A Kids entry for each object number given, as "n 0 R".
std::string Kids(const std::vector<int>& numbers) {
  // {3, 4} gives "[ 3 0 R 4 0 R ]", and an empty list gives "[ ]".
  std::string out = "[";
  for (int n : numbers) out += " " + std::to_string(n) + " 0 R";
  return out + " ]";
}

std::string PageObject(int parent) {
  return "<< /Type /Page /Parent " + std::to_string(parent) + " 0 R /MediaBox [0 0 10 10] >>";
}

TEST(PDFPageTree, LookupOnDamagedTrees) {
  struct Case {
    const char* Name;
    std::vector<std::string> Bodies;  // object 2 is the root
    std::vector<int> Expected;        // object number of page 1, 2, ... (0: none)
  };
  // The Count of a node decides how many page numbers it takes, whatever it really holds. When
  // node 3 claims 3 pages but holds one, page 1 is object 4, pages 2 and 3 are missing and object
  // 5 is page 4. When it claims 1 but holds two, object 5 is never reached and page 2 is object 6.
  // A kid that leads back to the root, a direct kid and one of another type take no number. In the
  // last case Count equals the number of kids, yet page 2 is page object 5 and not node 4.
  const Case cases[] = {
      {"count says 5, kids hold 3",
       {kCatalog, "<< /Type /Pages /Kids [3 0 R 4 0 R 5 0 R] /Count 5 >>", PageObject(2),
        PageObject(2), PageObject(2)},
       {3, 4, 5, 0, 0}},
      {"kid pointing at the root",
       {kCatalog, "<< /Type /Pages /Kids [3 0 R 2 0 R 4 0 R] /Count 4 >>", PageObject(2),
        PageObject(2)},
       {3, 4, 0, 0}},
      {"flat kid pointing at the root",
       {kCatalog, "<< /Type /Pages /Kids [3 0 R 2 0 R 4 0 R] /Count 3 >>", PageObject(2),
        PageObject(2)},
       {3, 4, 0}},
      {"node that is its own kid",
       {kCatalog, "<< /Type /Pages /Kids [3 0 R] /Count 2 >>",
        "<< /Type /Pages /Parent 2 0 R /Kids [3 0 R 4 0 R] /Count 2 >>", PageObject(3)},
       {4, 0}},
      {"two nodes in a loop",
       {kCatalog, "<< /Type /Pages /Kids [3 0 R 5 0 R] /Count 2 >>", "<< /Kids [4 0 R] /Count 1 >>",
        "<< /Kids [3 0 R] /Count 1 >>", PageObject(2)},
       {0, 5}},
      {"node count lies low",
       {kCatalog, "<< /Type /Pages /Kids [3 0 R 6 0 R] /Count 3 >>",
        "<< /Type /Pages /Kids [4 0 R 5 0 R] /Count 1 >>", PageObject(3), PageObject(3),
        PageObject(2)},
       {4, 6, 0}},
      {"node count lies high",
       {kCatalog, "<< /Type /Pages /Kids [3 0 R 5 0 R] /Count 4 >>",
        "<< /Type /Pages /Kids [4 0 R] /Count 3 >>", PageObject(3), PageObject(2)},
       {4, 0, 0, 5}},
      {"untyped kid, direct kid, other types",
       {kCatalog, "<< /Type /Pages /Kids [3 0 R << /Type /Page >> 5 0 R 6 0 R] /Count 2 >>",
        "<< /Kids [4 0 R] /Count 1 >>", PageObject(3), "<< /Type /Font >>", PageObject(2)},
       {4, 6}},
      {"flat kid that is no page",
       {kCatalog, "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 >>", PageObject(2),
        "<< /Type /Pages /Kids [5 0 R] /Count 1 >>", PageObject(4)},
       {3, 5}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    auto doc = Load(c.Bodies);
    TPDFPageTree& tree = (*doc->FPageTree);
    // PageCount repeats the root's Count even where fewer pages can be found, so a caller must be
    // ready for GetPage to return null within the range.
    EXPECT_EQ(tree.PageCount(), static_cast<int32_t>(c.Expected.size()));
    // In order, in reverse, and once more from a fresh tree, the answers agree.
    for (int pass = 0; pass < 3; ++pass) {
      SCOPED_TRACE(pass);
      TPDFPageTree fresh(*doc, doc->PagesDict());
      TPDFPageTree& t = pass == 2 ? fresh : tree;
      for (size_t k = 0; k < c.Expected.size(); ++k) {
        // Pass 1 runs backwards: with 3 pages, k = 0 asks for page 3. An answer must not depend on
        // which pages were looked up before it.
        size_t i = pass == 1 ? c.Expected.size() - 1 - k : k;
        EXPECT_EQ(ObjNumOf(t.GetPage(int32_t(i + 1))), c.Expected[i]) << "page " << i + 1;
      }
    }
    // Page numbers start at 1, so 0 and Count + 1 are the nearest numbers outside the range.
    EXPECT_EQ(tree.GetPage(0), nullptr);
    EXPECT_EQ(tree.GetPage(int32_t(c.Expected.size() + 1)), nullptr);
  }
}

TEST(PDFPageTree, FailedSelectionKeepsThePageNumber) {
  auto doc = Load({kCatalog, "<< /Type /Pages /Kids [3 0 R 4 0 R 5 0 R] /Count 5 >>", PageObject(2),
                   PageObject(2), PageObject(2)});
  TPDFPageTree& tree = (*doc->FPageTree);
  EXPECT_EQ(tree.PageCount(), 5);
  tree.SetPage(2);
  EXPECT_EQ(tree.Page(), 2);
  EXPECT_TRUE(tree.FCanDraw);
  // Page 5 is within Count but has no object behind it. The number stays at 2 while the dictionary
  // is null and drawing is off, so Page() alone does not tell whether a page is selected; FCanDraw
  // and FPageDict do.
  tree.SetPage(5);
  EXPECT_EQ(tree.Page(), 2);
  EXPECT_EQ(tree.FPageDict, nullptr);
  EXPECT_FALSE(tree.FCanDraw);
  EXPECT_EQ(tree.PageWidth(), 0);
  tree.SetPage(6);  // out of range: the current number is selected again
  EXPECT_EQ(tree.Page(), 2);
  EXPECT_EQ(ObjNumOf(tree.FPageDict), 4);
}

TEST(PDFPageTree, BrokenKidBecomesABlankPage) {
  // Object 9 does not exist. Selecting the page it stands for repairs the Kids array in place:
  // entry 1 then refers to a new page object with the default size and a Parent.
  auto doc = Load({kCatalog, "<< /Type /Pages /Kids [3 0 R 9 0 R 4 0 R] /Count 3 >>", PageObject(2),
                   PageObject(2)});
  TPDFPageTree& tree = (*doc->FPageTree);
  const int32_t highest = doc->HighestObjectNumber();
  tree.SetPage(2);
  ASSERT_EQ(tree.Page(), 2);
  TPDFArray* kids = doc->PagesDict()->FindValueByKeyName("Kids", true)->AsArray();
  TPDFIndRef* replaced = kids->Item(1)->AsIndRef();
  ASSERT_NE(replaced, nullptr);
  EXPECT_GT(replaced->ObjNum, highest);
  EXPECT_EQ(doc->GetObject(replaced->ObjNum), tree.FPageDict);
  EXPECT_EQ(tree.PageWidth(), 612);
  EXPECT_EQ(tree.PageHeight(), 792);
  EXPECT_EQ(tree.FPageDict->FindValueByKeyName("Parent", false)->Output(), "2 0 R");
  EXPECT_EQ(tree.FPageDict->DictType(), "Page");
  // The blank page counts, so page 3 is still the third kid.
  EXPECT_EQ(ObjNumOf(tree.GetPage(3)), 4);
  // A tree with no remembered pages reads the repaired array and must count the same way, so the
  // repair lies in the document and not just in the first tree's cache.
  TPDFPageTree fresh(*doc, doc->PagesDict());
  EXPECT_EQ(ObjNumOf(fresh.GetPage(3)), 4);
}

// A chain of `depth` Pages nodes under the root with one page at the bottom.
std::vector<std::string> DeepTree(int depth) {
  std::vector<std::string> bodies = {kCatalog};
  for (int level = 0; level < depth; ++level) {
    // Level 0 is the root, object 2, and each node's one kid is the next number. A depth of 3
    // gives nodes 2, 3 and 4, with the page as object 5 under parent 4. Rotate is put on the root
    // alone, to show later how far inheritance climbs.
    int self = level + 2;
    std::string parent = level ? " /Parent " + std::to_string(self - 1) + " 0 R" : "";
    bodies.push_back("<< /Type /Pages /Count 1 /Kids [" + std::to_string(self + 1) + " 0 R]" +
                     parent + (level ? "" : " /Rotate 90") + " >>");
  }
  bodies.push_back("<< /Type /Page /Parent " + std::to_string(depth + 1) +
                   " 0 R /MediaBox [0 0 20 30] >>");
  return bodies;
}

TEST(PDFPageTree, DeepTreeIsWalkedWithoutRecursion) {
  const int depth = 10000;
  // Deeper than MaxPageTreeDepth: no page can be found, and a document without pages
  // does not load (writing it would report a success for nothing).
  TPDFDocument shallow;
  EXPECT_EQ(shallow.LoadFromString(BuildPdf(DeepTree(depth)), u""), lrError);
  EXPECT_EQ(shallow.FPageTree, nullptr);

  TPDFLimits limits;
  // The limit has to exceed the chain length; the extra 10 leaves room so that the test does not
  // hang on the exact boundary.
  limits.MaxPageTreeDepth = depth + 10;
  auto deep = Load(DeepTree(depth), limits);
  TPDFPageTree& deepTree = (*deep->FPageTree);
  ASSERT_EQ(deepTree.Page(), 1);
  // The nodes are objects 2 to depth + 1, so the page is object 10002.
  EXPECT_EQ(ObjNumOf(deepTree.FPageDict), depth + 2);
  EXPECT_EQ(deepTree.PageWidth(), 20);
  // The root's Rotate is beyond MaxParentChain: the bounded chain does not reach it.
  EXPECT_EQ(deep->PageRotation(), 0);
  EXPECT_EQ(deep->GetPageInheritedValue(deepTree.FPageDict, "Rotate"), nullptr);
}

TEST(PDFPageTree, AbsurdCountsAllocateNothing) {
  struct Case {
    const char* Count;
    int32_t Expected;
  };
  // A Count above the 32-bit range is held at 2147483647, a negative one or a name counts as 0,
  // and 3.6 rounds to 4.
  const Case cases[] = {
      {"9999999999", 2147483647}, {"2147483648", 2147483647}, {"-5", 0}, {"/Three", 0}, {"3.6", 4}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Count);
    auto doc =
        Load({kCatalog, std::string("<< /Type /Pages /Kids [3 0 R] /Count ") + c.Count + " >>",
              PageObject(2)});
    TPDFPageTree& tree = (*doc->FPageTree);
    EXPECT_EQ(tree.PageCount(), c.Expected);
    // Page 1 may exist, so the two highest numbers are asked for only when both lie above it. With
    // a Count of 2147483647 these calls must return null without stepping through or storing the
    // numbers between.
    if (c.Expected > 1) {
      EXPECT_EQ(tree.GetPage(c.Expected), nullptr);
      EXPECT_EQ(tree.GetPage(c.Expected - 1), nullptr);
    }
    // Only pages that were found may be remembered, so the cache holds one entry at most, however
    // large Count is.
    EXPECT_LE(tree.FKnownPages.size(), 1u);
  }
  // A node claiming almost every page number sends the next page to a huge number.
  auto doc = Load({kCatalog, "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2147483647 >>",
                   "<< /Type /Pages /Kids [] /Count 2147483000 >>", PageObject(2)});
  TPDFPageTree& tree = (*doc->FPageTree);
  // The empty node 3 takes numbers 1 to 2147483000, which puts object 4 at 2147483001. The cache
  // must cope with that number without growing up to it.
  EXPECT_EQ(ObjNumOf(tree.GetPage(2147483001)), 4);
  EXPECT_EQ(tree.GetPage(2147483002), nullptr);
  EXPECT_LE(tree.FKnownPages.size(), 1u);
}

// Root -> `nodes` Pages nodes of two pages each: the shape on which walking from the root for
// every page would be quadratic.
std::vector<std::string> WideTree(int nodes) {
  std::vector<std::string> bodies = {kCatalog};
  std::vector<int> nodeNumbers;
  // Each node takes three numbers, itself and then its two pages. WideTree(2) has nodes 3 and 6,
  // with pages 4, 5, 7 and 8. Bodies must be pushed in that order for the references to fit.
  for (int i = 0; i < nodes; ++i) nodeNumbers.push_back(3 + 3 * i);
  bodies.push_back("<< /Type /Pages /Kids " + Kids(nodeNumbers) + " /Count " +
                   std::to_string(2 * nodes) + " >>");
  for (int i = 0; i < nodes; ++i) {
    int node = 3 + 3 * i;
    bodies.push_back("<< /Type /Pages /Parent 2 0 R /Kids " + Kids({node + 1, node + 2}) +
                     " /Count 2 >>");
    bodies.push_back(PageObject(node));
    bodies.push_back(PageObject(node));
  }
  return bodies;
}

TEST(PDFPageTree, LookingUpEveryPageInOrderIsLinear) {
  const int nodes = 5000;
  auto doc = Load(WideTree(nodes));
  // A separate tree, because the document's own has already looked up page 1 during the load and
  // the count should start from an empty cache.
  TPDFPageTree tree(*doc, doc->PagesDict());
  size_t lookups = 0;
  // The original hook is copied before it is replaced; the wrapper calls the copy, since calling
  // the member would call itself without end.
  TIndObjLookupEvent lookup = doc->FStructure->FOnIndObjLookup;
  doc->FStructure->FOnIndObjLookup = [&](int32_t objNum, int32_t genNum) {
    ++lookups;
    return lookup(objNum, genNum);
  };
  for (int page = 1; page <= 2 * nodes; ++page) {
    // Page 7 belongs to node 3 + 3 * 3 = 12 and is its first kid, object 13; page 8 is object 14.
    int node = 3 + 3 * ((page - 1) / 2);
    ASSERT_EQ(ObjNumOf(tree.GetPage(page)), node + 1 + (page - 1) % 2) << page;
  }
  // Each reference is resolved a bounded number of times, not once per page looked up.
  EXPECT_LE(lookups, size_t(4 * 3 * nodes));
  EXPECT_EQ(tree.FKnownPages.size(), size_t(2 * nodes));
  // Cached pages answer without resolving anything.
  lookups = 0;
  EXPECT_EQ(ObjNumOf(tree.GetPage(7)), 3 + 3 * 3 + 1);
  EXPECT_EQ(lookups, 0u);
  // Put back because the wrapper refers to locals of this test, which are destroyed before `doc`.
  doc->FStructure->FOnIndObjLookup = lookup;
}

TEST(PDFPageTree, NewPagesKeepPageNumbersInStep) {
  // Pages 1 and 2 under node 3, page 3 under the root.
  auto doc = Load({kCatalog, "<< /Type /Pages /Kids [3 0 R 6 0 R] /Count 3 >>",
                   "<< /Type /Pages /Parent 2 0 R /Kids [4 0 R 5 0 R] /Count 2 >>", PageObject(3),
                   PageObject(3), PageObject(2)});
  TPDFPageTree& tree = (*doc->FPageTree);
  // Fills the cache first, so the insertion below has remembered numbers to shift. With an empty
  // cache a missing shift would go unnoticed.
  for (int page = 1; page <= 3; ++page) ASSERT_NE(tree.GetPage(page), nullptr);
  const int32_t highest = doc->HighestObjectNumber();

  // Inserts two pages before page 2. That page lives under node 3, so the new ones go there too:
  // its Count rises from 2 to 4 and the root's from 3 to 5. The first new page ends up selected.
  tree.NewPages(2, 2, 100, 200);
  EXPECT_EQ(tree.PageCount(), 5);
  EXPECT_EQ(doc->GetObject(3)->AsDictionary()->IntValue("Count", 0), 4);
  EXPECT_EQ(tree.Page(), 2);
  EXPECT_EQ(tree.PageWidth(), 100);
  EXPECT_EQ(tree.PageHeight(), 200);
  // Each new page is followed by its drawing layer.
  const int32_t first = highest + 1, second = highest + 3;
  EXPECT_EQ(doc->HighestObjectNumber(), highest + 4);
  EXPECT_EQ(doc->GetObject(3)->AsDictionary()->FindValueByKeyName("Kids", true)->Output(),
            "[ 4 0 R " + std::to_string(first) + " 0 R " + std::to_string(second) + " 0 R 5 0 R ]");
  // Old page 2 (object 5) moves to 4 and old page 3 (object 6) to 5. The used tree and the fresh
  // one must agree on this, which checks the shifted cache against the Kids arrays.
  const std::vector<int32_t> expected = {4, first, second, 5, 6};
  TPDFPageTree fresh(*doc, doc->PagesDict());
  for (int page = 1; page <= 5; ++page) {
    EXPECT_EQ(ObjNumOf(tree.GetPage(page)), expected[size_t(page - 1)]) << page;
    EXPECT_EQ(ObjNumOf(fresh.GetPage(page)), expected[size_t(page - 1)]) << page;
  }
  // Selecting a new page reuses its own drawing layer: no further objects.
  EXPECT_EQ(doc->HighestObjectNumber(), highest + 4);
  EXPECT_EQ(doc->GetObject(first)->Output(),
            "<<\n/Type /Page\n/Parent 3 0 R\n/MediaBox [ 0 0 100 200 ]\n"
            "/CropBox [ 0 0 100 200 ]\n/Rotate 0\n/Resources <<\n"
            "/ProcSet [ /PDF /Text /ImageB /ImageC /ImageI ]\n>>\n/Contents [ " +
                std::to_string(first + 1) + " 0 R ]\n>>\n");
  EXPECT_TRUE(IsLayer(doc->GetObject(first + 1)));

  // Appending after the last page, as the facade's NewPage does. Selecting page 5 gives it
  // a drawing layer first.
  tree.SetPage(5);
  EXPECT_EQ(doc->HighestObjectNumber(), highest + 5);
  // A position one past the last page means append. The size is read from the selected page 5,
  // which is why the new page is 10 wide.
  tree.NewPages(tree.PageCount() + 1, 1, tree.PageWidth(), tree.PageHeight());
  EXPECT_EQ(tree.PageCount(), 6);
  EXPECT_EQ(tree.Page(), 6);
  EXPECT_EQ(tree.PageWidth(), 10);
  // highest + 5 went to the layer of page 5, so the new page is highest + 6 and its layer highest
  // + 7.
  EXPECT_EQ(ObjNumOf(tree.GetPage(6)), highest + 6);
  EXPECT_EQ(ObjNumOf(tree.GetPage(5)), 6);
  TPDFArray* contents = tree.FPageDict->FindValueByKeyName("Contents", true)->AsArray();
  ASSERT_EQ(contents->Count(), 1u);
  EXPECT_TRUE(IsLayer(contents->Item(0)));

  // In front of everything.
  tree.NewPages(1, 1, 50, 60);
  // The page inserted in front takes the next free number, highest + 8, and each later page moves
  // up by one, so the appended page is now number 7.
  EXPECT_EQ(ObjNumOf(tree.GetPage(1)), highest + 8);
  EXPECT_EQ(ObjNumOf(tree.GetPage(2)), 4);
  EXPECT_EQ(ObjNumOf(tree.GetPage(7)), highest + 6);
  EXPECT_EQ(tree.PageCount(), 7);
}

TEST(PDFPageTree, ManyNewPagesAtTheEnd) {
  BlankDocument b;
  TPDFPageTree& tree = (*b.Doc.FPageTree);
  tree.SetPage(1);
  const int added = 20000;
  // No time is measured, but an append whose cost grew with the number of pages would make this
  // loop plainly slow.
  for (int i = 0; i < added; ++i) tree.NewPages(tree.PageCount() + 1, 1, 612, 792);
  EXPECT_EQ(tree.PageCount(), added + 1);
  EXPECT_EQ(tree.Page(), added + 1);
  // The blank document uses objects 1 to 4 and the layer of page 1 is object 5, so the first added
  // page is 6.
  EXPECT_EQ(ObjNumOf(tree.GetPage(2)), 6);
  TPDFPageTree fresh(b.Doc, b.Doc.PagesDict());
  // The fresh tree finds the last page through the document's own arrays; the same pointer from
  // both shows that the cache has not drifted over 20000 insertions.
  EXPECT_EQ(fresh.GetPage(added + 1), tree.GetPage(added + 1));
}

TEST(PDFPageTree, ResourcesInheritFromTheParentOnly) {
  struct Case {
    const char* Name;
    std::string RootExtra, PageExtra;
    std::vector<std::string> More;
    int Source;  // 0: a new dictionary on the page, 2: the root's, 3: the page's own
  };
  const Case cases[] = {
      {"own", "", "/Resources << /Font << >> >>", {}, 3},
      {"from the parent", "/Resources << /XObject << >> >>", "", {}, 2},
      {"none", "", "", {}, 0},
      {"not a dictionary", "", "/Resources 4 0 R", {"[1 2]"}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    auto doc = Load(OnePage(c.RootExtra, c.PageExtra, c.More));
    TPDFPageTree& tree = (*doc->FPageTree);
    // Resources never comes back null here: where neither page nor parent offers a dictionary, an
    // empty one is created on the page. An entry of the wrong type, such as the array [1 2], is
    // replaced the same way.
    TPDFDictionary* resources = tree.Resources();
    ASSERT_NE(resources, nullptr);
    TPDFDictionary* page = tree.FPageDict;
    TPDFDictionary* root = doc->PagesDict();
    switch (c.Source) {
      case 2:
        EXPECT_EQ(resources, root->FindValueByKeyName("Resources", true));
        // The parent's dictionary is handed out itself and the page gets no copy, so an entry
        // added through it would be shared by the pages that inherit it.
        EXPECT_FALSE(page->Has("Resources"));
        break;
      case 3:
        EXPECT_EQ(resources, page->FindValueByKeyName("Resources", true));
        EXPECT_EQ(resources->Count(), 1u);
        break;
      default:
        EXPECT_EQ(resources, page->FindValueByKeyName("Resources", false));
        EXPECT_EQ(resources->Count(), 0u);
    }
    // A second call must return the same dictionary; making another would lose entries added to
    // the first.
    EXPECT_EQ(tree.Resources(), resources);
  }
}

}  // namespace
}  // namespace tessaly
