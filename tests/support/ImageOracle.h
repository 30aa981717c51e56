// The oracle of image import: a picture imported by tessaly-cli and rendered by
// MuPDF and poppler must show what Python's PIL decodes from the same file.
#pragma once

#include <filesystem>
#include <string>

namespace tessaly_test {

// Writes a test image with PIL: `code` runs with `from PIL import Image` done and `path`
// bound to the output path (a str). False when PIL is missing or the code fails.
bool MakeImageWithPIL(const std::string& code, const std::filesystem::path& path);
// Whether PIL, tessaly-cli's helpers mutool and pdftoppm, and qpdf are all there.
bool HaveImageOracle();

struct TImageComparison {
  int MaxDifference = -1;      // largest channel difference in MuPDF's rendering, -1: a step failed
  int PopplerDifference = -1;  // the same for poppler's rendering
  std::string Message;         // what failed, or the sizes compared
};

// Imports `image` with `tessaly-cli image IMAGE -o PDF --options N` (one pixel per point),
// checks the PDF with `qpdf --check`, renders page 1 at 72 dpi with mutool draw and
// pdftoppm, decodes `image` (frame `frame`) with PIL (to RGB, alpha composited over
// white) and answers the largest channel difference of each rendering.
TImageComparison RenderMatchesSource(const std::filesystem::path& image, int options = 6,
                                     int frame = 0);

}  // namespace tessaly_test
