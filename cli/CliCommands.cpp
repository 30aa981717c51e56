/*
 * Turns the first argument into a command and that command's outcome into the process exit code.
 * RunCli answers help and version itself, refuses unknown names and hands the rest to one Run
 * function each; check and rewrite live here. Both scan the arguments into a CommandLine, read the
 * password once, then give each file its own Input and facade object. check gathers a file's
 * findings and prints the report as one string, while rewrite loads and saves through one lambda
 * that serves the single and the batch form.
 */
#include "CliCommands.h"

#include <algorithm>
#include <cstdio>
#include <exception>
#include <optional>
#include <string>
#include <vector>

#include "CliBatch.h"
#include "CliDocumentSecurity.h"
#include "CliFailures.h"
#include "CliImage.h"
#include "CliInfo.h"
#include "CliInput.h"
#include "CliOutput.h"
#include "CliPasswords.h"
#include "CliProtect.h"
#include "CliRender.h"
#include "CliSign.h"
#include "CliSignals.h"
#include "CliSupport.h"
#include "CliTimestamp.h"
#include "CliTokens.h"
#include "CliTransform.h"
#include "CliUsage.h"
#include "CliVerify.h"
#include "CliWatermark.h"
#include "core/DovudiPDFLibraryPageTree.h"
#include "core/DovudiPDFLibraryStructure.h"
#include "facade/DovudiPDFLibrary1112.h"

namespace tessaly::cli {

namespace {

// ---------------------------------------------------------------- check

// check's answer for a file that loaded but had damage: repaired cross-reference data,
// objects that do not parse, streams that do not decode, or warnings while reading.
constexpr int kExitDamaged = 3;

// A negative Offset marks an object held in an object stream: Offset 1234 on object 12 gives
// "object 12 (offset 1234)", -1 gives "object 12 (in an object stream)".
std::string ProblemPlace(const TPDFObjectProblem& p) {
  std::string place = "object " + std::to_string(p.ObjNum);
  place += p.Offset >= 0 ? " (offset " + std::to_string(p.Offset) + ")" : " (in an object stream)";
  return place;
}

// How check reports one file.
enum class CheckReport { Full, Json, OneLine };

// The one line of a file among several: "FILE: clean" or what was found.
std::string CheckLine(const Input& input, const TPDFDocument& doc, const TPDFObjectCheck& objects) {
  // The three tests below must stay the same as those behind `damaged` in CheckOne, or a line
  // could say clean while the exit code says 3. A repaired file with two warnings reads "a.pdf:
  // damaged (cross-reference repaired, 2 warnings)".
  std::string found;
  auto add = [&found](const std::string& what) { found += (found.empty() ? "" : ", ") + what; };
  if (doc.FRepaired) add("cross-reference repaired");
  if (!objects.Problems.empty())
    add(std::to_string(objects.Problems.size()) + " objects with problems");
  if (!doc.FWarnings.empty()) add(std::to_string(doc.FWarnings.size()) + " warnings");
  return Printable(input.Shown()) + ": " + (found.empty() ? "clean" : "damaged (" + found + ")") +
         "\n";
}

int CheckOne(Input& input, std::optional<std::string> password, CheckReport report) {
  if (!input.ReadStandardInput()) return kExitFailure;
  TDovudiPDFLibrary1112 pdf;
  if (auto failed = LoadInputAsking(pdf, input, password)) return *failed;
  TPDFDocument& doc = *pdf.SelectedDocumentObject();

  // Pages first: their objects stay parsed, so the object pass below may let go of the rest.
  const int32_t pagesClaimed = pdf.PageCount();
  const int32_t pagesFound = PagesFound(doc);
  const TPDFObjectCheck objects = pdf.CheckObjects();
  // Comes before the SourceChanged test, so that test follows all the reading the report rests on.
  const DocumentSecurity security = ReadDocumentSecurity(pdf, input, password.value_or(""));

  // What was read from a file that changed meanwhile says nothing about the file.
  if (doc.SourceChanged()) return SourceChanged(input);

  // Any one of the three is enough for exit 3. A page count that differs from /Count, or a
  // signature that is not intact, does not set it by itself.
  const bool damaged = doc.FRepaired || !objects.Problems.empty() || !doc.FWarnings.empty();
  std::string out;
  if (report == CheckReport::OneLine) {
    out = CheckLine(input, doc, objects);
  } else if (report == CheckReport::Json) {
    // Each file gives one object and a newline, so several files give a run of objects, not an
    // array. A file that fails to load has returned above and adds none.
    out = "{\"file\": " + JsonString(input.Name());
    out += ", \"version\": " + JsonString(doc.FVersion);
    out += ", \"pages\": " + std::to_string(pagesFound);
    out += ", \"pages_claimed\": " + std::to_string(pagesClaimed);
    out += ", \"encrypted\": " + std::string(security.Encrypted ? "true" : "false");
    out += SecurityJson(security);
    out += ", \"repaired\": " + std::string(doc.FRepaired ? "true" : "false");
    out += ", \"objects\": " + std::to_string(objects.Objects);
    out += ", \"streams\": " + std::to_string(objects.Streams);
    out += ", \"failed_objects\": [";
    bool first = true;
    for (const TPDFObjectProblem& p : objects.Problems) {
      // Picked by the exact problem text, so rewording it where it is made would silently empty
      // this list. If object 4 does not parse and object 9 has another problem, failed_objects is
      // [4] while problems lists both. Skipped entries are why the comma depends on `first` and
      // not on an index.
      if (p.Problem != "does not parse") continue;
      out += (first ? "" : ", ") + std::to_string(p.ObjNum);
      first = false;
    }
    out += "], \"problems\": [";
    for (size_t i = 0; i < objects.Problems.size(); ++i) {
      const TPDFObjectProblem& p = objects.Problems[i];
      out += (i ? ", " : "") + std::string("{\"object\": ") + std::to_string(p.ObjNum) +
             ", \"offset\": " + (p.Offset >= 0 ? std::to_string(p.Offset) : "null") +
             ", \"problem\": " + JsonString(p.Problem) + "}";
    }
    out += "], \"warnings\": [";
    for (size_t i = 0; i < doc.FWarnings.size(); ++i)
      out += (i ? ", " : "") + JsonString(doc.FWarnings[i]);
    out += std::string("], \"damaged\": ") + (damaged ? "true" : "false") + "}\n";
  } else {
    out = "file: " + Printable(input.Shown()) + "\n";
    out += "version: " + Printable(doc.FVersion) + "\n";
    out += "pages: " + std::to_string(pagesFound);
    if (pagesClaimed != pagesFound)
      out += " (the page tree's /Count claims " + std::to_string(pagesClaimed) + ")";
    out += std::string("\nencrypted: ") + (security.Encrypted ? "yes" : "no") + "\n";
    out += SecurityText(security);
    out += std::string("cross-reference repaired: ") + (doc.FRepaired ? "yes" : "no") + "\n";
    out += "objects: " + std::to_string(objects.Objects) + " (" + std::to_string(objects.Streams) +
           " streams, each decoded)\n";
    out += "objects with problems: " + std::to_string(objects.Problems.size()) + "\n";
    // Only the terminal report is cut: 73 problems print 50 lines and "... and 23 more". The total
    // above stays exact and the JSON form lists all 73.
    const size_t shown = std::min<size_t>(objects.Problems.size(), 50);
    for (size_t i = 0; i < shown; ++i)
      out += "  " + ProblemPlace(objects.Problems[i]) + ": " + objects.Problems[i].Problem + "\n";
    if (objects.Problems.size() > shown)
      out += "  ... and " + std::to_string(objects.Problems.size() - shown) + " more\n";
    out += "warnings: " + std::to_string(doc.FWarnings.size()) + "\n";
    for (const std::string& warning : doc.FWarnings) out += "  " + Printable(warning) + "\n";
    out += damaged ? "result: damaged (repaired or partly unreadable; exit 3)\n"
                   : "result: no problems found\n";
  }
  // Flushed for each file, so its report is out before a later file writes to standard error.
  std::fputs(out.c_str(), stdout);
  std::fflush(stdout);
  return damaged ? kExitDamaged : kExitOkay;
}

int RunCheck(int argc, char** argv) {
  CommandLine line;
  if (auto code = ScanCommand("check", argc, argv, line)) return *code;
  if (auto message = ExpandFolders(line)) return UsageError("check", *message);
  if (line.Files.empty()) return UsageError("check", "expected one or more input files");
  std::optional<std::string> password;
  if (auto code = ReadSecret("check", line, "--password", "--password-file", password))
    return *code;
  // Counted after ExpandFolders, so the expanded list picks between the full report and one line
  // per file.
  const bool several = line.Files.size() > 1;
  for (const std::string& file : line.Files)
    if (several && file == "-")
      return UsageError("check", "standard input (-) cannot be one of several inputs");
  const CheckReport report = line.Has("--json") ? CheckReport::Json
                             : several          ? CheckReport::OneLine
                                                : CheckReport::Full;
  // The worst answer wins: a file that cannot be loaded, then one with damage.
  auto rank = [](int code) { return code == kExitFailure ? 2 : code == kExitDamaged ? 1 : 0; };
  // The codes cannot be compared as numbers, since damage is 3 and failure is 1. With results 3,
  // 1, 0 the ranks are 1, 2, 0, so worst becomes 3, then 1, and stays 1.
  int worst = kExitOkay;
  for (const std::string& file : line.Files) {
    Input input(file);
    const int code = CheckOne(input, password, report);
    if (rank(code) > rank(worst)) worst = code;
  }
  return worst;
}

// ---------------------------------------------------------------- rewrite

int RunRewrite(int argc, char** argv) {
  CommandLine line;
  if (auto code = ParseSingleOrBatch("rewrite", argc, argv, true, line)) return *code;
  std::optional<std::string> password;
  if (auto code = ReadSecret("rewrite", line, "--password", "--password-file", password))
    return *code;
  const bool quiet = line.Has("--quiet");
  // RunBatch calls this from several threads at once, so it may only read what it captures; the
  // document and the password copy are local to each call. Capturing password by reference works
  // because RunBatch joins its workers before it returns.
  auto rewriteOne = [&password, quiet](Input& input, const std::string& output) {
    // Tested first, so a refused output costs no reading, no loading and no question for a
    // password.
    if (auto code = CheckOutput(input, output)) return *code;
    if (!input.ReadStandardInput()) return kExitFailure;
    std::optional<std::string> given = password;  // each file may ask for its own
    TDovudiPDFLibrary1112 pdf;
    if (auto failed = LoadInputAsking(pdf, input, given)) return *failed;
    return SaveDocument(pdf, input, output, given.value_or(""), quiet);
  };
  if (IsBatch(line)) return RunBatch("rewrite", line, rewriteOne);
  // ParseSingleOrBatch was called with needsOutput true, so outside a batch there is exactly one
  // file and -o is present; front() and the dereference below rely on that.
  Input input(line.Files.front());
  return rewriteOne(input, *line.Value("-o"));
}

// Whether the first argument after the command asks for its usage. Help given later is
// seen by the command's own parser, which knows which options take a value.
bool AsksForHelp(int argc, char** argv) {
  if (argc < 3) return false;
  const std::string arg = argv[2];
  return arg == "--help" || arg == "-h";
}

}  // namespace

int RunCli(int argc, char** argv) {
  InstallInterruptHandlers();
  if (argc < 2) {
    std::fputs(kOverview, stdout);
    return kExitOkay;
  }
  const std::string command = argv[1];
  if (command == "--help" || command == "-h") {
    std::fputs(kOverview, stdout);
    return kExitOkay;
  }
  if (command == "--version") {
    std::printf("tessaly-cli %s\n", TESSALY_VERSION);
    return kExitOkay;
  }
  if (command == "help") {
    if (argc == 2) {
      std::fputs(kOverview, stdout);
      return kExitOkay;
    }
    if (argc > 3 || !IsCommand(argv[2])) return UsageError("", "help takes one command name");
    PrintUsage(stdout, argv[2]);
    return kExitOkay;
  }
  if (!IsCommand(command)) return UsageError("", "unknown command \"" + command + "\"");
  if (AsksForHelp(argc, argv)) {
    PrintUsage(stdout, command);
    return kExitOkay;
  }
  // Turns an exception from a command into a message and an exit code. In a batch, RunOne has
  // already caught what one file throws, so the other files go on.
  try {
    if (command == "check") return RunCheck(argc, argv);
    if (command == "rewrite") return RunRewrite(argc, argv);
    if (command == "info") return RunInfoCommand(argc, argv);
    if (command == "protect") return RunProtect(argc, argv);
    if (command == "image") return RunImage(argc, argv);
    if (command == "watermark") return RunWatermark(argc, argv);
    if (command == "render") return RunRender(argc, argv);
    if (command == "transform") return RunTransform(argc, argv);
    if (command == "sign") return RunSign(argc, argv);
    if (command == "verify") return RunVerify(argc, argv);
    if (command == "tokens") return RunTokens(argc, argv);
    if (command == "timestamp") return RunTimestamp(argc, argv);
    // Has no test of its own: a name that IsCommand accepts but no line above handles ends up
    // here. A new command therefore needs its line above as well as its entry there, or it would
    // run as unprotect.
    return RunUnprotect(argc, argv);
  } catch (const std::exception& e) {
    return Fail(command, e.what());
  }
}

}  // namespace tessaly::cli
