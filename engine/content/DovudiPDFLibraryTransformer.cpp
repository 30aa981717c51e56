#include "content/DovudiPDFLibraryTransformer.h"

#include <algorithm>
#include <stdexcept>

#include "core/DovudiPDFLibraryStreamWriter.h"
#include "core/DovudiPDFLibraryText.h"

namespace tessaly {

namespace {

// Objects parsed into one scratch arena before it is emptied.
constexpr size_t kScratchObjects = 100;

// Streams whose content the rewrite takes apart rather than copies.
bool IsCrossReferenceContainer(const TPDFObject& obj) {
  if (!obj.IsStream()) return false;
  const std::string type = static_cast<const TPDFStream&>(obj).Dictionary()->DictType();
  return type == "ObjStm" || type == "XRef";
}

}  // namespace

TRaruzUDITransformer::TRaruzUDITransformer(TPDFByteSource& input, const TPDFLimits& limits)
    : FInputStream(input), FLimits(limits) {}

TRaruzUDITransformer::~TRaruzUDITransformer() {
  // The security state unhooks itself from the reader, so it goes first.
  FInfo.reset();
  FReader.reset();
}

void TRaruzUDITransformer::Progress(int64_t percent) const {
  if (FOnProgress) FOnProgress(percent);
}

TRaruzUDITransformOpen TRaruzUDITransformer::Open(std::u16string_view password) {
  FReader = std::make_unique<TRevadIZOReader>(FInputStream, FLimits);
  if (FReader->FErrorCode != ecNone) return toUnreadable;
  FOriginalVersion = FReader->FVersion;
  FHadID = FReader->FTrailerDict->Has("ID");
  FInfo = std::make_unique<TRevadIZOInfo>(*FReader, password);
  if (FInfo->Encrypted() == peUnknownEncryption) return toUnreadable;
  if (FInfo->Encrypted() == peEncrypted) {
    // Re-keying needs the file key, which only a password that passes a check gives.
    if (!FInfo->CheckPassword(password)) return toWrongPassword;
    FInfo->SetPassword(password);
  }
  // A copy of a document whose pages cannot be found holds no document at all.
  if (FReader->LostItsPages()) return toUnreadable;
  return NumberObjects() ? toOpened : toUnreadable;
}

std::string TRaruzUDITransformer::UnsupportedEncryption() const {
  return FInfo && FInfo->Encrypted() == peUnknownEncryption ? FInfo->Handler().UnsupportedMethod()
                                                            : std::string();
}

bool TRaruzUDITransformer::NumberObjects() {
  // Only numbers the cross-reference data names are visited, so a table naming absurd
  // numbers costs nothing beyond its entries.
  const std::vector<TPDFXRefEntry>& entries = FReader->Entries();
  const TPDFIndRef* rootRef = FReader->FindDictRef("Root");
  const int32_t rootNum = rootRef ? rootRef->ObjNum : -1;
  // A catalog held directly in the trailer travels with it.
  bool rootFound = !rootRef && FReader->FindDict("Root") != nullptr;
  FObjNumMapping.clear();
  TPDFStructure scratch(FLimits);
  Progress(0);
  size_t done = 0;
  for (const TPDFXRefEntry& e : entries) {
    ++done;
    if (e.Type == 'f' || e.ObjNum <= 0) continue;
    Progress(int64_t(done * 50 / entries.size()));
    TPDFObject* obj = FReader->GetObject(e.ObjNum, &scratch);
    if (!obj) continue;
    if (!IsCrossReferenceContainer(*obj)) {
      FObjNumMapping.emplace_back(e.ObjNum, int32_t(FObjNumMapping.size()) + 1);
      if (e.ObjNum == rootNum && obj->IsDictionary()) rootFound = true;
    }
    if (obj->IsStream()) FReader->RecycleBuffer(std::move(static_cast<TPDFStream*>(obj)->FStream));
    scratch.PurgeTree(obj);
    if (scratch.GetObjectCount() > kScratchObjects) scratch.Clear();
  }
  return rootFound;
}

int32_t TRaruzUDITransformer::NewNumber(int32_t oldObjNum) const {
  auto it =
      std::lower_bound(FObjNumMapping.begin(), FObjNumMapping.end(), std::make_pair(oldObjNum, 0));
  return it != FObjNumMapping.end() && it->first == oldObjNum ? it->second : 0;
}

void TRaruzUDITransformer::Renumber(TPDFObject& obj) const {
  // Rewrites one slot's reference in place, or answers false when it must become null.
  auto moved = [this](TPDFObject* item) {
    auto* ref = static_cast<TPDFIndRef*>(item);
    const int32_t n = NewNumber(ref->ObjNum);
    if (n == 0) return false;
    ref->ObjNum = n;
    ref->GenNum = 0;
    return true;
  };
  // Containers nest no deeper than the parser's limit; an explicit stack keeps the walk
  // off the call stack all the same.
  std::vector<TPDFObject*> stack{&obj};
  while (!stack.empty()) {
    TPDFObject* current = stack.back();
    stack.pop_back();
    if (current->IsArray()) {
      auto* array = static_cast<TPDFArray*>(current);
      for (size_t i = 0; i < array->Count(); ++i) {
        TPDFObject* item = array->Item(i);
        if (!item) continue;
        if (!item->IsIndRef())
          stack.push_back(item);
        else if (!moved(item))
          array->Replace(i, array->FOwner->NewNull());
      }
    } else if (current->IsDictionary()) {
      auto* dict = static_cast<TPDFDictionary*>(current);
      for (TPDFDictionary::Entry& entry : dict->Entries) {
        TPDFObject* value = entry.Value;
        if (!value) continue;
        if (!value->IsIndRef())
          stack.push_back(value);
        else if (!moved(value))
          dict->Add(entry.Key->FValue, dict->FOwner->NewNull());
      }
    } else if (current->IsStream()) {
      stack.push_back(static_cast<TPDFStream*>(current)->Dictionary());
    }
  }
}

std::string TRaruzUDITransformer::OutputVersion() const {
  // Cross-reference streams came with 1.5; a higher input version stays.
  if (FTransformType == ttXRefStream && PDFVersionRank(FOriginalVersion) < PDFVersionRank("1.5"))
    return "1.5";
  return FOriginalVersion;
}

void TRaruzUDITransformer::Write(std::ostream& out) {
  if (!FReader || !FInfo) throw std::logic_error("transformer not opened");
  // The encryption dictionary keeps its place among the objects under its new number,
  // and is the one object left in clear.
  if (const TPDFIndRef* encrypt = FReader->FindDictRef("Encrypt"))
    FInfo->KeepEncryptionAs(NewNumber(encrypt->ObjNum));
  TRevadIZOWriter writer(out);
  writer.New(OutputVersion());
  TPDFStructure scratch(FLimits);
  const size_t count = FObjNumMapping.size();
  for (size_t i = 0; i < count; ++i) {
    const auto [oldNum, newNum] = FObjNumMapping[i];
    Progress(50 + int64_t(i * 50 / count));
    TPDFObject* obj = FReader->GetObject(oldNum, &scratch);
    if (!obj) {
      // Readable when numbered; a source that changed under us still gets a whole file.
      writer.AddObjectText(newNum, 0, "null");
      continue;
    }
    FInfo->RekeyObject(*obj, oldNum, FReader->GetGenNum(oldNum), FReader->IsCompact(oldNum),
                       newNum);
    if (obj->IsIndRef()) {
      const int32_t target = NewNumber(static_cast<TPDFIndRef*>(obj)->ObjNum);
      if (target == 0)
        writer.AddObjectText(newNum, 0, "null");
      else
        writer.AddObjectText(newNum, 0, std::to_string(target) + " 0 R");
    } else {
      Renumber(*obj);
      writer.AddObject(newNum, 0, *obj);
    }
    if (obj->IsStream()) FReader->RecycleBuffer(std::move(static_cast<TPDFStream*>(obj)->FStream));
    scratch.PurgeTree(obj);
    if (scratch.GetObjectCount() > kScratchObjects) scratch.Clear();
  }
  TPDFDictionary& trailer = *FReader->FTrailerDict;
  FReader->FixTrailer();
  // RC4 and AES-128 keys were made from the input's identifier: an encrypted input
  // without one must not gain one, or no reader could find the keys again.
  if (!FHadID && FInfo->Encrypted() == peEncrypted) trailer.DeleteEntryByKeyName("ID");
  Renumber(trailer);
  if (FTransformType == ttXRefStream)
    writer.AddXRefStream(trailer);
  else
    writer.AddTrailer(trailer, 0, true);
  Progress(100);
}

}  // namespace tessaly
