// Pieces every tessaly-cli command shares: exit codes, engine error messages,
// password files, JSON and terminal text, and the input-equals-output check.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tessaly {
class TDovudiPDFLibrary1112;
}

namespace tessaly::cli {

constexpr int kExitOkay = 0;
constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;

// A command line after the command name: the input files and the options given.
struct CommandLine {
  std::vector<std::string> Files;
  std::map<std::string, std::string> Values;  // option -> value; "--output" is kept as "-o"
  std::optional<std::string> Value(const std::string& option) const;
};
// Reads argv[2..]. Each of `valueOptions` takes one value ("--name value" or
// "--name=value") and may be given once; `flags` take none; after "--" everything is a
// file. Answers the message for a line that cannot be used.
std::optional<std::string> ScanCommandLine(int argc, char** argv, const std::vector<std::string>& valueOptions,
                                           const std::vector<std::string>& flags, CommandLine& line);

// A short text for an engine error code.
std::string DescribeEngineCode(int32_t code);
// Prints "tessaly-cli: WHAT FILE: engine error CODE (text)" and answers kExitFailure.
int EngineFailure(const std::string& what, const std::string& file, int32_t code);
// The first line of a file, without its line end; false (with a message that
// never holds the secret) when the file cannot be read.
bool ReadFirstLine(const std::string& path, std::string& line);
// The password given directly or as the first line of `passwordFile`; false
// (with a message) when that file cannot be read.
bool ReadPassword(const std::optional<std::string>& password, const std::optional<std::string>& passwordFile,
                  std::string& out);
// Loads `file` into the facade with the password given directly or as the first line
// of `passwordFile`; answers an exit code on failure.
std::optional<int> LoadInput(TDovudiPDFLibrary1112& pdf, const std::string& file,
                             const std::optional<std::string>& password,
                             const std::optional<std::string>& passwordFile);
// A JSON string literal; bytes that are not UTF-8 become U+FFFD so the output stays valid.
std::string JsonString(std::string_view text);
// Text for a terminal: control bytes of document data are shown as '?'.
std::string Printable(std::string_view text);
// Whether two paths name the same file (also through links and relative paths).
bool SameFile(const std::string& a, const std::string& b);

}  // namespace tessaly::cli
