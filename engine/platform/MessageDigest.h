// The SHA-2 digests a modern signature is made with, through OpenSSL, fed in pieces.
#pragma once

#include <openssl/evp.h>

#include <string>
#include <string_view>

#include "platform/OpenSslHandles.h"

namespace tessaly {

enum TDigestAlgorithm { daSha256, daSha384, daSha512 };

// OpenSSL's digest, the algorithm's object identifier (dotted) and its name as users
// write it ("sha256").
const EVP_MD* DigestMethod(TDigestAlgorithm algorithm);
const char* DigestOid(TDigestAlgorithm algorithm);
const char* DigestName(TDigestAlgorithm algorithm);

class TMessageDigest {
 public:
  explicit TMessageDigest(TDigestAlgorithm algorithm);
  // Adds bytes; false once any step has failed (the digest is then lost).
  bool Update(std::string_view bytes);
  // The digest bytes, or empty when any step failed. Ends the computation.
  std::string Final();

 private:
  TEvpMdCtx FContext;
  bool FFailed = false;
};

// The digest of `bytes` at once; empty on failure.
std::string DigestOf(TDigestAlgorithm algorithm, std::string_view bytes);

}  // namespace tessaly
