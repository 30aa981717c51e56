/*
 * Obtains a time stamp over a digest from an authority and hands back the token as DER only after
 * checking it. RequestTimestamp vets the server's address, builds a request with a fresh nonce,
 * sends it and passes the reply to CheckTimestampReply. That decodes the reply and lets CheckReply
 * compare it with the same algorithm, digest and nonce that went into the request, so these three
 * must not change in between. Failures end in an empty string, with the reason in the problem
 * argument.
 */
#include "platform/TimestampClient.h"

#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/pkcs7.h>
#include <openssl/ts.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <exception>
#include <memory>

#include "platform/HttpClient.h"
#include "platform/OpenSslHandles.h"
#include "platform/SecureRandom.h"

namespace tessaly {

namespace {

// Bytes of the request's nonce: 64 bits make a repeated one as good as impossible.
constexpr size_t kNonceBytes = 8;

// The nonce as an INTEGER; `bytes` is big-endian and unsigned.
TOpenSslPtr<ASN1_INTEGER> NonceInteger(std::string_view bytes) {
  // The request and the check of the reply both convert the nonce here, so leading zero bytes,
  // which an INTEGER does not keep, cannot make them differ.
  TOpenSslPtr<BIGNUM> number(
      BN_bin2bn(reinterpret_cast<const unsigned char*>(bytes.data()), int(bytes.size()), nullptr));
  if (!number) return nullptr;
  return TOpenSslPtr<ASN1_INTEGER>(BN_to_ASN1_INTEGER(number.get(), nullptr));
}

std::string Request(TDigestAlgorithm algorithm, std::string_view digest, std::string_view nonce) {
  TOpenSslPtr<TS_REQ> request(TS_REQ_new());
  TOpenSslPtr<TS_MSG_IMPRINT> imprint(TS_MSG_IMPRINT_new());
  TOpenSslPtr<X509_ALGOR> hash(X509_ALGOR_new());
  TOpenSslPtr<ASN1_INTEGER> number = NonceInteger(nonce);
  if (!request || !imprint || !hash || !number) return {};
  X509_ALGOR_set_md(hash.get(), DigestMethod(algorithm));
  // The setters copy what they are given, so the local objects still free their own, and the
  // const_cast only satisfies the parameter type. The last setter asks the authority to include
  // its certificate, without which CheckReply would find no signer.
  if (TS_MSG_IMPRINT_set_algo(imprint.get(), hash.get()) != 1 ||
      TS_MSG_IMPRINT_set_msg(imprint.get(),
                             reinterpret_cast<unsigned char*>(const_cast<char*>(digest.data())),
                             int(digest.size())) != 1 ||
      TS_REQ_set_version(request.get(), 1) != 1 ||
      TS_REQ_set_msg_imprint(request.get(), imprint.get()) != 1 ||
      TS_REQ_set_nonce(request.get(), number.get()) != 1 ||
      TS_REQ_set_cert_req(request.get(), 1) != 1)
    return {};
  unsigned char* der = nullptr;
  // With a null pointer passed in, OpenSSL allocates the output buffer itself, so it has to be
  // released with OPENSSL_free once copied.
  const int length = i2d_TS_REQ(request.get(), &der);
  std::string out;
  if (length > 0 && der != nullptr) out.assign(reinterpret_cast<const char*>(der), size_t(length));
  OPENSSL_free(der);
  return out;
}

// Always answers false, so that a check can set the problem and return in one statement.
bool Fail(std::string& problem, const char* why) {
  problem = std::string("the time-stamping authority's reply is unusable: ") + why;
  return false;
}

// The token's checks; true when it may be used.
bool CheckReply(TS_RESP* response, TDigestAlgorithm algorithm, std::string_view digest,
                std::string_view nonce, std::string& problem) {
  const TS_STATUS_INFO* info = TS_RESP_get_status_info(response);
  // A reply without status information counts as -1 and is refused like any other status that
  // grants nothing.
  const long status = info ? ASN1_INTEGER_get(TS_STATUS_INFO_get0_status(info)) : -1;
  // 0 granted, 1 granted with modifications; anything else carries no token.
  if (status != 0 && status != 1) return Fail(problem, "the request was not granted");
  // Both pointers belong to the response and are not freed here.
  PKCS7* token = TS_RESP_get_token(response);
  TS_TST_INFO* tst = TS_RESP_get_tst_info(response);
  if (token == nullptr || tst == nullptr) return Fail(problem, "it holds no token");

  TS_MSG_IMPRINT* imprint = TS_TST_INFO_get_msg_imprint(tst);
  const X509_ALGOR* hash = imprint ? TS_MSG_IMPRINT_get_algo(imprint) : nullptr;
  const ASN1_OCTET_STRING* stamped = imprint ? TS_MSG_IMPRINT_get_msg(imprint) : nullptr;
  // The algorithm and the digest bytes must both agree. The comparison covers the length too, so a
  // digest cut short does not pass.
  if (hash == nullptr || stamped == nullptr ||
      OBJ_obj2nid(hash->algorithm) != EVP_MD_get_type(DigestMethod(algorithm)) ||
      std::string_view(reinterpret_cast<const char*>(ASN1_STRING_get0_data(stamped)),
                       size_t(ASN1_STRING_length(stamped))) != digest)
    return Fail(problem, "its token is over other data than the signature");
  TOpenSslPtr<ASN1_INTEGER> expected = NonceInteger(nonce);
  const ASN1_INTEGER* got = TS_TST_INFO_get_nonce(tst);
  // A reply that leaves the nonce out is refused as well, since the request always carries one.
  if (!expected || got == nullptr || ASN1_INTEGER_cmp(expected.get(), got) != 0)
    return Fail(problem, "its nonce is not the request's (a replayed or misrouted reply)");

  // The token's signature over its content, made by the certificate it carries; trust
  // in that certificate is the verifier's business, as for the signer's own.
  TBorrowedX509Stack signers(PKCS7_get0_signers(token, nullptr, 0));
  if (!signers || sk_X509_num(signers.get()) != 1)
    return Fail(problem, "its token carries no signer certificate");
  X509* tsa = sk_X509_value(signers.get(), 0);
  // The flag shows that the extension is present at all. The usage is compared for equality, not
  // tested as a bit: a certificate for time stamping (0x40) and TLS servers (0x01) gives 0x41 and
  // is refused.
  if ((X509_get_extension_flags(tsa) & EXFLAG_XKUSAGE) == 0 ||
      X509_get_extended_key_usage(tsa) != XKU_TIMESTAMP)
    return Fail(problem, "its signer's certificate is not meant for time stamping only");
  TOpenSslPtr<X509_STORE> store(X509_STORE_new());
  TOpenSslPtr<BIO> content(BIO_new(BIO_s_mem()));
  // PKCS7_NOVERIFY skips the certificate chain, so an empty store is enough, while the content's
  // digest and the signature are still checked. The content written to the memory BIO is not used.
  if (!store || !content ||
      PKCS7_verify(token, nullptr, store.get(), nullptr, content.get(), PKCS7_NOVERIFY) != 1)
    return Fail(problem, "its token's signature does not verify");
  return true;
}

}  // namespace

std::string TimestampUrlProblem(const std::string& url) {
  std::string scheme, host;
  if (!UrlSchemeAndHost(url, scheme, host)) return "the time-stamp server address is no URL";
  if (scheme == "https") return {};
  if (scheme == "http") {
    // Unencrypted http is accepted only when the connection does not leave this machine.
    if (IsLoopbackHost(host)) return {};
    return "a time-stamp server elsewhere than on this machine must be reached over https";
  }
  return "the time-stamp server address must start with https://";
}

std::string CheckTimestampReply(std::string_view reply, TDigestAlgorithm algorithm,
                                std::string_view digest, std::string_view nonce,
                                std::string& problem) {
  const auto* cursor = reinterpret_cast<const unsigned char*>(reply.data());
  TOpenSslPtr<TS_RESP> response(d2i_TS_RESP(nullptr, &cursor, long(reply.size())));
  std::string token;
  if (!response) {
    Fail(problem, "it is no time-stamp response");
  } else if (CheckReply(response.get(), algorithm, digest, nonce, problem)) {
    unsigned char* der = nullptr;
    // The token still belongs to the response, so it is encoded into a string of its own before
    // the response is freed.
    const int length = i2d_PKCS7(TS_RESP_get_token(response.get()), &der);
    if (length > 0 && der != nullptr)
      token.assign(reinterpret_cast<const char*>(der), size_t(length));
    OPENSSL_free(der);
    if (token.empty()) Fail(problem, "its token cannot be encoded");
  }
  // Reached on success and failure alike, so no decoding or checking error stays in OpenSSL's
  // queue for a later caller.
  ERR_clear_error();
  return token;
}

std::string RequestTimestamp(const TTimestampServer& server, TDigestAlgorithm algorithm,
                             std::string_view digest, std::string& problem) {
  // Random bytes and string copies can throw; the handler turns that into an empty result with a
  // problem set.
  try {
    problem = TimestampUrlProblem(server.Url);
    if (!problem.empty()) return {};
    std::string nonce = SecureRandomBytes(kNonceBytes);
    // Clearing the top bit (0xFF becomes 0x7F) keeps the DER INTEGER within eight bytes, as a set
    // one would need a leading zero byte. 63 random bits remain.
    nonce[0] = char(uint8_t(nonce[0]) & 0x7F);
    const std::string request = Request(algorithm, digest, nonce);
    ERR_clear_error();
    // An empty digest is refused before anything is sent.
    if (request.empty() || digest.empty()) {
      problem = "the time-stamp request could not be made";
      return {};
    }
    THttpRequest http;
    http.Url = server.Url;
    http.ContentType = "application/timestamp-query";
    http.Body = request;
    http.User = server.User;
    http.Password = server.Password;
    http.TimeoutSeconds = server.TimeoutSeconds;
    http.MaxReplySize = server.MaxReplySize;
    http.ServerName = "the time-stamping authority";
    const std::string reply = HttpExchange(http, problem);
    if (reply.empty()) return {};
    return CheckTimestampReply(reply, algorithm, digest, nonce, problem);
  } catch (const std::exception&) {
    problem = "no memory for the time stamp";
    return {};
  }
}

}  // namespace tessaly
