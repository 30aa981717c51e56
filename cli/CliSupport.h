// Pieces every tessaly-cli command shares: exit codes, engine error messages,
// password files, JSON and terminal text, and the input-equals-output check.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tessaly {
class TDovudiPDFLibrary1112;
}

namespace tessaly::cli {

constexpr int kExitOkay = 0;
constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;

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
// Loads `file` into the facade; answers an exit code on failure.
std::optional<int> LoadInput(TDovudiPDFLibrary1112& pdf, const std::string& file, const std::string& password);
// A JSON string literal; bytes that are not UTF-8 become U+FFFD so the output stays valid.
std::string JsonString(std::string_view text);
// Text for a terminal: control bytes of document data are shown as '?'.
std::string Printable(std::string_view text);
// Whether two paths name the same file (also through links and relative paths).
bool SameFile(const std::string& a, const std::string& b);

}  // namespace tessaly::cli
