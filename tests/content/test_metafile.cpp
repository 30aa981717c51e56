// Metafile import: EMF and placeable WMF files written record by record here, imported
// as forms, their content read back and rendered by poppler and MuPDF against the
// picture the records describe; damaged and hostile files refused.
#include <gtest/gtest.h>

#include <cctype>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <regex>
#include <string>
#include <vector>

#include "ImageBytes.h"
#include "TestSupport.h"
#include "content/DovudiPDFLibraryDocumentContent.h"
#include "content/DovudiPDFLibraryImage.h"
#include "content/DovudiPDFLibraryMetafile.h"
#include "core/DovudiPDFLibraryText.h"
#include "facade/DovudiPDFLibrary1112.h"

namespace tessaly {
namespace {

namespace fs = std::filesystem;
using tessaly_test::HaveTool;
using tessaly_test::Put16;
using tessaly_test::Put32;
using tessaly_test::ReadFile;
using tessaly_test::RunCli;
using tessaly_test::RunCommand;
using tessaly_test::ShellQuote;
using tessaly_test::TempDir;
using tessaly_test::WriteFile;

// ------------------------------------------------------------------ writing metafiles

std::string Ints(std::initializer_list<int32_t> values) {
  std::string out;
  for (int32_t v : values) Put32(out, uint32_t(v));
  return out;
}
std::string Floats(std::initializer_list<float> values) {
  std::string out;
  for (float v : values) {
    uint32_t bits;
    std::memcpy(&bits, &v, 4);
    Put32(out, bits);
  }
  return out;
}
std::string Words(std::initializer_list<int32_t> values) {
  std::string out;
  for (int32_t v : values) Put16(out, uint32_t(v) & 0xFFFF);
  return out;
}

constexpr uint32_t kNullPen = 0x80000008;
constexpr uint32_t kRed = 0x0000FF, kGreen = 0x00FF00, kBlue = 0xFF0000;  // COLORREFs

// A packed DIB of 24-bit pixels, rows given top first as 0xRRGGBB (stored bottom-up).
std::string DIB24(int width, const std::vector<uint32_t>& pixels) {
  const int height = int(pixels.size()) / width;
  std::string out = Ints({40, width, height});
  Put16(out, 1);
  Put16(out, 24);
  out += Ints({0, 0, 2835, 2835, 0, 0});
  const size_t stride = (size_t(width) * 3 + 3) / 4 * 4;
  for (int y = height - 1; y >= 0; --y) {
    std::string row;
    for (int x = 0; x < width; ++x) {
      const uint32_t rgb = pixels[size_t(y * width + x)];
      row += char(rgb & 255);
      row += char((rgb >> 8) & 255);
      row += char(rgb >> 16);
    }
    row.resize(stride, '\0');
    out += row;
  }
  return out;
}

// An enhanced metafile on a reference device of 72 pixels per inch, so that one device
// pixel is one point of the imported picture.
struct TEMF {
  std::string Records;
  uint32_t Count = 0;
  TEMF& Add(uint32_t type, std::string body = {}) {
    body.resize((body.size() + 3) / 4 * 4, '\0');
    Put32(Records, type);
    Put32(Records, uint32_t(8 + body.size()));
    Records += body;
    ++Count;
    return *this;
  }
  // A few records every picture uses.
  TEMF& Brush(uint32_t slot, uint32_t color, uint32_t style = 0) {
    Add(39, Ints({int32_t(slot), int32_t(style), int32_t(color), 0}));
    return Add(37, Ints({int32_t(slot)}));
  }
  TEMF& NoPen() { return Add(37, Ints({int32_t(kNullPen)})); }
  TEMF& Rect(int l, int t, int r, int b) { return Add(43, Ints({l, t, r, b})); }
  // The file, `width` x `height` points (multiples of 18 keep the frame whole).
  std::string Build(int width = 72, int height = 36, uint16_t handles = 16) const {
    std::string records = Records;
    Put32(records, 14);
    Put32(records, 20);
    records += Ints({0, 16, 20});
    const int32_t frameW = width * 2540 / 72, frameH = height * 2540 / 72;
    std::string header = Ints({1, 88, 0, 0, width - 1, height - 1, 0, 0, frameW, frameH});
    Put32(header, 0x464D4520);
    Put32(header, 0x10000);
    Put32(header, uint32_t(88 + records.size()));
    Put32(header, Count + 2);
    Put16(header, handles);
    Put16(header, 0);
    header += Ints({0, 0, 0, 720, 720, 254, 254});
    return header + records;
  }
};

std::string StretchDIBitsRecord(int x, int y, int w, int h, const std::string& dib, int srcW,
                                int srcH) {
  const size_t infoSize = 40;
  std::string body = Ints({x, y, x + w, y + h});  // bounds
  body += Ints({x, y, 0, 0, srcW, srcH});
  body += Ints({80, int32_t(infoSize), int32_t(80 + infoSize), int32_t(dib.size() - infoSize), 0,
                0x00CC0020, w, h});
  return body + dib;
}

// A placeable metafile whose box is (0, 0)-(1440, 720) at 1440 units per inch: 72 x 36
// points, one point for every 20 units.
struct TWMF {
  std::string Records;
  uint32_t Largest = 0;
  TWMF& Add(uint16_t function, const std::string& params = {}) {
    const uint32_t words = 3 + uint32_t(params.size() + 1) / 2;
    Put32(Records, words);
    Put16(Records, function);
    Records += params;
    if (params.size() % 2) Records += '\0';
    Largest = std::max(Largest, words);
    return *this;
  }
  std::string Build(int right = 1440, int bottom = 720, int unitsPerInch = 1440,
                    uint16_t objects = 8) const {
    std::string records = Records;
    Put32(records, 3);
    Put16(records, 0);
    std::string placeable;
    Put32(placeable, 0x9AC6CDD7);
    Put16(placeable, 0);
    placeable += Words({0, 0, right, bottom, unitsPerInch});
    Put32(placeable, 0);
    uint16_t check = 0;
    for (size_t i = 0; i < 20; i += 2)
      check ^= uint16_t(uint8_t(placeable[i]) | uint8_t(placeable[i + 1]) << 8);
    Put16(placeable, check);
    std::string header = Words({1, 9, 0x0300});
    Put32(header, uint32_t(9 + records.size() / 2));
    Put16(header, objects);
    Put32(header, std::max<uint32_t>(Largest, 3));
    Put16(header, 0);
    return placeable + header + records;
  }
};

// ------------------------------------------------------------------ importing and reading back

struct TImported {
  TDovudiPDFLibrary1112 Pdf;
  TPDFImage* Image = nullptr;
  int32_t HighestBefore = 0;

  TImported(const std::string& bytes, int32_t options = 6, const TPDFLimits* limits = nullptr) {
    if (limits) Pdf.SelectedDocumentObject()->FStructure->Limits = *limits;
    HighestBefore = Highest();
    Image = ImportImage(*Pdf.SelectedDocumentObject(), bytes, options);
  }
  int32_t Highest() { return Pdf.SelectedDocumentObject()->HighestObjectNumber(); }
  TPDFStream* Form() {
    return Pdf.SelectedDocumentObject()->GetObject(Image->FIndRef->ObjNum)->AsStream();
  }
  std::string Content() { return Form()->GetDecodedStream(); }
  std::string Dictionary() {
    std::string text;
    Image->FImageDictionary->OutputTo(text);
    return std::regex_replace(text, std::regex("\\s+"), " ");
  }
};

// ------------------------------------------------------------------ rendering

struct TRaster {
  int Width = 0, Height = 0;
  std::string Pixels;  // R, G, B
  uint32_t At(int x, int y) const {
    const size_t i = (size_t(y) * size_t(Width) + size_t(x)) * 3;
    return uint32_t(uint8_t(Pixels[i])) << 16 | uint32_t(uint8_t(Pixels[i + 1])) << 8 |
           uint8_t(Pixels[i + 2]);
  }
};

// A binary PPM as pdftoppm and mutool write it.
bool ReadPPM(const fs::path& path, TRaster& out) {
  const std::string data = ReadFile(path);
  std::vector<int> fields;
  size_t at = 2;
  if (data.compare(0, 2, "P6") != 0) return false;
  while (fields.size() < 3 && at < data.size()) {
    while (at < data.size() && std::isspace(uint8_t(data[at]))) ++at;
    if (at < data.size() && data[at] == '#') {
      while (at < data.size() && data[at] != '\n') ++at;
      continue;
    }
    size_t end = at;
    while (end < data.size() && std::isdigit(uint8_t(data[end]))) ++end;
    if (end == at) return false;
    fields.push_back(std::stoi(data.substr(at, end - at)));
    at = end;
  }
  if (fields.size() != 3 || fields[2] != 255) return false;
  out.Width = fields[0];
  out.Height = fields[1];
  out.Pixels = data.substr(at + 1);
  return out.Pixels.size() == size_t(out.Width) * size_t(out.Height) * 3;
}

bool HaveRenderers() { return HaveTool("pdftoppm") && HaveTool("qpdf"); }

std::string RenderPDF(const fs::path& pdf, std::vector<TRaster>& rasters);

// Imports `bytes` with tessaly-cli and renders the PDF as RenderPDF does.

std::string Render(const std::string& bytes, const std::string& extension,
                   std::vector<TRaster>& rasters) {
  const fs::path dir = TempDir();
  const fs::path input = dir / ("picture." + extension), pdf = dir / "picture.pdf";
  WriteFile(input, bytes);
  const auto imported =
      RunCli("image " + ShellQuote(input.string()) + " -o " + ShellQuote(pdf.string()));
  if (imported.ExitCode != 0) return "tessaly-cli image: " + imported.Output;
  return RenderPDF(pdf, rasters);
}

// Checks `pdf` with qpdf and renders page 1 at 72 dpi with poppler (and MuPDF when it
// is there). Empty on success, else what failed.
std::string RenderPDF(const fs::path& pdf, std::vector<TRaster>& rasters) {
  const fs::path dir = pdf.parent_path();
  const auto check = RunCommand("qpdf --check " + ShellQuote(pdf.string()));
  if (check.ExitCode != 0) return "qpdf --check: " + check.Output;
  const auto poppler =
      RunCommand("pdftoppm -r 72 -f 1 -l 1 -singlefile " + ShellQuote(pdf.string()) + " " +
                 ShellQuote((dir / "poppler").string()));
  TRaster raster;
  if (poppler.ExitCode != 0 || !ReadPPM(dir / "poppler.ppm", raster))
    return "pdftoppm: " + poppler.Output;
  rasters.push_back(raster);
  if (HaveTool("mutool")) {
    const fs::path out = dir / "mupdf.ppm";
    const auto mupdf = RunCommand("mutool draw -q -r 72 -c rgb -o " + ShellQuote(out.string()) +
                                  " " + ShellQuote(pdf.string()) + " 1");
    if (mupdf.ExitCode != 0 || !ReadPPM(out, raster)) return "mutool draw: " + mupdf.Output;
    rasters.push_back(raster);
  }
  return {};
}

// The colour a pixel must have (0xRRGGBB), or -1 where an edge makes either acceptable.
using TExpected = std::function<int64_t(int x, int y)>;

constexpr int64_t kWhite = 0xFFFFFF, kAny = -1;

// Pixel (x, y) covers [x, x+1) x [y, y+1): inside the rectangle when its centre is.
bool InRect(int x, int y, double l, double t, double r, double b) {
  return x + 0.5 > l && x + 0.5 < r && y + 0.5 > t && y + 0.5 < b;
}

struct TColoredRect {
  double Left, Top, Right, Bottom;
  int64_t Color;
};

// Rectangles painted in order over white. Renderers may blend the pixels next to an
// edge (anti-aliasing, clips rounded to whole pixels), so those may be either colour.
TExpected Rects(std::vector<TColoredRect> rects) {
  return [rects](int x, int y) {
    int64_t color = kWhite;
    for (const TColoredRect& r : rects) {
      if (InRect(x, y, r.Left + 1, r.Top + 1, r.Right - 1, r.Bottom - 1)) {
        color = r.Color;
      } else if (InRect(x, y, r.Left - 1, r.Top - 1, r.Right + 1, r.Bottom + 1)) {
        color = kAny;
      }
    }
    return color;
  };
}

// Mismatching pixels described; empty when every pixel that matters matches.
std::string Compare(const TRaster& raster, int width, int height, const TExpected& expected) {
  if (raster.Width != width || raster.Height != height)
    return "size " + std::to_string(raster.Width) + "x" + std::to_string(raster.Height);
  std::string report;
  int wrong = 0;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const int64_t want = expected(x, y);
      if (want < 0) continue;
      const uint32_t got = raster.At(x, y);
      int difference = 0;
      for (int shift : {0, 8, 16})
        difference = std::max(
            difference, std::abs(int((got >> shift) & 255) - int((uint32_t(want) >> shift) & 255)));
      if (difference > 3 && ++wrong <= 5) {
        char text[96];
        std::snprintf(text, sizeof text, "(%d,%d) %06X not %06X; ", x, y, got, unsigned(want));
        report += text;
      }
    }
  }
  if (wrong) report += std::to_string(wrong) + " pixels differ";
  return report;
}

// ------------------------------------------------------------------ the pictures

struct TPictureCase {
  const char* Name;
  std::string Bytes;
  const char* Extension;
  TExpected Expected;
};

std::vector<TPictureCase> PictureCases() {
  std::vector<TPictureCase> cases;
  auto rect = [](double l, double t, double r, double b, int64_t color) {
    return Rects({{l, t, r, b, color}});
  };

  cases.push_back({"rectangle", TEMF().Brush(1, kRed).NoPen().Rect(10, 5, 40, 25).Build(), "emf",
                   rect(10, 5, 40, 25, 0xFF0000)});

  // A triangle: right angle at (10, 30), legs along the axes.
  {
    TEMF emf;
    emf.Brush(1, kBlue).NoPen().Add(3, Ints({10, 6, 58, 30, 3, 10, 6, 58, 30, 10, 30}));
    cases.push_back({"polygon", emf.Build(), "emf", [](int x, int y) -> int64_t {
                       const double cx = x + 0.5, cy = y + 0.5;
                       // Inside: x > 10, y < 30, and left of the line from (10,6) to (58,30).
                       const double side = (cy - 6) * 48 - (cx - 10) * 24;  // > 0 inside
                       const double margin = 1.5 * std::hypot(48, 24);
                       if (cx > 11.5 && cy < 28.5 && side > margin) return 0x0000FF;
                       if (cx < 9 || cy > 31 || side < -margin) return kWhite;
                       return kAny;
                     }});
  }

  // An ellipse (16, 4)-(56, 32): centre (36, 18), radii 20 and 14.
  {
    TEMF emf;
    emf.Brush(1, kGreen).NoPen().Add(42, Ints({16, 4, 56, 32}));
    cases.push_back({"ellipse", emf.Build(), "emf", [](int x, int y) -> int64_t {
                       const double dx = (x + 0.5 - 36) / 20, dy = (y + 0.5 - 18) / 14;
                       const double r = std::sqrt(dx * dx + dy * dy);
                       return r < 0.9 ? 0x00FF00 : r > 1.1 ? kWhite : kAny;
                     }});
  }

  // A pie from the radial at 0 degrees counter-clockwise to the one at 90: the quarter
  // up and to the right of the centre (36, 18), radius 16.
  {
    TEMF emf;
    emf.Brush(1, kRed).NoPen().Add(47, Ints({20, 2, 52, 34, 52, 18, 36, 2}));
    cases.push_back({"pie", emf.Build(), "emf", [](int x, int y) -> int64_t {
                       const double dx = x + 0.5 - 36, dy = y + 0.5 - 18, r = std::hypot(dx, dy);
                       if (r > 17.5) return kWhite;
                       if (r < 14.5 && dx > 1.5 && dy < -1.5) return 0xFF0000;
                       if (dx < -1.5 || dy > 1.5) return kWhite;
                       return kAny;
                     }});
  }

  // A thick line with flat ends from a geometric pen: 4 wide along y = 18.
  {
    TEMF emf;
    emf.Add(95, Ints({2, 0, 0, 0, 0, 0x00010200, 4, 0, int32_t(kBlue), 0, 0})).Add(37, Ints({2}));
    emf.Add(27, Ints({10, 18})).Add(54, Ints({60, 18}));
    cases.push_back({"pen", emf.Build(), "emf", rect(10, 16, 60, 20, 0x0000FF)});
  }

  // The world transform: scale 2 and move by (10, 4); a rectangle (0, 0)-(10, 5)
  // lands on (10, 4)-(30, 14). A second one after ModifyWorldTransform (left-multiply by
  // a move of (15, 0)) lands on (40, 4)-(60, 14).
  {
    TEMF emf;
    emf.Brush(1, kRed).NoPen();
    emf.Add(35, Floats({2, 0, 0, 2, 10, 4})).Rect(0, 0, 10, 5);
    emf.Add(36, Floats({1, 0, 0, 1, 15, 0}) + Ints({2})).Rect(0, 0, 10, 5);
    cases.push_back({"world transform", emf.Build(), "emf",
                     Rects({{10, 4, 30, 14, 0xFF0000}, {40, 4, 60, 14, 0xFF0000}})});
  }

  // Anisotropic mapping: window (100, 100) extent (1000, 500) onto viewport (0, 0)
  // extent (72, 36); the rectangle (350, 225)-(850, 475) lands on (18, 9)-(54, 27).
  {
    TEMF emf;
    emf.Brush(1, kGreen).NoPen().Add(17, Ints({8}));
    emf.Add(10, Ints({100, 100})).Add(9, Ints({1000, 500})).Add(11, Ints({72, 36}));
    emf.Rect(350, 225, 850, 475);
    cases.push_back({"anisotropic", emf.Build(), "emf", rect(18, 9, 54, 27, 0x00FF00)});
  }

  // Isotropic mapping keeps the smaller scale: window extent (100, 100) onto (72, 36)
  // scales both axes by 0.36; (0, 0)-(100, 50) lands on (0, 0)-(36, 18).
  {
    TEMF emf;
    emf.Brush(1, kBlue).NoPen().Add(17, Ints({7}));
    emf.Add(9, Ints({100, 100})).Add(11, Ints({72, 36})).Rect(0, 0, 100, 50);
    cases.push_back({"isotropic", emf.Build(), "emf", rect(0, 0, 36, 18, 0x0000FF)});
  }

  // Saved states: green saved, red selected and a rectangle drawn, green restored.
  {
    TEMF emf;
    emf.Brush(1, kGreen)
        .NoPen()
        .Add(33)
        .Brush(2, kRed)
        .Rect(0, 0, 36, 36)
        .Add(34, Ints({-1}))
        .Rect(36, 0, 72, 36);
    cases.push_back({"save and restore", emf.Build(), "emf",
                     Rects({{0, 0, 36, 36, 0xFF0000}, {36, 0, 72, 36, 0x00FF00}})});
  }

  // Clipping by rectangle, by a region and by a path, each limiting a full fill.
  {
    TEMF emf;
    emf.Brush(1, kRed).NoPen().Add(30, Ints({10, 10, 30, 20})).Rect(0, 0, 72, 36);
    cases.push_back({"IntersectClipRect", emf.Build(), "emf", rect(10, 10, 30, 20, 0xFF0000)});
  }
  {
    std::string region = Ints({32, 1, 2, 32, 0, 0, 72, 36, 0, 0, 20, 10, 50, 26, 72, 36});
    TEMF emf;
    emf.Brush(1, kBlue)
        .NoPen()
        .Add(75, Ints({int32_t(region.size()), 5}) + region)
        .Rect(0, 0, 72, 36);
    cases.push_back({"ExtSelectClipRgn", emf.Build(), "emf",
                     Rects({{0, 0, 20, 10, 0x0000FF}, {50, 26, 72, 36, 0x0000FF}})});
  }
  {
    TEMF emf;
    emf.Brush(1, kGreen)
        .NoPen()
        .Add(59)
        .Rect(40, 6, 70, 30)
        .Add(60)
        .Add(67, Ints({5}))
        .Rect(0, 0, 72, 36);
    cases.push_back({"SelectClipPath", emf.Build(), "emf", rect(40, 6, 70, 30, 0x00FF00)});
  }
  // A path filled: two rectangles in one bracket.
  {
    TEMF emf;
    emf.Brush(1, kRed)
        .NoPen()
        .Add(59)
        .Rect(2, 2, 12, 12)
        .Rect(20, 20, 30, 30)
        .Add(60)
        .Add(62, Ints({0, 0, 72, 36}));
    cases.push_back({"FillPath", emf.Build(), "emf",
                     Rects({{2, 2, 12, 12, 0xFF0000}, {20, 20, 30, 30, 0xFF0000}})});
  }

  // Bitmaps: a 2 x 2 DIB (red, green over blue, white) stretched over the whole picture
  // by StretchDIBits, and the same DIB put on the right half by BitBlt.
  const std::string quad = DIB24(2, {0xFF0000, 0x00FF00, 0x0000FF, 0xFFFFFF});
  auto quadrants = [](double left, double width) -> TExpected {
    return [=](int x, int y) -> int64_t {
      if (x + 0.5 < left) return kWhite;
      const double u = (x + 0.5 - left) / width;
      const int64_t top = u < 0.5 ? 0xFF0000 : 0x00FF00, bottom = u < 0.5 ? 0x0000FF : 0xFFFFFF;
      if (std::fabs(u - 0.5) * width < 1.5 || std::fabs(y + 0.5 - 18) < 1.5)
        return kAny;  // interpolation
      return y < 18 ? top : bottom;
    };
  };
  cases.push_back({"StretchDIBits",
                   TEMF().Add(81, StretchDIBitsRecord(0, 0, 72, 36, quad, 2, 2)).Build(), "emf",
                   quadrants(0, 72)});
  {
    // BitBlt draws the source one to one: a 36 x 36 DIB of the four colours in quarters.
    std::vector<uint32_t> pixels;
    for (int y = 0; y < 36; ++y)
      for (int x = 0; x < 36; ++x)
        pixels.push_back(y < 18 ? (x < 18 ? 0xFF0000 : 0x00FF00) : (x < 18 ? 0x0000FF : 0xFFFFFF));
    const std::string dib = DIB24(36, pixels);
    std::string body =
        Ints({36, 0, 71, 35, 36, 0, 36, 36, 0x00CC0020, 0, 0}) + Floats({1, 0, 0, 1, 0, 0});
    body += Ints({0, 0, 100, 40, 140, int32_t(dib.size() - 40)}) + dib;
    cases.push_back({"BitBlt", TEMF().Add(76, body).Build(), "emf",
                     Rects({{36, 0, 54, 18, 0xFF0000},
                            {54, 0, 72, 18, 0x00FF00},
                            {36, 18, 54, 36, 0x0000FF},
                            {54, 18, 72, 36, 0xFFFFFF}})});
  }

  // WMF: a window set by the records, a red rectangle, a blue polygon, a clip.
  {
    TWMF wmf;
    wmf.Add(0x0103, Words({8})).Add(0x020B, Words({0, 0})).Add(0x020C, Words({720, 1440}));
    wmf.Add(0x02FC, Words({0}) + Ints({int32_t(kRed)}) + Words({0})).Add(0x012D, Words({0}));
    wmf.Add(0x02FA, Words({5, 0, 0}) + Ints({0})).Add(0x012D, Words({1}));
    wmf.Add(0x041B, Words({500, 800, 100, 200}));  // bottom, right, top, left: (10,5)-(40,25)
    cases.push_back({"WMF rectangle", wmf.Build(), "wmf", rect(10, 5, 40, 25, 0xFF0000)});
  }
  {
    TWMF wmf;
    wmf.Add(0x02FC, Words({0}) + Ints({int32_t(kBlue)}) + Words({0})).Add(0x012D, Words({0}));
    wmf.Add(0x02FA, Words({5, 0, 0}) + Ints({0})).Add(0x012D, Words({1}));
    wmf.Add(0x0416, Words({720, 1440, 0, 720}));  // clip to the right half
    wmf.Add(0x0324, Words({4, 200, 100, 1240, 100, 1240, 600, 200, 600}));  // (10,5)-(62,30)
    cases.push_back({"WMF clipped polygon", wmf.Build(), "wmf", rect(36, 5, 62, 30, 0x0000FF)});
  }
  {
    TWMF wmf;
    // StretchDIB: rop, colour use, source height, width, y, x, destination height,
    // width, y, x (logical), then the DIB.
    wmf.Add(0x0F43, Ints({0x00CC0020}) + Words({0, 2, 2, 0, 0, 720, 1440, 0, 0}) + quad);
    cases.push_back({"WMF StretchDIB", wmf.Build(), "wmf", quadrants(0, 72)});
  }
  return cases;
}

TEST(MetafileImport, PicturesRenderAsTheRecordsDescribe) {
  if (!HaveRenderers()) GTEST_SKIP() << "pdftoppm or qpdf missing";
  for (const TPictureCase& c : PictureCases()) {
    std::vector<TRaster> rasters;
    const std::string failed = Render(c.Bytes, c.Extension, rasters);
    ASSERT_EQ(failed, "") << c.Name;
    for (size_t i = 0; i < rasters.size(); ++i)
      EXPECT_EQ(Compare(rasters[i], 72, 36, c.Expected), "")
          << c.Name << (i == 0 ? " (poppler)" : " (MuPDF)");
  }
}

TEST(MetafileImport, TextIsDrawnInAStandardFontAtItsReference) {
  if (!HaveRenderers()) GTEST_SKIP() << "pdftoppm or qpdf missing";
  // "HH" in black, 24 units high (em), baseline at y = 30, left edge at x = 8.
  TEMF emf;
  std::string font = Ints({2, -24, 0, 0, 0, 400}) + std::string(8, '\0');
  font[24 + 7] = 0x22;  // pitch and family: FF_SWISS, variable pitch
  std::string face;
  for (char c : std::string("Arial")) Put16(face, uint8_t(c));
  face.resize(64, '\0');
  emf.Add(82, font + face).Add(37, Ints({2})).Add(22, Ints({24})).Add(18, Ints({1}));
  std::string text =
      Ints({0, 0, 72, 36, 1}) + Floats({1, 1}) + Ints({8, 30, 2, 76, 0, 0, 0, 0, 0, 0});
  Put16(text, 'H');
  Put16(text, 'H');
  emf.Add(84, text);
  TImported imported(emf.Build());
  ASSERT_NE(imported.Image, nullptr);
  const std::string content = imported.Content();
  EXPECT_NE(content.find("BT\n/F1 1 Tf\n"), std::string::npos) << content;
  EXPECT_NE(content.find("<4848> Tj"), std::string::npos) << content;
  EXPECT_NE(imported.Dictionary().find("/BaseFont /Helvetica /Encoding /WinAnsiEncoding"),
            std::string::npos)
      << imported.Dictionary();

  std::vector<TRaster> rasters;
  ASSERT_EQ(Render(emf.Build(), "emf", rasters), "");
  for (const TRaster& r : rasters) {
    // The glyphs: dark pixels only between the left edge and the end of two H (0.722 em
    // each), from the cap height (0.718 em above the baseline) down to the baseline.
    int dark = 0, stray = 0;
    for (int y = 0; y < r.Height; ++y)
      for (int x = 0; x < r.Width; ++x) {
        if ((r.At(x, y) & 0xFF) > 128) continue;
        if (InRect(x, y, 7, 30 - 0.718 * 24 - 1, 8 + 2 * 0.722 * 24 + 1, 31)) {
          ++dark;
        } else {
          ++stray;
        }
      }
    EXPECT_GT(dark, 60);
    EXPECT_EQ(stray, 0);
  }
}

TEST(MetafileImport, FormDictionaryFollowsThePictureSize) {
  const struct {
    const char* Name;
    std::string Bytes;
    int Width, Height;
    const char* BBox;
  } cases[] = {
      {"wide EMF", TEMF().Build(72, 36), 72, 36, "/BBox [ 0 0 2 1 ]"},
      {"tall EMF", TEMF().Build(36, 90), 36, 90, "/BBox [ 0 0 1 2.5 ]"},
      {"square EMF", TEMF().Build(54, 54), 54, 54, "/BBox [ 0 0 1 1 ]"},
      {"wide WMF", TWMF().Build(1440, 720, 1440), 72, 36, "/BBox [ 0 0 2 1 ]"},
      {"tall WMF at 576 units per inch", TWMF().Build(288, 720, 576), 36, 90,
       "/BBox [ 0 0 1 2.5 ]"},
  };
  for (const auto& c : cases) {
    TImported imported(c.Bytes);
    ASSERT_NE(imported.Image, nullptr) << c.Name;
    EXPECT_EQ(imported.Image->FImageType, 6) << c.Name;
    EXPECT_EQ(imported.Image->FWidth, c.Width) << c.Name;
    EXPECT_EQ(imported.Image->FHeight, c.Height) << c.Name;
    const std::string dict = imported.Dictionary();
    EXPECT_NE(dict.find("/Type /XObject /Subtype /Form /FormType 1 " + std::string(c.BBox) +
                        " /Matrix [ 1 0 0 1 0 0 ]"),
              std::string::npos)
        << c.Name << ": " << dict;
    EXPECT_EQ(imported.Highest(), imported.HighestBefore + 1) << c.Name;  // the form alone
  }
}

// Saves the facade's document and renders its page 1 as RenderPDF does: what differs
// from `expected` in either rendering, empty when both match.
std::string SavedPageMatches(TDovudiPDFLibrary1112& pdf, int width, int height,
                             const TExpected& expected) {
  const fs::path out = TempDir() / "drawn.pdf";
  if (pdf.SaveToFile(UTF8ToWide(out.string())) != 1) return "not saved";
  std::vector<TRaster> rasters;
  const std::string failed = RenderPDF(out, rasters);
  if (!failed.empty()) return failed;
  std::string report;
  for (size_t i = 0; i < rasters.size(); ++i) {
    const std::string wrong = Compare(rasters[i], width, height, expected);
    if (!wrong.empty()) report += (i == 0 ? "poppler: " : "MuPDF: ") + wrong + "; ";
  }
  return report;
}

// An EMF of width x height points painted red all over.
std::string RedEMF(int width, int height) {
  return TEMF().Brush(1, kRed).NoPen().Rect(0, 0, width, height).Build(width, height);
}

// A placeable WMF of 72 x 36 points painted red all over.
std::string RedWMF() {
  TWMF wmf;
  wmf.Add(0x02FC, Words({0}) + Ints({int32_t(kRed)}) + Words({0})).Add(0x012D, Words({0}));
  wmf.Add(0x02FA, Words({5, 0, 0}) + Ints({0})).Add(0x012D, Words({1}));
  return wmf.Add(0x041B, Words({720, 1440, 0, 0})).Build();
}

TEST(MetafileImport, DrawnKeepingItsProportionsCentredInTheBox) {
  if (!HaveRenderers()) GTEST_SKIP() << "pdftoppm or qpdf missing";
  // Red pictures drawn through the facade from the top-left corner of a 200 x 200 page;
  // each must fill the largest part of its box that keeps its proportions, centred.
  const struct {
    const char* Name;
    std::string Bytes;
    double Left, Top, Width, Height;
    TColoredRect Drawn;
  } cases[] = {
      {"2:1 into a square", RedEMF(72, 36), 20, 20, 100, 100, {20, 45, 120, 95, 0xFF0000}},
      {"2:5 into a square", RedEMF(36, 90), 20, 20, 100, 100, {50, 20, 90, 120, 0xFF0000}},
      {"2:1 into a flat box", RedEMF(72, 36), 20, 30, 150, 60, {35, 30, 155, 90, 0xFF0000}},
      {"2:1 WMF at its own size", RedWMF(), 10, 10, 72, 36, {10, 10, 82, 46, 0xFF0000}},
  };
  for (const auto& c : cases) {
    TDovudiPDFLibrary1112 pdf;
    ASSERT_EQ(pdf.SetPageDimensions(200, 200), 1);
    const fs::path picture =
        TempDir() / (std::string(c.Name) + (c.Bytes[0] == 1 ? ".emf" : ".wmf"));
    WriteFile(picture, c.Bytes);
    ASSERT_NE(pdf.AddImageFromFile(UTF8ToWide(picture.string()), 6), 0) << c.Name;
    pdf.SetOrigin(1);
    ASSERT_EQ(pdf.DrawImage(c.Left, c.Top, c.Width, c.Height), 1) << c.Name;
    EXPECT_EQ(SavedPageMatches(pdf, 200, 200, Rects({c.Drawn})), "") << c.Name;
  }
}

TEST(MetafileImport, OptionsMinusOneRasterisesThroughTheRenderer) {
  if (!HaveRenderers()) GTEST_SKIP() << "pdftoppm or qpdf missing";
  // Through the facade: the picture becomes deflated RGB samples at the metafile's pixel
  // size (an EMF made for 72 pixels per inch, a WMF shown at 96), drawn here at 72 x 36
  // points and judged by poppler and MuPDF.
  const struct {
    const char* Name;
    std::string Bytes;
    const char* Extension;
    int32_t Width, Height, DPI;
    TColoredRect Red;
  } cases[] = {
      {"EMF",
       TEMF().Brush(1, kRed).NoPen().Rect(10, 5, 40, 25).Build(),
       "emf",
       72,
       36,
       72,
       {10, 5, 40, 25, 0xFF0000}},
      {"WMF", RedWMF(), "wmf", 96, 48, 96, {0, 0, 72, 36, 0xFF0000}},
  };
  for (const auto& c : cases) {
    TDovudiPDFLibrary1112 pdf;
    ASSERT_EQ(pdf.SetPageDimensions(72, 36), 1);
    const fs::path picture = TempDir() / (std::string("raster.") + c.Extension);
    WriteFile(picture, c.Bytes);
    const int32_t handle = pdf.AddImageFromFile(UTF8ToWide(picture.string()), -1);
    ASSERT_NE(handle, 0) << c.Name;
    EXPECT_EQ(pdf.ImageWidth(), c.Width) << c.Name;
    EXPECT_EQ(pdf.ImageHeight(), c.Height) << c.Name;
    EXPECT_EQ(pdf.ImageHorizontalResolution(), c.DPI) << c.Name;
    EXPECT_EQ(pdf.ImageVerticalResolution(), c.DPI) << c.Name;
    EXPECT_EQ(pdf.ImageResolutionUnits(), 2) << c.Name;
    const TPDFImage& image = *DocumentContent(*pdf.SelectedDocumentObject()).FImages.back();
    EXPECT_EQ(image.FImageType, 2) << c.Name;
    std::string dict;
    image.FImageDictionary->OutputTo(dict);
    dict = std::regex_replace(dict, std::regex("\\s+"), " ");
    EXPECT_NE(dict.find("/Subtype /Image /Width " + std::to_string(c.Width) + " /Height " +
                        std::to_string(c.Height)),
              std::string::npos)
        << dict;
    EXPECT_NE(dict.find("/ColorSpace /DeviceRGB /BitsPerComponent 8 /Filter /FlateDecode"),
              std::string::npos)
        << dict;
    ASSERT_EQ(pdf.DrawImage(0, 36, 72, 36), 1) << c.Name;
    EXPECT_EQ(SavedPageMatches(pdf, 72, 36, Rects({c.Red})), "") << c.Name;
  }
  // Damaged metafiles are refused as with any other option, and leave the document as it was.
  TDovudiPDFLibrary1112 pdf;
  const int32_t before = pdf.SelectedDocumentObject()->HighestObjectNumber();
  std::string cut = TEMF().Rect(0, 0, 10, 10).Build();
  cut.resize(cut.size() - 20);
  const fs::path damaged = TempDir() / "cut.emf";
  WriteFile(damaged, cut);
  EXPECT_EQ(pdf.AddImageFromFile(UTF8ToWide(damaged.string()), -1), 0);
  EXPECT_EQ(pdf.SelectedDocumentObject()->HighestObjectNumber(), before);
  // A picture of three million pixels a side is drawn within the renderer's budget (made
  // small here to keep the test light).
  const fs::path huge = TempDir() / "huge.wmf";
  WriteFile(huge, TWMF().Add(0x041B, Words({100, 100, 0, 0})).Build(32767, 32767, 1));
  pdf.SelectedDocumentObject()->FStructure->Limits.MaxRenderPixels = 1 << 20;
  ASSERT_NE(pdf.AddImageFromFile(UTF8ToWide(huge.string()), -1), 0);
  EXPECT_GT(pdf.ImageWidth(), 1000);
  EXPECT_LE(int64_t(pdf.ImageWidth()) * pdf.ImageHeight(), int64_t(1) << 20);
}

TEST(MetafileImport, ContentCarriesColoursTransformsAndClipping) {
  TEMF emf;
  emf.Brush(1, 0x336699)
      .NoPen()
      .Add(35, Floats({0.5f, 0, 0, 0.25f, 3, 7}))
      .Add(30, Ints({0, 0, 40, 80}));
  emf.Rect(0, 0, 100, 100);
  emf.Add(81, StretchDIBitsRecord(0, 0, 8, 8, DIB24(1, {0x123456}), 1, 1));
  TImported imported(emf.Build());
  ASSERT_NE(imported.Image, nullptr);
  const std::string content = imported.Content();
  // The device rectangle (72 x 36 pixels) onto the box [0 0 2 1], y turned upwards.
  EXPECT_EQ(content.rfind("q\n0.027777777778 0 0 -0.027777777778 0 1 cm\n", 0), 0u) << content;
  // Brush colour 0x336699 is red 0x99, green 0x66, blue 0x33.
  EXPECT_NE(content.find("0.6 0.4 0.2 rg"), std::string::npos) << content;
  // The clip (0,0)-(40,80) and the rectangle (0,0)-(100,100), both through the world transform.
  EXPECT_NE(content.find("3 7 m\n23 7 l\n23 27 l\n3 27 l\nh\nW n"), std::string::npos) << content;
  EXPECT_NE(content.find("3 7 m\n53 7 l\n53 32 l\n3 32 l\nh\nf"), std::string::npos) << content;
  // The bitmap: logical to device, then the unit square onto (0,0)-(8,8).
  EXPECT_NE(content.find("0.5 0 0 0.25 3 7 cm\n8 0 0 -8 0 8 cm\n/Im1 Do"), std::string::npos)
      << content;
  ASSERT_EQ(imported.Image->FIncludedBitmaps.size(), 1u);
  const TPDFStream* inner = imported.Pdf.SelectedDocumentObject()
                                ->GetObject(imported.Image->FIncludedBitmaps[0]->ObjNum)
                                ->AsStream();
  ASSERT_NE(inner, nullptr);
  EXPECT_EQ(inner->FStream, std::string("\x12\x34\x56", 3));
  EXPECT_NE(imported.Dictionary().find("/XObject << /Im1 " +
                                       std::to_string(imported.Image->FIncludedBitmaps[0]->ObjNum)),
            std::string::npos)
      << imported.Dictionary();
  EXPECT_EQ(imported.Highest(), imported.HighestBefore + 2);  // the inner image and the form
}

TEST(MetafileImport, CompressedDocumentsDeflateTheFormAndItsBitmaps) {
  TEMF emf;
  emf.Brush(1, kRed)
      .NoPen()
      .Rect(10, 5, 40, 25)
      .Add(81, StretchDIBitsRecord(0, 0, 8, 8, DIB24(1, {0x123456}), 1, 1));
  TImported plain(emf.Build());
  TDovudiPDFLibrary1112 pdf;
  TPDFDocument& doc = *pdf.SelectedDocumentObject();
  DocumentContent(doc).FCompressImages = 1;
  TPDFImage* image = ImportImage(doc, emf.Build(), 6);
  ASSERT_NE(plain.Image, nullptr);
  ASSERT_NE(image, nullptr);
  TPDFStream* form = doc.GetObject(image->FIndRef->ObjNum)->AsStream();
  EXPECT_NE(form->FDictionary->Output().find("/Filter /FlateDecode"), std::string::npos);
  EXPECT_NE(form->FStream, form->GetDecodedStream());
  EXPECT_EQ(form->GetDecodedStream(), plain.Content());
  ASSERT_EQ(image->FIncludedBitmaps.size(), 1u);
  TPDFStream* inner = doc.GetObject(image->FIncludedBitmaps[0]->ObjNum)->AsStream();
  EXPECT_NE(inner->FDictionary->Output().find("/Filter /FlateDecode"), std::string::npos);
  EXPECT_EQ(inner->GetDecodedStream(), std::string("\x12\x34\x56", 3));
}

TEST(MetafileImport, StandardFontByFamilyPitchAndFace) {
  const struct {
    uint8_t PitchAndFamily;
    int32_t Weight;
    bool Italic;
    const char* Face;
    const char* BaseFont;
  } cases[] = {
      {0x22, 400, false, "Arial", "Helvetica"},
      {0x12, 700, false, "Times New Roman", "Times-Bold"},
      {0x31, 400, true, "Courier New", "Courier-Oblique"},
      {0x01, 700, true, "Whatever", "Courier-BoldOblique"},  // fixed pitch
      {0x00, 400, true, "Georgia", "Times-Italic"},          // no family: the face decides
      {0x00, 400, false, "Unknown", "Helvetica"},
  };
  for (const auto& c : cases) {
    std::string font = Ints({2, -12, 0, 0, 0, c.Weight});
    font += char(c.Italic);
    font += std::string(6, '\0');
    font += char(c.PitchAndFamily);
    std::string face;
    for (const char* p = c.Face; *p; ++p) Put16(face, uint8_t(*p));
    face.resize(64, '\0');
    std::string text = Ints({0, 0, 72, 36, 1}) + Floats({1, 1}) + Ints({4, 20, 1, 60, 0x100, 0});
    Put16(text, 'x');
    TEMF emf;
    emf.Add(82, font + face).Add(37, Ints({2})).Add(84, text);
    TImported imported(emf.Build());
    ASSERT_NE(imported.Image, nullptr) << c.Face;
    EXPECT_NE(imported.Dictionary().find("/BaseFont /" + std::string(c.BaseFont) + " "),
              std::string::npos)
        << c.Face << ": " << imported.Dictionary();
  }
}

TEST(MetafileImport, WMFTextRecordsDrawTheirCharacters) {
  // A roman font, then TextOut "Ab" and ExtTextOut "\x80x" (the euro sign) with advances.
  TWMF wmf;
  std::string font = Words({-240, 0, 0, 0, 700});
  font += std::string("\0\0\0\0\0\0\0\x12", 8);
  font += "Times New Roman";
  font += '\0';
  wmf.Add(0x02FB, font).Add(0x012D, Words({0}));
  wmf.Add(0x0521, Words({2}) + "Ab" + Words({400, 100}));
  wmf.Add(0x0A32, Words({600, 100, 2, 0}) + "\x80x" + Words({200, 300}));
  TImported imported(wmf.Build());
  ASSERT_NE(imported.Image, nullptr);
  const std::string content = imported.Content();
  EXPECT_NE(content.find("<4162> Tj"), std::string::npos) << content;
  // 240 units are 16 device pixels. Placed one character at a time, the second 200
  // units (13.3333 pixels) on; the reference is the top of the cell, so the baseline
  // lies the ascent (0.9 em) below y = 600 (40 pixels).
  EXPECT_NE(content.find("16 0 0 -16 6.6667 54.4 Tm\n<80> Tj"), std::string::npos) << content;
  EXPECT_NE(content.find("16 0 0 -16 20 54.4 Tm\n<78> Tj"), std::string::npos) << content;
  EXPECT_NE(imported.Dictionary().find("/BaseFont /Times-Bold "), std::string::npos)
      << imported.Dictionary();
}

// ------------------------------------------------------------------ bad input

TEST(MetafileImport, DamagedFilesAreRefusedAndLeaveTheDocumentUnchanged) {
  const std::string emf = TEMF().Brush(1, kRed).Rect(1, 1, 20, 20).Build();
  const std::string wmf = TWMF().Add(0x041B, Words({500, 800, 100, 200})).Build();
  auto patched = [](std::string data, size_t at, uint32_t value) {
    for (int i = 0; i < 4; ++i) data[at + size_t(i)] = char((value >> (8 * i)) & 255);
    return data;
  };
  const size_t firstRecord = 88;  // after the EMF header
  const size_t firstWMFRecord = 40;
  const struct {
    const char* Name;
    std::string Data;
  } cases[] = {
      {"EMF cut in a record", emf.substr(0, emf.size() - 30)},
      {"EMF without its end record", emf.substr(0, emf.size() - 20)},
      {"EMF header only", emf.substr(0, 88)},
      {"EMF record of size 0", patched(emf, firstRecord + 4, 0)},
      {"EMF record past the end", patched(emf, firstRecord + 4, 0x7FFFFFF0)},
      {"EMF record size not a multiple of 4", patched(emf, firstRecord + 4, 26)},
      {"EMF header size past the end", patched(emf, 4, 0x100000)},
      {"EMF without a frame or bounds", patched(patched(emf, 24 + 8, 0), 8 + 8, 0)},
      {"EMF polygon naming more points than it holds",
       TEMF().Add(3, Ints({0, 0, 1, 1, 1000000, 1, 1})).Build()},
      {"EMF text whose string lies past the record",
       TEMF()
           .Add(84, Ints({0, 0, 1, 1, 1}) + Floats({1, 1}) + Ints({0, 0, 50, 76, 0, 0, 0, 0, 0, 0}))
           .Build()},
      {"WMF cut in a record", wmf.substr(0, wmf.size() - 8)},
      {"WMF without its end record", wmf.substr(0, wmf.size() - 6)},
      {"WMF record of size 0", patched(wmf, firstWMFRecord, 0)},
      {"WMF record past the end", patched(wmf, firstWMFRecord, 0x10000)},
      {"WMF empty box", TWMF().Build(0, 720)},
      {"WMF with no units per inch", TWMF().Build(1440, 720, 0)},
      {"WMF polygon naming more points than it holds",
       TWMF().Add(0x0324, Words({60, 1, 2})).Build()},
  };
  for (const auto& c : cases) {
    TImported imported(c.Data);
    EXPECT_EQ(imported.Image, nullptr) << c.Name;
    EXPECT_EQ(imported.Highest(), imported.HighestBefore) << c.Name;
  }
  // The sound files themselves import. Rasterising (Options -1) is the facade's, above the
  // content layer (OptionsMinusOneRasterisesThroughTheRenderer): the layer refuses it.
  EXPECT_NE(TImported(emf).Image, nullptr);
  EXPECT_NE(TImported(wmf).Image, nullptr);
  EXPECT_EQ(TImported(emf, -1).Image, nullptr);
  EXPECT_EQ(TImported(wmf, -1).Image, nullptr);
}

TEST(MetafileImport, LimitsBoundRecordsContentAndBitmaps) {
  TEMF many;
  many.Brush(1, kRed);
  for (int i = 0; i < 200; ++i) many.Rect(i % 50, 1, i % 50 + 5, 6);
  const std::string data = many.Build();
  TPDFLimits limits;
  limits.MaxMetafileRecords = 100;
  EXPECT_EQ(TImported(data, 6, &limits).Image, nullptr) << "records";
  limits = TPDFLimits();
  limits.MaxDecodedStreamSize = 2000;  // the content outgrows it
  EXPECT_EQ(TImported(data, 6, &limits).Image, nullptr) << "content";
  EXPECT_NE(TImported(data).Image, nullptr);

  // A bitmap whose header names 65536 x 65536 pixels is skipped before anything is
  // allocated for it; the rest of the picture stays.
  std::string huge = DIB24(1, {0xFF0000});
  huge.replace(4, 8, Ints({65536, 65536}));
  TImported skipped(TEMF()
                        .Add(81, StretchDIBitsRecord(0, 0, 8, 8, huge, 1, 1))
                        .Brush(1, kRed)
                        .Rect(0, 0, 9, 9)
                        .Build());
  ASSERT_NE(skipped.Image, nullptr);
  EXPECT_TRUE(skipped.Image->FIncludedBitmaps.empty());
  EXPECT_NE(skipped.Content().find("1 0 0 rg"), std::string::npos);

  // All the bitmaps of one file share the picture limit: with room for one 8 x 8
  // picture (192 bytes of samples) the second is skipped.
  std::vector<uint32_t> grey(64, 0x808080);
  TEMF two;
  two.Add(81, StretchDIBitsRecord(0, 0, 8, 8, DIB24(8, grey), 8, 8));
  two.Add(81, StretchDIBitsRecord(8, 0, 8, 8, DIB24(8, grey), 8, 8));
  limits = TPDFLimits();
  limits.MaxImageBytes = 300;
  TImported one(two.Build(), 6, &limits);
  ASSERT_NE(one.Image, nullptr);
  EXPECT_EQ(one.Image->FIncludedBitmaps.size(), 1u);
  TImported both(two.Build());
  ASSERT_NE(both.Image, nullptr);
  EXPECT_EQ(both.Image->FIncludedBitmaps.size(), 2u);

  // Clipping rectangles pile up only to the nesting limit.
  TEMF clips;
  for (int i = 0; i < 400; ++i) clips.Add(30, Ints({0, 0, 72 - i % 10, 36}));
  clips.Rect(0, 0, 10, 10);
  TImported clipped(clips.Build());
  ASSERT_NE(clipped.Image, nullptr);
  const std::string clipContent = clipped.Content();
  size_t count = 0;
  for (size_t at = clipContent.find("W n"); at != std::string::npos;
       at = clipContent.find("W n", at + 1))
    ++count;
  EXPECT_EQ(count, size_t(TPDFLimits().MaxNestingDepth));

  // Saved states nest only as deep as the limit; restoring past them is ignored. Object
  // indices outside the table select nothing.
  TEMF deep;
  for (int i = 0; i < 1000; ++i) deep.Add(33);
  deep.Add(39, Ints({70000, 0, int32_t(kRed), 0})).Add(37, Ints({70000})).Add(37, Ints({-5}));
  for (int i = 0; i < 1100; ++i) deep.Add(34, Ints({-1}));
  deep.Add(34, Ints({INT32_MIN})).Add(34, Ints({INT32_MAX})).Rect(0, 0, 10, 10);
  TImported bounded(deep.Build());
  ASSERT_NE(bounded.Image, nullptr);
  EXPECT_NE(bounded.Content().find("1 1 1 rg"), std::string::npos) << "the default white brush";
}

// ------------------------------------------------------------------ fuzzing seeds

// The seeds of the metafile fuzzer are pictures of these tests; they must keep importing.
// With TESSALY_WRITE_METAFILE_SEEDS set to a folder, the seeds are written there.
TEST(MetafileImport, FuzzSeedsImport) {
  const fs::path folder = fs::path(TESSALY_SOURCE_DIR) / "fuzz" / "seeds" / "fuzz_metafile";
  if (const char* out = std::getenv("TESSALY_WRITE_METAFILE_SEEDS")) {
    int n = 0;
    for (const TPictureCase& c : PictureCases()) {
      if (c.Bytes.size() >= 4096) continue;
      WriteFile(fs::path(out) / ("seed" + std::to_string(++n) + "." + c.Extension), c.Bytes);
    }
  }
  if (!fs::exists(folder)) GTEST_SKIP() << "no seed folder";
  int seen = 0;
  for (const auto& entry : fs::directory_iterator(folder)) {
    const std::string data = ReadFile(entry.path());
    EXPECT_LT(data.size(), 4096u) << entry.path();
    EXPECT_NE(TImported(data).Image, nullptr) << entry.path();
    ++seen;
  }
  EXPECT_GT(seen, 0);
}

}  // namespace
}  // namespace tessaly
