// The streaming writer: emits objects one at a time and closes the file with a
// classic cross-reference table and trailer (complete or incremental). It holds per
// object only its number, generation, offset and length.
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
  // Bytes outside any object (for example the copied original before an update).
  void AddRaw(std::string_view bytes);
  // Writes "xref", one subsection per run of consecutive numbers written (entry 0 free
  // and always present), "trailer", the dictionary, "startxref" and "%%EOF". `offset` is
  // added to every position written (the place of the writer's first byte in the final
  // file). `addFree` fills the numbers between those written with free entries, so the
  // table is one subsection. `previousXRefPos` >= 0 sets the trailer's "Prev". Answers
  // the position of "xref" (offset included).
  int64_t AddTrailer(TPDFDictionary& trailerDict, int64_t offset = 0, bool addFree = false,
                     int64_t previousXRefPos = -1);
  // Bytes written so far.
  int64_t Position() const { return FPosition; }
  const std::vector<TRevadIZOWrittenObject>& Objects() const { return FObjects; }

 private:
  void Put(std::string_view bytes);
  void BeginObject(int32_t objNum, int32_t genNum);
  void EndObject(bool endsWithLineFeed);

  std::ostream& FOut;
  int64_t FPosition = 0;
  std::vector<TRevadIZOWrittenObject> FObjects;
  std::string FScratch;
};

}  // namespace tessaly
