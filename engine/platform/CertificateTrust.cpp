/*
 * Decides whether a certificate can be trusted at a given time. The Add methods fill one shared
 * Data: anchors go into the store, the document's certificates and revocation data into separate
 * lists, so that those can help to build a chain but not end it. Judge builds the chain, checks
 * the usage of the end certificate and then asks RevocationState about each link below the anchor.
 * When online and nothing is known, it calls FetchRevocation, which adds to the same lists, and
 * asks again. Anchors must be added before Judge is called, since no chain verifies without one.
 */
#include "platform/CertificateTrust.h"

#include <openssl/err.h>
#include <openssl/objects.h>
#include <openssl/pem.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>

#include "platform/CmsVerifier.h"
#include "platform/OpenSslHandles.h"
#include "platform/RevocationFetcher.h"

namespace tessaly {

namespace {

// Anchor files larger than this are not read (a bundle of every public root is ~250 KB).
constexpr std::streamoff kMaxAnchorFile = 16 << 20;

std::string Subject(const X509* certificate) {
  return certificate ? NameText(X509_get_subject_name(certificate)) : std::string();
}

// Answers 0 for a missing or unreadable time. Judge compares a revocation time with the signing
// time, so an unreadable one does not pass as a later revocation. The parts are in UTC, hence
// timegm and not mktime, which would apply the local zone.
std::time_t AsnTime(const ASN1_TIME* time) {
  std::tm parts{};
  if (!time || !ASN1_TIME_to_tm(time, &parts)) return 0;
  return timegm(&parts);
}

// Key usage and extended key usage allow the purpose; otherwise why not.
std::string UsageProblem(X509* certificate, TTrustPurpose purpose) {
  const uint32_t usage = X509_get_key_usage(certificate);  // all bits when absent
  // Either bit is enough. A certificate limited to signing certificates and CRLs has 0x04 | 0x02 =
  // 0x06, which shares no bit with 0x80 | 0x40 = 0xC0, and is refused.
  if (!(usage & (KU_DIGITAL_SIGNATURE | KU_NON_REPUDIATION)))
    return "its key usage allows neither digital signatures nor non-repudiation";
  TExtendedKeyUsage extended(static_cast<EXTENDED_KEY_USAGE*>(
      X509_get_ext_d2i(certificate, NID_ext_key_usage, nullptr, nullptr)));
  // Without the extension a certificate is not limited to certain purposes, which is enough for
  // document signing. Time stamping has to be named explicitly.
  if (!extended) {
    ERR_clear_error();
    return purpose == tpTimeStamping ? "it does not name the time stamping purpose" : "";
  }
  // Document signing purposes: e-mail protection (what most signing certificates carry),
  // document signing (RFC 9336), Adobe's and Microsoft's document signing, and any.
  static const char* const kSigning[] = {"1.3.6.1.5.5.7.3.4", "1.3.6.1.5.5.7.3.36",
                                         "1.2.840.113583.1.1.5", "1.3.6.1.4.1.311.10.3.12",
                                         "2.5.29.37.0"};
  // One matching purpose is enough, whatever else is listed. The "any" purpose counts for document
  // signing but not for time stamping.
  for (int i = 0; i < sk_ASN1_OBJECT_num(extended.get()); ++i) {
    char oid[80];
    // The last argument asks for dotted numbers instead of names. The result is the full length
    // even when the text was cut to fit, but a cut text fills the buffer and so cannot equal one
    // of the short identifiers compared below.
    if (OBJ_obj2txt(oid, sizeof oid, sk_ASN1_OBJECT_value(extended.get(), i), 1) <= 0) continue;
    const std::string text = oid;
    if (purpose == tpTimeStamping && text == "1.3.6.1.5.5.7.3.8") return "";
    if (purpose == tpDocumentSigning)
      for (const char* allowed : kSigning)
        if (text == allowed) return "";
  }
  return purpose == tpTimeStamping ? "its extended key usage does not name time stamping"
                                   : "its extended key usage names no document signing purpose";
}

}  // namespace

std::string UtcText(std::time_t when) {
  std::tm parts{};
  // gmtime_r answers null when the year does not fit its field; the text is then empty.
  if (!gmtime_r(&when, &parts)) return {};
  char text[40];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d UTC", parts.tm_year + 1900,
                parts.tm_mon + 1, parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec);
  return text;
}

// What the Add methods collect and Judge reads. CRLs stay out of the store because RevocationState
// checks them itself, link by link, and not OpenSSL's chain verification.
struct TCertificateTrust::Data {
  TX509Store Store{X509_STORE_new()};
  TX509Stack Intermediates{sk_X509_new_null()};
  std::vector<TX509Crl> Crls;
  std::vector<TOcspResponse> Ocsp;
};

TCertificateTrust::TCertificateTrust() : FData(new Data) {}
TCertificateTrust::~TCertificateTrust() { delete FData; }

bool TCertificateTrust::AddAnchorFile(const std::string& path, std::string& problem) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    problem = "cannot be opened";
    return false;
  }
  std::string bytes;
  in.seekg(0, std::ios::end);
  const std::streamoff size = in.tellg();
  // The size is taken before reading, so a file over the limit is refused without being loaded.
  // One of exactly 16 << 20 = 16,777,216 bytes still passes.
  if (size > kMaxAnchorFile) {
    problem = "is larger than any certificate file read";
    return false;
  }
  in.seekg(0);
  bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  int added = 0;
  TBio memory(BIO_new_mem_buf(bytes.data(), int(bytes.size())));
  // Reads one certificate after another until the reader finds no more. A block that cannot be
  // parsed ends the loop too, and the anchors added before it stay.
  while (memory) {
    TX509 certificate(PEM_read_bio_X509(memory.get(), nullptr, nullptr, nullptr));
    if (!certificate) break;
    // The store takes its own reference, so the handle may release this one.
    if (X509_STORE_add_cert(FData->Store.get(), certificate.get()) == 1) ++added;
  }
  // DER has no PEM markers, so such a file reaches this point with nothing added and is then tried
  // as a single binary certificate.
  if (added == 0) {
    const unsigned char* cursor = reinterpret_cast<const unsigned char*>(bytes.data());
    TX509 certificate(d2i_X509(nullptr, &cursor, long(bytes.size())));
    if (certificate && X509_STORE_add_cert(FData->Store.get(), certificate.get()) == 1) ++added;
  }
  // The PEM loop ends with a failed read, so the queue holds an entry even after success.
  ERR_clear_error();
  if (added == 0) problem = "holds no certificate (PEM or DER)";
  return added > 0;
}

void TCertificateTrust::AddSystemStore(const std::string& folder) {
  // Registers the folder without loading its certificates; OpenSSL looks for an issuer there, by a
  // hash of its name, while a chain is being built.
  X509_STORE_load_path(FData->Store.get(), folder.c_str());
  ERR_clear_error();
}

// Bytes that do not parse are passed over without a report. A parsed certificate is handed to the
// stack, which is why no handle holds it here.
void TCertificateTrust::AddIntermediate(std::string_view der) {
  const unsigned char* cursor = reinterpret_cast<const unsigned char*>(der.data());
  if (X509* certificate = d2i_X509(nullptr, &cursor, long(der.size())))
    sk_X509_push(FData->Intermediates.get(), certificate);
  ERR_clear_error();
}

// Only parses and keeps the list. Its signature is checked in RevocationState, because the issuer
// is not known until a chain exists. AddOcspResponse puts off its check in the same way.
void TCertificateTrust::AddRevocationList(std::string_view der) {
  const unsigned char* cursor = reinterpret_cast<const unsigned char*>(der.data());
  TX509Crl crl(d2i_X509_CRL(nullptr, &cursor, long(der.size())));
  if (crl) FData->Crls.push_back(std::move(crl));
  ERR_clear_error();
}

void TCertificateTrust::AddOcspResponse(std::string_view der) {
  const unsigned char* cursor = reinterpret_cast<const unsigned char*>(der.data());
  TOcspResponse response(d2i_OCSP_RESPONSE(nullptr, &cursor, long(der.size())));
  if (response) FData->Ocsp.push_back(std::move(response));
  ERR_clear_error();
}

namespace {
constexpr int kUnknown = 0, kGood = 1, kRevoked = 2;
}  // namespace

// Whether the data at hand says `subject` is revoked (filling `verdict`), good, or nothing.
int TCertificateTrust::RevocationState(X509* subject, X509* issuer, STACK_OF(X509) * untrusted,
                                       TTrustVerdict& verdict) const {
  // Separates silence from a good answer: while this stays false the result is kUnknown, which
  // makes Judge fetch data or report the gap.
  bool checked = false;
  for (const TX509Crl& crl : FData->Crls) {
    if (X509_NAME_cmp(X509_CRL_get_issuer(crl.get()), X509_get_subject_name(issuer)) != 0) continue;
    // A matching issuer name proves nothing by itself, so a list counts only when the issuer's key
    // verifies its signature.
    if (X509_CRL_verify(crl.get(), X509_get0_pubkey(issuer)) != 1) continue;
    checked = true;
    X509_REVOKED* entry = nullptr;
    // The call answers 2 for an entry that takes a certificate off the list again, so only 1 means
    // revoked.
    if (X509_CRL_get0_by_cert(crl.get(), &entry, subject) == 1 && entry) {
      verdict.State = TTrustVerdict::Revoked;
      verdict.RevokedAt = AsnTimeText(X509_REVOKED_get0_revocationDate(entry));
      verdict.RevokedWhen = AsnTime(X509_REVOKED_get0_revocationDate(entry));
      verdict.Reason = Subject(subject) + " is revoked since " + verdict.RevokedAt;
      return kRevoked;
    }
  }
  // With no digest named, OpenSSL builds the identifier with SHA-1. FetchRevocation makes its
  // request in the same way, so a response that repeats the requested identifier is found below.
  TOcspCertId id(OCSP_cert_to_id(nullptr, subject, issuer));
  for (const TOcspResponse& response : FData->Ocsp) {
    TOcspBasic basic(OCSP_response_get1_basic(response.get()));
    // The responder's certificate must lead to the same anchors as the signer's; `untrusted` only
    // helps to build that chain.
    if (!id || !basic || OCSP_basic_verify(basic.get(), untrusted, FData->Store.get(), 0) != 1)
      continue;
    int status = 0, reason = 0;
    ASN1_GENERALIZEDTIME *revokedAt = nullptr, *thisUpdate = nullptr, *nextUpdate = nullptr;
    if (OCSP_resp_find_status(basic.get(), id.get(), &status, &reason, &revokedAt, &thisUpdate,
                              &nextUpdate) != 1)
      continue;
    checked = true;
    if (status == V_OCSP_CERTSTATUS_REVOKED) {
      verdict.State = TTrustVerdict::Revoked;
      verdict.RevokedAt = AsnTimeText(revokedAt);
      verdict.RevokedWhen = AsnTime(revokedAt);
      verdict.Reason = Subject(subject) + " is revoked since " + verdict.RevokedAt;
      return kRevoked;
    }
  }
  ERR_clear_error();
  return checked ? kGood : kUnknown;
}

std::string TCertificateTrust::FetchRevocation(X509* subject, X509* issuer) const {
  std::string problem;
  TCrlDistPoints points(static_cast<CRL_DIST_POINTS*>(
      X509_get_ext_d2i(subject, NID_crl_distribution_points, nullptr, nullptr)));
  bool fetched = false;
  // Every URI of every usable distribution point is tried, even after one has answered.
  for (int i = 0; points && i < sk_DIST_POINT_num(points.get()); ++i) {
    DIST_POINT* point = sk_DIST_POINT_value(points.get(), i);
    if (!point->distpoint || point->distpoint->type != 0) continue;  // a full name
    GENERAL_NAMES* names = point->distpoint->name.fullname;
    for (int k = 0; k < sk_GENERAL_NAME_num(names); ++k) {
      GENERAL_NAME* name = sk_GENERAL_NAME_value(names, k);
      if (name->type != GEN_URI) continue;
      const std::string url(
          reinterpret_cast<const char*>(ASN1_STRING_get0_data(name->d.uniformResourceIdentifier)),
          size_t(ASN1_STRING_length(name->d.uniformResourceIdentifier)));
      const std::string der = FetchUrl(url, problem);
      if (der.empty()) continue;
      // The cast is needed because Judge is const while the Add methods are not. What is fetched
      // stays in Data and serves later calls, so an online Judge changes the object and must not
      // run on it from two threads at once.
      const_cast<TCertificateTrust*>(this)->AddRevocationList(der);
      // Set once bytes have arrived, whether or not they parse or verify; the second
      // RevocationState call in Judge decides what they are worth.
      fetched = true;
    }
  }
  TStringStack responders(X509_get1_ocsp(subject));
  // OCSP is asked only when no CRL was fetched, and the loop stops at the first responder that
  // answers.
  for (int i = 0; !fetched && responders && i < sk_OPENSSL_STRING_num(responders.get()); ++i) {
    TOcspRequest request(OCSP_REQUEST_new());
    TOcspCertId id(OCSP_cert_to_id(nullptr, subject, issuer));
    if (!request || !id || !OCSP_request_add0_id(request.get(), id.get())) continue;
    // Released only after the add succeeded; when it fails, the handle still owns the identifier
    // and frees it.
    id.release();  // the request holds it now
    unsigned char* bytes = nullptr;
    const int length = i2d_OCSP_REQUEST(request.get(), &bytes);
    std::string der =
        length > 0 ? std::string(reinterpret_cast<char*>(bytes), size_t(length)) : std::string();
    OPENSSL_free(bytes);
    const std::string answer =
        PostOcspRequest(sk_OPENSSL_STRING_value(responders.get(), i), der, problem);
    if (answer.empty()) continue;
    const_cast<TCertificateTrust*>(this)->AddOcspResponse(answer);
    fetched = true;
  }
  ERR_clear_error();
  // Once something was fetched, failures of other addresses are dropped.
  if (fetched) return {};
  return problem.empty() ? "no distribution point or responder named" : problem;
}

TTrustVerdict TCertificateTrust::Judge(X509* certificate, STACK_OF(X509) * carried, std::time_t at,
                                       TTrustPurpose purpose, bool atProven) const {
  TTrustVerdict verdict;
  if (!certificate) {
    verdict.Reason = "the signer's certificate is missing";
    return verdict;
  }
  TX509Stack untrusted(sk_X509_new_null());
  for (STACK_OF(X509) * from : {carried, FData->Intermediates.get()})
    for (int i = 0; from && i < sk_X509_num(from); ++i)
      sk_X509_push(untrusted.get(), sk_X509_value(from, i));
  TX509StoreCtx context(X509_STORE_CTX_new());
  if (!context ||
      X509_STORE_CTX_init(context.get(), FData->Store.get(), certificate, untrusted.get()) != 1) {
    verdict.Reason = "the chain cannot be built (out of memory)";
    ERR_clear_error();
    return verdict;
  }
  // Validity is judged at `at` and not today: a certificate valid from 2020 to 2022 still passes
  // for a signature of 2021 checked in 2025.
  X509_STORE_CTX_set_time(context.get(), 0, at);
  const bool chained = X509_verify_cert(context.get()) == 1;
  // The chain belongs to the context and must not be used after it. It runs from the judged
  // certificate at index 0 to the anchor at the end.
  STACK_OF(X509)* chain = X509_STORE_CTX_get0_chain(context.get());
  if (chain && sk_X509_num(chain) > 0)
    verdict.Anchor = Subject(sk_X509_value(chain, sk_X509_num(chain) - 1));
  if (!chained) {
    const int error = X509_STORE_CTX_get_error(context.get());
    verdict.Reason = std::string(X509_verify_cert_error_string(error));
    // A failed verification can leave a partial chain whose last certificate is no anchor, so its
    // name must not be reported as one.
    verdict.Anchor.clear();
    ERR_clear_error();
    return verdict;
  }
  // No purpose was set on the context, so the chain check above did not compare the certificate's
  // usage with `purpose`.
  if (std::string usage = UsageProblem(certificate, purpose); !usage.empty()) {
    verdict.Reason = "the certificate is not meant for this: " + usage;
    return verdict;
  }
  // Set before the loop because RevocationState overwrites it with Revoked when it finds an entry.
  verdict.State = TTrustVerdict::Trusted;
  // Revocation of every certificate below the anchor, from the data at hand (and, online,
  // from what its authority publishes).
  std::string unchecked, note;
  // Stops before the last certificate, because the anchor is trusted by choice. For signer,
  // intermediate and root it checks indices 0 and 1; a chain of one is not checked at all.
  for (int i = 0; i + 1 < sk_X509_num(chain); ++i) {
    X509* subject = sk_X509_value(chain, i);
    X509* issuer = sk_X509_value(chain, i + 1);
    int state = RevocationState(subject, issuer, untrusted.get(), verdict);
    std::string fetchProblem;
    if (state == kUnknown && FOnline) {
      fetchProblem = FetchRevocation(subject, issuer);
      state = RevocationState(subject, issuer, untrusted.get(), verdict);
    }
    // The revocation must be strictly later than the signing time. With `at` 1,700,000,000 and a
    // revocation at 1,700,086,400, a day later, the signature stands; with equal times it does
    // not.
    if (state == kRevoked && atProven && verdict.RevokedWhen > at) {
      // Revoked after the time stamp proves the signature was made: it stands.
      verdict.State = TTrustVerdict::Trusted;
      note = Subject(subject) + " was revoked on " + verdict.RevokedAt +
             ", after the time-stamped signing time";
      verdict.RevokedAt.clear();
      // The loop goes on, since a certificate higher up may have been revoked before the signing
      // time.
      continue;
    }
    if (state == kRevoked) {
      ERR_clear_error();
      return verdict;
    }
    // Missing revocation data does not lower the verdict. Only the first certificate without it is
    // named, with the fetch problem if there was one.
    if (state == kUnknown && unchecked.empty())
      unchecked = Subject(subject) + (fetchProblem.empty() ? "" : " (" + fetchProblem + ")");
  }
  ERR_clear_error();
  // A gap in the revocation data takes precedence over the note about a later revocation. With
  // neither, the reason of a trusted verdict is empty.
  verdict.Reason =
      unchecked.empty() ? note : "revocation not checked: no revocation data for " + unchecked;
  return verdict;
}

}  // namespace tessaly
