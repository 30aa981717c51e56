#include "core/DovudiPDFLibraryDocument.h"

#include <algorithm>
#include <cstring>
#include <ctime>
#include <fstream>
#include <sstream>

#include "core/DovudiPDFLibraryCrypt.h"
#include "core/DovudiPDFLibraryPageTree.h"
#include "metadata/DovudiPDFLibraryInfo.h"
#include "security/DovudiPDFLibraryDigest.h"

namespace tessaly {

namespace {

bool IsDigitByte(char c) { return c >= '0' && c <= '9'; }

// Bytes looked at when checking an object's header; a header further than
// this from where the cross-reference data says it is counts as missing.
constexpr size_t kHeaderWindow = 256;

// A run of decimal digits as a 64-bit number; false when there is none.
bool ParseDigits(std::string_view text, size_t& pos, int64_t& value) {
  size_t start = pos;
  int64_t v = 0;
  while (pos < text.size() && IsDigitByte(text[pos])) {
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
  if (!ParseDigits(text, pos, v) || pos != text.size()) return 0;
  return negative ? -v : v;
}

}  // namespace

// ============================================================== header

bool ReadPDFHeaderVersion(std::string_view source, std::string& version) {
  std::string_view head = source.substr(0, 1024);
  auto versionAfter = [&](size_t start) -> std::pair<bool, std::string> {
    std::string_view raw = source.substr(start, 10);
    size_t n = 0;
    while (n < raw.size() && (IsDigitByte(raw[n]) || raw[n] == '.')) ++n;
    std::string v(raw.substr(0, n));
    if (std::count(v.begin(), v.end(), '.') > 1) return {false, {}};
    return {true, v};
  };
  bool found = false;
  size_t pdf = head.find("%PDF-");
  if (pdf != std::string_view::npos) {
    auto [ok, v] = versionAfter(pdf + 5);
    if (ok) {
      version = v;
      found = true;
    }
  }
  size_t ps = head.find("%!PS-Adobe-");
  if (ps != std::string_view::npos) {
    std::string_view after = source.substr(ps + 11, 20);
    size_t marker = after.find("PDF-");
    if (marker != std::string_view::npos) {
      auto [ok, v] = versionAfter(ps + 11 + marker + 4);
      if (ok) {
        version = v;
        found = true;
      }
    }
  }
  return found;
}

// ============================================================== records

TPDFIndObj::~TPDFIndObj() = default;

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
  if (!FDecoded) FParent->ParseRecord(*this);
  if (!FDecrypted && FObj) {
    FDecrypted = true;
    if (FParent->FCrypt) FParent->FCrypt->DecryptRecord(*this);
  }
  return FObj;
}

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
  SetObj(nullptr);
  FDecoded = false;
  FRecoded = true;
  FSpooled = false;
  if (text.size() > 1024 && FParent->HasTempFile()) {
    FParent->StoreData(FObjNum, text);
    FNewSource.clear();
    FSpooled = true;
  } else {
    FNewSource = std::move(text);
  }
}

void TPDFIndObj::DropParsed() {
  SetObj(nullptr);
  FDecoded = false;
  FDecrypted = false;
}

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
  FPageTree.reset();
  FIndObjList.clear();
  FStructure.reset();
  if (!FTempFileName.empty()) std::remove(FTempFileName.c_str());
}

void TPDFDocument::WireArena() {
  FStructure->FOnIndObjLookup = [this](int32_t objNum, int32_t genNum) -> TPDFObject* {
    (void)genNum;
    TPDFIndObj* record = FindObj(objNum, genNum);
    if (!record || record->FParsing) return nullptr;
    return record->Obj();
  };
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
  FStructure->Clear();
  FTrailer = nullptr;
  XRefTable.clear();
  XRefPosList.clear();
  FXRefPos = -1;
  FMaxObjNum = 0;
  FRepaired = FLinearized = FNoPagesDict = FHasXRefStream = FHybrid = false;
  FNoEndKeywordFrom = -1;
}

void TPDFDocument::IndexRecord(TPDFIndObj* record) {
  int32_t n = record->FObjNum;
  if (n < 0) return;
  if (size_t(n) >= FIndexByNumber.size()) FIndexByNumber.resize(size_t(n) + 1, nullptr);
  FIndexByNumber[size_t(n)] = record;
}

TPDFIndObj* TPDFDocument::FindObj(int32_t objNum, int32_t genNum) const {
  (void)genNum;  // the generation is not compared
  if (objNum < 0 || size_t(objNum) >= FIndexByNumber.size()) return nullptr;
  return FIndexByNumber[size_t(objNum)];
}

TPDFObject* TPDFDocument::GetObject(int32_t objNum) {
  TPDFIndObj* record = FindObj(objNum);
  return record && !record->FParsing ? record->Obj() : nullptr;
}

int32_t TPDFDocument::HighestObjectNumber() const {
  for (size_t n = FIndexByNumber.size(); n > 0; --n)
    if (FIndexByNumber[n - 1]) return int32_t(n - 1);
  return 0;
}

TPDFIndObj* TPDFDocument::CreateNewObject(TPDFObject* obj) {
  auto record = std::make_unique<TPDFIndObj>(this);
  record->FObjNum = HighestObjectNumber() + 1;
  record->FGenNum = 0;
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
  FIndexByNumber[size_t(objNum)] = nullptr;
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
  resources->Add("ProcSet", a.NewArray({a.NewCommonName("PDF"), a.NewCommonName("Text"), a.NewCommonName("ImageB"),
                                        a.NewCommonName("ImageC"), a.NewCommonName("ImageI")}));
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
  // A new identifier: the MD5 of the current date and time as text, twice.
  char stamp[64];
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  std::snprintf(stamp, sizeof stamp, "%lld.%09ld", static_cast<long long>(now.tv_sec), now.tv_nsec);
  TPDFString* digest = FStructure->NewString(MD5Of(stamp), smHex);
  TPDFArray* array = FStructure->NewArray({digest, digest});
  FTrailer->Add("ID", array);
  return array;
}

// ============================================================== loading

TPDFLoadResult TPDFDocument::LoadFromFile(const std::string& fileName, std::u16string_view password) {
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
    data.resize(size_t(in.gcount()));
  } else {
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
  FSourceBuffer = std::move(source);
  FSource = FSourceBuffer.View();
  SourceFileSize = int64_t(FSource.size());
  TPDFLoadResult result;
  try {
    result = Parse(password);
    if (result == lrError) {
      // Leading junk: retry from the header, with offsets counted from it.
      size_t header = FSource.find("%PDF-", 1);
      if (header != std::string::npos) {
        Reset();
        FSource.remove_prefix(header);
        result = Parse(password);
      }
    }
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

TPDFLoadResult TPDFDocument::Parse(std::u16string_view password) {
  if (!ReadPDFHeaderVersion(FSource, FVersion)) return lrError;
  if (!ReadCrossReferences()) RebuildCrossReferences();
  if (!FTrailer || FIndObjList.empty()) return lrError;

  TPDFObject* encrypt = FTrailer->FindValueByKeyName("Encrypt", false);
  if (encrypt && (encrypt->IsDictionary() || encrypt->IsIndRef())) {
    TPDFLoadResult security = EngageSecurityHandler(*this, password);
    if (security != lrOkay) return security;
  }

  TPDFDictionary* pages = PagesDict();
  if (!pages && !FRepaired) {
    // Readable cross-reference data that leads to no page tree is as good as
    // none: rebuild by scanning, as for unreadable data.
    RebuildCrossReferences();
    pages = PagesDict();
  }
  if (!pages) {
    FNoPagesDict = true;
    return lrError;
  }
  FPageTree = std::make_unique<TPDFPageTree>(*this, pages);
  FPageTree->SetPage(1);
  DetectLinearization();
  return lrOkay;
}

// ---------------------------------------------------------- finding the newest section

namespace {

// The last occurrence of `needle` found by reading fixed blocks backwards from
// `end`, each block overlapping the previous one by `overlap` bytes.
int64_t FindBackwards(std::string_view source, int64_t end, std::string_view needle, int64_t overlap) {
  const int64_t block = 1024;
  int64_t blockEnd = end;
  for (;;) {
    int64_t blockStart = std::max<int64_t>(0, blockEnd - block);
    std::string_view window = source.substr(size_t(blockStart), size_t(blockEnd - blockStart));
    size_t hit = window.rfind(needle);
    if (hit != std::string_view::npos) return blockStart + int64_t(hit);
    if (blockStart == 0) return -1;
    blockEnd = blockStart + overlap;
  }
}

}  // namespace

static int64_t FindXRefPos(std::string_view source) {
  int64_t size = int64_t(source.size());
  int64_t endMarker = -1;
  std::string_view tail = source.substr(size_t(std::max<int64_t>(0, size - 10)));
  size_t e = tail.find("%%E");
  if (e != std::string_view::npos && tail.substr(e, 5) != "%%EOF") {
    size_t back = source.rfind("%%E");
    if (back != std::string_view::npos) endMarker = int64_t(back);
  } else {
    endMarker = FindBackwards(source, size, "%%EOF", 4);
  }
  if (endMarker < 0) return 0;
  int64_t start = FindBackwards(source, endMarker, "startxref", 8);
  if (start < 0) return 0;
  std::string_view between = source.substr(size_t(start + 9), size_t(std::max<int64_t>(0, endMarker - start - 9)));
  int64_t position = 0;
  size_t lineStart = 0;
  bool any = false;
  while (lineStart <= between.size()) {
    size_t lineEnd = between.find_first_of("\r\n", lineStart);
    if (lineEnd == std::string_view::npos) lineEnd = between.size();
    std::string_view line = between.substr(lineStart, lineEnd - lineStart);
    size_t comment = line.find('%');
    if (comment != std::string_view::npos) line = line.substr(0, comment);
    bool blank = line.find_first_not_of(" \t\0\f", 0) == std::string_view::npos;
    if (!blank || !any) {
      position = ToInt64(line);
      any = true;
    }
    if (lineEnd == between.size()) break;
    lineStart = lineEnd + 1;
  }
  return position;
}

// ---------------------------------------------------------- cross-reference reader

namespace {

class XRefReader {
 public:
  XRefReader(TPDFDocument& doc, std::vector<bool>& loaded) : FDoc(doc), FLoaded(loaded) {}

  // Reads the chain of sections from `start`; false when any section fails.
  bool ReadChain(int64_t start) {
    std::vector<int64_t> pending{start};
    while (!pending.empty()) {
      int64_t position = pending.back();
      pending.pop_back();
      int64_t prev = 0;
      if (!ReadSection(position, prev)) return false;
      if (prev > 0) {
        if (std::find(FChain.begin(), FChain.end(), prev) != FChain.end()) return false;  // a loop
        pending.push_back(prev);
      }
    }
    return true;
  }

  bool FTrailerSeen = false;

 private:
  std::string_view Src() const { return FDoc.FSource; }

  void Report(int32_t objNum, int32_t gen, char type, int64_t offsetOrStream, int32_t index = 0) {
    if (objNum < 0 || objNum > FDoc.FLimits.MaxObjectNumber) return;
    FDoc.FMaxObjNum = std::max(FDoc.FMaxObjNum, objNum);
    if (type != 'n' && type != 'c') return;
    if (size_t(objNum) >= FLoaded.size()) FLoaded.resize(size_t(objNum) + 1, false);
    if (FLoaded[size_t(objNum)]) return;  // the newest section read first wins
    FLoaded[size_t(objNum)] = true;
    TPDFXRefEntry entry;
    entry.ObjNum = objNum;
    if (type == 'n') {
      entry.GenNum = gen;
      entry.Offset = offsetOrStream;
    } else {
      entry.Compressed = true;
      entry.ObjStmNum = int32_t(offsetOrStream);
      entry.Index = index;
    }
    FDoc.XRefTable.push_back(entry);
  }

  void Trailer(TPDFDictionary* dict) {
    if (FTrailerSeen || !dict) return;
    FTrailerSeen = true;
    for (const char* key : {"Prev", "Type", "W", "Index", "Length", "Filter", "DecodeParms"}) dict->DeleteEntryByKeyName(key);
    dict->Hold();
    FDoc.FTrailer = dict;
  }

  bool ReadSection(int64_t start, int64_t& prev) {
    FChain.push_back(start);
    FDoc.XRefPosList.push_back(start);
    if (FDoc.FXRefPos < 0) FDoc.FXRefPos = start;
    int64_t size = int64_t(Src().size());
    if (start < 0 || start >= size) return Fail();
    int64_t from = std::max<int64_t>(0, start - 10);
    std::string_view window = Src().substr(size_t(from), 40);
    size_t xref = std::string_view::npos;
    for (size_t p = window.find("xref"); p != std::string_view::npos; p = window.find("xref", p + 1)) {
      if (p > 0 && window[p - 1] == 't') continue;  // part of "startxref"
      xref = p;
      break;
    }
    size_t obj = window.find(" obj");
    bool ok;
    if (xref == std::string_view::npos && obj != std::string_view::npos) {
      ok = ReadStream(from + int64_t(obj) + 4, prev);
    } else if (xref != std::string_view::npos && (obj == std::string_view::npos || obj > xref)) {
      ok = ReadTable(from + int64_t(xref) + 4, prev);
    } else {
      ok = false;
    }
    return ok ? true : Fail();
  }

  bool Fail() {
    if (!FDoc.XRefPosList.empty()) FDoc.XRefPosList.back() = 0;
    return false;
  }

  bool ReadStream(int64_t start, int64_t& prev) {
    FDoc.FHasXRefStream = true;
    std::string_view src = Src();
    size_t dictStart = src.find("<<", size_t(start));
    if (dictStart == std::string_view::npos || dictStart > size_t(start) + 1024) return false;
    TPDFStructure scratch(FDoc.FLimits);
    size_t consumed = 0;
    TPDFObject* parsed = scratch.DecodeWithLength(src, consumed, dictStart);
    TPDFDictionary* dict = parsed->AsDictionary();
    if (!dict || dict->DictType() != "XRef") return false;
    // The stream's own object number, from the header before the start.
    int32_t ownNumber = -1;
    {
      int64_t hs = std::max<int64_t>(0, start - 24);
      std::string_view head = src.substr(size_t(hs), size_t(start - hs));
      size_t objPos = head.rfind("obj");
      if (objPos != std::string_view::npos) {
        size_t p = objPos;
        while (p > 0 && IsPDFWhiteSpace(static_cast<unsigned char>(head[p - 1]))) --p;
        while (p > 0 && IsDigitByte(head[p - 1])) --p;  // generation
        while (p > 0 && IsPDFWhiteSpace(static_cast<unsigned char>(head[p - 1]))) --p;
        size_t numEnd = p;
        while (p > 0 && IsDigitByte(head[p - 1])) --p;
        if (p < numEnd) ownNumber = int32_t(ToInt64(head.substr(p, numEnd - p)));
      }
    }
    TPDFObject* sizeObj = dict->FindValueByKeyName("Size", false);
    if (!sizeObj || !sizeObj->IsNumeric()) return false;
    int64_t sizeValue = static_cast<TPDFNumeric*>(sizeObj)->AsInt64();
    std::vector<std::pair<int64_t, int64_t>> ranges;
    if (TPDFArray* index = dict->FindValueByKeyName("Index", false) ? dict->FindValueByKeyName("Index", false)->AsArray() : nullptr) {
      for (size_t i = 0; i + 1 < index->Count(); i += 2) {
        auto num = [&](size_t k) { TPDFObject* o = index->Item(k); return o && o->IsNumeric() ? static_cast<TPDFNumeric*>(o)->AsInt64() : 0; };
        ranges.emplace_back(num(i), num(i + 1));
      }
    } else {
      ranges.emplace_back(0, sizeValue);
    }
    TPDFObject* prevObj = dict->FindValueByKeyName("Prev", false);
    prev = prevObj && prevObj->IsNumeric() ? static_cast<TPDFNumeric*>(prevObj)->AsInt64() : 0;
    int widths[3] = {0, 0, 0};
    bool haveWidths = false;
    if (TPDFObject* w = dict->FindValueByKeyName("W", false); w && w->IsArray() && static_cast<TPDFArray*>(w)->Count() >= 3) {
      haveWidths = true;
      for (int k = 0; k < 3; ++k) {
        TPDFObject* o = static_cast<TPDFArray*>(w)->Item(size_t(k));
        int64_t v = o && o->IsNumeric() ? static_cast<TPDFNumeric*>(o)->AsInt64() : 0;
        widths[k] = int(std::clamp<int64_t>(v, 0, 8));
      }
    }
    // The data: after "stream" and an end-of-line, "Length" bytes.
    size_t afterDict = dictStart + consumed;
    size_t keyword = src.find("stream", afterDict);
    std::string data;
    bool haveData = false;
    if (keyword != std::string_view::npos && keyword < afterDict + 1024) {
      size_t p = keyword + 6;
      while (p < src.size() && (src[p] == 0 || src[p] == 9 || src[p] == 12 || src[p] == 32)) ++p;
      bool eol = false;
      if (p < src.size() && src[p] == '\r') {
        ++p;
        eol = true;
        if (p < src.size() && src[p] == '\n') ++p;
      } else if (p < src.size() && src[p] == '\n') {
        ++p;
        eol = true;
      }
      TPDFObject* length = dict->FindValueByKeyName("Length", false);
      if (eol && length && length->IsNumeric()) {
        int64_t n = static_cast<TPDFNumeric*>(length)->AsInt64();
        if (n >= 0) {
          n = std::min<int64_t>(n, int64_t(src.size() - p));
          TPDFStream* stream = scratch.NewStream();
          stream->SetDict(dict);
          stream->FStream.assign(src.substr(p, size_t(n)));
          data = stream->GetDecodedStream();
          haveData = true;
          FDataStart = int64_t(p);
        }
      }
    }
    if (haveData && haveWidths) {
      size_t entrySize = size_t(widths[0] + widths[1] + widths[2]);
      size_t pos = 0;
      auto field = [&](int width, int64_t fallback) -> int64_t {
        if (width == 0) return fallback;
        uint64_t v = 0;
        for (int k = 0; k < width; ++k) v = (v << 8) | static_cast<unsigned char>(data[pos + size_t(k)]);
        pos += size_t(width);
        if (width > 4) v &= 0xFFFFFFFFu;
        return int64_t(v);
      };
      for (auto [first, count] : ranges) {
        if (first < 0 || count < 0) continue;
        for (int64_t i = 0; i < count; ++i) {
          if (entrySize == 0 || pos + entrySize > data.size()) break;
          int64_t type = field(widths[0], 1);
          int64_t f2 = field(widths[1], 0);
          int64_t f3 = field(widths[2], 0);
          int64_t objNum = first + i;
          if (objNum > FDoc.FLimits.MaxObjectNumber) break;
          if (type == 0) {
            Report(int32_t(objNum), int32_t(f3), 'f', f2);
          } else if (type == 1) {
            int64_t offset = f2;
            if (objNum == ownNumber && offset == ownNumber && !StartsWithNumber(offset, ownNumber)) offset = FDataStart;
            Report(int32_t(objNum), int32_t(f3), 'n', offset);
          } else if (type == 2) {
            Report(int32_t(objNum), 0, 'c', f2, int32_t(f3));
          }
        }
      }
    }
    Trailer(FDoc.FStructure->Decode(dict->Output())->AsDictionary());
    return true;
  }

  bool StartsWithNumber(int64_t offset, int32_t number) const {
    std::string text = std::to_string(number);
    return offset >= 0 && size_t(offset) < Src().size() && Src().substr(size_t(offset), text.size()) == text;
  }

  bool ReadTable(int64_t start, int64_t& prev) {
    std::string_view src = Src();
    size_t pos = size_t(start);
    for (;;) {
      std::string_view head = src.substr(std::min(pos, src.size()), 20);
      if (head.empty() || head.substr(0, 3).find('%') != std::string_view::npos ||
          head.find("trailer") != std::string_view::npos)
        break;
      size_t p = pos;
      while (p < src.size() && !IsDigitByte(src[p])) ++p;
      int64_t first = -1, count = 0;
      if (!ParseDigits(src, p, first)) first = -1;
      while (p < src.size() && !IsDigitByte(src[p])) ++p;
      if (!ParseDigits(src, p, count)) count = 0;
      while (p < src.size() && !IsDigitByte(src[p])) ++p;
      if (first < 0 || count <= 0) break;
      // Every entry takes at least 18 bytes: a count the file cannot hold is damage.
      if (count > int64_t(src.size() - std::min(p, src.size())) / 18 + 1) return false;
      size_t entryStart = p;
      if (entryStart + 17 < src.size() && ToInt64(src.substr(entryStart, 10)) == 0 &&
          ToInt64(src.substr(entryStart + 11, 5)) == 65535 && first == 1)
        first = 0;  // a subsection numbered from 1 instead of 0
      for (int64_t i = 0; i < count; ++i) {
        if (entryStart + 18 > src.size()) break;
        int64_t offset = ToInt64(src.substr(entryStart, 10));
        int64_t gen = ToInt64(src.substr(entryStart + 11, 5));
        char type = src[entryStart + 17];
        int64_t objNum = first + i;
        if (objNum <= FDoc.FLimits.MaxObjectNumber) Report(int32_t(objNum), int32_t(gen), type, offset);
        entryStart += 18;
        while (entryStart < src.size() && (src[entryStart] == '\r' || src[entryStart] == '\n' || src[entryStart] == ' '))
          ++entryStart;
      }
      pos = entryStart;
    }
    size_t trailer = src.find("trailer", pos);
    if (trailer == std::string_view::npos) return false;
    TPDFDictionary* dict = nullptr;
    size_t open = src.find("<<", trailer + 7);
    if (open != std::string_view::npos && open < trailer + 10240) {
      size_t consumed = 0;
      dict = FDoc.FStructure->DecodeWithLength(src, consumed, open)->AsDictionary();
    }
    if (!dict) return false;
    TPDFObject* xrefStm = dict->FindValueByKeyName("XRefStm", false);
    TPDFObject* prevObj = dict->FindValueByKeyName("Prev", false);
    prev = prevObj && prevObj->IsNumeric() ? static_cast<TPDFNumeric*>(prevObj)->AsInt64() : 0;
    Trailer(dict);
    if (xrefStm && xrefStm->IsNumeric()) {
      FDoc.FHybrid = true;
      int64_t streamPos = static_cast<TPDFNumeric*>(xrefStm)->AsInt64();
      if (std::find(FChain.begin(), FChain.end(), streamPos) == FChain.end()) {
        int64_t ignoredPrev = 0;
        ReadSection(streamPos, ignoredPrev);  // its outcome does not matter
      }
    }
    return true;
  }

  TPDFDocument& FDoc;
  std::vector<bool>& FLoaded;
  std::vector<int64_t> FChain;
  int64_t FDataStart = 0;
};

}  // namespace

bool TPDFDocument::ReadCrossReferences() {
  std::vector<bool> loaded;
  XRefReader reader(*this, loaded);
  int64_t start = FindXRefPos(FSource);
  bool ok = start > 0 && reader.ReadChain(start);
  if (!FTrailer) ok = false;
  if (ok) {
    // Off-by-one numbering: the first entry numbered 2 but its object says "1 0 obj".
    if (!XRefTable.empty() && XRefTable.front().ObjNum == 2 && !XRefTable.front().Compressed) {
      TPDFObject* size = FTrailer->FindValueByKeyName("Size", true);
      int64_t off = XRefTable.front().Offset;
      if (size && size->IsNumeric() && static_cast<TPDFNumeric*>(size)->AsInt64() == int64_t(XRefTable.size()) + 1 &&
          off >= 0 && size_t(off) < FSource.size() && FSource.compare(size_t(off), 7, "1 0 obj") == 0) {
        for (TPDFXRefEntry& e : XRefTable) e.ObjNum -= 1;
        Warn("cross-reference entries numbered one too high; renumbered");
      }
    }
    size_t zero = 0, plain = 0;
    for (const TPDFXRefEntry& e : XRefTable) {
      if (e.Compressed) continue;
      ++plain;
      if (e.Offset == 0) ++zero;
    }
    if (plain > 5 && zero == plain) ok = false;
  }
  if (!ok) return false;
  BuildObjectList();
  return true;
}

// ---------------------------------------------------------- rebuild

void TPDFDocument::RebuildCrossReferences() {
  Warn("cross-reference data unreadable; rebuilt by scanning the file");
  TPDFDictionary* oldTrailer = FTrailer;
  XRefTable.clear();
  std::string_view src = FSource;
  // Every "obj" preceded by "<number> <generation> ".
  for (size_t hit = src.find("obj"); hit != std::string_view::npos; hit = src.find("obj", hit + 1)) {
    size_t windowStart = hit + 3 > 50 ? hit + 3 - 50 : 0;
    size_t p = hit;
    if (p == 0 || !IsPDFWhiteSpace(static_cast<unsigned char>(src[p - 1]))) continue;
    while (p > windowStart && IsPDFWhiteSpace(static_cast<unsigned char>(src[p - 1]))) --p;
    size_t genEnd = p;
    while (p > windowStart && IsDigitByte(src[p - 1])) --p;
    if (p == genEnd || p == windowStart) continue;
    size_t genStart = p;
    if (!IsPDFWhiteSpace(static_cast<unsigned char>(src[p - 1]))) continue;
    while (p > windowStart && IsPDFWhiteSpace(static_cast<unsigned char>(src[p - 1]))) --p;
    size_t numEnd = p;
    while (p > windowStart && IsDigitByte(src[p - 1])) --p;
    if (p == numEnd || p == windowStart) continue;
    if (!IsPDFWhiteSpace(static_cast<unsigned char>(src[p - 1]))) continue;
    if (numEnd - p > 10 || genEnd - genStart > 10) continue;
    int64_t number = ToInt64(src.substr(p, numEnd - p));
    int64_t gen = ToInt64(src.substr(genStart, genEnd - genStart));
    if (number <= 0 || number > FLimits.MaxObjectNumber) continue;
    TPDFXRefEntry entry;
    entry.ObjNum = int32_t(number);
    entry.GenNum = int32_t(std::min<int64_t>(gen, 65535));
    entry.Offset = int64_t(p);
    XRefTable.push_back(entry);
    FMaxObjNum = std::max(FMaxObjNum, entry.ObjNum);
  }
  // The last trailer of the file, parsed whole (its nested dictionaries included).
  TPDFDictionary* trailer = nullptr;
  size_t keyword = src.rfind("trailer");
  if (keyword != std::string_view::npos) {
    size_t open = src.find("<<", keyword);
    if (open != std::string_view::npos) {
      size_t consumed = 0;
      trailer = FStructure->DecodeWithLength(src, consumed, open)->AsDictionary();
    }
  }
  FRepaired = true;
  XRefPosList.clear();
  BuildObjectList();
  if (trailer) {
    trailer->Hold();
    FTrailer = trailer;
  } else {
    FTrailer = oldTrailer;
  }
  RecoverAfterRebuild();
  if (FTrailer) {
    for (const char* key : {"Prev", "Type", "W", "Index", "Length", "Filter", "DecodeParms", "XRefStm"})
      FTrailer->DeleteEntryByKeyName(key);
  }
}

// ---------------------------------------------------------- object list

void TPDFDocument::BuildObjectList() {
  FIndObjList.clear();
  FIndexByNumber.clear();
  // Each object may extend to the next known offset (objects or sections).
  std::vector<int64_t> boundaries;
  boundaries.reserve(XRefTable.size() + XRefPosList.size());
  for (const TPDFXRefEntry& e : XRefTable)
    if (!e.Compressed) boundaries.push_back(e.Offset);
  for (int64_t p : XRefPosList)
    if (p > 0) boundaries.push_back(p);
  std::sort(boundaries.begin(), boundaries.end());
  boundaries.erase(std::unique(boundaries.begin(), boundaries.end()), boundaries.end());

  std::vector<const TPDFXRefEntry*> order;
  order.reserve(XRefTable.size());
  for (const TPDFXRefEntry& e : XRefTable)
    if (e.GenNum >= 0 && e.ObjNum >= 0) order.push_back(&e);
  std::stable_sort(order.begin(), order.end(), [](const TPDFXRefEntry* a, const TPDFXRefEntry* b) {
    int64_t oa = a->Compressed ? 0 : a->Offset, ob = b->Compressed ? 0 : b->Offset;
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
    if (e->Compressed) {
      record->FCompact = true;
      record->FObjStrNum = e->ObjStmNum;
      record->FObjStrIndex = e->Index;
    } else {
      record->FPosition = e->Offset;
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
  if (!create) return nullptr;
  TPDFDictionary* fresh = FStructure->NewDictionary();
  FTrailer->Add("Info", NewObjRef(fresh));
  return fresh;
}

TPDFPageTree& TPDFDocument::PageTree() {
  if (!FPageTree) FPageTree = std::make_unique<TPDFPageTree>(*this, nullptr);
  return *FPageTree;
}

void TPDFDocument::DetectLinearization() {
  FLinearized = false;
  std::string_view head = std::string_view(FSource).substr(0, 1024);
  if (head.find("/Linearized") == std::string_view::npos) return;
  size_t obj = head.find(" obj");
  if (obj == std::string_view::npos) return;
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

namespace {

struct HeaderMatch {
  bool Ok = false;
  size_t End = 0;  // just after the keyword
};

// "<num> <gen> obj" at `pos` of `text`, matching the record's numbers when `check`.
HeaderMatch MatchHeader(std::string_view text, size_t pos, int32_t objNum, int32_t genNum, bool check) {
  HeaderMatch m;
  size_t limit = std::min(text.size(), pos + kHeaderWindow);
  auto number = [&](int64_t& value) {
    while (pos < limit && !(IsDigitByte(text[pos]) || text[pos] == '.')) ++pos;
    size_t start = pos;
    while (pos < limit && (IsDigitByte(text[pos]) || text[pos] == '.')) ++pos;
    if (pos == start) return false;
    value = ToInt64(text.substr(start, pos - start));
    return true;
  };
  int64_t num = 0, gen = 0;
  if (!number(num) || !number(gen)) return m;
  while (pos < limit && IsPDFWhiteSpace(static_cast<unsigned char>(text[pos]))) ++pos;
  if (text.substr(pos, 3) != "obj") return m;
  size_t after = pos + 3;
  bool keywordEnds = after >= text.size() || IsPDFWhiteSpace(static_cast<unsigned char>(text[after])) ||
                     text[after] == '(' || text.substr(after, 2) == "<<" || text[after] == '[' || text[after] == '/' ||
                     text[after] == '%';
  if (!keywordEnds) return m;
  if (check && (num != objNum || gen != genNum)) return m;
  m.Ok = true;
  m.End = after;
  return m;
}

}  // namespace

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
  bool fromSource = false;
  if (record.FRecoded) {
    ownText = record.FSpooled ? GetData(record.FObjNum) : record.FNewSource;
    text = ownText;
  } else if (record.FCompact) {
    ownText = CompressedObjectText(record);
    text = ownText;
  } else {
    text = FSource;
    start = record.FPosition > 0 && size_t(record.FPosition) < FSource.size() ? size_t(record.FPosition) : 0;
    fromSource = true;
  }

  HeaderMatch header = MatchHeader(text, start, record.FObjNum, record.FGenNum, fromSource);
  if (!header.Ok && fromSource) {
    // Offsets a few bytes off are common; look from 6 bytes early to 5 late.
    for (int delta = -6; delta <= 5 && !header.Ok; ++delta) {
      int64_t candidate = int64_t(start) + delta;
      if (candidate < 0 || size_t(candidate) >= text.size()) continue;
      header = MatchHeader(text, size_t(candidate), record.FObjNum, record.FGenNum, true);
      if (header.Ok) start = size_t(candidate);
    }
  }
  TPDFStructure& arena = *FStructure;
  TPDFObject* obj = nullptr;
  if (!header.Ok) {
    obj = arena.NewNull();
    record.FDecodeError = true;
    Warn("object " + std::to_string(record.FObjNum) + ": no object header at offset " + std::to_string(record.FPosition));
  } else {
    size_t consumed = 0;
    obj = arena.DecodeWithLength(text, consumed, header.End);
    size_t objectEnd = header.End + consumed;
    if (fromSource) record.FLength = int64_t(objectEnd - start);
    if (obj->IsDictionary()) {
      if (TPDFStream* stream = ReadStreamData(text, objectEnd, static_cast<TPDFDictionary*>(obj), fromSource))
        obj = stream;
    }
  }
  obj->FChanged = false;
  record.FDecoded = true;
  record.SetObj(obj);
  if (record.FCompact) record.FDecrypted = true;  // its object stream was decrypted whole
}

}  // namespace tessaly
