// What a verifier needs to check a signature years later without asking anyone: the
// certificates of the signer's and the time-stamping authority's chains and, for each
// certificate, revocation data (CRLs, OCSP responses), given as files or fetched from
// the addresses the certificates name.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tessaly {

// DER encodings, each kept once.
struct TValidationMaterial {
  std::vector<std::string> Certificates, Crls, OcspResponses;
  void AddCertificate(std::string der);
  void AddCrl(std::string der);
  void AddOcspResponse(std::string der);
};

struct TValidationSources {
  std::vector<std::string> CrlFiles;           // DER or PEM
  std::vector<std::string> OcspResponseFiles;  // DER
  // Fetch CRLs from the certificates' distribution points and OCSP responses from their
  // responders (http or https) when they can be reached.
  bool Fetch = true;
  long TimeoutSeconds = 30;
  size_t MaxFetchSize = size_t(8) << 20;
  size_t MaxCertificates = 64;
};

// Adds the certificates of the CMS SignedData `cms` (a signature value, or a document
// time-stamp token) and of the time-stamp tokens in its signers' unsigned attributes.
// False when `cms` is no SignedData.
bool AddCmsCertificates(std::string_view cms, size_t maxCertificates,
                        TValidationMaterial& material);

// Adds the files' revocation data, then (when Fetch) the revocation data of every
// certificate in `material` whose issuer is there too and is not itself.
// Answers empty, or why a given file could not be used;
// an address that cannot be reached is passed over.
std::string AddRevocationData(const TValidationSources& sources, TValidationMaterial& material);

}  // namespace tessaly
