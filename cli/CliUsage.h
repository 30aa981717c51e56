// The help texts of tessaly-cli: the overview of all commands and the usage of each one.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

namespace tessaly::cli {

// The list of commands with one line each, and how to get more.
extern const char* const kOverview;
bool IsCommand(std::string_view command);

// The options a command's parser takes, made from the same table as its usage line (the
// batch options --output-dir, --jobs and --recursive are added by the batch parser).
struct CommandOptions {
  std::vector<std::string> Values;  // take one value each
  std::vector<std::string> Flags;
};
// None for a command whose usage is written out by hand.
const CommandOptions& OptionsOf(std::string_view command);
// Prints "Usage: tessaly-cli COMMAND ..." with the options of that command (the overview
// when `command` is none of them).
void PrintUsage(std::FILE* to, std::string_view command);
// Prints "tessaly-cli: MESSAGE" and the usage of `command` (the overview when it is not a
// command) on standard error; answers kExitUsage.
int UsageError(std::string_view command, const std::string& message);

}  // namespace tessaly::cli
