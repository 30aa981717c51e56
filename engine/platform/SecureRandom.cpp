#include "platform/SecureRandom.h"

#include <sys/random.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>

namespace tessaly {

void SecureRandomBytes(void* buf, size_t len) {
  auto* out = static_cast<unsigned char*>(buf);
  while (len > 0) {
    // Large requests may be cut short by a signal; keep asking until all bytes are there.
    ssize_t got = getrandom(out, len, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      throw std::runtime_error(std::string("getrandom failed: ") + std::strerror(errno));
    }
    out += got;
    len -= static_cast<size_t>(got);
  }
}

std::string SecureRandomBytes(size_t len) {
  std::string result(len, '\0');
  SecureRandomBytes(result.data(), len);
  return result;
}

}  // namespace tessaly
