// The few DER encodings the signing code writes by hand (ITU-T X.690): a value is always
// built from the inside out, so each function takes finished encodings and answers one.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tessaly::der {

// Tags used here: universal ones and the context-specific constructed [n].
constexpr unsigned char kInteger = 0x02, kOctetString = 0x04, kNull = 0x05, kOid = 0x06,
                        kSequence = 0x30, kSet = 0x31;
constexpr unsigned char Context(int n) { return static_cast<unsigned char>(0xA0 + n); }

// Tag, definite length and contents.
std::string Tlv(unsigned char tag, std::string_view contents);
// A SEQUENCE of the encodings in their order.
std::string Sequence(const std::vector<std::string>& items);
// A SET OF: DER orders the elements by their encodings.
std::string SetOf(std::vector<std::string> items);
// An OBJECT IDENTIFIER from its dotted form ("1.2.840.113549.1.7.2").
std::string Oid(std::string_view dotted);
// A non-negative INTEGER.
std::string Integer(uint64_t value);
std::string OctetString(std::string_view bytes);
std::string Null();

// The first complete TLV at the start of `bytes` (its tag, the contents and the whole
// encoding's length); false when it is cut short or uses an indefinite length.
struct TElement {
  unsigned char Tag = 0;
  std::string_view Contents;
  size_t Size = 0;
};
bool ReadElement(std::string_view bytes, TElement& element);

}  // namespace tessaly::der
