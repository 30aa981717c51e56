// Delimiting stream data, objects kept in object streams, recovering a
// damaged file's trailer and compressed objects, and the spool file.
#include <algorithm>
#include <cstdio>
#include <fstream>

#include "core/DovudiPDFLibraryDocument.h"

namespace tessaly {

namespace {

constexpr size_t kStreamKeywordWindow = 65536;

bool IsBlank(char c) { return c == 0 || c == 9 || c == 12 || c == 32; }

// The decoded object stream and its index, cached on the stream object.
class TPDFObjectStream final : public TPDFLinkedObject {
 public:
  std::string DecodedStream;
  std::vector<int64_t> IndexArray;
  int64_t First = 0;
  int64_t N = 0;
};

}  // namespace

TPDFStream* TPDFDocument::ReadStreamData(std::string_view text, size_t pos, TPDFDictionary* dict, bool fromSource) {
  (void)fromSource;
  if (text.size() <= pos || text.size() - pos <= 12) return nullptr;
  // Usually the keyword follows the dictionary right away; only damaged
  // objects need the scan.
  size_t next = pos;
  while (next < text.size() && IsPDFWhiteSpace(static_cast<unsigned char>(text[next]))) ++next;
  size_t keyword;
  if (text.substr(next, 6) == "stream") {
    keyword = next - pos;
  } else if (text.substr(next, 6) == "endobj") {
    return nullptr;
  } else {
    std::string_view window = text.substr(pos, kStreamKeywordWindow);
    keyword = window.find("stream");
    if (keyword == std::string_view::npos) return nullptr;
    size_t endobj = window.substr(0, keyword).find("endobj");
    if (endobj != std::string_view::npos) return nullptr;
  }
  size_t p = pos + keyword + 6;
  while (p < text.size() && IsBlank(text[p])) ++p;
  if (p < text.size() && text[p] == '\r') {
    ++p;
    if (p < text.size() && text[p] == '\n') ++p;
  } else if (p < text.size() && text[p] == '\n') {
    ++p;
  } else {
    return nullptr;
  }
  size_t dataStart = p;
  TPDFObject* length = dict->FindValueByKeyName("Length", true);
  if (!length || !length->IsNumeric()) return nullptr;
  int64_t declared = static_cast<TPDFNumeric*>(length)->AsInt64();

  bool exact = false;
  if (declared >= 0 && uint64_t(declared) <= text.size() - dataStart) {
    size_t q = dataStart + size_t(declared);
    size_t eol = q;
    if (eol < text.size() && text[eol] == '\r') ++eol;
    if (eol < text.size() && text[eol] == '\n') ++eol;
    // "endstream" right after the data (no end-of-line) also confirms the
    // length: the scan below would otherwise cut trailing blank bytes that
    // belong to the data.
    size_t blanks = 0;
    while (eol < text.size() && blanks < 50 && IsBlank(text[eol])) {
      ++eol;
      ++blanks;
    }
    exact = text.substr(eol, 9) == "endstream";
  }
  size_t dataEnd;
  if (exact) {
    dataEnd = dataStart + size_t(declared);
  } else {
    // The length is wrong: the data runs up to "endstream", unless "endobj" comes first.
    size_t found = std::string_view::npos;
    bool isEndstream = false;
    bool knownAbsent = fromSource && FNoEndKeywordFrom >= 0 && int64_t(dataStart) >= FNoEndKeywordFrom;
    if (!knownAbsent) {
      for (size_t at = text.find("end", dataStart); at != std::string_view::npos; at = text.find("end", at + 1)) {
        if (text.substr(at, 9) == "endstream") {
          found = at;
          isEndstream = true;
          break;
        }
        if (text.substr(at, 6) == "endobj") {
          found = at;
          break;
        }
      }
      if (found == std::string_view::npos && fromSource) FNoEndKeywordFrom = int64_t(dataStart);
    }
    if (!isEndstream) return nullptr;
    dataEnd = found;
    while (dataEnd > dataStart && IsBlank(text[dataEnd - 1])) --dataEnd;
    if (dataEnd > dataStart && text[dataEnd - 1] == '\n') {
      --dataEnd;
      if (dataEnd > dataStart && text[dataEnd - 1] == '\r') --dataEnd;
    } else if (dataEnd > dataStart && text[dataEnd - 1] == '\r') {
      --dataEnd;
    }
    Warn("stream length of a dictionary with " + std::to_string(dict->Count()) + " entries corrected to " +
         std::to_string(dataEnd - dataStart));
  }
  TPDFStream* stream = FStructure->NewStream();
  stream->SetDict(dict);
  stream->SetStream(std::string(text.substr(dataStart, dataEnd - dataStart)));
  stream->FDictionary->FChanged = false;
  if (TPDFObject* len = dict->FindValueByKeyName("Length", false)) len->FChanged = false;
  stream->FChanged = false;
  return stream;
}

std::string TPDFDocument::CompressedObjectText(const TPDFIndObj& record) {
  std::string head = std::to_string(record.FObjNum) + " " + std::to_string(record.FGenNum) + " obj\r";
  std::string nullText = head + "null\rendobj";
  TPDFIndObj* holder = FindObj(record.FObjStrNum);
  if (!holder || holder == &record || holder->FParsing) return nullText;
  TPDFObject* obj = holder->Obj();
  TPDFStream* stream = obj ? obj->AsStream() : nullptr;
  if (!stream || stream->FDictionary->DictType() != "ObjStm") return nullText;
  auto* cache = dynamic_cast<TPDFObjectStream*>(stream->FLinkedObject.get());
  if (!cache) {
    auto fresh = std::make_unique<TPDFObjectStream>();
    fresh->DecodedStream = stream->GetDecodedStream();
    fresh->First = stream->FDictionary->IntValue("First", 0);
    fresh->N = stream->FDictionary->IntValue("N", 0);
    if (fresh->First > 0 && size_t(fresh->First) <= fresh->DecodedStream.size()) {
      // The index: pairs of numbers before "First", read without making objects.
      std::string_view index(fresh->DecodedStream.data(), size_t(fresh->First));
      size_t p = 0;
      while (p < index.size() && fresh->IndexArray.size() < size_t(std::max<int64_t>(fresh->N, 0)) * 2) {
        while (p < index.size() && !(index[p] >= '0' && index[p] <= '9')) ++p;
        if (p >= index.size()) break;
        int64_t v = 0;
        while (p < index.size() && index[p] >= '0' && index[p] <= '9') {
          if (v < (int64_t(1) << 40)) v = v * 10 + (index[p] - '0');
          ++p;
        }
        fresh->IndexArray.push_back(v);
      }
    }
    cache = fresh.get();
    stream->FLinkedObject = std::move(fresh);
  }
  int64_t index = record.FObjStrIndex;
  if (cache->First <= 0 || cache->N <= 0 || index < 0 || index >= cache->N ||
      int64_t(cache->IndexArray.size()) < 2 * cache->N || cache->IndexArray[size_t(2 * index)] != record.FObjNum)
    return nullText;
  int64_t begin = cache->First + cache->IndexArray[size_t(2 * index + 1)];
  int64_t end = index + 1 < cache->N ? cache->First + cache->IndexArray[size_t(2 * index + 3)]
                                      : int64_t(cache->DecodedStream.size());
  end = std::min<int64_t>(end, int64_t(cache->DecodedStream.size()));
  if (begin < 0 || begin > end) return nullText;
  return head + cache->DecodedStream.substr(size_t(begin), size_t(end - begin));
}

void TPDFDocument::RecoverAfterRebuild() {
  // Records in file order, for mapping a byte position to the object holding it.
  std::vector<TPDFIndObj*> byOffset;
  for (auto& record : FIndObjList)
    if (!record->FCompact) byOffset.push_back(record.get());
  auto holderOf = [&](size_t position) -> TPDFIndObj* {
    auto it = std::upper_bound(byOffset.begin(), byOffset.end(), int64_t(position),
                               [](int64_t pos, const TPDFIndObj* r) { return pos < r->FPosition; });
    return it == byOffset.begin() ? nullptr : *(it - 1);
  };
  auto dictionaryOf = [&](TPDFIndObj* record) -> TPDFDictionary* {
    if (!record) return nullptr;
    TPDFObject* obj = record->Obj();
    if (!obj) return nullptr;
    if (obj->IsStream()) return static_cast<TPDFStream*>(obj)->FDictionary;
    return obj->AsDictionary();
  };

  bool encrypted = FTrailer && FTrailer->Has("Encrypt");
  // Objects kept in object streams are invisible to the scan; list them from each stream's index.
  if (!encrypted) {
    std::string_view src = FSource;
    std::vector<TPDFIndObj*> objectStreams;
    for (size_t at = src.find("/ObjStm"); at != std::string_view::npos; at = src.find("/ObjStm", at + 7)) {
      TPDFIndObj* record = holderOf(at);
      if (record && (objectStreams.empty() || objectStreams.back() != record)) objectStreams.push_back(record);
    }
    for (TPDFIndObj* holder : objectStreams) {
      TPDFDictionary* dict = dictionaryOf(holder);
      if (!dict || dict->DictType() != "ObjStm" || !holder->Obj()->IsStream()) continue;
      TPDFIndObj probe(this);
      probe.FObjStrNum = holder->FObjNum;
      int32_t n = dict->IntValue("N", 0);
      for (int32_t i = 0; i < n && i < 1000000; ++i) {
        // Reads the pair at index i through the same cache the parser uses.
        probe.FObjStrIndex = i;
        probe.FObjNum = -1;
        CompressedObjectText(probe);
        auto* stream = static_cast<TPDFStream*>(holder->Obj());
        auto* cache = static_cast<const TPDFObjectStream*>(stream->FLinkedObject.get());
        if (!cache || size_t(2 * i + 1) >= cache->IndexArray.size()) break;
        int64_t number = cache->IndexArray[size_t(2 * i)];
        if (number <= 0 || number > FLimits.MaxObjectNumber || FindObj(int32_t(number))) continue;
        auto record = std::make_unique<TPDFIndObj>(this);
        record->FObjNum = int32_t(number);
        record->FCompact = true;
        record->FObjStrNum = holder->FObjNum;
        record->FObjStrIndex = i;
        record->FDecodeMode = FDecodeMode;
        IndexRecord(record.get());
        FIndObjList.push_back(std::move(record));
        FMaxObjNum = std::max(FMaxObjNum, int32_t(number));
      }
    }
  }

  // A trailer without a usable catalog: take the last cross-reference stream's
  // dictionary, or else point at the last catalog found.
  auto usableRoot = [&]() {
    if (!FTrailer) return false;
    TPDFObject* root = FTrailer->FindValueByKeyName("Root", true);
    return root && root->IsDictionary();
  };
  if (!usableRoot()) {
    std::string_view src = FSource;
    TPDFDictionary* xrefDict = nullptr;
    for (size_t at = src.rfind("/XRef"); at != std::string_view::npos && !xrefDict;
         at = at ? src.rfind("/XRef", at - 1) : std::string_view::npos) {
      TPDFDictionary* dict = dictionaryOf(holderOf(at));
      if (dict && dict->DictType() == "XRef" && dict->Has("Root")) xrefDict = dict;
      if (at == 0) break;
    }
    if (xrefDict) {
      TPDFDictionary* trailer = FStructure->Decode(xrefDict->Output())->AsDictionary();
      if (trailer) {
        trailer->Hold();
        FTrailer = trailer;
      }
    }
  }
  if (!usableRoot()) {
    TPDFIndObj* catalog = nullptr;
    for (auto& record : FIndObjList) {
      TPDFObject* obj = record->Obj();
      if (obj && obj->IsDictionary() && static_cast<TPDFDictionary*>(obj)->DictType() == "Catalog")
        catalog = record.get();
    }
    if (catalog) {
      if (!FTrailer) {
        FTrailer = FStructure->NewDictionary();
        FTrailer->Hold();
      }
      FTrailer->Add("Root", FStructure->NewIndirectRef(catalog->FObjNum, catalog->FGenNum));
      Warn("trailer without a catalog: using object " + std::to_string(catalog->FObjNum));
    }
  }
  if (FTrailer) {
    int32_t highest = HighestObjectNumber();
    if (FTrailer->IntValue("Size", 0) <= highest) FTrailer->Add("Size", FStructure->NewNumeric(double(highest) + 1));
  }
}

// ---------------------------------------------------------- spool file

bool TPDFDocument::SetTempFileName(const std::string& fileName) {
  std::remove(fileName.c_str());
  std::ofstream create(fileName, std::ios::binary | std::ios::trunc);
  if (!create) {
    FTempFileName.clear();
    return false;
  }
  FTempFileName = fileName;
  FSpoolReadPos = 0;
  return true;
}

void TPDFDocument::StoreData(int32_t objNum, const std::string& data) {
  std::ofstream out(FTempFileName, std::ios::binary | std::ios::app);
  auto put32 = [&](uint32_t v) {
    char bytes[4] = {char(v & 0xFF), char((v >> 8) & 0xFF), char((v >> 16) & 0xFF), char((v >> 24) & 0xFF)};
    out.write(bytes, 4);
  };
  put32(uint32_t(objNum));
  put32(uint32_t(data.size()));
  out.write(data.data(), std::streamsize(data.size()));
}

std::string TPDFDocument::GetData(int32_t objNum) {
  std::ifstream in(FTempFileName, std::ios::binary);
  if (!in) return {};
  in.seekg(0, std::ios::end);
  int64_t size = in.tellg();
  // From where the last read ended to the end, then from the start.
  for (int pass = 0; pass < 2; ++pass) {
    int64_t pos = pass == 0 ? FSpoolReadPos : 0;
    int64_t stop = pass == 0 ? size : FSpoolReadPos;
    while (pos + 8 <= stop) {
      in.seekg(pos);
      unsigned char head[8];
      if (!in.read(reinterpret_cast<char*>(head), 8)) break;
      uint32_t number = head[0] | head[1] << 8 | head[2] << 16 | uint32_t(head[3]) << 24;
      uint32_t length = head[4] | head[5] << 8 | head[6] << 16 | uint32_t(head[7]) << 24;
      if (pos + 8 + int64_t(length) > size) break;
      if (int32_t(number) == objNum) {
        std::string data(length, '\0');
        in.read(data.data(), length);
        FSpoolReadPos = pos + 8 + length;
        return data;
      }
      pos += 8 + int64_t(length);
    }
  }
  return {};
}

}  // namespace tessaly
