#include "signing/DovudiPDFLibraryUpdateBuilder.h"

#include <algorithm>
#include <sstream>
#include <stdexcept>
#include <unordered_set>
#include <utility>

#include "core/DovudiPDFLibraryStreamWriter.h"

namespace tessaly {

TRevadIZODocument::TRevadIZODocument(TRevadIZOReader& reader, const TRevadIZOInfo& info,
                                     const TPDFLimits& limits)
    : FReader(reader),
      FInfo(info),
      FLimits(limits),
      FStore(std::make_unique<TPDFStructure>(limits)) {
  FStore->FOnIndObjLookup = [this](int32_t objNum, int32_t) { return Lookup(objNum); };
  FStore->FOnNewIndObj = [this](TPDFObject* obj, int32_t& objNum, int32_t& genNum) {
    objNum = Add(obj)->ObjNum;
    genNum = 0;
  };
  // New numbers start above every number the file uses or reserves, so that no reader
  // takes a new object for an old one.
  FHighestNumber = reader.GetObjectCount();
  if (reader.FTrailerDict) {
    const int64_t size = reader.FTrailerDict->IntValue("Size", 0);
    if (size - 1 > FHighestNumber && size - 1 <= limits.MaxObjectNumber)
      FHighestNumber = int32_t(size - 1);
  }
}

TRevadIZODocument::~TRevadIZODocument() = default;

bool TRevadIZODocument::Encrypting() const { return FInfo.Encrypted() == peEncrypted; }

TPDFObject* TRevadIZODocument::Lookup(int32_t objNum) {
  auto hit = FObjects.find(objNum);
  return hit != FObjects.end() ? hit->second : Read(objNum);
}

TPDFObject* TRevadIZODocument::Read(int32_t objNum) {
  auto hit = FObjects.find(objNum);
  if (hit != FObjects.end()) return hit->second;
  const TPDFXRefEntry* entry = FReader.Entry(objNum);
  if (!entry || entry->Type == 'f') return nullptr;
  TPDFObject* obj = FReader.GetObject(objNum, FStore.get());
  if (!obj) return nullptr;
  // Objects of an object stream were decrypted with their stream.
  if (Encrypting() && !FReader.IsCompact(objNum))
    FInfo.Handler().DecryptObject(*obj, objNum, FReader.GetGenNum(objNum));
  obj->Hold();
  FObjects.emplace(objNum, obj);
  return obj;
}

void TRevadIZODocument::Change(int32_t objNum) {
  if (FRegisteredIndex.count(objNum)) return;
  TPDFObject* obj = Lookup(objNum);
  if (!obj) throw std::logic_error("changing an object that was never read");
  FRegisteredIndex.emplace(objNum, FRegistered.size());
  // An object of an object stream has generation 0; a plain one keeps its own, or the
  // update would add a second object beside it instead of replacing it.
  FRegistered.push_back({objNum, FReader.GetGenNum(objNum), obj});
}

TPDFIndRef* TRevadIZODocument::Add(TPDFObject* obj) {
  if (FHighestNumber >= FLimits.MaxObjectNumber)
    throw std::runtime_error("no object number left for the update");
  const int32_t objNum = ++FHighestNumber;
  obj->Hold();
  FObjects.emplace(objNum, obj);
  FRegisteredIndex.emplace(objNum, FRegistered.size());
  FRegistered.push_back({objNum, 0, obj});
  return FStore->NewIndirectRef(objNum, 0);
}

void TRevadIZODocument::KeepInClear(int32_t objNum, std::vector<std::string> keys) {
  FClearKeys[objNum] = std::move(keys);
}

bool TRevadIZODocument::FindRoot() {
  const TPDFIndRef* root = FReader.FindDictRef("Root");
  if (!root) return false;
  TPDFObject* rootObj = Read(root->ObjNum);
  if (!rootObj || !rootObj->IsDictionary()) return false;
  FRootRef = FStore->NewIndirectRef(root->ObjNum, FReader.GetGenNum(root->ObjNum));
  FRootDict = rootObj->AsDictionary();
  TPDFObject* pages = FRootDict->FindValueByKeyName("Pages", false);
  if (!pages || !pages->IsIndRef()) return false;
  TPDFObject* pagesObj = Read(pages->AsIndRef()->ObjNum);
  if (!pagesObj || !pagesObj->IsDictionary()) return false;
  FPagesRef = FStore->NewIndirectRef(pages->AsIndRef()->ObjNum, pages->AsIndRef()->GenNum);
  FPagesDict = pagesObj->AsDictionary();
  TPDFObject* form = FRootDict->FindValueByKeyName("AcroForm", false);
  if (form && form->IsIndRef()) {
    TPDFObject* formObj = Read(form->AsIndRef()->ObjNum);
    if (formObj && formObj->IsDictionary()) {
      FAcroFormRef = FStore->NewIndirectRef(form->AsIndRef()->ObjNum,
                                            FReader.GetGenNum(form->AsIndRef()->ObjNum));
      FAcroFormDict = formObj->AsDictionary();
    }
  } else if (form && form->IsDictionary()) {
    // Changing a form held in the catalog would mean rewriting the catalog at every
    // change; an object of its own is changed alone.
    TPDFDictionary* moved = FStore->Decode(form->Output())->AsDictionary();
    if (!moved) return false;
    FAcroFormRef = Add(moved);
    FAcroFormDict = moved;
    FRootDict->Add("AcroForm", FStore->NewIndirectRef(FAcroFormRef->ObjNum, 0));
    Change(FRootRef->ObjNum);
  }
  return true;
}

int32_t TRevadIZODocument::FindPage(int32_t pageNumber) {
  if (pageNumber < 1 || !FPagesRef) return 0;
  // Nodes are read through the reader's own cache (their kids copied at once), so a
  // long walk does not fill the update's store.
  struct Node {
    std::vector<int32_t> Kids;
    size_t Next = 0;
  };
  std::vector<Node> path;
  std::unordered_set<int32_t> seen;
  int32_t left = pageNumber;
  auto enter = [&](int32_t objNum) -> int32_t {  // the page's number when a leaf is the one
    if (!seen.insert(objNum).second) return 0;   // a loop in the tree
    TPDFObject* obj = FReader.GetObject(objNum, nullptr);
    TPDFDictionary* node = obj ? obj->AsDictionary() : nullptr;
    if (!node) return 0;
    TPDFObject* kids = node->FindValueByKeyName("Kids", false);
    if (kids && kids->IsIndRef()) kids = FReader.GetObject(kids->AsIndRef()->ObjNum, nullptr);
    const bool isLeaf = node->DictType() == "Page" || !kids || !kids->IsArray();
    if (isLeaf) return --left == 0 ? objNum : 0;
    if (int(path.size()) >= FLimits.MaxPageTreeDepth) return 0;
    Node next;
    for (size_t i = 0; i < kids->AsArray()->Count(); ++i)
      if (TPDFIndRef* kid = kids->AsArray()->Item(i)->AsIndRef()) next.Kids.push_back(kid->ObjNum);
    path.push_back(std::move(next));
    return 0;
  };
  if (enter(FPagesRef->ObjNum) != 0) return left == 0 ? FPagesRef->ObjNum : 0;
  while (!path.empty()) {
    Node& top = path.back();
    if (top.Next >= top.Kids.size()) {
      path.pop_back();
      continue;
    }
    const int32_t found = enter(top.Kids[top.Next++]);
    if (found != 0) return found;
  }
  return 0;
}

void TRevadIZODocument::EncryptForWriting(TPDFObject& obj, int32_t objNum, int32_t genNum) {
  auto clear = FClearKeys.find(objNum);
  TPDFDictionary* dict = obj.AsDictionary();
  if (clear == FClearKeys.end() || !dict) {
    FInfo.Handler().EncryptObject(obj, objNum, genNum);
    return;
  }
  // The entries left in clear step out while the rest is encrypted, and return in place.
  std::vector<std::pair<std::string, TPDFObject*>> kept;
  for (const std::string& key : clear->second) {
    if (TPDFObject* value = dict->FindValueByKeyName(key, false)) {
      value->Hold();
      kept.emplace_back(key, value);
      dict->Add(key, FStore->NewNull());
    }
  }
  FInfo.Handler().EncryptObject(obj, objNum, genNum);
  for (auto& [key, value] : kept) {
    dict->Add(key, value);
    value->Release();
  }
}

std::string TRevadIZODocument::Write(int64_t sourceLength) {
  const TPDFCrossReference& xref = FReader.CrossReference();
  // Positions in the file's tables count from its header's shift; the update's do too.
  const int64_t offset = sourceLength - xref.Shift;
  const int64_t previous = xref.StartXRef - xref.Shift;
  std::ostringstream out;
  TRevadIZOWriter writer(out);
  for (const Registered& r : FRegistered) {
    if (Encrypting()) EncryptForWriting(*r.Object, r.ObjNum, r.GenNum);
    writer.AddObject(r.ObjNum, r.GenNum, *r.Object);
    const TRevadIZOWrittenObject& written = writer.Objects().back();
    FSpans[r.ObjNum] = {written.Offset, written.Length};
  }
  TPDFDictionary& trailer = *FReader.FTrailerDict;
  const bool hadID = trailer.Has("ID");
  FReader.FixTrailer();
  // RC4 and AES-128 keys were made from the file's identifier: an encrypted file without
  // one must not gain one, or no reader could find its keys again.
  if (!hadID && Encrypting()) trailer.DeleteEntryByKeyName("ID");
  if (xref.NewestIsStream) {
    writer.AddXRefStream(trailer, offset, previous, FHighestNumber + 1);
  } else {
    // The trailer lives in the reader's store, which outlives this one.
    trailer.Add("Size", trailer.FOwner->NewNumeric(double(FHighestNumber) + 1));
    writer.AddTrailer(trailer, offset, false, previous);
  }
  return std::move(out).str();
}

TUpdateObjectSpan TRevadIZODocument::Span(int32_t objNum) const {
  auto hit = FSpans.find(objNum);
  return hit != FSpans.end() ? hit->second : TUpdateObjectSpan();
}

}  // namespace tessaly
