/*
 * Builds small PDF documents as text and renders them to pixels that tests can compare. The
 * builders list object bodies in order, the first being object 1, and leave the assembly to
 * BuildPdf. RenderBMP loads such a document, renders one page to a stream and passes the bytes to
 * ReadBMP, which turns them into top-down RGB for Picture::At. A step that fails ends in a picture
 * with no pixels.
 */
#include "RenderFixtures.h"

#include <sstream>

#include "TestSupport.h"

namespace tessaly_test {

std::string OnePagePdf(const OnePage& page) {
  std::vector<std::string> bodies = {
      "<< /Type /Catalog /Pages 2 0 R " + page.CatalogExtra + " >>",
      "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox " + page.MediaBox + " /Resources " + page.Resources +
          " /Contents 4 0 R " + page.PageExtra + " >>",
      "<< /Length " + std::to_string(page.Content.size()) + " >>\nstream\n" + page.Content + "\nendstream",
  };
  // The fixed bodies are objects 1 to 4, so the first extra one is object 5.
  bodies.insert(bodies.end(), page.Objects.begin(), page.Objects.end());
  return BuildPdf(bodies);
}

std::string PagesPdf(int count) {
  std::string kids;
  std::vector<std::string> bodies = {"<< /Type /Catalog /Pages 2 0 R >>", ""};
  for (int i = 0; i < count; ++i) {
    kids += std::to_string(3 + i) + " 0 R ";
    // Each page is one unit wider than the last, starting at 101, so a size identifies its page.
    bodies.push_back("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 " + std::to_string(101 + i) + " 50] >>");
  }
  bodies[1] = "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(count) + " >>";
  return BuildPdf(bodies);
}

uint32_t Picture::At(int x, int y) const {
  // Pixels use 24 bits at most, so this value cannot be mistaken for one.
  if (x < 0 || y < 0 || x >= Width || y >= Height) return 0xFFFFFFFF;
  size_t at = (size_t(y) * Width + x) * 3;
  return uint32_t(Rgb[at]) << 16 | uint32_t(Rgb[at + 1]) << 8 | Rgb[at + 2];
}

Picture ReadBMP(const std::string& bytes) {
  Picture picture;
  auto u32 = [&](size_t at) {
    return uint32_t(uint8_t(bytes[at])) | uint32_t(uint8_t(bytes[at + 1])) << 8 |
           uint32_t(uint8_t(bytes[at + 2])) << 16 | uint32_t(uint8_t(bytes[at + 3])) << 24;
  };
  if (bytes.size() < 54 || bytes.compare(0, 2, "BM") != 0) return picture;
  int32_t width = int32_t(u32(18)), height = int32_t(u32(22));
  uint16_t bits = uint16_t(uint8_t(bytes[28]) | uint8_t(bytes[29]) << 8);
  size_t offset = u32(10);
  if (width <= 0 || height == 0 || bits != 24) return picture;
  bool bottomUp = height > 0;
  int rows = bottomUp ? height : -height;
  // Rows are padded to four bytes: width 5 gives 15, rounded up to 16.
  size_t stride = (size_t(width) * 3 + 3) / 4 * 4;
  if (offset + stride * rows > bytes.size()) return picture;
  picture.Width = width;
  picture.Height = rows;
  picture.PelsPerMetreX = int32_t(u32(38));
  picture.PelsPerMetreY = int32_t(u32(42));
  picture.Rgb.resize(size_t(width) * rows * 3);
  for (int y = 0; y < rows; ++y) {
    // A positive height means that the bottom row is stored first, so the rows are flipped.
    size_t source = offset + stride * size_t(bottomUp ? rows - 1 - y : y);
    for (int x = 0; x < width; ++x) {
      size_t to = (size_t(y) * width + x) * 3;
      // The file stores blue, green, red.
      picture.Rgb[to] = uint8_t(bytes[source + x * 3 + 2]);
      picture.Rgb[to + 1] = uint8_t(bytes[source + x * 3 + 1]);
      picture.Rgb[to + 2] = uint8_t(bytes[source + x * 3]);
    }
  }
  return picture;
}

Picture RenderBMP(const std::string& pdf, double dpi, int32_t page, std::u16string* error) {
  tessaly::TDovudiPDFLibrary1112 facade;
  if (facade.LoadFromString(pdf, u"") != 1) return {};
  std::ostringstream out;
  if (facade.RenderPageToStream(dpi, page, 0, out) != 1) return {};
  // Reached only after a successful render; earlier returns leave the caller's string untouched.
  if (error) *error = facade.FLastRenderError;
  return ReadBMP(out.str());
}

}  // namespace tessaly_test
