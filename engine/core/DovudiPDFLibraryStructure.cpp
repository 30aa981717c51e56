#include "core/DovudiPDFLibraryStructure.h"

#include <cmath>
#include <cstring>
#include <limits>

#include "core/DovudiPDFLibraryFilterPipeline.h"
#include "core/DovudiPDFLibraryText.h"

namespace tessaly {

namespace {

// Names that the arena shares instead of making a new object each time.
constexpr std::string_view kCommonNames[] = {"MediaBox",
                                             "Length",
                                             "CropBox",
                                             "Type",
                                             "Subtype",
                                             "Name",
                                             "Pages",
                                             "Page",
                                             "Parent",
                                             "Font",
                                             "Contents",
                                             "BaseFont",
                                             "PDF",
                                             "Text",
                                             "ImageB",
                                             "ImageC",
                                             "ImageI",
                                             "Resources",
                                             "ProcSet",
                                             "ExtGState",
                                             "Type1",
                                             "TrueType",
                                             "WinAnsiEncoding",
                                             "Filter",
                                             "FlateDecode",
                                             "Annot",
                                             "URI",
                                             "Goto",
                                             "XYZ",
                                             "dIZI",
                                             "RaruzUDI"};

// A reference chain longer than this is treated as a loop.
constexpr int kMaxReferenceHops = 32;

void AppendHexByte(std::string& out, unsigned char c) {
  static const char digits[] = "0123456789ABCDEF";
  out += digits[c >> 4];
  out += digits[c & 15];
}

}  // namespace

// ---------------------------------------------------------------- numbers

void AppendPDFNumber(std::string& out, double value, int32_t precision) {
  if (!std::isfinite(value)) value = 0;
  if (precision <= 0) {
    double r = std::nearbyint(value);
    if (r >= 9.2e18 || r <= -9.2e18) r = 0;
    out += std::to_string(static_cast<int64_t>(r));
    return;
  }
  if (precision > 15) precision = 15;
  double scaled = std::nearbyint(value * std::pow(10.0, precision));  // ties to even
  if (scaled >= 9.2e18 || scaled <= -9.2e18) {
    // Beyond 64-bit integers nothing sensible is left of the fraction.
    // Room for every digit of the largest double (309) and the sign.
    char buf[330];
    std::snprintf(buf, sizeof buf, "%.0f", std::nearbyint(value));
    out += buf;
    return;
  }
  int64_t n = static_cast<int64_t>(scaled);
  if (n == 0) {
    out += '0';
    return;
  }
  bool negative = n < 0;
  uint64_t magnitude = negative ? uint64_t(0) - uint64_t(n) : uint64_t(n);
  std::string digits = std::to_string(magnitude);
  if (digits.size() < size_t(precision) + 1)
    digits.insert(0, size_t(precision) + 1 - digits.size(), '0');
  digits.insert(digits.size() - size_t(precision), 1, '.');
  size_t end = digits.size();
  while (digits[end - 1] == '0') --end;
  if (digits[end - 1] == '.') --end;
  digits.resize(end);
  if (negative) out += '-';
  out += digits;
}

std::string FormatPDFNumber(double value, int32_t precision) {
  std::string out;
  AppendPDFNumber(out, value, precision);
  return out;
}

// ---------------------------------------------------------------- base

std::string TPDFObject::Output() const {
  std::string out;
  OutputTo(out);
  return out;
}

// May free this object and the children nobody else holds, so the pointer must not be used
// afterwards unless something still holds it.
void TPDFObject::Purge() { FOwner->PurgeTree(this); }

TPDFDictionary* TPDFObject::AsDictionary() {
  return IsDictionary() ? static_cast<TPDFDictionary*>(this) : nullptr;
}
TPDFArray* TPDFObject::AsArray() { return IsArray() ? static_cast<TPDFArray*>(this) : nullptr; }
TPDFStream* TPDFObject::AsStream() { return IsStream() ? static_cast<TPDFStream*>(this) : nullptr; }
TPDFName* TPDFObject::AsName() { return IsName() ? static_cast<TPDFName*>(this) : nullptr; }
TPDFNumeric* TPDFObject::AsNumeric() {
  return IsNumeric() ? static_cast<TPDFNumeric*>(this) : nullptr;
}
TPDFString* TPDFObject::AsString() { return IsString() ? static_cast<TPDFString*>(this) : nullptr; }
TPDFIndRef* TPDFObject::AsIndRef() { return IsIndRef() ? static_cast<TPDFIndRef*>(this) : nullptr; }
TPDFBoolean* TPDFObject::AsBoolean() {
  return IsBoolean() ? static_cast<TPDFBoolean*>(this) : nullptr;
}

// An object that is not a reference resolves to itself. The result is null when a lookup finds
// nothing or when 32 lookups still end on a reference.
TPDFObject* TPDFObject::Resolve() {
  TPDFObject* current = this;
  for (int hop = 0; current && current->IsIndRef(); ++hop) {
    if (hop >= kMaxReferenceHops) return nullptr;
    auto* ref = static_cast<TPDFIndRef*>(current);
    current = current->FOwner->Lookup(ref->ObjNum, ref->GenNum);
  }
  return current;
}

// ---------------------------------------------------------------- scalars

int64_t TPDFNumeric::AsInt64() const {
  double r = std::nearbyint(FValue);
  // Only NaN differs from itself; it becomes 0. Values beyond the range saturate instead of
  // reaching the cast.
  if (!(r == r)) return 0;
  if (r >= 9.2e18) return std::numeric_limits<int64_t>::max();
  if (r <= -9.2e18) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(r);
}

int32_t TPDFNumeric::AsInteger() const {
  // Clamps rather than truncating bits, so 3000000000 gives 2147483647 and not a negative number.
  int64_t v = AsInt64();
  if (v > std::numeric_limits<int32_t>::max()) return std::numeric_limits<int32_t>::max();
  if (v < std::numeric_limits<int32_t>::min()) return std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(v);
}

void TPDFNumeric::OutputTo(std::string& out) const {
  AppendPDFNumber(out, FValue, FOwner->PDFPrecNum);
}

void TPDFString::OutputTo(std::string& out) const {
  if (StringMode == smHex) {
    out.reserve(out.size() + FValue.size() * 2 + 2);
    out += '<';
    for (unsigned char c : FValue) AppendHexByte(out, c);
    out += '>';
    return;
  }
  out.reserve(out.size() + FValue.size() + 2);
  out += '(';
  for (char ch : FValue) {
    switch (ch) {
      case '\b':
        out += "\\b";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\r':
        out += "\\r";
        break;
      case '(':
        out += "\\(";
        break;
      case ')':
        out += "\\)";
        break;
      case '\\':
        out += "\\\\";
        break;
      default:
        out += ch;
    }
  }
  out += ')';
}

void TPDFName::OutputTo(std::string& out) const {
  out += '/';
  for (unsigned char c : FValue) {
    // The range test comes first and also catches byte 0, which strchr would otherwise match as
    // its terminator. "A B" is written as /A#20B, and "#" itself is escaped so that it is not read
    // as the start of an escape.
    if (c <= 32 || c >= 127 || std::strchr("#%()/<>[]{}", c)) {
      out += '#';
      AppendHexByte(out, c);
    } else {
      out += static_cast<char>(c);
    }
  }
}

void TPDFIndRef::OutputTo(std::string& out) const {
  out += std::to_string(ObjNum);
  out += ' ';
  out += std::to_string(GenNum);
  out += " R";
}

// Adds to the current number, so a second call shifts again: 5 with offset 100 becomes 105, then
// 205.
void TPDFIndRef::ShiftIndRef(int32_t offset, bool zeroGen) {
  ObjNum += offset;
  if (zeroGen) GenNum = 0;
  FChanged = true;
}

// ---------------------------------------------------------------- arrays

TPDFArray::~TPDFArray() {
  // Only gives up the holds. The items must still exist here, which is why the arena detaches
  // children before it destroys objects in bulk.
  for (TPDFObject* item : Items)
    if (item) item->Release();
}

void TPDFArray::Add(TPDFObject* value) {
  // Null items are accepted and keep their slot, so code that walks Items has to check for them.
  if (value) value->Hold();
  Items.push_back(value);
  FChanged = true;
}

void TPDFArray::Insert(size_t index, TPDFObject* value) {
  // An index equal to the size appends; a larger one is ignored.
  if (index > Items.size()) return;
  if (value) value->Hold();
  Items.insert(Items.begin() + static_cast<std::ptrdiff_t>(index), value);
  FChanged = true;
}

void TPDFArray::Delete(size_t index) {
  if (index >= Items.size()) return;
  // The item leaves the array before it is released, and RemoveObject frees it only if no other
  // holder remains. Its own children are released but not freed, unlike with PurgeTree.
  TPDFObject* old = Items[index];
  Items.erase(Items.begin() + static_cast<std::ptrdiff_t>(index));
  FChanged = true;
  if (old) {
    old->Release();
    FOwner->RemoveObject(old);
  }
}

// Removes the first match only, by identity or, with byOutput, by equal text.
void TPDFArray::DeleteObj(TPDFObject* obj, bool byOutput) {
  if (!obj) return;
  std::string wanted = byOutput ? obj->Output() : std::string();
  for (size_t i = 0; i < Items.size(); ++i) {
    if (Items[i] == obj || (byOutput && Items[i] && Items[i]->Output() == wanted)) {
      // Returns at once because the positions have shifted and obj itself may have just been
      // freed.
      Delete(i);
      return;
    }
  }
}

void TPDFArray::Replace(size_t index, TPDFObject* obj) {
  if (index >= Items.size()) return;
  TPDFObject* old = Items[index];
  // The new item is held before the old one is let go, so it cannot be freed along with it.
  if (obj) obj->Hold();
  Items[index] = obj;
  FChanged = true;
  if (old && old != obj) {
    old->Release();
    FOwner->RemoveObject(old);
  } else if (old) {
    // The slot received the object it already had, so the extra hold taken above is given back.
    old->Release();
  }
}

// Like Replace, but the old item stays in the arena even without holders, so the caller can go on
// using it.
void TPDFArray::ReplaceNoKill(size_t index, TPDFObject* obj) {
  if (index >= Items.size()) return;
  if (obj) obj->Hold();
  if (Items[index]) Items[index]->Release();
  Items[index] = obj;
  FChanged = true;
}

// newPos counts in the array after the item is taken out: moving index 0 to 2 in A B C D gives B C
// A D. Holds do not change, since the same pointer goes back in.
void TPDFArray::Move(size_t index, size_t newPos) {
  if (index >= Items.size() || newPos >= Items.size() || index == newPos) return;
  TPDFObject* item = Items[index];
  Items.erase(Items.begin() + static_cast<std::ptrdiff_t>(index));
  Items.insert(Items.begin() + static_cast<std::ptrdiff_t>(newPos), item);
  FChanged = true;
}

// Deletes from the end, so no remaining items have to shift, and frees those that nobody else
// holds.
void TPDFArray::Clear() {
  while (!Items.empty()) Delete(Items.size() - 1);
  FChanged = true;
}

// True for an empty array. A null item or a reference to a number makes it false, as references
// are not followed.
bool TPDFArray::AllItemsNumeric() const {
  for (TPDFObject* item : Items)
    if (!item || !item->IsNumeric()) return false;
  return true;
}

// Compares written text, so values that differ only beyond the arena's precision match: at 4
// decimals, 1 and 1.00001 are equal.
int TPDFArray::ItemIndexMatch(const TPDFObject* obj) const {
  if (!obj) return -1;
  std::string wanted = obj->Output();
  for (size_t i = 0; i < Items.size(); ++i)
    if (Items[i] && Items[i]->Output() == wanted) return static_cast<int>(i);
  return -1;
}

bool TPDFArray::HasChanged() const {
  if (FChanged) return true;
  for (TPDFObject* item : Items)
    if (item && item->HasChanged()) return true;
  return false;
}

void TPDFArray::OutputTo(std::string& out) const {
  size_t lineStart = out.size();
  out += "[ ";
  for (TPDFObject* item : Items) {
    if (item) item->OutputTo(out);
    // A dictionary's text ends with a line feed, which already separates it from the next item.
    if (out.empty() || out.back() != '\n') out += ' ';
    // Checked after an item is written, so lines break only between items and a long item can run
    // past 80 bytes.
    if (out.size() - lineStart > 80) {
      out += '\n';
      lineStart = out.size();
    }
  }
  out += ']';
}

void TPDFArray::ShiftIndRef(int32_t offset, bool zeroGen) {
  for (TPDFObject* item : Items)
    if (item) item->ShiftIndRef(offset, zeroGen);
  FChanged = true;
}

bool TPDFArray::HasChild(const TPDFObject* child) const {
  for (TPDFObject* item : Items)
    if (item == child) return true;
  return false;
}

// Empties Items as well, so the destructor does not release the same children again. A child held
// twice is listed twice in released.
void TPDFArray::DetachChildren(std::vector<TPDFObject*>* released) {
  for (TPDFObject* item : Items) {
    if (!item) continue;
    item->Release();
    if (released) released->push_back(item);
  }
  Items.clear();
}

// ---------------------------------------------------------------- dictionaries

namespace {
// Up to this many entries a linear search is used; above it a hash index from key text to position
// is kept.
constexpr size_t kDictionaryIndexThreshold = 24;
}

TPDFDictionary::~TPDFDictionary() {
  for (Entry& e : Entries) {
    if (e.Key) e.Key->Release();
    if (e.Value) e.Value->Release();
  }
}

// When FIndex exists it is trusted alone, so code that adds, removes, reorders or renames entries
// has to keep it in step.
int TPDFDictionary::FindIndexByKeyName(std::string_view key) const {
  if (FIndex) {
    auto it = FIndex->find(std::string(key));
    return it == FIndex->end() ? -1 : static_cast<int>(it->second);
  }
  for (size_t i = 0; i < Entries.size(); ++i)
    if (Entries[i].Key->FValue == key) return static_cast<int>(i);
  return -1;
}

// Null can mean a missing key, a null value or, with followRef, a reference that does not resolve.
TPDFObject* TPDFDictionary::FindValueByKeyName(std::string_view key, bool followRef) const {
  int index = FindIndexByKeyName(key);
  if (index < 0) return nullptr;
  TPDFObject* value = Entries[size_t(index)].Value;
  return followRef && value ? value->Resolve() : value;
}

// Holds the new value first, so setting the same object again never drops its count to zero. The
// old value stays in the arena even if this was its last holder.
void TPDFDictionary::SetEntryValue(size_t index, TPDFObject* value) {
  TPDFObject* old = Entries[index].Value;
  if (value) value->Hold();
  Entries[index].Value = value;
  if (old) old->Release();
}

void TPDFDictionary::AddWithKey(TPDFName* key, TPDFObject* value) {
  // A dictionary may not contain itself, since writing it would then recurse without end.
  if (!key || value == this) return;
  FChanged = true;
  int index = FindIndexByKeyName(key->FValue);
  // For an existing key only the value changes; the entry keeps its own name object and the one
  // passed in is not held.
  if (index >= 0) {
    SetEntryValue(size_t(index), value);
    return;
  }
  key->Hold();
  if (value) value->Hold();
  Entries.push_back({key, value});
  if (FIndex) {
    FIndex->emplace(key->FValue, Entries.size() - 1);
  } else if (Entries.size() > kDictionaryIndexThreshold) {
    RebuildIndex();
  }
}

void TPDFDictionary::Add(std::string_view keyName, TPDFObject* value) {
  if (value == this) return;
  // Looks up the text first, so replacing a value creates no new name object.
  int index = FindIndexByKeyName(keyName);
  if (index >= 0) {
    FChanged = true;
    SetEntryValue(size_t(index), value);
    return;
  }
  AddWithKey(FOwner->NewCommonName(keyName), value);
}

void TPDFDictionary::RebuildIndex() {
  if (Entries.size() <= kDictionaryIndexThreshold) {
    FIndex.reset();
    return;
  }
  FIndex = std::make_unique<std::unordered_map<std::string, size_t>>();
  FIndex->reserve(Entries.size() * 2);
  // emplace keeps the first position of a repeated key, which is also what the linear search
  // finds.
  for (size_t i = 0; i < Entries.size(); ++i) FIndex->emplace(Entries[i].Key->FValue, i);
}

int32_t TPDFDictionary::IntValue(std::string_view key, int32_t defaultValue) const {
  TPDFObject* value = FindValueByKeyName(key, true);
  // The default also covers a value of another type. Fractions are rounded by AsInteger, so 2.5
  // gives 2.
  return value && value->IsNumeric() ? static_cast<TPDFNumeric*>(value)->AsInteger() : defaultValue;
}

double TPDFDictionary::NumberValue(std::string_view key, double defaultValue) const {
  TPDFObject* value = FindValueByKeyName(key, true);
  return value && value->IsNumeric() ? static_cast<TPDFNumeric*>(value)->FValue : defaultValue;
}

// Names and strings give their raw value and an array its written text; other types give an empty
// string, just like a missing key.
std::string TPDFDictionary::StringValue(std::string_view key) const {
  TPDFObject* value = FindValueByKeyName(key, true);
  if (!value) return {};
  if (value->IsName()) return static_cast<TPDFName*>(value)->FValue;
  if (value->IsString()) return static_cast<TPDFString*>(value)->FValue;
  if (value->IsArray()) return value->Output();
  return {};
}

std::string TPDFDictionary::DictType() const {
  TPDFObject* value = FindValueByKeyName("Type", true);
  return value && value->IsName() ? static_cast<TPDFName*>(value)->FValue : std::string();
}

// Does not release the key or value, so callers copy the entry first. Later entries move down one
// position, which is why the index is rebuilt as a whole.
void TPDFDictionary::EraseEntry(size_t index) {
  Entries.erase(Entries.begin() + static_cast<std::ptrdiff_t>(index));
  FChanged = true;
  if (FIndex) RebuildIndex();
}

void TPDFDictionary::DeleteEntryByKeyName(std::string_view key) {
  int index = FindIndexByKeyName(key);
  if (index < 0) return;
  Entry e = Entries[size_t(index)];
  EraseEntry(size_t(index));
  e.Key->Release();
  if (e.Value) e.Value->Release();
}

// Goes further than DeleteEntryByKeyName, which leaves the released objects in the arena: a
// dictionary or array that nobody else holds is freed with its subtree. Other values remain until
// the arena lets them go.
void TPDFDictionary::PurgeKey(std::string_view key) {
  int index = FindIndexByKeyName(key);
  if (index < 0) return;
  Entry e = Entries[size_t(index)];
  EraseEntry(size_t(index));
  e.Key->Release();
  if (e.Value) {
    e.Value->Release();
    if ((e.Value->IsDictionary() || e.Value->IsArray()) && e.Value->FHolders == 0) e.Value->Purge();
  }
  if (!TPDFStructure::IsCommonNameText(e.Key->FValue)) FOwner->RemoveObject(e.Key);
}

void TPDFDictionary::RenameKey(std::string_view oldName, std::string_view newName) {
  bool renamed = false;
  for (Entry& e : Entries) {
    if (e.Key->FValue != oldName) continue;
    // Changing a shared name's text would rename the key in other dictionaries too.
    if (e.Key->FCommon || e.Key->FHolders > 1) {
      // A shared key is never changed in place: this entry gets a name of its own.
      TPDFName* own = FOwner->NewName(std::string(newName));
      own->Hold();
      e.Key->Release();
      e.Key = own;
    } else {
      e.Key->FValue = std::string(newName);
    }
    renamed = true;
  }
  if (renamed) {
    FChanged = true;
    if (FIndex) RebuildIndex();
  }
}

void TPDFDictionary::Assign(TPDFDictionary* dict) {
  if (!dict || dict == this) return;
  // RemoveKeys only releases the old entries, so dict survives even if it was one of them.
  RemoveKeys();
  AddDict(dict);
}

// Adds only the keys that are missing here; existing entries win. Within one arena the two
// dictionaries then share the same key and value objects.
void TPDFDictionary::AddDict(TPDFDictionary* dict) {
  if (!dict || dict == this) return;
  TPDFDictionary* source = dict;
  if (dict->FOwner != FOwner) {
    // Objects never cross arenas: copy through the text form.
    TPDFObject* copy = FOwner->Decode(dict->Output());
    source = copy->AsDictionary();
    if (!source) return;
  }
  for (const Entry& e : source->Entries) {
    if (FindIndexByKeyName(e.Key->FValue) < 0) AddWithKey(e.Key, e.Value);
  }
  // The temporary copy must not stay behind as a second holder of the entries.
  if (source != dict) FOwner->PurgeTree(source);
  FChanged = true;
}

void TPDFDictionary::Clear() {
  std::vector<Entry> old;
  // Swapped out first, so this dictionary is already empty and consistent while its former entries
  // are being freed.
  old.swap(Entries);
  FIndex.reset();
  FChanged = true;
  for (Entry& e : old) {
    e.Key->Release();
    FOwner->RemoveObject(e.Key);
    if (e.Value) {
      e.Value->Release();
      FOwner->RemoveObject(e.Value);
    }
  }
}

// Releases without freeing, unlike Clear, so the former keys and values remain usable through
// other pointers.
void TPDFDictionary::RemoveKeys() {
  for (Entry& e : Entries) {
    e.Key->Release();
    if (e.Value) e.Value->Release();
  }
  Entries.clear();
  FIndex.reset();
  FChanged = true;
}

bool TPDFDictionary::HasChanged() const {
  if (FChanged) return true;
  for (const Entry& e : Entries)
    if (e.Value && e.Value->HasChanged()) return true;
  return false;
}

void TPDFDictionary::OutputTo(std::string& out) const {
  // Two or more entries, or OldFormat, put each entry on its own line. Otherwise a single entry
  // gives "<< /Type /Page >>".
  bool lineLayout = Entries.size() > 1 || FOwner->OldFormat;
  out += lineLayout ? "<<\n" : "<< ";
  for (const Entry& e : Entries) {
    size_t mark = out.size();
    try {
      e.Key->OutputTo(out);
      out += ' ';
      if (e.Value) e.Value->OutputTo(out);
      if (lineLayout && out.back() != '\n') out += '\n';
    } catch (const std::exception&) {
      // Cuts off whatever the failing entry had written and leaves a PDF comment line in its
      // place, so the dictionary around it stays readable.
      out.resize(mark);
      out += "% bug \n";
    }
  }
  if (Entries.size() == 1 && !FOwner->OldFormat) out += ' ';
  // The closing line feed matters to stream output, which appends "stream" directly after it.
  out += ">>\n";
}

void TPDFDictionary::ShiftIndRef(int32_t offset, bool zeroGen) {
  for (Entry& e : Entries)
    if (e.Value) e.Value->ShiftIndRef(offset, zeroGen);
  FChanged = true;
}

bool TPDFDictionary::HasChild(const TPDFObject* child) const {
  for (const Entry& e : Entries)
    if (e.Key == child || e.Value == child) return true;
  return false;
}

// Keys are reported along with values, so a caller that frees the list has to cope with shared
// names.
void TPDFDictionary::DetachChildren(std::vector<TPDFObject*>* released) {
  for (Entry& e : Entries) {
    e.Key->Release();
    if (released) released->push_back(e.Key);
    if (e.Value) {
      e.Value->Release();
      if (released) released->push_back(e.Value);
    }
  }
  Entries.clear();
  FIndex.reset();
}

// ---------------------------------------------------------------- streams

TPDFStream::TPDFStream(TPDFStructure* owner, TPDFDictionary* dictionary)
    : TPDFObject(owner, 'S'), FDictionary(dictionary) {
  if (FDictionary) FDictionary->Hold();
}

TPDFStream::~TPDFStream() {
  if (FDictionary) FDictionary->Release();
}

// Takes the bytes as they will stand in the file, already encoded. A direct numeric "Length" is
// updated in place; a missing or indirect one is replaced by a direct number.
void TPDFStream::SetStream(std::string data) {
  FStream = std::move(data);
  TPDFObject* length = FDictionary->FindValueByKeyName("Length", false);
  if (length && length->IsNumeric()) {
    static_cast<TPDFNumeric*>(length)->SetTo(double(FStream.size()));
  } else {
    FDictionary->Add("Length", FOwner->NewNumeric(double(FStream.size())));
  }
  FChanged = true;
}

void TPDFStream::SetTo(std::string_view value, bool compress) {
  if (compress) {
    SetStream(FlateCompress(value));
    // Set together with the data, because readers choose the decoder by "Filter"; the uncompressed
    // branch removes the key for the same reason.
    FDictionary->Add("Filter", FOwner->NewCommonName("FlateDecode"));
  } else {
    SetStream(std::string(value));
    FDictionary->DeleteEntryByKeyName("Filter");
  }
}

void TPDFStream::SetToTextString(std::u16string_view value, bool compress) {
  SetTo(EncodeTextString(value), compress);
}

void TPDFStream::SetDict(TPDFDictionary* newDictionary) {
  if (!newDictionary || newDictionary == FDictionary) return;
  TPDFDictionary* old = FDictionary;
  // Held before the old dictionary is released and possibly freed, in case the new one is
  // reachable only through it.
  newDictionary->Hold();
  FDictionary = newDictionary;
  FChanged = true;
  if (old) {
    old->Release();
    FOwner->RemoveObject(old);
  }
}

std::string TPDFStream::GetDecodedStream() const { return DecodeStreamData(*this, nullptr); }

std::u16string TPDFStream::GetDecodedTextStream() const {
  return DecodeTextString(GetDecodedStream());
}

void TPDFStream::OutputTo(std::string& out) const {
  FDictionary->OutputTo(out);
  out.reserve(out.size() + FStream.size() + 20);
  out += "stream\n";
  out += FStream;
  out += "\nendstream";
}

void TPDFStream::ShiftIndRef(int32_t offset, bool zeroGen) {
  FDictionary->ShiftIndRef(offset, zeroGen);
  FChanged = true;
}

// Leaves FDictionary null, after which the stream may only be destroyed or given a new dictionary;
// methods such as SetStream and OutputTo dereference it.
void TPDFStream::DetachChildren(std::vector<TPDFObject*>* released) {
  if (!FDictionary) return;
  FDictionary->Release();
  if (released) released->push_back(FDictionary);
  FDictionary = nullptr;
}

// ---------------------------------------------------------------- arena

TPDFStructure::TPDFStructure() = default;
TPDFStructure::TPDFStructure(const TPDFLimits& limits) : Limits(limits) {}

// Goes through Clear because destroying the objects in plain order would let a container release
// children that are already gone.
TPDFStructure::~TPDFStructure() { Clear(); }

template <class T, class... Args>
T* TPDFStructure::Make(Args&&... args) {
  auto object = std::make_unique<T>(this, std::forward<Args>(args)...);
  T* raw = object.get();
  raw->FChanged = true;
  // The slot must always equal the object's position in FObjects; RemoveObject depends on it to
  // find the object without a search.
  raw->FArenaSlot = FObjects.size();
  FObjects.push_back(std::move(object));
  return raw;
}

TPDFNull* TPDFStructure::NewNull() { return Make<TPDFNull>(); }
TPDFBoolean* TPDFStructure::NewBoolean(bool value) { return Make<TPDFBoolean>(value); }
TPDFNumeric* TPDFStructure::NewNumeric(double value) { return Make<TPDFNumeric>(value); }
TPDFString* TPDFStructure::NewString(std::string value, TPDFStringMode mode) {
  return Make<TPDFString>(std::move(value), mode);
}
TPDFString* TPDFStructure::NewTextString(std::u16string_view value) {
  return Make<TPDFString>(EncodeTextString(value), smLiteral);
}
TPDFName* TPDFStructure::NewName(std::string value) { return Make<TPDFName>(std::move(value)); }

bool TPDFStructure::IsCommonNameText(std::string_view value) {
  for (std::string_view name : kCommonNames)
    if (name == value) return true;
  return false;
}

TPDFName* TPDFStructure::NewCommonName(std::string_view value) {
  auto it = FCommonNames.find(std::string(value));
  if (it != FCommonNames.end()) return it->second;
  TPDFName* name = NewName(std::string(value));
  // FCommon makes RemoveObject and PurgeTree refuse the name, so the pointers cached in
  // FCommonNames stay valid, and makes RenameKey give the entry its own copy.
  name->FCommon = true;
  if (IsCommonNameText(value)) FCommonNames.emplace(std::string(value), name);
  return name;
}

TPDFArray* TPDFStructure::NewArray(std::initializer_list<TPDFObject*> items) {
  TPDFArray* array = Make<TPDFArray>();
  array->Items.reserve(items.size());
  for (TPDFObject* item : items) array->Add(item);
  return array;
}

TPDFArray* TPDFStructure::NewIntArray(std::initializer_list<int64_t> values) {
  TPDFArray* array = Make<TPDFArray>();
  for (int64_t v : values) array->Add(NewNumeric(double(v)));
  return array;
}

TPDFArray* TPDFStructure::NewDoubleArray(std::initializer_list<double> values) {
  TPDFArray* array = Make<TPDFArray>();
  for (double v : values) array->Add(NewNumeric(v));
  return array;
}

TPDFDictionary* TPDFStructure::NewDictionary() { return Make<TPDFDictionary>(); }

TPDFStream* TPDFStructure::NewStream(std::string_view value, bool compress) {
  // The dictionary is a separate arena object held by the stream; SetTo then fills in "Length"
  // and, when compressing, "Filter".
  TPDFStream* stream = Make<TPDFStream>(NewDictionary());
  stream->SetTo(value, compress);
  return stream;
}

TPDFStream* TPDFStructure::NewTextStream(std::u16string_view value, bool compress) {
  TPDFStream* stream = Make<TPDFStream>(NewDictionary());
  stream->SetToTextString(value, compress);
  return stream;
}

TPDFIndRef* TPDFStructure::NewIndirectRef(int32_t objNum, int32_t genNum) {
  return Make<TPDFIndRef>(objNum, genNum);
}

TPDFIndRef* TPDFStructure::NewObjRef(TPDFObject* obj) {
  // Without the callback there is nobody to assign an object number, so the result is null.
  if (!FOnNewIndObj || !obj) return nullptr;
  int32_t objNum = 0, genNum = 0;
  FOnNewIndObj(obj, objNum, genNum);
  return NewIndirectRef(objNum, genNum);
}

TPDFObject* TPDFStructure::Decode(std::string_view source) {
  size_t length = 0;
  return DecodeWithLength(source, length, 0);
}

// Frees one object and answers whether it did. It refuses objects of another arena, objects still
// held and common names; after true the pointer is dangling.
bool TPDFStructure::RemoveObject(TPDFObject* obj) {
  if (!obj || obj->FOwner != this || obj->FHolders > 0) return false;
  if (obj->IsName() && static_cast<TPDFName*>(obj)->FCommon) return false;
  size_t slot = obj->FArenaSlot;
  if (slot >= FObjects.size() || FObjects[slot].get() != obj) return false;
  // Swap with the last slot so removal stays O(1).
  std::unique_ptr<TPDFObject> doomed = std::move(FObjects[slot]);
  // Removing B from A B C D moves D into slot 1 and updates its FArenaSlot, leaving A D C. The
  // last slot needs no move.
  if (slot + 1 != FObjects.size()) {
    FObjects[slot] = std::move(FObjects.back());
    FObjects[slot]->FArenaSlot = slot;
  }
  FObjects.pop_back();
  // Destroyed only once FObjects is consistent again, since the destructor reaches into the
  // object's children.
  doomed.reset();
  return true;
}

void TPDFStructure::PurgeTree(TPDFObject* obj) {
  // A work list instead of recursion: deep trees cannot overflow the stack, and
  // a child is freed only once its last holder is gone.
  std::vector<TPDFObject*> pending{obj};
  std::vector<TPDFObject*> released;
  while (!pending.empty()) {
    TPDFObject* current = pending.back();
    pending.pop_back();
    // Something still held is skipped with its whole subtree, including the starting object.
    if (!current || current->FHolders > 0) continue;
    if (current->IsName() && static_cast<TPDFName*>(current)->FCommon) continue;
    released.clear();
    // Detaching first collects the children before their container is destroyed and keeps its
    // destructor from releasing them a second time.
    current->DetachChildren(&released);
    RemoveObject(current);
    size_t firstNew = pending.size();
    for (TPDFObject* child : released) {
      // A child listed twice (held twice by this container) is queued once.
      if (child->FHolders == 0) {
        // The -1 marks a queued child. If an array held X twice, X is listed twice with no holders
        // left; the second listing sees -1 and is skipped, where a second queueing would visit
        // freed memory.
        child->FHolders = -1;
        pending.push_back(child);
      }
    }
    // The markers are needed only for this container: a child with no holders cannot be listed by
    // another one.
    for (size_t i = firstNew; i < pending.size(); ++i) pending[i]->FHolders = 0;
  }
}

TPDFName* TPDFStructure::FindName(std::string_view value) const {
  auto it = FCommonNames.find(std::string(value));
  if (it != FCommonNames.end()) return it->second;
  // Falls back to scanning the whole arena. The first match in slot order wins, and RemoveObject
  // can change that order.
  for (const auto& object : FObjects)
    if (object->IsName() && static_cast<TPDFName*>(object.get())->FValue == value)
      return static_cast<TPDFName*>(object.get());
  return nullptr;
}

// Walks the arena rather than the containers, so each reference is shifted once, however many
// containers hold it.
void TPDFStructure::ShiftIndRef(int32_t offset, bool zeroGen) {
  for (const auto& object : FObjects)
    if (object->IsIndRef()) object->ShiftIndRef(offset, zeroGen);
}

void TPDFStructure::Clear() {
  // Containers release their children as they go; every object is freed once.
  std::vector<std::unique_ptr<TPDFObject>> objects;
  // Invalidates the object pointers handed out so far. The output settings and counters return to
  // their defaults below, while Limits is left alone.
  objects.swap(FObjects);
  FCommonNames.clear();
  // Detach first so that no destructor touches an object already freed.
  for (auto& object : objects) object->DetachChildren(nullptr);
  for (auto& object : objects) {
    try {
      object.reset();
    } catch (...) {
    }
  }
  PDFPrecision = "0.0000";
  PDFPrecNum = 4;
  OldFormat = true;
  FNestingLimitHits = 0;
  FDecodedBytes = 0;
}

uint64_t TPDFStructure::DecodeBudgetLeft() const {
  return FDecodedBytes >= Limits.MaxDecodedBytesPerOperation
             ? 0
             : Limits.MaxDecodedBytesPerOperation - FDecodedBytes;
}

void TPDFStructure::SpendDecodeBudget(uint64_t bytes) {
  // Saturates at the maximum: a wrapped sum would look like a nearly unused budget.
  FDecodedBytes = bytes > UINT64_MAX - FDecodedBytes ? UINT64_MAX : FDecodedBytes + bytes;
}

TPDFObject* TPDFStructure::Lookup(int32_t objNum, int32_t genNum) const {
  // Without a lookup callback no reference can be followed, and Resolve gives null for each of
  // them.
  return FOnIndObjLookup ? FOnIndObjLookup(objNum, genNum) : nullptr;
}

}  // namespace tessaly
