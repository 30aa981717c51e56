#include "content/DovudiPDFLibraryPainter.h"

#include <algorithm>
#include <cmath>

#include "content/DovudiPDFLibraryMetafile.h"
#include "content/DovudiPDFLibraryPageCapture.h"
#include "content/DovudiPDFLibraryStackBalancer.h"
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

// The graphics states left open where drawing goes: by the page's streams before the
// layer, then by the layer's own text so far. Streams that cannot be decoded count nothing.
int64_t OpenStates(const TPDFPageTree& tree, std::string_view layerText) {
  TPDFContentStreamStackBalancer balancer;
  for (size_t i = 0; i + 1 < size_t(tree.FLayer); ++i) {
    const TPDFStream& stream = *tree.FPageContent[i];
    if (TPDFPageTree::Decodable(stream)) balancer.Scan(stream.GetDecodedStream());
  }
  balancer.Scan(layerText);
  return balancer.Unclosed();
}

}  // namespace

void UseXObject(TPDFDocument& doc, const std::string& name, int32_t objNum, int32_t genNum) {
  TPDFDictionary* resources = doc.PageTree().Resources();
  if (!resources) return;
  TPDFDictionary* xobjects = DictionaryEntry(doc, resources, "XObject");
  TPDFObject* present = xobjects->FindValueByKeyName(name, false);
  if (present && !present->IsIndRef()) return;
  if (present) {
    auto* old = static_cast<TPDFIndRef*>(present);
    if (old->ObjNum == objNum && old->GenNum == genNum) return;
  }
  xobjects->Add(name, doc.FStructure->NewIndirectRef(objNum, genNum));
}

bool DecodableForDrawing(const TPDFStream& stream) { return TPDFPageTree::Decodable(stream); }

std::string TPDFPainter::Number(double value) const {
  return FormatPDFNumber(value, FDoc.FStructure->PDFPrecNum) + " ";
}

bool TPDFPainter::CanDraw() const {
  const TPDFPageTree* tree = FDoc.FPageTree.get();
  return tree && tree->FCanDraw && tree->FPageDict && tree->FLayer >= 1 &&
         size_t(tree->FLayer) <= tree->FPageContent.size();
}

bool TPDFPainter::Append(std::string_view text) {
  if (!CanDraw()) return false;
  TPDFPageTree& tree = *FDoc.FPageTree;
  TPDFStream* layer = tree.FPageContent[size_t(tree.FLayer - 1)];
  std::string data;
  if (layer->FDictionary->Has("Filter")) {
    // A layer stored compressed (by an earlier save) is taken back as plain text once.
    if (!TPDFPageTree::Decodable(*layer)) return false;
    data = layer->GetDecodedStream();
    layer->FDictionary->DeleteEntryByKeyName("Filter");
    layer->FDictionary->DeleteEntryByKeyName("DecodeParms");
  } else {
    data = std::move(layer->FStream);
  }
  // The text drawn into is taken with one space at its end unless it ends with one (a
  // line feed too gets one), so operators never run into the token before them.
  if (data.empty() || data.back() != ' ') data += ' ';
  // Drawing starts from the page's default state: every "q" the content left open (with
  // its matrix, clip and colours) is closed first, so that positions mean the page's.
  const int64_t open = OpenStates(tree, data);
  data.reserve(data.size() + size_t(open) * 2 + text.size());
  for (int64_t i = 0; i < open; ++i) data += "Q ";
  data.append(text);
  layer->SetStream(std::move(data));
  return true;
}

bool TPDFPainter::ToPoints(double left, double top, double width, double height,
                           TPDFPlacement& out) const {
  TPDFPageTree& tree = *FDoc.FPageTree;
  const double scale = FDoc.FScale;
  out.X = left / scale;
  out.Y = top / scale;
  out.Width = width / scale;
  out.Height = height / scale;
  if (FDoc.FOrigin == 2 || FDoc.FOrigin == 3) out.X = tree.PageWidth() - out.X;
  if (FDoc.FOrigin == 1 || FDoc.FOrigin == 2) out.Y = tree.PageHeight() - out.Y;
  return std::isfinite(out.X) && std::isfinite(out.Y) && std::isfinite(out.Width) &&
         std::isfinite(out.Height);
}

bool TPDFPainter::DrawImage(TPDFImage& image, double left, double top, double width,
                            double height) {
  TPDFPlacement at;
  if (!CanDraw() || !image.FIndRef || !ToPoints(left, top, width, height, at)) return false;
  if (!DecodableForDrawing(*FDoc.FPageTree->FPageContent[size_t(FDoc.FPageTree->FLayer - 1)]))
    return false;
  UseXObject(FDoc, image.FName, image.FIndRef->ObjNum, image.FIndRef->GenNum);
  std::string text = "q\n";
  if (image.FImageType == 6) {
    // A metafile form keeps its aspect ratio: as large as fits in the box, centred in it
    // (a negative width or height still mirrors it).
    const TMetafileBox box = MetafileFormBox(image.FWidth, image.FHeight);
    const double fit = std::min(std::fabs(at.Width) / box.Width, std::fabs(at.Height) / box.Height);
    const double sx = std::copysign(fit, at.Width), sy = std::copysign(fit, at.Height);
    const double x = at.X + (at.Width - sx * box.Width) / 2;
    const double y = at.Y - at.Height + (at.Height - sy * box.Height) / 2;
    text += Number(sx) + "0 0 " + Number(sy) + Number(x) + Number(y) + "cm\n";
  } else {
    text += Number(at.Width) + "0 0 " + Number(at.Height) + Number(at.X) +
            Number(at.Y - at.Height) + "cm\n";
  }
  text += "/" + image.FName + " Do\nQ\n";
  return Append(text);
}

bool TPDFPainter::DrawCapturedPage(const TPDFCapturedPage& page, double left, double top,
                                   double width, double height) {
  TPDFPlacement at;
  if (!CanDraw() || !ToPoints(left, top, width, height, at)) return false;
  // A box without area cannot be scaled to any size.
  if (!(page.OriginalWidth != 0) || !(page.OriginalHeight != 0)) return false;
  const double a = at.Width / page.OriginalWidth;
  const double c = at.Height / page.OriginalHeight;
  const double e = at.X - a * page.XOffset;
  const double f = at.Y - at.Height - c * page.YOffset;
  if (!std::isfinite(a) || !std::isfinite(c) || !std::isfinite(e) || !std::isfinite(f))
    return false;
  if (!DecodableForDrawing(*FDoc.FPageTree->FPageContent[size_t(FDoc.FPageTree->FLayer - 1)]))
    return false;
  UseXObject(FDoc, page.XObjectName, page.XObjectNum, 0);
  // Two matrices that together scale by a and c: the first keeps one more decimal
  // of a small scale factor than a single matrix would.
  std::string text = "q\n";
  text += Number(10 * a) + "0 0 " + Number(10 * c) + Number(e) + Number(f) + "cm\n";
  text += "0.1 0 0 0.1 0 0 cm\n";
  text += "/" + page.XObjectName + " Do\nQ\n";
  return Append(text);
}

}  // namespace tessaly
