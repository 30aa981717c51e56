/*
 * Writes PDF output front to back on a stream and closes it with cross-reference data, as a table
 * or as a stream. Every byte goes through one method that advances a running position, and the
 * object writers record number, generation, position and length in a shared list. For a complete
 * file the header comes first, then the objects, then one of the two closing methods, which turn
 * the list into file offsets. A failed write throws std::runtime_error.
 */
#include "core/DovudiPDFLibraryStreamWriter.h"

#include <algorithm>
#include <cstdio>
#include <stdexcept>

#include "core/DovudiPDFLibraryFilters.h"

namespace tessaly {

TRevadIZOWriter::TRevadIZOWriter(std::ostream& out) : FOut(out) {}

void TRevadIZOWriter::Put(std::string_view bytes) {
  if (bytes.empty()) return;
  FOut.write(bytes.data(), std::streamsize(bytes.size()));
  // Thrown before FPosition moves, so the position counts only bytes the stream accepted.
  if (!FOut) throw std::runtime_error("write error");
  FPosition += int64_t(bytes.size());
}

void TRevadIZOWriter::New(std::string_view version) {
  FScratch.assign("%PDF-");
  FScratch.append(version);
  // Four bytes above 127 in a comment line make tools treat the file as binary.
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

// Closes the entry BeginObject pushed last, so no other object may be recorded in between. Length
// runs from the object header through the line feed after endobj.
void TRevadIZOWriter::EndObject(bool endsWithLineFeed) {
  Put(endsWithLineFeed ? "endobj\n" : "\nendobj\n");
  FObjects.back().Length = FPosition - FObjects.back().Offset;
}

// Writes the dictionary as given, so its Length must already match `data`; the line feed before
// endstream is not part of that count.
void TRevadIZOWriter::PutStreamBody(const TPDFDictionary& dict, std::string_view data) {
  FScratch.clear();
  dict.OutputTo(FScratch);
  FScratch += "stream\n";
  Put(FScratch);
  Put(data);
  Put("\nendstream");
}

void TRevadIZOWriter::AddObject(int32_t objNum, int32_t genNum, const TPDFObject& obj) {
  BeginObject(objNum, genNum);
  if (obj.IsStream()) {
    const TPDFStream& stream = static_cast<const TPDFStream&>(obj);
    PutStreamBody(*stream.Dictionary(), stream.Stream());
    EndObject(false);
    return;
  }
  // BeginObject used the same scratch string for the header, so it is emptied first; after Put it
  // still holds the object's text for the line feed test.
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

// `record` goes out verbatim, so it must bring its own header and endobj, and both numbers must
// agree with it: the cross-reference data is built from the arguments.
void TRevadIZOWriter::AddRecordText(int32_t objNum, int32_t genNum, std::string_view record) {
  TRevadIZOWrittenObject w;
  w.ObjNum = objNum;
  w.GenNum = genNum;
  w.Offset = FPosition;
  Put(record);
  w.Length = FPosition - w.Offset;
  FObjects.push_back(w);
}

// Moves the position but records no object, so these bytes get no cross-reference entry.
void TRevadIZOWriter::AddRaw(std::string_view bytes) { Put(bytes); }

std::vector<TRevadIZOWrittenObject> TRevadIZOWriter::NewestByNumber() const {
  std::vector<TRevadIZOWrittenObject> sorted;
  sorted.reserve(FObjects.size());
  for (const TRevadIZOWrittenObject& w : FObjects)
    if (w.ObjNum > 0) sorted.push_back(w);
  // Stability keeps writes of one number in writing order: 3, 1, 3 becomes 1, 3, 3, and the loop
  // below keeps the later 3.
  std::stable_sort(sorted.begin(), sorted.end(),
                   [](const TRevadIZOWrittenObject& a, const TRevadIZOWrittenObject& b) {
                     return a.ObjNum < b.ObjNum;
                   });
  // The newest write of a number wins.
  std::vector<TRevadIZOWrittenObject> newest;
  newest.reserve(sorted.size());
  for (const TRevadIZOWrittenObject& w : sorted) {
    if (!newest.empty() && newest.back().ObjNum == w.ObjNum)
      newest.back() = w;
    else
      newest.push_back(w);
  }
  return newest;
}

void TRevadIZOWriter::PutStartXRef(int64_t xrefPos) {
  FScratch = "startxref\n";
  FScratch += std::to_string(xrefPos);
  FScratch += "\n%%EOF\n";
  Put(FScratch);
  FOut.flush();
  if (!FOut) throw std::runtime_error("write error");
}

// `offset` is added to every position, for output that lands behind existing bytes: position 500
// with offset 1000 is listed as 1500. A negative `previousXRefPos` adds no Prev. The dictionary is
// changed in place.
int64_t TRevadIZOWriter::AddTrailer(TPDFDictionary& trailerDict, int64_t offset, bool addFree,
                                    int64_t previousXRefPos) {
  const int64_t xrefPos = FPosition + offset;
  const std::vector<TRevadIZOWrittenObject> written = NewestByNumber();
  // Entry 0 and the written objects; a complete file also lists the numbers between
  // them, as free entries (Offset -1).
  std::vector<TRevadIZOWrittenObject> entries;
  entries.reserve(written.size() + 1);
  TRevadIZOWrittenObject zero;
  zero.GenNum = 65535;
  zero.Offset = -1;
  entries.push_back(zero);
  for (const TRevadIZOWrittenObject& w : written) {
    if (addFree) {
      for (int32_t n = entries.back().ObjNum + 1; n < w.ObjNum; ++n) {
        TRevadIZOWrittenObject f;
        f.ObjNum = n;
        f.GenNum = 1;
        f.Offset = -1;
        entries.push_back(f);
      }
    }
    entries.push_back(w);
  }
  // Each free entry names the next free number above it; the last names 0.
  std::vector<int32_t> nextFree(entries.size(), 0);
  // Walks backwards so the next free number is already known. With 2 and 5 written and gaps
  // filled, 0 names 1, 1 names 3, 3 names 4 and 4 names 0.
  int32_t following = 0;
  for (size_t i = entries.size(); i-- > 0;) {
    nextFree[i] = following;
    if (entries[i].Offset < 0) following = entries[i].ObjNum;
  }
  std::string out = "xref\n";
  char line[32];
  for (size_t i = 0; i < entries.size();) {
    // Consecutive numbers share one subsection: 0, 1, 2, 5 gives the headings "0 3" and "5 1".
    size_t j = i + 1;
    while (j < entries.size() && entries[j].ObjNum == entries[j - 1].ObjNum + 1) ++j;
    out += std::to_string(entries[i].ObjNum);
    out += ' ';
    out += std::to_string(j - i);
    out += '\n';
    for (size_t k = i; k < j; ++k) {
      const TRevadIZOWrittenObject& e = entries[k];
      if (e.Offset < 0) {
        std::snprintf(line, sizeof line, "%010d %05d f \n", addFree ? nextFree[k] : 0, e.GenNum);
      } else {
        std::snprintf(line, sizeof line, "%010lld %05d n \n",
                      static_cast<long long>(e.Offset + offset), e.GenNum);
      }
      // Table entries have a fixed width of 20 bytes, line end included, so readers can seek to
      // one by its index.
      out.append(line, 20);
    }
    if (out.size() > (1u << 20)) {
      Put(out);
      out.clear();
    }
    i = j;
  }
  // Without `addFree` the caller's Size stays, since the highest number written here may be below
  // the highest in the file being updated.
  if (addFree)
    trailerDict.Add("Size", trailerDict.FOwner->NewNumeric(double(entries.back().ObjNum) + 1));
  if (previousXRefPos >= 0)
    trailerDict.Add("Prev", trailerDict.FOwner->NewNumeric(double(previousXRefPos)));
  out += "trailer\n";
  trailerDict.OutputTo(out);
  if (out.back() != '\n') out += '\n';
  Put(out);
  PutStartXRef(xrefPos);
  return xrefPos;
}

int64_t TRevadIZOWriter::AddXRefStream(TPDFDictionary& trailerDict, int64_t offset,
                                       int64_t previousXRefPos, int32_t lowestNumber) {
  std::vector<TRevadIZOWrittenObject> written = NewestByNumber();
  // With 12 as the highest number written and `lowestNumber` 20, the stream becomes 20; with
  // nothing written and 0, it becomes 1.
  const int32_t streamNum = std::max(written.empty() ? 1 : written.back().ObjNum + 1, lowestNumber);
  const int64_t xrefPos = FPosition + offset;
  // The stream is not listed in its own index (readers find it through startxref), so
  // "Size" is one above the highest number listed, here or in the file updated: its own
  // number. One more would make readers (qpdf among them) report a Size that does not
  // match the objects.
  // Bytes of the offset field: enough for the largest position listed.
  int64_t largest = 0;
  for (const TRevadIZOWrittenObject& w : written) largest = std::max(largest, w.Offset + offset);
  // A largest position of 70000 does not fit two bytes, so width becomes 3.
  int width = 2;
  while (width < 6 && (largest >> (8 * width)) != 0) ++width;
  TPDFStructure& arena = *trailerDict.FOwner;
  TPDFArray* index = arena.NewArray();
  std::string data;
  data.reserve(written.size() * size_t(width + 3));
  for (size_t i = 0; i < written.size();) {
    size_t j = i + 1;
    while (j < written.size() && written[j].ObjNum == written[j - 1].ObjNum + 1) ++j;
    index->Add(arena.NewNumeric(written[i].ObjNum));
    index->Add(arena.NewNumeric(double(j - i)));
    for (size_t k = i; k < j; ++k) {
      // One row is type 1, the position with its high byte first, then a two-byte generation. At
      // width 3, position 70000 with generation 0 gives the bytes 1, 1, 17, 112, 0, 0.
      const uint64_t position = uint64_t(written[k].Offset + offset);
      data += char(1);
      for (int b = width - 1; b >= 0; --b) data += char((position >> (8 * b)) & 0xFF);
      data += char((written[k].GenNum >> 8) & 0xFF);
      data += char(written[k].GenNum & 0xFF);
    }
    i = j;
  }
  const std::string deflated = FlateCompress(data);
  trailerDict.Add("Size", arena.NewNumeric(double(streamNum)));
  if (previousXRefPos >= 0) trailerDict.Add("Prev", arena.NewNumeric(double(previousXRefPos)));
  trailerDict.Add("Type", arena.NewName("XRef"));
  trailerDict.Add("Filter", arena.NewName("FlateDecode"));
  trailerDict.Add("Index", index);
  trailerDict.Add("W", arena.NewIntArray({1, width, 2}));
  // Counts the compressed bytes, so it can be set only after compression and must be set before
  // the dictionary is written.
  trailerDict.Add("Length", arena.NewNumeric(double(deflated.size())));
  // `xrefPos` was taken with nothing written since, so startxref points exactly at this object's
  // header.
  BeginObject(streamNum, 0);
  PutStreamBody(trailerDict, deflated);
  EndObject(false);
  PutStartXRef(xrefPos);
  return xrefPos;
}

}  // namespace tessaly
