#include "content/DovudiPDFLibraryPainter.h"

#include <algorithm>

#include "core/DovudiPDFLibraryPageTree.h"

namespace tessaly {

namespace {

// The dictionary held under `key` in `holder`: resolved when a reference, made (or put in
// place of anything else) when missing.
TPDFDictionary* DictionaryEntry(TPDFDocument& doc, TPDFDictionary* holder, std::string_view key) {
  TPDFObject* value = holder->FindValueByKeyName(key, true);
  if (value && value->IsDictionary()) return static_cast<TPDFDictionary*>(value);
  TPDFDictionary* made = doc.FStructure->NewDictionary();
  holder->Add(key, made);
  return made;
}

}  // namespace

void UseXObject(TPDFDocument& doc, TPDFDictionary* page, const std::string& name, TPDFIndRef* ref) {
  TPDFDictionary* resources = nullptr;
  if (TPDFObject* own = page->FindValueByKeyName("Resources", true); own && own->IsDictionary()) {
    resources = static_cast<TPDFDictionary*>(own);
  } else if (TPDFObject* inherited = doc.GetPageInheritedValue(page, "Resources");
             inherited && inherited->IsDictionary()) {
    resources = static_cast<TPDFDictionary*>(inherited);
  } else {
    resources = DictionaryEntry(doc, page, "Resources");
  }
  TPDFDictionary* xobjects = DictionaryEntry(doc, resources, "XObject");
  TPDFObject* present = xobjects->FindValueByKeyName(name, false);
  if (present && !present->IsIndRef()) return;
  if (present) {
    auto* old = static_cast<TPDFIndRef*>(present);
    if (old->ObjNum == ref->ObjNum && old->GenNum == ref->GenNum) return;
  }
  xobjects->Add(name, doc.FStructure->NewIndirectRef(ref->ObjNum, ref->GenNum));
}

std::string TPDFPainter::Number(double value) const {
  return FormatPDFNumber(value, FDoc.FStructure->PDFPrecNum) + " ";
}

void TPDFPainter::Append(const std::string& text) {
  TPDFPageTree& tree = *FDoc.FPageTree;
  TPDFStream* layer = tree.FPageContent[size_t(tree.FLayer - 1)];
  std::string data = layer->GetDecodedStream();
  if (!data.empty() && data.back() != ' ' && data.back() != '\n') data += ' ';
  data += text;
  layer->FDictionary->DeleteEntryByKeyName("Filter");
  layer->FDictionary->DeleteEntryByKeyName("DecodeParms");
  layer->SetStream(std::move(data));
}

bool TPDFPainter::DrawImage(TPDFImage& image, double left, double top, double width, double height) {
  TPDFPageTree* tree = FDoc.FPageTree.get();
  if (!tree || !tree->FCanDraw || !tree->FPageDict || !image.FIndRef || tree->FLayer < 1 ||
      size_t(tree->FLayer) > tree->FPageContent.size())
    return false;
  UseXObject(FDoc, tree->FPageDict, image.FName, image.FIndRef);
  const double scale = FDoc.FScale;
  double x = left / scale, y = top / scale;
  const double w = width / scale, h = height / scale;
  if (FDoc.FOrigin == 2 || FDoc.FOrigin == 3) x = tree->PageWidth() - x;
  if (FDoc.FOrigin == 1 || FDoc.FOrigin == 2) y = tree->PageHeight() - y;
  std::string text = "q\n";
  if (image.FImageType == 6) {
    // A metafile form keeps its aspect ratio inside the box.
    const double m = std::min(w, h);
    text += Number(m) + "0 0 " + Number(m) + Number(x) + Number(y - h) + "cm\n";
  } else {
    text += Number(w) + "0 0 " + Number(h) + Number(x) + Number(y - h) + "cm\n";
  }
  text += "/" + image.FName + " Do\nQ\n";
  Append(text);
  return true;
}

}  // namespace tessaly
