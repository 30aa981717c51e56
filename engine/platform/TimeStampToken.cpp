/*
 * Takes a time stamp token apart and compares its imprint with data the caller supplies. Parse
 * must succeed first: it unwraps the CMS message, decodes the TSTInfo inside and keeps the time,
 * digest method and imprint. The imprint calls then share one hashing context, and a null context
 * is how a failure in one step reaches the next.
 */
#include "platform/TimeStampToken.h"

#include <openssl/err.h>
#include <openssl/objects.h>

#include <cstdio>

namespace tessaly {

bool TTimeStampToken::Parse(std::string_view der, uint64_t maxBytes) {
  if (!FMessage.Parse(der, maxBytes)) {
    FProblem = "the time stamp token: " + FMessage.Problem();
    return false;
  }
  if (!FMessage.ContentEmbedded()) {
    FProblem = "the time stamp token holds no TSTInfo";
    return false;
  }
  const std::string& content = FMessage.EmbeddedContent();
  const unsigned char* cursor = reinterpret_cast<const unsigned char*>(content.data());
  FInfo.reset(d2i_TS_TST_INFO(nullptr, &cursor, long(content.size())));
  ERR_clear_error();
  if (!FInfo) {
    FProblem = "the time stamp token's content is not a TSTInfo";
    return false;
  }
  std::tm parts{};
  const ASN1_GENERALIZEDTIME* time = TS_TST_INFO_get_time(FInfo.get());
  // The null test must come first, because ASN1_TIME_to_tm converts the current time when it is
  // given null.
  if (!time || !ASN1_TIME_to_tm(time, &parts)) {
    FProblem = "the time stamp token has no readable time";
    ERR_clear_error();
    return false;
  }
  FTime = timegm(&parts);
  FTimeText = AsnTimeText(time);
  TS_MSG_IMPRINT* imprint = TS_TST_INFO_get_msg_imprint(FInfo.get());
  X509_ALGOR* algorithm = imprint ? TS_MSG_IMPRINT_get_algo(imprint) : nullptr;
  ASN1_OCTET_STRING* digest = imprint ? TS_MSG_IMPRINT_get_msg(imprint) : nullptr;
  if (!algorithm || !digest) {
    FProblem = "the time stamp token has no imprint";
    return false;
  }
  const ASN1_OBJECT* object = nullptr;
  X509_ALGOR_get0(&object, nullptr, nullptr, algorithm);
  // A digest OpenSSL does not know leaves FDigest null without failing Parse: the time stays
  // readable, and BeginImprint refuses instead.
  FDigest = object ? EVP_get_digestbyobj(object) : nullptr;
  FImprintAlgorithm = FDigest ? EVP_MD_get0_name(FDigest) : "unknown";
  FImprint.assign(reinterpret_cast<const char*>(ASN1_STRING_get0_data(digest)),
                  size_t(ASN1_STRING_length(digest)));
  ERR_clear_error();
  return true;
}

bool TTimeStampToken::BeginImprint() {
  FContext.reset(EVP_MD_CTX_new());
  if (!FDigest || !FContext || EVP_DigestInit_ex(FContext.get(), FDigest, nullptr) != 1) {
    FContext.reset();
    ERR_clear_error();
    return false;
  }
  return true;
}

void TTimeStampToken::AddImprint(std::string_view piece) {
  // A failed update drops the context, so later pieces are ignored and ImprintMatches answers
  // false.
  if (FContext && EVP_DigestUpdate(FContext.get(), piece.data(), piece.size()) != 1)
    FContext.reset();
}

bool TTimeStampToken::ImprintMatches() {
  if (!FContext) return false;
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  const bool done = EVP_DigestFinal_ex(FContext.get(), digest, &length) == 1;
  // The result can be asked for once; another comparison has to start again at BeginImprint.
  FContext.reset();
  ERR_clear_error();
  return done && std::string(reinterpret_cast<const char*>(digest), length) == FImprint;
}

}  // namespace tessaly
