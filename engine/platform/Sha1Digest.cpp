/*
 * Streams bytes through one OpenSSL digest context, with a single flag that marks both a failed
 * step and a finished digest, so that Update after Final answers false and a second Final gives an
 * empty string.
 */
#include "platform/Sha1Digest.h"

#include <openssl/err.h>

namespace tessaly {

TSha1Digest::TSha1Digest() : FContext(EVP_MD_CTX_new()) {
  FFailed = !FContext || EVP_DigestInit_ex(FContext.get(), EVP_sha1(), nullptr) != 1;
  ERR_clear_error();
}

bool TSha1Digest::Update(std::string_view bytes) {
  if (!FFailed && !bytes.empty())
    FFailed = EVP_DigestUpdate(FContext.get(), bytes.data(), bytes.size()) != 1;
  return !FFailed;
}

std::string TSha1Digest::Final() {
  if (FFailed) return {};
  FFailed = true;  // a context is finished only once
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  if (EVP_DigestFinal_ex(FContext.get(), digest, &size) != 1 || size != 20) {
    ERR_clear_error();
    return {};
  }
  return std::string(reinterpret_cast<const char*>(digest), size);
}

}  // namespace tessaly
