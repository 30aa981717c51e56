// What changed in a signed file after the revision a signature signed, and whether the
// signature permits it.
//
// A signature covers the bytes of one revision; the updates after it can change what a
// reader shows without touching a signed byte. The signed revision is read as a file of
// its own (the bytes up to the end of its second range) and its objects are compared
// with the final document's, number by number. Only the numbers whose cross-reference
// entries differ are parsed, so the work grows with the objects changed. Every change
// is put in one class; a change of no permitted class fails the signature.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/DovudiPDFLibraryByteSource.h"
#include "core/DovudiPDFLibraryLimits.h"

namespace tessaly {

class TRevadIZOReader;
class TRevadIZOInfo;

enum TPDFChangeClass {
  ccSignatureAdded = 0,   // a signature field signed or added, with its widget and appearance
  ccValidationData = 1,   // the document security store, document time stamps
  ccFormFilled = 2,       // a form field's value (and the appearance that shows it)
  ccAnnotation = 3,       // annotations added, changed or removed
  ccMetadata = 4,         // the document information dictionary, the XMP packet
  ccOther = 5,            // anything else: page content, resources, page tree, catalog, ...
  ccUnattachedBytes = 6,  // bytes after the last revision that belong to no revision
};

// "signature added", "validation data", "form filled", "annotation", "metadata",
// "other", "unattached bytes".
const char* ChangeClassName(TPDFChangeClass type);

struct TPDFLaterChange {
  TPDFChangeClass Class = ccOther;
  std::string What;  // one line, UTF-8; may quote text of the file (field names, values)
  bool Permitted = false;
};

// What a signature allows after it, from its /Reference transforms.
struct TPDFSignaturePermissions {
  // DocMDP's /P of a certification signature: 1 no changes, 2 filling forms and signing,
  // 3 those and annotations. 0: not a certification signature.
  int CertificationLevel = 0;
  // FieldMDP: which fields the signature locks.
  enum TLock { lkNone, lkAll, lkInclude, lkExclude };
  TLock Lock = lkNone;
  std::vector<std::string> LockFields;  // fully qualified names, UTF-8

  bool Locks(const std::string& field) const;
  // Whether a change of `type` is allowed (validation data, metadata and unattached
  // bytes always are; locked fields are judged by the caller through Locks).
  bool Allows(TPDFChangeClass type) const;
};

// The changes made after the revision that ends at `signedEnd` (the end of the signature's
// second range), up to the final document read by `finalReader` over `source`.
// `signatureObjNum` is the signature dictionary's number (0 when it is held directly in
// its field). `crypt` decrypts the objects of an encrypted file. Never throws for damaged
// input: what cannot be read counts as a change of class other.
std::vector<TPDFLaterChange> FindLaterChanges(TPDFByteSource& source, TRevadIZOReader& finalReader,
                                              const TRevadIZOInfo* crypt, int64_t signedEnd,
                                              int32_t signatureObjNum,
                                              const TPDFSignaturePermissions& permissions,
                                              const TPDFLimits& limits);

}  // namespace tessaly
