#include "platform/AtomicFile.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string_view>

#include "platform/SecureRandom.h"

namespace tessaly {

namespace {

constexpr size_t kBufferSize = 1 << 20;
constexpr int kNameAttempts = 16;
constexpr uint64_t kWritebackStep = 8 << 20;
constexpr int kReaderPollMilliseconds = 50;

std::string FolderOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string RandomHex(size_t bytes) {
  const std::string raw = SecureRandomBytes(bytes);
  static const char kDigits[] = "0123456789abcdef";
  std::string hex;
  for (unsigned char c : raw) {
    hex += kDigits[c >> 4];
    hex += kDigits[c & 15];
  }
  return hex;
}

// The descriptor a path names when it is one of this process's open descriptors
// (/dev/fd/N, /dev/stdin, /dev/stdout, /dev/stderr, /proc/self/fd/N, /proc/PID/fd/N with
// this process's PID). Writing goes to that very descriptor, so pipes and sockets work and
// a file keeps the position the caller's redirection gave it.
std::optional<int> OwnDescriptor(std::string_view path) {
  if (path == "/dev/stdin") return 0;
  if (path == "/dev/stdout") return 1;
  if (path == "/dev/stderr") return 2;
  std::string_view number;
  const std::string own = "/proc/" + std::to_string(::getpid()) + "/fd/";
  for (std::string_view prefix :
       {std::string_view("/dev/fd/"), std::string_view("/proc/self/fd/"), std::string_view(own)})
    if (path.substr(0, prefix.size()) == prefix) number = path.substr(prefix.size());
  int fd = -1;
  const auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), fd);
  if (number.empty() || error != std::errc() || end != number.data() + number.size() || fd < 0)
    return std::nullopt;
  return fd;
}

// Whether a path names an open descriptor of some process (which the folder it seems to
// lie in cannot take a temporary file beside).
bool NamesDescriptor(std::string_view path) {
  if (OwnDescriptor(path)) return true;
  if (path.substr(0, 6) != "/proc/") return false;
  const size_t fd = path.find("/fd/");
  return fd != std::string_view::npos && path.find('/', fd + 4) == std::string_view::npos;
}

// Opens a FIFO for writing, waiting a bounded time for a program that reads from it:
// a plain open would wait for ever, and an open that does not wait fails at once when
// the reader starts a moment later.
int OpenFifo(const std::string& path, int waitMilliseconds) {
  for (int waited = 0;; waited += kReaderPollMilliseconds) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd >= 0) {
      // From here on writes wait for the reader, as they would for any pipe.
      ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
      return fd;
    }
    if (errno != ENXIO || waited >= waitMilliseconds) return -1;
    ::poll(nullptr, 0, kReaderPollMilliseconds);
  }
}

// Connects to a listening Unix socket.
int ConnectSocket(const std::string& path) {
  sockaddr_un address{};
  if (path.size() >= sizeof address.sun_path) return -1;
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Makes the renamed file durable too: the folder's entry is what the rename changed.
void SyncFolder(const std::string& folder) {
  int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

}  // namespace

// ---------------------------------------------------------------- buffer

// The buffer is left uninitialised: a small file touches only the pages it fills.
TAtomicFile::TFileBuffer::TFileBuffer(int fd) : FFd(fd), FBuffer(new char[kBufferSize]) {
  setp(FBuffer.get(), FBuffer.get() + kBufferSize);
}

bool TAtomicFile::TFileBuffer::WriteAll(const char* data, size_t size) {
  while (size > 0 && !FFailed) {
    ssize_t written = ::write(FFd, data, size);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) {
      FFailed = true;
      break;
    }
    data += written;
    size -= size_t(written);
    FWritten += uint64_t(written);
  }
#ifdef SYNC_FILE_RANGE_WRITE
  // Starts writing finished parts to the disk while the rest is still being made, so
  // the sync before the rename has little left to wait for.
  if (FWritten - FStarted >= kWritebackStep) {
    ::sync_file_range(FFd, off64_t(FStarted), off64_t(FWritten - FStarted), SYNC_FILE_RANGE_WRITE);
    FStarted = FWritten;
  }
#endif
  return !FFailed;
}

bool TAtomicFile::TFileBuffer::Flush() {
  const size_t pending = size_t(pptr() - pbase());
  bool ok = WriteAll(pbase(), pending);
  setp(FBuffer.get(), FBuffer.get() + kBufferSize);
  return ok;
}

TAtomicFile::TFileBuffer::int_type TAtomicFile::TFileBuffer::overflow(int_type ch) {
  if (!Flush()) return traits_type::eof();
  if (!traits_type::eq_int_type(ch, traits_type::eof())) {
    *pptr() = traits_type::to_char_type(ch);
    pbump(1);
  }
  return traits_type::not_eof(ch);
}

std::streamsize TAtomicFile::TFileBuffer::xsputn(const char* data, std::streamsize size) {
  if (size <= 0) return 0;
  const size_t room = size_t(epptr() - pptr());
  if (size_t(size) <= room) {
    std::memcpy(pptr(), data, size_t(size));
    pbump(int(size));
    return size;
  }
  // Large pieces go straight to the file rather than through the buffer.
  if (!Flush() || !WriteAll(data, size_t(size))) return 0;
  return size;
}

// ---------------------------------------------------------------- file

TAtomicFile::TAtomicFile(std::string target) : FTarget(std::move(target)) {}

TAtomicFile::~TAtomicFile() {
  if (!FCommitted) Discard();
}

void TAtomicFile::Discard() {
  FStream.rdbuf(nullptr);
  FBuffer.reset();
  if (FFd >= 0) {
    ::close(FFd);
    FFd = -1;
  }
  if (!FTemporary.empty()) {
    ::unlink(FTemporary.c_str());
    FTemporary.clear();
  }
  FRegistered.Release();
  FDirect = false;
}

TAtomicFileOpen TAtomicFile::Open(const std::string& keep) {
  Discard();
  struct stat target {};
  const bool exists = ::stat(FTarget.c_str(), &target) == 0;
  if (exists) {
    if (S_ISDIR(target.st_mode)) return afNotReplaceable;
    struct stat kept {};
    if (!keep.empty() && ::stat(keep.c_str(), &kept) == 0 && kept.st_dev == target.st_dev &&
        kept.st_ino == target.st_ino)
      return afNotReplaceable;
    // A file without write permission counts as read-only even for a superuser.
    if (::access(FTarget.c_str(), W_OK) != 0 ||
        (target.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0)
      return afNotReplaceable;
    if (!S_ISREG(target.st_mode) || NamesDescriptor(FTarget)) return OpenDirect(target.st_mode);
  }
  struct stat link {};
  if (exists && ::lstat(FTarget.c_str(), &link) == 0 && S_ISLNK(link.st_mode)) {
    // A link stays a link: the file it leads to is the one replaced.
    char resolved[PATH_MAX];
    if (!::realpath(FTarget.c_str(), resolved)) return afCannotCreate;
    FTarget = resolved;
  }
  return OpenTemporary(exists, target.st_mode);
}

TAtomicFileOpen TAtomicFile::OpenTemporary(bool exists, unsigned mode) {
  const std::string folder = FolderOf(FTarget);
  const size_t slash = FTarget.rfind('/');
  const std::string name = slash == std::string::npos ? FTarget : FTarget.substr(slash + 1);
  const std::string shortName = name.substr(0, kTemporaryNameBytes);
  for (int attempt = 0; attempt < kNameAttempts && FFd < 0; ++attempt) {
    FTemporary = folder + "/." + shortName + "." + RandomHex(6) + ".part";
    // Known before it exists: a signal from now on removes it.
    FRegistered.Hold(FTemporary);
    FFd = ::open(FTemporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (FFd < 0 && errno != EEXIST) break;
  }
  if (FFd < 0) {
    FTemporary.clear();
    FRegistered.Release();
    return afCannotCreate;
  }
  // The replacement keeps the permissions of the file it replaces.
  if (exists) ::fchmod(FFd, mode & 07777);
  StartStream();
  return afOpened;
}

TAtomicFileOpen TAtomicFile::OpenDirect(unsigned mode) {
  if (const std::optional<int> own = OwnDescriptor(FTarget)) {
    FFd = ::fcntl(*own, F_DUPFD_CLOEXEC, 3);
  } else if (S_ISFIFO(mode)) {
    FFd = OpenFifo(FTarget, kReaderWaitMilliseconds);
  } else if (S_ISSOCK(mode)) {
    FFd = ConnectSocket(FTarget);
  } else {
    // A regular file reached through another process's descriptor is written anew.
    FFd = ::open(FTarget.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC | (S_ISREG(mode) ? O_TRUNC : 0));
  }
  if (FFd < 0)
    return errno == EACCES || errno == EPERM || errno == EROFS ? afNotReplaceable : afCannotCreate;
  FDirect = true;
  StartStream();
  return afOpened;
}

void TAtomicFile::StartStream() {
  FBuffer = std::make_unique<TFileBuffer>(FFd);
  FStream.rdbuf(FBuffer.get());
  FStream.clear();
}

bool TAtomicFile::Commit() {
  if (FFd < 0 || FCommitted) return false;
  FStream.flush();
  bool ok = !FStream.fail() && FBuffer->Flush() && !FBuffer->Failed();
  if (FDirect) {
    // Nothing to sync or rename: the bytes are where they belong.
    ok = ::close(FFd) == 0 && ok;
    FFd = -1;
    FStream.rdbuf(nullptr);
    FBuffer.reset();
    FCommitted = ok;
    return ok;
  }
  ok = ok && (!FSyncToDisk || ::fsync(FFd) == 0);
  ok = ::close(FFd) == 0 && ok;
  FFd = -1;
  ok = ok && ::rename(FTemporary.c_str(), FTarget.c_str()) == 0;
  if (!ok) {
    Discard();
    return false;
  }
  FTemporary.clear();
  FRegistered.Release();
  FCommitted = true;
  if (FSyncToDisk) SyncFolder(FolderOf(FTarget));
  return true;
}

}  // namespace tessaly
