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
// Where the help is asked for: "--help" or "-h" in the place of an option (never as the value
// of one: "--owner -h" sets the owner password to "-h").
constexpr const char* kHelpOption = "--help";

// Why a command line cannot be used.
struct LineProblem {
  std::string Message;
  std::string UnknownOption;  // the option as given, when that is the problem
};

// Reads argv[2..] as getopt_long does. Each of `valueOptions` takes one value ("--name value"
// or "--name=value"; the next argument is the value whatever it looks like, "-h" and "--x"
// included) and may be given once, or any number of times when listed with "..." after its
// name ("--crl..."; AllValues has them in order); `flags` take none; "--help" and "-h" are kept as
// kHelpOption; "-" alone is a file (standard input); after "--" everything is a file.
std::optional<LineProblem> ScanArguments(int argc, char** argv,
                                         const std::vector<std::string>& valueOptions,
                                         const std::vector<std::string>& flags, CommandLine& line);
// ScanArguments answering only the message.
std::optional<std::string> ScanCommandLine(int argc, char** argv,
                                           const std::vector<std::string>& valueOptions,
                                           const std::vector<std::string>& flags,
                                           CommandLine& line);
// ScanArguments for `command` with its answer printed: an unknown option in one line naming
// it and "see tessaly-cli help COMMAND", another problem with the command's usage (both exit
// kExitUsage); a line asking for help prints the usage on standard output (exit 0). None when
// the line can be used.
std::optional<int> ScanCommand(const std::string& command, int argc, char** argv,
                               const std::vector<std::string>& valueOptions,
                               const std::vector<std::string>& flags, CommandLine& line);

// ScanCommand with the options of `command`'s table (OptionsOf, CliUsage.h).
std::optional<int> ScanCommand(const std::string& command, int argc, char** argv,
                               CommandLine& line);

// ScanCommand for `command`, which takes exactly one input file and, when `needsOutput`,
// "-o OUT". A line that cannot be used is a usage error (printed with the command's usage);
// answers its exit code.
std::optional<int> ParseCommand(const std::string& command, int argc, char** argv,
                                const std::vector<std::string>& valueOptions,
                                const std::vector<std::string>& flags, bool needsOutput,
                                CommandLine& line);
// ParseCommand with the options of `command`'s table.
std::optional<int> ParseCommand(const std::string& command, int argc, char** argv, bool needsOutput,
                                CommandLine& line);

// With --recursive in `line`: each input that is a folder is replaced by the files named
// *.pdf (any case) under it, sorted by path, at most kMaxFolderDepth folders deep (links to
// folders are not followed). Answers the message when a folder cannot be read, holds no
// PDF file, or holds more than kMaxFolderFiles.
std::optional<std::string> ExpandFolders(CommandLine& line);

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
