/*
 * Signs bytes with an OpenSSL key held in memory and picks a digest to suit a key's strength. Sign
 * asks Kind which setup the key needs and answers an empty string when any step fails.
 * DefaultDigestFor uses the interface alone, so it works for any TSigningKey.
 */
#include "platform/SigningKey.h"

#include <openssl/err.h>
#include <openssl/rsa.h>

namespace tessaly {

TSigningKeyKind TMemorySigningKey::Kind() const {
  if (FKey == nullptr) return skUnsupported;
  switch (EVP_PKEY_get_base_id(FKey)) {
    case EVP_PKEY_RSA:
      return skRsa;
    case EVP_PKEY_RSA_PSS:
      return skRsaPss;
    case EVP_PKEY_EC:
      return skEcdsa;
    default:
      return skUnsupported;
  }
}

int TMemorySigningKey::Bits() const { return FKey ? EVP_PKEY_get_bits(FKey) : 0; }

std::string TMemorySigningKey::Sign(std::string_view data, TDigestAlgorithm digest) const {
  const TSigningKeyKind kind = Kind();
  if (kind == skUnsupported) return {};
  std::string out;
  TEvpMdCtx context(EVP_MD_CTX_new());
  EVP_PKEY_CTX* options = nullptr;  // owned by the context
  const EVP_MD* md = DigestMethod(digest);
  bool ok = context && EVP_DigestSignInit(context.get(), &options, md, nullptr, FKey) == 1;
  if (ok && kind == skRsaPss) {
    // The salt is as long as the digest, 32 bytes for SHA-256. If OpenSSL refuses a setting,
    // nothing is signed.
    ok = EVP_PKEY_CTX_set_rsa_padding(options, RSA_PKCS1_PSS_PADDING) == 1 &&
         EVP_PKEY_CTX_set_rsa_mgf1_md(options, md) == 1 &&
         EVP_PKEY_CTX_set_rsa_pss_saltlen(options, EVP_MD_get_size(md)) == 1;
  }
  size_t size = 0;
  const auto* bytes = reinterpret_cast<const unsigned char*>(data.data());
  // Without a buffer this call gives only the largest possible size. A DER ECDSA signature may
  // come out shorter, so the size from the second call trims the string.
  if (ok) ok = EVP_DigestSign(context.get(), nullptr, &size, bytes, data.size()) == 1 && size > 0;
  if (ok) {
    out.resize(size);
    ok = EVP_DigestSign(context.get(), reinterpret_cast<unsigned char*>(out.data()), &size, bytes,
                        data.size()) == 1;
    out.resize(ok ? size : 0);
  }
  ERR_clear_error();
  return ok ? out : std::string();
}

TDigestAlgorithm DefaultDigestFor(const TSigningKey& key) {
  // P-256 gives SHA-256, P-384 gives SHA-384, and P-521, with 521 bits, gives SHA-512.
  if (key.Kind() != skEcdsa || key.Bits() < 384) return daSha256;
  return key.Bits() < 512 ? daSha384 : daSha512;
}

}  // namespace tessaly
