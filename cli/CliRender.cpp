#include "CliRender.h"

#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "CliFailures.h"
#include "CliInput.h"
#include "CliMessages.h"
#include "CliOutput.h"
#include "CliPasswords.h"
#include "CliProgress.h"
#include "CliSupport.h"
#include "CliUsage.h"
#include "core/DovudiPDFLibraryText.h"
#include "facade/DovudiPDFLibrary1112.h"
#include "platform/AtomicFile.h"

namespace tessaly::cli {

namespace {

std::string Lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return char(std::tolower(c)); });
  return text;
}

// The render option of an output name's extension; none for an unknown one.
std::optional<int32_t> FormatOf(const std::string& output) {
  const size_t dot = output.rfind('.');
  const std::string ext = dot == std::string::npos ? "" : Lower(output.substr(dot + 1));
  if (ext == "bmp") return roBMP;
  if (ext == "jpg" || ext == "jpeg") return roJPEG;
  if (ext == "png") return roPNG;
  if (ext == "gif") return roGIF;
  if (ext == "tif" || ext == "tiff") return roTIFF;
  if (ext == "eps") return roEPS;
  return std::nullopt;
}

// Where OUT holds a page number pattern as mutool draw reads it: "%d", or "%0Nd" for the
// number padded with zeros to N digits (N from 1 to 9).
struct NumberPattern {
  size_t At = std::string::npos;
  size_t Length = 0;
  int Width = 0;
};

NumberPattern FindPattern(const std::string& output) {
  for (size_t at = output.find('%'); at != std::string::npos; at = output.find('%', at + 1)) {
    if (output.compare(at, 2, "%d") == 0) return {at, 2, 0};
    if (at + 3 < output.size() && output[at + 1] == '0' && output[at + 2] >= '1' &&
        output[at + 2] <= '9' && output[at + 3] == 'd')
      return {at, 4, output[at + 2] - '0'};
  }
  return {};
}

std::string Padded(int32_t number, int width) {
  std::string text = std::to_string(number);
  if (int(text.size()) < width) text.insert(0, size_t(width) - text.size(), '0');
  return text;
}

// The file for page `page` of a document of `pageCount` pages: the pattern in OUT becomes
// the number; without one the number, padded to the width of the page count so the files
// sort in page order, goes before the extension ("out.png" -> "out-003.png").
std::string PageFileName(const std::string& output, int32_t page, int32_t pageCount) {
  if (const NumberPattern pattern = FindPattern(output); pattern.At != std::string::npos) {
    return output.substr(0, pattern.At) + Padded(page, pattern.Width) +
           output.substr(pattern.At + pattern.Length);
  }
  const std::string number = Padded(page, int(std::to_string(pageCount).size()));
  const size_t dot = output.rfind('.');
  const size_t slash = output.rfind('/');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
    return output + "-" + number;
  return output.substr(0, dot) + "-" + number + output.substr(dot);
}

// One piece of --pages: "N", "N-M", "N-" (to the last page), or "all".
struct PageRange {
  int32_t First = 1;
  std::optional<int32_t> Last;  // none: to the last page
};

// The whole text must be a number that fits: "12x", "+3", " 3" and an empty text fail, as does a
// value past int32_t. On failure `value` may already have changed, as with "12x".
bool ParseInt(const std::string& text, int32_t& value) {
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  return error == std::errc() && end == text.data() + text.size();
}

// Reads "1-3,7,10-" (or "all"); none when the text is no such list.
std::optional<std::vector<PageRange>> ParseRanges(const std::string& text) {
  if (text == "all") return std::vector<PageRange>{{1, std::nullopt}};
  std::vector<PageRange> ranges;
  size_t start = 0;
  while (true) {
    const size_t comma = text.find(',', start);
    const std::string piece = text.substr(start, comma - start);
    const size_t dash = piece.find('-');
    PageRange range;
    if (!ParseInt(piece.substr(0, dash), range.First) || range.First < 1) return std::nullopt;
    if (dash == std::string::npos) {
      range.Last = range.First;
    } else if (dash + 1 < piece.size()) {
      int32_t last = 0;
      if (!ParseInt(piece.substr(dash + 1), last) || last < range.First) return std::nullopt;
      range.Last = last;
    }
    ranges.push_back(range);
    if (comma == std::string::npos) return ranges;
    start = comma + 1;
  }
}

bool WritePicture(const std::string& path, const std::string& bytes) {
  if (path == "-") {
    return std::fwrite(bytes.data(), 1, bytes.size(), stdout) == bytes.size() &&
           std::fflush(stdout) == 0;
  }
  TAtomicFile file(path);
  file.FSyncToDisk = false;
  if (file.Open() != afOpened) return false;
  file.Stream().write(bytes.data(), std::streamsize(bytes.size()));
  return file.Commit();
}

}  // namespace

int RunRender(int argc, char** argv) {
  CommandLine line;
  if (auto code = ParseCommand(
          "render", argc, argv,
          {"-o", "--page", "--pages", "--dpi", "--box", "--password", "--password-file"},
          {"--quiet"}, true, line))
    return *code;
  std::optional<std::string> password;
  if (auto code = ReadSecret("render", line, "--password", "--password-file", password))
    return *code;
  const std::string output = line.Values.at("-o");  // ParseCommand made sure of it
  const std::optional<int32_t> format = FormatOf(output == "-" ? "out.png" : output);
  if (!format) return UsageError("render", "OUT must end in .png, .bmp, .jpg, .tif, .gif or .eps");
  double dpi = 96;
  if (auto text = line.Value("--dpi")) {
    const auto [end, error] = std::from_chars(text->data(), text->data() + text->size(), dpi);
    if (error != std::errc() || end != text->data() + text->size() || !(dpi > 0) || dpi > 10000)
      return UsageError("render", "--dpi takes a resolution above 0 and up to 10000");
  }
  int32_t cropType = 2;
  if (auto text = line.Value("--box")) {
    static const char* const kBoxes[] = {"media", "crop", "bleed", "trim", "art"};
    auto found = std::find(std::begin(kBoxes), std::end(kBoxes), Lower(*text));
    if (found == std::end(kBoxes))
      return UsageError("render", "--box takes crop, media, bleed, trim or art");
    cropType = int32_t(found - std::begin(kBoxes)) + 1;
  }
  int32_t onePage = 1;
  std::optional<std::vector<PageRange>> ranges;
  if (auto text = line.Value("--pages")) {
    ranges = ParseRanges(*text);
    if (!ranges) return UsageError("render", "--pages takes all or ranges such as 1-3,7,10-");
  }
  if (auto text = line.Value("--page")) {
    if (ranges) return UsageError("render", "--page and --pages cannot go together");
    if (!ParseInt(*text, onePage) || onePage < 1)
      return UsageError("render", "--page takes a page number from 1");
  }
  if (ranges && output == "-") return UsageError("render", "several pages need a file name, not -");

  Input input(line.Files.front());
  if (!input.ReadStandardInput()) return kExitFailure;
  TDovudiPDFLibrary1112 pdf;
  if (auto failed = LoadInput(pdf, input, password.value_or(""))) return *failed;
  const int32_t pages = pdf.PageCount();
  if (pages <= 0) return Fail(input.Shown(), "the document has no pages");
  if (!ranges) ranges = std::vector<PageRange>{{onePage, onePage}};
  // The pages to draw in the order asked, each once (so the list stays within the page
  // count however often a range repeats); each range lies within the document.
  std::vector<int32_t> wanted;
  std::vector<bool> taken(size_t(pages) + 1, false);
  for (const PageRange& range : *ranges) {
    const int32_t last = range.Last.value_or(pages);
    const int32_t missing = range.First > pages ? range.First : last > pages ? last : 0;
    if (missing > 0) {
      return Fail(input.Shown(), "page " + std::to_string(missing) +
                                     " does not exist (the document has " + std::to_string(pages) +
                                     ")");
    }
    for (int32_t page = range.First; page <= last; ++page) {
      if (taken[size_t(page)]) continue;
      taken[size_t(page)] = true;
      wanted.push_back(page);
    }
  }
  // One page without --pages is written as OUT itself; a pattern in OUT is always read.
  const bool numbered = line.Has("--pages") || FindPattern(output).At != std::string::npos;
  std::vector<std::string> targets;
  for (int32_t page : wanted) {
    targets.push_back(numbered && output != "-" ? PageFileName(output, page, pages) : output);
    // A missing folder is told before any page is drawn.
    if (auto refused = CheckOutput(input, targets.back())) return *refused;
  }
  pdf.SetRenderCropType(cropType);
  const int32_t count = int32_t(wanted.size());
  int status = kExitOkay;
  {
    ProgressBar bar(pdf, "render");
    for (int32_t i = 0; i < count; ++i) {
      const int32_t page = wanted[size_t(i)];
      if (pdf.FOnProgress) pdf.FOnProgress(i, count);
      std::ostringstream picture;
      const std::string& target = targets[size_t(i)];
      const std::string where = input.Shown() + ", page " + std::to_string(page);
      if (pdf.RenderPageToStream(dpi, page, *format, picture) != 1) {
        bar.Clear();
        return Fail(where, "no picture could be made: " + WideToUTF8(pdf.FLastRenderError));
      }
      const std::string problem = WideToUTF8(pdf.FLastRenderError);
      // A picture of bytes that changed meanwhile is not a picture of the file.
      if (pdf.SelectedDocumentObject()->SourceChanged()) {
        bar.Clear();
        return SourceChanged(input);
      }
      if (!WritePicture(target, picture.str())) {
        bar.Clear();
        return Fail(target, "cannot be written");
      }
      if (!problem.empty()) {
        bar.Clear();
        // A page whose content stopped part-way is written as far as it was drawn, and said.
        const bool partial = problem.rfind("Rendering exception: ", 0) == 0 ||
                             problem.rfind("Content not drawn: ", 0) == 0;
        std::string shown = problem;
        std::replace(shown.begin(), shown.end(), '\r', ' ');
        std::replace(shown.begin(), shown.end(), '\n', ' ');
        std::fprintf(stderr, "tessaly-cli: %s: %s%s\n", Printable(where).c_str(),
                     partial ? "drawn in part: " : "", Printable(shown).c_str());
        if (partial) status = kExitFailure;
      }
    }
    if (pdf.FOnProgress) pdf.FOnProgress(count, count);
  }
  if (!line.Has("--quiet")) {
    // Like every command's result line; beside a picture on standard output it goes to
    // standard error.
    const std::string shown = output == "-" ? std::string("standard output")
                              : count == 1  ? targets.front()
                                            : targets.front() + " ... " + targets.back();
    const std::string details =
        (count == 1 ? "page " + std::to_string(wanted.front()) : std::to_string(count) + " pages") +
        " of " + input.Shown();
    PrintResult(output == "-" ? stderr : stdout, "wrote", Printable(shown), Printable(details));
  }
  return status;
}

}  // namespace tessaly::cli
