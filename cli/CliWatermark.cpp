#include "CliWatermark.h"

#include <charconv>
#include <cmath>
#include <optional>
#include <string>

#include "CliBatch.h"
#include "CliImage.h"
#include "CliInput.h"
#include "CliOutput.h"
#include "CliPasswords.h"
#include "CliProgress.h"
#include "CliSupport.h"
#include "CliUsage.h"
#include "core/DovudiPDFLibraryText.h"
#include "facade/DovudiPDFLibrary1112.h"

namespace tessaly::cli {

namespace {

// Where the image goes, in points from the page's top-left corner.
struct Placement {
  double X = 7.5;  // 10 preview pixels of 0.75 point
  double Y = 7.5;
  std::optional<double> Width;  // the image's own size (0.75 point per pixel) when not given
  std::optional<double> Height;
  bool Behind = false;
};

bool ParseNumber(std::string_view text, double& value) {
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  return error == std::errc() && end == text.data() + text.size() && std::isfinite(value);
}

// "A,B" as two finite numbers.
bool ParsePair(const std::string& text, double& a, double& b) {
  const size_t comma = text.find(',');
  if (comma == std::string::npos) return false;
  return ParseNumber(std::string_view(text).substr(0, comma), a) &&
         ParseNumber(std::string_view(text).substr(comma + 1), b);
}

// Stamps the selected image on every page. Behind the content, each pass takes the
// document's first page (an original one), rebuilds it as a new last page with the image
// under the captured page, so that after all passes the pages stand in their old order.
// Each page is selected, made upright, measured, and only then drawn on.
std::optional<int> Stamp(TDovudiPDFLibrary1112& pdf, const Input& input, const Placement& at,
                         ProgressBar& bar) {
  auto fail = [&bar](const std::string& where, const std::string& cause) {
    bar.Clear();
    return Fail(where, cause);
  };
  // Every pass relies on the page count: a tree whose counts are wrong is put right first.
  pdf.RepairPageCounts();
  const int32_t pages = pdf.PageCount();
  const double width = at.Width.value_or(pdf.ImageWidth() * 0.75);
  const double height = at.Height.value_or(pdf.ImageHeight() * 0.75);
  for (int32_t p = 1; p <= pages; ++p) {
    if (pdf.FOnProgress) pdf.FOnProgress(p - 1, pages);
    const int32_t source = at.Behind ? 1 : p;
    const std::string where = input.Shown() + ", page " + std::to_string(p);
    if (pdf.SelectPage(source) != 1)
      return fail(where, "the page cannot be found in the page tree");
    if (pdf.NormalizePage(0) != 1) return fail(where, "the page has no usable size");
    pdf.SetOrigin(0);
    const double pageWidth = pdf.PageWidth();
    const double pageHeight = pdf.PageHeight();
    int32_t captured = 0;
    if (at.Behind) {
      if (pdf.PageCount() == 1) {
        if (!pdf.NewPage()) return fail(where, "no page can be added");
        captured = pdf.CapturePage(1);
        pdf.SelectPage(1);
      } else {
        captured = pdf.CapturePage(1);
        if (captured && !pdf.NewPage()) return fail(where, "no page can be added");
      }
      if (!captured)
        return fail(where, "the page's content cannot be read, so nothing can be put behind it");
      if (!pdf.SetPageDimensions(pageWidth, pageHeight))
        return fail(where, "the page has no usable size");
    }
    if (!pdf.DrawImage(at.X, pdf.PageHeight() - at.Y, width, height))
      return fail(where, "the image cannot be drawn on this page");
    if (at.Behind && !pdf.DrawCapturedPage(captured, 0, pageHeight, pageWidth, pageHeight))
      return fail(where, "the page cannot be drawn over the image");
  }
  if (pdf.FOnProgress) pdf.FOnProgress(pages, pages);
  return std::nullopt;
}

}  // namespace

int RunWatermark(int argc, char** argv) {
  CommandLine line;
  if (auto code = ParseSingleOrBatch("watermark", argc, argv, true, line)) return *code;
  std::optional<std::string> password;
  if (auto code = ReadSecret("watermark", line, "--password", "--password-file", password))
    return *code;
  const std::optional<std::string> image = line.Value("--image");
  if (!image) return UsageError("watermark", "--image IMG is required");
  Placement at;
  at.Behind = line.Has("--behind");
  if (auto text = line.Value("--at"); text && !ParsePair(*text, at.X, at.Y))
    return UsageError("watermark", "--at takes two numbers X,Y (points from the top-left corner)");
  if (auto text = line.Value("--size")) {
    double w = 0, h = 0;
    if (!ParsePair(*text, w, h) || !(w > 0) || !(h > 0))
      return UsageError("watermark", "--size takes two positive numbers W,H (points)");
    at.Width = w;
    at.Height = h;
  }

  // Each file loads the image into its own facade: nothing is shared between workers.
  auto stampOne = [&](Input& input, const std::string& output) {
    if (auto code = CheckOutput(input, output)) return *code;
    if (std::string problem = ImageFileProblem(*image); !problem.empty())
      return Fail(*image, problem);
    if (!input.ReadStandardInput()) return kExitFailure;
    TDovudiPDFLibrary1112 pdf;
    std::optional<std::string> given = password;  // each file may ask for its own
    if (auto failed = LoadInputAsking(pdf, input, given, PageUse::Drawing)) return *failed;
    if (!pdf.AddImageFromFile(FileNameToWide(*image), 6))
      return Fail(
          *image,
          "not an image Tessaly can import (JPEG, PNG, BMP, GIF, TIFF, WMF, EMF), or damaged");
    {
      ProgressBar bar(pdf, "watermark");
      if (auto failed = Stamp(pdf, input, at, bar)) return *failed;
    }
    return SaveDocument(pdf, input, output, given.value_or(""), line.Has("--quiet"));
  };
  if (IsBatch(line)) {
    // A missing image would fail every file alike: said once, before any work.
    if (std::string problem = ImageFileProblem(*image); !problem.empty())
      return Fail(*image, problem);
    return RunBatch("watermark", line, stampOne);
  }
  Input input(line.Files.front());
  return stampOne(input, *line.Value("-o"));
}

}  // namespace tessaly::cli
