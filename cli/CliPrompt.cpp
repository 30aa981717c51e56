#include "CliPrompt.h"

#include <termios.h>
#include <unistd.h>

#include <cstdio>

#include "CliLimits.h"

namespace tessaly::cli {

bool CanPrompt() { return isatty(STDIN_FILENO) == 1; }

std::optional<std::string> PromptSecret(const std::string& prompt) {
  if (!CanPrompt()) return std::nullopt;
  std::fputs(prompt.c_str(), stderr);
  std::fflush(stderr);
  termios saved{};
  const bool quiet = tcgetattr(STDIN_FILENO, &saved) == 0;
  if (quiet) {
    termios silent = saved;
    silent.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    silent.c_lflag |= ECHONL;
    tcsetattr(STDIN_FILENO, TCSAFLUSH, &silent);
  }
  std::string line;
  bool ended = false;
  char c = 0;
  while (line.size() <= kMaxPasswordFileBytes) {
    const ssize_t got = read(STDIN_FILENO, &c, 1);
    if (got != 1) {
      ended = line.empty();
      break;
    }
    if (c == '\n') break;
    line += c;
  }
  if (quiet) tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved);
  if (ended) return std::nullopt;
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

}  // namespace tessaly::cli
