// Whether a signer's certificate deserves trust: a chain from it to an anchor the user
// trusts (files given, the system store), valid at the signing time, with a key usage
// that allows signing, and not revoked by the revocation data at hand (the document's
// security store, the data embedded in the signature).
#pragma once

#include <openssl/x509.h>

#include <ctime>
#include <string>
#include <string_view>
#include <vector>

namespace tessaly {

struct TTrustVerdict {
  enum TState { Trusted, NotTrusted, Revoked };
  TState State = NotTrusted;
  std::string Anchor;     // the anchor's subject, when a chain was built
  std::string Reason;     // why not trusted; for a trusted one, what was not checked
  std::string RevokedAt;  // "YYYY-MM-DD HH:MM:SS UTC", when revoked
  std::time_t RevokedWhen = 0;
};

// What a certificate is to be trusted for.
enum TTrustPurpose { tpDocumentSigning, tpTimeStamping };

class TCertificateTrust {
 public:
  TCertificateTrust();
  ~TCertificateTrust();
  TCertificateTrust(const TCertificateTrust&) = delete;
  TCertificateTrust& operator=(const TCertificateTrust&) = delete;

  // Adds the certificates of a PEM file (one or more) or a DER file as anchors. False, with
  // `problem` set, when the file cannot be read or holds no certificate.
  bool AddAnchorFile(const std::string& path, std::string& problem);
  // Adds every certificate of the system store folder (hashed links and bundles alike are
  // read through OpenSSL's folder lookup).
  void AddSystemStore(const std::string& folder);
  // Certificates and revocation data from the document (DER each): used to build chains
  // and to check revocation, never as anchors.
  void AddIntermediate(std::string_view der);
  void AddRevocationList(std::string_view der);
  void AddOcspResponse(std::string_view der);
  // Lets Judge fetch what is missing from the certificates' CRL distribution points and
  // OCSP responders (verify --online); off by default, so no check touches the network.
  void SetOnline(bool online) { FOnline = online; }

  // Judges `certificate` at time `at`, with `carried` (the message's own certificates) as
  // further intermediates. `atProven`: the time comes from a verified time stamp, so a
  // revocation after it leaves the signature standing; otherwise any revocation counts.
  TTrustVerdict Judge(X509* certificate, STACK_OF(X509) * carried, std::time_t at,
                      TTrustPurpose purpose, bool atProven = false) const;

 private:
  struct Data;
  Data* FData;
  bool FOnline = false;
  // Fetches a CRL or an OCSP response for `subject` (issued by `issuer`) into the data at
  // hand; answers what stood in the way when nothing could be fetched.
  std::string FetchRevocation(X509* subject, X509* issuer) const;
  int RevocationState(X509* subject, X509* issuer, STACK_OF(X509) * untrusted,
                      TTrustVerdict& verdict) const;
};

// "YYYY-MM-DD HH:MM:SS UTC" of a time.
std::string UtcText(std::time_t when);

}  // namespace tessaly
