// Reading and checking a PKCS #7 / CMS SignedData (DER) with OpenSSL: who signed, with
// which digest, what content it embeds, and whether the signature value is intact.
//
// Integrity, not trust: the checks tell whether the bytes signed are the bytes given and
// whether the signature value was made by the key of the signer's certificate. Whether
// that certificate deserves trust is judged by CertificateTrust over the certificates,
// revocation data and time stamp this class hands out.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/CertificateText.h"
#include "platform/OpenSslHandles.h"

namespace tessaly {

// A certificate's key: "RSA", "EC", "DSA", "Ed25519", ... and its size in bits.
std::string KeyAlgorithmOf(X509* certificate);
int KeyBitsOf(X509* certificate);

// What checking content against a signature came to.
struct TCmsVerdict {
  // The digest of the content is the one the signer signed (with signed attributes: the
  // messageDigest attribute; without them: the digest in the signature value itself).
  bool DigestMatches = false;
  // The signature value verifies with the public key of the signer's certificate. Without
  // signed attributes the value signs the content's digest directly, so a changed byte of
  // the content and a damaged value cannot be told apart: both facts fail together.
  bool SignatureVerifies = false;
};

class TCmsSignedData {
 public:
  TCmsSignedData();
  ~TCmsSignedData();
  TCmsSignedData(const TCmsSignedData&) = delete;
  TCmsSignedData& operator=(const TCmsSignedData&) = delete;

  // Parses `der` (trailing bytes after the outer structure are ignored); call once. False, with
  // Problem() set, when it is larger than `maxBytes`, is not a SignedData or has no
  // signer. Never throws; leaves OpenSSL's error queue empty.
  bool Parse(std::string_view der, uint64_t maxBytes);
  // Why Parse failed, or why the signer cannot be checked; empty otherwise.
  const std::string& Problem() const { return FProblem; }

  // The signer's certificate was found among the certificates the message carries (by the
  // signer's issuer and serial number or its subject key identifier).
  bool HasSignerCertificate() const { return FSignerCertificate != nullptr; }
  // The certificate's subject on one line in RFC 2253 order, last part first ("CN=..., O=...,
  // C=.." for a certificate whose name runs from the country down).
  const std::string& SignerSubject() const { return FSignerSubject; }
  // The digest the signer used: "SHA-1", "SHA-256", ... or the algorithm's object name.
  const std::string& DigestAlgorithm() const { return FDigestAlgorithm; }
  bool ContentEmbedded() const { return FContentEmbedded; }
  const std::string& EmbeddedContent() const { return FEmbeddedContent; }
  bool HasSignedAttributes() const { return FHasSignedAttributes; }
  // The signingTime attribute as "YYYY-MM-DD HH:MM:SS UTC"; empty when absent.
  const std::string& SigningTime() const { return FSigningTime; }
  // The signer's key: "RSA", "EC", "DSA", "Ed25519", ... and its size in bits.
  std::string KeyAlgorithm() const;
  int KeyBits() const;
  // The signer's certificate (owned by this object) and every certificate the message
  // carries; none before a successful Parse.
  X509* SignerCertificate() const { return FSignerCertificate; }
  STACK_OF(X509) * Certificates() const { return FCertificates.get(); }
  // The CRLs the message carries, in its own set or in the signed revocation attribute
  // PDF signers use (adbe-revocationInfoArchival); DER each.
  std::vector<std::string> RevocationLists() const;
  // The OCSP responses of the signed revocation attribute, DER each.
  std::vector<std::string> OcspResponses() const;
  // The signature value (what a signature time stamp stamps) and the DER of the
  // signature time stamp token (an unsigned attribute); empty when absent.
  std::string SignatureValue() const;
  std::string TimeStampToken() const;

  // CMS_verify over the embedded content, without judging the certificate's chain.
  // False when nothing is embedded or any check fails.
  bool VerifyEmbedded();

  // Checks detached content fed in pieces, so that content of any size is checked with
  // bounded memory: BeginContent, AddContent for each piece in order, FinishContent.
  // BeginContent answers false when the digest cannot be set up (unknown algorithm, no
  // signer certificate); AddContent false once a step failed.
  bool BeginContent();
  bool AddContent(std::string_view piece);
  TCmsVerdict FinishContent();

 private:
  void ReadSigner();
  void DropDigestChain();
  std::string FProblem;
  TCmsContentInfo FMessage;
  CMS_SignerInfo* FSigner = nullptr;   // owned by FMessage
  X509* FSignerCertificate = nullptr;  // owned by FCertificates
  // Every certificate that carries the signer's issuer and serial: a forger may add one
  // with another key, so the one whose key verifies becomes FSignerCertificate.
  std::vector<X509*> FCandidates;  // owned by FCertificates
  void UseCandidate(X509* candidate);
  TX509Stack FCertificates;
  std::string FSignerSubject;
  std::string FDigestAlgorithm;
  const EVP_MD* FDigest = nullptr;
  bool FContentEmbedded = false;
  std::string FEmbeddedContent;
  bool FHasSignedAttributes = false;
  std::string FSigningTime;
  // A digest filter in front of a sink while content is fed; freed whole by DropDigestChain.
  TBio FDigestChain;
};

}  // namespace tessaly
