// An RFC 3161 time-stamping client: a request for a token over a digest (with a nonce,
// asking for the authority's certificate), sent over HTTP(S) with libcurl, and the reply
// checked before its token is used.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "platform/MessageDigest.h"

namespace tessaly {

struct TTimestampServer {
  std::string Url;
  // Basic authentication when User is not empty.
  std::string User, Password;
  // The whole exchange, connecting included, ends after this many seconds.
  long TimeoutSeconds = 30;
  // Replies larger than this are refused; tokens take a few kilobytes.
  size_t MaxReplySize = size_t(1) << 20;
};

// Why `url` may not be used, or empty when it may: https anywhere, plain http only to
// this machine (127.0.0.0/8, ::1, localhost), since a token fetched in clear from
// elsewhere could be replaced on the way.
std::string TimestampUrlProblem(const std::string& url);

// Asks `server` for a token over `digest` (made with `algorithm`) and checks the reply:
// granted, a token whose signature verifies with the certificate it carries, that
// certificate meant for time stamping only, the digest and the nonce those of the
// request. Answers the token (a DER ContentInfo), or empty with `problem` set. Never
// throws.
std::string RequestTimestamp(const TTimestampServer& server, TDigestAlgorithm algorithm,
                             std::string_view digest, std::string& problem);

// The checks of RequestTimestamp on a reply already received, for the request whose
// digest and nonce (DER INTEGER contents) are given.
std::string CheckTimestampReply(std::string_view reply, TDigestAlgorithm algorithm,
                                std::string_view digest, std::string_view nonce,
                                std::string& problem);

}  // namespace tessaly
