#include "core/DovudiPDFLibrarySourceBuffer.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

namespace tessaly {

namespace {

// Closes a descriptor on every way out of ReadFile.
struct FileDescriptor {
  int Fd;
  ~FileDescriptor() {
    if (Fd >= 0) ::close(Fd);
  }
};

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

TPDFSourceBuffer::~TPDFSourceBuffer() { Clear(); }

TPDFSourceBuffer::TPDFSourceBuffer(TPDFSourceBuffer&& other) noexcept
    : FText(std::move(other.FText)),
      FMapped(std::exchange(other.FMapped, nullptr)),
      FMappedSize(std::exchange(other.FMappedSize, 0)),
      FMappedLength(std::exchange(other.FMappedLength, 0)) {}

TPDFSourceBuffer& TPDFSourceBuffer::operator=(TPDFSourceBuffer&& other) noexcept {
  if (this != &other) {
    Clear();
    FText = std::move(other.FText);
    FMapped = std::exchange(other.FMapped, nullptr);
    FMappedSize = std::exchange(other.FMappedSize, 0);
    FMappedLength = std::exchange(other.FMappedLength, 0);
  }
  return *this;
}

void TPDFSourceBuffer::Clear() {
  if (FMapped) ::munmap(FMapped, FMappedSize);
  FMapped = nullptr;
  FMappedSize = FMappedLength = 0;
  FText.clear();
  FText.shrink_to_fit();
}

std::string_view TPDFSourceBuffer::View() const {
  if (FMapped) return {FMapped, FMappedLength};
  return FText;
}

bool TPDFSourceBuffer::ReadFile(const std::string& fileName) {
  Clear();
  FileDescriptor file{::open(fileName.c_str(), O_RDONLY | O_CLOEXEC)};
  if (file.Fd < 0) return false;
  struct stat info {};
  if (::fstat(file.Fd, &info) != 0) return false;
  if (S_ISREG(info.st_mode) && info.st_size > 0) {
    const size_t size = size_t(info.st_size);
    void* memory = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (memory == MAP_FAILED) return false;
    ::madvise(memory, size, MADV_HUGEPAGE);  // a hint only; fewer page faults when granted
    FMapped = static_cast<char*>(memory);
    FMappedSize = size;
    const ssize_t got = ReadFully(file.Fd, FMapped, size);
    if (got < 0) {
      Clear();
      return false;
    }
    FMappedLength = size_t(got);  // a file that shrank while being read keeps what was there
    return true;
  }
  // Pipes, devices and files whose size the system does not know.
  char chunk[1 << 16];
  for (;;) {
    const ssize_t got = ReadFully(file.Fd, chunk, sizeof chunk);
    if (got < 0) {
      Clear();
      return false;
    }
    FText.append(chunk, size_t(got));
    if (size_t(got) < sizeof chunk) return true;
  }
}

}  // namespace tessaly
