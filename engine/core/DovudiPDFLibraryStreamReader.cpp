#include "core/DovudiPDFLibraryStreamReader.h"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

#include "core/DovudiPDFLibraryFilterPipeline.h"
#include "core/DovudiPDFLibraryObjectText.h"
#include "platform/SecureRandom.h"

namespace tessaly {

namespace {

// Decoded object streams kept at once.
constexpr size_t kObjectStreamsKept = 4;
// Nested object reads (a Length that is a reference, an object stream's own number).
constexpr int kMaxDepth = 8;
// Bytes read before an object's offset, for offsets a few bytes early.
constexpr int64_t kEarly = 6;

// The fallback covers null and non-numeric objects alike, so a caller passing -1 can reject both
// with one range test.
int64_t NumberOf(TPDFObject* obj, int64_t fallback) {
  return obj && obj->IsNumeric() ? static_cast<TPDFNumeric*>(obj)->AsInt64() : fallback;
}

}  // namespace

struct TRevadIZOReader::ObjectStream {
  int32_t ObjNum = 0;
  std::string Data;
  size_t First = 0;
  TPDFObjectStreamIndex Index;
};

TRevadIZOReader::TRevadIZOReader(TPDFByteSource& source, const TPDFLimits& limits)
    : FStructure(std::make_unique<TPDFStructure>(limits)), FSource(source), FLimits(limits) {
  FStructure->FOnIndObjLookup = [this](int32_t objNum, int32_t) {
    return GetObject(objNum, nullptr);
  };
  TPDFXRefReader reader(source, *FStructure, limits,
                        [this](std::string message) { Warn(std::move(message)); });
  if (!reader.ReadHeader(FXRef)) {
    FErrorCode = ecBadHeader;
    return;
  }
  FVersion = FXRef.Version;
  auto indexPositions = [&] {
    FObjectPositions.clear();
    for (const TPDFXRefEntry& e : FXRef.Entries)
      if (e.InUse()) FObjectPositions.push_back(e.Offset);
    for (int64_t p : FXRef.SectionPositions) FObjectPositions.push_back(p);
    std::sort(FObjectPositions.begin(), FObjectPositions.end());
    FObjectPositions.erase(std::unique(FObjectPositions.begin(), FObjectPositions.end()),
                           FObjectPositions.end());
  };
  auto objectOf = [this](int32_t objNum) { return GetObject(objNum, nullptr); };
  auto indexOf = [this](int32_t holder) { return ObjectStreamIndexOf(holder); };
  bool readable = reader.ReadSections(FXRef);
  indexPositions();
  // Object streams of an encrypted file cannot be read before its keys are known, so
  // the page-tree test is left to files in clear.
  if (readable && !FXRef.Trailers.front()->Has("Encrypt")) {
    readable = TPDFXRefReader::LeadsToPageTree(FXRef, objectOf);
    DropCache();
  }
  if (!readable) {
    reader.Rebuild(FXRef);
    indexPositions();
    bool encrypted = !FXRef.Trailers.empty() && FXRef.Trailers.front()->Has("Encrypt");
    // Object streams of an encrypted file cannot be read before its keys are known.
    if (!encrypted) reader.RecoverCompressed(FXRef, indexOf);
    FCompressedRecovered = !encrypted;
    reader.RecoverTrailer(FXRef, objectOf);
  }
  if (FXRef.CountUsable() == 0 || FXRef.Trailers.empty()) {
    FErrorCode = ecBadTrailer;
    return;
  }
  PreviousTrailers = FXRef.Trailers;
  FTrailerDict = PreviousTrailers.front();
  FIsEncrypted = FTrailerDict->Has("Encrypt");
  FHasXRefStream = FXRef.HasXRefStream;
  // Objects parsed while checking or repairing were read before the trailer was known.
  DropCache();
}

int64_t TRevadIZOReader::CountPages() {
  TPDFDictionary* catalog = FindDict("Root");
  TPDFObject* pagesValue = catalog ? catalog->FindValueByKeyName("Pages", false) : nullptr;
  TPDFIndRef* pagesRef = pagesValue ? pagesValue->AsIndRef() : nullptr;
  if (!pagesRef) return 0;
  const size_t maxDepth = size_t(std::max(1, FLimits.MaxPageTreeDepth));
  const int64_t maxPages = std::max<int64_t>(0, FLimits.MaxPages);
  // A node being counted: its number, its kids (numbers, or 0 for a page written in
  // place) and how far they are counted. Nodes are kept by number only (the scratch
  // arena is emptied after each), so memory is the path plus one count per node.
  struct Frame {
    int32_t Node;
    std::vector<int32_t> Kids;
    size_t Next = 0;
    int64_t Pages = 0;
  };
  std::unordered_map<int32_t, int64_t> counted;
  std::unordered_set<int32_t> onPath;
  std::vector<Frame> path;
  TPDFStructure scratch(FLimits);
  scratch.FOnIndObjLookup = [this](int32_t objNum, int32_t) { return GetObject(objNum, nullptr); };
  // Reads a node: -1 when it is no dictionary, 1 for a page, 0 for a node with kids.
  auto open = [&](int32_t objNum, Frame& frame) {
    TPDFObject* object = GetObject(objNum, &scratch);
    TPDFDictionary* node = object ? object->AsDictionary() : nullptr;
    int result = -1;
    if (node) {
      TPDFObject* kidsValue = node->FindValueByKeyName("Kids", true);
      TPDFArray* kids = kidsValue ? kidsValue->AsArray() : nullptr;
      result = kids ? 0 : 1;
      for (size_t i = 0; kids && i < kids->Count(); ++i) {
        TPDFObject* kid = kids->Item(i);
        if (TPDFIndRef* ref = kid ? kid->AsIndRef() : nullptr)
          frame.Kids.push_back(ref->ObjNum);
        else if (TPDFDictionary* direct = kid ? kid->AsDictionary() : nullptr;
                 direct && !direct->Has("Kids"))
          frame.Kids.push_back(0);
      }
    }
    scratch.Clear();
    return result;
  };
  Frame root{pagesRef->ObjNum, {}};
  const int rootKind = open(root.Node, root);
  if (rootKind != 0) return rootKind == 1 ? 1 : 0;  // a catalog naming a page as its tree: one page
  path.push_back(std::move(root));
  onPath.insert(pagesRef->ObjNum);
  int64_t total = 0;
  while (!path.empty()) {
    Frame& frame = path.back();
    if (frame.Next >= frame.Kids.size() || frame.Pages >= maxPages) {
      const int64_t pages = std::min(frame.Pages, maxPages);
      counted[frame.Node] = pages;
      onPath.erase(frame.Node);
      path.pop_back();
      if (path.empty())
        total = pages;
      else
        path.back().Pages += pages;
      continue;
    }
    const int32_t kid = frame.Kids[frame.Next++];
    if (kid == 0) {
      ++frame.Pages;  // a page written in place
      continue;
    }
    if (auto done = counted.find(kid); done != counted.end()) {
      frame.Pages += done->second;
      continue;
    }
    if (onPath.count(kid)) continue;  // its own ancestor: cut
    Frame child{kid, {}};
    const int kind = open(kid, child);
    if (kind == 1) {
      counted[kid] = 1;
      ++frame.Pages;
    } else if (kind == 0 && path.size() < maxDepth) {
      onPath.insert(kid);
      path.push_back(std::move(child));  // `frame` is not used past this point
    }
  }
  return total;
}

bool TRevadIZOReader::LostItsPages() {
  if (CountPages() > 0) return false;
  TPDFDictionary* catalog = FindDict("Root");
  TPDFObject* pagesValue = catalog ? catalog->FindValueByKeyName("Pages", false) : nullptr;
  TPDFIndRef* pagesRef = pagesValue ? pagesValue->AsIndRef() : nullptr;
  TPDFObject* pages = pagesRef ? GetObject(pagesRef->ObjNum, nullptr) : nullptr;
  TPDFDictionary* root = pages ? pages->AsDictionary() : nullptr;
  TPDFObject* kids = root ? root->FindValueByKeyName("Kids", false) : nullptr;
  return !(kids && kids->IsArray() && kids->AsArray()->Count() == 0);
}

void TRevadIZOReader::RecoverCompressedObjects() {
  if (!FXRef.Repaired || FCompressedRecovered || !FIsEncrypted || !FOnObjStreamDecrypt) return;
  FCompressedRecovered = true;
  TPDFXRefReader reader(FSource, *FStructure, FLimits,
                        [this](std::string message) { Warn(std::move(message)); });
  // Object streams read before, without the keys, are read again.
  FObjectStreams.clear();
  reader.RecoverCompressed(FXRef, [this](int32_t holder) { return ObjectStreamIndexOf(holder); });
  DropCache();
}

// Invalidates each pointer handed out from the cache. Release pairs with the Hold taken in
// GetObject.
void TRevadIZOReader::DropCache() {
  for (auto& [number, obj] : FObjectCache) {
    obj->Release();
    FStructure->PurgeTree(obj);
  }
  FObjectCache.clear();
  FObjectCacheIndex.clear();
  FObjectStreams.clear();
}

// Defined here, where ObjectStream is a complete type, since destroying the unique_ptr elements
// needs its definition.
TRevadIZOReader::~TRevadIZOReader() = default;

void TRevadIZOReader::Warn(std::string message) {
  // Caps memory on badly damaged files; messages after the first 1000 are dropped silently.
  if (FWarnings.size() < 1000) FWarnings.push_back(std::move(message));
}

int32_t TRevadIZOReader::GetObjectCount() const { return FXRef.HighestNumber(); }

int32_t TRevadIZOReader::GetGenNum(int32_t objNum) const {
  const TPDFXRefEntry* e = Entry(objNum);
  return e && e->InUse() ? e->GenNum : 0;
}

bool TRevadIZOReader::IsCompact(int32_t objNum) const {
  const TPDFXRefEntry* e = Entry(objNum);
  return e && e->Compressed();
}

// -1 stands for an unknown length and is passed on to FindStreamSpan. One reference is followed
// here, and a target that is not a number also gives -1.
int64_t TRevadIZOReader::ResolveLength(TPDFObject* length) {
  if (!length) return -1;
  if (length->IsNumeric()) return static_cast<TPDFNumeric*>(length)->AsInt64();
  if (length->IsIndRef()) {
    TPDFObject* target = GetObject(static_cast<TPDFIndRef*>(length)->ObjNum, nullptr);
    if (target && target->IsNumeric()) return static_cast<TPDFNumeric*>(target)->AsInt64();
  }
  return -1;
}

void TRevadIZOReader::RecycleBuffer(std::string&& buffer) {
  // Keeps the larger capacity: a 1 MB buffer does not displace a 4 MB spare and stays with the
  // caller.
  if (buffer.capacity() > FSpareBuffer.capacity()) FSpareBuffer = std::move(buffer);
}

TPDFObject* TRevadIZOReader::ParseText(std::string_view text, size_t start, TPDFStructure& into,
                                       const std::function<std::string_view()>* reread) {
  size_t consumed = 0;
  TPDFObject* obj = into.DecodeWithLength(text, consumed, start);
  // Objects from object streams pass no reread and stop here, so no Length is resolved while their
  // text still points into a cached ObjectStream.
  if (!reread || !obj->IsDictionary()) return obj;
  TPDFDictionary* dict = static_cast<TPDFDictionary*>(obj);
  // The reference is kept unresolved so that the code below can tell whether another object was
  // read.
  TPDFObject* lengthObj = dict->FindValueByKeyName("Length", false);
  int64_t length = ResolveLength(lengthObj);
  // Reading a Length object may have moved the source's window off this object.
  if (lengthObj && lengthObj->IsIndRef()) text = (*reread)();
  TPDFStreamSpan span;
  // The search starts just behind the dictionary. Without stream data, the object stays a plain
  // dictionary.
  if (!FindStreamSpan(text, start + consumed, length, span)) return obj;
  if (span.LengthCorrected) Warn("stream length corrected to " + std::to_string(span.Length));
  TPDFStream* stream = into.NewStream();
  stream->SetDict(dict);
  // The Length written out is the data's, whatever the file claimed.
  std::string data = std::move(FSpareBuffer);
  // Copies the bytes into the spare buffer's capacity, because the view may not survive the next
  // read of the source.
  data.assign(text.substr(span.Start, span.Length));
  stream->SetStream(std::move(data));
  return stream;
}

TPDFObject* TRevadIZOReader::ParseObject(int32_t objNum, TPDFStructure& into) {
  const TPDFXRefEntry* e = Entry(objNum);
  if (!e || e->Type == 'f') return nullptr;
  if (FDepth >= kMaxDepth) return nullptr;
  ++FDepth;
  struct DepthGuard {
    int& d;
    ~DepthGuard() { --d; }
  } guard{FDepth};
  if (e->Compressed()) {
    ObjectStream* os = LoadObjectStream(e->ObjStmNum);
    const int64_t item = os ? os->Index.Locate(objNum, e->Index) : -1;
    int64_t start = 0, end = 0;
    if (item < 0 ||
        !os->Index.Extent(size_t(item), int64_t(os->First), int64_t(os->Data.size()), start, end))
      return nullptr;
    return ParseText(std::string_view(os->Data).substr(size_t(start), size_t(end - start)), 0, into,
                     nullptr);
  }
  // The object's extent: from its offset to the next object or section the table knows.
  auto next = std::upper_bound(FObjectPositions.begin(), FObjectPositions.end(), e->Offset);
  int64_t end = next == FObjectPositions.end() ? FSource.Size() : *next;
  int64_t from = std::max<int64_t>(0, e->Offset - kEarly);
  if (end <= e->Offset) return nullptr;
  // A view into the source, not a copy: the largest object is held once by the source
  // and once by its parsed stream.
  const std::function<std::string_view()> reread = [&] {
    return FSource.Read(from, size_t(end - from));
  };
  std::string_view text = reread();
  TPDFObjectHeader header = FindObjectHeader(text, size_t(e->Offset - from), objNum, e->GenNum);
  if (!header.Ok) {
    Warn("object " + std::to_string(objNum) + ": no object header at offset " +
         std::to_string(e->Offset));
    return nullptr;
  }
  return ParseText(text, header.End, into, &reread);
}

const TPDFObjectStreamIndex* TRevadIZOReader::ObjectStreamIndexOf(int32_t holder) {
  ObjectStream* os = LoadObjectStream(holder);
  return os ? &os->Index : nullptr;
}

TRevadIZOReader::ObjectStream* TRevadIZOReader::LoadObjectStream(int32_t objStmNum) {
  for (auto& os : FObjectStreams)
    if (os->ObjNum == objStmNum) return os.get();
  const TPDFXRefEntry* e = Entry(objStmNum);
  if (!e || !e->InUse()) return nullptr;
  TPDFStructure scratch(FLimits);
  scratch.FOnIndObjLookup = FStructure->FOnIndObjLookup;
  TPDFObject* obj = ParseObject(objStmNum, scratch);
  if (!obj || !obj->IsStream()) return nullptr;
  TPDFStream* stream = static_cast<TPDFStream*>(obj);
  // A stream the table names as an object stream is read as one whatever its /Type says.
  TPDFDictionary* dict = stream->Dictionary();
  int64_t n = NumberOf(dict->FindValueByKeyName("N", true), -1);
  int64_t first = NumberOf(dict->FindValueByKeyName("First", true), -1);
  if (n <= 0 || first < 0) return nullptr;
  if (FIsEncrypted && FOnObjStreamDecrypt) FOnObjStreamDecrypt(*stream, objStmNum, e->GenNum);
  auto os = std::make_unique<ObjectStream>();
  os->ObjNum = objStmNum;
  TIndObjLookupEvent lookup = FStructure->FOnIndObjLookup;
  os->Data = DecodeStreamData(*stream, &lookup);
  if (size_t(first) > os->Data.size()) return nullptr;
  os->First = size_t(first);
  os->Index = ReadObjectStreamIndex(os->Data, first, n);
  FObjectStreams.push_back(std::move(os));
  if (FObjectStreams.size() > kObjectStreamsKept) FObjectStreams.pop_front();
  return FObjectStreams.back().get();
}

TPDFObject* TRevadIZOReader::GetObject(int32_t objNum, TPDFStructure* structure) {
  // Bypasses the cache in both directions, so the result is independent of any cached copy.
  if (structure) return ParseObject(objNum, *structure);
  auto hit = FObjectCache.find(objNum);
  if (hit != FObjectCache.end()) return hit->second;
  TPDFObject* obj = ParseObject(objNum, *FStructure);
  // Failures are not cached, so asking again parses again.
  if (!obj) return nullptr;
  // Lengths that refer to each other parse this very object again further down; keep the
  // copy cached there, so every number has one cache entry and eviction never frees the
  // object about to be returned.
  hit = FObjectCache.find(objNum);
  if (hit != FObjectCache.end()) {
    FStructure->PurgeTree(obj);
    return hit->second;
  }
  obj->Hold();
  FObjectCache.emplace(objNum, obj);
  FObjectCacheIndex.push_back(objNum);
  // Eviction follows insertion order, not use. The 101st object removes the first, while the new
  // one sits at the back and survives.
  if (FObjectCacheIndex.size() > FObjectCacheSize) {
    int32_t oldest = FObjectCacheIndex.front();
    FObjectCacheIndex.pop_front();
    auto old = FObjectCache.find(oldest);
    if (old != FObjectCache.end()) {
      TPDFObject* doomed = old->second;
      FObjectCache.erase(old);
      doomed->Release();
      FStructure->PurgeTree(doomed);
    }
  }
  return obj;
}

TPDFDictionary* TRevadIZOReader::FindDict(std::string_view name) {
  for (TPDFDictionary* trailer : PreviousTrailers) {
    TPDFObject* value = trailer->FindValueByKeyName(name, false);
    if (!value) continue;
    if (value->IsIndRef()) value = GetObject(static_cast<TPDFIndRef*>(value)->ObjNum, nullptr);
    if (value && value->IsDictionary()) return static_cast<TPDFDictionary*>(value);
    // The newest trailer holding the name decides, even when its value is no dictionary; older
    // ones are not tried.
    return nullptr;
  }
  return nullptr;
}

TPDFIndRef* TRevadIZOReader::FindDictRef(std::string_view name) {
  for (TPDFDictionary* trailer : PreviousTrailers) {
    TPDFObject* value = trailer->FindValueByKeyName(name, false);
    if (!value) continue;
    // A direct value ends the search with none, even if an older trailer has a reference.
    return value->IsIndRef() ? static_cast<TPDFIndRef*>(value) : nullptr;
  }
  return nullptr;
}

void TRevadIZOReader::FixTrailer() {
  if (!FTrailerDict) return;
  TPDFStructure& s = *FStructure;
  FTrailerDict->Add("Size", s.NewNumeric(double(GetObjectCount()) + 1));
  auto fromEarlier = [&](std::string_view key) -> TPDFObject* {
    for (size_t i = 1; i < PreviousTrailers.size(); ++i)
      if (TPDFObject* v = PreviousTrailers[i]->FindValueByKeyName(key, false)) return v;
    return nullptr;
  };
  if (!FTrailerDict->Has("Info")) {
    TPDFObject* info = fromEarlier("Info");
    if (info && info->IsIndRef()) {
      TPDFIndRef* ref = static_cast<TPDFIndRef*>(info);
      FTrailerDict->Add("Info", s.NewIndirectRef(ref->ObjNum, ref->GenNum));
    }
  }
  if (!FTrailerDict->Has("Root")) {
    if (TPDFObject* root = fromEarlier("Root")) FTrailerDict->Add("Root", s.Decode(root->Output()));
  }
  // A fresh unique 16-byte value for the identifier.
  std::string fresh = SecureRandomBytes(16);
  TPDFObject* id = FTrailerDict->FindValueByKeyName("ID", false);
  if (id && id->IsIndRef()) id = GetObject(static_cast<TPDFIndRef*>(id)->ObjNum, nullptr);
  if (!id) {
    FTrailerDict->Add("ID", s.NewArray({s.NewString(fresh, smHex), s.NewString(fresh, smHex)}));
    if (FOnIDChange) FOnIDChange();
  } else if (id->IsArray() && static_cast<TPDFArray*>(id)->Count() >= 2 &&
             static_cast<TPDFArray*>(id)->Item(1)->IsString()) {
    TPDFArray* array = static_cast<TPDFArray*>(id);
    if (id != FTrailerDict->FindValueByKeyName("ID", false)) {
      // The identifier was a reference: the trailer gets a direct copy holding the change.
      array = s.Decode(array->Output())->AsArray();
      FTrailerDict->Add("ID", array);
    }
    static_cast<TPDFString*>(array->Item(1))->SetTo(fresh);
    static_cast<TPDFString*>(array->Item(1))->StringMode = smHex;
  }
  for (const char* key :
       {"Prev", "XRefStm", "DecodeParms", "Filter", "Length", "Type", "W", "Index"})
    FTrailerDict->DeleteEntryByKeyName(key);
}

}  // namespace tessaly
