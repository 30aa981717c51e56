/*
 * Compares the signed revision of a PDF with the finished file and lists what changed afterwards,
 * giving each finding a class and a verdict under the signature's permissions. FindLaterChanges
 * opens the first signedEnd bytes as a document of their own and wraps both revisions in TRevision
 * objects that parse into one shared arena. TChangeAnalysis then finds the object numbers that
 * differ, classifies them by role, and follows references from classified changes to the new
 * objects that belong to them. What is still unaccounted for becomes a refused "other" change. The
 * steps build on each other: classification looks numbers up in the finished set of changes, and
 * the walk starts from roots that classification left behind.
 */
#include "signing/DovudiPDFLibrarySignatureChanges.h"

#include <algorithm>
#include <memory>
#include <unordered_map>
#include <unordered_set>

#include "core/DovudiPDFLibraryStreamReader.h"
#include "core/DovudiPDFLibraryStructure.h"
#include "core/DovudiPDFLibraryText.h"
#include "security/DovudiPDFLibraryFileCrypt.h"

namespace tessaly {

// The cases cover the enumerators without a default label, so a compiler can warn when a class is
// added and not named here; ccOther and any stray value share the final return.
const char* ChangeClassName(TPDFChangeClass type) {
  switch (type) {
    case ccSignatureAdded:
      return "signature added";
    case ccValidationData:
      return "validation data";
    case ccFormFilled:
      return "form filled";
    case ccAnnotation:
      return "annotation";
    case ccMetadata:
      return "metadata";
    case ccUnattachedBytes:
      return "unattached bytes";
    case ccOther:
      break;
  }
  return "other";
}

// Compares `field` as a whole string with the listed names, so it must be the dotted full name
// that FieldFacts builds. With an empty list lkInclude locks no field and lkExclude locks every
// field.
bool TPDFSignaturePermissions::Locks(const std::string& field) const {
  const bool named = std::find(LockFields.begin(), LockFields.end(), field) != LockFields.end();
  switch (Lock) {
    case lkAll:
      return true;
    case lkInclude:
      return named;
    case lkExclude:
      return !named;
    case lkNone:
      break;
  }
  return false;
}

// Judges the class alone; a field lock is a separate matter that Add combines with this answer.
// With level 2, for example, a filled form is allowed and an annotation is not; with level 1 both
// are refused, while validation data still passes.
bool TPDFSignaturePermissions::Allows(TPDFChangeClass type) const {
  switch (type) {
    case ccValidationData:
    case ccMetadata:
    case ccUnattachedBytes:
      return true;
    case ccSignatureAdded:
    case ccFormFilled:
      return CertificationLevel != 1;
    case ccAnnotation:
      return CertificationLevel == 3;
    case ccOther:
      break;
  }
  return false;
}

namespace {

// The first `size` bytes of another source: the file as it was when a revision was signed.
class TPrefixSource final : public TPDFByteSource {
 public:
  // Keeps a reference, so `whole` must outlive this object. The size is clamped once: a negative
  // one gives an empty source, one past the end gives the whole file.
  TPrefixSource(TPDFByteSource& whole, int64_t size)
      : FWhole(whole), FSize(std::clamp<int64_t>(size, 0, whole.Size())) {}
  int64_t Size() const override { return FSize; }
  std::string_view Read(int64_t pos, size_t len) override {
    // Nothing past FSize may leak out, or a reader of the signed revision would find the
    // cross-reference data of later updates. With FSize 1000, a read of 4096 bytes at 990 is cut
    // to 10.
    if (pos < 0 || pos >= FSize) return {};
    return FWhole.Read(pos, size_t(std::min<int64_t>(int64_t(len), FSize - pos)));
  }
  bool InMemory() const override { return FWhole.InMemory(); }

 private:
  TPDFByteSource& FWhole;
  int64_t FSize;
};

// Objects of one revision by number, decrypted, parsed into an arena the caller owns.
class TRevision {
 public:
  // A null `crypt` means the objects are taken as they are stored. Both revisions of one
  // comparison are given the same arena, so clearing it ends the life of objects from either.
  TRevision(TRevadIZOReader& reader, const TRevadIZOInfo* crypt, TPDFStructure& arena)
      : FReader(reader), FCrypt(crypt), FArena(arena) {}
  // The pointer is good only until the arena is cleared. Numbers of 0 or less answer null, which
  // lets callers pass on the 0 that stands for "no reference" without testing it.
  TPDFObject* Get(int32_t objNum) {
    if (objNum <= 0) return nullptr;
    TPDFObject* obj = FReader.GetObject(objNum, &FArena);
    // Objects inside an object stream are not encrypted one by one: the stream was decrypted as a
    // whole, and a second pass would garble their strings.
    if (obj && FCrypt && !FReader.IsCompact(objNum))
      FCrypt->DecryptObject(*obj, objNum, FReader.GetGenNum(objNum));
    return obj;
  }
  // Resolves a single reference; a direct value, or null, comes back unchanged. This lets callers
  // treat `/Annots 7 0 R` and an array written in place alike.
  TPDFObject* Follow(TPDFObject* value) {
    return value && value->IsIndRef() ? Get(static_cast<TPDFIndRef*>(value)->ObjNum) : value;
  }
  // A stream answers with its dictionary, so callers can look up keys without caring which of the
  // two the object is.
  TPDFDictionary* Dict(int32_t objNum) {
    TPDFObject* obj = Get(objNum);
    if (obj && obj->IsStream()) return static_cast<TPDFStream*>(obj)->Dictionary();
    return obj ? obj->AsDictionary() : nullptr;
  }
  // Answers 0 when the trailer has no such reference. Object 0 heads the free list in a PDF, so it
  // cannot be mistaken for a real target.
  int32_t TrailerRef(std::string_view key) {
    const TPDFIndRef* ref = FReader.FindDictRef(key);
    return ref ? ref->ObjNum : 0;
  }
  TRevadIZOReader& Reader() { return FReader; }

 private:
  TRevadIZOReader& FReader;
  const TRevadIZOInfo* FCrypt;
  TPDFStructure& FArena;
};

// Bounds the recursion of Same and ExplainNewIn on deeply nested values. Past it Same answers
// "different" and ExplainNewIn excuses nothing more, so both err towards reporting a change.
constexpr int kMaxCompareDepth = 64;

// Compares by structure, not by address. References are equal when they name the same object and
// generation; their targets are not followed, because a changed target shows up under its own
// number, and so reference cycles cannot trap the recursion.
bool Same(const TPDFObject* a, const TPDFObject* b, int depth = 0) {
  if (!a || !b) return a == b;
  if (a->SpyType != b->SpyType || depth > kMaxCompareDepth) return false;
  switch (a->SpyType) {
    case '0':
      return true;
    case 'B':
      return static_cast<const TPDFBoolean*>(a)->FValue ==
             static_cast<const TPDFBoolean*>(b)->FValue;
    case 'n':
      return static_cast<const TPDFNumeric*>(a)->FValue ==
             static_cast<const TPDFNumeric*>(b)->FValue;
    case 's':
      return static_cast<const TPDFString*>(a)->FValue == static_cast<const TPDFString*>(b)->FValue;
    case 'N':
      return static_cast<const TPDFName*>(a)->FValue == static_cast<const TPDFName*>(b)->FValue;
    case 'I': {
      const auto* x = static_cast<const TPDFIndRef*>(a);
      const auto* y = static_cast<const TPDFIndRef*>(b);
      return x->ObjNum == y->ObjNum && x->GenNum == y->GenNum;
    }
    case 'A': {
      const auto* x = static_cast<const TPDFArray*>(a);
      const auto* y = static_cast<const TPDFArray*>(b);
      if (x->Count() != y->Count()) return false;
      for (size_t i = 0; i < x->Count(); ++i)
        if (!Same(x->Item(i), y->Item(i), depth + 1)) return false;
      return true;
    }
    case 'D': {
      const auto* x = static_cast<const TPDFDictionary*>(a);
      const auto* y = static_cast<const TPDFDictionary*>(b);
      // The count has to be compared as well, because the loop looks only from x towards y: {/A 1}
      // against {/A 1 /B 2} would pass the loop alone. The order of the keys makes no difference.
      if (x->Count() != y->Count()) return false;
      for (const TPDFDictionary::Entry& e : x->Entries) {
        // Presence is tested apart from the value, since a missing key and an entry without a
        // value would both give null and so compare equal below.
        if (!e.Key || y->FindIndexByKeyName(e.Key->FValue) < 0) return false;
        if (!Same(e.Value, y->FindValueByKeyName(e.Key->FValue, false), depth + 1)) return false;
      }
      return true;
    }
    case 'S': {
      const auto* x = static_cast<const TPDFStream*>(a);
      const auto* y = static_cast<const TPDFStream*>(b);
      return x->FStream == y->FStream && Same(x->Dictionary(), y->Dictionary(), depth + 1);
    }
    default:
      // A type letter not handled above counts as different, so an unknown kind of object is
      // reported rather than passed over.
      break;
  }
  return false;
}

// The keys whose values differ between two dictionaries (either may be missing).
std::vector<std::string> ChangedKeys(const TPDFDictionary* before, const TPDFDictionary* after) {
  std::vector<std::string> keys;
  auto value = [](const TPDFDictionary* d, const std::string& key) {
    return d ? d->FindValueByKeyName(key, false) : nullptr;
  };
  // The first pass finds changed and dropped keys, the second adds those that exist only
  // afterwards. From {/A 1 /B 2} to {/B 3 /C 4} the answer is A, B, C. With one dictionary
  // missing, the other's keys that have a value all count as changed.
  for (const TPDFDictionary* d : {before, after}) {
    if (!d) continue;
    for (const TPDFDictionary::Entry& e : d->Entries) {
      if (!e.Key || std::find(keys.begin(), keys.end(), e.Key->FValue) != keys.end()) continue;
      if (!Same(value(before, e.Key->FValue), value(after, e.Key->FValue)))
        keys.push_back(e.Key->FValue);
    }
  }
  return keys;
}

// Formats keys for a message: "V" and "AP" become "/V, /AP".
std::string KeyList(const std::vector<std::string>& keys) {
  std::string out;
  for (const std::string& key : keys) out += (out.empty() ? "/" : ", /") + key;
  return out;
}

// Answers an empty string for a missing value or one of another type, so callers can compare the
// result with a name without checking first.
std::string NameOf(const TPDFObject* value) {
  return value && value->IsName() ? static_cast<const TPDFName*>(value)->FValue : std::string();
}

// A missing value, a value that is no string and an empty string all give empty text; FieldFacts
// relies on this to skip levels without a name.
std::string TextOf(const TPDFObject* value) {
  if (!value || !value->IsString()) return {};
  return WideToUTF8(DecodeTextString(static_cast<const TPDFString*>(value)->FValue));
}

bool IsSignatureDict(const TPDFDictionary* dict) {
  if (!dict) return false;
  const std::string type = NameOf(dict->FindValueByKeyName("Type", false));
  // /Type is optional in a signature dictionary, so the pair of /ByteRange and /Contents is
  // accepted in its place.
  return type == "Sig" || type == "DocTimeStamp" ||
         (dict->Has("ByteRange") && dict->Has("Contents"));
}

// Reads `dict` without a null test, so the caller must have one, as ClassifyField does. Either the
// type or the sub-filter is enough to tell a time stamp.
bool IsDocTimeStamp(const TPDFDictionary* dict) {
  return NameOf(dict->FindValueByKeyName("Type", false)) == "DocTimeStamp" ||
         NameOf(dict->FindValueByKeyName("SubFilter", false)) == "ETSI.RFC3161";
}

bool IsFieldOrWidget(const TPDFDictionary* dict) {
  if (!dict) return false;
  if (NameOf(dict->FindValueByKeyName("Subtype", false)) == "Widget") return true;
  // /T alone does not make a field, because markup annotations use the same key for their title;
  // it needs /Kids, /V or /Parent beside it.
  return dict->Has("FT") ||
         (dict->Has("T") && (dict->Has("Kids") || dict->Has("V") || dict->Has("Parent")));
}

// Widgets and fields are shut out first, so that a form field can never be judged under the rules
// for annotations. /Rect stands in for the optional /Type.
bool IsAnnotation(const TPDFDictionary* dict) {
  return dict && dict->Has("Subtype") && !IsFieldOrWidget(dict) &&
         (NameOf(dict->FindValueByKeyName("Type", false)) == "Annot" || dict->Has("Rect"));
}

// A value for the report: text strings decoded, names with their slash, others as PDF text;
// cut to a readable length.
std::string ValueText(const TPDFObject* value) {
  constexpr size_t kMax = 200;
  std::string text;
  if (!value)
    text = "(none)";
  else if (value->IsString())
    text = "\"" + TextOf(value) + "\"";
  else if (value->IsName())
    text = "/" + NameOf(value);
  else
    text = value->Output();
  if (text.size() > kMax) {
    // Moves the cut back to the start of a UTF-8 character, since continuation bytes have the form
    // 10xxxxxx. If a two-byte character fills positions 199 and 200, the cut goes from 200 to 199
    // and the character is dropped whole.
    size_t cut = kMax;
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
    text = text.substr(0, cut) + "...";
  }
  return text;
}

// Seen from the signed revision: added means no object could be had under the number there,
// removed means none can be had now.
enum TChangeKind { ckAdded, ckChanged, ckRemoved };

// Serves one comparison. Run moves the list of changes out of the object, so it is called once,
// and AnyRefusedUnlisted has its answer only after that.
class TChangeAnalysis {
 public:
  // Apart from the number, the arguments are kept as references and must outlive the analysis.
  // `arena` has to be the one both revisions parse into, or Release would clear the wrong objects.
  TChangeAnalysis(TRevision& before, TRevision& after, TPDFStructure& arena,
                  int32_t signatureObjNum, const TPDFSignaturePermissions& permissions,
                  const TPDFLimits& limits)
      : FBefore(before),
        FAfter(after),
        FArena(arena),
        FSignatureNum(signatureObjNum),
        FPermissions(permissions),
        FLimits(limits) {}

  std::vector<TPDFLaterChange> Run() {
    // On false the list already holds a refused entry saying that the comparison was cut short;
    // classifying a partial set would give misleading findings.
    if (!FindChangedNumbers()) return std::move(FChanges);
    if (FChanged.empty()) return std::move(FChanges);
    // The numbers of the special objects must be known before the loop below, because Classify
    // recognises them by number. They stay 0 when absent, and 0 never enters FOrder since
    // TRevision::Get answers null for it in both revisions.
    FRoot = FAfter.TrailerRef("Root");
    if (FRoot != FBefore.TrailerRef("Root"))
      Add(ccOther, "the document catalog was replaced by another object");
    FInfo = FAfter.TrailerRef("Info");
    const int32_t oldInfo = FBefore.TrailerRef("Info");
    if (oldInfo != FInfo) Add(ccMetadata, "the document information dictionary was replaced");
    // Only numbers are kept from the catalog, as the Release that follows may free it. A form or
    // store written directly into the catalog leaves its number at 0 and is handled by
    // ClassifyCatalog.
    if (TPDFDictionary* catalog = FAfter.Dict(FRoot)) {
      FMetadata = RefNum(catalog->FindValueByKeyName("Metadata", false));
      FDSS = RefNum(catalog->FindValueByKeyName("DSS", false));
      FAcroForm = RefNum(catalog->FindValueByKeyName("AcroForm", false));
    }
    Release();
    // Walks FOrder and not FChanged, whose hash order would make the report's order arbitrary.
    for (const auto& [num, kind] : FOrder) Classify(num, kind);
    Reach();
    // Has to come after Reach: until then the new appearance streams, fonts and certificates that
    // belong to a classified change still look unexplained.
    for (const auto& [num, kind] : FOrder) {
      if (FExplained.count(num)) continue;
      const char* how = kind == ckAdded ? "added" : kind == ckRemoved ? "removed" : "changed";
      Add(ccOther,
          "object " + std::to_string(num) + " " + how + ", which no permitted change accounts for");
    }
    if (FDropped > 0) {
      // Goes straight into the list, because Add would find it full and count this line as dropped
      // too. The entry is marked as not permitted.
      FChanges.push_back(
          {ccOther, std::to_string(FDropped) + " further changes not listed", false});
    }
    return std::move(FChanges);
  }

 private:
  static int32_t RefNum(const TPDFObject* value) {
    return value && value->IsIndRef() ? static_cast<const TPDFIndRef*>(value)->ObjNum : 0;
  }
  // Clears the shared arena once it holds more than 200 objects, which ends every pointer obtained
  // from either revision. Call it only between objects, when nothing but numbers is carried over;
  // the methods that Classify calls hold such pointers and must not use it.
  void Release() {
    if (FArena.GetObjectCount() > 200) FArena.Clear();
  }

  // The one place where class and field lock become a verdict: a change is permitted when its
  // class is allowed and it touches no locked field. Once the list is full the text is dropped,
  // but a refusal is still remembered.
  void Add(TPDFChangeClass type, std::string what, bool locked = false) {
    if (FChanges.size() >= size_t(FLimits.MaxListedChanges)) {
      // The verdict must not depend on which changes were listed.
      if (!FPermissions.Allows(type) || locked) FAnyRefused = true;
      ++FDropped;
      return;
    }
    FChanges.push_back({type, std::move(what), FPermissions.Allows(type) && !locked});
  }

  // The numbers whose objects differ between the two revisions: entries compared first,
  // objects parsed only where the entries differ.
  bool FindChangedNumbers() {
    // Merges the two tables in step, which requires both to be sorted by object number.
    const std::vector<TPDFXRefEntry>& before = FBefore.Reader().Entries();
    const std::vector<TPDFXRefEntry>& after = FAfter.Reader().Entries();
    size_t i = 0, k = 0;
    auto usable = [](const TPDFXRefEntry* e) { return e && (e->InUse() || e->Compressed()); };
    while (i < before.size() || k < after.size()) {
      const TPDFXRefEntry* b = i < before.size() ? &before[i] : nullptr;
      const TPDFXRefEntry* a = k < after.size() ? &after[k] : nullptr;
      int32_t num;
      // The smaller number advances alone and the other side is set to null for this round. With
      // 3, 5 before and 3, 4, 5 after, the rounds are 3 with 3, then 4 only in the later table,
      // then 5 with 5.
      if (b && (!a || b->ObjNum < a->ObjNum)) {
        num = b->ObjNum, a = nullptr, ++i;
      } else if (a && (!b || a->ObjNum < b->ObjNum)) {
        num = a->ObjNum, b = nullptr, ++k;
      } else {
        num = a->ObjNum, ++i, ++k;
      }
      // A number that is free in both revisions, or free in one and absent from the other, has no
      // object to compare.
      if (!usable(b) && !usable(a)) continue;
      // An incremental update leaves untouched entries at their old offsets, so this test spares
      // parsing most of a large file that was changed only a little.
      if (usable(b) && usable(a) && SameEntry(*b, *a)) continue;
      TPDFObject* old = usable(b) ? FBefore.Get(num) : nullptr;
      TPDFObject* now = usable(a) ? FAfter.Get(num) : nullptr;
      const bool same = Same(old, now);
      Release();
      // An object rewritten at a new offset with equal content is no change, and neither is a
      // number under which no object can be had in either revision.
      if (same) continue;
      // Reached when one more difference turns up after the limit is used up. The entry is
      // refused, since what lies beyond is unknown.
      if (FOrder.size() >= size_t(FLimits.MaxChangedObjects)) {
        FChanges.push_back({ccOther,
                            "more than " + std::to_string(FLimits.MaxChangedObjects) +
                                " objects changed after signing; the rest were not compared",
                            false});
        return false;
      }
      // Only tests the pointers for null, as the Release above may already have freed what they
      // point to.
      const TChangeKind kind = !old ? ckAdded : !now ? ckRemoved : ckChanged;
      // The map answers "did this number change, and how" during classification and the walk; the
      // vector keeps the ascending order for the report.
      FChanged.emplace(num, kind);
      FOrder.emplace_back(num, kind);
    }
    return true;
  }

  // Entries that name the same stored bytes: an object at the same place of the signed
  // revision, or the same item of an object stream that did not change itself.
  bool SameEntry(const TPDFXRefEntry& b, const TPDFXRefEntry& a) const {
    // False means only that the objects must be parsed and compared, not that they differ. Equal
    // offsets are proof enough because the signed revision is the beginning of the final file.
    if (b.Type != a.Type) return false;
    if (b.InUse()) return b.Offset == a.Offset && b.GenNum == a.GenNum;
    // The same place in the same stream number is not sufficient: if object 12 is item 3 of stream
    // 40 in both tables but an update rewrote stream 40, the container's offset differs and object
    // 12 is compared in full.
    if (b.ObjStmNum != a.ObjStmNum || b.Index != a.Index) return false;
    const TPDFXRefEntry* sb = FBefore.Reader().Entry(b.ObjStmNum);
    const TPDFXRefEntry* sa = FAfter.Reader().Entry(a.ObjStmNum);
    return sb && sa && sb->InUse() && sa->InUse() && sb->Offset == sa->Offset &&
           sb->GenNum == sa->GenNum;
  }

  // The fully qualified name of a field and its type (/FT, inherited), read in `rev`.
  void FieldFacts(TRevision& rev, TPDFDictionary* dict, std::string& name, std::string& type) {
    name.clear();
    type.clear();
    std::unordered_set<int32_t> seen;
    // Climbs from the field to its ancestors, putting each name in front: "Street" under "Address"
    // gives "Address.Street". Widgets without /T add nothing, and the nearest /FT wins, which is
    // how the type is inherited. The depth limit and `seen` end the climb in a looped parent
    // chain.
    for (int depth = 0; dict && depth < FLimits.MaxParentChain; ++depth) {
      const std::string own = TextOf(dict->FindValueByKeyName("T", false));
      if (!own.empty()) name = name.empty() ? own : own + "." + name;
      if (type.empty()) type = NameOf(dict->FindValueByKeyName("FT", false));
      const int32_t parent = RefNum(dict->FindValueByKeyName("Parent", false));
      if (!parent || !seen.insert(parent).second) break;
      dict = rev.Dict(parent);
    }
    if (name.empty()) name = "(no name)";
  }

  // Marks a number as accounted for, so that Run adds no "other" entry for it. With `reachFrom` it
  // also becomes a starting point for Reach, and `reachChanged` lets objects rewritten in place
  // below it belong to it as well.
  void Explain(int32_t num, bool reachFrom, bool reachChanged = false) {
    FExplained.insert(num);
    if (reachFrom) FReachRoots.emplace_back(num, reachChanged);
  }

  // The new objects a direct value refers to (a form's resources, a store held in the
  // catalog) belong to the change that set it.
  void ExplainNewIn(const TPDFObject* value, int depth = 0) {
    if (!value || depth > kMaxCompareDepth) return;
    // Stops at a reference and leaves its target to Reach. Only added objects are excused: one
    // that existed when the document was signed and was changed has to be accounted for elsewhere.
    // This signature's own dictionary is never excused by a reference to it.
    if (value->IsIndRef()) {
      const int32_t target = static_cast<const TPDFIndRef*>(value)->ObjNum;
      const auto changed = FChanged.find(target);
      if (changed != FChanged.end() && changed->second == ckAdded && target != FSignatureNum)
        Explain(target, true);
    } else if (value->IsArray()) {
      const auto* array = static_cast<const TPDFArray*>(value);
      for (size_t i = 0; i < array->Count(); ++i) ExplainNewIn(array->Item(i), depth + 1);
    } else if (value->IsDictionary()) {
      for (const TPDFDictionary::Entry& e : static_cast<const TPDFDictionary*>(value)->Entries)
        ExplainNewIn(e.Value, depth + 1);
    }
  }

  // Tries the rules from strict to general, and the first that fits decides. Roles known by number
  // come before guesses from the dictionary's shape, so a catalog or form is not judged by the
  // keys it happens to carry.
  void Classify(int32_t num, TChangeKind kind) {
    Release();
    TPDFObject* nowObj = kind == ckRemoved ? nullptr : FAfter.Get(num);
    TPDFObject* oldObj = kind == ckAdded ? nullptr : FBefore.Get(num);
    auto dictOf = [](TPDFObject* obj) -> TPDFDictionary* {
      if (obj && obj->IsStream()) return static_cast<TPDFStream*>(obj)->Dictionary();
      return obj ? obj->AsDictionary() : nullptr;
    };
    TPDFDictionary* now = dictOf(nowObj);
    TPDFDictionary* old = dictOf(oldObj);
    const std::string objName = "object " + std::to_string(num);

    // Comes first so that no milder rule can take a signature dictionary. Any change to this
    // signature's object counts, and so does one to another signature that already had its
    // /ByteRange in the signed revision.
    if (num == FSignatureNum || (IsSignatureDict(old) && old && old->Has("ByteRange"))) {
      Add(ccOther, num == FSignatureNum
                       ? "this signature's dictionary (" + objName + ") was redefined"
                       : "the signature dictionary " + objName + " was redefined");
      Explain(num, false);
      return;
    }
    if (num == FRoot) return ClassifyCatalog(num, old, now);
    if (num == FAcroForm) return ClassifyForm(num, old, now);
    // The former information dictionary is checked too: when the trailer moves to a new object,
    // the old one may be freed or altered in the same update.
    if (num == FInfo || num == FBefore.TrailerRef("Info")) {
      Add(ccMetadata, "the document information changed");
      return Explain(num, false);
    }
    if (num == FMetadata && nowObj && nowObj->IsStream()) {
      Add(ccMetadata, "the XMP metadata changed");
      return Explain(num, false);
    }
    if (num == FDSS) {
      Add(ccValidationData,
          "the document security store " + std::string(kind == ckAdded ? "added" : "changed"));
      return Explain(num, true);
    }
    if (IsSignatureDict(now) && kind == ckAdded)
      return Explain(num, true);  // listed with its field
    // An update's own cross-reference stream and the object streams that carry its objects
    // are its structure; the objects they carry are compared one by one.
    if (nowObj && nowObj->IsStream() && (!oldObj || oldObj->IsStream())) {
      // `now` cannot be null here, as the object is a stream. An object that was something else in
      // the signed revision and became a stream is kept out by the condition above.
      const std::string type = NameOf(now->FindValueByKeyName("Type", false));
      if (type == "XRef" || type == "ObjStm") return Explain(num, false);
    }
    // Looks at both revisions, so a page that lost its /Type or was freed is still judged as a
    // page.
    if ((now && NameOf(now->FindValueByKeyName("Type", false)) == "Page") ||
        (old && NameOf(old->FindValueByKeyName("Type", false)) == "Page"))
      return ClassifyPage(num, old, now);
    if (IsFieldOrWidget(now) || IsFieldOrWidget(old)) return ClassifyField(num, kind, old, now);
    if (IsAnnotation(now) || IsAnnotation(old)) {
      const std::string subtype = NameOf((now ? now : old)->FindValueByKeyName("Subtype", false));
      const char* how = kind == ckAdded ? "added" : kind == ckRemoved ? "removed" : "changed";
      Add(ccAnnotation, "a /" + subtype + " annotation (" + objName + ") " + how);
      return Explain(num, true);
    }
    TPDFArray* nowArray = nowObj ? nowObj->AsArray() : nullptr;
    TPDFArray* oldArray = oldObj ? oldObj->AsArray() : nullptr;
    // Covers lists stored as objects of their own, such as an indirect /Annots or /Fields. If
    // ClassifyList answers false, the number stays unexplained and Run reports it as well.
    if (nowArray && oldArray) {
      if (ClassifyList(*oldArray, *nowArray, objName)) Explain(num, false);
      return;
    }
    // Anything else must be reached from a permitted change (Reach), or it is "other".
  }

  void ClassifyCatalog(int32_t num, TPDFDictionary* old, TPDFDictionary* now) {
    // Explained without being a root for Reach: otherwise a new object hung under any catalog key
    // would be excused. Only the keys below that call ExplainNewIn pass this on.
    Explain(num, false);
    if (!now) return Add(ccOther, "the document catalog was removed");
    for (const std::string& key : ChangedKeys(old, now)) {
      if (key == "AcroForm") {
        TPDFObject* before = old ? old->FindValueByKeyName("AcroForm", false) : nullptr;
        TPDFObject* after = now->FindValueByKeyName("AcroForm", false);
        if (after && after->IsDictionary()) {
          // The earlier form may have been direct, indirect or absent; the last gives null, and
          // ClassifyFormDict then treats the form's keys as new.
          ClassifyFormDict(before && before->IsDictionary() ? before->AsDictionary()
                                                            : FBefore.Dict(RefNum(before)),
                           after->AsDictionary());
        } else if (!after || !after->IsIndRef()) {
          Add(ccOther, "the catalog's interactive form was removed");
        } else if (before && !FChanged.count(RefNum(after))) {
          // Classify visits changed objects only, so a switch to a form object that was left as it
          // was has to be reported here.
          Add(ccOther, "the catalog's interactive form was replaced by another object");
        }
        // A new form object is judged as the form (FAcroForm).
      } else if (key == "DSS" || key == "Extensions") {
        Add(ccValidationData, key == "DSS" ? "the document security store set"
                                           : "the catalog's extension levels changed");
        // Excuses the new objects under the key, such as the certificates and revocation data of a
        // store written directly in the catalog.
        ExplainNewIn(now->FindValueByKeyName(key, false));
      } else if (key == "Metadata") {
        Add(ccMetadata, "the catalog's XMP metadata set");
      } else {
        // Other catalog keys, /Pages or /OpenAction for instance, can alter what the document
        // shows or does, so a change to them is not tied to any permitted class.
        Add(ccOther, "the catalog's /" + key + " changed");
      }
    }
  }

  void ClassifyForm(int32_t num, TPDFDictionary* old, TPDFDictionary* now) {
    Explain(num, false);
    if (!now) return Add(ccOther, "the interactive form was removed");
    ClassifyFormDict(old, now);
  }

  void ClassifyFormDict(TPDFDictionary* old, TPDFDictionary* now) {
    // A null `old` makes the keys of a new form count as changed. A form created by a first
    // signature with /Fields and /SigFlags adds no "other" entry for those keys themselves, while
    // a key such as /NeedAppearances does.
    for (const std::string& key : ChangedKeys(old, now)) {
      if (key == "SigFlags" || key == "DR" || key == "DA") {
        // Set with a signature or a filled field; new fonts of the resources belong to it.
        ExplainNewIn(now->FindValueByKeyName(key, false));
        continue;
      }
      if (key != "Fields") {
        Add(ccOther, "the interactive form's /" + key + " changed");
        continue;
      }
      TPDFObject* before = old ? old->FindValueByKeyName("Fields", false) : nullptr;
      TPDFObject* after = now->FindValueByKeyName("Fields", false);
      TPDFArray* beforeList = before && before->IsArray() ? before->AsArray() : nullptr;
      TPDFArray* afterList = after && after->IsArray() ? after->AsArray() : nullptr;
      // The earlier list may be an object of its own; it is resolved so that a move from an
      // indirect to a direct array is compared by content.
      if (!beforeList && before) {
        TPDFObject* resolved = FBefore.Follow(before);
        beforeList = resolved ? resolved->AsArray() : nullptr;
      }
      if (afterList) {
        // An empty array stands in for a missing earlier list, so that its fields are judged as
        // additions. The array needs a structure to belong to, which must live as long as it does.
        TPDFStructure empty(FLimits);
        TPDFArray none(&empty);
        ClassifyList(beforeList ? *beforeList : none, *afterList, "the form's field list");
      } else if (!after || !FChanged.count(RefNum(after))) {
        Add(ccOther, "the form's field list was replaced");
      }
    }
  }

  // A list of annotations or fields (a page's /Annots, the form's /Fields): what was added
  // must be new (and is judged as itself), what was removed is reported. Answers whether
  // the list held only such references.
  bool ClassifyList(TPDFArray& before, TPDFArray& after, const std::string& what) {
    // Compares membership, so order and repetition are ignored. From {5, 6} to {6, 9}, object 9 is
    // skipped if it is among the changed numbers and judged as itself, while 5 is looked up in the
    // signed revision and reported as removed.
    std::unordered_set<int32_t> was, is;
    for (size_t i = 0; i < before.Count(); ++i) was.insert(RefNum(before.Item(i)));
    for (size_t i = 0; i < after.Count(); ++i) is.insert(RefNum(after.Item(i)));
    // RefNum gives 0 for an item written directly in the list; such items have no number to match,
    // so the list as a whole is reported.
    if (was.count(0) || is.count(0)) {
      Add(ccOther, what + " changed");
      return false;
    }
    // Matters when the list is an object of its own: false makes Classify leave that object
    // unexplained. The other callers ignore the answer, as the findings are already listed.
    bool fine = true;
    for (int32_t num : is) {
      if (was.count(num) || FChanged.count(num)) continue;
      // An object of the signed revision that nothing showed before.
      TPDFDictionary* dict = FAfter.Dict(num);
      if (IsAnnotation(dict)) {
        Add(ccAnnotation, "an annotation of the signed revision (object " + std::to_string(num) +
                              ") was put on a page");
      } else {
        Add(ccOther,
            "object " + std::to_string(num) + " of the signed revision was added to " + what);
        fine = false;
      }
    }
    for (int32_t num : was) {
      if (is.count(num)) continue;
      // Read from the signed revision, since the object may be freed in the final file.
      TPDFDictionary* dict = FBefore.Dict(num);
      if (IsAnnotation(dict)) {
        Add(ccAnnotation, "an annotation (object " + std::to_string(num) + ") was removed");
      } else if (IsFieldOrWidget(dict)) {
        std::string name, type;
        FieldFacts(FBefore, dict, name, type);
        Add(ccOther, "the form field \"" + name + "\" was removed from " + what);
      } else {
        Add(ccOther, "object " + std::to_string(num) + " was removed from " + what);
        fine = false;
      }
    }
    return fine;
  }

  void ClassifyPage(int32_t num, TPDFDictionary* old, TPDFDictionary* now) {
    // Not a root for Reach, so a new content stream or font put on the page is not excused by the
    // page's own change.
    Explain(num, false);
    const std::string page = "the page (object " + std::to_string(num) + ")";
    if (!now || !old) return Add(ccOther, page + (now ? " was added" : " was removed"));
    std::vector<std::string> keys = ChangedKeys(old, now);
    const auto annots = std::find(keys.begin(), keys.end(), "Annots");
    // /Annots is judged item by item and taken out of the keys, so that what remains is a change
    // to the page itself. An indirect list rewritten under its old number does not appear here,
    // because the reference is equal; Classify meets that array as its own object.
    if (annots != keys.end()) {
      keys.erase(annots);
      TPDFObject* before = FBefore.Follow(old->FindValueByKeyName("Annots", false));
      TPDFObject* after = FAfter.Follow(now->FindValueByKeyName("Annots", false));
      TPDFStructure empty(FLimits);
      TPDFArray none(&empty);
      TPDFArray* beforeList = before && before->IsArray() ? before->AsArray() : &none;
      if (after && after->IsArray())
        ClassifyList(*beforeList, *after->AsArray(), page + "'s annotations");
      else
        Add(ccAnnotation, page + "'s annotations were removed");
    }
    if (!keys.empty()) Add(ccOther, page + ": " + KeyList(keys) + " changed");
  }

  void ClassifyField(int32_t num, TChangeKind kind, TPDFDictionary* old, TPDFDictionary* now) {
    std::string name, type;
    // A removed field has its name only in the signed revision; otherwise the final file's name is
    // used, as a reader sees it now.
    FieldFacts(kind == ckRemoved ? FBefore : FAfter, kind == ckRemoved ? old : now, name, type);
    const std::string field = "\"" + name + "\"";
    if (kind == ckRemoved) {
      Add(ccOther, "the form field " + field + " was removed");
      return Explain(num, false);
    }
    TPDFDictionary* value = FAfter.Dict(RefNum(now->FindValueByKeyName("V", false)));
    if (type == "Sig") {
      const bool timeStamp = value && IsDocTimeStamp(value);
      TPDFObject* before = old ? old->FindValueByKeyName("V", false) : nullptr;
      TPDFObject* after = now->FindValueByKeyName("V", false);
      std::vector<std::string> keys = ChangedKeys(old, now);
      // Signing means going from no value to some value. Replacing a value that was already there
      // does not qualify and ends as "other" below.
      const bool valueSet = (!before || before->IsNull()) && after;
      const bool onlyFilling = std::all_of(keys.begin(), keys.end(), [](const std::string& k) {
        return k == "V" || k == "AP" || k == "AS" || k == "F" || k == "Lock" || k == "SV";
      });
      // Setting /V and /AP on an empty field counts as signing it; if /Rect changes in the same
      // step, the key is outside the list above and the whole change is "other".
      if (kind == ckAdded || (valueSet && onlyFilling)) {
        // A document time stamp is classed as validation data, so it stays permitted at
        // certification level 1, where a further signature is refused.
        if (timeStamp)
          Add(ccValidationData, "a document time stamp in the field " + field);
        else
          Add(ccSignatureAdded,
              std::string(kind == ckAdded ? "the signature field " : "the field ") + field +
                  (after ? " signed" : " added"));
        // Leads Reach to the new signature dictionary and appearance. Objects of the signed
        // revision that were altered in place are not covered.
        return Explain(num, true);
      }
      Add(ccOther, "the signature field " + field + " changed (" + KeyList(keys) + ")");
      return Explain(num, false);
    }
    if (kind == ckAdded) {
      // Adding a field other than a signature field is a change to the form, not a filling of it.
      Add(ccOther, "the form field " + field + " was added");
      return Explain(num, false);
    }
    const std::vector<std::string> keys = ChangedKeys(old, now);
    // /AS counts as a value because a check box or radio button widget shows its state there,
    // while /V may sit in the parent field.
    const bool valueChanged = std::find(keys.begin(), keys.end(), "V") != keys.end() ||
                              std::find(keys.begin(), keys.end(), "AS") != keys.end();
    const bool onlyFilling = std::all_of(keys.begin(), keys.end(), [](const std::string& k) {
      return k == "V" || k == "AS" || k == "AP" || k == "MK";
    });
    if (valueChanged && onlyFilling) {
      // /V is reported when it changed, and /AS only when it is the sole sign of the new state.
      const bool asState = std::find(keys.begin(), keys.end(), "V") == keys.end();
      const char* key = asState ? "AS" : "V";
      TPDFObject* before = FBefore.Follow(old->FindValueByKeyName(key, false));
      const std::string was = ValueText(before);
      TPDFObject* after = FAfter.Follow(now->FindValueByKeyName(key, false));
      // The lock is passed separately: a filled field that the signature locks is refused even
      // where the certification level allows filling. A typical text is: the field "Name" filled:
      // "Ann" -> "Bob".
      Add(ccFormFilled, "the field " + field + " filled: " + was + " -> " + ValueText(after),
          FPermissions.Locks(name));
      // The last argument admits objects changed in place, as a filled field's appearance stream
      // is often rewritten under its old number.
      return Explain(num, true, true);
    }
    // A new appearance over an unchanged value could make the page show something the field does
    // not hold, so it is not taken as filling.
    if (!valueChanged && std::find(keys.begin(), keys.end(), "AP") != keys.end() && onlyFilling)
      Add(ccOther, "the appearance of the field " + field + " changed while its value did not");
    else
      Add(ccOther, "the form field " + field + " changed (" + KeyList(keys) + ")");
    Explain(num, false);
  }

  // New objects reached from a permitted change belong to it (a signature's widget
  // appearance, the store's certificates). Objects of the signed revision changed in place
  // belong only to a filled field's appearance; anywhere else they are "other".
  void Reach() {
    size_t visited = 0;
    std::vector<std::pair<int32_t, bool>> pending = FReachRoots;
    std::unordered_set<int32_t> walked;
    // The limit bounds the number of objects walked. Those not reached stay unexplained and are
    // reported, so hitting it can only add findings. `walked` keeps reference cycles from
    // repeating.
    while (!pending.empty() && visited < size_t(FLimits.MaxChangeReach)) {
      const auto [num, allowChanged] = pending.back();
      pending.pop_back();
      if (!walked.insert(num).second) continue;
      ++visited;
      // Safe at this point only: `pending` holds numbers, while the inner stack holds pointers
      // into the arena and lives for a single object.
      Release();
      TPDFObject* obj = FAfter.Get(num);
      std::vector<const TPDFObject*> stack{obj};
      while (!stack.empty()) {
        const TPDFObject* value = stack.back();
        stack.pop_back();
        // When the stack grows past the limit, values are dropped without being looked at, which
        // leaves their targets unexplained rather than excused.
        if (!value || stack.size() > size_t(FLimits.MaxChangeReach)) continue;
        if (value->IsIndRef()) {
          const int32_t target = static_cast<const TPDFIndRef*>(value)->ObjNum;
          const auto changed = FChanged.find(target);
          // Follows changed objects alone, and those not yet explained. This signature's
          // dictionary is left to its own rule in Classify.
          if (changed == FChanged.end() || FExplained.count(target) || target == FSignatureNum)
            continue;
          // If an appearance stream 20 was rewritten in place, a filled field that refers to it
          // explains it, but a newly signed field does not, and Run then reports object 20.
          if (changed->second != ckAdded && !allowChanged) continue;
          FExplained.insert(target);
          // The right to include changed objects is handed down, so resources below a filled
          // field's appearance are treated as the appearance is.
          pending.emplace_back(target, allowChanged);
        } else if (value->IsArray()) {
          const auto* array = static_cast<const TPDFArray*>(value);
          for (size_t i = 0; i < array->Count(); ++i) stack.push_back(array->Item(i));
        } else if (value->IsDictionary()) {
          for (const TPDFDictionary::Entry& e :
               static_cast<const TPDFDictionary*>(value)->Entries) {
            // A field's parent and a widget's page are judged as themselves.
            if (e.Key && (e.Key->FValue == "Parent" || e.Key->FValue == "P")) continue;
            stack.push_back(e.Value);
          }
        } else if (value->IsStream()) {
          stack.push_back(static_cast<const TPDFStream*>(value)->Dictionary());
        }
      }
    }
  }

 public:
  // True after Run when a change left out of the full list was not permitted, so the caller can
  // still add a refusal.
  bool AnyRefusedUnlisted() const { return FAnyRefused; }

 private:
  TRevision& FBefore;
  TRevision& FAfter;
  // Holds the parsed objects of both revisions; see Release for how long they last.
  TPDFStructure& FArena;
  int32_t FSignatureNum;
  const TPDFSignaturePermissions& FPermissions;
  const TPDFLimits& FLimits;
  // Object numbers in the final file, 0 when the entry is absent or is no reference.
  int32_t FRoot = 0, FInfo = 0, FMetadata = 0, FDSS = 0, FAcroForm = 0;
  std::unordered_map<int32_t, TChangeKind> FChanged;
  std::vector<std::pair<int32_t, TChangeKind>> FOrder;  // by number
  // Numbers that already have a finding, or belong to one, and need no "other" entry.
  std::unordered_set<int32_t> FExplained;
  std::vector<std::pair<int32_t, bool>> FReachRoots;  // and whether changed objects may belong
  std::vector<TPDFLaterChange> FChanges;
  size_t FDropped = 0;
  bool FAnyRefused = false;
};

// Bytes after the last "%%EOF" other than white space: written after the last revision,
// read by no reader that follows the cross-reference data.
int64_t UnattachedBytes(TPDFByteSource& source) {
  const int64_t size = source.Size();
  // Searches backwards through the last 1,048,576 bytes at most; without a mark there the answer
  // is 0.
  const int64_t eof =
      source.FindBackward("%%EOF", size, std::max<int64_t>(0, size - (int64_t(1) << 20)));
  if (eof < 0) return 0;
  int64_t first = -1;  // the first byte that is not white space
  // Starts behind the five characters of the mark. In a file of 1000 bytes with the mark at 980, a
  // line feed at 985 and other data from 986, the answer is 14: white space after the first loose
  // byte is counted too.
  for (int64_t pos = eof + 5; pos < size && first < 0; pos += 4096) {
    const std::string_view piece = source.Read(pos, 4096);
    if (piece.empty()) break;
    for (size_t i = 0; i < piece.size() && first < 0; ++i)
      if (!IsPDFWhiteSpace(static_cast<unsigned char>(piece[i]))) first = pos + int64_t(i);
  }
  return first < 0 ? 0 : size - first;
}

}  // namespace

// Answers the changes made after byte `signedEnd`, with an empty list meaning none were found.
// `crypt` is null for a file that needs no decryption. Where a comparison is impossible the list
// holds a refused entry instead, so a failure is never taken for an unchanged document.
std::vector<TPDFLaterChange> FindLaterChanges(TPDFByteSource& source, TRevadIZOReader& finalReader,
                                              const TRevadIZOInfo* crypt, int64_t signedEnd,
                                              int32_t signatureObjNum,
                                              const TPDFSignaturePermissions& permissions,
                                              const TPDFLimits& limits) {
  std::vector<TPDFLaterChange> changes;
  // The signed part reaches the end of the file, so nothing can have been added after it.
  if (signedEnd >= source.Size()) return changes;
  // Rebuilt cross-reference data is a guess at which objects count, and a comparison based on it
  // could miss or invent changes.
  if (finalReader.Repaired()) {
    changes.push_back(
        {ccOther,
         "the final document's cross-reference data is damaged, so its changes cannot be told",
         false});
    return changes;
  }
  // Declared before the reader that uses it, so it is destroyed after it.
  TPrefixSource prefix(source, signedEnd);
  TRevadIZOReader signedReader(prefix, limits);
  // The prefix must open as a complete document with intact cross-reference data; otherwise there
  // is no dependable state to compare with.
  if (signedReader.FErrorCode != ecNone || signedReader.Repaired()) {
    changes.push_back(
        {ccOther, "the signed revision has no cross-reference data of its own at its end", false});
    return changes;
  }
  // Object streams of an encrypted file decrypt with the file's keys in either revision.
  signedReader.FIsEncrypted = finalReader.FIsEncrypted;
  // Has to be in place before the analysis asks for its first object, as one may lie in an
  // encrypted object stream.
  signedReader.FOnObjStreamDecrypt = finalReader.FOnObjStreamDecrypt;
  TPDFStructure arena(limits);
  TRevision before(signedReader, crypt, arena);
  TRevision after(finalReader, crypt, arena);
  TChangeAnalysis analysis(before, after, arena, signatureObjNum, permissions, limits);
  changes = analysis.Run();
  // Keeps the verdict right when the list overflowed: a refusal among the dropped entries still
  // shows up as one.
  if (analysis.AnyRefusedUnlisted())
    changes.push_back({ccOther, "an unlisted change is not permitted", false});
  // Checked apart from the objects, since bytes behind the last revision appear in no
  // cross-reference entry. The entry is always permitted, in line with Allows.
  if (const int64_t loose = UnattachedBytes(source); loose > 0)
    changes.push_back(
        {ccUnattachedBytes,
         std::to_string(loose) + " bytes after the last revision belong to no revision", true});
  return changes;
}

}  // namespace tessaly
