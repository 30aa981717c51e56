// Fetching revocation data over the network, only when the user asks for it (verify
// --online): a CRL from a certificate's distribution point, an OCSP response from its
// responder. Plain HTTP and HTTPS through libcurl, with bounded time and size.
#pragma once

#include <string>

namespace tessaly {

// The body of a GET of `url` (http:// or https:// only); empty, with `problem` set, when
// the request fails, takes longer than the time allowed, or the answer is too large.
std::string FetchUrl(const std::string& url, std::string& problem);
// The body of a POST of `request` (DER) as application/ocsp-request to `url`.
std::string PostOcspRequest(const std::string& url, const std::string& request,
                            std::string& problem);

}  // namespace tessaly
