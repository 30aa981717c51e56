// Little-endian fields for the image files the tests write byte by byte (BMP, GIF,
// WMF and EMF store their numbers low byte first).
#pragma once

#include <cstdint>
#include <string>

namespace tessaly_test {

inline void Put16(std::string& out, uint32_t v) {
  out += char(v & 255);
  out += char((v >> 8) & 255);
}

inline void Put32(std::string& out, uint32_t v) {
  Put16(out, v & 0xFFFF);
  Put16(out, v >> 16);
}

}  // namespace tessaly_test
