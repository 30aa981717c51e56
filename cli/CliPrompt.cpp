#include "CliPrompt.h"

#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "CliLimits.h"
#include "CliMessages.h"
#include "CliSignals.h"

namespace tessaly::cli {

bool CanPrompt() { return ::isatty(0) && ::isatty(2) && !CapturingMessages(); }

std::optional<std::string> PromptSecret(const std::string& question) {
  // Echo goes off before the question shows, and what was typed ahead stays: an answer
  // typed as soon as the question appears (a quick typist, a script) is neither shown nor
  // lost.
  termios saved{};
  const bool haveState = ::tcgetattr(0, &saved) == 0;
  if (haveState) {
    termios quiet = saved;
    quiet.c_lflag &= ~tcflag_t(ECHO);
    quiet.c_lflag |= ECHONL;
    RestoreTerminalOnInterrupt(&saved);
    ::tcsetattr(0, TCSANOW, &quiet);
  }
  std::fputs(question.c_str(), stderr);
  std::fflush(stderr);
  std::string line;
  bool ended = false;
  while (line.size() <= kMaxPasswordFileBytes) {
    char c = 0;
    const ssize_t n = ::read(0, &c, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    if (c == '\n') {
      ended = true;
      break;
    }
    line += c;
  }
  if (haveState) {
    ::tcsetattr(0, TCSANOW, &saved);
    RestoreTerminalOnInterrupt(nullptr);
  }
  if (!ended) {
    std::fputs("\n", stderr);
    return std::nullopt;
  }
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

}  // namespace tessaly::cli
