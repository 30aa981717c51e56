// Integers stored in a fixed byte order: the little-endian fields of the image and
// metafile formats, the big-endian ones of PNG and JPEG, and the words of the hashes and
// ciphers, which load and store them in place.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace tessaly {

// The value at `at`; the caller has checked that the bytes are there.
inline uint16_t LE16(std::string_view bytes, size_t at) {
  return uint16_t(uint8_t(bytes[at]) | uint8_t(bytes[at + 1]) << 8);
}
inline uint32_t LE32(std::string_view bytes, size_t at) {
  return uint32_t(LE16(bytes, at)) | uint32_t(LE16(bytes, at + 2)) << 16;
}
inline uint16_t BE16(std::string_view bytes, size_t at) {
  return uint16_t(uint8_t(bytes[at]) << 8 | uint8_t(bytes[at + 1]));
}
inline uint32_t BE32(std::string_view bytes, size_t at) {
  return uint32_t(BE16(bytes, at)) << 16 | uint32_t(BE16(bytes, at + 2));
}

// Words in place, for block transforms over raw buffers.
inline uint32_t LoadLE32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
inline void StoreLE32(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
  p[2] = uint8_t(v >> 16);
  p[3] = uint8_t(v >> 24);
}
inline uint32_t LoadBE32(const uint8_t* p) {
  return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
}
inline void StoreBE32(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v >> 24);
  p[1] = uint8_t(v >> 16);
  p[2] = uint8_t(v >> 8);
  p[3] = uint8_t(v);
}
inline uint64_t LoadBE64(const uint8_t* p) { return uint64_t(LoadBE32(p)) << 32 | LoadBE32(p + 4); }
inline void StoreBE64(uint8_t* p, uint64_t v) {
  StoreBE32(p, uint32_t(v >> 32));
  StoreBE32(p + 4, uint32_t(v));
}

}  // namespace tessaly
