// Unpredictable bytes from the operating system's CSPRNG, for IVs, salts, file keys,
// identifiers and temporary names.
#pragma once

#include <cstddef>
#include <string>

namespace tessaly {

// Fills buf with len random bytes from getrandom(). Retries on EINTR and on short reads.
// Throws std::runtime_error when the kernel refuses (no buffer is left partly trusted).
void SecureRandomBytes(void* buf, size_t len);

// Returns len random bytes; throws std::runtime_error as above.
std::string SecureRandomBytes(size_t len);

}  // namespace tessaly
