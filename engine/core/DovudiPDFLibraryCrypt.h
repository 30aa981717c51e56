// The seam between a document and its security handler: a loaded encrypted
// document holds a TPDFCryptState, which decrypts objects when first read and
// encrypts them around the writer. The security layer makes it, through the
// document's FSecurityHandler.
#pragma once

#include <string>
#include <string_view>

#include "core/DovudiPDFLibraryDocument.h"

namespace tessaly {

class TPDFCryptState {
 public:
  virtual ~TPDFCryptState() = default;
  // Decrypts the strings and stream data of a freshly parsed record in place.
  virtual void DecryptRecord(TPDFIndObj& record) = 0;
  // Appends the record's file text with its strings and stream encrypted; the
  // object in memory stays decrypted.
  virtual void OutputEncrypted(TPDFIndObj& record, std::string& out) = 0;
  // Object number of the encryption dictionary (written unchanged), 0 if direct.
  virtual int32_t EncryptDictObjNum() const = 0;
};

}  // namespace tessaly
