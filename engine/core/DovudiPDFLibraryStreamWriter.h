// The streaming writer: emits objects one at a time and closes the file with a
// classic cross-reference table and trailer (complete or incremental) or with a
// cross-reference stream. It holds per object only its number, generation, offset
// and length.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "core/DovudiPDFLibraryStructure.h"

namespace tessaly {

// One object as written.
struct TRevadIZOWrittenObject {
  int32_t ObjNum = 0;
  int32_t GenNum = 0;
  int64_t Offset = 0;  // from the writer's first byte
  int64_t Length = 0;
};

class TRevadIZOWriter {
 public:
  // Writes to `out` (which must outlive the writer). Offsets count from the first byte
  // written through this writer. Every method throws std::runtime_error when the stream
  // fails.
  explicit TRevadIZOWriter(std::ostream& out);

  // "%PDF-", version, LF, then "%" E2 E3 CF D3 LF.
  void New(std::string_view version);
  // "n g obj" LF, the object's text, LF unless the text ends with one, "endobj" LF.
  // Stream data is written straight from the object, without another copy.
  void AddObject(int32_t objNum, int32_t genNum, const TPDFObject& obj);
  // As AddObject, with the object's text given (for instance "null").
  void AddObjectText(int32_t objNum, int32_t genNum, std::string_view text);
  // An object already in file form, from "n g obj" to "endobj" and its line feed (the
  // document writer's records, encrypted where the document is).
  void AddRecordText(int32_t objNum, int32_t genNum, std::string_view record);
  // Bytes outside any object (for example the copied original before an update).
  void AddRaw(std::string_view bytes);
  // Writes "xref", one subsection per run of consecutive numbers written (entry 0 free
  // and always present), "trailer", the dictionary, "startxref" and "%%EOF". `offset` is
  // added to every position written (the place of the writer's first byte in the final
  // file). `addFree` makes the table of a complete file: one subsection, the numbers not
  // written as free entries chained in ascending order (each names the next free number,
  // the last 0; generation 1, entry 0 keeping 65535), and the trailer's "Size" set to
  // the highest number + 1. `previousXRefPos` >= 0 sets the trailer's "Prev". Answers
  // the position of "xref" (offset included).
  int64_t AddTrailer(TPDFDictionary& trailerDict, int64_t offset = 0, bool addFree = false,
                     int64_t previousXRefPos = -1);
  // Closes the file with a cross-reference stream instead: an object numbered one above
  // the highest written, whose dictionary is `trailerDict` with "Size" (its number: one
  // above the highest number listed, as the stream does not list itself), "Type" /XRef, "Filter"
  // /FlateDecode, "Index" (the runs of consecutive numbers written; the stream itself, object 0 and
  // unwritten numbers are not listed), "W" [1 n 2] (n the bytes the largest position listed needs,
  // 2 to 6) and "Length"; then "startxref" and "%%EOF". `offset` and `previousXRefPos` as for
  // AddTrailer. The stream's number is at least `lowestNumber`: an update passes the /Size of the
  // file it follows, so that the stream takes no number an object of that file has. Answers the
  // stream's position (offset included).
  int64_t AddXRefStream(TPDFDictionary& trailerDict, int64_t offset = 0,
                        int64_t previousXRefPos = -1, int32_t lowestNumber = 0);
  // Bytes written so far.
  int64_t Position() const { return FPosition; }
  const std::vector<TRevadIZOWrittenObject>& Objects() const { return FObjects; }

 private:
  void Put(std::string_view bytes);
  void BeginObject(int32_t objNum, int32_t genNum);
  void EndObject(bool endsWithLineFeed);
  // The dictionary, "stream", the data and "endstream" of a stream object.
  void PutStreamBody(const TPDFDictionary& dict, std::string_view data);
  // The newest write of every number above 0, in ascending order of number.
  std::vector<TRevadIZOWrittenObject> NewestByNumber() const;
  // "startxref", the position, "%%EOF"; then flushes.
  void PutStartXRef(int64_t xrefPos);

  std::ostream& FOut;
  int64_t FPosition = 0;
  std::vector<TRevadIZOWrittenObject> FObjects;
  std::string FScratch;
};

}  // namespace tessaly
