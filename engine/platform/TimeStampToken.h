// An RFC 3161 time stamp token: a CMS SignedData whose content is a TSTInfo, the time
// stamp authority's statement that a digest (the imprint) existed at a time. It stamps a
// signature value (a signature time stamp) or the signed ranges of a file (a document
// time stamp). Integrity here; the authority's chain is judged by CertificateTrust.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>

#include "platform/CmsVerifier.h"
#include "platform/OpenSslHandles.h"

namespace tessaly {

class TTimeStampToken {
 public:
  // Parses `der`; false, with Problem() set, when it is not a token with a TSTInfo.
  bool Parse(std::string_view der, uint64_t maxBytes);
  const std::string& Problem() const { return FProblem; }

  // The token's time (genTime) and its text "YYYY-MM-DD HH:MM:SS UTC".
  std::time_t Time() const { return FTime; }
  const std::string& TimeText() const { return FTimeText; }

  // The imprint against the digest of what was stamped, fed in pieces: BeginImprint,
  // AddImprint for each piece, ImprintMatches. BeginImprint is false for an unknown digest.
  bool BeginImprint();
  void AddImprint(std::string_view piece);
  bool ImprintMatches();
  // The TSTInfo's signature verifies with the key of the authority's certificate.
  bool SignatureVerifies() { return FMessage.VerifyEmbedded(); }
  // The authority's certificate (owned by this token) and the certificates it carries.
  X509* Signer() const { return FMessage.SignerCertificate(); }
  STACK_OF(X509) * Certificates() const { return FMessage.Certificates(); }
  const std::string& SignerSubject() const { return FMessage.SignerSubject(); }
  // The imprint's digest name ("SHA-256", ...).
  const std::string& ImprintAlgorithm() const { return FImprintAlgorithm; }

 private:
  std::string FProblem;
  TCmsSignedData FMessage;
  TTstInfo FInfo;
  std::time_t FTime = 0;
  std::string FTimeText;
  std::string FImprint;
  std::string FImprintAlgorithm;
  const EVP_MD* FDigest = nullptr;
  TEvpMdCtx FContext;
};

}  // namespace tessaly
