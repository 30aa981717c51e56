// Asking for a password on the terminal, without echo, when none was given.
#pragma once

#include <optional>
#include <string>

namespace tessaly::cli {

// Whether a password may be asked for: standard input and standard error are terminals and
// no batch is running (its workers share the terminal).
bool CanPrompt();

// Prints `question` on standard error and reads one line from the terminal with echo off
// (restored afterwards, also after Ctrl-C). None when the line cannot be read (end of input)
// or is longer than a password file may be.
std::optional<std::string> PromptSecret(const std::string& question);

}  // namespace tessaly::cli
