#include "platform/RevocationFetcher.h"

#include "platform/HttpClient.h"

namespace tessaly {

namespace {

// A revocation answer takes at most this long and is at most this large (a CRL of a large
// public authority is a few megabytes).
constexpr long kTimeoutSeconds = 15;
constexpr size_t kMaxAnswerBytes = size_t(32) << 20;

THttpRequest RevocationRequest(const std::string& url) {
  THttpRequest request;
  request.Url = url;
  request.TimeoutSeconds = kTimeoutSeconds;
  request.MaxReplySize = kMaxAnswerBytes;
  request.ServerName = "the revocation server";
  return request;
}

}  // namespace

std::string FetchUrl(const std::string& url, std::string& problem) {
  return HttpExchange(RevocationRequest(url), problem);
}

std::string PostOcspRequest(const std::string& url, const std::string& request,
                            std::string& problem) {
  THttpRequest post = RevocationRequest(url);
  post.ContentType = "application/ocsp-request";
  post.Body = request;
  return HttpExchange(post, problem);
}

}  // namespace tessaly
