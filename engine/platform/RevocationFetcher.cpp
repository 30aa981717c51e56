#include "platform/RevocationFetcher.h"

#include <curl/curl.h>

#include <memory>

namespace tessaly {

namespace {

// A revocation answer takes at most this long and is at most this large (a CRL of a large
// public authority is a few megabytes).
constexpr long kTimeoutSeconds = 15;
constexpr size_t kMaxAnswerBytes = size_t(32) << 20;

struct TCurlFree {
  void operator()(CURL* p) const { curl_easy_cleanup(p); }
  void operator()(curl_slist* p) const { curl_slist_free_all(p); }
};

size_t Collect(char* data, size_t size, size_t count, void* user) {
  auto* body = static_cast<std::string*>(user);
  const size_t bytes = size * count;
  if (body->size() + bytes > kMaxAnswerBytes) return 0;  // stops the transfer
  body->append(data, bytes);
  return bytes;
}

std::string Transfer(const std::string& url, const std::string* post, std::string& problem) {
  if (url.rfind("http://", 0) != 0 && url.rfind("https://", 0) != 0) {
    problem = "not an http or https address: " + url;
    return {};
  }
  static const bool ready = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
  std::unique_ptr<CURL, TCurlFree> curl(ready ? curl_easy_init() : nullptr);
  if (!curl) {
    problem = "the network library cannot be started";
    return {};
  }
  std::string body;
  std::unique_ptr<curl_slist, TCurlFree> headers;
  curl_easy_setopt(curl.get(), CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl.get(), CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl.get(), CURLOPT_TIMEOUT, kTimeoutSeconds);
  curl_easy_setopt(curl.get(), CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl.get(), CURLOPT_FAILONERROR, 1L);
  curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, Collect);
  curl_easy_setopt(curl.get(), CURLOPT_WRITEDATA, &body);
  if (post) {
    headers.reset(curl_slist_append(nullptr, "Content-Type: application/ocsp-request"));
    curl_easy_setopt(curl.get(), CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(curl.get(), CURLOPT_POSTFIELDS, post->data());
    curl_easy_setopt(curl.get(), CURLOPT_POSTFIELDSIZE, long(post->size()));
  }
  const CURLcode code = curl_easy_perform(curl.get());
  if (code != CURLE_OK) {
    problem = url + ": " + curl_easy_strerror(code);
    return {};
  }
  return body;
}

}  // namespace

std::string FetchUrl(const std::string& url, std::string& problem) {
  return Transfer(url, nullptr, problem);
}

std::string PostOcspRequest(const std::string& url, const std::string& request,
                            std::string& problem) {
  return Transfer(url, &request, problem);
}

}  // namespace tessaly
