// Owning holders for the OpenSSL objects the engine keeps, so that every object is freed
// exactly once on every path and no free is written by hand outside this header.
#pragma once

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/cms.h>
#include <openssl/evp.h>
#include <openssl/ocsp.h>
#include <openssl/pkcs12.h>
#include <openssl/ts.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

#include <memory>

namespace tessaly {

struct TOpenSslFree {
  void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
  void operator()(X509* p) const { X509_free(p); }
  void operator()(PKCS12* p) const { PKCS12_free(p); }
  // The decrypted form of a key; its free wipes the key bytes.
  void operator()(PKCS8_PRIV_KEY_INFO* p) const { PKCS8_PRIV_KEY_INFO_free(p); }
  void operator()(BIO* p) const { BIO_free(p); }
  void operator()(CMS_ContentInfo* p) const { CMS_ContentInfo_free(p); }
  void operator()(EVP_MD_CTX* p) const { EVP_MD_CTX_free(p); }
  void operator()(STACK_OF(X509) * p) const { sk_X509_pop_free(p, X509_free); }
  void operator()(STACK_OF(PKCS7) * p) const { sk_PKCS7_pop_free(p, PKCS7_free); }
  void operator()(STACK_OF(PKCS12_SAFEBAG) * p) const {
    sk_PKCS12_SAFEBAG_pop_free(p, PKCS12_SAFEBAG_free);
  }
  void operator()(PBEPARAM* p) const { PBEPARAM_free(p); }
  void operator()(PBE2PARAM* p) const { PBE2PARAM_free(p); }
  void operator()(PBKDF2PARAM* p) const { PBKDF2PARAM_free(p); }
  // Time stamps, trust and revocation data.
  void operator()(TS_REQ* p) const { TS_REQ_free(p); }
  void operator()(TS_RESP* p) const { TS_RESP_free(p); }
  void operator()(TS_MSG_IMPRINT* p) const { TS_MSG_IMPRINT_free(p); }
  void operator()(TS_TST_INFO* p) const { TS_TST_INFO_free(p); }
  void operator()(X509_ALGOR* p) const { X509_ALGOR_free(p); }
  void operator()(ASN1_INTEGER* p) const { ASN1_INTEGER_free(p); }
  void operator()(BIGNUM* p) const { BN_free(p); }
  void operator()(X509_STORE* p) const { X509_STORE_free(p); }
  void operator()(X509_STORE_CTX* p) const { X509_STORE_CTX_free(p); }
  void operator()(X509_CRL* p) const { X509_CRL_free(p); }
  void operator()(OCSP_RESPONSE* p) const { OCSP_RESPONSE_free(p); }
  void operator()(OCSP_BASICRESP* p) const { OCSP_BASICRESP_free(p); }
  void operator()(OCSP_CERTID* p) const { OCSP_CERTID_free(p); }
  void operator()(OCSP_REQUEST* p) const { OCSP_REQUEST_free(p); }
  void operator()(EXTENDED_KEY_USAGE* p) const { EXTENDED_KEY_USAGE_free(p); }
  void operator()(CRL_DIST_POINTS* p) const { CRL_DIST_POINTS_free(p); }
  void operator()(AUTHORITY_INFO_ACCESS* p) const { AUTHORITY_INFO_ACCESS_free(p); }
  void operator()(STACK_OF(OPENSSL_STRING) * p) const { X509_email_free(p); }
};

// A stack whose certificates belong to another object (PKCS7_get0_signers): only the
// stack is freed.
struct TBorrowedX509StackFree {
  void operator()(STACK_OF(X509) * p) const { sk_X509_free(p); }
};
using TBorrowedX509Stack = std::unique_ptr<STACK_OF(X509), TBorrowedX509StackFree>;

template <typename T>
using TOpenSslPtr = std::unique_ptr<T, TOpenSslFree>;

using TEvpPKey = TOpenSslPtr<EVP_PKEY>;
using TX509 = TOpenSslPtr<X509>;
using TPkcs12 = TOpenSslPtr<PKCS12>;
using TPkcs8Key = TOpenSslPtr<PKCS8_PRIV_KEY_INFO>;
using TBio = TOpenSslPtr<BIO>;
using TCmsContentInfo = TOpenSslPtr<CMS_ContentInfo>;
using TEvpMdCtx = TOpenSslPtr<EVP_MD_CTX>;
using TX509Stack = TOpenSslPtr<STACK_OF(X509)>;
using TPkcs7Stack = TOpenSslPtr<STACK_OF(PKCS7)>;
using TSafeBagStack = TOpenSslPtr<STACK_OF(PKCS12_SAFEBAG)>;
using TX509Store = TOpenSslPtr<X509_STORE>;
using TX509StoreCtx = TOpenSslPtr<X509_STORE_CTX>;
using TX509Crl = TOpenSslPtr<X509_CRL>;
using TOcspResponse = TOpenSslPtr<OCSP_RESPONSE>;
using TOcspBasic = TOpenSslPtr<OCSP_BASICRESP>;
using TOcspCertId = TOpenSslPtr<OCSP_CERTID>;
using TExtendedKeyUsage = TOpenSslPtr<EXTENDED_KEY_USAGE>;
using TOcspRequest = TOpenSslPtr<OCSP_REQUEST>;
using TCrlDistPoints = TOpenSslPtr<CRL_DIST_POINTS>;
using TStringStack = TOpenSslPtr<STACK_OF(OPENSSL_STRING)>;
using TTstInfo = TOpenSslPtr<TS_TST_INFO>;

// A chain of filters (such as the digesting chain of a message being signed), freed
// with every link.
struct TBioChainFree {
  void operator()(BIO* p) const { BIO_free_all(p); }
};
using TBioChain = std::unique_ptr<BIO, TBioChainFree>;

}  // namespace tessaly
