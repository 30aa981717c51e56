#include "core/DovudiPDFLibraryStreamWriter.h"

#include <stdexcept>

namespace tessaly {

TRevadIZOWriter::TRevadIZOWriter(std::ostream& out) : FOut(out) {}

void TRevadIZOWriter::Put(std::string_view bytes) {
  if (bytes.empty()) return;
  FOut.write(bytes.data(), std::streamsize(bytes.size()));
  if (!FOut) throw std::runtime_error("write error");
  FPosition += int64_t(bytes.size());
}

void TRevadIZOWriter::New(std::string_view version) {
  FScratch.assign("%PDF-");
  FScratch.append(version);
  FScratch.append("\n%\xE2\xE3\xCF\xD3\n");
  Put(FScratch);
}

void TRevadIZOWriter::BeginObject(int32_t objNum, int32_t genNum) {
  TRevadIZOWrittenObject w;
  w.ObjNum = objNum;
  w.GenNum = genNum;
  w.Offset = FPosition;
  FObjects.push_back(w);
  FScratch = std::to_string(objNum);
  FScratch += ' ';
  FScratch += std::to_string(genNum);
  FScratch += " obj\n";
  Put(FScratch);
}

void TRevadIZOWriter::EndObject(bool endsWithLineFeed) {
  Put(endsWithLineFeed ? "endobj\n" : "\nendobj\n");
  FObjects.back().Length = FPosition - FObjects.back().Offset;
}

void TRevadIZOWriter::AddObject(int32_t objNum, int32_t genNum, const TPDFObject& obj) {
  BeginObject(objNum, genNum);
  if (obj.IsStream()) {
    const TPDFStream& stream = static_cast<const TPDFStream&>(obj);
    FScratch.clear();
    stream.Dictionary()->OutputTo(FScratch);
    FScratch += "stream\n";
    Put(FScratch);
    Put(stream.Stream());
    Put("\nendstream");
    EndObject(false);
    return;
  }
  FScratch.clear();
  obj.OutputTo(FScratch);
  Put(FScratch);
  EndObject(!FScratch.empty() && FScratch.back() == '\n');
}

void TRevadIZOWriter::AddObjectText(int32_t objNum, int32_t genNum, std::string_view text) {
  BeginObject(objNum, genNum);
  Put(text);
  EndObject(!text.empty() && text.back() == '\n');
}

void TRevadIZOWriter::AddRaw(std::string_view bytes) { Put(bytes); }

int64_t TRevadIZOWriter::AddTrailer(TPDFDictionary& trailerDict, int64_t offset, bool addFree,
                                    int64_t previousXRefPos) {
  int64_t xrefPos = FPosition + offset;
  std::vector<TRevadIZOWrittenObject> sorted = FObjects;
  std::stable_sort(sorted.begin(), sorted.end(),
                   [](const TRevadIZOWrittenObject& a, const TRevadIZOWrittenObject& b) { return a.ObjNum < b.ObjNum; });
  // The newest write of a number wins.
  std::vector<TRevadIZOWrittenObject> entries;
  entries.reserve(sorted.size() + 1);
  TRevadIZOWrittenObject zero;
  zero.ObjNum = 0;
  zero.GenNum = 65535;
  zero.Offset = -1;
  entries.push_back(zero);
  for (const TRevadIZOWrittenObject& w : sorted) {
    if (w.ObjNum <= 0) continue;
    if (entries.back().ObjNum == w.ObjNum) {
      entries.back() = w;
      continue;
    }
    if (addFree) {
      for (int32_t n = entries.back().ObjNum + 1; n < w.ObjNum; ++n) {
        TRevadIZOWrittenObject f;
        f.ObjNum = n;
        f.GenNum = 0;
        f.Offset = -1;
        entries.push_back(f);
      }
    }
    entries.push_back(w);
  }
  std::string out = "xref\n";
  char line[32];
  for (size_t i = 0; i < entries.size();) {
    size_t j = i + 1;
    while (j < entries.size() && entries[j].ObjNum == entries[j - 1].ObjNum + 1) ++j;
    out += std::to_string(entries[i].ObjNum);
    out += ' ';
    out += std::to_string(j - i);
    out += '\n';
    for (size_t k = i; k < j; ++k) {
      const TRevadIZOWrittenObject& e = entries[k];
      if (e.Offset < 0) {
        std::snprintf(line, sizeof line, "%010d %05d f \n", 0, e.GenNum);
      } else {
        std::snprintf(line, sizeof line, "%010lld %05d n \n", static_cast<long long>(e.Offset + offset), e.GenNum);
      }
      out.append(line, 20);
    }
    if (out.size() > (1u << 20)) {
      Put(out);
      out.clear();
    }
    i = j;
  }
  if (previousXRefPos >= 0) trailerDict.Add("Prev", trailerDict.FOwner->NewNumeric(double(previousXRefPos)));
  out += "trailer\n";
  trailerDict.OutputTo(out);
  if (out.back() != '\n') out += '\n';
  out += "startxref\n";
  out += std::to_string(xrefPos);
  out += "\n%%EOF\n";
  Put(out);
  FOut.flush();
  if (!FOut) throw std::runtime_error("write error");
  return xrefPos;
}

}  // namespace tessaly
