/*
 * Builds small PDFs as lists of object bodies, turns them into pictures and measures how far two
 * pictures differ. A PDF string goes either through the library facade, which gives a BMP, or
 * through two command-line renderers, which give PPMs. Both readers produce the same top-to-bottom
 * RGB layout, so pictures from either route can be compared. A reader that rejects its input
 * returns a default Picture, whose Valid() is false.
 */
#include "RenderFixtures.h"

#include <cstdlib>
#include <sstream>

#include "TestSupport.h"

namespace tessaly_test {

std::string OnePagePdf(const OnePage& page) {
  std::vector<std::string> bodies = {
      "<< /Type /Catalog /Pages 2 0 R " + page.CatalogExtra + " >>",
      "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox " + page.MediaBox + " /Resources " + page.Resources +
          " /Contents 4 0 R " + page.PageExtra + " >>",
      "<< /Length " + std::to_string(page.Content.size()) + " >>\nstream\n" + page.Content +
          "\nendstream",
  };
  // The references above fix the numbering by position: the catalog is object 1 and the content
  // stream object 4, so the first extra body must be the one referred to as 5 0 R.
  bodies.insert(bodies.end(), page.Objects.begin(), page.Objects.end());
  return BuildPdf(bodies);
}

std::string PagesPdf(int count) {
  std::string kids;
  // The empty second body holds the place of object 2 until the loop has collected the page
  // references, so pages start at object 3. With a count of 2, the kids are 3 0 R and 4 0 R, with
  // widths 101 and 102.
  std::vector<std::string> bodies = {"<< /Type /Catalog /Pages 2 0 R >>", ""};
  for (int i = 0; i < count; ++i) {
    kids += std::to_string(3 + i) + " 0 R ";
    bodies.push_back("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 " + std::to_string(101 + i) +
                     " 50] >>");
  }
  bodies[1] = "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(count) + " >>";
  return BuildPdf(bodies);
}

uint32_t Picture::At(int x, int y) const {
  // The value outside the picture has its top byte set, so it cannot equal a real pixel, not even
  // white (0x00FFFFFF).
  if (x < 0 || y < 0 || x >= Width || y >= Height) return 0xFFFFFFFF;
  size_t at = (size_t(y) * Width + x) * 3;
  return uint32_t(Rgb[at]) << 16 | uint32_t(Rgb[at + 1]) << 8 | Rgb[at + 2];
}

Picture ReadPPM(const std::string& bytes) {
  Picture picture;
  std::istringstream in(bytes);
  std::string magic;
  int width = 0, height = 0, maximum = 0;
  in >> magic >> width >> height >> maximum;
  if (magic != "P6" || width <= 0 || height <= 0 || maximum != 255) return picture;
  // Exactly one whitespace byte separates the header from the pixels. Skipping more would swallow
  // leading samples whose values happen to be whitespace codes, such as 10 or 32.
  in.get();
  const size_t size = size_t(width) * size_t(height) * 3;
  const size_t at = size_t(in.tellg());
  if (at + size > bytes.size()) return picture;
  picture.Width = width;
  picture.Height = height;
  picture.Rgb.assign(bytes.begin() + std::ptrdiff_t(at), bytes.begin() + std::ptrdiff_t(at + size));
  return picture;
}

PeerPictures RenderWithPeers(const std::string& pdf) {
  PeerPictures peers;
  const auto dir = TempDir();
  const auto file = dir / "peers.pdf";
  WriteFile(file, pdf);
  // With -singlefile, pdftoppm adds only .ppm to the output root, with no page number, hence the
  // bare name here and poppler.ppm below.
  const auto poppler = RunCommand("pdftoppm -r 72 -singlefile " + ShellQuote(file.string()) + " " +
                                  ShellQuote((dir / "poppler").string()));
  if (poppler.ExitCode == 0)
    peers.Poppler = ReadPPM(ReadFile(dir / "poppler.ppm"));
  else
    peers.Why += "pdftoppm: " + poppler.Output;
  const auto mupdf =
      RunCommand("mutool draw -q -r 72 -o " + ShellQuote((dir / "mupdf.ppm").string()) + " " +
                 ShellQuote(file.string()) + " 1");
  if (mupdf.ExitCode == 0)
    peers.MuPDF = ReadPPM(ReadFile(dir / "mupdf.ppm"));
  else
    peers.Why += "mutool: " + mupdf.Output;
  return peers;
}

namespace {

// Grey levels after a 2 x 2 box average, channel by channel (3 a pixel).
std::vector<int> Reduced(const Picture& picture, int& width, int& height) {
  // Halving drops an odd last column or row: a width of 101 gives 50 blocks. A side of 1 gives an
  // empty result.
  width = picture.Width / 2;
  height = picture.Height / 2;
  std::vector<int> out(size_t(width) * size_t(height) * 3);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      for (int c = 0; c < 3; ++c) {
        int sum = 0;
        for (int dy = 0; dy < 2; ++dy)
          for (int dx = 0; dx < 2; ++dx)
            sum +=
                picture.Rgb[(size_t(2 * y + dy) * size_t(picture.Width) + size_t(2 * x + dx)) * 3 +
                            size_t(c)];
        // Adding 2 rounds to nearest: a sum of 7 gives 2, where plain division would give 1.
        out[(size_t(y) * size_t(width) + size_t(x)) * 3 + size_t(c)] = (sum + 2) / 4;
      }
  return out;
}

}  // namespace

PictureDifference ComparePictures(const Picture& picture, const Picture& reference) {
  PictureDifference result;
  if (picture.Width != reference.Width || picture.Height != reference.Height || !picture.Valid())
    return result;
  int width = 0, height = 0;
  // Both calls write the same width and height, since the sizes were checked equal, so one pair of
  // indices serves both arrays.
  const std::vector<int> a = Reduced(picture, width, height), b = Reduced(reference, width, height);
  double total = 0;
  for (size_t i = 0; i < a.size(); ++i) total += std::abs(a[i] - b[i]);
  result.Mad = a.empty() ? 0 : total / double(a.size());
  // Reference ink is clearly dark; the picture's counts where it is merely darker than
  // paper (a hairline drawn lighter is there, not missing).
  auto inked = [&](const std::vector<int>& v, int x, int y, int level = 160) {
    const size_t at = (size_t(y) * size_t(width) + size_t(x)) * 3;
    // The weights add up to 1000, keeping grey within 0..255. Pure red gives 255 * 299 / 1000 =
    // 76, which counts as ink.
    return (v[at] * 299 + v[at + 1] * 587 + v[at + 2] * 114) / 1000 < level;
  };
  int referenceInk = 0, missing = 0;
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      if (!inked(b, x, y)) continue;
      ++referenceInk;
      // The search covers the 3 x 3 neighbourhood in the reduced pictures, so one step here is two
      // original pixels. Ink that only `picture` has is not counted here; it shows up in Mad
      // alone.
      bool near = false;
      for (int dy = -1; dy <= 1 && !near; ++dy)
        for (int dx = -1; dx <= 1 && !near; ++dx) {
          const int nx = x + dx, ny = y + dy;
          near = nx >= 0 && ny >= 0 && nx < width && ny < height && inked(a, nx, ny, 224);
        }
      missing += !near;
    }
  result.MissingInk = referenceInk ? double(missing) / referenceInk : 0;
  return result;
}

Picture ReadBMP(const std::string& bytes) {
  Picture picture;
  auto u32 = [&](size_t at) {
    // Each byte passes through uint8_t first, because a signed char of 0x80 or more would
    // otherwise extend its sign over the higher bytes.
    return uint32_t(uint8_t(bytes[at])) | uint32_t(uint8_t(bytes[at + 1])) << 8 |
           uint32_t(uint8_t(bytes[at + 2])) << 16 | uint32_t(uint8_t(bytes[at + 3])) << 24;
  };
  if (bytes.size() < 54 || bytes.compare(0, 2, "BM") != 0) return picture;
  int32_t width = int32_t(u32(18)), height = int32_t(u32(22));
  uint16_t bits = uint16_t(uint8_t(bytes[28]) | uint8_t(bytes[29]) << 8);
  size_t offset = u32(10);
  if (width <= 0 || height == 0 || bits != 24) return picture;
  // A negative height marks rows stored top to bottom; its magnitude is the row count.
  bool bottomUp = height > 0;
  int rows = bottomUp ? height : -height;
  // Rows are padded to a multiple of 4 bytes: a width of 101 needs 303 bytes and takes 304.
  size_t stride = (size_t(width) * 3 + 3) / 4 * 4;
  if (offset + stride * rows > bytes.size()) return picture;
  picture.Width = width;
  picture.Height = rows;
  picture.PelsPerMetreX = int32_t(u32(38));
  picture.PelsPerMetreY = int32_t(u32(42));
  picture.Rgb.resize(size_t(width) * rows * 3);
  for (int y = 0; y < rows; ++y) {
    size_t source = offset + stride * size_t(bottomUp ? rows - 1 - y : y);
    for (int x = 0; x < width; ++x) {
      size_t to = (size_t(y) * width + x) * 3;
      // BMP stores blue, green, red, so the outer two channels change places.
      picture.Rgb[to] = uint8_t(bytes[source + x * 3 + 2]);
      picture.Rgb[to + 1] = uint8_t(bytes[source + x * 3 + 1]);
      picture.Rgb[to + 2] = uint8_t(bytes[source + x * 3]);
    }
  }
  return picture;
}

Picture RenderBMP(const std::string& pdf, double dpi, int32_t page, std::u16string* error) {
  tessaly::TDovudiPDFLibrary1112 facade;
  // Both facade calls report success as 1; any other result ends in an invalid picture.
  if (facade.LoadFromString(pdf, u"") != 1) return {};
  std::ostringstream out;
  if (facade.RenderPageToStream(dpi, page, 0, out) != 1) return {};
  if (error) *error = facade.FLastRenderError;
  return ReadBMP(out.str());
}

}  // namespace tessaly_test
