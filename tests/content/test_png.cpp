// PNG import: every colour type and depth rendered as PIL decodes it, pass-through of
// IDAT data with PNG predictors, soft masks, the options table, and damaged files.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "ImageOracle.h"
#include "TestSupport.h"
#include "content/DovudiPDFLibraryDocumentContent.h"
#include "content/DovudiPDFLibraryPNG.h"
#include "core/DovudiPDFLibraryFilters.h"
#include "facade/DovudiPDFLibrary1112.h"

namespace tessaly {
namespace {

namespace fs = std::filesystem;
using tessaly_test::MakeImageWithPIL;
using tessaly_test::RenderMatchesSource;
using tessaly_test::ShellQuote;
using tessaly_test::TempDir;
using tessaly_test::WriteFile;

// ------------------------------------------------------------------ a PNG writer for the tests

uint32_t Crc32(std::string_view data) {
  // Computes the CRC that ends a PNG chunk one bit at a time, without a table. The register starts
  // as all ones and is inverted on return; leaving out either step gives a value that a PNG reader
  // rejects.
  uint32_t crc = 0xFFFFFFFF;
  for (unsigned char c : data) {
    crc ^= c;
    // The term 0u - (crc & 1) is all ones when the low bit is set and zero otherwise, so the
    // polynomial is applied exactly when a one is shifted out, without a branch.
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1)));
  }
  return ~crc;
}

// PNG stores its integers with the most significant byte first, whatever the order of the machine.
// For example 11811, which is 0x2E23, gives the bytes 00 00 2E 23.
std::string BE32(uint32_t v) { return {char(v >> 24), char(v >> 16), char(v >> 8), char(v)}; }

// Wraps data as a PNG chunk. The length counts the data alone, while the CRC covers type and data
// together, so a chunk without data still takes 12 bytes. The views may hold NUL bytes, but a
// string literal passed directly ends at its first NUL.
std::string Chunk(std::string_view type, std::string_view data) {
  const std::string body = std::string(type) + std::string(data);
  return BE32(uint32_t(data.size())) + body + BE32(Crc32(body));
}

// Samples per pixel for a PNG colour type. Grey (0) and palette (3) share the default: a palette
// pixel is a single index, however many colour components it stands for.
int ChannelsOf(int colorType) {
  switch (colorType) {
    case 2:
      return 3;
    case 4:
      return 2;
    case 6:
      return 4;
    default:
      return 1;
  }
}

// A picture: Channels(ColorType) samples per pixel, rows top first.
struct TPicture {
  uint32_t Width = 0;
  uint32_t Height = 0;
  // Bits per sample. For the depths below 8 each sample has to be less than 1 << Depth, as PackRow
  // does not mask it.
  int Depth = 8;
  int ColorType = 2;
  // One element per sample at any depth, with the channels of a pixel side by side. It must hold
  // Width * Height * ChannelsOf(ColorType) elements, because Sample does not check its index.
  std::vector<uint16_t> Samples;
  std::string Palette;       // PLTE bytes
  std::string Transparency;  // tRNS bytes, no chunk when empty
  // Whole chunks with length, type and CRC as Chunk returns them, since EncodePNG copies them
  // verbatim.
  std::string ExtraChunks;   // written after IHDR
  uint16_t Sample(uint32_t x, uint32_t y, int c) const {
    // Widening y before the multiplication makes the whole index size_t arithmetic, so it does not
    // wrap at 32 bits.
    return Samples[(size_t(y) * Width + x) * ChannelsOf(ColorType) + c];
  }
};

// The pixels x0, x0 + dx, ... of row y, packed as PNG stores them.
std::string PackRow(const TPicture& p, uint32_t y, uint32_t x0, uint32_t dx) {
  const int channels = ChannelsOf(p.ColorType);
  std::string out;
  // Samples narrower than a byte gather in `bits`, and `filled` counts the bits held so far. Both
  // start anew for each row, because a PNG row begins on a byte boundary.
  uint32_t bits = 0, filled = 0;
  for (uint32_t x = x0; x < p.Width; x += dx) {
    for (int c = 0; c < channels; ++c) {
      const uint16_t v = p.Sample(x, y, c);
      if (p.Depth == 16) {
        // 16-bit samples are stored high byte first.
        out += char(v >> 8);
        out += char(v & 255);
      } else if (p.Depth == 8) {
        out += char(v);
      } else {
        // The earlier sample ends up in the higher bits. At depth 4 the samples 3 and 10 become
        // 0x3A.
        bits = bits << p.Depth | v;
        filled += uint32_t(p.Depth);
        // Depths 1, 2 and 4 divide 8, so the count meets 8 exactly and no sample straddles two
        // bytes.
        if (filled == 8) {
          out += char(bits);
          bits = filled = 0;
        }
      }
    }
  }
  // A last partial byte is padded with zeros at its low end. A row of 13 one-bit pixels leaves 5
  // bits after its first byte, which move up by 3.
  if (filled > 0) out += char(bits << (8 - filled));
  return out;
}

// Picks whichever of left (a), above (b) and upper left (c) lies nearest to a + b - c. With a =
// 50, b = 60 and c = 40 the estimate is 70, the distances are 20, 10 and 30, and the result is 60.
// The estimate may fall outside 0 to 255, so it is kept as an int.
uint8_t PaethOf(int a, int b, int c) {
  const int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
  // Ties go to a before b and b before c. The order belongs to the format: a decoder that settled
  // a tie differently would rebuild other bytes.
  return uint8_t(pa <= pb && pa <= pc ? a : pb <= pc ? b : c);
}

// The row filtered with `type`, led by its type byte.
std::string FilterRow(int type, const std::string& raw, const std::string& above, size_t distance) {
  // `above` has to be at least as long as `raw`; FilteredData passes zeros for the first row of a
  // pass. An unlisted type would use predictor 0 but still write its own number as the type byte.
  std::string out(1, char(type));
  for (size_t i = 0; i < raw.size(); ++i) {
    // Bytes to the left of the first pixel count as 0. The conversion to uint8_t matters because
    // plain char may be signed, and a byte of 200 would then enter the sums as -56.
    const int a = i >= distance ? uint8_t(raw[i - distance]) : 0;
    const int b = uint8_t(above[i]);
    const int c = i >= distance ? uint8_t(above[i - distance]) : 0;
    // The predictor is built from unfiltered bytes, not from those already written to `out`, since
    // a decoder has the restored bytes at hand. The average is taken in int, so 200 and 100 give
    // 150 instead of a sum wrapped at 256.
    const int predictor = type == 1   ? a
                          : type == 2 ? b
                          : type == 3 ? (a + b) / 2
                          : type == 4 ? PaethOf(a, b, c)
                                      : 0;
    // The difference wraps modulo 256, and the decoder's addition wraps back. A raw byte 3 with
    // predictor 250 is stored as 9, and 9 + 250 gives 3 again.
    out += char(uint8_t(raw[i]) - predictor);
  }
  return out;
}

// The filtered rows of the picture, rows cycling through the five filter types.
std::string FilteredData(const TPicture& p, bool interlaced) {
  // First column and row of a pass, and the steps from one of its pixels to the next.
  struct TPass {
    uint32_t X0, Y0, DX, DY;
  };
  // Adam7 order: a reader takes the seven passes one after the other with nothing marking where
  // each starts, so their sequence and sizes have to match exactly. A picture that is not
  // interlaced is a single pass over every pixel.
  const std::vector<TPass> passes =
      interlaced ? std::vector<TPass>{{0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8}, {2, 0, 4, 4},
                                      {0, 2, 2, 4}, {1, 0, 2, 2}, {0, 1, 1, 2}}
                 : std::vector<TPass>{{0, 0, 1, 1}};
  // Filters compare a byte with the matching byte one whole pixel to the left, or with the
  // previous byte when pixels are smaller than a byte. 16-bit RGB gives 6; 4-bit grey would give 0
  // and is raised to 1.
  const size_t distance = std::max<size_t>(1, size_t(ChannelsOf(p.ColorType) * p.Depth / 8));
  std::string out;
  // The count runs on across passes, so the short early passes of an interlaced picture also meet
  // different filter types.
  int row = 0;
  for (const TPass& pass : passes) {
    // A pass without pixels contributes no bytes at all. Without this test a picture 4 pixels wide
    // would get a lone type byte for each row of its second pass, which starts at column 4, and
    // the data after it would be misread.
    if (pass.X0 >= p.Width || pass.Y0 >= p.Height) continue;
    std::string above;
    for (uint32_t y = pass.Y0; y < p.Height; y += pass.DY) {
      const std::string raw = PackRow(p, y, pass.X0, pass.DX);
      // True just for the first row of a pass, as later rows find the previous one here and a row
      // has at least one byte. Row lengths differ between passes, so `above` must not be carried
      // over from one to the next.
      if (above.empty()) above.assign(raw.size(), '\0');
      out += FilterRow(row++ % 5, raw, above, distance);
      above = raw;
    }
  }
  return out;
}

// The two fixed zeros are the compression and filter methods. They are appended as characters
// because the literal "\0" would add nothing. The chunk is 25 bytes long: 13 of data and 12 around
// it.
std::string IHDR(uint32_t width, uint32_t height, int depth, int colorType, int interlace = 0) {
  return Chunk("IHDR", BE32(width) + BE32(height) + char(depth) + char(colorType) + '\0' + '\0' +
                           char(interlace));
}

const std::string kSignature("\x89PNG\r\n\x1A\n", 8);

// The PNG file; the zlib data is split over `pieces` IDAT chunks.
std::string EncodePNG(const TPicture& p, bool interlaced, int pieces = 1) {
  // The extra chunks come directly after the header, and the palette precedes its transparency and
  // the image data, which is the order PNG asks for.
  std::string out = kSignature + IHDR(p.Width, p.Height, p.Depth, p.ColorType, interlaced ? 1 : 0) +
                    p.ExtraChunks;
  if (!p.Palette.empty()) out += Chunk("PLTE", p.Palette);
  if (!p.Transparency.empty()) out += Chunk("tRNS", p.Transparency);
  const std::string packed = FlateCompress(FilteredData(p, interlaced));
  // Rounding up keeps the number of chunks at or below `pieces`: 100 bytes in 3 pieces are cut
  // into 34, 34 and 32. It also keeps the step above 0, without which the loop below would not
  // end. `pieces` must be at least 1.
  const size_t step = (packed.size() + size_t(pieces) - 1) / size_t(pieces);
  for (size_t at = 0; at < packed.size(); at += step) out += Chunk("IDAT", packed.substr(at, step));
  return out + Chunk("IEND", "");
}

// Concatenated data of the file's IDAT chunks.
std::string IDATOf(const std::string& png) {
  std::string out;
  // Starts behind the 8-byte signature and reads the length and type of one chunk after another.
  // It suits the complete files built here, as the lengths are taken as they stand and CRCs are
  // not checked.
  for (size_t at = 8; at + 8 <= png.size();) {
    const uint32_t length = uint32_t(uint8_t(png[at])) << 24 |
                            uint32_t(uint8_t(png[at + 1])) << 16 |
                            uint32_t(uint8_t(png[at + 2])) << 8 | uint8_t(png[at + 3]);
    if (png.substr(at + 4, 4) == "IDAT") out += png.substr(at + 8, length);
    // The 12 bytes are the length, the type and the CRC that surround the data.
    at += 12 + length;
  }
  return out;
}

// A picture whose samples vary in every channel. 16-bit samples are v * 257 + d with
// v + d below 256: their high byte and their rounded 8-bit value are both v, so PIL
// (which keeps the high byte) and the renderers agree, while the low byte still differs
// from the high one and shows the byte order.
TPicture MakePicture(uint32_t width, uint32_t height, int colorType, int depth) {
  TPicture p;
  p.Width = width;
  p.Height = height;
  p.Depth = depth;
  p.ColorType = colorType;
  const int channels = ChannelsOf(colorType);
  for (uint32_t y = 0; y < height; ++y) {
    for (uint32_t x = 0; x < width; ++x) {
      for (int c = 0; c < channels; ++c) {
        // The different factors for column, row and channel make a swapped channel or a shifted
        // row show up as a wrong sample.
        const uint32_t seed = x * 37 + y * 59 + uint32_t(c) * 101;
        if (colorType == 3) {
          // Indices stay below the number of palette entries made at the end of this function; the
          // two limits have to change together.
          p.Samples.push_back(uint16_t((x + 3 * y) % (depth == 8 ? 200 : 1u << depth)));
        } else if (depth == 16) {
          // v is at most 239 and d at most 15, so their sum is at most 254 and never carries into
          // the high byte. With v = 200 and d = 9 the sample is 51409, or 0xC8D1: high byte 200,
          // low byte 209.
          const uint32_t v = seed % 240, d = (x + y + uint32_t(c)) % 16;
          p.Samples.push_back(uint16_t(v * 257 + d));
        } else if (depth == 8) {
          p.Samples.push_back(uint16_t(seed % 256));
        } else {
          p.Samples.push_back(uint16_t((x + 2 * y + uint32_t(c)) % (1u << depth)));
        }
      }
    }
  }
  if (colorType == 3) {
    // An 8-bit palette gets 200 colours instead of 256, so its highest index is 199 and differs
    // from the largest one the depth allows.
    const uint32_t entries = depth == 8 ? 200 : 1u << depth;
    for (uint32_t i = 0; i < entries; ++i)
      p.Palette += {char(i * 53), char(i * 97 + 20), char(i * 151 + 7)};
  }
  return p;
}

// ------------------------------------------------------------------ object-level helpers

std::string Flat(const TPDFObject* object) {
  // Each run of white space becomes one blank, so the strings the tests search for do not depend
  // on how the writer breaks its lines.
  std::string text;
  object->OutputTo(text);
  return std::regex_replace(text, std::regex("\\s+"), " ");
}

// Follows a reference to its stream. A null pointer, an object that is no reference and a number
// without an object all give null, so callers can test the result once instead of checking each
// step.
TPDFStream* StreamOf(TPDFDocument& doc, const TPDFObject* ref) {
  if (!ref || !ref->IsIndRef()) return nullptr;
  TPDFObject* object = doc.GetObject(static_cast<const TPDFIndRef*>(ref)->ObjNum);
  return object ? object->AsStream() : nullptr;
}

// Keeps the library object together with the image taken from its document, so the document lives
// as long as the pointers into it. Returning the struct by value moves the unique_ptr but not the
// library object, so Image stays valid.
struct TImported {
  std::unique_ptr<TDovudiPDFLibrary1112> Pdf = std::make_unique<TDovudiPDFLibrary1112>();
  // Null when the import refused the data; Drawn and Mask then return null as well.
  TPDFImage* Image = nullptr;
  int32_t Added = 0;  // objects the import registered
  TPDFDocument& Doc() { return *Pdf->SelectedDocumentObject(); }
  TPDFStream* Drawn() { return Image ? StreamOf(Doc(), Image->FIndRef) : nullptr; }
  // Looks for the mask through the drawn image's own dictionary, so it is found only if the image
  // really refers to it.
  TPDFStream* Mask() {
    return Drawn() ? StreamOf(Doc(), Drawn()->FDictionary->FindValueByKeyName("SMask", false))
                   : nullptr;
  }
};

// Each call starts with a new document, so cases cannot influence one another.
TImported Import(const std::string& png, int32_t options) {
  TImported out;
  // Taken before the import, because the document already has objects of its own. The difference
  // also shows whether a refused file left anything behind.
  const int32_t before = out.Doc().HighestObjectNumber();
  out.Image = ImportImage(out.Doc(), png, options);
  out.Added = out.Doc().HighestObjectNumber() - before;
  return out;
}

// The samples of channel range [first, first + count) of every pixel, as a plane holds them.
std::string PlaneOf(const TPicture& p, int first, int count, int depth) {
  std::string out;
  for (uint32_t y = 0; y < p.Height; ++y)
    for (uint32_t x = 0; x < p.Width; ++x)
      for (int c = first; c < first + count; ++c) {
        // A 16-bit plane holds each sample high byte first, as PDF expects. With `depth` 8 a
        // sample gives one byte: the high byte of a 16-bit picture, or the value itself otherwise.
        // Samples below 8 bits are not packed.
        const uint16_t v = p.Sample(x, y, c);
        if (depth == 16)
          out += {char(v >> 8), char(v & 255)};
        else
          out += char(p.Depth == 16 ? v >> 8 : v);
      }
  return out;
}

// ------------------------------------------------------------------ rendering oracle
//
// MuPDF draws an image at one pixel per point sample for sample, so its rendering must
// equal PIL's decoding. Poppler interpolates every image drawn at less than four times
// its size, which blends neighbouring pixels of these deliberately busy pictures; of
// its rendering only that it succeeds is required.

TEST(PNGImport, EveryColourTypeAndDepthRendersAsPILDecodesIt) {
  // Ends the test here as skipped, so a machine without the outside programs reports no failure.
  if (!tessaly_test::HaveImageOracle()) GTEST_SKIP() << "PIL, mutool, pdftoppm or qpdf missing";
  const fs::path dir = TempDir();
  const struct {
    const char* Case;
    int ColorType;
    int Depth;
    bool Transparency;  // palette: a tRNS chunk shorter than the palette
  } cases[] = {
      {"grey 1", 0, 1, false},         {"grey 2", 0, 2, false},
      {"grey 4", 0, 4, false},         {"grey 8", 0, 8, false},
      {"RGB 8", 2, 8, false},          {"RGB 16", 2, 16, false},
      {"palette 1", 3, 1, false},      {"palette 2", 3, 2, false},
      {"palette 4", 3, 4, false},      {"palette 8", 3, 8, false},
      {"palette 8 tRNS", 3, 8, true},  {"grey-alpha 8", 4, 8, false},
      {"grey-alpha 16", 4, 16, false}, {"RGBA 8", 6, 8, false},
      {"RGBA 16", 6, 16, false},
  };
  for (const auto& c : cases) {
    for (bool interlaced : {false, true}) {
      // Odd sizes leave some Adam7 passes short or empty.
      TPicture picture = MakePicture(13, 11, c.ColorType, c.Depth);
      // 120 entries for 200 colours, so the picture mixes entries of varied alpha with colours
      // that the table does not reach. The factor 41 wraps at 256, so alpha does not simply rise
      // with the index.
      if (c.Transparency)
        for (int i = 0; i < 120; ++i) picture.Transparency += char(i * 41);
      // Makes a name such as palette-8-tRNS-i.png, so each combination has its own file and can be
      // told from the failure message.
      const std::string name =
          std::regex_replace(c.Case, std::regex(" "), "-") + (interlaced ? "-i" : "") + ".png";
      const fs::path file = dir / name;
      // Two IDAT chunks make the import join the data before it can be inflated.
      WriteFile(file, EncodePNG(picture, interlaced, 2));
      const bool alpha = c.ColorType >= 4 || c.Transparency;
      const auto result = RenderMatchesSource(file, 6);
      // Compositing over white rounds differently from PIL's by one at most.
      EXPECT_GE(result.MaxDifference, 0) << name << ": " << result.Message;
      // A negative difference would satisfy this bound too, so the check for at least 0 before it
      // is needed to notice a comparison that failed.
      EXPECT_LE(result.MaxDifference, alpha ? 1 : 0) << name;
      EXPECT_GE(result.PopplerDifference, 0) << name << ": " << result.Message;
    }
  }
}

TEST(PNGImport, FilesWrittenByPILRenderAsPILDecodesThem) {
  if (!tessaly_test::HaveImageOracle()) GTEST_SKIP() << "PIL, mutool, pdftoppm or qpdf missing";
  const fs::path dir = TempDir();
  // Put in front of each case's code, which calls fill; the closing line break makes that code
  // start on a line of its own. Image and path are not defined here, so MakeImageWithPIL has to
  // provide them.
  const std::string fill =
      "def fill(im, f):\n"
      "    for y in range(im.size[1]):\n"
      "        for x in range(im.size[0]): im.putpixel((x, y), f(x, y))\n";
  // The opaque pictures must match exactly, while the three with alpha may be off by one. The last
  // picture uses all 256 indices but gives alpha to the first 128 entries alone.
  const struct {
    const char* Name;
    const char* Code;
    int Tolerance;
  } cases[] = {
      {"one-bit.png",
       "im = Image.new('1', (21, 9)); fill(im, lambda x, y: (x * y) % 3 == 0); im.save(path)", 0},
      {"grey.png", "im = Image.new('L', (21, 9)); fill(im, lambda x, y: x * 12 + y); im.save(path)",
       0},
      {"rgb.png",
       "im = Image.new('RGB', (40, 30)); fill(im, lambda x, y: (x * 6, y * 8, x * y % 256)); "
       "im.save(path)",
       0},
      {"rgba.png",
       "im = Image.new('RGBA', (40, 30)); fill(im, lambda x, y: (x * 6, y * 8, 90, (x * 7 + y * 3) "
       "% 256)); im.save(path)",
       1},
      {"la.png",
       "im = Image.new('LA', (20, 20)); fill(im, lambda x, y: (x * 12, y * 13)); im.save(path)", 1},
      {"palette-alpha.png",
       "im = Image.new('P', (16, 16)); im.putpalette([v for i in range(256) for v in (i, 255 - i, "
       "i * 7 % 256)]);"
       " fill(im, lambda x, y: x * 16 + y); im.save(path, transparency=bytes(range(0, 256, 2)))",
       1},
  };
  for (const auto& c : cases) {
    const fs::path file = dir / c.Name;
    // Stops the test, since without the file the comparison after it would say nothing about the
    // import.
    ASSERT_TRUE(MakeImageWithPIL(fill + c.Code, file)) << c.Name;
    const auto result = RenderMatchesSource(file, 6);
    EXPECT_GE(result.MaxDifference, 0) << c.Name << ": " << result.Message;
    EXPECT_LE(result.MaxDifference, c.Tolerance) << c.Name;
    EXPECT_GE(result.PopplerDifference, 0) << c.Name << ": " << result.Message;
  }
}

TEST(PNGImport, ReducedSixteenBitSamplesRenderAsPILDecodesThem) {
  if (!tessaly_test::HaveImageOracle()) GTEST_SKIP() << "PIL, mutool, pdftoppm or qpdf missing";
  const fs::path dir = TempDir();
  for (bool interlaced : {false, true}) {
    const fs::path file = dir / (interlaced ? "rgba16-i.png" : "rgba16.png");
    WriteFile(file, EncodePNG(MakePicture(17, 9, 6, 16), interlaced));
    // The three options that give 16-bit RGBA a soft mask: 2 reduces the mask to 8 bits, 5 reduces
    // colour and mask, and 6 keeps both at 16, as OptionsTable checks.
    for (int options : {2, 5, 6}) {
      const auto result = RenderMatchesSource(file, options);
      EXPECT_GE(result.MaxDifference, 0) << options << ": " << result.Message;
      EXPECT_LE(result.MaxDifference, 1) << options;
      EXPECT_GE(result.PopplerDifference, 0) << options << ": " << result.Message;
    }
  }
}

// PIL clips 16-bit grey to 255 instead of scaling it, so the oracle cannot judge such a
// file; its rendering must instead equal that of its 8-bit twin, which the oracle judges.
TEST(PNGImport, SixteenBitGreyRendersAsItsEightBitTwin) {
  if (!tessaly_test::HaveImageOracle()) GTEST_SKIP() << "PIL, mutool, pdftoppm or qpdf missing";
  const fs::path dir = TempDir();
  for (bool interlaced : {false, true}) {
    const TPicture wide = MakePicture(15, 10, 0, 16);
    TPicture narrow = wide;
    narrow.Depth = 8;
    // Dropping the low byte is the same as rounding here, because MakePicture chooses samples for
    // which both give v. With arbitrary 16-bit samples the twins could differ by one.
    for (uint16_t& v : narrow.Samples) v = uint16_t(v >> 8);
    WriteFile(dir / "grey16.png", EncodePNG(wide, interlaced));
    WriteFile(dir / "grey8.png", EncodePNG(narrow, interlaced));
    const auto twin = RenderMatchesSource(dir / "grey8.png", 6);
    // The twin has to match PIL exactly before it can serve as the reference; if it does not,
    // comparing with it proves nothing.
    ASSERT_EQ(twin.MaxDifference, 0) << twin.Message;
    for (int options : {0, 3, 5, 6}) {
      std::string rendered[2];
      for (int i = 0; i < 2; ++i) {
        const fs::path png = dir / (i == 0 ? "grey16.png" : "grey8.png");
        // Both twins use the same PDF and picture names, so the rendering has to be read into
        // `rendered` before the next round overwrites it.
        const fs::path pdf = dir / "twin.pdf";
        const auto made = tessaly_test::RunCli("image " + ShellQuote(png.string()) + " -o " +
                                               ShellQuote(pdf.string()) + " --quiet --options " +
                                               std::to_string(options));
        ASSERT_EQ(made.ExitCode, 0) << made.Output;
        ASSERT_EQ(tessaly_test::RunCommand("qpdf --check " + ShellQuote(pdf.string())).ExitCode, 0);
        const fs::path out = dir / "twin";
        // At 72 dots per inch one point becomes one pixel. With -gray and -singlefile pdftoppm
        // writes exactly twin.pgm, the name read below.
        ASSERT_EQ(
            tessaly_test::RunCommand("pdftoppm -r 72 -gray -singlefile " +
                                     ShellQuote(pdf.string()) + " " + ShellQuote(out.string()))
                .ExitCode,
            0);
        rendered[i] = tessaly_test::ReadFile(dir / "twin.pgm");
      }
      // Two empty strings would pass the comparison that follows.
      EXPECT_FALSE(rendered[0].empty());
      EXPECT_EQ(rendered[0], rendered[1])
          << "options " << options << (interlaced ? ", interlaced" : "");
    }
  }
}

TEST(PNGImport, ShortTransparencyTableRendersLaterColoursOpaque) {
  if (!tessaly_test::HaveImageOracle()) GTEST_SKIP() << "PIL, mutool, pdftoppm or qpdf missing";
  TPicture picture = MakePicture(12, 12, 3, 8);
  // The length is given because the table starts with a NUL byte; built from the literal alone the
  // string would be empty and no tRNS chunk would be written.
  picture.Transparency = std::string("\x00\x40\x80", 3);  // entries 3 to 199 stay opaque
  const fs::path file = TempDir() / "short-trns.png";
  WriteFile(file, EncodePNG(picture, false));
  const auto result = RenderMatchesSource(file, 6);
  EXPECT_GE(result.MaxDifference, 0) << result.Message;
  EXPECT_LE(result.MaxDifference, 1);
  EXPECT_GE(result.PopplerDifference, 0) << result.Message;
}

// ------------------------------------------------------------------ objects

TEST(PNGImport, RGBPassesItsIDATBytesThroughUnchanged) {
  const struct {
    const char* Case;
    int ColorType;
    int Depth;
    // Columns is the picture's width of 9, and the depth is that of the file. The palette case
    // names no Colors; PDF then assumes 1, which the grey case spells out.
    const char* Parms;
  } cases[] = {
      {"RGB", 2, 8, "/DecodeParms << /Predictor 15 /Colors 3 /BitsPerComponent 8 /Columns 9 >>"},
      {"RGB 16", 2, 16,
       "/DecodeParms << /Predictor 15 /Colors 3 /BitsPerComponent 16 /Columns 9 >>"},
      {"grey 4", 0, 4, "/DecodeParms << /Predictor 15 /Colors 1 /BitsPerComponent 4 /Columns 9 >>"},
      {"palette 2", 3, 2, "/DecodeParms << /Predictor 15 /BitsPerComponent 2 /Columns 9 >>"},
  };
  for (const auto& c : cases) {
    const std::string png = EncodePNG(MakePicture(9, 7, c.ColorType, c.Depth), false, 3);
    TImported imported = Import(png, 6);
    ASSERT_NE(imported.Image, nullptr) << c.Case;
    // Nothing but the image itself is registered: these pictures have no alpha, so they need no
    // second object for a mask.
    EXPECT_EQ(imported.Added, 1) << c.Case;
    TPDFStream* drawn = imported.Drawn();
    ASSERT_NE(drawn, nullptr);
    EXPECT_EQ(drawn->FStream, IDATOf(png)) << c.Case;  // three chunks' data, joined
    const std::string dict = Flat(drawn->FDictionary);
    EXPECT_NE(dict.find(c.Parms), std::string::npos) << c.Case << ": " << dict;
    EXPECT_EQ(dict.find("/SMask"), std::string::npos) << c.Case;
  }
  // The dictionary's entries in their order, for the RGB case.
  TImported rgb = Import(EncodePNG(MakePicture(9, 7, 2, 8), false), 6);
  ASSERT_NE(rgb.Image, nullptr);
  EXPECT_NE(Flat(rgb.Drawn()->FDictionary)
                .find("/Type /XObject /Subtype /Image /Width 9 /Height 7 /ColorSpace /DeviceRGB "
                      "/BitsPerComponent 8 "
                      "/Filter /FlateDecode /DecodeParms"),
            std::string::npos)
      << Flat(rgb.Drawn()->FDictionary);
  EXPECT_EQ(rgb.Image->FImageType, 4);
  EXPECT_EQ(rgb.Image->FDPIUnits, 2);
}

TEST(PNGImport, RGBAGivesAnRGBImageWhoseSoftMaskIsGrey) {
  for (int depth : {8, 16}) {
    for (bool interlaced : {false, true}) {
      const TPicture picture = MakePicture(10, 6, 6, depth);
      TImported imported = Import(EncodePNG(picture, interlaced), 6);
      ASSERT_NE(imported.Image, nullptr) << depth;
      // The colour image and its mask.
      EXPECT_EQ(imported.Added, 2);
      TPDFStream* colour = imported.Drawn();
      TPDFStream* mask = imported.Mask();
      ASSERT_NE(mask, nullptr) << depth;
      const std::string bits = "/BitsPerComponent " + std::to_string(depth);
      // The search string runs from the filter straight to SMask, so it also fixes the order of
      // the entries.
      EXPECT_NE(Flat(colour->FDictionary)
                    .find("/ColorSpace /DeviceRGB " + bits + " /Filter /FlateDecode /SMask"),
                std::string::npos)
          << Flat(colour->FDictionary);
      // Colour and alpha alternate in the file's rows, so its data cannot serve either image as it
      // is. Both planes are compressed anew without a PNG predictor, which is why they need no
      // parameters.
      EXPECT_EQ(Flat(colour->FDictionary).find("/DecodeParms"), std::string::npos);
      EXPECT_NE(
          Flat(mask->FDictionary)
              .find("/Type /XObject /Subtype /Image /Width 10 /Height 6 /ColorSpace /DeviceGray " +
                    bits + " /Filter /FlateDecode"),
          std::string::npos)
          << Flat(mask->FDictionary);
      // Compares decoded samples, not compressed bytes, so the test does not depend on how well
      // the planes were packed. Interlaced input must give the same planes as plain input.
      EXPECT_EQ(colour->GetDecodedStream(), PlaneOf(picture, 0, 3, depth)) << depth << interlaced;
      EXPECT_EQ(mask->GetDecodedStream(), PlaneOf(picture, 3, 1, depth)) << depth << interlaced;
    }
  }
}

TEST(PNGImport, ShortTransparencyTableLeavesLaterColoursOpaque) {
  for (bool interlaced : {false, true}) {
    TPicture picture = MakePicture(12, 5, 3, 8);
    picture.Transparency = std::string("\x00\x40\x80", 3);
    TImported imported = Import(EncodePNG(picture, interlaced), 6);
    ASSERT_NE(imported.Image, nullptr);
    ASSERT_NE(imported.Mask(), nullptr);
    std::string expected;
    // Indices 0 to 2 take their alpha from the table, and the other indices must come out as 255.
    for (uint16_t index : picture.Samples)
      expected += char(index < 3 ? picture.Transparency[index] : '\xFF');
    EXPECT_EQ(imported.Mask()->GetDecodedStream(), expected) << interlaced;
    // Not interlaced, the indices themselves are still passed through.
    EXPECT_EQ(Flat(imported.Drawn()->FDictionary).find("/DecodeParms") != std::string::npos,
              !interlaced);
    // 199 is the highest index, one less than the 200 entries. The first palette entry made by
    // MakePicture is 0, 20, 7, hence hex digits starting 00140.
    EXPECT_NE(
        Flat(imported.Drawn()->FDictionary).find("/ColorSpace [ /Indexed /DeviceRGB 199 <00140"),
        std::string::npos);
  }
  // Palettes of lower depth and colour keys of grey and RGB images get no mask.
  TPicture lowDepth = MakePicture(8, 4, 3, 4);
  lowDepth.Transparency = std::string(1, '\0');
  TPicture colourKey = MakePicture(8, 4, 2, 8);
  // Six bytes are one RGB colour key, two bytes for each channel, as opposed to the one alpha byte
  // per entry of a palette.
  colourKey.Transparency = std::string(6, '\0');
  for (const TPicture& p : {lowDepth, colourKey}) {
    TImported imported = Import(EncodePNG(p, false), 6);
    ASSERT_NE(imported.Image, nullptr);
    EXPECT_EQ(imported.Added, 1);
    EXPECT_EQ(imported.Mask(), nullptr);
  }
}

// For 16-bit RGBA, options 0 to 2 keep the colour depth and 3 to 5 give the same three forms at 8
// bits: colour alone, a grey image alone, and colour with a mask. Option 6 keeps 16 bits in the
// mask too, and 7 draws colour without one. A negative option acts as 0, and 8 is refused.
TEST(PNGImport, OptionsTable) {
  const std::string rgba8 = EncodePNG(MakePicture(6, 4, 6, 8), false);
  const std::string rgba16 = EncodePNG(MakePicture(6, 4, 6, 16), false);
  const std::string rgb16 = EncodePNG(MakePicture(6, 4, 2, 16), false);
  const std::string rgb8 = EncodePNG(MakePicture(6, 4, 2, 8), false);
  const struct {
    const char* Case;
    // A reference, so the four strings above must outlive the table; a temporary must not be put
    // here.
    const std::string& Png;
    int Options;
    int Added;          // objects registered, -1: the import fails
    const char* Drawn;  // colour space and depth of the drawn object
    bool Mask;          // the drawn object has a soft mask
    // Looked at only when Mask is true.
    int MaskBits;
    bool Predictor;  // the IDAT data is passed through
    bool Contains16Bit;
  } cases[] = {
      {"RGBA 8, 0", rgba8, 0, 1, "/DeviceRGB /BitsPerComponent 8", false, 0, false, false},
      {"RGBA 8, -5 as 0", rgba8, -5, 1, "/DeviceRGB /BitsPerComponent 8", false, 0, false, false},
      {"RGBA 8, 1", rgba8, 1, 1, "/DeviceGray /BitsPerComponent 8", false, 0, false, false},
      {"RGBA 8, 6", rgba8, 6, 2, "/DeviceRGB /BitsPerComponent 8", true, 8, false, false},
      {"RGBA 8, 8", rgba8, 8, -1, "", false, 0, false, false},
      {"RGBA 16, 0", rgba16, 0, 1, "/DeviceRGB /BitsPerComponent 16", false, 0, false, true},
      {"RGBA 16, 1", rgba16, 1, 1, "/DeviceGray /BitsPerComponent 16", false, 0, false, true},
      {"RGBA 16, 2", rgba16, 2, 2, "/DeviceRGB /BitsPerComponent 16", true, 8, false, true},
      {"RGBA 16, 3", rgba16, 3, 1, "/DeviceRGB /BitsPerComponent 8", false, 0, false, false},
      {"RGBA 16, 4", rgba16, 4, 1, "/DeviceGray /BitsPerComponent 8", false, 0, false, false},
      {"RGBA 16, 5", rgba16, 5, 2, "/DeviceRGB /BitsPerComponent 8", true, 8, false, false},
      {"RGBA 16, 6", rgba16, 6, 2, "/DeviceRGB /BitsPerComponent 16", true, 16, false, true},
      {"RGBA 16, 7", rgba16, 7, 1, "/DeviceRGB /BitsPerComponent 16", false, 0, false, true},
      {"RGB 16, 2", rgb16, 2, 1, "/DeviceRGB /BitsPerComponent 16", false, 0, true, true},
      {"RGB 16, 3", rgb16, 3, 1, "/DeviceRGB /BitsPerComponent 8", false, 0, false, false},
      {"RGB 16, 6", rgb16, 6, 1, "/DeviceRGB /BitsPerComponent 16", false, 0, true, true},
      {"RGB 8, 1", rgb8, 1, -1, "", false, 0, false, false},
      {"RGB 8, 4", rgb8, 4, -1, "", false, 0, false, false},
      {"RGB 8, 5", rgb8, 5, 1, "/DeviceRGB /BitsPerComponent 8", false, 0, true, false},
      {"RGB 8, 7 without a profile", rgb8, 7, 1, "/DeviceRGB /BitsPerComponent 8", false, 0, true,
       false},
  };
  for (const auto& c : cases) {
    TImported imported = Import(c.Png, c.Options);
    // Options 1 and 4, which draw a single grey image from RGBA, fail for RGB input without alpha.
    // Such a case must register nothing, and the remaining checks are left out as there is no
    // drawn object to look at.
    if (c.Added < 0) {
      EXPECT_EQ(imported.Image, nullptr) << c.Case;
      EXPECT_EQ(imported.Added, 0) << c.Case;
      continue;
    }
    ASSERT_NE(imported.Image, nullptr) << c.Case;
    EXPECT_EQ(imported.Added, c.Added) << c.Case;
    const std::string dict = Flat(imported.Drawn()->FDictionary);
    EXPECT_NE(dict.find(std::string("/ColorSpace ") + c.Drawn), std::string::npos)
        << c.Case << ": " << dict;
    EXPECT_EQ(dict.find("/DecodeParms") != std::string::npos, c.Predictor) << c.Case;
    // An assertion, because the block below dereferences the mask.
    ASSERT_EQ(imported.Mask() != nullptr, c.Mask) << c.Case;
    if (c.Mask) {
      EXPECT_NE(Flat(imported.Mask()->FDictionary)
                    .find("/BitsPerComponent " + std::to_string(c.MaskBits)),
                std::string::npos)
          << c.Case;
    }
    EXPECT_EQ(imported.Image->FContains16Bit, c.Contains16Bit) << c.Case;
  }
}

TEST(PNGImport, SixteenBitsRaiseTheVersionWithOptions6ButNot5) {
  const std::string png = EncodePNG(MakePicture(5, 5, 2, 16), false);
  for (int options : {5, 6}) {
    TDovudiPDFLibrary1112 pdf;
    TPDFDocument& doc = *pdf.SelectedDocumentObject();
    // Set below 1.5 before the import, so a raised version can be told from one that was already
    // high enough.
    doc.FVersion = "1.4";
    TPDFImage* image = ImportImage(doc, png, options);
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image->FContains16Bit, options == 6);
    EXPECT_EQ(doc.FVersion, options == 6 ? "1.5" : "1.4");
    // The saved file's header is checked as well as the field, since the header is what a reader
    // sees first.
    EXPECT_EQ(doc.SaveToString().substr(0, 8), options == 6 ? "%PDF-1.5" : "%PDF-1.4");
  }
}

// A profile whose header names `space`; the rest of a real profile is not needed here.
std::string ICCChunk(const std::string& name, const std::string& space, char method = '\0') {
  // 128 bytes of ICC header and a tag count of zero. The colour space goes to offset 16 and the
  // signature acsp to offset 36. `space` must have four characters, hence the blank in "RGB ", or
  // replace would shift the bytes after it.
  std::string profile(132, '\0');
  profile.replace(16, 4, space);
  profile.replace(36, 4, "acsp");
  // The name ends with a NUL, followed by the compression method and the zlib data. Both single
  // bytes are added as characters, so a zero is kept.
  return Chunk("iCCP", name + '\0' + method + FlateCompress(profile));
}

TEST(PNGImport, ProfileAttachedWithOptions7) {
  const struct {
    const char* Case;
    int ColorType;
    std::string Chunk;
    int Options;
    const char* ColorSpace;  // empty: no profile
  } cases[] = {
      {"RGB", 2, ICCChunk("sRGB", "RGB "), 7, "/ColorSpace [ /ICCBased "},
      {"grey", 0, ICCChunk("grey", "GRAY"), 7, "/ColorSpace [ /ICCBased "},
      {"palette", 3, ICCChunk("sRGB", "RGB "), 7, "/ColorSpace [ /Indexed [ /ICCBased "},
      {"RGB, options 6", 2, ICCChunk("sRGB", "RGB "), 6, ""},
      {"RGB with a grey profile", 2, ICCChunk("grey", "GRAY"), 7, ""},
      {"name of 80 bytes", 2, ICCChunk(std::string(80, 'n'), "RGB "), 7, ""},
      {"name of 79 bytes", 2, ICCChunk(std::string(79, 'n'), "RGB "), 7,
       "/ColorSpace [ /ICCBased "},
      {"compression method 1", 2, ICCChunk("sRGB", "RGB ", '\1'), 7, ""},
  };
  for (const auto& c : cases) {
    TPicture picture = MakePicture(4, 4, c.ColorType, 8);
    picture.ExtraChunks = c.Chunk;
    TImported imported = Import(EncodePNG(picture, false), c.Options);
    ASSERT_NE(imported.Image, nullptr) << c.Case;
    // An unusable or unwanted profile does not fail the import: the picture is still accepted,
    // just without ICCBased.
    const bool profile = *c.ColorSpace != '\0';
    // An attached profile is a stream of its own, registered next to the image.
    EXPECT_EQ(imported.Added, profile ? 2 : 1) << c.Case;
    TPDFDictionary* dict = imported.Drawn()->FDictionary;
    if (!profile) {
      EXPECT_EQ(Flat(dict).find("ICCBased"), std::string::npos) << c.Case;
      continue;
    }
    EXPECT_NE(Flat(dict).find(c.ColorSpace), std::string::npos) << c.Case << ": " << Flat(dict);
    TPDFArray* space = dict->FindValueByKeyName("ColorSpace")->AsArray();
    // A palette's colour space is an Indexed array whose second item is the base space, so the
    // ICCBased array lies one level deeper.
    if (c.ColorType == 3) space = space->Item(1)->AsArray();
    TPDFStream* icc = StreamOf(imported.Doc(), space->Item(1));
    ASSERT_NE(icc, nullptr) << c.Case;
    // N is the number of components of the profile, not of the pixel data: a palette picture has
    // one index per pixel but needs an RGB profile with N 3.
    EXPECT_NE(Flat(icc->FDictionary)
                  .find(c.ColorType == 0 ? "/N 1 /Filter /FlateDecode >>"
                                         : "/N 3 /Filter /FlateDecode >>"),
              std::string::npos)
        << c.Case << ": " << Flat(icc->FDictionary);
    // Reads the space name back from the inflated profile, which shows that the name and method
    // bytes of the chunk were not carried along.
    EXPECT_EQ(icc->GetDecodedStream().substr(16, 4), c.ColorType == 0 ? "GRAY" : "RGB ");
  }
}

TEST(PNGImport, ProfileRendersWithPIL) {
  if (!tessaly_test::HaveImageOracle()) GTEST_SKIP() << "PIL, mutool, pdftoppm or qpdf missing";
  const fs::path file = TempDir() / "srgb.png";
  ASSERT_TRUE(MakeImageWithPIL(
      "from PIL import ImageCms\n"
      "im = Image.new('RGB', (30, 20))\n"
      "for y in range(20):\n"
      "    for x in range(30): im.putpixel((x, y), (x * 8, y * 12, 128))\n"
      "im.save(path, "
      "icc_profile=ImageCms.ImageCmsProfile(ImageCms.createProfile('sRGB')).tobytes())\n",
      file));
  const auto result = RenderMatchesSource(file, 7);
  // An sRGB profile converted to the sRGB output moves colours by rounding only.
  EXPECT_GE(result.MaxDifference, 0) << result.Message;
  EXPECT_LE(result.MaxDifference, 2);
  EXPECT_GE(result.PopplerDifference, 0) << result.Message;
}

TEST(PNGImport, ResolutionFromThePhysicalSize) {
  const struct {
    const char* Case;
    std::string Chunk;
    int H, V;
  } cases[] = {
      {"none", "", 96, 96},
      {"per metre", Chunk("pHYs", BE32(11811) + BE32(5906) + '\1'), 299, 150},
      {"zero", Chunk("pHYs", BE32(0) + BE32(5906) + '\1'), 96, 96},
      {"aspect only", Chunk("pHYs", BE32(2) + BE32(3) + '\0'), 96, 144},
      {"short", Chunk("pHYs", BE32(11811)), 96, 96},
  };
  for (const auto& c : cases) {
    TPicture picture = MakePicture(3, 3, 0, 8);
    picture.ExtraChunks = c.Chunk;
    TImported imported = Import(EncodePNG(picture, false), 6);
    ASSERT_NE(imported.Image, nullptr) << c.Case;
    EXPECT_EQ(imported.Image->FHDPI, c.H) << c.Case;
    EXPECT_EQ(imported.Image->FVDPI, c.V) << c.Case;
    EXPECT_EQ(imported.Image->FDPIUnits, 2) << c.Case;
  }
}

TEST(PNGImport, MissingRowsAreWhite) {
  // The zlib data of the first two rows only: the other rows read as bytes 255.
  TPicture picture = MakePicture(6, 5, 6, 8);
  const std::string rows = FilteredData(picture, false);
  // A row is 25 bytes, one type byte and 6 pixels of 4 samples, so 2 * 25 keeps exactly two rows.
  // The header still promises five.
  const std::string png = kSignature + IHDR(6, 5, 8, 6) +
                          Chunk("IDAT", FlateCompress(rows.substr(0, 2 * 25))) + Chunk("IEND", "");
  TImported imported = Import(png, 6);
  ASSERT_NE(imported.Image, nullptr);
  std::string colour = PlaneOf(picture, 0, 3, 8), alpha = PlaneOf(picture, 3, 1, 8);
  // Each row has 18 colour bytes and 6 alpha bytes once the type byte is gone, so the fill starts
  // at the third row of each plane. Alpha 255 makes the missing part opaque white.
  std::fill(colour.begin() + 2 * 18, colour.end(), '\xFF');
  std::fill(alpha.begin() + 2 * 6, alpha.end(), '\xFF');
  EXPECT_EQ(imported.Drawn()->GetDecodedStream(), colour);
  EXPECT_EQ(imported.Mask()->GetDecodedStream(), alpha);
}

// ------------------------------------------------------------------ bad input

TEST(PNGImport, RefusedFilesLeaveTheDocumentUnchanged) {
  // Four rows of a type byte and four pixels: complete data for a 4 by 4 picture of 8-bit grey.
  // The cases that alter one header field of such a picture therefore differ from an acceptable
  // file in that field alone.
  const std::string idat = Chunk("IDAT", FlateCompress(std::string(4 * 5, '\0')));
  const std::string end = Chunk("IEND", "");
  // Unlike IHDR above, this takes the compression and filter methods too, so that wrong ones can
  // be written. The CRC is computed over the altered fields and still matches.
  auto header = [](uint32_t w, uint32_t h, int depth, int type, int compression, int filter,
                   int interlace) {
    return Chunk("IHDR", BE32(w) + BE32(h) + char(depth) + char(type) + char(compression) +
                             char(filter) + char(interlace));
  };
  std::string hugePalette;
  // 257 colours of three bytes, one colour more than an 8-bit index can address.
  for (int i = 0; i < 257 * 3; ++i) hugePalette += char(i);
  // Missing rows are not a reason to refuse in themselves, as MissingRowsAreWhite shows with two
  // rows of five. The 4000 by 4000 case has one whole row of 4001 bytes and must still be refused.
  // The cases with extreme sizes need their row and plane sizes computed without overflow.
  const struct {
    const char* Case;
    std::string Data;
  } cases[] = {
      {"signature only", kSignature},
      {"first chunk not IHDR",
       kSignature + Chunk("gAMA", BE32(45455)) + header(4, 4, 8, 0, 0, 0, 0) + idat + end},
      {"short IHDR", kSignature + Chunk("IHDR", BE32(4) + BE32(4)) + idat + end},
      {"zero width", kSignature + header(0, 4, 8, 0, 0, 0, 0) + idat + end},
      {"zero height", kSignature + header(4, 0, 8, 0, 0, 0, 0) + idat + end},
      {"compression method 1", kSignature + header(4, 4, 8, 0, 1, 0, 0) + idat + end},
      {"filter method 1", kSignature + header(4, 4, 8, 0, 0, 1, 0) + idat + end},
      {"interlace method 2", kSignature + header(4, 4, 8, 0, 0, 0, 2) + idat + end},
      {"RGB of 4 bits", kSignature + header(4, 4, 4, 2, 0, 0, 0) + idat + end},
      {"palette of 16 bits",
       kSignature + header(4, 4, 16, 3, 0, 0, 0) + Chunk("PLTE", "abc") + idat + end},
      {"colour type 5", kSignature + header(4, 4, 8, 5, 0, 0, 0) + idat + end},
      {"depth 3", kSignature + header(4, 4, 3, 0, 0, 0, 0) + idat + end},
      {"palette without PLTE", kSignature + header(4, 4, 8, 3, 0, 0, 0) + idat + end},
      {"palette of 257 colours",
       kSignature + header(4, 4, 8, 3, 0, 0, 0) + Chunk("PLTE", hugePalette) + idat + end},
      {"no IDAT", kSignature + header(4, 4, 8, 0, 0, 0, 0) + end},
      {"IDAT after IEND", kSignature + header(4, 4, 8, 0, 0, 0, 0) + end + idat},
      {"IDAT not zlib",
       kSignature + header(4, 4, 8, 0, 0, 0, 0) + Chunk("IDAT", "not zlib data") + end},
      {"IDAT not zlib, RGBA",
       kSignature + header(4, 4, 8, 6, 0, 0, 0) + Chunk("IDAT", "not zlib data") + end},
      {"IDAT without a whole row",
       kSignature + header(4, 4, 8, 0, 0, 0, 0) + Chunk("IDAT", FlateCompress("\0ab")) + end},
      {"a few bytes for a large picture",
       kSignature + header(4000, 4000, 8, 0, 0, 0, 0) +
           Chunk("IDAT", FlateCompress(std::string(4001, '\0'))) + end},
      {"beyond the size limit", kSignature + header(100000, 100000, 16, 6, 0, 0, 0) + idat + end},
      {"width beyond 31 bits", kSignature + header(0x80000000u, 1, 1, 0, 0, 0, 0) + idat + end},
      {"largest sizes", kSignature + header(0xFFFFFFFFu, 0xFFFFFFFFu, 16, 6, 0, 0, 1) + idat + end},
  };
  for (const auto& c : cases) {
    // Runs each file with the mask left out and with the mask asked for.
    for (int options : {0, 6}) {
      TImported imported = Import(c.Data, options);
      EXPECT_EQ(imported.Image, nullptr) << c.Case << ", options " << options;
      EXPECT_EQ(imported.Added, 0) << c.Case;
    }
  }
}

TEST(PNGImport, DataAsDenseAsDeflateAllowsIsAccepted) {
  // Black rows that all use filter None: zlib packs them about as far as deflate can
  // pack anything, and the picture is still taken whole.
  const std::string png = kSignature + IHDR(3000, 3000, 8, 0) +
                          Chunk("IDAT", FlateCompress(std::string(size_t(3000) * 3001, '\0'))) +
                          Chunk("IEND", "");
  // The picture unpacks to 9,003,000 bytes, so the file must be smaller than 9003 bytes. This
  // makes sure that the data really is packed more than 1000 to 1, close to the limit of deflate
  // at about 1032 to 1; otherwise the test would pass without reaching the case it is meant for.
  ASSERT_LT(png.size(), size_t(3000) * 3001 / 1000);
  TImported imported = Import(png, 6);
  ASSERT_NE(imported.Image, nullptr);
  EXPECT_EQ(imported.Drawn()->FStream, IDATOf(png));
}

TEST(PNGImport, TruncatedFilesImportOnlyOnceTheirDataIsWhole) {
  for (int colorType : {2, 6}) {
    for (bool interlaced : {false, true}) {
      const std::string png = EncodePNG(MakePicture(7, 5, colorType, 8), interlaced);
      // Valid because EncodePNG writes a single IDAT chunk by default. The 12 bytes are the empty
      // IEND chunk and the 4 are the CRC of the image data.
      const size_t dataEnd = png.size() - 12 - 4;  // IDAT data ends before its CRC and IEND
      for (size_t length = 0; length < png.size(); ++length) {
        TImported imported = Import(png.substr(0, length), 6);
        // The import must succeed from the last data byte on, so neither that CRC nor IEND is
        // required. One byte less, with the zlib stream cut, must fail even where rows could still
        // be recovered.
        EXPECT_EQ(imported.Image != nullptr, length >= dataEnd) << length;
        if (!imported.Image) {
          EXPECT_EQ(imported.Added, 0) << length;
        }
      }
    }
  }
}

TEST(PNGImport, DimensionsFromTheHeader) {
  const std::string png = EncodePNG(MakePicture(3, 2, 0, 8), false);
  EXPECT_TRUE(PNGHasDimensions(png));
  // 33 bytes are the signature of 8 and the IHDR chunk of 25.
  EXPECT_TRUE(PNGHasDimensions(png.substr(0, 33)));  // the header is enough
  // 20 bytes end just after the width, so the height is missing.
  EXPECT_FALSE(PNGHasDimensions(png.substr(0, 20)));
  EXPECT_FALSE(PNGHasDimensions(kSignature + IHDR(0, 2, 8, 0)));
  // The header has to be the first chunk, even though a valid one follows here.
  EXPECT_FALSE(PNGHasDimensions(kSignature + Chunk("gAMA", BE32(1)) + IHDR(3, 2, 8, 0)));
  EXPECT_FALSE(PNGHasDimensions("GIF89a" + IHDR(3, 2, 8, 0)));
}

}  // namespace
}  // namespace tessaly
