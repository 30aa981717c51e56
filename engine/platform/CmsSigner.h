// PKCS #7 / CMS SignedData made with OpenSSL: one signer, SHA-1, the signer's certificate
// as the only certificate, no signed or unsigned attributes, DER.
#pragma once

#include <string>
#include <string_view>

#include "platform/Pkcs12Reader.h"

namespace tessaly {

struct TCmsSignOptions {
  // The data stays outside the message (true) or is embedded as its content (false).
  bool Detached = true;
  // For an RSA key, name the signature "SHA-1 with RSA" rather than plain "RSA"; both
  // verify the same. Other key types always get the name of their SHA-1 signature.
  bool NameRsaWithDigest = false;
};

// The DER bytes of the message over `data`, signed by `signer`; empty when `data` is
// empty, `signer` is empty or OpenSSL fails. Never throws; leaves OpenSSL's error queue
// empty.
std::string SignCms(const TSigningIdentity& signer, std::string_view data,
                    const TCmsSignOptions& options);

}  // namespace tessaly
