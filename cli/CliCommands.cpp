#include "CliCommands.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "CliInfo.h"
#include "CliProtect.h"
#include "CliSupport.h"
#include "facade/DovudiPDFLibrary1112.h"
#include "core/DovudiPDFLibraryPageTree.h"
#include "core/DovudiPDFLibraryStructure.h"
#include "core/DovudiPDFLibraryText.h"

namespace tessaly::cli {

namespace {

namespace fs = std::filesystem;

const char* const kUsage =
    "Usage: tessaly-cli COMMAND [OPTIONS]\n"
    "\n"
    "Commands:\n"
    "  check FILE [--password P | --password-file F] [--json]\n"
    "      load FILE, parse every object and page, report what was found\n"
    "  rewrite IN -o OUT [--password P | --password-file F]\n"
    "      write IN again as a complete file with a classic cross-reference table\n"
    "  info FILE [--password P | --password-file F] [--json]\n"
    "      version, page count, size of page 1 (points), information entries\n"
    "  info IN -o OUT [--password P | --password-file F] [--title T] [--author A]\n"
    "       [--subject S] [--keywords K] [--creator C] [--producer P]\n"
    "      set information entries and write OUT\n"
    "  protect IN -o OUT (--owner O | --owner-file F) [--user U | --user-file F]\n"
    "       [--strength 0-4] [--allow LIST] [--password P | --password-file F]\n"
    "      encrypt IN into OUT; LIST: print,copy,change,notes,fill,access,assemble,printhigh\n"
    "  unprotect IN -o OUT (--password P | --password-file F)\n"
    "      decrypt IN into OUT\n"
    "\n"
    "Exit codes: 0 success, 1 failure, 2 usage error.\n";

// The command line of one subcommand after parsing.
struct Options {
  std::vector<std::string> Files;
  std::optional<std::string> Output;
  std::optional<std::string> Password;
  std::optional<std::string> PasswordFile;
  bool Json = false;
};

// Which options a subcommand takes.
struct Accepts {
  bool Output = false;
  bool Json = false;
};

int UsageError(const std::string& message) {
  std::fprintf(stderr, "tessaly-cli: %s\n%s", message.c_str(), kUsage);
  return kExitUsage;
}

// Parses argv[2..]; answers an exit code when the line is not usable.
std::optional<int> ParseOptions(int argc, char** argv, const Accepts& accepts, Options& options) {
  std::vector<std::string> valueOptions = {"--password", "--password-file"};
  if (accepts.Output) valueOptions.push_back("-o");
  std::vector<std::string> flags;
  if (accepts.Json) flags.push_back("--json");
  CommandLine line;
  if (auto message = ScanCommandLine(argc, argv, valueOptions, flags, line)) return UsageError(*message);
  options.Files = line.Files;
  options.Output = line.Value("-o");
  options.Password = line.Value("--password");
  options.PasswordFile = line.Value("--password-file");
  options.Json = line.Values.count("--json") > 0;
  if (options.Password && options.PasswordFile)
    return UsageError("--password and --password-file exclude each other");
  if (options.Files.size() != 1) return UsageError("expected exactly one input file");
  if (accepts.Output && !options.Output) return UsageError("missing -o OUT");
  return std::nullopt;
}

// ---------------------------------------------------------------- check

int RunCheck(const Options& options) {
  TDovudiPDFLibrary1112 pdf;
  if (auto failed = LoadInput(pdf, options.Files.front(), options.Password, options.PasswordFile))
    return *failed;
  TPDFDocument& doc = *pdf.SelectedDocumentObject();
  const std::string& file = options.Files.front();

  // Pages first: their objects stay parsed, so the object pass below may let go of the rest.
  const int32_t pageCount = pdf.PageCount();
  int32_t pagesFound = 0;
  if (doc.FPageTree) {
    // /Count may claim far more pages than the tree holds: stop at the first page not found.
    for (int32_t n = 1; n <= pageCount; ++n) {
      if (!doc.FPageTree->GetPage(n)) break;
      ++pagesFound;
    }
  }

  size_t objects = 0;
  std::vector<int32_t> failed;
  for (const auto& holder : doc.FIndObjList) {
    TPDFIndObj* record = holder.get();
    if (doc.FindObj(record->FObjNum) != record) continue;  // hidden by a newer record
    ++objects;
    const bool wasParsed = record->FDecoded;
    record->Obj();
    if (record->FDecodeError) failed.push_back(record->FObjNum);
    // Memory stays the document plus one object, as when writing.
    if (!wasParsed) record->DropParsed();
  }

  const bool encrypted = doc.IsEncrypted();
  if (options.Json) {
    std::string out = "{";
    out += "\"file\": " + JsonString(file);
    out += ", \"version\": " + JsonString(doc.FVersion);
    out += ", \"pages\": " + std::to_string(pageCount);
    out += ", \"pages_found\": " + std::to_string(pagesFound);
    out += ", \"encrypted\": " + std::string(encrypted ? "true" : "false");
    out += ", \"repaired\": " + std::string(doc.FRepaired ? "true" : "false");
    out += ", \"objects\": " + std::to_string(objects);
    out += ", \"failed_objects\": [";
    for (size_t i = 0; i < failed.size(); ++i) out += (i ? ", " : "") + std::to_string(failed[i]);
    out += "], \"warnings\": " + std::to_string(doc.FWarnings.size()) + "}\n";
    std::fputs(out.c_str(), stdout);
  } else {
    std::printf("file: %s\n", Printable(file).c_str());
    std::printf("version: %s\n", Printable(doc.FVersion).c_str());
    std::printf("pages: %d", int(pageCount));
    if (pagesFound != pageCount) std::printf(" (%d found in the page tree)", int(pagesFound));
    std::printf("\nencrypted: %s\n", encrypted ? "yes" : "no");
    std::printf("cross-reference repaired: %s\n", doc.FRepaired ? "yes" : "no");
    std::printf("objects: %zu\n", objects);
    std::printf("objects that failed to parse: %zu", failed.size());
    const size_t shown = std::min<size_t>(failed.size(), 20);
    for (size_t i = 0; i < shown; ++i) std::printf("%s%d", i ? ", " : " (", int(failed[i]));
    if (shown) std::printf("%s)", failed.size() > shown ? ", ..." : "");
    std::printf("\nwarnings: %zu\n", doc.FWarnings.size());
  }
  return kExitOkay;
}

// ---------------------------------------------------------------- rewrite

int RunRewrite(const Options& options) {
  const std::string& in = options.Files.front();
  const std::string& out = *options.Output;
  if (SameFile(in, out)) {
    std::fprintf(stderr, "tessaly-cli: refusing to overwrite the input %s\n", in.c_str());
    return kExitFailure;
  }
  TDovudiPDFLibrary1112 pdf;
  if (auto failed = LoadInput(pdf, options.Files.front(), options.Password, options.PasswordFile))
    return *failed;
  if (!pdf.SaveToFile(UTF8ToWide(out)))
    return EngineFailure("cannot write", out, pdf.LastErrorCode());
  return kExitOkay;
}

}  // namespace

int RunCli(int argc, char** argv) {
  if (argc < 2) {
    std::fputs(kUsage, stdout);
    return kExitOkay;
  }
  const std::string command = argv[1];
  if (command == "--help" || command == "-h" || command == "help") {
    std::fputs(kUsage, stdout);
    return kExitOkay;
  }
  Options options;
  try {
    if (command == "check") {
      if (auto code = ParseOptions(argc, argv, {false, true}, options)) return *code;
      return RunCheck(options);
    }
    if (command == "rewrite") {
      if (auto code = ParseOptions(argc, argv, {true, false}, options)) return *code;
      return RunRewrite(options);
    }
    if (command == "info") return RunInfoCommand(argc, argv);
    if (command == "protect") return RunProtect(argc, argv);
    if (command == "unprotect") return RunUnprotect(argc, argv);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "tessaly-cli: %s\n", e.what());
    return kExitFailure;
  }
  return UsageError("unknown command \"" + command + "\"");
}

}  // namespace tessaly::cli
