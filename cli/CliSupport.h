// Pieces every tessaly-cli command shares: exit codes, option scanning, failure messages,
// JSON and terminal text, and the same-file check.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tessaly::cli {

constexpr int kExitOkay = 0;
constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;

// A command line after the command name: the input files and the options given.
struct CommandLine {
  std::vector<std::string> Files;
  std::map<std::string, std::string> Values;  // option -> value; "--output" is kept as "-o"
  std::map<std::string, std::vector<std::string>> Repeated;  // every value of a repeatable option
  std::optional<std::string> Value(const std::string& option) const;
  std::vector<std::string> AllValues(const std::string& option) const {
    auto hit = Repeated.find(option);
    return hit != Repeated.end() ? hit->second : std::vector<std::string>();
  }
  bool Has(const std::string& option) const { return Values.count(option) > 0; }
};
// Reads argv[2..]. Each of `valueOptions` takes one value ("--name value" or
// "--name=value") and may be given once, or any number of times when listed with "..."
// after its name ("--crl..."; AllValues has them in order); `flags` take none; "-" alone is a file (standard
// input); after "--" everything is a file. Answers the message for a line that cannot be used.
std::optional<std::string> ScanCommandLine(int argc, char** argv, const std::vector<std::string>& valueOptions,
                                           const std::vector<std::string>& flags, CommandLine& line);

// ScanCommandLine for `command`, which takes exactly one input file and, when `needsOutput`,
// "-o OUT". A line that cannot be used is a usage error (printed with the command's usage);
// answers its exit code.
std::optional<int> ParseCommand(const std::string& command, int argc, char** argv,
                                const std::vector<std::string>& valueOptions, const std::vector<std::string>& flags,
                                bool needsOutput, CommandLine& line);

// Prints "tessaly-cli: SUBJECT: CAUSE" (the subject made printable) and answers kExitFailure;
// a batch collects the line with the rest of its file's messages (CliMessages.h).
int Fail(const std::string& subject, const std::string& cause);

// A JSON string literal; bytes that are not UTF-8 become U+FFFD so the output stays valid.
std::string JsonString(std::string_view text);
// Text for a terminal: control bytes of document data are shown as '?'.
std::string Printable(std::string_view text);
// The system's text for an errno value. Safe on any thread (std::strerror may share its
// buffer between threads, and a batch reads files on several at once).
std::string ErrorText(int error);
// Whether two paths name the same file (also through links and relative paths).
bool SameFile(const std::string& a, const std::string& b);

}  // namespace tessaly::cli
