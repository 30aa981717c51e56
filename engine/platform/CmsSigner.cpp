#include "platform/CmsSigner.h"

#include <openssl/err.h>
#include <openssl/objects.h>

#include <algorithm>
#include <climits>

namespace tessaly {

namespace {

// Binary: the bytes are signed as given, without MIME line-end translation. No
// attributes: the signature covers the content's digest itself. Partial: the signer is
// added by hand so that the digest can be chosen, and the data is fed afterwards.
unsigned int SignFlags(const TCmsSignOptions& options) {
  unsigned int flags = CMS_BINARY | CMS_NOATTR | CMS_NOSMIMECAP | CMS_PARTIAL;
  if (options.Detached) flags |= CMS_DETACHED;
  return flags;
}

// The message with its one signer, ready for data; none on failure.
TCmsContentInfo NewMessage(const TSigningIdentity& signer, const TCmsSignOptions& options) {
  if (signer.Empty()) return nullptr;
  const unsigned int flags = SignFlags(options);
  TCmsContentInfo message(CMS_sign(nullptr, nullptr, nullptr, nullptr, flags));
  if (!message) return nullptr;
  CMS_SignerInfo* info =
      CMS_add1_signer(message.get(), signer.Certificate.get(), signer.Key.get(), EVP_sha1(), flags);
  if (info == nullptr) return nullptr;
  if (options.NameRsaWithDigest && EVP_PKEY_get_base_id(signer.Key.get()) == EVP_PKEY_RSA) {
    X509_ALGOR* signature = nullptr;
    CMS_SignerInfo_get0_algs(info, nullptr, nullptr, nullptr, &signature);
    if (signature == nullptr || X509_ALGOR_set0(signature, OBJ_nid2obj(NID_sha1WithRSAEncryption),
                                                V_ASN1_NULL, nullptr) != 1)
      return nullptr;
  }
  return message;
}

}  // namespace

TCmsStreamSigner::TCmsStreamSigner(const TSigningIdentity& signer, const TCmsSignOptions& options)
    : FMessage(NewMessage(signer, options)) {
  // The chain digests what is written (and, for embedded content, keeps it).
  if (FMessage) FContent.reset(CMS_dataInit(FMessage.get(), nullptr));
  FFailed = !FContent;
  ERR_clear_error();
}

TCmsStreamSigner::~TCmsStreamSigner() { ERR_clear_error(); }

bool TCmsStreamSigner::Write(std::string_view data) {
  while (!FFailed && !data.empty()) {
    const int piece = int(std::min<size_t>(data.size(), size_t(INT_MAX / 2)));
    if (BIO_write(FContent.get(), data.data(), piece) != piece) FFailed = true;
    data.remove_prefix(size_t(piece));
    FWritten = true;
  }
  ERR_clear_error();
  return !FFailed;
}

std::string TCmsStreamSigner::Finish() {
  std::string out;
  if (!FFailed && FWritten) {
    (void)BIO_flush(FContent.get());
    unsigned char* der = nullptr;
    int length = 0;
    if (CMS_dataFinal(FMessage.get(), FContent.get()) == 1)
      length = i2d_CMS_ContentInfo(FMessage.get(), &der);
    if (length > 0 && der != nullptr)
      out.assign(reinterpret_cast<const char*>(der), size_t(length));
    OPENSSL_free(der);
  }
  FFailed = true;
  ERR_clear_error();
  return out;
}

}  // namespace tessaly
