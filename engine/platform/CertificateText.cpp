/*
 * Turns the names and validity times of an X.509 certificate into text through OpenSSL, with
 * DescribeCertificate parsing the DER and filling its fields from NameText and AsnTimeText.
 */
#include "platform/CertificateText.h"

#include <openssl/err.h>
#include <openssl/x509.h>

#include <cstdio>
#include <ctime>

#include "platform/OpenSslHandles.h"

namespace tessaly {

std::string NameText(const X509_NAME* name) {
  TBio text(BIO_new(BIO_s_mem()));
  if (!text) return {};
  // The RFC 2253 escapes keep a comma inside a value apart from the separator: an organisation "A,
  // B" prints as "O=A\, B".
  const unsigned long flags = XN_FLAG_SEP_CPLUS_SPC | XN_FLAG_DN_REV | XN_FLAG_FN_SN |
                              ASN1_STRFLGS_UTF8_CONVERT | ASN1_STRFLGS_ESC_CTRL |
                              ASN1_STRFLGS_ESC_2253;
  if (X509_NAME_print_ex(text.get(), name, 0, flags) < 0) return {};
  char* data = nullptr;
  // `data` points into the BIO's own buffer, so the text is copied before the BIO goes.
  const long length = BIO_get_mem_data(text.get(), &data);
  return length > 0 && data ? std::string(data, size_t(length)) : std::string();
}

std::string AsnTimeText(const ASN1_TIME* time) {
  std::tm parts{};
  // The null check matters: ASN1_TIME_to_tm would answer the current time for a null pointer.
  if (!time || !ASN1_TIME_to_tm(time, &parts)) return {};
  char text[40];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d UTC", parts.tm_year + 1900,
                parts.tm_mon + 1, parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec);
  return text;
}

bool DescribeCertificate(std::string_view der, TCertificateText& text) {
  // Cleared first, so a failed parse leaves nothing of an earlier certificate.
  text = {};
  const auto* bytes = reinterpret_cast<const unsigned char*>(der.data());
  TX509 certificate(d2i_X509(nullptr, &bytes, static_cast<long>(der.size())));
  if (!certificate) {
    ERR_clear_error();
    return false;
  }
  text.Subject = NameText(X509_get_subject_name(certificate.get()));
  text.Issuer = NameText(X509_get_issuer_name(certificate.get()));
  text.NotBefore = AsnTimeText(X509_get0_notBefore(certificate.get()));
  text.NotAfter = AsnTimeText(X509_get0_notAfter(certificate.get()));
  return true;
}

}  // namespace tessaly
