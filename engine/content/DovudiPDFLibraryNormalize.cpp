#include "content/DovudiPDFLibraryNormalize.h"

#include <cmath>
#include <string>

#include "content/DovudiPDFLibraryStackBalancer.h"
#include "core/DovudiPDFLibraryPageTree.h"

namespace tessaly {

namespace {

const char* const kBoxes[5] = {"MediaBox", "CropBox", "BleedBox", "TrimBox", "ArtBox"};

std::string Num(double value) { return FormatPDFNumber(value, 4); }

// The crop box (else the media box) as the page has or inherits it. A page whose boxes
// have no area is shown at the default size by viewers, and is taken so here.
void ReadCropBox(TPDFDocument& doc, TPDFDictionary* page, double& x0, double& y0, double& w,
                 double& h) {
  for (const char* key : {"CropBox", "MediaBox"}) {
    TPDFObject* value = doc.GetPageInheritedValue(page, key);
    TPDFRectangle box(value ? value->AsArray() : nullptr);
    if (!box.IsRectangle()) continue;
    x0 = box.GetDimension(pdLeft);
    y0 = box.GetDimension(pdBottom);
    w = box.GetDimension(pdWidth);
    h = box.GetDimension(pdHeight);
    if (std::isfinite(x0) && std::isfinite(y0) && std::isfinite(w) && std::isfinite(h) && w > 0 &&
        h > 0)
      return;
  }
  x0 = y0 = 0;
  w = 612;
  h = 792;
}

// The rotation's linear part as it maps the old upright view onto the new page.
const char* const kRotationMatrix[4] = {"1 0 0 1", "0 -1 1 0", "-1 0 0 -1", "0 1 -1 0"};
const double kRotation[4][4] = {{1, 0, 0, 1}, {0, -1, 1, 0}, {-1, 0, 0, -1}, {0, 1, -1, 0}};

double NumberIn(TPDFArray* array, size_t i, bool& ok) {
  TPDFObject* item = array->Item(i);
  TPDFObject* value = item ? item->Resolve() : nullptr;
  if (!value || !value->IsNumeric()) {
    ok = false;
    return 0;
  }
  return static_cast<TPDFNumeric*>(value)->FValue;
}

// The annotation rectangle mapped as the content is.
void MapRect(TPDFStructure& s, TPDFDictionary* annot, int32_t r, double x0, double y0, double w,
             double h) {
  TPDFObject* rectValue = annot->FindValueByKeyName("Rect", true);
  TPDFArray* rect = rectValue ? rectValue->AsArray() : nullptr;
  if (!rect || rect->Count() != 4) return;
  bool ok = true;
  const double left = std::fmin(NumberIn(rect, 0, ok), NumberIn(rect, 2, ok)) - x0;
  const double right = std::fmax(NumberIn(rect, 0, ok), NumberIn(rect, 2, ok)) - x0;
  const double bottom = std::fmin(NumberIn(rect, 1, ok), NumberIn(rect, 3, ok)) - y0;
  const double top = std::fmax(NumberIn(rect, 1, ok), NumberIn(rect, 3, ok)) - y0;
  if (!ok) return;
  double llx = left, lly = bottom, urx = right, ury = top;
  switch (r) {
    case 90:
      llx = bottom;
      lly = w - right;
      urx = top;
      ury = w - left;
      break;
    case 180:
      llx = w - right;
      lly = h - top;
      urx = w - left;
      ury = h - bottom;
      break;
    case 270:
      llx = h - top;
      lly = left;
      urx = h - bottom;
      ury = right;
      break;
    default:
      break;
  }
  annot->Add("Rect", s.NewDoubleArray({llx, lly, urx, ury}));
}

// Turns an appearance stream with the page: its matrix's linear part becomes the
// rotation (made when the stream has no matrix). Setting rather than composing keeps
// this right for appearance streams that several annotations share.
void TurnAppearance(TPDFStructure& s, TPDFStream* stream, int quarter) {
  TPDFObject* value = stream->FDictionary->FindValueByKeyName("Matrix", true);
  TPDFArray* matrix = value ? value->AsArray() : nullptr;
  if (!value) {
    stream->FDictionary->Add("Matrix",
                             s.Decode(std::string("[") + kRotationMatrix[quarter] + " 0 0]"));
    return;
  }
  if (!matrix || matrix->Count() != 6) return;
  for (size_t i = 0; i < 4; ++i) {
    TPDFObject* item = matrix->Item(i);
    if (item && item->IsNumeric()) static_cast<TPDFNumeric*>(item)->SetTo(kRotation[quarter][i]);
  }
}

// Form fields carry their own rotation, which their appearance was built for: it is
// combined with the page's, and the field's /MK /R follows.
void TurnWidget(TPDFStructure& s, TPDFDictionary* mk, TPDFStream* stream, int quarter) {
  TPDFObject* value = stream->FDictionary->FindValueByKeyName("Matrix", true);
  TPDFArray* matrix = value ? value->AsArray() : nullptr;
  double m[6] = {1, 0, 0, 1, 0, 0};
  if (matrix) {
    if (matrix->Count() != 6) return;
    bool ok = true;
    for (size_t i = 0; i < 6; ++i) m[i] = NumberIn(matrix, i, ok);
    if (!ok) return;
  } else if (value) {
    return;
  }
  const double* t = kRotation[quarter];
  const double a = m[0] * t[0] + m[1] * t[2], b = m[0] * t[1] + m[1] * t[3];
  const double c = m[2] * t[0] + m[3] * t[2], d = m[2] * t[1] + m[3] * t[3];
  stream->FDictionary->Add("Matrix", s.NewDoubleArray({a, b, c, d, m[4], m[5]}));
  const int32_t old = mk->IntValue("R", 0);
  mk->Add("R", s.NewNumeric(ReducedRotation(int64_t(old) - quarter * 90)));
}

// The normal appearance streams of an annotation: /N itself, or each state's stream.
std::vector<TPDFStream*> NormalAppearances(TPDFDictionary* annot) {
  std::vector<TPDFStream*> streams;
  TPDFObject* ap = annot->FindValueByKeyName("AP", true);
  TPDFDictionary* apDict = ap ? ap->AsDictionary() : nullptr;
  TPDFObject* n = apDict ? apDict->FindValueByKeyName("N", true) : nullptr;
  if (!n) return streams;
  if (TPDFStream* stream = n->AsStream()) {
    streams.push_back(stream);
  } else if (TPDFDictionary* states = n->AsDictionary()) {
    for (const auto& entry : states->Entries) {
      TPDFObject* state = entry.Value ? entry.Value->Resolve() : nullptr;
      if (TPDFStream* stream = state ? state->AsStream() : nullptr) streams.push_back(stream);
    }
  }
  return streams;
}

void MapAnnotations(TPDFDocument& doc, TPDFDictionary* page, int32_t r, double x0, double y0,
                    double w, double h) {
  TPDFObject* annotsValue = page->FindValueByKeyName("Annots", true);
  TPDFArray* annots = annotsValue ? annotsValue->AsArray() : nullptr;
  if (!annots) return;
  TPDFStructure& s = *doc.FStructure;
  const int quarter = r / 90;
  for (size_t i = 0; i < annots->Count(); ++i) {
    TPDFObject* item = annots->Item(i);
    TPDFObject* resolved = item ? item->Resolve() : nullptr;
    TPDFDictionary* annot = resolved ? resolved->AsDictionary() : nullptr;
    if (!annot) continue;
    MapRect(s, annot, r, x0, y0, w, h);
    if (r == 0) continue;
    TPDFObject* mkValue = annot->FindValueByKeyName("MK", true);
    TPDFDictionary* mk = mkValue ? mkValue->AsDictionary() : nullptr;
    for (TPDFStream* stream : NormalAppearances(annot)) {
      if (mk)
        TurnWidget(s, mk, stream, quarter);
      else
        TurnAppearance(s, stream, quarter);
    }
  }
}

}  // namespace

int32_t ReducedRotation(int64_t rotate) {
  int64_t quarters = (rotate / 90) % 4;
  if (quarters < 0) quarters += 4;
  return static_cast<int32_t>(quarters * 90);
}

bool NormalizePage(TPDFDocument& doc, int32_t option) {
  if (option < 0 || option > 3) return false;
  TPDFPageTree& tree = doc.PageTree();
  if (!tree.FCanDraw || !tree.FPageDict) return false;
  TPDFDictionary* page = tree.FPageDict;
  TPDFStructure& s = *doc.FStructure;
  double x0 = 0, y0 = 0, w = 0, h = 0;
  ReadCropBox(doc, page, x0, y0, w, h);
  TPDFObject* rotateValue = doc.GetPageInheritedValue(page, "Rotate");
  const double rotate =
      rotateValue && rotateValue->IsNumeric() ? static_cast<TPDFNumeric*>(rotateValue)->FValue : 0;
  const int32_t r =
      std::isfinite(rotate) && std::fabs(rotate) < 1e9 ? ReducedRotation(int64_t(rotate)) : 0;
  const double W = (r == 90 || r == 270) ? h : w;
  const double H = (r == 90 || r == 270) ? w : h;

  // The content moves so that the crop box's corner lands on 0 0, then turns.
  std::string transform;
  const std::string shift = "1 0 0 1 " + Num(-x0) + " " + Num(-y0) + " cm";
  switch (r) {
    case 90:
      transform = "0 -1 1 0 0 " + Num(H) + " cm " + shift;
      break;
    case 180:
      transform = "-1 0 0 -1 " + Num(W) + " " + Num(H) + " cm " + shift;
      break;
    case 270:
      transform = "0 1 -1 0 " + Num(W) + " 0 cm " + shift;
      break;
    default:
      if (x0 != 0 || y0 != 0) transform = shift;
  }

  int64_t unclosed = 0;
  if (option == 1 || option == 3) {
    TPDFContentStreamStackBalancer balancer;
    balancer.Scan(tree.PageContentToString());
    unclosed = balancer.Unclosed();
  }

  page->Add("Rotate", s.NewNumeric(0));
  for (const char* key : kBoxes) page->Add(key, s.NewDoubleArray({0, 0, W, H}));
  tree.GotPageWidth = false;
  tree.GotPageHeight = false;

  // Opening stream first, the page's own streams, then the closing stream last.
  if (!tree.NewContentStream()) return false;
  tree.SetContentStream("q " + transform + " ");
  tree.MoveContentStream(static_cast<int32_t>(tree.FPageContent.size()), 1);
  std::string closing = " Q ";
  closing.reserve(closing.size() + size_t(unclosed) * 2);  // at most one per byte of content
  for (int64_t i = 0; i < unclosed; ++i) closing += " Q";
  tree.NewContentStream();
  tree.SetContentStream(std::move(closing));

  if (r != 0 || x0 != 0 || y0 != 0) MapAnnotations(doc, page, r, x0, y0, w, h);
  return true;
}

}  // namespace tessaly
