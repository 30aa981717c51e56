/*
 * Builds DER encodings as byte strings and reads single elements back. The other writers prepare
 * their contents and pass them to Tlv, which adds tag and length, so nested values are made
 * innermost first. Oid reports malformed text by throwing std::invalid_argument, while ReadElement
 * returns false on input it cannot take.
 */
#include "platform/DerWriter.h"

#include <algorithm>
#include <stdexcept>

namespace tessaly::der {

std::string Tlv(unsigned char tag, std::string_view contents) {
  std::string out(1, char(tag));
  const size_t n = contents.size();
  // Lengths below 128 take one byte. Longer ones take a count byte with the top bit set, then the
  // length in big-endian order without leading zeros: 300 becomes 82 01 2C.
  if (n < 0x80) {
    out += char(n);
  } else {
    std::string length;
    for (size_t v = n; v != 0; v >>= 8) length.insert(length.begin(), char(v & 0xFF));
    out += char(0x80 | length.size());
    out += length;
  }
  out.append(contents);
  return out;
}

std::string Sequence(const std::vector<std::string>& items) {
  std::string contents;
  for (const std::string& item : items) contents += item;
  return Tlv(kSequence, contents);
}

std::string SetOf(std::vector<std::string> items) {
  // Byte-wise comparison of the encodings, a shorter one first when it is a prefix.
  std::sort(items.begin(), items.end(), [](const std::string& a, const std::string& b) {
    // Compared as unsigned bytes, since a signed char would sort 0x80 before 0x02.
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(),
                                        [](char x, char y) { return uint8_t(x) < uint8_t(y); });
  });
  std::string contents;
  for (const std::string& item : items) contents += item;
  return Tlv(kSet, contents);
}

std::string Oid(std::string_view dotted) {
  std::vector<uint64_t> arcs;
  uint64_t value = 0;
  bool digits = false;
  for (char c : dotted) {
    if (c == '.') {
      // A dot with no digit before it, as in "1..2" or ".1", is refused; the check after the loop
      // catches a trailing dot and empty text.
      if (!digits) throw std::invalid_argument("bad object identifier");
      arcs.push_back(value);
      value = 0;
      digits = false;
    } else if (c >= '0' && c <= '9') {
      value = value * 10 + uint64_t(c - '0');
      digits = true;
    } else {
      throw std::invalid_argument("bad object identifier");
    }
  }
  if (!digits) throw std::invalid_argument("bad object identifier");
  arcs.push_back(value);
  if (arcs.size() < 2) throw std::invalid_argument("bad object identifier");
  std::string contents;
  // Seven bits per byte, high group first, with the top bit set on all but the last: 840 becomes
  // 86 48.
  auto base128 = [&contents](uint64_t v) {
    std::string bytes(1, char(v & 0x7F));
    for (v >>= 7; v != 0; v >>= 7) bytes.insert(bytes.begin(), char(0x80 | (v & 0x7F)));
    contents += bytes;
  };
  // The first two arcs share one number: 1.2 gives 42, the byte 2A.
  base128(arcs[0] * 40 + arcs[1]);
  for (size_t i = 2; i < arcs.size(); ++i) base128(arcs[i]);
  return Tlv(kOid, contents);
}

std::string Integer(uint64_t value) {
  std::string contents;
  // Runs at least once, so zero gets its one content byte. 200 becomes C8 and then, with the zero
  // below, 00 C8.
  do {
    contents.insert(contents.begin(), char(value & 0xFF));
    value >>= 8;
  } while (value != 0);
  // A leading bit set would read as a negative number.
  if (uint8_t(contents[0]) & 0x80) contents.insert(contents.begin(), '\0');
  return Tlv(kInteger, contents);
}

std::string OctetString(std::string_view bytes) { return Tlv(kOctetString, bytes); }

std::string Null() { return Tlv(kNull, {}); }

// Contents is a view into `bytes` and lives no longer than they do; on false, `element` is
// unchanged. Tags longer than one byte are refused.
bool ReadElement(std::string_view bytes, TElement& element) {
  if (bytes.size() < 2 || (uint8_t(bytes[0]) & 0x1F) == 0x1F) return false;
  size_t length = uint8_t(bytes[1]);
  size_t header = 2;
  if (length & 0x80) {
    const size_t count = length & 0x7F;
    if (count == 0 || count > sizeof(size_t) || bytes.size() < 2 + count) return false;
    length = 0;
    for (size_t i = 0; i < count; ++i) length = (length << 8) | uint8_t(bytes[2 + i]);
    header += count;
  }
  // `header` never exceeds the size here, so the subtraction cannot wrap, whereas adding a huge
  // length to `header` could.
  if (length > bytes.size() - header) return false;
  element.Tag = uint8_t(bytes[0]);
  element.Contents = bytes.substr(header, length);
  element.Size = header + length;
  return true;
}

}  // namespace tessaly::der
