/*
 * Collects the certificates, CRLs and OCSP responses for a signature into one TValidationMaterial,
 * held as encoded bytes. AddCmsCertificates has to run before AddRevocationData, since fetching
 * walks the certificates already collected and finds each one's issuer among them. Revocation data
 * from files goes in first, and a bad file ends the call with a message. Fetching comes after that
 * and is best effort: a failed fetch yields an empty string, which the Add methods ignore.
 * OpenSSL's error queue is cleared where failed parses are expected, so stale entries do not
 * mislead later calls on the thread.
 */
#include "platform/ValidationData.h"

#include <openssl/cms.h>
#include <openssl/err.h>
#include <openssl/ocsp.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <exception>
#include <fstream>
#include <iterator>
#include <memory>

#include "platform/HttpClient.h"
#include "platform/OpenSslHandles.h"

namespace tessaly {

namespace {

// Duplicates are found by comparing the bytes, so two encodings of the same object would both be
// kept. An empty string means there was nothing to add, which lets callers pass on the result of a
// failed encode or fetch unchecked.
void AddOnce(std::vector<std::string>& list, std::string der) {
  if (!der.empty() && std::find(list.begin(), list.end(), der) == list.end())
    list.push_back(std::move(der));
}

template <typename T, typename Encode>
std::string DerOf(T* object, Encode encode) {
  // Starting from null makes the i2d function allocate the buffer itself, which is why it must be
  // released with OPENSSL_free. A negative length reports failure and leaves the answer empty.
  unsigned char* der = nullptr;
  const int length = encode(object, &der);
  std::string out;
  if (length > 0 && der != nullptr) out.assign(reinterpret_cast<const char*>(der), size_t(length));
  OPENSSL_free(der);
  return out;
}

TX509 ParseCertificate(const std::string& der) {
  const auto* cursor = reinterpret_cast<const unsigned char*>(der.data());
  return TX509(d2i_X509(nullptr, &cursor, long(der.size())));
}

// A CRL from DER or PEM bytes.
TOpenSslPtr<X509_CRL> ParseCrl(std::string_view bytes) {
  // The d2i functions move the pointer they are given past what they read, so they get a separate
  // cursor.
  const auto* cursor = reinterpret_cast<const unsigned char*>(bytes.data());
  TOpenSslPtr<X509_CRL> crl(d2i_X509_CRL(nullptr, &cursor, long(bytes.size())));
  // DER is tried first and PEM only if that fails, so for a PEM file the failed DER attempt is
  // normal and its errors are discarded below.
  if (!crl) {
    TBio memory(BIO_new_mem_buf(bytes.data(), int(bytes.size())));
    if (memory) crl.reset(PEM_read_bio_X509_CRL(memory.get(), nullptr, nullptr, nullptr));
  }
  ERR_clear_error();
  return crl;
}

bool ReadWholeFile(const std::string& path, size_t limit, std::string& bytes) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  // The limit is inclusive: with a limit of 8388608 bytes a file of exactly that size passes and
  // one byte more fails. An empty file counts as unreadable.
  return !in.bad() && !bytes.empty() && bytes.size() <= limit;
}

// The http and https addresses among `names`.
std::vector<std::string> WebAddresses(const GENERAL_NAMES* names) {
  std::vector<std::string> out;
  for (int i = 0; names && i < sk_GENERAL_NAME_num(names); ++i) {
    const GENERAL_NAME* name = sk_GENERAL_NAME_value(names, i);
    if (name->type != GEN_URI) continue;
    const ASN1_IA5STRING* uri = name->d.uniformResourceIdentifier;
    // The length is passed explicitly because an ASN.1 string need not end in a zero byte.
    std::string url(reinterpret_cast<const char*>(ASN1_STRING_get0_data(uri)),
                    size_t(ASN1_STRING_length(uri)));
    std::string scheme, host;
    if (UrlSchemeAndHost(url, scheme, host) && (scheme == "http" || scheme == "https"))
      out.push_back(url);
  }
  return out;
}

// `certificate`'s issuer among the material's certificates.
X509* IssuerOf(X509* certificate, const std::vector<TX509>& all) {
  // The first match wins. A self-signed certificate can match itself, which AddRevocationData
  // recognises by comparing pointers into the same vector.
  for (const TX509& candidate : all)
    if (X509_check_issued(candidate.get(), certificate) == X509_V_OK) return candidate.get();
  return nullptr;
}

// A CRL of `issuer` that it signed, from the first distribution point that gives one.
std::string FetchCrl(X509* certificate, X509* issuer, const TValidationSources& sources) {
  TOpenSslPtr<STACK_OF(DIST_POINT)> points(static_cast<STACK_OF(DIST_POINT)*>(
      X509_get_ext_d2i(certificate, NID_crl_distribution_points, nullptr, nullptr)));
  for (int i = 0; points && i < sk_DIST_POINT_num(points.get()); ++i) {
    const DIST_POINT* point = sk_DIST_POINT_value(points.get(), i);
    // Type 0 is a full name, the form that can hold addresses; a name relative to the CRL issuer
    // has none to fetch.
    if (point->distpoint == nullptr || point->distpoint->type != 0) continue;
    for (const std::string& url : WebAddresses(point->distpoint->name.fullname)) {
      THttpRequest request;
      request.Url = url;
      request.TimeoutSeconds = sources.TimeoutSeconds;
      request.MaxReplySize = sources.MaxFetchSize;
      std::string problem;
      const std::string bytes = HttpExchange(request, problem);
      TOpenSslPtr<X509_CRL> crl = bytes.empty() ? nullptr : ParseCrl(bytes);
      EVP_PKEY* key = X509_get0_pubkey(issuer);
      // The key is borrowed from the issuer and must not be freed. A CRL that fails the signature
      // check is dropped and the next address tried. Encoding again as DER means a CRL served as
      // PEM is stored in the same form as the others.
      if (crl && key && X509_CRL_verify(crl.get(), key) == 1) return DerOf(crl.get(), i2d_X509_CRL);
    }
  }
  ERR_clear_error();
  return {};
}

// A successful OCSP response about `certificate` from the first responder that gives one.
std::string FetchOcsp(X509* certificate, X509* issuer, const TValidationSources& sources) {
  TOpenSslPtr<AUTHORITY_INFO_ACCESS> access(static_cast<AUTHORITY_INFO_ACCESS*>(
      X509_get_ext_d2i(certificate, NID_info_access, nullptr, nullptr)));
  for (int i = 0; access && i < sk_ACCESS_DESCRIPTION_num(access.get()); ++i) {
    const ACCESS_DESCRIPTION* description = sk_ACCESS_DESCRIPTION_value(access.get(), i);
    if (OBJ_obj2nid(description->method) != NID_ad_OCSP) continue;
    // WebAddresses takes a list, so the single location is wrapped in a temporary one. Freeing
    // only the list, not its elements, avoids a double free when the extension is released.
    GENERAL_NAMES* one = sk_GENERAL_NAME_new_null();
    if (one == nullptr) continue;
    sk_GENERAL_NAME_push(one, description->location);
    const std::vector<std::string> urls = WebAddresses(one);
    sk_GENERAL_NAME_free(one);  // the name stays the extension's
    for (const std::string& url : urls) {
      TOpenSslPtr<OCSP_REQUEST> ocsp(OCSP_REQUEST_new());
      OCSP_CERTID* id = OCSP_cert_to_id(nullptr, certificate, issuer);
      // Once added, the id belongs to the request; on failure it is still ours and has to be freed
      // here.
      if (!ocsp || id == nullptr || OCSP_request_add0_id(ocsp.get(), id) == nullptr) {
        OCSP_CERTID_free(id);
        continue;
      }
      THttpRequest request;
      request.Url = url;
      request.ContentType = "application/ocsp-request";
      request.Body = DerOf(ocsp.get(), i2d_OCSP_REQUEST);
      request.TimeoutSeconds = sources.TimeoutSeconds;
      request.MaxReplySize = sources.MaxFetchSize;
      std::string problem;
      const std::string bytes = HttpExchange(request, problem);
      const auto* cursor = reinterpret_cast<const unsigned char*>(bytes.data());
      TOpenSslPtr<OCSP_RESPONSE> response(
          bytes.empty() ? nullptr : d2i_OCSP_RESPONSE(nullptr, &cursor, long(bytes.size())));
      // Successful means that the responder answered, whatever it says about the certificate. The
      // received bytes are returned unchanged.
      if (response && OCSP_response_status(response.get()) == OCSP_RESPONSE_STATUS_SUCCESSFUL)
        return bytes;
    }
  }
  ERR_clear_error();
  return {};
}

}  // namespace

void TValidationMaterial::AddCertificate(std::string der) { AddOnce(Certificates, std::move(der)); }
void TValidationMaterial::AddCrl(std::string der) { AddOnce(Crls, std::move(der)); }
void TValidationMaterial::AddOcspResponse(std::string der) {
  AddOnce(OcspResponses, std::move(der));
}

bool AddCmsCertificates(std::string_view cms, size_t maxCertificates,
                        TValidationMaterial& material) {
  const auto* cursor = reinterpret_cast<const unsigned char*>(cms.data());
  TCmsContentInfo message(d2i_CMS_ContentInfo(nullptr, &cursor, long(cms.size())));
  if (!message || OBJ_obj2nid(CMS_get0_type(message.get())) != NID_pkcs7_signed) {
    ERR_clear_error();
    return false;
  }
  // The limit counts what the material already holds: with 60 certificates present and a limit of
  // 64, at most 4 new ones go in. Further ones are skipped without an error.
  auto take = [&](CMS_ContentInfo* from) {
    TX509Stack certificates(CMS_get1_certs(from));
    for (int i = 0; certificates && i < sk_X509_num(certificates.get()); ++i)
      if (material.Certificates.size() < maxCertificates)
        material.AddCertificate(DerOf(sk_X509_value(certificates.get(), i), i2d_X509));
  };
  // The message's own certificates go first, so a tight limit cuts those of the time-stamp tokens.
  take(message.get());
  STACK_OF(CMS_SignerInfo)* signers = CMS_get0_SignerInfos(message.get());
  for (int i = 0; signers && i < sk_CMS_SignerInfo_num(signers); ++i) {
    CMS_SignerInfo* signer = sk_CMS_SignerInfo_value(signers, i);
    // The search starts after the index given, so -1 begins at the first attribute and passing
    // `at` back finds the next; a negative answer ends the loop.
    for (int at = CMS_unsigned_get_attr_by_NID(signer, NID_id_smime_aa_timeStampToken, -1); at >= 0;
         at = CMS_unsigned_get_attr_by_NID(signer, NID_id_smime_aa_timeStampToken, at)) {
      ASN1_TYPE* value = X509_ATTRIBUTE_get0_type(CMS_unsigned_get_attr(signer, at), 0);
      if (value == nullptr || value->type != V_ASN1_SEQUENCE) continue;
      // For a SEQUENCE, OpenSSL keeps the complete encoding, header included, so it can be parsed
      // directly as a ContentInfo.
      const auto* token = ASN1_STRING_get0_data(value->value.sequence);
      TCmsContentInfo stamp(
          d2i_CMS_ContentInfo(nullptr, &token, ASN1_STRING_length(value->value.sequence)));
      if (stamp) take(stamp.get());
    }
  }
  ERR_clear_error();
  return true;
}

std::string AddRevocationData(const TValidationSources& sources, TValidationMaterial& material) {
  try {
    for (const std::string& path : sources.CrlFiles) {
      std::string bytes;
      TOpenSslPtr<X509_CRL> crl =
          ReadWholeFile(path, sources.MaxFetchSize, bytes) ? ParseCrl(bytes) : nullptr;
      // An unreadable, empty or oversized file gets this message too. Whatever earlier files added
      // stays in the material.
      if (!crl) return path + ": is no certificate revocation list (DER or PEM)";
      material.AddCrl(DerOf(crl.get(), i2d_X509_CRL));
    }
    for (const std::string& path : sources.OcspResponseFiles) {
      std::string bytes;
      if (!ReadWholeFile(path, sources.MaxFetchSize, bytes)) return path + ": cannot be read";
      const auto* cursor = reinterpret_cast<const unsigned char*>(bytes.data());
      TOpenSslPtr<OCSP_RESPONSE> response(d2i_OCSP_RESPONSE(nullptr, &cursor, long(bytes.size())));
      if (!response || OCSP_response_status(response.get()) != OCSP_RESPONSE_STATUS_SUCCESSFUL)
        return path + ": is no successful OCSP response (DER)";
      material.AddOcspResponse(bytes);
    }
    if (!sources.Fetch) return {};
    std::vector<TX509> all;
    // Certificates that do not parse are left out here but stay in the material.
    for (const std::string& der : material.Certificates)
      if (TX509 parsed = ParseCertificate(der)) all.push_back(std::move(parsed));
    for (const TX509& certificate : all) {
      X509* issuer = IssuerOf(certificate.get(), all);
      // A root vouches for itself; a certificate whose issuer is not at hand cannot be
      // asked about.
      if (issuer == nullptr || issuer == certificate.get()) continue;
      // For a signer, an intermediate and a root, this runs for the first two. Certificates
      // sharing an issuer often name the same CRL, which is fetched for each but stored once if
      // the bytes agree.
      material.AddCrl(FetchCrl(certificate.get(), issuer, sources));
      material.AddOcspResponse(FetchOcsp(certificate.get(), issuer, sources));
    }
    ERR_clear_error();
    return {};
  } catch (const std::exception&) {
    ERR_clear_error();
    return "no memory for the validation data";
  }
}

}  // namespace tessaly
