// The digest of the signed parts of a file: the bytes before the signature value and
// the bytes after it.
#pragma once

#include <cstdint>
#include <string>

#include "core/DovudiPDFLibraryByteSource.h"

namespace tessaly {

// SHA-1 over the bytes [0, firstLength) of `source` followed by
// [secondOffset, secondOffset + secondLength), read in pieces of at most 8,000 bytes so
// that memory does not grow with the file. Answers the 20 digest bytes, or empty when a
// length or offset is negative, a range runs past the end of the source, or a read
// fails. Never throws.
std::string RangeDigest(TPDFByteSource& source, int64_t firstLength, int64_t secondOffset,
                        int64_t secondLength);

}  // namespace tessaly
