// Checking the signatures of a PDF file: every signature field of the form is found, and
// for each one the bytes it signs are compared with what its signer signed.
//
// The file is read through the streaming reader and the signed ranges in pieces, so a
// file of any size is checked with bounded memory. A signature is judged on four counts:
// integrity (the signed bytes are unchanged and its value verifies with the key of the
// certificate it carries), its algorithms (weak ones fail), the changes made after the
// revision it signed (each classed, and judged against what the signature permits) and
// the trust in its signer (the chain to an anchor, validity at the signing time,
// revocation).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/DovudiPDFLibraryByteSource.h"
#include "core/DovudiPDFLibraryLimits.h"
#include "signing/DovudiPDFLibrarySignatureChanges.h"

namespace tessaly {

struct TPDFSignatureReport {
  std::string FieldName;            // fully qualified (parent names joined by "."), UTF-8
  std::string SubFilter;            // as the signature dictionary names it
  std::string SigningTime;          // the dictionary's /M as written, UTF-8; empty when absent
  std::string SignedAttributeTime;  // the signingTime signed attribute; empty when absent
  std::string SignerSubject;        // the signer certificate's subject on one line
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

  // The signer's key: "RSA", "EC", ... and its size in bits (0 when unknown).
  std::string KeyAlgorithm;
  int KeyBits = 0;
  // A weak algorithm ("the digest MD5", "an RSA key of 1024 bits"); empty when none.
  // WeakFails tells whether it fails the signature (SHA-1 is accepted for adbe.pkcs7.sha1).
  std::string Weakness;
  bool WeakFails = false;

  // The changes after the signed revision, in the order found; empty when the signature
  // covers the whole file or what follows changes no object.
  std::vector<TPDFLaterChange> Changes;
  // The DocMDP certification level (1, 2, 3) of a certification signature; 0 otherwise.
  int CertificationLevel = 0;
  // FieldMDP: the fields this signature locks, as the lock says ("all", "include: a, b").
  std::string FieldLock;

  // The trust in the signer, judged when the check was asked to.
  enum TTrust { tsNotJudged, tsTrusted, tsNotTrusted, tsRevoked };
  TTrust Trust = tsNotJudged;
  std::string TrustAnchor;  // the anchor's subject, when trusted
  std::string TrustReason;  // why not trusted, or what was not checked (revocation)
  std::string RevokedAt;    // when revoked: the revocation time
  std::string CheckedAt;    // the time the chain was judged at, and where it came from

  // The signature's time stamp (an unsigned attribute), or, for a document time stamp,
  // the token itself: its time, and whether it verified.
  bool HasTimeStamp = false;
  bool TimeStampVerifies = false;
  std::string TimeStampTime;
  std::string TimeStampProblem;
  bool IsDocumentTimeStamp = false;

  bool Intact() const {
    return Verifiable && DigestMatches && SignatureVerifies && ByteRangeWellFormed;
  }
  bool ChangesPermitted() const {
    for (const TPDFLaterChange& c : Changes)
      if (!c.Permitted) return false;
    return true;
  }
  // Broken, forged, weak, revoked, or followed by a change it does not permit.
  bool Fails() const {
    return !Intact() || WeakFails || !ChangesPermitted() || Trust == tsRevoked ||
           (HasTimeStamp && !TimeStampVerifies);
  }
};

// Where trust in signers comes from.
struct TPDFTrustSettings {
  bool Judge = false;                    // otherwise Trust stays tsNotJudged
  std::vector<std::string> AnchorFiles;  // PEM or DER certificates (a PEM file may hold several)
  bool SystemStore = true;               // the certificates of /etc/ssl/certs
  std::string SystemStorePath = "/etc/ssl/certs";
  // Revocation data missing from the file is fetched from the certificates' CRL
  // distribution points and OCSP responders; never without this.
  bool Online = false;
};

enum TPDFSignatureCheckStatus {
  scChecked = 0,        // the file was read; Signatures holds what was found (maybe none)
  scUnreadable = 1,     // no usable cross-reference data or catalog
  scWrongPassword = 2,  // encrypted, and the password given opens it neither as user nor owner
  scUnsupportedEncryption = 3,
};

struct TPDFSignatureCheck {
  TPDFSignatureCheckStatus Status = scUnreadable;
  std::string UnsupportedEncryption;            // the method named, for scUnsupportedEncryption
  std::vector<TPDFSignatureReport> Signatures;  // in the order of the form's fields
  // The file holds more signatures than TPDFLimits::MaxSignaturesPerFile: the later ones
  // were left unchecked.
  bool MoreSignatures = false;
  // An anchor file that could not be read (path: why); the check stops there.
  std::string TrustProblem;
};

// Finds and checks every signature of the PDF file in `source`. `password` opens an
// encrypted file (its strings, /M and /T, are read decrypted); the empty user password
// is tried when none is given. Never throws for damaged input; read errors of the
// source are answered as scUnreadable.
TPDFSignatureCheck CheckSignatures(TPDFByteSource& source, std::u16string_view password = {},
                                   const TPDFLimits& limits = TPDFLimits(),
                                   const TPDFTrustSettings& trust = TPDFTrustSettings());

}  // namespace tessaly
