// SHA-1 (FIPS 180-4) through OpenSSL, fed in pieces.
#pragma once

#include <string>
#include <string_view>

#include "platform/OpenSslHandles.h"

namespace tessaly {

class TSha1Digest {
 public:
  TSha1Digest();
  // Adds bytes; false once any step has failed (the digest is then lost).
  bool Update(std::string_view bytes);
  // The 20 digest bytes, or empty when any step failed. Ends the computation.
  std::string Final();

 private:
  TEvpMdCtx FContext;
  bool FFailed = false;
};

}  // namespace tessaly
