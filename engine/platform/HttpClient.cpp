/*
 * Performs one bounded HTTP or HTTPS request through libcurl and offers helpers that examine a URL
 * before it is used. HttpExchange sets up a handle, lets Collect gather the body in a TReply up to
 * its limit, then turns the transfer result and the status into either the body or a message in
 * `problem`. TCurlPtr owns the libcurl objects, so early returns release them.
 */
#include "platform/HttpClient.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <memory>

namespace tessaly {

namespace {

// One overload per libcurl type, because each has its own release function; strings from
// curl_url_get need curl_free.
struct TCurlFree {
  void operator()(CURL* p) const { curl_easy_cleanup(p); }
  void operator()(CURLU* p) const { curl_url_cleanup(p); }
  void operator()(curl_slist* p) const { curl_slist_free_all(p); }
  void operator()(char* p) const { curl_free(p); }
};
template <typename T>
using TCurlPtr = std::unique_ptr<T, TCurlFree>;

// The static makes curl_global_init run once, even when several threads arrive together.
void InitCurl() {
  static const bool initialised = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
  (void)initialised;
}

struct TReply {
  std::string Bytes;
  size_t Limit = 0;
  bool TooLarge = false;
};

size_t Collect(char* data, size_t size, size_t count, void* user) {
  auto* reply = static_cast<TReply*>(user);
  const size_t n = size * count;
  // A reply of exactly Limit bytes is accepted. With a limit of 1048576 and 1048000 bytes held, a
  // block of 1000 is refused whole.
  if (reply->Bytes.size() + n > reply->Limit) {
    reply->TooLarge = true;
    return 0;  // ends the transfer
  }
  reply->Bytes.append(data, n);
  return n;
}

std::string Lower(std::string text) {
  // The unsigned char parameter matters: std::tolower is undefined for negative values other than
  // EOF.
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return char(std::tolower(c)); });
  return text;
}

}  // namespace

bool UrlSchemeAndHost(const std::string& url, std::string& scheme, std::string& host) {
  InitCurl();
  TCurlPtr<CURLU> parsed(curl_url());
  // With no flags set, libcurl does not guess a scheme, so a bare "example.com/x" is refused. On
  // this return both outputs stay unchanged.
  if (!parsed || curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK)
    return false;
  char* schemePart = nullptr;
  char* hostPart = nullptr;
  curl_url_get(parsed.get(), CURLUPART_SCHEME, &schemePart, 0);
  curl_url_get(parsed.get(), CURLUPART_HOST, &hostPart, 0);
  TCurlPtr<char> s(schemePart), h(hostPart);
  scheme = s ? Lower(s.get()) : "";
  host = h ? Lower(h.get()) : "";
  // A URL without a host still counts, with `host` left empty.
  return !scheme.empty();
}

bool IsLoopbackHost(const std::string& host) {
  if (host == "localhost" || host == "[::1]" || host == "::1") return true;
  // 127.0.0.0/8 written as four decimal numbers.
  int parts[4];
  char tail = 0;
  return std::sscanf(host.c_str(), "%d.%d.%d.%d%c", &parts[0], &parts[1], &parts[2], &parts[3],
                     &tail) == 4 &&
         parts[0] == 127 && std::all_of(parts, parts + 4, [](int p) { return p >= 0 && p <= 255; });
}

std::string HttpExchange(const THttpRequest& request, std::string& problem) {
  InitCurl();
  TCurlPtr<CURL> curl(curl_easy_init());
  TCurlPtr<curl_slist> headers;
  if (!request.ContentType.empty())
    headers.reset(curl_slist_append(nullptr, ("Content-Type: " + request.ContentType).c_str()));
  if (!curl || (!request.ContentType.empty() && !headers)) {
    problem = "the request to " + request.ServerName + " could not be prepared";
    return {};
  }
  TReply reply;
  reply.Limit = request.MaxReplySize;
  CURL* c = curl.get();
  curl_easy_setopt(c, CURLOPT_URL, request.Url.c_str());
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
  // Keeps libcurl from using signals for timeouts, which would be unsuitable in a program with
  // several threads.
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_TIMEOUT, request.TimeoutSeconds);
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, request.TimeoutSeconds);
  if (!request.ContentType.empty()) {
    curl_easy_setopt(c, CURLOPT_POST, 1L);
    // libcurl does not copy the body or the header list, so both must live until the transfer
    // ends. The explicit size lets the body contain zero bytes.
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, request.Body.data());
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE, long(request.Body.size()));
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
  }
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, Collect);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &reply);
  // Stops early when the server announces a size above the limit; Collect covers replies that
  // announce none.
  curl_easy_setopt(c, CURLOPT_MAXFILESIZE_LARGE, curl_off_t(request.MaxReplySize));
  if (!request.User.empty()) {
    curl_easy_setopt(c, CURLOPT_HTTPAUTH, long(CURLAUTH_BASIC));
    curl_easy_setopt(c, CURLOPT_USERNAME, request.User.c_str());
    curl_easy_setopt(c, CURLOPT_PASSWORD, request.Password.c_str());
  }
  const CURLcode result = curl_easy_perform(c);
  long status = 0;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
  // Tested first because a transfer stopped by Collect ends as a write error, which would
  // otherwise be reported as a server that could not be reached.
  if (reply.TooLarge || result == CURLE_FILESIZE_EXCEEDED) {
    problem = request.ServerName + "'s reply is larger than " +
              std::to_string(request.MaxReplySize) + " bytes";
    return {};
  }
  if (result == CURLE_OPERATION_TIMEDOUT) {
    problem = request.ServerName + " did not answer within " +
              std::to_string(request.TimeoutSeconds) + " seconds";
    return {};
  }
  if (result != CURLE_OK) {
    problem = request.ServerName + " could not be reached: " + curl_easy_strerror(result);
    return {};
  }
  if (status == 401 || status == 403) {
    problem = request.ServerName + " refused the user name or password (HTTP " +
              std::to_string(status) + ")";
    return {};
  }
  if (status != 200) {
    problem = request.ServerName + " answered HTTP " + std::to_string(status);
    return {};
  }
  if (reply.Bytes.empty()) problem = request.ServerName + " sent an empty reply";
  return std::move(reply.Bytes);
}

}  // namespace tessaly
