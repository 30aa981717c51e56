/*
 * Obtains a password from an option's value or from the first line of a file, and accepts it only
 * as UTF-8. ReadSecret chooses the source and checks the text; ReadPasswordFile does the bounded
 * reading and prints its own failures, so its caller only passes on the exit code.
 */
#include "CliPasswords.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "CliLimits.h"
#include "CliUsage.h"
#include "core/DovudiPDFLibraryText.h"

namespace tessaly::cli {

namespace {

// Whether `text` is well-formed UTF-8 (a leading byte-order mark is allowed and dropped
// by the conversion, as any text editor's mark should be).
bool IsUTF8(const std::string& text) {
  std::string_view body = text;
  if (body.substr(0, 3) == "\xEF\xBB\xBF") body.remove_prefix(3);
  // Text is well formed exactly when repairing it changes nothing beyond dropping the mark.
  return RepairUTF8(text) == body;
}

// Reads up to `limit` bytes of an open file; false with errno set on a read error.
bool ReadAtMost(int fd, size_t limit, std::string& bytes, bool& atEnd) {
  bytes.assign(limit, '\0');
  size_t got = 0;
  atEnd = false;
  while (got < limit) {
    // A pipe may deliver fewer bytes than asked for, so reading goes on behind what has arrived
    // until the limit or the end.
    ssize_t n = ::read(fd, bytes.data() + got, limit - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) {
      // Set only by a read of zero bytes. A file of exactly `limit` bytes ends the loop first, so
      // 4096 bytes without a line end are refused by the caller.
      atEnd = true;
      break;
    }
    got += size_t(n);
  }
  bytes.resize(got);
  return true;
}

}  // namespace

bool ReadPasswordFile(const std::string& path, std::string& password) {
  password.clear();
  const std::string what = "password file " + path;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) {
    const int error = errno;
    Fail(what, error == ENOENT ? "no such file" : std::string("cannot be read: ") + ErrorText(error));
    return false;
  }
  struct stat status {};
  // A folder can be opened for reading and would fail only at the read, with a less clear message.
  if (::fstat(fd, &status) == 0 && S_ISDIR(status.st_mode)) {
    ::close(fd);
    Fail(what, "is a folder, not a file");
    return false;
  }
  std::string bytes;
  bool atEnd = false;
  const bool read = ReadAtMost(fd, kMaxPasswordFileBytes, bytes, atEnd);
  // Saved before close, which may overwrite errno.
  const int error = errno;
  ::close(fd);
  if (!read) {
    Fail(what, std::string("cannot be read: ") + ErrorText(error));
    return false;
  }
  const size_t lineEnd = bytes.find('\n');
  if (lineEnd == std::string::npos && !atEnd) {
    Fail(what, "its first line does not end within " + std::to_string(kMaxPasswordFileBytes / 1024) +
                   " KiB; a password file holds the password on its first line");
    return false;
  }
  password = bytes.substr(0, lineEnd);
  // "abc\r\n" gives "abc". Without a line feed the whole file is the password, and a final
  // carriage return is kept.
  if (lineEnd != std::string::npos && !password.empty() && password.back() == '\r') password.pop_back();
  return true;
}

std::optional<int> ReadSecret(const std::string& command, const CommandLine& line, const std::string& option,
                              const std::string& fileOption, std::optional<std::string>& secret) {
  // Left without a value when neither option is given, which differs from an empty password.
  secret.reset();
  const std::optional<std::string> direct = line.Value(option);
  const std::optional<std::string> file = line.Value(fileOption);
  if (direct && file) return UsageError(command, option + " and " + fileOption + " exclude each other");
  if (direct) {
    if (!IsUTF8(*direct)) return Fail(option, "is not valid UTF-8 text; passwords are taken as UTF-8");
    secret = direct;
  }
  if (file) {
    std::string text;
    if (!ReadPasswordFile(*file, text)) return kExitFailure;
    if (!IsUTF8(text))
      return Fail("password file " + *file, "its first line is not valid UTF-8 text; passwords are taken as UTF-8");
    secret = std::move(text);
  }
  return std::nullopt;
}

}  // namespace tessaly::cli
