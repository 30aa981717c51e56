#include "CliImage.h"

#include <charconv>
#include <filesystem>
#include <optional>
#include <string>

#include "CliInput.h"
#include "CliOutput.h"
#include "CliSupport.h"
#include "CliUsage.h"
#include "core/DovudiPDFLibraryText.h"
#include "facade/DovudiPDFLibrary1112.h"

namespace tessaly::cli {

namespace {

namespace fs = std::filesystem;

// The page size for `pixels` at the file's resolution (`units` 2 per inch, 3 per
// centimetre); one pixel per point when the file gives none.
double PointsFor(int32_t pixels, int32_t resolution, int32_t units) {
  // 600 pixels at 300 per inch give 600 * 72 / 300 = 144 points.
  if (resolution > 0 && units == 2) return pixels * 72.0 / resolution;
  // The factor 2.54 turns pixels per centimetre into pixels per inch: 254 pixels at 100 per
  // centimetre give 72 points.
  if (resolution > 0 && units == 3) return pixels * 72.0 / (resolution * 2.54);
  return pixels;
}

}  // namespace

std::string ImageFileProblem(const std::string& file) {
  std::error_code ec;
  const fs::file_status status = fs::status(file, ec);
  if (!fs::exists(status)) return "no such file";
  if (fs::is_directory(status)) return "is a folder, not an image file";
  // A failed size query answers the largest value rather than zero, so it is not mistaken for an
  // empty file.
  if (fs::file_size(file, ec) == 0) return "the file is empty";
  return {};
}

int RunImage(int argc, char** argv) {
  CommandLine line;
  if (auto code = ParseCommand("image", argc, argv, true, line)) return *code;
  const std::string file = line.Files.front();
  int32_t options = 6;
  if (auto text = line.Value("--options")) {
    const auto [end, error] = std::from_chars(text->data(), text->data() + text->size(), options);
    if (error != std::errc() || end != text->data() + text->size())
      return UsageError("image", "--options takes a whole number");
  }
  if (file == "-") return UsageError("image", "the image must be a file");
  const Input input(file);
  const std::string output = *line.Value("-o");
  if (auto code = CheckOutput(input, output)) return *code;
  if (std::string problem = ImageFileProblem(file); !problem.empty()) return Fail(file, problem);

  TDovudiPDFLibrary1112 pdf;
  if (!pdf.AddImageFromFile(FileNameToWide(file), options))
    return Fail(
        file, "not an image Tessaly can import (JPEG, PNG, BMP, GIF, TIFF, WMF, EMF), or damaged");
  double width = pdf.ImageWidth(), height = pdf.ImageHeight();
  if (line.Has("--dpi-size")) {
    width =
        PointsFor(pdf.ImageWidth(), pdf.ImageHorizontalResolution(), pdf.ImageResolutionUnits());
    height =
        PointsFor(pdf.ImageHeight(), pdf.ImageVerticalResolution(), pdf.ImageResolutionUnits());
  }
  pdf.SetOrigin(0);
  if (!pdf.SetPageDimensions(width, height) || !pdf.SelectPage(1) ||
      !pdf.DrawImage(0, height, width, height))
    return Fail(file, "the image does not fit on a PDF page");
  return SaveDocument(pdf, input, output, "", line.Has("--quiet"));
}

}  // namespace tessaly::cli
