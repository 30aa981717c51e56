// A signer whose key lives on a smart card or token (PKCS #11): the module and a logged-in
// session held for the signing run, the chosen key, its certificate and the chain the
// token holds. Only digests go to the token; the key never leaves it.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/Pkcs11Token.h"
#include "signing/DovudiPDFLibrarySignerIdentity.h"

namespace tessaly {

// Which key of which token, and the PIN that opens it.
struct TPDFTokenChoice {
  std::string Module;    // the PKCS #11 module's path
  std::string Token;     // label or serial number; empty: the first token present
  std::string KeyLabel;  // the private key's label, or
  std::string KeyId;     // its CKA_ID bytes (taken over the label when not empty)
  std::string Pin;       // UTF-8
};

class TPDFTokenIdentity : public TPDFSignerIdentity {
 public:
  TPDFTokenIdentity();
  ~TPDFTokenIdentity() override;

  // Loads the module, opens the token, logs in and chooses the key and its certificate.
  // On anything but Okay, `problem` says what happened (a wrong PIN with the tries the
  // token admits to, a blocked PIN, no such token or key, a key with no certificate).
  TPkcs11Status Open(const TPDFTokenChoice& choice, std::string& problem);

  bool HasCertificate() const override { return !FChain.empty(); }
  std::string CertificateDER() const override {
    return FChain.empty() ? std::string() : FChain.front();
  }
  std::vector<std::string> CertificateChainDER() const override { return FChain; }
  const TSigningKey& Key() const override;
  std::string SignData(std::string_view data, std::string_view subFilter) const override;
  std::unique_ptr<TSignatureStream> StartSignature(std::string_view subFilter) const override;

  // Why the last signature on the token failed (a removed token, a refused mechanism).
  const std::string& Problem() const { return FProblem; }

 private:
  class TTokenKey;
  class TTokenStream;
  std::unique_ptr<TPkcs11Module> FModule;
  std::unique_ptr<TPkcs11Session> FSession;
  std::vector<std::string> FChain;  // the key's certificate first
  std::unique_ptr<TTokenKey> FKey;
  mutable std::string FProblem;
};

}  // namespace tessaly
