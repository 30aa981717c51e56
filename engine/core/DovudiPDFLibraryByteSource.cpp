/*
 * Implements the byte sources: searches built on Read() for a source in general, direct searches
 * over bytes in memory, and windowed reads of a file. The general searches walk the source in
 * blocks, each a Read() call, so a file source moves its single window along with them. A view
 * from an earlier file read may therefore be overwritten by a search as well as by another read.
 */
#include "core/DovudiPDFLibraryByteSource.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace tessaly {

namespace {

// Block size of searches and of the file source's smallest read.
constexpr size_t kBlock = 64 * 1024;

}  // namespace

// The limit bounds where a match starts, so each block is read needle.size() - 1 bytes longer and
// a match may run past the limit. With a 3-byte needle from 0, 65538 bytes are read and the next
// block starts at 65536; a match at 65535 is still whole in the first. An empty needle matches at
// the clamped start if that lies before the limit.
int64_t TPDFByteSource::Find(std::string_view needle, int64_t from, int64_t limit) {
  limit = std::min(limit, Size());
  from = std::max<int64_t>(from, 0);
  if (needle.empty()) return from < limit ? from : -1;
  while (from < limit) {
    size_t len = size_t(std::min<int64_t>(int64_t(kBlock), limit - from)) + needle.size() - 1;
    std::string_view block = Read(from, len);
    size_t hit = block.find(needle);
    if (hit != std::string_view::npos && from + int64_t(hit) < limit) return from + int64_t(hit);
    // A short block means the source ended, so no further start can match.
    if (block.size() < len) return -1;
    from += int64_t(len - (needle.size() - 1));
  }
  return -1;
}

int64_t TPDFByteSource::FindBackward(std::string_view needle, int64_t end, int64_t limit) {
  end = std::min(end, Size());
  limit = std::max<int64_t>(limit, 0);
  int64_t blockEnd = end;
  while (blockEnd - limit >= int64_t(needle.size())) {
    int64_t blockStart = std::max(limit, blockEnd - int64_t(kBlock));
    std::string_view block = Read(blockStart, size_t(blockEnd - blockStart));
    size_t hit = block.rfind(needle);
    if (hit != std::string_view::npos) return blockStart + int64_t(hit);
    if (blockStart == limit) return -1;
    // Overlaps the block just searched by needle.size() - 1 bytes. For a 5-byte needle and end
    // 100000, the first block starts at 34464 and the next ends at 34468, which still covers a
    // match at 34463.
    blockEnd = blockStart + int64_t(needle.size()) - 1;
  }
  return -1;
}

std::string_view TPDFMemorySource::Read(int64_t pos, size_t len) {
  if (pos < 0 || size_t(pos) >= FBytes.size()) return {};
  return FBytes.substr(size_t(pos), len);
}

int64_t TPDFMemorySource::Find(std::string_view needle, int64_t from, int64_t limit) {
  limit = std::min(limit, Size());
  from = std::max<int64_t>(from, 0);
  if (from >= limit) return -1;
  // Limit 10 and a 3-byte needle give a 12-byte slice, so the last possible start is 9.
  size_t stop = std::min(FBytes.size(), size_t(limit) + needle.size() - 1);
  size_t hit = FBytes.substr(0, stop).find(needle, size_t(from));
  return hit == std::string_view::npos ? -1 : int64_t(hit);
}

int64_t TPDFMemorySource::FindBackward(std::string_view needle, int64_t end, int64_t limit) {
  end = std::min(end, Size());
  limit = std::max<int64_t>(limit, 0);
  if (end - limit < int64_t(needle.size())) return -1;
  // The slice keeps matches from crossing the end, but rfind may run back past the limit, hence
  // the check on its result.
  size_t hit = FBytes.substr(0, size_t(end)).rfind(needle);
  return hit == std::string_view::npos || int64_t(hit) < limit ? -1 : int64_t(hit);
}

TPDFFileSource::TPDFFileSource(const std::string& path) {
  FHandle = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (FHandle < 0)
    throw std::runtime_error("cannot open input: " + std::string(std::strerror(errno)));
  struct stat st {};
  // A destructor does not run when its constructor throws, so the handle must be closed here.
  if (::fstat(FHandle, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(FHandle);
    FHandle = -1;
    throw std::runtime_error("input is not a regular file");
  }
  FSize = int64_t(st.st_size);
  FModifiedSeconds = int64_t(st.st_mtim.tv_sec);
  FModifiedNanoseconds = int64_t(st.st_mtim.tv_nsec);
#ifdef POSIX_FADV_SEQUENTIAL
  ::posix_fadvise(FHandle, 0, 0, POSIX_FADV_SEQUENTIAL);
#endif
}

TPDFFileSource::~TPDFFileSource() {
  if (FHandle >= 0) ::close(FHandle);
}

std::string_view TPDFFileSource::Read(int64_t pos, size_t len) {
  if (pos < 0 || pos >= FSize || len == 0) return {};
  len = size_t(std::min<int64_t>(int64_t(len), FSize - pos));
  // Served from the last window when it covers the request.
  if (FBufferPos >= 0 && pos >= FBufferPos &&
      pos + int64_t(len) <= FBufferPos + int64_t(FBufferLength))
    return std::string_view(FBuffer.data() + (pos - FBufferPos), len);
  // A 20-byte request at 1000 in a large file fills the window up to 66536, so small reads that
  // follow need no system call.
  size_t want = size_t(std::min<int64_t>(int64_t(std::max(len, kBlock)), FSize - pos));
  // The buffer only grows, so memory is zero-filled once for the largest object and
  // never again for the objects after it.
  if (FBuffer.size() < want) FBuffer.resize(want);
  // Marks the window invalid before its bytes are overwritten; if a read then throws, later calls
  // cannot be served a half-filled buffer.
  FBufferPos = -1;
  size_t done = 0;
  while (done < want) {
    // pread may return fewer bytes than asked, so the loop continues from what has arrived.
    ssize_t n = ::pread(FHandle, FBuffer.data() + done, want - done, off_t(pos + int64_t(done)));
    if (n < 0) {
      if (errno == EINTR) continue;
      throw std::runtime_error("read error: " + std::string(std::strerror(errno)));
    }
    if (n == 0) {
      // The file is shorter than when it was opened: what follows is not the file read.
      FEndedEarly = true;
      throw std::runtime_error("the input file changed while it was read");
    }
    done += size_t(n);
  }
  FBufferLength = done;
  FBufferPos = pos;
  return std::string_view(FBuffer.data(), std::min(len, done));
}

// A failed fstat counts as a change, since the file can no longer be compared.
bool TPDFFileSource::Changed() const {
  if (FEndedEarly) return true;
  struct stat st {};
  if (::fstat(FHandle, &st) != 0) return true;
  return int64_t(st.st_size) != FSize || int64_t(st.st_mtim.tv_sec) != FModifiedSeconds ||
         int64_t(st.st_mtim.tv_nsec) != FModifiedNanoseconds;
}

}  // namespace tessaly
