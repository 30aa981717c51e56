/*
 * Turns argv into a CommandLine and holds the small text and path helpers that commands share.
 * Control nests: ParseCommand calls ScanCommand, which calls ScanArguments; the innermost fills
 * the caller's `line` and prints nothing, while the outer two print the problem and answer an exit
 * code. An empty optional means carry on, and a held 0 still means stop, because help was printed.
 * ExpandFolders works on a line already scanned and rewrites its Files.
 */
#include "CliSupport.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "CliLimits.h"
#include "CliMessages.h"
#include "CliProgress.h"
#include "CliUsage.h"
#include "core/DovudiPDFLibraryText.h"

namespace tessaly::cli {

namespace fs = std::filesystem;

std::optional<std::string> CommandLine::Value(const std::string& option) const {
  auto found = Values.find(option);
  if (found == Values.end()) return std::nullopt;
  return found->second;
}

// Adds to `line` without clearing it, so it expects a fresh one; after a problem, `line` keeps
// what was read up to that point.
std::optional<LineProblem> ScanArguments(int argc, char** argv,
                                         const std::vector<std::string>& valueOptions,
                                         const std::vector<std::string>& flags, CommandLine& line) {
  auto listed = [](const std::vector<std::string>& list, const std::string& option) {
    return std::find(list.begin(), list.end(), option) != list.end();
  };
  auto problem = [](std::string message) { return LineProblem{std::move(message), {}}; };
  bool optionsEnded = false;
  for (int i = 2; i < argc; ++i) {
    std::string arg = argv[i];
    // An empty argument counts as a file too, and the test for it must come before arg[0] is
    // looked at.
    if (optionsEnded || arg.empty() || arg[0] != '-' || arg == "-") {
      line.Files.push_back(arg);
      continue;
    }
    if (arg == "--") {
      optionsEnded = true;
      continue;
    }
    if (arg == "--help" || arg == "-h") {
      // operator[] creates an empty entry, which is all Has needs; flags are recorded the same
      // way, so repeating one is harmless.
      line.Values[kHelpOption];
      continue;
    }
    std::optional<std::string> value;
    // Only the first '=' splits: "--field=A=B" gives the value "A=B", and "--field=" gives an
    // empty value without taking the next argument. "-o=x" is not split and ends as an unknown
    // option.
    if (size_t eq = arg.find('='); arg.rfind("--", 0) == 0 && eq != std::string::npos) {
      value = arg.substr(eq + 1);
      arg = arg.substr(0, eq);
    }
    // Renaming before the lookups makes "-o a --output b" count as given twice; messages still use
    // the spelling in `arg`.
    const std::string key = arg == "--output" ? "-o" : arg;
    if (listed(flags, key)) {
      if (value) return problem(arg + " takes no value");
      line.Values[key];
      continue;
    }
    const bool repeatable = listed(valueOptions, key + "...");
    if (!listed(valueOptions, key) && !repeatable) return LineProblem{"unknown option " + arg, arg};
    if (line.Values.count(key) && !repeatable)
      return problem(arg + " needs one value (given twice)");
    if (!value) {
      if (i + 1 >= argc) return problem(arg + " needs one value");
      value = std::string(argv[++i]);
    }
    // For a repeatable option Values keeps the last value and Repeated keeps all: "--crl a --crl
    // b" leaves "b" here and {a, b} there.
    line.Values[key] = *value;
    if (repeatable) line.Repeated[key].push_back(*value);
  }
  return std::nullopt;
}

std::optional<std::string> ScanCommandLine(int argc, char** argv,
                                           const std::vector<std::string>& valueOptions,
                                           const std::vector<std::string>& flags,
                                           CommandLine& line) {
  if (auto problem = ScanArguments(argc, argv, valueOptions, flags, line)) return problem->Message;
  return std::nullopt;
}

std::optional<int> ScanCommand(const std::string& command, int argc, char** argv,
                               const std::vector<std::string>& valueOptions,
                               const std::vector<std::string>& flags, CommandLine& line) {
  if (auto problem = ScanArguments(argc, argv, valueOptions, flags, line)) {
    if (problem->UnknownOption.empty()) return UsageError(command, problem->Message);
    PrintError("tessaly-cli: unknown option " + Printable(problem->UnknownOption) +
               "; see tessaly-cli help " + command);
    return kExitUsage;
  }
  // Help is looked at only after the whole line scanned without a problem, so "--help --bogus"
  // reports the unknown option. It comes before the callers' checks on files and -o, so help needs
  // neither.
  if (line.Has(kHelpOption)) {
    PrintUsage(stdout, command);
    return kExitOkay;
  }
  if (line.Has("--quiet")) HideProgress();
  return std::nullopt;
}

std::optional<int> ScanCommand(const std::string& command, int argc, char** argv,
                               CommandLine& line) {
  const CommandOptions& options = OptionsOf(command);
  return ScanCommand(command, argc, argv, options.Values, options.Flags, line);
}

std::optional<int> ParseCommand(const std::string& command, int argc, char** argv, bool needsOutput,
                                CommandLine& line) {
  const CommandOptions& options = OptionsOf(command);
  return ParseCommand(command, argc, argv, options.Values, options.Flags, needsOutput, line);
}

std::optional<int> ParseCommand(const std::string& command, int argc, char** argv,
                                const std::vector<std::string>& valueOptions,
                                const std::vector<std::string>& flags, bool needsOutput,
                                CommandLine& line) {
  // The test is whether a code is held, not its value: help answers 0 and must still end the
  // command.
  if (auto code = ScanCommand(command, argc, argv, valueOptions, flags, line)) return *code;
  if (line.Files.size() != 1) return UsageError(command, "expected exactly one input file");
  if (needsOutput && !line.Has("-o")) return UsageError(command, "missing -o OUT");
  return std::nullopt;
}

// Files is replaced only at the very end, so an error leaves `line` as it was. Inputs keep their
// given order with each folder's files in its place; a file reached twice stays in the list twice.
std::optional<std::string> ExpandFolders(CommandLine& line) {
  if (!line.Has("--recursive")) return std::nullopt;
  std::vector<std::string> files;
  for (const std::string& given : line.Files) {
    std::error_code ec;
    // A path that cannot be examined also lands here and stays in the list as a plain file name.
    if (given == "-" || !fs::is_directory(given, ec)) {
      files.push_back(given);
      continue;
    }
    std::vector<std::string> found;
    fs::recursive_directory_iterator walk(given, fs::directory_options::skip_permission_denied, ec);
    for (; !ec && walk != fs::recursive_directory_iterator(); walk.increment(ec)) {
      // Entries directly in the folder have depth 0. One at the limit is still listed but not
      // entered, and this must be said before the increment, which is what descends.
      if (walk.depth() >= kMaxFolderDepth) walk.disable_recursion_pending();
      std::string extension = walk->path().extension().string();
      // The cast matters: std::tolower is undefined for a negative char. A file named just ".pdf"
      // has no extension and is passed over.
      for (char& c : extension) c = char(std::tolower(static_cast<unsigned char>(c)));
      if (extension != ".pdf" || !walk->is_regular_file(ec)) continue;
      // The count includes inputs gathered before this folder, and is tested before adding, so
      // exactly kMaxFolderFiles still passes.
      if (found.size() + files.size() >= kMaxFolderFiles)
        return given + " holds more than " + std::to_string(kMaxFolderFiles) +
               " PDF files; name fewer folders";
      found.push_back(walk->path().string());
    }
    if (ec) return given + " cannot be read: " + ec.message();
    if (found.empty()) return given + " holds no *.pdf file";
    // Directory order is unspecified; sorting makes runs repeatable.
    std::sort(found.begin(), found.end());
    files.insert(files.end(), found.begin(), found.end());
  }
  line.Files = std::move(files);
  return std::nullopt;
}

int Fail(const std::string& subject, const std::string& cause) {
  PrintError("tessaly-cli: " + Printable(subject) + ": " + cause);
  return kExitFailure;
}

std::string JsonString(std::string_view text) {
  std::string out = "\"";
  for (unsigned char c : RepairUTF8(text)) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (c < 0x20 || c == 0x7F) {
          char escaped[8];
          std::snprintf(escaped, sizeof escaped, "\\u%04x", unsigned(c));
          out += escaped;
        } else {
          out += char(c);
        }
    }
  }
  return out + "\"";
}

// Each control byte becomes one '?', so the length stays the same: ESC followed by "[31m" shows as
// "?[31m". UTF-8 text is unchanged.
std::string Printable(std::string_view text) {
  std::string out;
  for (unsigned char c : text) out += c < 0x20 || c == 0x7F ? '?' : char(c);
  return out;
}

std::string ErrorText(int error) {
  char buffer[256];
  // The GNU form: answers the text, which need not be in `buffer`.
  return ::strerror_r(error, buffer, sizeof buffer);
}

bool SameFile(const std::string& a, const std::string& b) {
  std::error_code ec;
  // An existing target is compared by file identity, which also catches hard links. Otherwise the
  // resolved paths are compared, so "out.pdf" and "./out.pdf" match before either exists. A path
  // that cannot be resolved answers false.
  if (fs::exists(b, ec) && fs::equivalent(a, b, ec)) return true;
  ec.clear();
  const fs::path left = fs::weakly_canonical(a, ec);
  if (ec) return false;
  const fs::path right = fs::weakly_canonical(b, ec);
  if (ec) return false;
  return left == right;
}

}  // namespace tessaly::cli
