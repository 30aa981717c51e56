#include "CliInfo.h"

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "CliBatch.h"
#include "CliDocumentSecurity.h"
#include "CliInput.h"
#include "CliMessages.h"
#include "CliOutput.h"
#include "CliPasswords.h"
#include "CliSupport.h"
#include "CliUsage.h"
#include "core/DovudiPDFLibrarySignedFields.h"
#include "core/DovudiPDFLibraryText.h"
#include "facade/DovudiPDFLibrary1112.h"
#include "metadata/DovudiPDFLibraryInfo.h"

namespace tessaly::cli {

namespace {

// The six text entries in the order the application sets them.
struct TextEntry {
  const char* Option;  // command-line option without "--"
  const char* Label;   // name in the output
  int32_t Key;         // engine key of GetInformation / SetInformation
};
// One table drives the options, the labels and the engine keys. A row's index is also its index in
// InfoOptions::Values and in the texts that Show collects, and the row order is the order of
// printing and of setting.
constexpr TextEntry kEntries[] = {
    {"title", "title", ixTitle},       {"author", "author", ixAuthor},
    {"subject", "subject", ixSubject}, {"keywords", "keywords", ixKeywords},
    {"creator", "creator", ixCreator}, {"producer", "producer", ixProducer},
};
constexpr size_t kEntryCount = sizeof kEntries / sizeof kEntries[0];

struct InfoOptions {
  std::string File;
  std::optional<std::string> Output;
  std::optional<CommandLine> Batch;     // the line, when it writes several files into a folder
  std::optional<std::string> Password;  // none: asked for on a terminal when needed
  bool Json = false;
  bool Quiet = false;
  bool Incremental = false;
  // An entry without a value stays as loaded; one that has a value is set, even if that value is
  // the empty string.
  std::optional<std::string> Values[kEntryCount];
};

// Parses argv[2..] and reads the password; answers an exit code when the line is not usable.
std::optional<int> Parse(int argc, char** argv, InfoOptions& o) {
  CommandLine line;
  if (auto code = ParseSingleOrBatch("info", argc, argv, false, line)) return *code;
  o.File = line.Files.front();
  o.Output = line.Value("-o");
  if (IsBatch(line)) o.Batch = line;
  const bool writes = o.Output || o.Batch;
  o.Json = line.Has("--json");
  o.Quiet = line.Has("--quiet");
  o.Incremental = line.Has("--incremental");
  bool anyValue = false;
  for (size_t e = 0; e < kEntryCount; ++e) {
    o.Values[e] = line.Value(std::string("--") + kEntries[e].Option);
    anyValue = anyValue || o.Values[e].has_value();
  }
  if (anyValue && !writes) return UsageError("info", "setting entries needs -o OUT");
  if (writes && o.Json) return UsageError("info", "--json only goes with reading");
  if (!writes && o.Quiet) return UsageError("info", "--quiet only goes with -o OUT");
  if (!writes && o.Incremental) return UsageError("info", "--incremental only goes with -o OUT");
  if (o.Incremental && o.Output == "-")
    return UsageError("info", "--incremental writes a file: give -o OUT a file name");
  std::optional<std::string> password;
  if (auto code = ReadSecret("info", line, "--password", "--password-file", password)) return *code;
  o.Password = password;
  return std::nullopt;
}

// ---------------------------------------------------------------- reading

int Show(const InfoOptions& o) {
  Input input(o.File);
  if (!input.ReadStandardInput()) return kExitFailure;
  TDovudiPDFLibrary1112 pdf;
  std::optional<std::string> password = o.Password;
  if (auto failed = LoadInputAsking(pdf, input, password)) return *failed;
  TPDFDocument& doc = *pdf.SelectedDocumentObject();
  const int32_t pagesClaimed = pdf.PageCount();
  const int32_t pages = PagesFound(doc);
  // The size of page 1 in points, whatever page the load left selected. The facade measures
  // a page by its media box (the crop box does not change it).
  pdf.SetMeasurementUnits(0);
  const bool havePage = pages >= 1 && pdf.SelectPage(1);
  const double width = havePage ? pdf.PageWidth() : 0;
  const double height = havePage ? pdf.PageHeight() : 0;
  std::string texts[kEntryCount];
  for (size_t e = 0; e < kEntryCount; ++e)
    texts[e] = WideToUTF8(pdf.GetInformation(kEntries[e].Key));
  // Dates that cannot be completed read as empty.
  const std::string created = WideToUTF8(pdf.GetInformation(ixCreationDate));
  const std::string modified = WideToUTF8(pdf.GetInformation(ixModDate));
  const bool xmp = !DocumentInfo(doc).GetMetadata().empty();
  const DocumentSecurity security = ReadDocumentSecurity(pdf, input, password.value_or(""));
  // An entry the document lacks (or that is empty) is null in JSON rather than left out.
  auto jsonText = [](const std::string& text) {
    return text.empty() ? std::string("null") : JsonString(text);
  };

  std::string out;
  if (o.Json) {
    out = "{\"file\": " + JsonString(o.File);
    out += ", \"version\": " + JsonString(doc.FVersion);
    out += ", \"pages\": " + std::to_string(pages);
    out += ", \"pages_claimed\": " + std::to_string(pagesClaimed);
    out += ", \"page1\": ";
    out += havePage ? "{\"width\": " + FormatPDFNumber(width) +
                          ", \"height\": " + FormatPDFNumber(height) + ", \"box\": \"MediaBox\"}"
                    : std::string("null");
    for (size_t e = 0; e < kEntryCount; ++e)
      out += std::string(", \"") + kEntries[e].Label + "\": " + jsonText(texts[e]);
    out += ", \"created\": " + jsonText(created);
    out += ", \"modified\": " + jsonText(modified);
    out += std::string(", \"xmp\": ") + (xmp ? "true" : "false");
    out += SecurityJson(security) + "}\n";
  } else {
    out = "version: " + Printable(doc.FVersion) + "\n";
    out += "pages: " + std::to_string(pages);
    if (pagesClaimed != pages)
      out += " (the page tree's /Count claims " + std::to_string(pagesClaimed) + ")";
    out += "\n";
    if (havePage)
      out += "page 1: " + FormatPDFNumber(width) + " x " + FormatPDFNumber(height) +
             " pt (media box)\n";
    for (size_t e = 0; e < kEntryCount; ++e)
      out += std::string(kEntries[e].Label) + ": " + Printable(texts[e]) + "\n";
    out += "created: " + Printable(created) + "\n";
    out += "modified: " + Printable(modified) + "\n";
    out += std::string("xmp: ") + (xmp ? "yes" : "no") + "\n";
    out += SecurityText(security);
  }
  std::fputs(out.c_str(), stdout);
  return kExitOkay;
}

// ---------------------------------------------------------------- setting

int Set(const InfoOptions& o, Input& input, const std::string& out) {
  if (auto code = CheckOutput(input, out)) return *code;
  if (!input.ReadStandardInput()) return kExitFailure;
  TDovudiPDFLibrary1112 pdf;
  std::optional<std::string> given = o.Password;
  if (auto failed = LoadInputAsking(pdf, input, given)) return *failed;
  const std::string password = given.value_or("");
  // Saving a signed document whole changes the bytes its signatures cover.
  if (!o.Incremental && HasSignedField(*pdf.SelectedDocumentObject()))
    return Fail(
        input.Shown(),
        "is signed: rewriting it would break its signature(s); use --incremental to append the "
        "changes after the signed bytes; nothing written");
  bool anyFailed = false;
  for (size_t e = 0; e < kEntryCount; ++e) {
    if (!o.Values[e]) continue;
    // The engine takes a value only when it reads back as given.
    if (pdf.SetInformation(kEntries[e].Key, UTF8ToWide(*o.Values[e])) == 0) {
      PrintError(std::string("tessaly-cli: cannot set the ") + kEntries[e].Label +
                 ": the document cannot hold that text as given");
      anyFailed = true;
    }
  }
  if (anyFailed) return Fail(out == "-" ? "standard output" : out, "nothing written");
  if (o.Incremental) return AppendUpdate(pdf, input, out, password, o.Quiet);
  return SaveDocument(pdf, input, out, password, o.Quiet);
}

}  // namespace

int RunInfoCommand(int argc, char** argv) {
  InfoOptions options;
  if (auto code = Parse(argc, argv, options)) return *code;
  auto setOne = [&options](Input& input, const std::string& output) {
    return Set(options, input, output);
  };
  if (options.Batch) return RunBatch("info", *options.Batch, setOne);
  if (!options.Output) return Show(options);
  Input input(options.File);
  return setOne(input, *options.Output);
}

}  // namespace tessaly::cli
