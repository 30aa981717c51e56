#include "core/DovudiPDFLibraryMappedFile.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <vector>

namespace tessaly {

namespace {

// ---------------------------------------------------------------- bus-error guard

// One watched mapping. The handler reads the slots without locking, so each field is
// atomic; a slot is taken and given back under gRegionLock.
struct TWatchedRegion {
  std::atomic<uintptr_t> Start{0};
  std::atomic<size_t> Length{0};
  std::atomic<bool> Faulted{false};
};

// As many mappings as documents a process plausibly holds open at once; a file beyond
// them is read into memory instead of mapped.
constexpr size_t kRegionCount = 64;
TWatchedRegion gRegions[kRegionCount];
std::mutex gRegionLock;
struct sigaction gPrevious {};
uintptr_t gPageSize = 4096;

// Passes a bus error that is not ours on as the handler before us would have taken it.
void ChainBusError(int signal, siginfo_t* info, void* context) {
  if (gPrevious.sa_flags & SA_SIGINFO) {
    if (gPrevious.sa_sigaction) return gPrevious.sa_sigaction(signal, info, context);
  } else if (gPrevious.sa_handler != SIG_DFL && gPrevious.sa_handler != SIG_IGN) {
    return gPrevious.sa_handler(signal);
  }
  // The default action: the signal, raised again, ends the process once the handler
  // returns (it stays blocked until then).
  ::signal(SIGBUS, SIG_DFL);
  ::raise(SIGBUS);
}

void OnBusError(int signal, siginfo_t* info, void* context) {
  const uintptr_t address = reinterpret_cast<uintptr_t>(info->si_addr);
  for (TWatchedRegion& region : gRegions) {
    const uintptr_t start = region.Start.load(std::memory_order_acquire);
    const size_t length = region.Length.load(std::memory_order_acquire);
    if (start == 0 || address < start || address - start >= length) continue;
    // The file ended under the map: a page of zeros takes the missing page's place, and
    // the mapping is marked so that the job using it fails instead of trusting the zeros.
    void* page = reinterpret_cast<void*>(address & ~(gPageSize - 1));
    if (::mmap(page, gPageSize, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0) !=
        MAP_FAILED) {
      region.Faulted.store(true, std::memory_order_release);
      return;
    }
    break;
  }
  ChainBusError(signal, info, context);
}

// Installs the handler once per process; false when the system refused it.
bool InstallGuard() {
  static const bool installed = [] {
    gPageSize = uintptr_t(::sysconf(_SC_PAGESIZE));
    struct sigaction action {};
    action.sa_sigaction = OnBusError;
    action.sa_flags = SA_SIGINFO | SA_RESTART;
    sigemptyset(&action.sa_mask);
    return ::sigaction(SIGBUS, &action, &gPrevious) == 0;
  }();
  return installed;
}

// A free slot watching [start, start + length); kRegionCount when all are taken.
size_t Watch(const char* start, size_t length) {
  std::lock_guard<std::mutex> lock(gRegionLock);
  for (size_t i = 0; i < kRegionCount; ++i) {
    if (gRegions[i].Start.load(std::memory_order_relaxed) != 0) continue;
    gRegions[i].Faulted.store(false, std::memory_order_relaxed);
    gRegions[i].Length.store(length, std::memory_order_relaxed);
    gRegions[i].Start.store(reinterpret_cast<uintptr_t>(start), std::memory_order_release);
    return i;
  }
  return kRegionCount;
}

void Unwatch(size_t slot) {
  std::lock_guard<std::mutex> lock(gRegionLock);
  gRegions[slot].Start.store(0, std::memory_order_release);
  gRegions[slot].Length.store(0, std::memory_order_release);
}

bool SameTime(const struct timespec& a, const struct timespec& b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

}  // namespace

// ---------------------------------------------------------------- mapped file

std::unique_ptr<TPDFMappedFile> TPDFMappedFile::Map(int fd) {
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_size <= 0) return nullptr;
  if (uint64_t(info.st_size) > SIZE_MAX || !InstallGuard()) return nullptr;
  const size_t length = size_t(info.st_size);
  void* memory = ::mmap(nullptr, length, PROT_READ, MAP_PRIVATE, fd, 0);
  if (memory == MAP_FAILED) return nullptr;
  std::unique_ptr<TPDFMappedFile> file(new TPDFMappedFile());
  file->FData = static_cast<const char*>(memory);
  file->FLength = length;
  file->FRegion = Watch(file->FData, length);
  if (file->FRegion == kRegionCount) {
    ::munmap(memory, length);
    file->FData = nullptr;
    return nullptr;
  }
  file->FFd = fd;
  file->FSize = int64_t(info.st_size);
  file->FModified = info.st_mtim;
  return file;
}

TPDFMappedFile::~TPDFMappedFile() {
  if (FData) {
    Unwatch(FRegion);
    ::munmap(const_cast<char*>(FData), FLength);
  }
  if (FFd >= 0) ::close(FFd);
}

bool TPDFMappedFile::Changed() const {
  if (gRegions[FRegion].Faulted.load(std::memory_order_acquire)) return true;
  struct stat info {};
  if (::fstat(FFd, &info) != 0) return true;
  return int64_t(info.st_size) != FSize || !SameTime(info.st_mtim, FModified);
}

void TPDFMappedFile::Release(std::string_view bytes) const {
  if (bytes.empty() || bytes.data() < FData || bytes.data() + bytes.size() > FData + FLength)
    return;
  // Whole pages around the bytes: the mapping is read-only and never written, so a page
  // dropped here only has to be read again from the file, whatever else it holds.
  const uintptr_t first = reinterpret_cast<uintptr_t>(bytes.data()) & ~(gPageSize - 1);
  const uintptr_t end = reinterpret_cast<uintptr_t>(bytes.data() + bytes.size());
  ::madvise(reinterpret_cast<void*>(first), size_t(end - first), MADV_DONTNEED);
}

bool TPDFMappedFile::CopyTo(std::ostream& out, size_t length) const {
  if (length > FLength) return false;
  std::vector<char> buffer(size_t(1) << 20);
  size_t done = 0;
  while (done < length) {
    const size_t want = std::min(buffer.size(), length - done);
    const ssize_t got = ::pread(FFd, buffer.data(), want, off_t(done));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    out.write(buffer.data(), std::streamsize(got));
    if (!out) return false;
    done += size_t(got);
  }
  return !Changed();
}

}  // namespace tessaly
