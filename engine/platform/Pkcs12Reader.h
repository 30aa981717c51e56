// Reading a PKCS #12 (PFX) file with OpenSSL: which certificate in it can sign, and its
// private key. Files of every usual protection open, RC2-40 and 3DES ones included,
// because OpenSSL's legacy provider is loaded beside the default one.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/OpenSslHandles.h"

namespace tessaly {

// A certificate together with the private key that belongs to it, and the file's other
// certificates: its chain, each one's issuer after it, then any others in file order.
struct TSigningIdentity {
  TX509 Certificate;
  TEvpPKey Key;
  std::vector<TX509> Chain;
  bool Empty() const { return !Certificate || !Key; }
};

enum TPkcs12Status {
  psOkay,           // a certificate with its key was found
  psNotPkcs12,      // the bytes are not a PKCS #12 structure
  psWrongPassword,  // a PKCS #12 structure that does not open with the password
  psNoPrivateKey,   // it opened, but no certificate in it has its key in the file
  psOverLimit,      // it names more work (key derivation, bags, nesting) than the bounds allow
};

// Bounds on the work one file may cause; the caller takes them from its limits.
struct TPkcs12Bounds {
  // Key-derivation iterations of the MAC and all encrypted parts together; a file naming
  // more is refused before any derivation runs.
  uint64_t MaxKeyDerivationIterations = 0;
  // Bags taken from the file, nested ones included.
  int MaxBags = 0;
  // Depth of safe-contents bags inside one another.
  int MaxBagNesting = 0;
};

// Loads OpenSSL's "legacy" and "default" providers into the default library context,
// once per process; later calls do nothing. Answers whether the legacy one is there
// (without it, RC2-40 files do not open; everything else does).
bool LoadPkcs12Providers();

// Opens `der` with `utf8Password` and chooses the first certificate, in the file's order,
// whose private key is also in the file (paired by public key, so neither the order of
// the bags nor local key identifiers matter). On psOkay `chosen` holds both; otherwise it
// is left empty. Never throws; leaves OpenSSL's error queue empty.
TPkcs12Status ReadPkcs12(std::string_view der, const std::string& utf8Password,
                         const TPkcs12Bounds& bounds, TSigningIdentity& chosen);

}  // namespace tessaly
