// What info and check tell about a document's protection: its encryption (method, key
// length, revision, the password that opened it, the permissions in words) and its
// signatures (how many, and whether each is intact).
#pragma once

#include <string>

#include "facade/DovudiPDFLibrary1112.h"

namespace tessaly::cli {

class Input;

struct DocumentSecurity {
  bool Encrypted = false;
  std::string Method;  // "AES", "RC4"
  int32_t KeyBits = 0;
  int32_t Revision = 0;
  std::string OpenedWith;     // "owner password", "user password", "empty user password"
  int32_t Permissions = 255;  // bits as EncryptionPermissions answers them
  TPDFSignatureCheck Signatures;
};

// Reads both from `pdf` (loaded from `input` with `password`) and from the input's bytes.
DocumentSecurity ReadDocumentSecurity(TDovudiPDFLibrary1112& pdf, const Input& input,
                                      const std::string& password);

// "encryption: ..." and "signatures: ..." lines for the terminal.
std::string SecurityText(const DocumentSecurity& security);
// `, "encryption": {...} or null, "signatures": [...] or null` for a JSON object.
std::string SecurityJson(const DocumentSecurity& security);

}  // namespace tessaly::cli
