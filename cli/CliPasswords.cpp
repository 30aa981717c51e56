#include "CliPasswords.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

#include "CliLimits.h"
#include "CliPrompt.h"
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

using Clock = std::chrono::steady_clock;
constexpr int kPollMilliseconds = 100;

// Waits until `fd` may have data, or a short while (a pipe's writer leaving is not always
// reported, but the next read sees it); false once `deadline` has passed.
bool WaitForData(int fd, Clock::time_point deadline) {
  if (Clock::now() >= deadline) return false;
  pollfd wait{fd, POLLIN, 0};
  ::poll(&wait, 1, kPollMilliseconds);
  return true;
}

// Waits until a FIFO has data or a writer came and went; false once `deadline` has passed.
bool WaitForWriter(int fd, Clock::time_point deadline) {
  while (Clock::now() < deadline) {
    pollfd wait{fd, POLLIN, 0};
    if (::poll(&wait, 1, kPollMilliseconds) > 0) return true;
  }
  return false;
}

// Reads a file opened without blocking up to its first line end, its end or `limit` bytes,
// waiting for data at most until `deadline`; false with errno set on a read error
// (ETIMEDOUT when the time ran out). `atEnd` tells whether the file's end was met.
bool ReadFirstLine(int fd, size_t limit, Clock::time_point deadline, std::string& bytes,
                   bool& atEnd) {
  bytes.clear();
  atEnd = false;
  char chunk[512];
  while (bytes.size() < limit && bytes.find('\n') == std::string::npos) {
    const ssize_t n = ::read(fd, chunk, std::min(sizeof chunk, limit - bytes.size()));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) {
      if (!WaitForData(fd, deadline)) {
        errno = ETIMEDOUT;
        return false;
      }
      continue;
    }
    if (n < 0) return false;
    if (n == 0) {
      atEnd = true;
      break;
    }
    bytes.append(chunk, size_t(n));
  }
  return true;
}

// Prints why a password cannot be had; answers false.
bool Refuse(const std::string& what, const std::string& cause) {
  Fail(what, cause);
  return false;
}

// The first line of `bytes` (read up to a line end, their end, or the size bound) without
// its line end ("\n" or "\r\n"); refused when no line end came before the bound.
bool TakeFirstLine(const std::string& what, const std::string& bytes, bool atEnd,
                   std::string& password) {
  const size_t lineEnd = bytes.find('\n');
  if (lineEnd == std::string::npos && !atEnd)
    return Refuse(what, "its first line does not end within " +
                            std::to_string(kMaxPasswordFileBytes / 1024) +
                            " KiB; a password file holds the password on its first line");
  password = bytes.substr(0, lineEnd);
  if (lineEnd != std::string::npos && !password.empty() && password.back() == '\r')
    password.pop_back();
  return true;
}

// Standard input is shared with the caller: it is never made non-blocking, each read waits
// for data first (with the same deadline as a password file).
bool ReadPasswordFromStandardInput(std::string& password) {
  const std::string what = "the password on standard input";
  if (CanPrompt()) {
    std::optional<std::string> typed = PromptSecret("Password: ");
    if (!typed) return Refuse(what, "none was typed");
    password = std::move(*typed);
    return true;
  }
  const Clock::time_point deadline = Clock::now() + std::chrono::seconds(kPasswordFileSeconds);
  std::string bytes;
  bool atEnd = false;
  char chunk[512];
  while (bytes.size() < kMaxPasswordFileBytes && bytes.find('\n') == std::string::npos) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    pollfd wait{0, POLLIN, 0};
    if (left <= 0 || ::poll(&wait, 1, int(left)) == 0)
      return Refuse(what, "gave no complete first line within " +
                              std::to_string(kPasswordFileSeconds) + " seconds");
    const ssize_t n =
        ::read(0, chunk, std::min(sizeof chunk, kMaxPasswordFileBytes - bytes.size()));
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n < 0) return Refuse(what, std::string("cannot be read: ") + ErrorText(errno));
    if (n == 0) {
      atEnd = true;
      break;
    }
    bytes.append(chunk, size_t(n));
  }
  return TakeFirstLine(what, bytes, atEnd, password);
}

// Whether standard input is wanted by more than `fileOption`: as the input file or by
// another password file option.
bool StandardInputShared(const CommandLine& line, const std::string& fileOption) {
  for (const std::string& file : line.Files)
    if (file == "-") return true;
  for (const auto& [option, value] : line.Values) {
    const bool passwordFile =
        option.size() > 5 && option.compare(option.size() - 5, 5, "-file") == 0;
    if (passwordFile && option != fileOption && value == "-") return true;
  }
  return false;
}

}  // namespace

bool ReadPasswordFile(const std::string& path, std::string& password) {
  password.clear();
  if (path == "-") return ReadPasswordFromStandardInput(password);
  const std::string what = "password file " + path;
  // Opened without waiting for a writer (a FIFO) or a carrier (a terminal); every wait
  // below ends at the deadline.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  const Clock::time_point deadline = Clock::now() + std::chrono::seconds(kPasswordFileSeconds);
  if (fd < 0) {
    const int error = errno;
    Fail(what,
         error == ENOENT ? "no such file" : std::string("cannot be read: ") + ErrorText(error));
    return false;
  }
  struct stat status {};
  if (::fstat(fd, &status) == 0 && S_ISDIR(status.st_mode)) {
    ::close(fd);
    Fail(what, "is a folder, not a file");
    return false;
  }
  std::string bytes;
  bool atEnd = false;
  // A FIFO without a writer reads as empty: one must have come (and written, or gone again).
  if (S_ISFIFO(status.st_mode) && !WaitForWriter(fd, deadline)) {
    ::close(fd);
    Fail(what, "is a pipe that no program wrote a password to within " +
                   std::to_string(kPasswordFileSeconds) + " seconds");
    return false;
  }
  const bool read = ReadFirstLine(fd, kMaxPasswordFileBytes, deadline, bytes, atEnd);
  const int error = errno;
  ::close(fd);
  if (!read && error == ETIMEDOUT) {
    Fail(what,
         "gave no complete first line within " + std::to_string(kPasswordFileSeconds) + " seconds");
    return false;
  }
  if (!read) {
    Fail(what, std::string("cannot be read: ") + ErrorText(error));
    return false;
  }
  return TakeFirstLine(what, bytes, atEnd, password);
}

std::optional<int> ReadSecret(const std::string& command, const CommandLine& line,
                              const std::string& option, const std::string& fileOption,
                              std::optional<std::string>& secret) {
  secret.reset();
  const std::optional<std::string> direct = line.Value(option);
  const std::optional<std::string> file = line.Value(fileOption);
  if (direct && file)
    return UsageError(command, option + " and " + fileOption + " exclude each other");
  if (direct) {
    if (!IsUTF8(*direct))
      return Fail(option, "is not valid UTF-8 text; passwords are taken as UTF-8");
    secret = direct;
  }
  if (file == "-" && StandardInputShared(line, fileOption))
    return UsageError(command,
                      fileOption + " - reads standard input, which another argument reads already");
  if (file) {
    std::string text;
    if (!ReadPasswordFile(*file, text)) return kExitFailure;
    if (!IsUTF8(text))
      return Fail(
          *file == "-" ? std::string("the password on standard input") : "password file " + *file,
          "its first line is not valid UTF-8 text; passwords are taken as UTF-8");
    secret = std::move(text);
  }
  return std::nullopt;
}

}  // namespace tessaly::cli

namespace tessaly::cli {

bool AskForPassword(const std::string& shown, bool again, std::string& password) {
  if (!CanPrompt()) return false;
  std::optional<std::string> typed = PromptSecret(
      again ? "Wrong password; again for " + shown + ": " : "Password for " + shown + ": ");
  if (!typed) return false;
  password = std::move(*typed);
  return true;
}

std::optional<int> AskForNewSecret(const std::string& what, std::optional<std::string>& secret) {
  std::optional<std::string> first = PromptSecret(what + ": ");
  if (!first) return Fail(what, "none was typed");
  std::optional<std::string> second = PromptSecret(what + " again: ");
  if (!second || *first != *second) return Fail(what, "the two entries differ; nothing written");
  if (!IsUTF8(*first)) return Fail(what, "is not valid UTF-8 text; passwords are taken as UTF-8");
  secret = std::move(first);
  return std::nullopt;
}

}  // namespace tessaly::cli
