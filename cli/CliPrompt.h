// Asking for a secret on the terminal, without echo, as login programs do.
#pragma once

#include <optional>
#include <string>

namespace tessaly::cli {

// Whether standard input is a terminal a person can answer on.
bool CanPrompt();
// Writes `prompt` to the terminal, reads one line with echo off and restores the
// terminal, also when the read fails. None when standard input is no terminal or
// nothing could be read (end of input).
std::optional<std::string> PromptSecret(const std::string& prompt);

}  // namespace tessaly::cli
