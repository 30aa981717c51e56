#include "CliInfo.h"

#include "CliSupport.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "facade/DovudiPDFLibrary1112.h"
#include "core/DovudiPDFLibraryText.h"
#include "metadata/DovudiPDFLibraryInfo.h"

namespace tessaly::cli {

namespace {

namespace fs = std::filesystem;

const char* const kInfoUsage =
    "Usage: tessaly-cli info FILE [--password P | --password-file F] [--json]\n"
    "       tessaly-cli info IN -o OUT [--password P | --password-file F] [--title T]\n"
    "                   [--author A] [--subject S] [--keywords K] [--creator C] [--producer P]\n"
    "  Without -o: version, pages, size of page 1, the six text entries, the two dates and\n"
    "  whether an XMP packet exists. With -o: sets the given entries and writes OUT.\n"
    "Exit codes: 0 success, 1 failure, 2 usage error.\n";

// The six text entries in the order the application sets them.
struct TextEntry {
  const char* Option;  // command-line option without "--"
  const char* Label;   // name in the output
  int32_t Key;         // engine key of GetInformation / SetInformation
};
constexpr TextEntry kEntries[] = {
    {"title", "title", ixTitle},       {"author", "author", ixAuthor},
    {"subject", "subject", ixSubject}, {"keywords", "keywords", ixKeywords},
    {"creator", "creator", ixCreator}, {"producer", "producer", ixProducer},
};
constexpr size_t kEntryCount = sizeof kEntries / sizeof kEntries[0];

struct InfoOptions {
  std::vector<std::string> Files;
  std::optional<std::string> Output;
  std::optional<std::string> Password;
  std::optional<std::string> PasswordFile;
  bool Json = false;
  std::optional<std::string> Values[kEntryCount];
};

int Usage(const std::string& message) {
  std::fprintf(stderr, "tessaly-cli: %s\n%s", message.c_str(), kInfoUsage);
  return kExitUsage;
}

// Parses argv[2..]; answers an exit code when the line is not usable.
std::optional<int> Parse(int argc, char** argv, InfoOptions& o) {
  std::vector<std::string> valueOptions = {"-o", "--password", "--password-file"};
  for (const TextEntry& entry : kEntries) valueOptions.push_back(std::string("--") + entry.Option);
  CommandLine line;
  if (auto message = ScanCommandLine(argc, argv, valueOptions, {"--json"}, line)) return Usage(*message);
  o.Files = line.Files;
  o.Output = line.Value("-o");
  o.Password = line.Value("--password");
  o.PasswordFile = line.Value("--password-file");
  o.Json = line.Values.count("--json") > 0;
  bool anyValue = false;
  for (size_t e = 0; e < kEntryCount; ++e) {
    o.Values[e] = line.Value(std::string("--") + kEntries[e].Option);
    anyValue = anyValue || o.Values[e].has_value();
  }
  if (o.Password && o.PasswordFile)
    return Usage("--password and --password-file exclude each other");
  if (o.Files.size() != 1) return Usage("expected exactly one input file");
  if (anyValue && !o.Output) return Usage("setting entries needs -o OUT");
  if (o.Output && o.Json) return Usage("--json only goes with reading");
  return std::nullopt;
}

// ---------------------------------------------------------------- reading

int Show(const InfoOptions& o) {
  TDovudiPDFLibrary1112 pdf;
  if (auto failed = LoadInput(pdf, o.Files.front(), o.Password, o.PasswordFile)) return *failed;
  TPDFDocument& doc = *pdf.SelectedDocumentObject();
  const int32_t pages = pdf.PageCount();
  // The size of page 1 in points, whatever page the load left selected.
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

  std::string out;
  if (o.Json) {
    out = "{\"file\": " + JsonString(o.Files.front());
    out += ", \"version\": " + JsonString(doc.FVersion);
    out += ", \"pages\": " + std::to_string(pages);
    if (havePage) {
      out += ", \"page1\": {\"width\": " + FormatPDFNumber(width) +
             ", \"height\": " + FormatPDFNumber(height) + "}";
    }
    for (size_t e = 0; e < kEntryCount; ++e)
      out += std::string(", \"") + kEntries[e].Label + "\": " + JsonString(texts[e]);
    out += ", \"created\": " + JsonString(created);
    out += ", \"modified\": " + JsonString(modified);
    out += std::string(", \"xmp\": ") + (xmp ? "true" : "false") + "}\n";
  } else {
    out = "version: " + Printable(doc.FVersion) + "\n";
    out += "pages: " + std::to_string(pages) + "\n";
    if (havePage)
      out += "page 1: " + FormatPDFNumber(width) + " x " + FormatPDFNumber(height) + " pt\n";
    for (size_t e = 0; e < kEntryCount; ++e)
      out += std::string(kEntries[e].Label) + ": " + Printable(texts[e]) + "\n";
    out += "created: " + Printable(created) + "\n";
    out += "modified: " + Printable(modified) + "\n";
    out += std::string("xmp: ") + (xmp ? "yes" : "no") + "\n";
  }
  std::fputs(out.c_str(), stdout);
  return kExitOkay;
}

// ---------------------------------------------------------------- setting

int Set(const InfoOptions& o) {
  const std::string& in = o.Files.front();
  const std::string& out = *o.Output;
  if (SameFile(in, out)) {
    std::fprintf(stderr, "tessaly-cli: refusing to overwrite the input %s\n", in.c_str());
    return kExitFailure;
  }
  TDovudiPDFLibrary1112 pdf;
  if (auto failed = LoadInput(pdf, o.Files.front(), o.Password, o.PasswordFile)) return *failed;
  bool anyFailed = false;
  for (size_t e = 0; e < kEntryCount; ++e) {
    if (!o.Values[e]) continue;
    if (pdf.SetInformation(kEntries[e].Key, UTF8ToWide(*o.Values[e])) == 0) {
      const int32_t code = pdf.LastErrorCode();
      std::fprintf(stderr, "tessaly-cli: cannot set the %s (key %d, code %d)\n", kEntries[e].Label,
                   int(kEntries[e].Key), int(code));
      anyFailed = true;
    }
  }
  if (anyFailed) {
    std::fprintf(stderr, "tessaly-cli: nothing written to %s\n", out.c_str());
    return kExitFailure;
  }
  if (!pdf.SaveToFile(UTF8ToWide(out)))
    return EngineFailure("cannot write", out, pdf.LastErrorCode());
  return kExitOkay;
}

}  // namespace

int RunInfoCommand(int argc, char** argv) {
  InfoOptions options;
  if (auto code = Parse(argc, argv, options)) return *code;
  try {
    return options.Output ? Set(options) : Show(options);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "tessaly-cli: %s\n", e.what());
    return kExitFailure;
  }
}

}  // namespace tessaly::cli
