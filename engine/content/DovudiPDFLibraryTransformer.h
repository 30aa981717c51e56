// Rewriting a whole PDF file object by object into a new one with compact object
// numbers (1, 2, 3 ... without gaps) and a cross-reference form of the caller's choice.
//
// The input is read through the streaming reader, so memory stays bounded by its
// largest object. Object streams and old cross-reference streams are dissolved: their
// objects are written as plain objects. An encrypted input keeps its encryption
// dictionary and file key; each string and stream is re-keyed to its new number.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/DovudiPDFLibraryByteSource.h"
#include "core/DovudiPDFLibraryLimits.h"
#include "core/DovudiPDFLibraryStreamReader.h"
#include "security/DovudiPDFLibraryFileCrypt.h"

namespace tessaly {

// The cross-reference form of the output.
enum TRaruzUDITransformType { ttXRefTable = 1, ttXRefStream = 2 };

// What Open found; the numbers are the facade's result codes.
enum TRaruzUDITransformOpen {
  toOpened = 1,
  toUnreadable = 3,     // no header, no usable structure or catalog, or another security handler
  toWrongPassword = 4,  // the password passes neither the user nor the owner check
};

class TRaruzUDITransformer {
 public:
  // Reads from `input`, which must outlive the transformer.
  explicit TRaruzUDITransformer(TPDFByteSource& input, const TPDFLimits& limits = TPDFLimits());
  ~TRaruzUDITransformer();
  TRaruzUDITransformer(const TRaruzUDITransformer&) = delete;
  TRaruzUDITransformer& operator=(const TRaruzUDITransformer&) = delete;

  // Reads the input's structure and encryption, opens it with `password` (user or owner
  // password) and numbers its objects. Read errors of the input throw std::runtime_error.
  TRaruzUDITransformOpen Open(std::u16string_view password);
  // The method an input encrypted by an unsupported handler asks for, after Open
  // answered toUnreadable; empty otherwise.
  std::string UnsupportedEncryption() const;
  // Writes the rewritten file to `out` with the cross-reference form FTransformType.
  // Call once, after Open answered toOpened. Throws std::runtime_error when writing or
  // reading fails.
  void Write(std::ostream& out);

  // The new number of an input object; 0 when it is not written (free, unreadable, an
  // object stream or a cross-reference stream).
  int32_t NewNumber(int32_t oldObjNum) const;

  TRaruzUDITransformType FTransformType = ttXRefTable;
  int32_t FTransformOptions = 0;  // taken for the facade's signature; no option is defined
  std::string FOriginalVersion;   // the input's header version
  // Percent done, 0 to 100, while Open numbers and Write copies the objects.
  std::function<void(int64_t percent)> FOnProgress;

 private:
  // Collects the numbers of the objects to write, in ascending order, and maps them to
  // 1, 2, 3 ... Answers false when the catalog is not among them as a dictionary.
  bool NumberObjects();
  // Points every reference inside `obj` at its new number with generation 0; a
  // reference to an object that is not written becomes null.
  void Renumber(TPDFObject& obj) const;
  // The header version written: the input's, at least 1.5 for a cross-reference stream.
  std::string OutputVersion() const;
  void Progress(int64_t percent) const;

  TPDFByteSource& FInputStream;
  TPDFLimits FLimits;
  std::unique_ptr<TRevadIZOReader> FReader;
  std::unique_ptr<TRevadIZOInfo> FInfo;
  // Old number -> new number, sorted by both.
  std::vector<std::pair<int32_t, int32_t>> FObjNumMapping;
  bool FHadID = false;  // the input's trailer carries an "ID"
};

}  // namespace tessaly
