// Checking the signatures of a PDF file: every signature field of the form is found, and
// for each one the bytes it signs are compared with what its signer signed.
//
// The file is read through the streaming reader and the signed ranges in pieces, so a
// file of any size is checked with bounded memory. Integrity, not trust: a signature is
// intact when the signed bytes are unchanged and its value verifies with the key of the
// certificate it carries; whether that certificate is trusted is not judged.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/DovudiPDFLibraryByteSource.h"
#include "core/DovudiPDFLibraryLimits.h"

namespace tessaly {

struct TPDFSignatureReport {
  std::string FieldName;      // fully qualified (parent names joined by "."), UTF-8
  std::string SubFilter;      // as the signature dictionary names it
  std::string SigningTime;    // the dictionary's /M as written, UTF-8; empty when absent
  std::string SignedAttributeTime;  // the signingTime signed attribute; empty when absent
  std::string SignerSubject;  // the signer certificate's subject on one line
  std::string DigestAlgorithm;
  std::vector<int64_t> ByteRange;  // the numbers as given (when they are integers)
  // The ranges start at 0, lie in order inside the file, and the gap between them holds
  // exactly the /Contents hex string.
  bool ByteRangeWellFormed = false;
  // The sub-filter is one this checker knows and the signature value could be read.
  bool Verifiable = false;
  bool DigestMatches = false;
  bool SignatureVerifies = false;
  // The second range ends at the end of the file; otherwise BytesAfter bytes (a later
  // update, or anything else) follow the signed revision.
  bool CoversWholeFile = false;
  int64_t BytesAfter = 0;
  // Why the signature could not be checked fully; empty when nothing stood in the way.
  std::string Problem;

  bool Intact() const { return Verifiable && DigestMatches && SignatureVerifies; }
};

enum TPDFSignatureCheckStatus {
  scChecked = 0,            // the file was read; Signatures holds what was found (maybe none)
  scUnreadable = 1,         // no usable cross-reference data or catalog
  scWrongPassword = 2,      // encrypted, and the password given opens it neither as user nor owner
  scUnsupportedEncryption = 3,
};

struct TPDFSignatureCheck {
  TPDFSignatureCheckStatus Status = scUnreadable;
  std::string UnsupportedEncryption;  // the method named, for scUnsupportedEncryption
  std::vector<TPDFSignatureReport> Signatures;  // in the order of the form's fields
  // The file holds more signatures than TPDFLimits::MaxSignaturesPerFile: the later ones
  // were left unchecked.
  bool MoreSignatures = false;
};

// Finds and checks every signature of the PDF file in `source`. `password` opens an
// encrypted file (its strings, /M and /T, are read decrypted); the empty user password
// is tried when none is given. Never throws for damaged input; read errors of the
// source are answered as scUnreadable.
TPDFSignatureCheck CheckSignatures(TPDFByteSource& source, std::u16string_view password = {},
                                   const TPDFLimits& limits = TPDFLimits());

}  // namespace tessaly
