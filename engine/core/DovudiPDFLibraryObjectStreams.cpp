// Delimiting stream data, objects kept in object streams, and the spool file.
#include <algorithm>
#include <cstdio>
#include <fstream>

#include "core/DovudiPDFLibraryDocument.h"
#include "core/DovudiPDFLibraryObjectText.h"

namespace tessaly {

namespace {

// The decoded object stream and its index, cached on the stream object.
class TPDFObjectStream final : public TPDFLinkedObject {
 public:
  std::string DecodedStream;
  TPDFObjectStreamIndex Index;
  // Offsets in the index count from here, not from the start of DecodedStream: with First 20, an
  // object listed at offset 15 begins at byte 35.
  int64_t First = 0;
};

}  // namespace

// Builds a stream object from the raw data that follows `dict`, whose text ends at `pos`. Returns
// null when no stream keyword follows, before any object is created.
TPDFStream* TPDFDocument::ReadStreamData(std::string_view text, size_t pos, TPDFDictionary* dict) {
  TPDFObject* length = dict->FindValueByKeyName("Length", true);
  // A missing or non-numeric Length becomes -1, which makes FindStreamSpan skip the declared
  // length and look for the end keyword instead.
  int64_t declared =
      length && length->IsNumeric() ? static_cast<TPDFNumeric*>(length)->AsInt64() : -1;
  TPDFStreamSpan span;
  if (!FindStreamSpan(text, pos, declared, span)) return nullptr;
  if (span.LengthCorrected)
    Warn("stream length of a dictionary with " + std::to_string(dict->Count()) +
         " entries corrected to " + std::to_string(span.Length));
  TPDFStream* stream = FStructure->NewStream();
  stream->SetDict(dict);
  stream->SetStream(std::string(text.substr(span.Start, span.Length)));
  // Reading is not an edit, so the change marks are cleared once the setters have run.
  stream->FDictionary->FChanged = false;
  if (TPDFObject* len = dict->FindValueByKeyName("Length", false)) len->FChanged = false;
  stream->FChanged = false;
  return stream;
}

namespace {

// The cached index of an object stream held by `holder`; none when it is no stream. A
// stream the table names as an object stream is read as one whatever its /Type says.
const TPDFObjectStream* ObjectStreamOf(TPDFIndObj* holder) {
  TPDFObject* obj = holder ? holder->Obj() : nullptr;
  TPDFStream* stream = obj ? obj->AsStream() : nullptr;
  if (!stream) return nullptr;
  // The cast gives null both on first use and when another kind of object is linked here; either
  // way a fresh cache takes that place.
  auto* cache = dynamic_cast<TPDFObjectStream*>(stream->FLinkedObject.get());
  if (!cache) {
    auto fresh = std::make_unique<TPDFObjectStream>();
    fresh->DecodedStream = stream->GetDecodedStream();
    fresh->First = stream->FDictionary->IntValue("First", 0);
    fresh->Index = ReadObjectStreamIndex(fresh->DecodedStream, fresh->First,
                                         stream->FDictionary->IntValue("N", 0));
    // Taken before the move empties `fresh`; the pointer stays good for as long as the stream
    // keeps this linked object.
    cache = fresh.get();
    stream->FLinkedObject = std::move(fresh);
  }
  return cache;
}

}  // namespace

// Stricter than ObjectStreamOf: a holder still being parsed, or one whose type is not ObjStm,
// gives null. The index belongs to the stream's cache, not to the caller.
const TPDFObjectStreamIndex* TPDFDocument::ObjectStreamIndexOf(int32_t holder) {
  TPDFIndObj* record = FindObj(holder);
  TPDFObject* obj = record && !record->FParsing ? record->Obj() : nullptr;
  TPDFStream* stream = obj ? obj->AsStream() : nullptr;
  if (!stream || stream->FDictionary->DictType() != "ObjStm") return nullptr;
  const TPDFObjectStream* cache = ObjectStreamOf(record);
  return cache ? &cache->Index : nullptr;
}

// Rebuilds the text an object would have if it stood directly in the file, header first. With
// First 20, offsets 0 and 15 and 60 decoded bytes, the first item is bytes 20 to 35 and the second
// 35 to 60. Whatever cannot be found reads as a null object.
std::string TPDFDocument::CompressedObjectText(const TPDFIndObj& record) {
  std::string head =
      std::to_string(record.FObjNum) + " " + std::to_string(record.FGenNum) + " obj\r";
  std::string nullText = head + "null\rendobj";
  TPDFIndObj* holder = FindObj(record.FObjStrNum);
  // A record that names itself as holder, or a holder still being parsed, would lead back into the
  // same read.
  if (!holder || holder == &record || holder->FParsing) return nullText;
  const TPDFObjectStream* cache = ObjectStreamOf(holder);
  if (!cache) return nullText;
  const int64_t item = cache->Index.Locate(record.FObjNum, record.FObjStrIndex);
  int64_t begin = 0, end = 0;
  if (item < 0 || !cache->Index.Extent(size_t(item), cache->First,
                                       int64_t(cache->DecodedStream.size()), begin, end))
    return nullText;
  return head + cache->DecodedStream.substr(size_t(begin), size_t(end - begin));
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

// Appends one record: number and length as four bytes each, low byte first, then the data. Three
// bytes for object 5 take 11 bytes in the file.
void TPDFDocument::StoreData(int32_t objNum, const std::string& data) {
  std::ofstream out(FTempFileName, std::ios::binary | std::ios::app);
  auto put32 = [&](uint32_t v) {
    char bytes[4] = {char(v & 0xFF), char((v >> 8) & 0xFF), char((v >> 16) & 0xFF),
                     char((v >> 24) & 0xFF)};
    out.write(bytes, 4);
  };
  put32(uint32_t(objNum));
  put32(uint32_t(data.size()));
  out.write(data.data(), std::streamsize(data.size()));
}

// Searches onward from the last hit and then wraps around, so reads in stored order match at once.
// If a number was stored twice, the next record after the last hit wins, not the newest.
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
      // Compared in 64 bits so a huge length cannot wrap; a record running past the file's end
      // stops this pass.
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
