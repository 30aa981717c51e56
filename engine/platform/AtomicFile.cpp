#include "platform/AtomicFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "platform/SecureRandom.h"

namespace tessaly {

namespace {

constexpr size_t kBufferSize = 1 << 20;
constexpr int kNameAttempts = 16;
constexpr uint64_t kWritebackStep = 8 << 20;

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
}

TAtomicFileOpen TAtomicFile::Open(const std::string& keep) {
  Discard();
  struct stat target {};
  bool exists = ::stat(FTarget.c_str(), &target) == 0;
  struct stat link {};
  if (::lstat(FTarget.c_str(), &link) == 0 && S_ISLNK(link.st_mode) && exists) {
    // A link stays a link: the file it leads to is the one replaced.
    char resolved[PATH_MAX];
    if (!::realpath(FTarget.c_str(), resolved)) return afCannotCreate;
    FTarget = resolved;
  }
  if (exists) {
    if (S_ISDIR(target.st_mode)) return afNotReplaceable;
    struct stat kept {};
    if (!keep.empty() && ::stat(keep.c_str(), &kept) == 0 && kept.st_dev == target.st_dev &&
        kept.st_ino == target.st_ino)
      return afNotReplaceable;
    // A file without write permission counts as read-only even for a superuser.
    if (::access(FTarget.c_str(), W_OK) != 0 || (target.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0)
      return afNotReplaceable;
  }
  const std::string folder = FolderOf(FTarget);
  const size_t slash = FTarget.rfind('/');
  const std::string name = slash == std::string::npos ? FTarget : FTarget.substr(slash + 1);
  for (int attempt = 0; attempt < kNameAttempts && FFd < 0; ++attempt) {
    FTemporary = folder + "/." + name + "." + RandomHex(6) + ".part";
    FFd = ::open(FTemporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (FFd < 0 && errno != EEXIST) break;
  }
  if (FFd < 0) {
    FTemporary.clear();
    return afCannotCreate;
  }
  // The replacement keeps the permissions of the file it replaces.
  if (exists) ::fchmod(FFd, target.st_mode & 07777);
  FBuffer = std::make_unique<TFileBuffer>(FFd);
  FStream.rdbuf(FBuffer.get());
  FStream.clear();
  return afOpened;
}

bool TAtomicFile::Commit() {
  if (FFd < 0 || FCommitted) return false;
  FStream.flush();
  bool ok = !FStream.fail() && FBuffer->Flush() && !FBuffer->Failed();
  ok = ok && (!FSyncToDisk || ::fsync(FFd) == 0);
  ok = ::close(FFd) == 0 && ok;
  FFd = -1;
  ok = ok && ::rename(FTemporary.c_str(), FTarget.c_str()) == 0;
  if (!ok) {
    Discard();
    return false;
  }
  FTemporary.clear();
  FCommitted = true;
  if (FSyncToDisk) SyncFolder(FolderOf(FTarget));
  return true;
}

}  // namespace tessaly
