// What a PKCS #11 module offers, as `tessaly-cli tokens` and the window show it: each
// token present, its keys and its certificates with subject, issuer and validity.
#pragma once

#include <string>
#include <vector>

#include "platform/CertificateText.h"
#include "platform/Pkcs11Token.h"

namespace tessaly {

struct TPDFTokenCertificate {
  TPkcs11Certificate Object;
  TCertificateText Text;  // empty when the object is no readable X.509 certificate
};

struct TPDFTokenEntry {
  TPkcs11TokenInfo Token;
  // Private keys are listed only when the PIN was given and accepted.
  std::vector<TPkcs11Key> Keys;
  std::vector<TPDFTokenCertificate> Certificates;
  std::string Problem;  // why the keys could not be listed (a wrong PIN, a removed token)
};

struct TPDFTokenReport {
  bool Loaded = false;  // the module loaded and started
  std::string Problem;  // why it did not
  std::vector<TPDFTokenEntry> Tokens;
};

// Loads the module at `modulePath` and describes every token present; with a PIN
// (`pin` not empty), logs in to each to list its private keys too. Never throws.
TPDFTokenReport ListTokens(const std::string& modulePath, const std::string& pin);

}  // namespace tessaly
