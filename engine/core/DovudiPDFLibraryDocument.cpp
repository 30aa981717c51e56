#include "core/DovudiPDFLibraryDocument.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

#include "core/DovudiPDFLibraryCrypt.h"
#include "core/DovudiPDFLibraryObjectText.h"
#include "core/DovudiPDFLibraryPageTree.h"
#include "platform/SecureRandom.h"

namespace tessaly {

namespace {

// Source bytes parsed between two releases of a mapped file's pages: small against the
// memory a whole document takes, large enough that the pages needed again (the
// cross-reference data, the page tree) are rarely read twice.
constexpr int64_t kSourceReleaseInterval = int64_t(8) << 20;

bool IsDigitByte(char c) { return c >= '0' && c <= '9'; }

// A run of decimal digits as a 64-bit number; false when there is none.
bool ParseDigits(std::string_view text, size_t& pos, int64_t& value) {
  size_t start = pos;
  int64_t v = 0;
  while (pos < text.size() && IsDigitByte(text[pos])) {
    // Digits beyond this bound are consumed but not added, so the value stays below 2^60 and
    // cannot overflow, however long the run is.
    if (v < (int64_t(1) << 56)) v = v * 10 + (text[pos] - '0');
    ++pos;
  }
  value = v;
  return pos > start;
}

// The whole of `text` (blanks around it ignored) as a 64-bit integer, 0 otherwise.
int64_t ToInt64(std::string_view text) {
  size_t a = 0, b = text.size();
  while (a < b && IsPDFWhiteSpace(static_cast<unsigned char>(text[a]))) ++a;
  while (b > a && IsPDFWhiteSpace(static_cast<unsigned char>(text[b - 1]))) --b;
  text = text.substr(a, b - a);
  if (text.empty()) return 0;
  bool negative = text[0] == '-';
  size_t pos = (text[0] == '-' || text[0] == '+') ? 1 : 0;
  int64_t v = 0;
  // The digits must reach the end of the text, so "12 0" gives 0 and not 12.
  if (!ParseDigits(text, pos, v) || pos != text.size()) return 0;
  return negative ? -v : v;
}

}  // namespace

// ============================================================== records

TPDFIndObj::~TPDFIndObj() = default;

// Replaces the record's object and stamps the new one with the record's numbers. The new object is
// held before the old one is released, because it may be part of the old tree and would otherwise
// go with it.
void TPDFIndObj::SetObj(TPDFObject* obj) {
  if (obj == FObj) return;
  if (obj) obj->Hold();
  TPDFObject* old = FObj;
  FObj = obj;
  if (old) {
    old->Release();
    old->FOwner->PurgeTree(old);
  }
  if (FObj) {
    FObj->FIsIndirect = true;
    FObj->FIndObjNum = FObjNum;
    FObj->FIndGenNum = FGenNum;
  }
}

TPDFObject* TPDFIndObj::Obj() {
  // A record that is being parsed further up the call chain comes back from ParseRecord still
  // undecoded, and the result here is then null.
  if (!FDecoded) FParent->ParseRecord(*this);
  if (!FDecrypted && FObj) {
    // Set before the call, so that a nested Obj() on this record during decryption does not
    // decrypt it a second time.
    FDecrypted = true;
    if (FParent->FCrypt) FParent->FCrypt->DecryptRecord(*this);
  }
  return FObj;
}

// Looks at the parsed object without parsing, so a record that was not read yet counts as
// unchanged.
bool TPDFIndObj::HasChanged() const { return FObj && FObj->HasChanged(); }

void TPDFIndObj::OutputTo(std::string& out) {
  TPDFObject* obj = Obj();
  out += std::to_string(FObjNum);
  out += ' ';
  out += std::to_string(FGenNum);
  out += " obj\n";
  if (obj) obj->OutputTo(out);
  if (out.empty() || out.back() != '\n') out += '\n';
  out += "endobj\n";
}

std::string TPDFIndObj::Output() {
  std::string out;
  OutputTo(out);
  return out;
}

// Turns the object into text, drops the parsed tree and makes that text the record's source from
// now on. This saves the memory of the tree while changes made to it are kept.
void TPDFIndObj::Recode() {
  TPDFObject* obj = Obj();
  std::string text;
  try {
    text = std::to_string(FObjNum) + " " + std::to_string(FGenNum) + " obj\n";
  } catch (...) {
    text.clear();
  }
  if (obj) obj->OutputTo(text);
  if (obj && !obj->IsDictionary()) text += '\n';
  text += "endobj\n";
  // The tree may go only after its text is complete. FDecrypted stays set on purpose: the text was
  // written from decrypted objects and must not be decrypted again when it is parsed.
  SetObj(nullptr);
  FDecoded = false;
  FRecoded = true;
  FSpooled = false;
  // Larger texts go to the temporary file when there is one and are fetched by object number; the
  // others stay in FNewSource. FSpooled tells the two apart.
  if (text.size() > 1024 && FParent->HasTempFile()) {
    FParent->StoreData(FObjNum, text);
    FNewSource.clear();
    FSpooled = true;
  } else {
    FNewSource = std::move(text);
  }
}

// Forgets the tree without writing it, so changes not yet recoded are lost. Unlike Recode it
// clears FDecrypted too, and the next Obj() starts over from the source.
void TPDFIndObj::DropParsed() {
  SetObj(nullptr);
  FDecoded = false;
  FDecrypted = false;
}

// Gives the record's text from where it currently lives: recoded text first, then an object
// stream, then the file's bytes. The last are returned as stored, without decryption.
std::string TPDFIndObj::Source() {
  if (FRecoded) return FSpooled ? FParent->GetData(FObjNum) : FNewSource;
  if (FCompact) return FParent->CompressedObjectText(*this);
  std::string_view src = FParent->FSource;
  if (FPosition < 0 || size_t(FPosition) >= src.size()) return {};
  return std::string(src.substr(size_t(FPosition), size_t(std::max<int64_t>(FLength, 0))));
}

// ============================================================== document

TPDFDocument::TPDFDocument(const TPDFLimits& limits)
    : FStructure(std::make_unique<TPDFStructure>(limits)), FLimits(limits) {
  WireArena();
}

TPDFDocument::~TPDFDocument() {
  // The page tree is built on the document's records, and the records point at objects owned by
  // the structure, so they are taken down in that order.
  FPageTree.reset();
  FIndObjList.clear();
  FStructure.reset();
  if (!FTempFileName.empty()) std::remove(FTempFileName.c_str());
}

void TPDFDocument::WireArena() {
  FStructure->FOnIndObjLookup = [this](int32_t objNum, int32_t genNum) -> TPDFObject* {
    (void)genNum;
    TPDFIndObj* record = FindObj(objNum, genNum);
    // An object that refers to itself while it is being parsed, for instance as its own stream
    // length, resolves to null here and does not recurse.
    if (!record || record->FParsing) return nullptr;
    return record->Obj();
  };
  // Lets the structure turn a direct object into an indirect one; the numbers of the new record go
  // back through the two references.
  FStructure->FOnNewIndObj = [this](TPDFObject* obj, int32_t& objNum, int32_t& genNum) {
    TPDFIndObj* record = CreateNewObject(obj);
    objNum = record->FObjNum;
    genNum = record->FGenNum;
  };
}

void TPDFDocument::Warn(std::string message) {
  // Damaged files can repeat one fault many times; keep the list small.
  if (FWarnings.size() < 1000) FWarnings.push_back(std::move(message));
}

void TPDFDocument::Reset() {
  FPageTree.reset();
  FCrypt.reset();
  FIndObjList.clear();
  FIndexByNumber.clear();
  FSparseIndex.clear();
  FHighestIndexed = 0;
  FStructure->Clear();
  // The trailer belonged to the structure just cleared, so the pointer is dropped without a
  // Release.
  FTrailer = nullptr;
  XRefTable.clear();
  XRefPosList.clear();
  FXRefPos = -1;
  FXRefIsStream = false;
  FHeaderOffset = 0;
  FMaxObjNum = 0;
  FRepaired = FLinearized = FNoPagesDict = FHasXRefStream = FHybrid = false;
}

void TPDFDocument::IndexRecord(TPDFIndObj* record) {
  int32_t n = record->FObjNum;
  if (n < 0) return;
  // Low numbers go into an array and outliers into a map, so that a damaged file naming a huge
  // object number does not force an equally huge array. With 100 records the bound is 4296: object
  // 4000 is stored in the array, object 5000 in the map unless the array already reaches that far.
  const size_t denseLimit = std::max(FIndObjList.size(), FExpectedRecords) * 2 + 4096;
  if (size_t(n) < FIndexByNumber.size() || size_t(n) < denseLimit) {
    if (size_t(n) >= FIndexByNumber.size()) FIndexByNumber.resize(size_t(n) + 1, nullptr);
    FIndexByNumber[size_t(n)] = record;
    // FindObj asks the array first and then the map; removing the number here leaves it in one
    // place. A later record with the same number replaces the earlier one.
    FSparseIndex.erase(n);
  } else {
    FSparseIndex[n] = record;
  }
  FHighestIndexed = std::max(FHighestIndexed, n);
}

void TPDFDocument::ForgetIndex(int32_t objNum) {
  if (objNum >= 0 && size_t(objNum) < FIndexByNumber.size())
    FIndexByNumber[size_t(objNum)] = nullptr;
  FSparseIndex.erase(objNum);
  if (objNum != FHighestIndexed) return;
  FHighestIndexed = 0;
  for (size_t n = FIndexByNumber.size(); n > 0; --n) {
    if (FIndexByNumber[n - 1]) {
      FHighestIndexed = int32_t(n - 1);
      break;
    }
  }
  for (const auto& [number, record] : FSparseIndex)
    FHighestIndexed = std::max(FHighestIndexed, number);
}

TPDFIndObj* TPDFDocument::FindObj(int32_t objNum, int32_t genNum) const {
  (void)genNum;  // the generation is not compared
  if (objNum < 0) return nullptr;
  if (size_t(objNum) < FIndexByNumber.size() && FIndexByNumber[size_t(objNum)])
    return FIndexByNumber[size_t(objNum)];
  if (FSparseIndex.empty()) return nullptr;
  auto it = FSparseIndex.find(objNum);
  return it == FSparseIndex.end() ? nullptr : it->second;
}

TPDFObject* TPDFDocument::GetObject(int32_t objNum) {
  TPDFIndObj* record = FindObj(objNum);
  return record && !record->FParsing ? record->Obj() : nullptr;
}

int32_t TPDFDocument::HighestObjectNumber() const { return FHighestIndexed; }

// Adds a record for `obj`, or for a null object when none is given, under the highest number plus
// one. Gaps below the highest number are not filled.
TPDFIndObj* TPDFDocument::CreateNewObject(TPDFObject* obj) {
  auto record = std::make_unique<TPDFIndObj>(this);
  record->FObjNum = HighestObjectNumber() + 1;
  record->FGenNum = 0;
  // Both flags are set because there is no source text: Obj() must neither parse this record nor
  // decrypt it.
  record->FDecoded = true;
  record->FDecrypted = true;
  record->FDecodeMode = FDecodeMode;
  record->SetObj(obj ? obj : FStructure->NewNull());
  TPDFIndObj* raw = record.get();
  FIndObjList.push_back(std::move(record));
  IndexRecord(raw);
  if (!FTrailer) {
    FTrailer = FStructure->NewDictionary();
    FTrailer->Hold();
  }
  TPDFObject* size = FTrailer->FindValueByKeyName("Size", false);
  // A Size that is missing or not a direct number is replaced, so the cast below holds. After
  // object 5 is created, Size is 6.
  if (!size || !size->IsNumeric()) {
    FTrailer->Add("Size", FStructure->NewNumeric(1));
    size = FTrailer->FindValueByKeyName("Size", false);
  }
  static_cast<TPDFNumeric*>(size)->SetTo(double(raw->FObjNum) + 1);
  return raw;
}

TPDFIndRef* TPDFDocument::NewObjRef(TPDFObject* obj) {
  TPDFIndObj* record = CreateNewObject(obj);
  return FStructure->NewIndirectRef(record->FObjNum, record->FGenNum);
}

void TPDFDocument::DeleteObject(int32_t objNum) {
  TPDFIndObj* record = FindObj(objNum);
  if (!record) return;
  // The index holds a plain pointer to the record, so the entry has to go before the record is
  // destroyed.
  ForgetIndex(objNum);
  for (auto it = FIndObjList.begin(); it != FIndObjList.end(); ++it) {
    if (it->get() == record) {
      record->SetObj(nullptr);
      FIndObjList.erase(it);
      break;
    }
  }
  // An older record of the same number (from a rebuild) becomes visible again.
  for (auto& other : FIndObjList)
    if (other->FObjNum == objNum) IndexRecord(other.get());
}

// ============================================================== blank document

void TPDFDocument::MakeBlank() {
  Reset();
  TPDFStructure& a = *FStructure;
  FVersion = "1.4";
  FPDFAMode = false;
  FTrailer = a.NewDictionary();
  FTrailer->Hold();
  FTrailer->Add("Size", a.NewNumeric(1));

  TPDFDictionary* pages = a.NewDictionary();
  TPDFDictionary* page = a.NewDictionary();
  TPDFDictionary* catalog = a.NewDictionary();
  TPDFDictionary* info = a.NewDictionary();
  CreateNewObject(pages);    // 1
  CreateNewObject(page);     // 2
  CreateNewObject(catalog);  // 3
  CreateNewObject(info);     // 4

  pages->Add("Type", a.NewCommonName("Pages"));
  pages->Add("Count", a.NewNumeric(1));
  pages->Add("Kids", a.NewArray({a.NewIndirectRef(2, 0)}));
  page->Add("Type", a.NewCommonName("Page"));
  page->Add("Parent", a.NewIndirectRef(1, 0));
  page->Add("MediaBox", a.NewIntArray({0, 0, 612, 792}));
  page->Add("CropBox", a.NewIntArray({0, 0, 612, 792}));
  TPDFDictionary* resources = a.NewDictionary();
  resources->Add("ProcSet", a.NewArray({a.NewCommonName("PDF"), a.NewCommonName("Text"),
                                        a.NewCommonName("ImageB"), a.NewCommonName("ImageC"),
                                        a.NewCommonName("ImageI")}));
  page->Add("Resources", resources);
  catalog->Add("Type", a.NewName("Catalog"));
  catalog->Add("Pages", a.NewIndirectRef(1, 0));

  FTrailer->Add("Root", a.NewIndirectRef(3, 0));
  FTrailer->Add("Info", a.NewIndirectRef(4, 0));
  GetID();
  FPageTree = std::make_unique<TPDFPageTree>(*this, pages);
}

TPDFArray* TPDFDocument::GetID() {
  if (!FTrailer) {
    FTrailer = FStructure->NewDictionary();
    FTrailer->Hold();
  }
  TPDFObject* id = FTrailer->FindValueByKeyName("ID", true);
  if (id && id->IsArray()) return static_cast<TPDFArray*>(id);
  // A new identifier: 16 unpredictable bytes, twice (as the streaming reader makes them).
  TPDFString* digest = FStructure->NewString(SecureRandomBytes(16), smHex);
  // Both entries are the same string object, so a change made to one in place shows in the other.
  TPDFArray* array = FStructure->NewArray({digest, digest});
  FTrailer->Add("ID", array);
  return array;
}

// ============================================================== loading

TPDFLoadResult TPDFDocument::LoadFromFile(const std::string& fileName,
                                          std::u16string_view password) {
  TPDFSourceBuffer source;
  if (!source.ReadFile(fileName)) return lrError;
  return LoadFromBuffer(std::move(source), password);
}

TPDFLoadResult TPDFDocument::LoadFromStream(std::istream& in, std::u16string_view password) {
  std::string data;
  in.seekg(0, std::ios::end);
  std::streamoff size = in.tellg();
  in.seekg(0, std::ios::beg);
  if (size > 0) {
    data.resize(size_t(size));
    in.read(data.data(), size);
    // Cut to the bytes that arrived, in case the stream delivers fewer than its size promised.
    data.resize(size_t(in.gcount()));
  } else {
    // Streams that cannot seek report no size. They are copied through their buffer, which works
    // even after the failed seek has set the stream's error state.
    std::ostringstream buffer;
    buffer << in.rdbuf();
    data = buffer.str();
  }
  return LoadFromString(std::move(data), password);
}

TPDFLoadResult TPDFDocument::LoadFromString(std::string source, std::u16string_view password) {
  return LoadFromBuffer(TPDFSourceBuffer(std::move(source)), password);
}

TPDFLoadResult TPDFDocument::LoadFromBuffer(TPDFSourceBuffer source, std::u16string_view password) {
  Reset();
  FSavedWhole = false;
  FSourceParsedSinceRelease = 0;
  FSourceBuffer = std::move(source);
  FSource = FSourceBuffer.View();
  SourceFileSize = int64_t(FSource.size());
  TPDFLoadResult result;
  try {
    result = Parse(password);
  } catch (const std::bad_alloc&) {
    result = lrError;
  } catch (const std::exception&) {
    result = lrError;
  }
  if (result != lrOkay) {
    Reset();
    FSource = {};
    FSourceBuffer.Clear();
  }
  return result;
}

TPDFLoadResult TPDFDocument::EngageSecurity(std::u16string_view password) {
  // Without a handler the objects cannot be decrypted; reading them as plain would be wrong.
  if (!FSecurityHandler) return lrError;
  return FSecurityHandler(*this, password);
}

TPDFLoadResult TPDFDocument::Parse(std::u16string_view password) {
  const std::string_view whole = FSource;
  TPDFMemorySource source(whole);
  TPDFXRefReader reader(source, *FStructure, FLimits,
                        [this](std::string message) { Warn(std::move(message)); });
  TPDFCrossReference xref;
  // The reader's trailers are let go when loading ends; the document holds its own.
  struct TrailerRelease {
    TPDFCrossReference& Xref;
    TPDFStructure& Arena;
    ~TrailerRelease() {
      for (TPDFDictionary* t : Xref.Trailers) {
        t->Release();
        Arena.PurgeTree(t);
      }
    }
  } release{xref, *FStructure};
  // Takes the table read, and engages the security handler when the trailer asks for
  // one. A rebuilt table is completed after that: the object streams of an encrypted
  // file can only be read with its keys.
  auto adopt = [&]() -> TPDFLoadResult {
    AdoptCrossReference(xref, whole);
    if (!FTrailer || FIndObjList.empty()) return lrError;
    TPDFObject* encrypt = FTrailer->FindValueByKeyName("Encrypt", false);
    if (encrypt && (encrypt->IsDictionary() || encrypt->IsIndRef())) {
      if (TPDFLoadResult result = EngageSecurity(password); result != lrOkay) return result;
    } else if (encrypt) {
      return lrError;  // an /Encrypt that is neither: the keys cannot be known
    }
    if (FRepaired) RecoverAfterRebuild(xref, reader);
    return lrOkay;
  };
  if (!reader.ReadHeader(xref)) return lrError;
  FVersion = xref.Version;
  if (!reader.ReadSections(xref)) reader.Rebuild(xref);
  if (TPDFLoadResult result = adopt(); result != lrOkay) return result;

  // A tree from which no page can be found, or none at all: readable cross-reference data
  // that leads there is as good as none (the streaming reader's rule too), so the table
  // is rebuilt by scanning, as for unreadable data.
  auto findPages = [&]() {
    TPDFDictionary* pages = PagesDict();
    FPageTree = pages ? std::make_unique<TPDFPageTree>(*this, pages) : nullptr;
    // A tree with no kids at all is a document without pages, as made; one whose kids
    // lead to no page has lost them.
    TPDFObject* kids = pages ? pages->FindValueByKeyName("Kids", true) : nullptr;
    const bool empty = kids && kids->IsArray() && kids->AsArray()->Count() == 0;
    if (FPageTree && (empty || FPageTree->HasPage())) return true;
    FPageTree.reset();
    return false;
  };
  if (!findPages() && !FRepaired) {
    FCrypt.reset();
    reader.Rebuild(xref);
    if (TPDFLoadResult result = adopt(); result != lrOkay) return result;
    findPages();
  }
  // A document none of whose pages can be found is lost: writing it would give blank
  // pages (or none) for a success.
  if (!FPageTree) {
    FNoPagesDict = true;
    return lrError;
  }
  FPageTree->SetPage(1);
  DetectLinearization();
  return lrOkay;
}

void TPDFDocument::AdoptCrossReference(TPDFCrossReference& xref, std::string_view whole) {
  FSource = whole;
  if (xref.Shift > 0) {
    // Offsets count from the header: the document's bytes start there, so that
    // updates appended later count the same way.
    FSource.remove_prefix(size_t(xref.Shift));
    for (TPDFXRefEntry& e : xref.Entries)
      if (e.InUse()) e.Offset -= xref.Shift;
    for (int64_t& p : xref.SectionPositions) p -= xref.Shift;
    xref.StartXRef -= xref.Shift;
    xref.Shift = 0;
  }
  FRepaired = xref.Repaired;
  FHasXRefStream = xref.HasXRefStream;
  FHybrid = xref.Hybrid;
  FXRefPos = xref.SectionPositions.empty() ? -1 : xref.SectionPositions.front();
  FXRefIsStream = FXRefPos >= 0 && xref.NewestIsStream;
  FHeaderOffset = int64_t(FSource.data() - whole.data());
  XRefPosList = xref.SectionPositions;
  XRefTable.clear();
  FMaxObjNum = 0;
  for (const TPDFXRefEntry& e : xref.Entries) {
    FMaxObjNum = std::max(FMaxObjNum, e.ObjNum);
    if (e.Type != 'f') XRefTable.push_back(e);
  }
  AdoptTrailer(xref.Trailers.empty() ? nullptr : xref.Trailers.front());
  BuildObjectList();
}

void TPDFDocument::AdoptTrailer(TPDFDictionary* trailer) {
  if (trailer == FTrailer) return;
  if (FTrailer) {
    FTrailer->Release();
    FStructure->PurgeTree(FTrailer);
  }
  FTrailer = trailer;
  if (!FTrailer) return;
  FTrailer->Hold();
  for (const char* key :
       {"Prev", "Type", "W", "Index", "Length", "Filter", "DecodeParms", "XRefStm"})
    FTrailer->DeleteEntryByKeyName(key);
}

void TPDFDocument::RecoverAfterRebuild(TPDFCrossReference& xref, TPDFXRefReader& reader) {
  auto objectOf = [this](int32_t objNum) { return GetObject(objNum); };
  auto indexOf = [this](int32_t holder) { return ObjectStreamIndexOf(holder); };
  // Object streams of an encrypted file cannot be read before its password is known.
  bool encrypted = FTrailer && FTrailer->Has("Encrypt") && !FCrypt;
  if (!encrypted && reader.RecoverCompressed(xref, indexOf) > 0) {
    for (const TPDFXRefEntry& e : xref.Entries) {
      if (!e.Compressed() || FindObj(e.ObjNum)) continue;
      auto record = std::make_unique<TPDFIndObj>(this);
      record->FObjNum = e.ObjNum;
      record->FCompact = true;
      record->FObjStrNum = e.ObjStmNum;
      record->FObjStrIndex = e.Index;
      record->FDecodeMode = FDecodeMode;
      IndexRecord(record.get());
      FIndObjList.push_back(std::move(record));
      FMaxObjNum = std::max(FMaxObjNum, e.ObjNum);
    }
  }
  reader.RecoverTrailer(xref, objectOf);
  if (!xref.Trailers.empty()) AdoptTrailer(xref.Trailers.front());
  if (FTrailer) {
    int32_t highest = HighestObjectNumber();
    if (FTrailer->IntValue("Size", 0) <= highest)
      FTrailer->Add("Size", FStructure->NewNumeric(double(highest) + 1));
  }
}

// ---------------------------------------------------------- object list

void TPDFDocument::BuildObjectList() {
  FIndObjList.clear();
  FIndexByNumber.clear();
  FSparseIndex.clear();
  FHighestIndexed = 0;
  // Set before the first IndexRecord, which sizes its array by it while the list is still nearly
  // empty.
  FExpectedRecords = XRefTable.size();
  // Each object may extend to the next known offset (objects or sections).
  std::vector<int64_t> boundaries;
  boundaries.reserve(XRefTable.size() + XRefPosList.size());
  for (const TPDFXRefEntry& e : XRefTable)
    if (!e.Compressed()) boundaries.push_back(e.Offset);
  for (int64_t p : XRefPosList)
    if (p > 0) boundaries.push_back(p);
  std::sort(boundaries.begin(), boundaries.end());
  boundaries.erase(std::unique(boundaries.begin(), boundaries.end()), boundaries.end());

  std::vector<const TPDFXRefEntry*> order;
  order.reserve(XRefTable.size());
  for (const TPDFXRefEntry& e : XRefTable)
    if (e.GenNum >= 0 && e.ObjNum >= 0) order.push_back(&e);
  std::stable_sort(order.begin(), order.end(), [](const TPDFXRefEntry* a, const TPDFXRefEntry* b) {
    // Compressed objects have no offset of their own and sort first, by number; the others follow
    // in file order. Being stable, the sort keeps table order among equal entries, so the last of
    // them is the one indexed.
    int64_t oa = a->Compressed() ? 0 : a->Offset, ob = b->Compressed() ? 0 : b->Offset;
    if (oa != ob) return oa < ob;
    return a->ObjNum < b->ObjNum;
  });
  int64_t sourceSize = int64_t(FSource.size());
  FIndObjList.reserve(order.size());
  for (const TPDFXRefEntry* e : order) {
    auto record = std::make_unique<TPDFIndObj>(this);
    record->FObjNum = e->ObjNum;
    record->FGenNum = e->GenNum;
    record->FDecodeMode = FDecodeMode;
    if (e->Compressed()) {
      record->FCompact = true;
      record->FObjStrNum = e->ObjStmNum;
      record->FObjStrIndex = e->Index;
    } else {
      record->FPosition = e->Offset;
      // The first boundary beyond the object's own start. With objects at 15, 80 and 300 and a
      // section at 450, the object at 80 may take 220 bytes and the one at 300 may take 150.
      // ParseRecord later replaces this upper bound by the end it finds.
      auto next = std::upper_bound(boundaries.begin(), boundaries.end(), e->Offset);
      record->FLength = (next == boundaries.end() ? sourceSize : *next) - e->Offset;
    }
    IndexRecord(record.get());
    FIndObjList.push_back(std::move(record));
  }
}

// ---------------------------------------------------------- catalog, pages, linearization

TPDFDictionary* TPDFDocument::RootDict() {
  if (!FTrailer) return nullptr;
  TPDFObject* root = FTrailer->FindValueByKeyName("Root", true);
  if (root && root->IsDictionary()) return static_cast<TPDFDictionary*>(root);
  TPDFDictionary* fresh = FStructure->NewDictionary();
  FTrailer->Add("Root", NewObjRef(fresh));
  return fresh;
}

TPDFDictionary* TPDFDocument::PagesDict() {
  TPDFDictionary* root = RootDict();
  TPDFObject* pages = root ? root->FindValueByKeyName("Pages", true) : nullptr;
  TPDFDictionary* dict = pages ? pages->AsDictionary() : nullptr;
  if (!dict) return nullptr;
  TPDFObject* type = dict->FindValueByKeyName("Type", true);
  // A dictionary without a Type is accepted; only a different name starts the search, which may
  // parse every record of the file.
  if (type && type->IsName() && static_cast<TPDFName*>(type)->FValue != "Pages") {
    // The catalog points at something else: take the last Pages dictionary of the file.
    TPDFDictionary* found = nullptr;
    for (size_t i = 0; i < FIndObjList.size(); ++i) {
      TPDFIndObj* record = FIndObjList[i].get();
      if (record->FParsing) continue;
      TPDFObject* obj = record->Obj();
      if (obj && obj->IsDictionary() && static_cast<TPDFDictionary*>(obj)->DictType() == "Pages")
        found = static_cast<TPDFDictionary*>(obj);
    }
    return found;
  }
  return dict;
}

// The trailer's Info dictionary; made (as a new indirect object) only when asked to.
TPDFDictionary* TPDFDocument::InfoDict(bool create) {
  if (!FTrailer) {
    if (!create) return nullptr;
    FTrailer = FStructure->NewDictionary();
    FTrailer->Hold();
  }
  TPDFObject* info = FTrailer->FindValueByKeyName("Info", true);
  if (info && info->IsDictionary()) return static_cast<TPDFDictionary*>(info);
  // Without `create` a missing or unusable entry gives null and the document stays unchanged.
  if (!create) return nullptr;
  TPDFDictionary* fresh = FStructure->NewDictionary();
  FTrailer->Add("Info", NewObjRef(fresh));
  return fresh;
}

TPDFPageTree& TPDFDocument::PageTree() {
  // Gives callers a tree even before anything is loaded; that one has no pages dictionary behind
  // it.
  if (!FPageTree) FPageTree = std::make_unique<TPDFPageTree>(*this, nullptr);
  return *FPageTree;
}

// Looks for a linearization dictionary in the first 1024 bytes and empties it, since its figures
// would not fit a file saved anew.
void TPDFDocument::DetectLinearization() {
  FLinearized = false;
  std::string_view head = std::string_view(FSource).substr(0, 1024);
  if (head.find("/Linearized") == std::string_view::npos) return;
  size_t obj = head.find(" obj");
  if (obj == std::string_view::npos) return;
  // Reads the object number backwards from " obj": in "12 0 obj" it passes the generation 0 and
  // then the number 12. If either is missing, the file is treated as not linearized.
  size_t p = obj;
  while (p > 0 && IsPDFWhiteSpace(static_cast<unsigned char>(head[p - 1]))) --p;
  size_t genEnd = p;
  while (p > 0 && IsDigitByte(head[p - 1])) --p;
  if (p == genEnd) return;
  while (p > 0 && IsPDFWhiteSpace(static_cast<unsigned char>(head[p - 1]))) --p;
  size_t numEnd = p;
  while (p > 0 && IsDigitByte(head[p - 1])) --p;
  if (p == numEnd) return;
  TPDFObject* candidate = GetObject(int32_t(ToInt64(head.substr(p, numEnd - p))));
  TPDFDictionary* dict = candidate ? candidate->AsDictionary() : nullptr;
  if (dict && dict->Has("Linearized")) {
    FLinearized = true;
    dict->RemoveKeys();  // a saved file carries an empty dictionary in its place
  }
}

// ============================================================== parsing records

void TPDFDocument::ParseRecord(TPDFIndObj& record) {
  if (record.FParsing) return;
  record.FParsing = true;
  struct Guard {
    TPDFIndObj& r;
    ~Guard() { r.FParsing = false; }
  } guard{record};

  std::string ownText;
  std::string_view text;
  size_t start = 0;
  const bool fromSource = !record.FRecoded && !record.FCompact;
  if (record.FRecoded) {
    ownText = record.FSpooled ? GetData(record.FObjNum) : record.FNewSource;
    text = ownText;
  } else if (record.FCompact) {
    ownText = CompressedObjectText(record);
    text = ownText;
  } else {
    text = FSource;
    start = record.FPosition > 0 && size_t(record.FPosition) < FSource.size()
                ? size_t(record.FPosition)
                : 0;
  }

  // Text of our own making carries the right header; source offsets are checked.
  TPDFObjectHeader header = fromSource
                                ? FindObjectHeader(text, start, record.FObjNum, record.FGenNum)
                                : MatchObjectHeader(text, start);
  TPDFStructure& arena = *FStructure;
  TPDFObject* obj = nullptr;
  if (!header.Ok) {
    obj = arena.NewNull();
    record.FDecodeError = true;
    Warn("object " + std::to_string(record.FObjNum) + ": no object header at offset " +
         std::to_string(record.FPosition));
  } else {
    size_t consumed = 0;
    const uint64_t nestingHitsBefore = arena.FNestingLimitHits;
    obj = arena.DecodeWithLength(text, consumed, header.End);
    if (arena.FNestingLimitHits != nestingHitsBefore) {
      // Parsing went on past the nesting bound, so the object is not what the file says.
      record.FDecodeError = true;
      Warn("object " + std::to_string(record.FObjNum) + ": nested deeper than the parser follows");
    }
    size_t objectEnd = header.End + consumed;
    // A stream's data stays inside its object's extent: up to the next object the
    // cross-reference data knows of, unless the dictionary itself ran past that.
    size_t extentEnd = text.size();
    if (fromSource && record.FLength > 0) {
      size_t known =
          size_t(std::min<int64_t>(record.FPosition + record.FLength, int64_t(text.size())));
      if (known > objectEnd) extentEnd = known;
    }
    if (fromSource) record.FLength = int64_t(objectEnd - start);
    // Objects kept in object streams are never streams themselves.
    if (obj->IsDictionary() && !record.FCompact) {
      if (TPDFStream* stream = ReadStreamData(text.substr(0, extentEnd), objectEnd,
                                              static_cast<TPDFDictionary*>(obj))) {
        obj = stream;
        if (fromSource) record.FLength = int64_t(extentEnd - start);
      }
    }
  }
  obj->FChanged = false;
  record.FDecoded = true;
  record.SetObj(obj);
  if (record.FCompact) record.FDecrypted = true;  // its object stream was decrypted whole
  // Parsed objects hold copies of their bytes, so the pages of a mapped file read for
  // them are let go now and then: a job that reads every object keeps a bounded part of
  // the file in memory, not all of it.
  if (fromSource) {
    FSourceParsedSinceRelease += std::max<int64_t>(record.FLength, 0);
    if (FSourceParsedSinceRelease >= kSourceReleaseInterval) {
      FSourceBuffer.Release(FSourceBuffer.View());
      FSourceParsedSinceRelease = 0;
    }
  }
}

}  // namespace tessaly
