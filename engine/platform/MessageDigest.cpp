/*
 * Maps each digest algorithm to OpenSSL's method, its dotted identifier and its name, and computes
 * digests in pieces. A TMessageDigest starts in its constructor, takes bytes through Update and
 * gives its value once through Final. FFailed carries a failure into the later calls, so DigestOf
 * can ignore what Update answers and look only at the end result.
 */
#include "platform/MessageDigest.h"

#include <openssl/err.h>

namespace tessaly {

const EVP_MD* DigestMethod(TDigestAlgorithm algorithm) {
  switch (algorithm) {
    case daSha384:
      return EVP_sha384();
    case daSha512:
      return EVP_sha512();
    case daSha256:
      break;
  }
  return EVP_sha256();
}

const char* DigestOid(TDigestAlgorithm algorithm) {
  switch (algorithm) {
    case daSha384:
      return "2.16.840.1.101.3.4.2.2";
    case daSha512:
      return "2.16.840.1.101.3.4.2.3";
    case daSha256:
      break;
  }
  return "2.16.840.1.101.3.4.2.1";
}

const char* DigestName(TDigestAlgorithm algorithm) {
  switch (algorithm) {
    case daSha384:
      return "sha384";
    case daSha512:
      return "sha512";
    case daSha256:
      break;
  }
  return "sha256";
}

TMessageDigest::TMessageDigest(TDigestAlgorithm algorithm) : FContext(EVP_MD_CTX_new()) {
  // The null test comes first, so a failed allocation never reaches EVP_DigestInit_ex.
  FFailed = !FContext || EVP_DigestInit_ex(FContext.get(), DigestMethod(algorithm), nullptr) != 1;
  ERR_clear_error();
}

bool TMessageDigest::Update(std::string_view bytes) {
  // An empty view may hold a null pointer and would not change the digest.
  if (!FFailed && !bytes.empty())
    FFailed = EVP_DigestUpdate(FContext.get(), bytes.data(), bytes.size()) != 1;
  return !FFailed;
}

std::string TMessageDigest::Final() {
  if (FFailed) return {};
  FFailed = true;  // a context is finished only once
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  if (EVP_DigestFinal_ex(FContext.get(), digest, &size) != 1) {
    ERR_clear_error();
    return {};
  }
  return std::string(reinterpret_cast<const char*>(digest), size);
}

std::string DigestOf(TDigestAlgorithm algorithm, std::string_view bytes) {
  TMessageDigest digest(algorithm);
  digest.Update(bytes);
  return digest.Final();
}

}  // namespace tessaly
