// The input of a command: a file by name or standard input, loaded into the facade with
// its pages left as they are, and what can be told about it when the engine refuses it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace tessaly {
class TDovudiPDFLibrary1112;
class TPDFDocument;
}  // namespace tessaly

namespace tessaly::cli {

class Input {
 public:
  // "-" names standard input.
  explicit Input(std::string name) : FName(std::move(name)) {}
  const std::string& Name() const { return FName; }
  bool IsStandardInput() const { return FName == "-"; }
  // The name for messages.
  std::string Shown() const { return IsStandardInput() ? "standard input" : FName; }
  // Reads standard input into memory when it is the input (up to kMaxStandardInputBytes);
  // false, with a message, when it cannot be read or is larger.
  bool ReadStandardInput();
  // Standard input's bytes (empty for a named file).
  const std::string& Bytes() const { return FBytes; }
  // Why this input cannot be a PDF as far as can be told without parsing it: no such file, a
  // folder, an unreadable or empty file, no "%PDF-" header anywhere in it. Empty when none
  // of these is the case.
  std::string Problem() const;

 private:
  std::string FName;
  std::string FBytes;
};

// What a command does with the pages it loads.
enum class PageUse { Untouched, Drawing };

// Loads `input` with `password` into `pdf`. Commands that only read or copy documents leave
// every page as it is; drawing commands get pages prepared for drawing. On failure prints why
// and answers the exit code.
std::optional<int> LoadInput(TDovudiPDFLibrary1112& pdf, const Input& input,
                             const std::string& password, PageUse use = PageUse::Untouched);

// The facade's answer for a password that does not open the file.
constexpr int32_t kCodeWrongPassword = 404;

// Whether a job that `input` refused with `code` may run again with a password asked for on
// the terminal: the file wants one (code 404), none was given on the command line (or the
// one asked for was wrong, up to three tries) and a terminal can be asked. Sets `password`
// and counts the tries in `asked`.
bool AskAfterRefusal(int32_t code, const Input& input, std::optional<std::string>& password,
                     int& asked);

// LoadInput, asking for the password when the file needs one and none was given
// (AskAfterRefusal); `password` then holds the one that opened it.
std::optional<int> LoadInputAsking(TDovudiPDFLibrary1112& pdf, const Input& input,
                                   std::optional<std::string>& password,
                                   PageUse use = PageUse::Untouched);

// The pages the page tree actually holds, whatever the root's /Count claims: looked up in
// order until the first that is not found (never more than the file has objects).
int32_t PagesFound(TPDFDocument& doc);

}  // namespace tessaly::cli
