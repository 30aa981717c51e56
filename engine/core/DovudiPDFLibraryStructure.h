// The PDF object model: the nine object kinds, the arena that owns them
// (TPDFStructure), their exact text form, and the lenient syntax parser.
//
// Ownership: the arena owns every object made through it. Containers hold
// their children by pointer and count themselves as holders of each child; an
// object is freed by RemoveObject only when no container holds it, so children
// may be shared freely between parents. All of this is O(1) per object.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/DovudiPDFLibraryLimits.h"

namespace tessaly {

enum TPDFStringMode { smLiteral = 0, smHex = 1 };

class TPDFStructure;
class TPDFDictionary;
class TPDFArray;
class TPDFStream;
class TPDFName;
class TPDFNumeric;
class TPDFString;
class TPDFIndRef;
class TPDFBoolean;
class TPDFNull;

class TPDFObject {
 public:
  explicit TPDFObject(TPDFStructure* owner, char spyType) : FOwner(owner), SpyType(spyType) {}
  virtual ~TPDFObject() = default;
  TPDFObject(const TPDFObject&) = delete;
  TPDFObject& operator=(const TPDFObject&) = delete;

  TPDFStructure* FOwner;
  bool FIsIndirect = false;
  int32_t FIndObjNum = 0;
  int32_t FIndGenNum = 0;
  bool FChanged = false;
  const char SpyType;

  // True when the object (or, for containers, anything in it) was changed.
  virtual bool HasChanged() const { return FChanged; }
  // Appends the object's PDF text to `out`.
  virtual void OutputTo(std::string& out) const = 0;
  std::string Output() const;
  // Releases the object and, for containers, every child no one else holds.
  void Purge();
  virtual void ShiftIndRef(int32_t offset, bool zeroGen = false) {
    (void)offset;
    (void)zeroGen;
  }
  virtual bool HasChild(const TPDFObject* child) const {
    (void)child;
    return false;
  }

  // A holder keeps the object alive: RemoveObject leaves held objects alone.
  void Hold() { ++FHolders; }
  void Release() { --FHolders; }
  int32_t HolderCount() const { return FHolders; }

  bool IsNull() const { return SpyType == '0'; }
  bool IsBoolean() const { return SpyType == 'B'; }
  bool IsNumeric() const { return SpyType == 'n'; }
  bool IsString() const { return SpyType == 's'; }
  bool IsName() const { return SpyType == 'N'; }
  bool IsArray() const { return SpyType == 'A'; }
  bool IsDictionary() const { return SpyType == 'D'; }
  bool IsStream() const { return SpyType == 'S'; }
  bool IsIndRef() const { return SpyType == 'I'; }

  // Checked downcasts: nullptr when the object is of another kind.
  TPDFDictionary* AsDictionary();
  TPDFArray* AsArray();
  TPDFStream* AsStream();
  TPDFName* AsName();
  TPDFNumeric* AsNumeric();
  TPDFString* AsString();
  TPDFIndRef* AsIndRef();
  TPDFBoolean* AsBoolean();

  // Follows references (through the arena's lookup) until a direct object is
  // reached; none for a dangling reference. Bounded against reference loops.
  TPDFObject* Resolve();

 protected:
  friend class TPDFStructure;
  friend class TPDFDictionary;
  friend class TPDFArray;
  friend class TPDFStream;
  // Releases every direct child and forgets it; released children are
  // appended to `released` when given (once per distinct child).
  virtual void DetachChildren(std::vector<TPDFObject*>* released) { (void)released; }
  int32_t FHolders = 0;   // containers (and document records) holding this object
  size_t FArenaSlot = 0;  // position in the arena's object list
};

class TPDFNull final : public TPDFObject {
 public:
  explicit TPDFNull(TPDFStructure* owner) : TPDFObject(owner, '0') {}
  void OutputTo(std::string& out) const override { out += "null"; }
};

class TPDFBoolean final : public TPDFObject {
 public:
  TPDFBoolean(TPDFStructure* owner, bool value) : TPDFObject(owner, 'B'), FValue(value) {}
  bool FValue;
  void SetTo(bool value) {
    FValue = value;
    FChanged = true;
  }
  void OutputTo(std::string& out) const override { out += FValue ? "true" : "false"; }
};

class TPDFNumeric final : public TPDFObject {
 public:
  TPDFNumeric(TPDFStructure* owner, double value) : TPDFObject(owner, 'n'), FValue(value) {}
  double FValue;
  double AsDouble() const { return FValue; }
  // Rounded to nearest, ties to even; saturates outside the 32-bit range.
  int32_t AsInteger() const;
  int64_t AsInt64() const;
  void SetTo(double value) {
    FValue = value;
    FChanged = true;
  }
  void OutputTo(std::string& out) const override;
};

class TPDFString final : public TPDFObject {
 public:
  TPDFString(TPDFStructure* owner, std::string value, TPDFStringMode mode)
      : TPDFObject(owner, 's'), FValue(std::move(value)), StringMode(mode) {}
  std::string FValue;
  TPDFStringMode StringMode;
  const std::string& AsString() const { return FValue; }
  void SetTo(std::string value) {
    FValue = std::move(value);
    FChanged = true;
  }
  void OutputTo(std::string& out) const override;
};

class TPDFName final : public TPDFObject {
 public:
  TPDFName(TPDFStructure* owner, std::string value)
      : TPDFObject(owner, 'N'), FValue(std::move(value)) {}
  std::string FValue;  // without the slash, escapes decoded
  bool FCommon = false;
  void OutputTo(std::string& out) const override;
};

class TPDFIndRef final : public TPDFObject {
 public:
  TPDFIndRef(TPDFStructure* owner, int32_t objNum, int32_t genNum)
      : TPDFObject(owner, 'I'), ObjNum(objNum), GenNum(genNum) {}
  int32_t ObjNum;
  int32_t GenNum;
  void CopyRef(const TPDFIndRef& source) {
    ObjNum = source.ObjNum;
    GenNum = source.GenNum;
    FChanged = true;
  }
  void OutputTo(std::string& out) const override;
  void ShiftIndRef(int32_t offset, bool zeroGen) override;
};

class TPDFArray final : public TPDFObject {
 public:
  explicit TPDFArray(TPDFStructure* owner) : TPDFObject(owner, 'A') {}
  ~TPDFArray() override;
  std::vector<TPDFObject*> Items;

  size_t Count() const { return Items.size(); }
  TPDFObject* Item(size_t index) const { return index < Items.size() ? Items[index] : nullptr; }
  TPDFObject* operator[](size_t index) const { return Item(index); }
  void Add(TPDFObject* value);
  void Insert(size_t index, TPDFObject* value);
  void Delete(size_t index);  // frees the item through RemoveObject
  void DeleteObj(TPDFObject* obj, bool byOutput);
  void Replace(size_t index, TPDFObject* obj);  // frees the old item
  void ReplaceNoKill(size_t index, TPDFObject* obj);
  void Move(size_t index, size_t newPos);
  void Clear();
  void ReserveItems(size_t count) { Items.reserve(Items.size() + count); }
  bool AllItemsNumeric() const;
  int ItemIndexMatch(const TPDFObject* obj) const;  // by output text, -1 when absent
  bool HasMatchingChild(const TPDFObject* obj) const { return ItemIndexMatch(obj) >= 0; }

  bool HasChanged() const override;
  void OutputTo(std::string& out) const override;
  void ShiftIndRef(int32_t offset, bool zeroGen) override;
  bool HasChild(const TPDFObject* child) const override;

 protected:
  void DetachChildren(std::vector<TPDFObject*>* released) override;
};

class TPDFDictionary final : public TPDFObject {
 public:
  struct Entry {
    TPDFName* Key;
    TPDFObject* Value;
  };
  explicit TPDFDictionary(TPDFStructure* owner) : TPDFObject(owner, 'D') {}
  ~TPDFDictionary() override;
  std::vector<Entry> Entries;

  size_t Count() const { return Entries.size(); }
  // Sets an entry: an existing key keeps its place. The key is a shared common name.
  void Add(std::string_view keyName, TPDFObject* value);
  // As Add, with a key object the caller made (the parser's ordinary names).
  void AddWithKey(TPDFName* key, TPDFObject* value);
  int FindIndexByKeyName(std::string_view key) const;
  TPDFObject* FindValueByKeyName(std::string_view key, bool followRef = true) const;
  TPDFObject* operator[](std::string_view key) const { return FindValueByKeyName(key, true); }
  bool Has(std::string_view key) const { return FindIndexByKeyName(key) >= 0; }
  int32_t IntValue(std::string_view key, int32_t defaultValue) const;
  double NumberValue(std::string_view key, double defaultValue) const;
  std::string StringValue(std::string_view key) const;
  std::string DictType() const;
  void DeleteEntryByKeyName(std::string_view key);
  void PurgeKey(std::string_view key);
  void RenameKey(std::string_view oldName, std::string_view newName);
  void Assign(TPDFDictionary* dict);
  void AddDict(TPDFDictionary* dict);
  void Clear();
  void RemoveKeys();

  bool HasChanged() const override;
  void OutputTo(std::string& out) const override;
  void ShiftIndRef(int32_t offset, bool zeroGen) override;
  bool HasChild(const TPDFObject* child) const override;

 protected:
  void DetachChildren(std::vector<TPDFObject*>* released) override;

 private:
  void SetEntryValue(size_t index, TPDFObject* value);
  void RebuildIndex();
  void EraseEntry(size_t index);
  // Large dictionaries get a hash index so that parsing stays linear.
  std::unique_ptr<std::unordered_map<std::string, size_t>> FIndex;
};

// A cached helper object hung on a stream (for example a decoded object stream).
class TPDFLinkedObject {
 public:
  virtual ~TPDFLinkedObject() = default;
};

class TPDFStream final : public TPDFObject {
 public:
  TPDFStream(TPDFStructure* owner, TPDFDictionary* dictionary);
  ~TPDFStream() override;
  TPDFDictionary* FDictionary;
  std::string FStream;  // the data as stored (still encoded)
  std::unique_ptr<TPDFLinkedObject> FLinkedObject;

  TPDFDictionary* Dictionary() const { return FDictionary; }
  const std::string& Stream() const { return FStream; }
  // Stores the bytes and keeps "Length" equal to their count.
  void SetStream(std::string data);
  // With compress: deflated bytes and /Filter /FlateDecode; without: plain bytes, no Filter.
  void SetTo(std::string_view value, bool compress);
  void SetToTextString(std::u16string_view value, bool compress);
  void SetDict(TPDFDictionary* newDictionary);
  // The data with every known filter undone; empty when nothing decodes.
  std::string GetDecodedStream() const;
  std::u16string GetDecodedTextStream() const;

  void OutputTo(std::string& out) const override;
  void ShiftIndRef(int32_t offset, bool zeroGen) override;
  bool HasChild(const TPDFObject* child) const override { return child == FDictionary; }

 protected:
  void DetachChildren(std::vector<TPDFObject*>* released) override;
};

// Resolves a reference (object number, generation) to an object or none.
using TIndObjLookupEvent = std::function<TPDFObject*(int32_t objNum, int32_t genNum)>;
// Registers an object as a new indirect object; answers its numbers.
using TNewIndObjEvent = std::function<void(TPDFObject* obj, int32_t& objNum, int32_t& genNum)>;

class TPDFStructure {
 public:
  TPDFStructure();
  explicit TPDFStructure(const TPDFLimits& limits);
  ~TPDFStructure();
  TPDFStructure(const TPDFStructure&) = delete;
  TPDFStructure& operator=(const TPDFStructure&) = delete;

  TIndObjLookupEvent FOnIndObjLookup;
  TNewIndObjEvent FOnNewIndObj;
  bool OldFormat = true;  // line-per-entry dictionary layout
  std::string PDFPrecision = "0.0000";
  int32_t PDFPrecNum = 4;
  TPDFLimits Limits;

  TPDFNull* NewNull();
  TPDFBoolean* NewBoolean(bool value);
  TPDFNumeric* NewNumeric(double value);
  TPDFString* NewString(std::string value, TPDFStringMode mode = smLiteral);
  TPDFString* NewTextString(std::u16string_view value);
  TPDFName* NewName(std::string value);
  TPDFName* NewCommonName(std::string_view value);
  TPDFArray* NewArray(std::initializer_list<TPDFObject*> items = {});
  TPDFArray* NewIntArray(std::initializer_list<int64_t> values);
  TPDFArray* NewDoubleArray(std::initializer_list<double> values);
  TPDFDictionary* NewDictionary();
  TPDFStream* NewStream(std::string_view value = {}, bool compress = false);
  TPDFStream* NewTextStream(std::u16string_view value, bool compress);
  TPDFIndRef* NewIndirectRef(int32_t objNum, int32_t genNum);
  // Registers `obj` as a new indirect object through FOnNewIndObj and answers
  // a reference to it (none when no document is attached).
  TPDFIndRef* NewObjRef(TPDFObject* obj);

  // Parses one object at `startPos` (0-based). `objectLength` is set to the
  // bytes consumed from `startPos` (white space before the object included).
  // Never fails: unreadable input gives a null object with length 0.
  TPDFObject* DecodeWithLength(std::string_view source, size_t& objectLength, size_t startPos = 0);
  TPDFObject* Decode(std::string_view source);

  // Frees `obj` unless it is a common name or some container still holds it;
  // answers whether it was freed. Its children stay in the arena.
  bool RemoveObject(TPDFObject* obj);
  // Frees `obj` and then every descendant that nothing else holds.
  void PurgeTree(TPDFObject* obj);
  TPDFName* FindName(std::string_view value) const;
  void ShiftIndRef(int32_t offset, bool zeroGen);
  size_t GetObjectCount() const { return FObjects.size(); }
  TPDFObject* GetObject(size_t index) const {
    return index < FObjects.size() ? FObjects[index].get() : nullptr;
  }
  void Clear();
  // Resolves a reference through FOnIndObjLookup; none without a lookup.
  TPDFObject* Lookup(int32_t objNum, int32_t genNum) const;

  static bool IsCommonNameText(std::string_view value);

  // DecodeWithLength calls that met a container nested deeper than
  // Limits.MaxNestingDepth. The parse stays lenient (the too-deep container and
  // the rest of its parent are cut off, so later entries may become siblings);
  // a caller compares the count before and after a parse to report the object
  // as damaged. Reset by Clear().
  uint64_t FNestingLimitHits = 0;

  // Filter output spent in the current operation, against
  // Limits.MaxDecodedBytesPerOperation. DecodeStreamData caps every stream at
  // what is left and spends what it answers. Reset by Clear() (a new load);
  // a caller keeping one document for several operations resets it between them.
  uint64_t DecodeBudgetLeft() const;
  void SpendDecodeBudget(uint64_t bytes);
  void ResetDecodeBudget() { FDecodedBytes = 0; }
  // While set, filters that can run long (Flate) ask it every few megabytes of output and
  // stop, their data cut there, once it answers true: drawing a page sets it to its time
  // budget, so decoding is charged to that budget. Left unset, decoding runs to its limits.
  std::function<bool()> FDecodeInterrupt;
  uint64_t DecodedBytes() const { return FDecodedBytes; }

 private:
  template <class T, class... Args>
  T* Make(Args&&... args);
  std::vector<std::unique_ptr<TPDFObject>> FObjects;
  std::unordered_map<std::string, TPDFName*> FCommonNames;
  uint64_t FDecodedBytes = 0;
};

// Number text as the engine writes it: `precision` decimals, ties to even,
// trailing zeros removed; locale-independent.
void AppendPDFNumber(std::string& out, double value, int32_t precision);
std::string FormatPDFNumber(double value, int32_t precision = 4);

// Byte classes of PDF syntax.
inline bool IsPDFWhiteSpace(unsigned char c) {
  return c == 0 || c == 9 || c == 10 || c == 12 || c == 13 || c == 32;
}
inline bool IsPDFDelimiter(unsigned char c) {
  return c == '(' || c == ')' || c == '<' || c == '>' || c == '[' || c == ']' || c == '/' ||
         c == '%' || c == '{';
}

}  // namespace tessaly
