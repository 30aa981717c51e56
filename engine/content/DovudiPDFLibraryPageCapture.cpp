#include "content/DovudiPDFLibraryPageCapture.h"

#include <cmath>
#include <memory>

#include "content/DovudiPDFLibraryDocumentContent.h"
#include "content/DovudiPDFLibraryImage.h"
#include "core/DovudiPDFLibraryFilters.h"
#include "core/DovudiPDFLibraryPageTree.h"

namespace tessaly {

namespace {

// A copy of a direct value that shares nothing with it (references stay references).
TPDFObject* CopyOf(TPDFStructure& s, TPDFObject* value) { return s.Decode(value->Output()); }

// The value a form gets for an entry the page has or inherits: the same reference when
// it is one, else a copy.
TPDFObject* InheritedForForm(TPDFDocument& doc, TPDFDictionary* page, std::string_view key) {
  TPDFDictionary* node = page;
  for (int hops = 0; node && hops <= doc.FLimits.MaxParentChain; ++hops) {
    TPDFObject* raw = node->FindValueByKeyName(key, false);
    if (raw && !raw->IsNull()) {
      if (raw->IsIndRef()) {
        auto* ref = static_cast<TPDFIndRef*>(raw);
        return doc.FStructure->NewIndirectRef(ref->ObjNum, ref->GenNum);
      }
      return CopyOf(*doc.FStructure, raw);
    }
    TPDFObject* parent = node->FindValueByKeyName("Parent", true);
    node = parent ? parent->AsDictionary() : nullptr;
  }
  return nullptr;
}

// The page's streams as one text: "q", the streams joined by one space, "Q". False when a
// stream holds data that cannot be decoded (capturing it would lose that part of the page).
bool MergedContent(TPDFPageTree& tree, std::string& text) {
  text = "q\n";
  for (size_t i = 0; i < tree.FPageContent.size(); ++i) {
    const TPDFStream& stream = *tree.FPageContent[i];
    if (!TPDFPageTree::Decodable(stream)) return false;
    text += ' ';
    text += stream.GetDecodedStream();
  }
  text += "\nQ\n";
  return true;
}

}  // namespace

TPDFCapturedPage* CapturePage(TPDFDocument& doc, int32_t pageNum) {
  TPDFPageTree& tree = doc.PageTree();
  const int32_t count = tree.PageCount();
  // The only page of a document cannot be taken away.
  if (pageNum < 1 || pageNum > count || count < 2) return nullptr;
  tree.SetPage(pageNum);
  if (tree.Page() != pageNum || !tree.FPageDict || !tree.FCanDraw) return nullptr;
  TPDFDictionary* page = tree.FPageDict;
  TPDFStructure& s = *doc.FStructure;

  std::string content;
  if (!MergedContent(tree, content)) return nullptr;
  TPDFObject* media = doc.GetPageInheritedValue(page, "MediaBox");
  TPDFArray* boxArray = media ? media->AsArray() : nullptr;
  double left = 0, bottom = 0, width = 612, height = 792;
  if (boxArray) {
    TPDFRectangle r(boxArray);
    if (!r.IsRectangle()) return nullptr;
    left = r.GetDimension(pdLeft);
    bottom = r.GetDimension(pdBottom);
    width = r.GetDimension(pdWidth);
    height = r.GetDimension(pdHeight);
  }
  if (!(width > 0) || !(height > 0) || !std::isfinite(width) || !std::isfinite(height) ||
      !std::isfinite(left) || !std::isfinite(bottom))
    return nullptr;
  std::string packed = FlateCompress(content);
  if (packed.empty()) return nullptr;

  // Nothing can fail from here on.
  TPDFStream* form = s.NewStream();
  TPDFDictionary* dict = form->FDictionary;
  dict->Add("Type", s.NewCommonName("XObject"));
  dict->Add("Subtype", s.NewCommonName("Form"));
  dict->Add("FormType", s.NewNumeric(1));
  dict->Add("BBox", s.NewDoubleArray({left, bottom, left + width, bottom + height}));
  if (TPDFObject* resources = InheritedForForm(doc, page, "Resources")) {
    dict->Add("Resources", resources);
  } else {
    TPDFDictionary* procSets = s.NewDictionary();
    procSets->Add("ProcSet", s.NewArray({s.NewCommonName("PDF"), s.NewCommonName("Text"),
                                         s.NewCommonName("ImageB"), s.NewCommonName("ImageC"),
                                         s.NewCommonName("ImageI")}));
    dict->Add("Resources", procSets);
  }
  if (TPDFObject* group = page->FindValueByKeyName("Group", false))
    dict->Add("Group", CopyOf(s, group));
  dict->Add("Filter", s.NewArray({s.NewCommonName("FlateDecode")}));
  form->SetStream(std::move(packed));
  TPDFIndRef* ref = doc.NewObjRef(form);
  if (!ref) return nullptr;

  auto captured = std::make_unique<TPDFCapturedPage>();
  captured->XObjectNum = ref->ObjNum;
  captured->XObjectName = "RaruzUDIXO" + UniqueSuffix();
  captured->OriginalWidth = width;
  captured->OriginalHeight = height;
  captured->XOffset = left;
  captured->YOffset = bottom;
  if (!tree.RemovePage(pageNum)) {
    doc.DeleteObject(ref->ObjNum);
    return nullptr;
  }
  TPDFDocumentContent& state = DocumentContent(doc);
  state.FCapturedPages.push_back(std::move(captured));
  return state.FCapturedPages.back().get();
}

}  // namespace tessaly
