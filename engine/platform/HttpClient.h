// One HTTP(S) exchange with libcurl, bounded in size and time: the requests of the
// time-stamping client and the fetching of revocation data.
#pragma once

#include <cstddef>
#include <string>

namespace tessaly {

struct THttpRequest {
  std::string Url;
  // POSTs Body with this content type when not empty; a GET otherwise.
  std::string ContentType;
  std::string Body;
  // Basic authentication when User is not empty.
  std::string User, Password;
  // The whole exchange, connecting included, ends after this many seconds.
  long TimeoutSeconds = 30;
  // Replies larger than this are refused.
  size_t MaxReplySize = size_t(1) << 20;
  // Words for the server in messages ("the time-stamping authority").
  std::string ServerName = "the server";
};

// The body of a 200 reply, or empty with `problem` set. Redirects are not followed (they
// could leave an address that was checked). Only http and https are spoken.
std::string HttpExchange(const THttpRequest& request, std::string& problem);

// The URL's scheme ("https") and host, lower case; false when it is no URL.
bool UrlSchemeAndHost(const std::string& url, std::string& scheme, std::string& host);

// Whether `host` names this machine: localhost, 127.0.0.0/8 or ::1.
bool IsLoopbackHost(const std::string& host);

}  // namespace tessaly
