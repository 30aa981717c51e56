#include "update/InstallerVerifier.h"

#include <QFile>
#include <QList>

// pem.h first: cms.h declares its PEM readers only when pem.h came before it.
#include <openssl/pem.h>
// clang-format off
#include <openssl/bio.h>
#include <openssl/cms.h>
// clang-format on
#include <openssl/err.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <memory>

namespace {

struct OpenSslFree {
  void operator()(BIO *p) const { BIO_free(p); }
  void operator()(CMS_ContentInfo *p) const { CMS_ContentInfo_free(p); }
  void operator()(X509_STORE *p) const { X509_STORE_free(p); }
  // The signer list of CMS_get1_... is not used; CMS_get0_signers gives a list whose
  // certificates are not owned, so only the list itself is freed.
  void operator()(STACK_OF(X509) * p) const { sk_X509_free(p); }
  void operator()(unsigned char *p) const { OPENSSL_free(p); }
};
template <typename T>
using OpenSslPtr = std::unique_ptr<T, OpenSslFree>;

constexpr qint64 kMaxSignatureBytes = 256 * 1024;
constexpr qint64 kVersionSearchBytes = 64 * 1024;
const QByteArray kPackageVersionKey = "TESSALY_PACKAGE_VERSION=";

// Clears OpenSSL's error queue however the verification ends.
struct ErrorQueueGuard {
  ~ErrorQueueGuard() { ERR_clear_error(); }
};

OpenSslPtr<CMS_ContentInfo> parseSignature(const QByteArray &signature) {
  if (signature.isEmpty() || signature.size() > kMaxSignatureBytes) return nullptr;
  OpenSslPtr<BIO> der(BIO_new_mem_buf(signature.constData(), static_cast<int>(signature.size())));
  if (!der) return nullptr;
  OpenSslPtr<CMS_ContentInfo> cms(d2i_CMS_bio(der.get(), nullptr));
  if (cms) return cms;
  OpenSslPtr<BIO> pem(BIO_new_mem_buf(signature.constData(), static_cast<int>(signature.size())));
  if (!pem) return nullptr;
  return OpenSslPtr<CMS_ContentInfo>(PEM_read_bio_CMS(pem.get(), nullptr, nullptr, nullptr));
}

OpenSslPtr<X509_STORE> makeTrustStore(const QString &caFile) {
  OpenSslPtr<X509_STORE> store(X509_STORE_new());
  if (!store) return nullptr;
  const int loaded = caFile.isEmpty()
                         ? X509_STORE_set_default_paths(store.get())
                         : X509_STORE_load_file(store.get(), QFile::encodeName(caFile).constData());
  if (loaded != 1) return nullptr;
  // The chain is judged for any purpose here; what the signer's own certificate may do
  // is checked below, for code rather than mail.
  if (X509_STORE_set_purpose(store.get(), X509_PURPOSE_ANY) != 1) return nullptr;
  return store;
}

// A certificate that limits its use must allow signatures, and code signing.
bool maySignCode(X509 *certificate) {
  const uint32_t flags = X509_get_extension_flags(certificate);
  if ((flags & EXFLAG_INVALID) != 0) return false;
  if ((flags & EXFLAG_KUSAGE) != 0 && (X509_get_key_usage(certificate) & KU_DIGITAL_SIGNATURE) == 0)
    return false;
  if ((flags & EXFLAG_XKUSAGE) != 0 &&
      (X509_get_extended_key_usage(certificate) & XKU_CODE_SIGN) == 0)
    return false;
  return true;
}

// The subject's common name when there is exactly one.
std::optional<QString> singleCommonName(X509 *certificate) {
  X509_NAME *subject = X509_get_subject_name(certificate);
  const int index = X509_NAME_get_index_by_NID(subject, NID_commonName, -1);
  if (index < 0 || X509_NAME_get_index_by_NID(subject, NID_commonName, index) >= 0)
    return std::nullopt;
  ASN1_STRING *value = X509_NAME_ENTRY_get_data(X509_NAME_get_entry(subject, index));
  unsigned char *utf8 = nullptr;
  const int length = ASN1_STRING_to_UTF8(&utf8, value);
  if (length < 0) return std::nullopt;
  OpenSslPtr<unsigned char> owned(utf8);
  const QByteArray bytes(reinterpret_cast<const char *>(utf8), length);
  if (bytes.contains('\0')) return std::nullopt;  // a name hiding a suffix
  return QString::fromUtf8(bytes);
}

}  // namespace

InstallerVerdict verifyInstallerSignature(const QString &installerPath, const QByteArray &signature,
                                          const InstallerTrust &trust) {
  ErrorQueueGuard clearErrors;
  if (trust.expectedSigner.isEmpty()) return InstallerVerdict::WrongSigner;

  OpenSslPtr<CMS_ContentInfo> cms = parseSignature(signature);
  if (!cms || OBJ_obj2nid(CMS_get0_type(cms.get())) != NID_pkcs7_signed ||
      CMS_is_detached(cms.get()) != 1)
    return InstallerVerdict::UnreadableSignature;

  OpenSslPtr<X509_STORE> store = makeTrustStore(trust.caFile);
  if (!store) return InstallerVerdict::TrustStoreUnavailable;

  OpenSslPtr<BIO> content(BIO_new_file(QFile::encodeName(installerPath).constData(), "rb"));
  if (!content) return InstallerVerdict::UnreadableFile;

  if (CMS_verify(cms.get(), nullptr, store.get(), content.get(), nullptr, CMS_BINARY) != 1)
    return InstallerVerdict::NotVerified;

  OpenSslPtr<STACK_OF(X509)> signers(CMS_get0_signers(cms.get()));
  if (!signers || sk_X509_num(signers.get()) != 1) return InstallerVerdict::WrongSigner;
  X509 *signer = sk_X509_value(signers.get(), 0);
  if (!maySignCode(signer)) return InstallerVerdict::WrongSigner;
  const std::optional<QString> name = singleCommonName(signer);
  if (!name || *name != trust.expectedSigner) return InstallerVerdict::WrongSigner;
  return InstallerVerdict::Verified;
}

std::optional<QString> readPackageVersion(const QString &installerPath) {
  QFile file(installerPath);
  if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
  const QByteArray head = file.read(kVersionSearchBytes);
  QList<QByteArray> lines = head.split('\n');
  // A line cut at the end of the search window is not read: its number could be cut too.
  if (!file.atEnd()) lines.removeLast();
  for (QByteArray line : lines) {
    if (line.endsWith('\r')) line.chop(1);
    if (line.startsWith(kPackageVersionKey))
      return QString::fromLatin1(line.mid(kPackageVersionKey.size())).trimmed();
  }
  return std::nullopt;
}
