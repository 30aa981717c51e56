#include "platform/CmsSigner.h"

#include <openssl/err.h>
#include <openssl/objects.h>

#include <climits>

namespace tessaly {

namespace {

std::string Sign(const TSigningIdentity& signer, std::string_view data,
                 const TCmsSignOptions& options) {
  if (data.empty() || signer.Empty() || data.size() > size_t(INT_MAX)) return {};
  // Binary: the bytes are signed as given, without MIME line-end translation. No
  // attributes: the signature covers the content's digest itself. Partial: the signer is
  // added by hand below so that the digest can be chosen.
  unsigned int flags = CMS_BINARY | CMS_NOATTR | CMS_NOSMIMECAP | CMS_PARTIAL;
  if (options.Detached) flags |= CMS_DETACHED;
  TCmsContentInfo message(CMS_sign(nullptr, nullptr, nullptr, nullptr, flags));
  if (!message) return {};
  CMS_SignerInfo* info =
      CMS_add1_signer(message.get(), signer.Certificate.get(), signer.Key.get(), EVP_sha1(), flags);
  if (info == nullptr) return {};
  if (options.NameRsaWithDigest && EVP_PKEY_get_base_id(signer.Key.get()) == EVP_PKEY_RSA) {
    X509_ALGOR* signature = nullptr;
    CMS_SignerInfo_get0_algs(info, nullptr, nullptr, nullptr, &signature);
    if (signature == nullptr ||
        X509_ALGOR_set0(signature, OBJ_nid2obj(NID_sha1WithRSAEncryption), V_ASN1_NULL, nullptr) != 1)
      return {};
  }
  TBio content(BIO_new_mem_buf(data.data(), int(data.size())));
  if (!content || CMS_final(message.get(), content.get(), nullptr, flags) != 1) return {};
  unsigned char* der = nullptr;
  const int length = i2d_CMS_ContentInfo(message.get(), &der);
  if (length <= 0 || der == nullptr) return {};
  std::string out(reinterpret_cast<const char*>(der), size_t(length));
  OPENSSL_free(der);
  return out;
}

}  // namespace

std::string SignCms(const TSigningIdentity& signer, std::string_view data,
                    const TCmsSignOptions& options) {
  std::string out = Sign(signer, data, options);
  ERR_clear_error();
  return out;
}

}  // namespace tessaly
