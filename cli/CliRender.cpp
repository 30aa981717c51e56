#include "CliRender.h"

#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <optional>
#include <sstream>
#include <string>

#include "CliFailures.h"
#include "CliInput.h"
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

// The file for page `page`: "%d" in the pattern becomes the number; without it the number
// goes before the extension ("out.png" -> "out-3.png").
std::string PageFileName(const std::string& pattern, int32_t page) {
  const std::string number = std::to_string(page);
  if (size_t at = pattern.find("%d"); at != std::string::npos) {
    return pattern.substr(0, at) + number + pattern.substr(at + 2);
  }
  const size_t dot = pattern.rfind('.');
  const size_t slash = pattern.rfind('/');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
    return pattern + "-" + number;
  return pattern.substr(0, dot) + "-" + number + pattern.substr(dot);
}

bool ParseInt(const std::string& text, int32_t& value) {
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  return error == std::errc() && end == text.data() + text.size();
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
  const std::string output = *line.Value("-o");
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
  int32_t firstPage = 1;
  bool allPages = false;
  if (auto text = line.Value("--pages")) {
    if (*text != "all") return UsageError("render", "--pages takes all");
    allPages = true;
  }
  if (auto text = line.Value("--page")) {
    if (allPages) return UsageError("render", "--page and --pages cannot go together");
    if (!ParseInt(*text, firstPage) || firstPage < 1)
      return UsageError("render", "--page takes a page number from 1");
  }
  if (allPages && output == "-")
    return UsageError("render", "several pages need a file name, not -");

  Input input(line.Files.front());
  if (!input.ReadStandardInput()) return kExitFailure;
  TDovudiPDFLibrary1112 pdf;
  if (auto failed = LoadInput(pdf, input, password.value_or(""))) return *failed;
  const int32_t pages = pdf.PageCount();
  if (pages <= 0) return Fail(input.Shown(), "the document has no pages");
  if (firstPage > pages) {
    return Fail(input.Shown(), "page " + std::to_string(firstPage) +
                                   " does not exist (the document has " + std::to_string(pages) +
                                   ")");
  }
  pdf.SetRenderCropType(cropType);
  const int32_t lastPage = allPages ? pages : firstPage;
  int status = kExitOkay;
  {
    ProgressBar bar(pdf, "render");
    for (int32_t page = firstPage; page <= lastPage; ++page) {
      if (pdf.FOnProgress) pdf.FOnProgress(page - firstPage, lastPage - firstPage + 1);
      std::ostringstream picture;
      const std::string target = allPages ? PageFileName(output, page) : output;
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
    if (pdf.FOnProgress) pdf.FOnProgress(lastPage - firstPage + 1, lastPage - firstPage + 1);
  }
  if (!line.Has("--quiet") && output != "-") {
    const int32_t count = lastPage - firstPage + 1;
    std::fprintf(stderr, "rendered %d page%s of %s\n", count, count == 1 ? "" : "s",
                 Printable(input.Shown()).c_str());
  }
  return status;
}

}  // namespace tessaly::cli
