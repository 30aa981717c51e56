#include "core/DovudiPDFLibrarySourceBuffer.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

namespace tessaly {

namespace {

// Reads until `size` bytes are in or the file ends; the number read, or -1 on an error.
ssize_t ReadFully(int fd, char* into, size_t size) {
  size_t done = 0;
  while (done < size) {
    ssize_t got = ::read(fd, into + done, size - done);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return -1;
    if (got == 0) break;
    done += size_t(got);
  }
  return ssize_t(done);
}

}  // namespace

TPDFSourceBuffer::~TPDFSourceBuffer() = default;

TPDFSourceBuffer::TPDFSourceBuffer(TPDFSourceBuffer&& other) noexcept = default;

TPDFSourceBuffer& TPDFSourceBuffer::operator=(TPDFSourceBuffer&& other) noexcept = default;

void TPDFSourceBuffer::Clear() {
  FMapped.reset();
  FText.clear();
  FText.shrink_to_fit();
}

std::string_view TPDFSourceBuffer::View() const {
  if (FMapped) return FMapped->View();
  return FText;
}

bool TPDFSourceBuffer::SourceChanged() const { return FMapped && FMapped->Changed(); }

void TPDFSourceBuffer::Release(std::string_view bytes) const {
  if (FMapped) FMapped->Release(bytes);
}

bool TPDFSourceBuffer::CopyTo(std::ostream& out, size_t length) const {
  if (FMapped) return FMapped->CopyTo(out, length);
  if (length > FText.size()) return false;
  out.write(FText.data(), std::streamsize(length));
  return bool(out);
}

bool TPDFSourceBuffer::ReadFile(const std::string& fileName) {
  Clear();
  const int fd = ::open(fileName.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  FMapped = TPDFMappedFile::Map(fd);  // takes the descriptor over when it maps the file
  if (FMapped) return true;
  // Pipes, devices, empty files and files whose size the system does not know.
  char chunk[1 << 16];
  for (;;) {
    const ssize_t got = ReadFully(fd, chunk, sizeof chunk);
    if (got < 0) {
      ::close(fd);
      Clear();
      return false;
    }
    FText.append(chunk, size_t(got));
    if (size_t(got) < sizeof chunk) break;
  }
  ::close(fd);
  return true;
}

}  // namespace tessaly
