// Little-endian integers read from bytes, as the image and metafile formats store them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace tessaly {

// The 16-bit and 32-bit little-endian values at `at`; the caller has checked that the
// bytes are there.
inline uint16_t LE16(std::string_view bytes, size_t at) {
  return uint16_t(uint8_t(bytes[at]) | uint8_t(bytes[at + 1]) << 8);
}
inline uint32_t LE32(std::string_view bytes, size_t at) {
  return uint32_t(LE16(bytes, at)) | uint32_t(LE16(bytes, at + 2)) << 16;
}

}  // namespace tessaly
