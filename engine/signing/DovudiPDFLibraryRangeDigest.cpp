#include "signing/DovudiPDFLibraryRangeDigest.h"

#include <algorithm>
#include <exception>

#include "platform/Sha1Digest.h"

namespace tessaly {

namespace {

// The largest piece of the file read at once.
constexpr int64_t kPieceSize = 8000;

// Feeds [offset, offset + length) of `source` to `digest`; false when the range is not
// wholly inside the source or a piece cannot be hashed.
bool HashRange(TPDFByteSource& source, int64_t offset, int64_t length, TSha1Digest& digest) {
  if (offset < 0 || length < 0 || offset > source.Size() || length > source.Size() - offset)
    return false;
  const int64_t end = offset + length;
  for (int64_t position = offset; position < end; position += kPieceSize) {
    const size_t want = size_t(std::min(kPieceSize, end - position));
    const std::string_view piece = source.Read(position, want);
    if (piece.size() != want || !digest.Update(piece)) return false;
  }
  return true;
}

}  // namespace

std::string RangeDigest(TPDFByteSource& source, int64_t firstLength, int64_t secondOffset,
                        int64_t secondLength) {
  try {
    TSha1Digest digest;
    if (!HashRange(source, 0, firstLength, digest) ||
        !HashRange(source, secondOffset, secondLength, digest))
      return {};
    return digest.Final();
  } catch (const std::exception&) {
    return {};  // a read error of the system, or no memory for the source's buffer
  }
}

}  // namespace tessaly
