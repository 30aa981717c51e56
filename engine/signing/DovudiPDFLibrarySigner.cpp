/*
 * Signs a PDF by appending an incremental update, leaving the source's own bytes as they are.
 * Selecting a field finds or creates it and builds a signature dictionary with zero-filled room
 * for the value; texts, bounds and an image may follow. Writing then lays out the update, patches
 * the byte ranges, copies and digests the source in one pass, and patches the value in. The
 * sub-filter, digest and stamper must be set before the field is selected, because the dictionary
 * and the room reserved in it are made from them there.
 */
#include "signing/DovudiPDFLibrarySigner.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <stdexcept>
#include <utility>

#include "content/DovudiPDFLibraryImage.h"
#include "core/DovudiPDFLibraryText.h"
#include "platform/CmsSigner.h"
#include "platform/MessageDigest.h"
#include "platform/Sha1Digest.h"

namespace tessaly {

namespace {

// The text a test signature is made over to learn the signature's size.
constexpr std::string_view kTestData = "12345678901234567890";
// Slack for encodings that vary from one signature to the next.
constexpr int64_t kSignatureSlack = 256;
// Placeholder digits of the byte ranges, filled in once the file's size is known.
constexpr size_t kByteRangeDigits = 200;
// Source bytes copied per read.
constexpr size_t kCopyPiece = size_t(1) << 20;

std::string UpperHex(std::string_view bytes) {
  static const char* digits = "0123456789ABCDEF";
  std::string out;
  out.reserve(bytes.size() * 2);
  // Taken as unsigned char: a signed byte above 0x7F would give a negative index after the shift.
  // The byte 0x3F gives 3 and 15, so "3F".
  for (unsigned char b : bytes) {
    out += digits[b >> 4];
    out += digits[b & 15];
  }
  return out;
}

// The first '<' after `key` within `text` and the first '>' after it; false when absent.
bool FindPlaceholder(std::string_view text, std::string_view key, size_t& open, size_t& close) {
  // Both results are offsets within `text`, so a caller that passes a part of the update must add
  // that part's own offset.
  const size_t at = text.find(key);
  if (at == std::string_view::npos) return false;
  open = text.find('<', at + key.size());
  if (open == std::string_view::npos) return false;
  close = text.find('>', open + 1);
  return close != std::string_view::npos;
}

// The quarter turns (0 to 3, clockwise) with which the field's page /P is shown: its
// /Rotate, inherited through /Parent.
int PageQuarterTurns(TRevadIZODocument& doc, TPDFDictionary& field) {
  TPDFObject* page = field.FindValueByKeyName("P", false);
  TPDFObject* node = page && page->IsIndRef() ? doc.Read(page->AsIndRef()->ObjNum) : nullptr;
  // The hop limit ends the walk when damaged /Parent links form a loop. The nearest /Rotate wins
  // over those further up.
  for (int hops = 0; node && node->IsDictionary() && hops <= doc.Limits().MaxParentChain; ++hops) {
    TPDFObject* rotate = node->AsDictionary()->FindValueByKeyName("Rotate", false);
    // The added 4 brings negative turns into range: -90 gives -1, then 3; 450 gives 5, then 1.
    if (rotate && rotate->IsNumeric()) return ((rotate->AsNumeric()->AsInteger() / 90) % 4 + 4) % 4;
    TPDFObject* parent = node->AsDictionary()->FindValueByKeyName("Parent", false);
    node = parent && parent->IsIndRef() ? doc.Read(parent->AsIndRef()->ObjNum) : nullptr;
  }
  return 0;
}
}  // namespace

// The identity is kept as a pointer, so it must outlive the signer. It may be null for a document
// time stamp or when the signature value is supplied from elsewhere.
TRaruzUDISigner::TRaruzUDISigner(TRevadIZODocument& doc, const TPDFSignerIdentity* identity)
    : FDoc(doc), FIdentity(identity) {}

// Needs an identity: both callers rule out a null one first. The key is passed by address and
// still belongs to the identity.
TCadesSignerInput TRaruzUDISigner::CadesInput() const {
  TCadesSignerInput input;
  input.Key = &FIdentity->Key();
  input.Certificates = FIdentity->CertificateChainDER();
  input.Digest = FDigestGiven ? FDigest : DefaultDigestFor(FIdentity->Key());
  return input;
}

// Counted in bytes of the signature value; /Contents takes two hex digits for each. 0 means that
// no signature can be made, and Write turns that into wrCannotSign unless FPassthrough is set.
int64_t TRaruzUDISigner::ReservedSignatureLength() const {
  if (FPassthrough) return FPassthroughSignatureLength;
  if (DocumentTimestamp()) return FDocumentStamper ? FStampRoom + kSignatureSlack : 0;
  if (!FIdentity) return 0;
  if (Cades()) {
    // A signature over a digest of zeros is as long as the real one, give or take the
    // integers of an ECDSA value, which the slack covers.
    const TCadesSignerInput input = CadesInput();
    const std::string zeros(size_t(EVP_MD_get_size(DigestMethod(input.Digest))), '\0');
    std::string problem;
    // No stamper is passed, so measuring does not request a time stamp; the room for its token is
    // added separately.
    const std::string test = MakeCadesSignature(input, zeros, nullptr, problem);
    return test.empty() ? 0 : int64_t(test.size()) + kSignatureSlack + (FStamper ? FStampRoom : 0);
  }
  const std::string test = FIdentity->SignData(kTestData, FSubFilter);
  return test.empty() ? 0 : int64_t(test.size()) + kSignatureSlack;
}

// Only the form's top-level fields are searched. An unsigned signature field of that name is
// reused and `page` is then ignored; without a match a new field is put on `page`. Any answer but
// fcChosen leaves FSigValue unset by this call.
TRaruzUDIFieldChoice TRaruzUDISigner::SelectField(std::u16string_view name, int32_t page) {
  TPDFStructure& s = FDoc.Store();
  // The form's top-level fields; the object that holds the array changes when it grows.
  TPDFArray* fields = nullptr;
  int32_t fieldsOwner = 0;
  if (FDoc.FAcroFormDict) {
    TPDFObject* value = FDoc.FAcroFormDict->FindValueByKeyName("Fields", false);
    if (value && value->IsIndRef()) {
      TPDFObject* array = FDoc.Read(value->AsIndRef()->ObjNum);
      if (array && array->IsArray()) {
        fields = array->AsArray();
        fieldsOwner = value->AsIndRef()->ObjNum;
      }
    } else if (value && value->IsArray()) {
      fields = value->AsArray();
      // A direct array is part of the form dictionary, so the form is the object to rewrite when
      // the array grows.
      fieldsOwner = FDoc.FAcroFormRef->ObjNum;
    }
    for (size_t i = 0; fields && i < fields->Count(); ++i) {
      TPDFObject* item = fields->Item(i);
      TPDFObject* resolved = item ? item->Resolve() : nullptr;
      TPDFDictionary* field = resolved ? resolved->AsDictionary() : nullptr;
      if (!field) continue;
      TPDFObject* titleObj = field->FindValueByKeyName("T");
      TPDFString* title = titleObj ? titleObj->AsString() : nullptr;
      if (!title || DecodeTextString(title->AsString()) != name) continue;
      TPDFObject* typeObj = field->FindValueByKeyName("FT");
      TPDFName* type = typeObj ? typeObj->AsName() : nullptr;
      // The field must be an object of its own: it is written again by its number, so one held
      // directly in the array cannot be used.
      if (!type || type->FValue != "Sig" || !item->IsIndRef()) return fcNameTaken;
      TPDFObject* value = field->FindValueByKeyName("V");
      // A /V that is null counts as unsigned.
      if (value && !value->IsNull()) return fcSigned;
      FFieldNum = item->AsIndRef()->ObjNum;
      FField = field;
      if (TPDFObject* p = field->FindValueByKeyName("P", false); p && p->IsIndRef())
        FPageNum = p->AsIndRef()->ObjNum;
      break;
    }
  }
  if (!FField) {
    const int32_t pageNum = FDoc.FindPage(page);
    TPDFDictionary* pageDict = pageNum ? FDoc.Read(pageNum)->AsDictionary() : nullptr;
    // Leaves before anything in the document has been altered.
    if (!pageDict) return fcPageMissing;
    FPageNum = pageNum;
    if (!FDoc.FAcroFormDict) {
      FDoc.FAcroFormDict = s.NewDictionary();
      FDoc.FAcroFormRef = FDoc.Add(FDoc.FAcroFormDict);
      FDoc.FRootDict->Add("AcroForm", s.NewIndirectRef(FDoc.FAcroFormRef->ObjNum, 0));
      FDoc.Change(FDoc.FRootRef->ObjNum);
    }
    if (!fields) {
      fields = s.NewArray();
      FDoc.FAcroFormDict->Add("Fields", fields);
      fieldsOwner = FDoc.FAcroFormRef->ObjNum;
    }
    FField = s.NewDictionary();
    FField->Add("T", s.NewTextString(name));
    FField->Add("Type", s.NewName("Annot"));
    FField->Add("Subtype", s.NewName("Widget"));
    FField->Add("FT", s.NewName("Sig"));
    // Annotation flag 4 is Print, so the widget appears on paper too.
    FField->Add("F", s.NewNumeric(4));
    // An empty rectangle makes the signature invisible until bounds are given.
    FField->Add("Rect", s.NewIntArray({0, 0, 0, 0}));
    FField->Add("P", s.NewIndirectRef(pageNum, FDoc.Reader().GetGenNum(pageNum)));
    TPDFIndRef* fieldRef = FDoc.Add(FField);
    FFieldNum = fieldRef->ObjNum;
    fields->Add(s.NewIndirectRef(FFieldNum, 0));
    FDoc.Change(fieldsOwner);
    // The new widget joins the page's annotations.
    TPDFObject* annots = pageDict->FindValueByKeyName("Annots", false);
    TPDFArray* annotsArray = nullptr;
    // A direct /Annots array is stored in the page object, so the page is rewritten; an indirect
    // one is rewritten alone.
    int32_t annotsOwner = pageNum;
    if (annots && annots->IsIndRef()) {
      TPDFObject* array = FDoc.Read(annots->AsIndRef()->ObjNum);
      if (array && array->IsArray()) {
        annotsArray = array->AsArray();
        annotsOwner = annots->AsIndRef()->ObjNum;
      }
    } else if (annots && annots->IsArray()) {
      annotsArray = annots->AsArray();
    }
    if (!annotsArray) {
      annotsArray = s.NewArray();
      pageDict->Add("Annots", annotsArray);
    }
    annotsArray->Add(s.NewIndirectRef(FFieldNum, 0));
    FDoc.Change(annotsOwner);
  }
  // 3 joins SignaturesExist (1) and AppendOnly (2), which tells other programs to save by
  // incremental update, since a full rewrite would break the signature.
  FDoc.FAcroFormDict->Add("SigFlags", s.NewNumeric(3));
  FDoc.Change(FDoc.FAcroFormRef->ObjNum);

  // Held back from the document's objects until Write adds it, so texts can still be put into it.
  FSigValue = s.NewDictionary();
  FSigValue->Add("Type", s.NewName(DocumentTimestamp() ? "DocTimeStamp" : "Sig"));
  FSigValue->Add("Filter", s.NewName("Adobe.PPKLite"));
  FSigValue->Add("SubFilter", s.NewName(FSubFilter));
  FReserved = std::max<int64_t>(ReservedSignatureLength(), 0);
  FSigValue->Add("Contents", s.NewString(std::string(size_t(FReserved), '\0'), smHex));
  // An array with one hex string as filler: 100 zero bytes give 200 digits, or 202 characters with
  // the brackets. Write puts the four numbers over it.
  FSigValue->Add("ByteRange",
                 s.NewArray({s.NewString(std::string(kByteRangeDigits / 2, '\0'), smHex)}));
  // A document time stamp's time is the token's own.
  if (!DocumentTimestamp()) FSigValue->Add("M", s.NewString(WideToUTF8(CurrentPDFDate())));
  return fcChosen;
}

// Call after SelectField has returned fcChosen; the dictionary it fills does not exist earlier.
void TRaruzUDISigner::SetTexts(std::u16string_view reason, std::u16string_view location,
                               std::u16string_view contact) {
  TPDFStructure& s = FDoc.Store();
  FSigValue->Add("Reason", s.NewTextString(reason));
  FSigValue->Add("Location", s.NewTextString(location));
  FSigValue->Add("ContactInfo", s.NewTextString(contact));
}

// `top` is the upper edge in user space, where y grows upwards: left 50, top 700, width 200,
// height 80 become /Rect [50 620 250 700] in Write.
void TRaruzUDISigner::SetBounds(double left, double top, double width, double height) {
  FSetBounds = true;
  FBoundsLeft = left;
  FBoundsTop = top;
  FBoundsWidth = width;
  FBoundsHeight = height;
}

// Here the top is measured downwards from the upper edge of the page as shown. The conversion
// waits for Write, which has the page's box and rotation looked up.
void TRaruzUDISigner::SetViewedBounds(double left, double topFromTop, double width, double height) {
  SetBounds(left, topFromTop, width, height);
  FBoundsAsViewed = true;
}

void TRaruzUDISigner::PlaceAsViewed() {
  // /Rotate and /MediaBox are inherited through the page tree.
  TPDFDictionary* node =
      FPageNum ? (FDoc.Read(FPageNum) ? FDoc.Read(FPageNum)->AsDictionary() : nullptr) : nullptr;
  TPDFArray* box = nullptr;
  int64_t rotate = 0;
  bool rotateFound = false;
  // The nearest valid value of each entry wins, and the two may come from different levels. The
  // depth limit ends a looping parent chain.
  for (int depth = 0; node && depth <= FDoc.Limits().MaxPageTreeDepth; ++depth) {
    if (!box) {
      TPDFObject* media = node->FindValueByKeyName("MediaBox");
      if (media && media->IsArray() && media->AsArray()->Count() == 4 &&
          media->AsArray()->AllItemsNumeric())
        box = media->AsArray();
    }
    if (!rotateFound) {
      TPDFObject* value = node->FindValueByKeyName("Rotate");
      if (value && value->IsNumeric()) {
        rotate = int64_t(value->AsNumeric()->AsDouble());
        rotateFound = true;
      }
    }
    TPDFObject* parent = node->FindValueByKeyName("Parent");
    node = parent ? parent->AsDictionary() : nullptr;
  }
  // US Letter stands in when no usable /MediaBox is found.
  double llx = 0, lly = 0, urx = 612, ury = 792;
  if (box) {
    const double v[4] = {
        box->Item(0)->AsNumeric()->AsDouble(), box->Item(1)->AsNumeric()->AsDouble(),
        box->Item(2)->AsNumeric()->AsDouble(), box->Item(3)->AsNumeric()->AsDouble()};
    // A box may name any two opposite corners, so they are sorted first.
    llx = std::min(v[0], v[2]), lly = std::min(v[1], v[3]), urx = std::max(v[0], v[2]),
    ury = std::max(v[1], v[3]);
  }
  // -90 becomes 270; an angle that is no multiple of 90 counts as unrotated.
  const int32_t rotation = rotate % 90 == 0 ? int32_t(((rotate % 360) + 360) % 360) : 0;
  const double w = urx - llx, h = ury - lly;
  const double viewedHeight = rotation % 180 ? w : h;
  // Two corners as viewed, taken back to user space.
  const double vx[2] = {FBoundsLeft, FBoundsLeft + FBoundsWidth};
  const double vy[2] = {viewedHeight - FBoundsTop - FBoundsHeight, viewedHeight - FBoundsTop};
  double ux[2], uy[2];
  for (int i = 0; i < 2; ++i) {
    switch (rotation) {
      case 90:
        // On a 612 by 792 page turned by 90, the viewed height is 612. Left 50, top 40, width 200,
        // height 80 give vx 50 and 250, vy 492 and 572, so x is 120 and 40, y is 50 and 250, and
        // /Rect becomes [40 50 120 250].
        ux[i] = llx + w - vy[i], uy[i] = lly + vx[i];
        break;
      case 180:
        ux[i] = llx + w - vx[i], uy[i] = lly + h - vy[i];
        break;
      case 270:
        ux[i] = llx + vy[i], uy[i] = lly + h - vx[i];
        break;
      default:
        ux[i] = llx + vx[i], uy[i] = lly + vy[i];
        break;
    }
  }
  // A turn can swap which corner is the lower left, as in the case of 90, so the corners are
  // sorted again.
  FField->Add("Rect",
              FDoc.Store().NewDoubleArray({std::min(ux[0], ux[1]), std::min(uy[0], uy[1]),
                                           std::max(ux[0], ux[1]), std::max(uy[0], uy[1])}));
}

void TRaruzUDISigner::SetImage(std::string imageBytes, int32_t options) {
  FImageData = std::move(imageBytes);
  FImageOptions = options;
}

// Builds two nested forms: the inner one scales the image to the box, the outer one carries the
// turn and becomes the field's /AP. It reads /Rect for the size, so the bounds must be in place
// before it runs.
void TRaruzUDISigner::BuildAppearance() {
  TPDFStructure& s = FDoc.Store();
  double w = 100, h = 100;
  if (TPDFArray* rect = FField->FindValueByKeyName("Rect")
                            ? FField->FindValueByKeyName("Rect")->AsArray()
                            : nullptr;
      rect && rect->Count() == 4 && rect->AllItemsNumeric()) {
    w = std::abs(rect->Item(2)->AsNumeric()->AsDouble() - rect->Item(0)->AsNumeric()->AsDouble());
    h = std::abs(rect->Item(3)->AsNumeric()->AsDouble() - rect->Item(1)->AsNumeric()->AsDouble());
  }
  // The image's objects are numbered as new objects of the update.
  TPDFImage image(s);
  image.FCompress = 1;
  // An image that cannot be loaded adds no appearance here, and the signing goes on.
  if (!image.NewImageFromStream(FImageData, FImageOptions) || !image.FIndRef) return;
  auto resources = [&](std::string_view name, TPDFIndRef* ref) {
    TPDFDictionary* xobjects = s.NewDictionary();
    xobjects->Add(name, ref);
    TPDFDictionary* res = s.NewDictionary();
    res->Add("XObject", xobjects);
    return res;
  };
  // On a turned page the picture is drawn upright as the page is shown: its box takes the
  // field's size as seen, and the appearance turns it back into the page's space.
  const int turns = PageQuarterTurns(FDoc, *FField);
  // For a field 80 wide and 200 high on a page turned once, the picture is laid out 200 by 80. The
  // matrix 0 1 -1 0 then maps it to x from -80 to 0 and y from 0 to 200, which is 80 by 200 again.
  if (turns % 2) std::swap(w, h);
  auto form = [&](std::string content) {
    TPDFStream* stream = s.NewStream(content, false);
    stream->Dictionary()->Add("Type", s.NewName("XObject"));
    stream->Dictionary()->Add("Subtype", s.NewName("Form"));
    stream->Dictionary()->Add("BBox", s.NewDoubleArray({0, 0, w, h}));
    return stream;
  };
  TPDFStream* picture =
      form("q " + FormatPDFNumber(w, 5) + " 0 0 " + FormatPDFNumber(h, 5) + " 0 0 cm /Im1 Do Q");
  picture->Dictionary()->Add(
      "Resources",
      resources("Im1", s.NewIndirectRef(image.FIndRef->ObjNum, image.FIndRef->GenNum)));
  TPDFIndRef* pictureRef = FDoc.Add(picture);
  TPDFStream* normal = form("/FRM Do");
  // Counter-clockwise by the page's turn; readers fit the turned box to /Rect.
  static const double kTurnBack[4][4] = {
      {1, 0, 0, 1}, {0, 1, -1, 0}, {-1, 0, 0, -1}, {0, -1, 1, 0}};
  if (turns != 0) {
    const double* m = kTurnBack[turns];
    normal->Dictionary()->Add("Matrix", s.NewDoubleArray({m[0], m[1], m[2], m[3], 0, 0}));
  }
  normal->Dictionary()->Add("Resources", resources("FRM", s.NewIndirectRef(pictureRef->ObjNum, 0)));
  TPDFIndRef* normalRef = FDoc.Add(normal);
  TPDFDictionary* ap = s.NewDictionary();
  ap->Add("N", s.NewIndirectRef(normalRef->ObjNum, 0));
  FField->Add("AP", ap);
}

// Returns wrSigned only once the whole result is written and flushed. A failure found after
// copying has begun leaves a partial target, so the caller must not use it as a result.
TRaruzUDIWriteResult TRaruzUDISigner::Write(TPDFByteSource& source, std::ostream& out) {
  if (!FSigValue) throw std::logic_error("no field selected");
  TPDFStructure& s = FDoc.Store();
  // A certificate that cannot sign would leave a signature of zeros behind.
  if (!FPassthrough && Cades() && (!FIdentity || !CanMakeCadesSignature(FIdentity->Key())))
    return wrKeyNotSupported;
  // The older forms name plain RSA, which a PSS signature is not.
  if (!FPassthrough && !Cades() && !DocumentTimestamp() && FIdentity &&
      FIdentity->Key().Kind() == skRsaPss)
    return wrKeyNotSupported;
  // The reserve is also 0 without an identity or without a document stamper, so the code below can
  // use whichever one its kind of signature needs.
  if (!FPassthrough && FReserved == 0) return wrCannotSign;

  // The update: the signature dictionary as a new object that the field points to.
  FSigNum = FDoc.Add(FSigValue)->ObjNum;
  // Both entries are patched in the finished bytes below, so their placeholders must appear there
  // unencrypted even when the document's strings are encrypted.
  FDoc.KeepInClear(FSigNum, {"Contents", "ByteRange"});
  FField->Add("V", s.NewIndirectRef(FSigNum, 0));
  // The bounds come before the appearance, which takes its size from /Rect, and both before the
  // field is marked as changed and the update is laid out.
  if (FSetBounds && FBoundsAsViewed) {
    PlaceAsViewed();
  } else if (FSetBounds) {
    FField->Add("Rect", s.NewDoubleArray({FBoundsLeft, FBoundsTop - FBoundsHeight,
                                          FBoundsLeft + FBoundsWidth, FBoundsTop}));
  }
  if (!FImageData.empty()) BuildAppearance();
  FDoc.Change(FFieldNum);

  // The update starts on a line of its own after the source's last byte.
  const int64_t sourceSize = source.Size();
  std::string_view last = sourceSize > 0 ? source.Read(sourceSize - 1, 1) : std::string_view();
  const std::string separator = !last.empty() && last[0] != '\n' && last[0] != '\r' ? "\n" : "";
  // `base` is the file position of the update's first byte. A source of 1000 bytes ending in "F"
  // gets a line feed, so the update starts at 1001.
  const int64_t base = sourceSize + int64_t(separator.size());
  std::string update = FDoc.Write(base);

  // The search is kept to the signature object, because a rewritten page in the same update has a
  // /Contents of its own.
  const TUpdateObjectSpan span = FDoc.Span(FSigNum);
  const std::string_view sigText =
      std::string_view(update).substr(size_t(span.Offset), size_t(span.Length));
  size_t contentsOpen = 0, contentsClose = 0, rangeOpen = 0, rangeClose = 0;
  if (!FindPlaceholder(sigText, "/Contents", contentsOpen, contentsClose) ||
      !FindPlaceholder(sigText, "/ByteRange", rangeOpen, rangeClose))
    return wrCannotSign;
  contentsOpen += size_t(span.Offset);
  contentsClose += size_t(span.Offset);
  rangeOpen += size_t(span.Offset);
  rangeClose += size_t(span.Offset);

  // Everything but the signature value and its angle brackets is signed.
  const int64_t a = base + int64_t(contentsOpen);
  const int64_t b = base + int64_t(contentsClose) + 1;
  const int64_t total = base + int64_t(update.size());
  FByteRange = {0, a, b, total - b};
  std::string ranges =
      "0 " + std::to_string(a) + " " + std::to_string(b) + " " + std::to_string(total - b);
  const size_t rangeRoom = rangeClose - rangeOpen + 1;
  if (ranges.size() > rangeRoom) return wrCannotSign;
  // Padding with spaces keeps the update's length, so the offsets worked out above stay true. The
  // patch must come before the digest is fed, as /ByteRange lies within the signed bytes.
  ranges.resize(rangeRoom, ' ');
  update.replace(rangeOpen, rangeRoom, ranges);

  // One pass over the source: copied to the target and fed to the digest together.
  TSha1Digest digest;
  std::unique_ptr<TSignatureStream> detached;
  std::unique_ptr<TMessageDigest> cadesDigest;
  TCadesSignerInput cades;
  // The signed bytes go one of three ways: a detached signature takes them as a stream, CAdES and
  // document time stamps use a digest of their own, and the remaining forms sign a SHA-1 digest.
  const bool signsRanges = !FPassthrough && FSubFilter == "adbe.pkcs7.detached";
  if (signsRanges) {
    detached = FIdentity->StartSignature(FSubFilter);
    if (!detached) return wrCannotSign;
  }
  if (!FPassthrough && Cades()) {
    cades = CadesInput();
    cadesDigest = std::make_unique<TMessageDigest>(cades.Digest);
  }
  if (!FPassthrough && DocumentTimestamp())
    cadesDigest = std::make_unique<TMessageDigest>(daSha256);
  auto feed = [&](std::string_view bytes) {
    if (FPassthrough) return;
    if (cadesDigest)
      cadesDigest->Update(bytes);
    else if (signsRanges)
      detached->Write(bytes);
    else
      digest.Update(bytes);
  };
  for (int64_t pos = 0; pos < sourceSize;) {
    const size_t want = size_t(std::min<int64_t>(sourceSize - pos, int64_t(kCopyPiece)));
    const std::string_view piece = source.Read(pos, want);
    // A short read must stop the work, since the byte ranges were computed from the full size.
    if (piece.size() != want) throw std::runtime_error("the source ended early");
    out.write(piece.data(), std::streamsize(piece.size()));
    if (!out) return wrCannotWrite;
    feed(piece);
    pos += int64_t(want);
    // Whole percents of the source copied: 3 MiB report 33, 66 and 100. Signing comes after the
    // last report.
    if (FOnProgress) FOnProgress(pos * 100 / sourceSize);
  }
  out << separator;
  // The digest must get the bytes in file order: source, separator, the update up to '<', then the
  // update from after '>'.
  feed(separator);
  feed(std::string_view(update).substr(0, contentsOpen));
  feed(std::string_view(update).substr(contentsClose + 1));

  // With FPassthrough set, /Contents keeps its zeros, and FByteRange holds the ranges that a value
  // made elsewhere has to cover.
  if (!FPassthrough) {
    std::string signature;
    if (DocumentTimestamp()) {
      signature = (*FDocumentStamper)(cadesDigest->Final(), FProblem);
      if (signature.empty()) return wrTimestampFailed;
    } else if (cadesDigest) {
      signature = MakeCadesSignature(cades, cadesDigest->Final(), FStamper, FProblem);
      // Only an empty value with a stated problem counts as a time-stamp failure; one without
      // falls through to wrCannotSign below.
      if (signature.empty() && !FProblem.empty()) return wrTimestampFailed;
    } else {
      signature =
          signsRanges ? detached->Finish() : FIdentity->SignData(digest.Final(), FSubFilter);
    }
    std::string hex = UpperHex(signature);
    const size_t room = contentsClose - contentsOpen - 1;
    // With a time stamp in play, an overflow is put down to the token, whose room was set
    // beforehand and not measured.
    if (!signature.empty() && hex.size() > room && (FStamper || DocumentTimestamp())) {
      FProblem = "the time-stamp token is larger than the room reserved for it";
      return wrTimestampFailed;
    }
    if (signature.empty() || hex.size() > room) return wrCannotSign;
    // Unused digits stay zero, so the gap keeps the size already signed in /ByteRange. A value of
    // 3000 bytes in room for 4096 fills 6000 of the 8192 digits.
    hex.resize(room, '0');
    update.replace(contentsOpen + 1, room, hex);
    FSignatureValue = signature;
    // The same bytes a reader decodes from /Contents, padding included: 3000 of signature and 1096
    // zeros in that example.
    FContents = signature + std::string(room / 2 - signature.size(), '\0');
  }
  out.write(update.data(), std::streamsize(update.size()));
  out.flush();
  return out ? wrSigned : wrCannotWrite;
}

}  // namespace tessaly
