// What a person reads of an X.509 certificate: its subject and issuer as one line each
// and its validity, as text.
#pragma once

#include <openssl/x509.h>

#include <string>
#include <string_view>

namespace tessaly {

struct TCertificateText {
  std::string Subject;  // RFC 2253 order ("CN=..., O=..., C=..."), UTF-8, controls escaped
  std::string Issuer;
  std::string NotBefore;  // "YYYY-MM-DD HH:MM:SS UTC"
  std::string NotAfter;
};

// A certificate name on one line in RFC 2253 order ("CN=..., O=..., C=.."), UTF-8, controls
// escaped; and a certificate time as "YYYY-MM-DD HH:MM:SS UTC". Empty when unreadable.
std::string NameText(const X509_NAME* name);
std::string AsnTimeText(const ASN1_TIME* time);

// Reads the DER certificate `der`; false (and `text` empty) when it is not one.
bool DescribeCertificate(std::string_view der, TCertificateText& text);

}  // namespace tessaly
