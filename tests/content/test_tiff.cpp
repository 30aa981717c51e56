// TIFF import: pages embedded as they are (CCITT, LZW, Deflate, uncompressed; one
// strip, a form of strip images, inline strips) and pages decoded by libtiff, rendered
// as PIL decodes them; page choice, resolution, the directory chain and bad input.
#include <gtest/gtest.h>

#include <cstdint>
#include <regex>
#include <string>
#include <vector>

#include "ImageOracle.h"
#include "TestSupport.h"
#include "content/DovudiPDFLibraryDocumentContent.h"
#include "content/DovudiPDFLibraryImage.h"
#include "content/DovudiPDFLibraryTIFF.h"
#include "core/DovudiPDFLibraryFilters.h"
#include "facade/DovudiPDFLibrary1112.h"

namespace tessaly {
namespace {

namespace fs = std::filesystem;
using tessaly_test::HaveTool;
using tessaly_test::MakeImageWithPIL;
using tessaly_test::ReadFile;
using tessaly_test::RenderMatchesSource;
using tessaly_test::RunCommand;
using tessaly_test::ShellQuote;
using tessaly_test::TempDir;
using tessaly_test::WriteFile;

// ------------------------------------------------------------------ writing TIFF files

struct TTag {
  // The numbers in these tests are raw TIFF tag ids. A tag is written once per entry in the list,
  // so SetTag is the way to change one without creating a duplicate.
  uint16_t Tag;
  uint16_t Type;  // 3 SHORT, 4 LONG, 5 RATIONAL (values in pairs), 7 UNDEFINED (bytes)
  // Kept as 32-bit numbers and cut to the width of Type when written. A RATIONAL takes two of
  // them, numerator then denominator, so {300, 1} is one value.
  std::vector<uint32_t> Values;
};

// One page: its tags and its strips (StripOffsets and StripByteCounts are added unless
// the tags give either).
struct TPageLayout {
  // May be in any order, since BuildTIFF sorts its own copy.
  std::vector<TTag> Tags;
  // Written back to back in this order, with no padding between them.
  std::vector<std::string> Strips;
};

// A TIFF file of `pages` in either byte order: the strips, then each directory with its
// out-of-line values after it. `nextOfLast` is the pointer the last directory ends with.
std::string BuildTIFF(const std::vector<TPageLayout>& pages, bool bigEndian = false,
                      uint32_t nextOfLast = 0) {
  // The explicit length of 4 matters: both literals contain a NUL, and a string built from the
  // bare pointer would stop there.
  std::string out = bigEndian ? std::string("MM\0*", 4) : std::string("II*\0", 4);
  // These two append in the byte order of the file. Little-endian 0x12345678 comes out as 78 56 34
  // 12, because put32 writes the low half first and put16 the low byte first; big-endian reverses
  // both.
  auto put16 = [&](std::string& to, uint32_t v) {
    if (bigEndian) {
      to += char((v >> 8) & 255);
      to += char(v & 255);
    } else {
      to += char(v & 255);
      to += char((v >> 8) & 255);
    }
  };
  auto put32 = [&](std::string& to, uint32_t v) {
    if (bigEndian) {
      put16(to, v >> 16);
      put16(to, v & 0xFFFF);
    } else {
      put16(to, v & 0xFFFF);
      put16(to, v >> 16);
    }
  };
  // Overwrites four bytes in place, so the length of the file and the offsets already recorded
  // stay valid.
  auto patch32 = [&](size_t at, uint32_t v) {
    std::string bytes;
    put32(bytes, v);
    out.replace(at, 4, bytes);
  };
  put32(out, 0);  // first directory, patched below
  // Position of the pointer still waiting for a target. It starts at the header field at offset 4
  // and then moves to the end of each directory, which is how the pages become a chain.
  size_t pointerAt = 4;
  for (const TPageLayout& page : pages) {
    // Work on a copy, as strip tags are added and the order changes while the caller's layout
    // stays as it is.
    std::vector<TTag> tags = page.Tags;
    TTag offsets{273, 4, {}}, counts{279, 4, {}};
    for (const std::string& strip : page.Strips) {
      // The offset is taken before the strip is appended. The first strip of the first page
      // therefore starts at byte 8, right after the header, and the corrupt-file cases rely on
      // that.
      offsets.Values.push_back(uint32_t(out.size()));
      counts.Values.push_back(uint32_t(strip.size()));
      out += strip;
    }
    // Giving either tag suppresses both generated ones, though the strip bytes are still written.
    // That lets a test lie about strips or leave one of the two tags out.
    const bool given = std::any_of(tags.begin(), tags.end(),
                                   [](const TTag& t) { return t.Tag == 273 || t.Tag == 279; });
    if (!page.Strips.empty() && !given) {
      tags.push_back(offsets);
      tags.push_back(counts);
    }
    // TIFF requires the entries of a directory in ascending tag order.
    std::sort(tags.begin(), tags.end(), [](const TTag& a, const TTag& b) { return a.Tag < b.Tag; });
    // A directory must begin on an even offset, so odd strip data gets one zero byte after it.
    if (out.size() % 2) out += '\0';
    const size_t ifd = out.size();
    patch32(pointerAt, uint32_t(ifd));
    std::string entries, extra;
    // Where the out-of-line values will land: after the 2-byte entry count, 12 bytes per entry and
    // the 4-byte next pointer. With 9 tags that is ifd + 2 + 108 + 4 = ifd + 114.
    const size_t extraAt = ifd + 2 + 12 * tags.size() + 4;
    for (const TTag& tag : tags) {
      std::string values;
      for (uint32_t v : tag.Values) {
        if (tag.Type == 3)
          put16(values, v);
        else if (tag.Type == 7)
          values += char(v);
        else
          put32(values, v);
      }
      put16(entries, tag.Tag);
      put16(entries, tag.Type);
      // The count field counts values, not bytes, and a RATIONAL is a pair of 32-bit numbers, so
      // its list is halved.
      put32(entries, uint32_t(tag.Type == 5 ? tag.Values.size() / 2 : tag.Values.size()));
      // Up to 4 bytes sit in the entry itself, left-aligned: a single big-endian SHORT 3 is 00 03
      // 00 00. Three SHORTs take 6 bytes and go out of line, with an offset in their place.
      if (values.size() <= 4) {
        values.resize(4, '\0');
        entries += values;
      } else {
        // The offset has to be computed before the values are appended, while the size of extra
        // still marks where they begin.
        put32(entries, uint32_t(extraAt + extra.size()));
        extra += values;
      }
    }
    put16(out, uint32_t(tags.size()));
    out += entries;
    // Remember the placeholder before writing it, so the next page, or the final patch after the
    // loop, can fill it in.
    pointerAt = out.size();
    put32(out, 0);
    out += extra;
  }
  // Zero ends the chain normally; other values let tests build loops and stray pointers. With no
  // pages at all this patches the header field itself.
  patch32(pointerAt, nextOfLast);
  return out;
}

// A page of `width` x `height` with the given photometric interpretation, samples, bits
// and compression, held in one strip of `data`.
TPageLayout Page(uint32_t width, uint32_t height, uint32_t photometric, uint32_t samples,
                 uint32_t bits, const std::string& data, uint32_t compression = 1) {
  TPageLayout page;
  // Bits per sample (258) needs one entry per sample, hence the repeated value. Rows per strip
  // (278) equals the height, which makes the page a single strip; tests that split a page change
  // 278 and Strips together.
  page.Tags = {{256, 4, {width}},
               {257, 4, {height}},
               {258, 3, std::vector<uint32_t>(samples, bits)},
               {259, 3, {compression}},
               {262, 3, {photometric}},
               {277, 3, {samples}},
               {278, 4, {height}}};
  page.Strips = {data};
  return page;
}

// Replaces the tag if the page has it and appends it otherwise, so a directory never gains a
// second entry for the same id through this function.
void SetTag(TPageLayout& page, TTag tag) {
  for (TTag& t : page.Tags)
    if (t.Tag == tag.Tag) {
      t = tag;
      return;
    }
  page.Tags.push_back(tag);
}

// Bytes of a test pattern: byte i of n.
std::string Pattern(size_t n, uint32_t seed = 7) {
  std::string out;
  // The i / 5 term shifts the sequence by one every five bytes, so it is not a plain arithmetic
  // run: with seed 7, byte 4 is 28 and byte 5 is 35 + 1 = 36. Values wrap at 256.
  for (size_t i = 0; i < n; ++i) out += char((i * seed + i / 5) & 255);
  return out;
}

// ------------------------------------------------------------------ importing

struct TImported {
  // A member rather than a local, so the document outlives the constructor and the checks can
  // still read the objects that Image refers to.
  TDovudiPDFLibrary1112 Pdf;
  TPDFImage* Image = nullptr;
  // Object count marker from just before the import. A refused file must leave Highest() equal to
  // it, and an accepted one shows how many objects it added.
  int32_t HighestBefore = 0;

  // Does the whole import, so a test just builds one of these and inspects it. A refusal is seen
  // as a null Image, which has to be checked before Drawn, Dictionary or StripImages is called, as
  // they dereference it.
  TImported(const std::string& bytes, int32_t options, int32_t precision = 4) {
    // Set before importing, because the numbers in the content of a multi-strip form depend on the
    // precision.
    Pdf.SetPrecision(precision);
    HighestBefore = Pdf.SelectedDocumentObject()->HighestObjectNumber();
    Image = ImportImage(*Pdf.SelectedDocumentObject(), bytes, options);
  }
  int32_t Highest() { return Pdf.SelectedDocumentObject()->HighestObjectNumber(); }
  // Expects the number of an existing stream object; neither the lookup nor the cast is checked
  // here.
  TPDFStream* Object(int32_t number) {
    return Pdf.SelectedDocumentObject()->GetObject(number)->AsStream();
  }
  // Follows the image's indirect reference. For one strip this is the image stream with its
  // samples; for several it is the form whose content places the strips.
  TPDFStream* Drawn() { return Object(Image->FIndRef->ObjNum); }
  static std::string Text(const TPDFObject* object) {
    std::string text;
    object->OutputTo(text);
    // Runs of whitespace become one space, so expected texts do not depend on where the writer
    // breaks its lines.
    return std::regex_replace(text, std::regex("\\s+"), " ");
  }
  std::string Dictionary() { return Text(Image->FImageDictionary); }
  // The strip images a multi-strip form draws, in the order of its resources.
  std::vector<TPDFStream*> StripImages() {
    std::vector<TPDFStream*> out;
    TPDFObject* resources = Image->FImageDictionary->FindValueByKeyName("Resources");
    TPDFObject* xobjects =
        resources ? resources->AsDictionary()->FindValueByKeyName("XObject") : nullptr;
    // No XObject resources means an empty list, not a failure; a form with inline strips is
    // recognised by this.
    if (!xobjects) return out;
    // Each resource value is an indirect reference and is resolved to its stream, so the tests can
    // look at the strip's own data and dictionary.
    for (const auto& entry : xobjects->AsDictionary()->Entries)
      out.push_back(Object(entry.Value->AsIndRef()->ObjNum));
    return out;
  }
};

size_t Count(const std::string& text, const std::string& what) {
  size_t n = 0;
  // Moves on by one character after a hit, so overlapping occurrences would be counted too.
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// ------------------------------------------------------------------ the oracle

// Python that defines the test pictures for the cases below.
const char* kPictures = R"(
from PIL import TiffImagePlugin
def rgb(w=37, h=29):
    im = Image.new('RGB', (w, h))
    im.putdata([((x * 7) % 256, (y * 9) % 256, ((x + y) * 5) % 256) for y in range(h) for x in range(w)])
    return im
def bw(w=37, h=29):
    im = Image.new('1', (w, h))
    im.putdata([255 if (x // 3 + y // 2 + (x % 7 == 3)) % 2 else 0 for y in range(h) for x in range(w)])
    return im
def alpha(im):
    im = im.convert('RGBA')
    im.putalpha(Image.linear_gradient('L').resize(im.size))
    return im
def strips(n):
    TiffImagePlugin.STRIP_SIZE = n
)";

// One picture and the import to compare it with. Options is handed to the importer and counts
// pages from 1, while Frame counts from 0, so Options 2 goes with Frame 1.
struct TOracleCase {
  const char* Name;
  // Runs after kPictures, so it can call the helpers defined there, and it must save its picture
  // to path.
  std::string Code;
  // Past the last page of these files, so the default picks the last page, which is the sole one
  // in a single-page file.
  int Options = 6;
  int Frame = 0;
};

void ExpectRendersAsTheSource(const std::vector<TOracleCase>& cases,
                              const std::string& extension = ".tif") {
  const fs::path dir = TempDir();
  int n = 0;
  for (const TOracleCase& c : cases) {
    // A number per case keeps the files apart inside the shared directory.
    const fs::path file = dir / ("case" + std::to_string(n++) + extension);
    // If a picture cannot be made, this returns from the helper and the remaining cases do not
    // run, whereas a rendering mismatch below lets the loop go on.
    ASSERT_TRUE(MakeImageWithPIL(kPictures + c.Code, file)) << c.Name;
    const auto result = RenderMatchesSource(file, c.Options, c.Frame);
    // Zero difference is required, even for decoded and JPEG pages: the import has to give exactly
    // the pixels of the source picture.
    EXPECT_EQ(result.MaxDifference, 0) << c.Name << ": " << result.Message;
    // Poppler draws an image one device pixel larger than its box and resamples it, so
    // its picture is only required to exist.
    EXPECT_GE(result.PopplerDifference, 0) << c.Name << ": " << result.Message;
  }
}

// Covers the embedded layouts and the decoder with real pictures. strips(n) sets the strip size in
// bytes, from which whole rows are cut: rgb(7, 997) has rows of 21 bytes, so strips(60) gives 2
// rows each and 997 rows make 499 strips, the last with one row.
TEST(TIFFImport, NativeAndDecodedPagesRenderAsTheSource) {
  if (!tessaly_test::HaveImageOracle()) GTEST_SKIP() << "PIL, mutool, pdftoppm or qpdf missing";
  ExpectRendersAsTheSource({
      {"RGB, uncompressed, one strip", "rgb().save(path)"},
      {"RGB, uncompressed, strip images", "strips(400)\nrgb().save(path)"},
      {"RGB, LZW, one strip", "rgb().save(path, compression='tiff_lzw')"},
      {"RGB, LZW, inline strips", "strips(400)\nrgb().save(path, compression='tiff_lzw')"},
      {"RGB, LZW with predictor, one strip",
       "rgb().save(path, compression='tiff_lzw', tiffinfo={317: 2})"},
      {"RGB, LZW with predictor, inline strips",
       "strips(400)\nrgb().save(path, compression='tiff_lzw', tiffinfo={317: 2})"},
      {"RGB, Deflate, one strip", "rgb().save(path, compression='tiff_deflate')"},
      {"RGB, Deflate with predictor, strip images of more than 4096 bytes",
       "strips(4400)\nrgb(120, 60).save(path, compression='tiff_deflate', tiffinfo={317: 2})"},
      {"RGB, Deflate, inline strips", "strips(300)\nrgb().save(path, compression='tiff_deflate')"},
      {"RGB, Deflate, 997 rows in 499 inline strips",
       "strips(60)\nrgb(7, 997).save(path, compression='tiff_deflate')"},
      {"grey, uncompressed", "rgb().convert('L').save(path)"},
      {"grey, Deflate, inline strips",
       "strips(120)\nrgb().convert('L').save(path, compression='tiff_deflate')"},
      {"1-bit min-is-black", "bw().save(path)"},
      {"1-bit min-is-white", "bw().save(path, tiffinfo={262: 0})"},
      {"CCITT G3 1-D", "bw().save(path, compression='group3')"},
      {"CCITT G3 1-D, inline strips", "strips(25)\nbw().save(path, compression='group3')"},
      {"CCITT G3 1-D min-is-white", "bw().save(path, compression='group3', tiffinfo={262: 0})"},
      {"CCITT G4", "bw().save(path, compression='group4')"},
      {"CCITT G4 min-is-white", "bw().save(path, compression='group4', tiffinfo={262: 0})"},
      {"CCITT G4, inline strips", "strips(25)\nbw().save(path, compression='group4')"},
      {"palette", "rgb().convert('P').save(path)"},
      {"palette, LZW, inline strips",
       "strips(111)\nrgb().convert('P').save(path, compression='tiff_lzw')"},
      {"CMYK", "rgb().convert('CMYK').save(path)"},
      {"CMYK, LZW", "rgb().convert('CMYK').save(path, compression='tiff_lzw')"},
      {"RGBA (decoded)", "alpha(rgb()).save(path)"},
      {"RGBA, Deflate (decoded)", "alpha(rgb()).save(path, compression='tiff_deflate')"},
      {"grey with alpha (decoded)", "rgb().convert('LA').save(path)"},
      {"RGB, PackBits (decoded)", "rgb().save(path, compression='packbits')"},
      {"1-bit, PackBits (decoded)", "bw().save(path, compression='packbits')"},
      {"grey, PackBits (decoded)", "rgb().convert('L').save(path, compression='packbits')"},
      {"palette, PackBits (decoded)", "rgb().convert('P').save(path, compression='packbits')"},
      {"CMYK, PackBits (decoded)", "rgb().convert('CMYK').save(path, compression='packbits')"},
      {"RGB, JPEG (decoded)", "rgb().save(path, compression='jpeg')"},
      {"RGBA, negative Options", "alpha(rgb()).save(path)", -1},
      {"CMYK, negative Options", "rgb().convert('CMYK').save(path)", -1},
  });
}

TEST(TIFFImport, PagesOfAMultiPageFileRenderAsTheirFrames) {
  if (!tessaly_test::HaveImageOracle()) GTEST_SKIP() << "PIL, mutool, pdftoppm or qpdf missing";
  // The three pages differ in size and colour mode (37 x 29 RGB, 30 x 20 1-bit, 25 x 33 palette),
  // so picking a wrong page cannot pass as a match.
  const std::string threePages =
      "rgb().save(path, compression='tiff_lzw', save_all=True, "
      "append_images=[bw(30, 20), rgb(25, 33).convert('P')])";
  // Positive Options name a page from 1, zero means the first, and numbers past the end mean the
  // last. A negative number picks the page by its magnitude in the same way but goes through the
  // decoder, so -9 gives the third page decoded.
  ExpectRendersAsTheSource({
      {"Options 0: the first page", threePages, 0, 0},
      {"Options 1", threePages, 1, 0},
      {"Options 2", threePages, 2, 1},
      {"Options 3", threePages, 3, 2},
      {"Options 6: the last of three pages", threePages, 6, 2},
      {"Options -2: the second page, decoded", threePages, -2, 1},
      {"Options -9: the last page, decoded", threePages, -9, 2},
  });
}

// Files libtiff's tools write that PIL does not: two-dimensional and byte-aligned G3,
// reversed fill order, YCbCr, tiles, big-endian 16-bit samples.
TEST(TIFFImport, FilesFromLibtiffToolsRenderAsTheSource) {
  if (!tessaly_test::HaveImageOracle()) GTEST_SKIP() << "PIL, mutool, pdftoppm or qpdf missing";
  // Checked separately from the oracle, so the skip message names the tool that is absent.
  if (!HaveTool("tiffcp")) GTEST_SKIP() << "tiffcp (libtiff-tools) missing";
  const fs::path dir = TempDir();
  const fs::path bw = dir / "bw.tif", rgb = dir / "rgb.tif";
  ASSERT_TRUE(MakeImageWithPIL(std::string(kPictures) + "bw().save(path)", bw));
  ASSERT_TRUE(MakeImageWithPIL(std::string(kPictures) + "rgb().save(path)", rgb));
  // The pictures have 29 rows, so -r 5 gives six strips and -r 4 eight, which go inline, while -r
  // 10 gives three, too few for that, which become strip images.
  const struct {
    const char* Name;
    std::string Arguments;
    // A reference to one of the two local paths above, which live until the end of the test.
    const fs::path& Source;
  } cases[] = {
      {"G3 2-D", "-c g3:2d", bw},
      {"G3 2-D, inline strips", "-c g3:2d -r 5", bw},
      {"G3 1-D with fill bits", "-c g3:fill", bw},
      {"G3 1-D with fill bits, inline strips", "-c g3:fill -r 5", bw},
      {"G3 2-D with fill bits, inline strips", "-c g3:2d:fill -r 4", bw},
      {"G3 2-D, strip images", "-c g3:2d -r 10", bw},
      {"G4, fill order 2", "-c g4 -f lsb2msb", bw},
      {"G3, fill order 2, inline strips", "-c g3 -f lsb2msb -r 5", bw},
      {"1-bit uncompressed, fill order 2", "-f lsb2msb", bw},
      {"LZW, big-endian", "-B -c lzw:2 -r 4", rgb},
      {"YCbCr JPEG (decoded)", "-c jpeg", rgb},
      {"tiles (decoded)", "-c lzw -t -w 16 -l 16", rgb},
  };
  int n = 0;
  for (const auto& c : cases) {
    const fs::path out = dir / ("tool" + std::to_string(n++) + ".tif");
    // The paths are quoted for the shell but Arguments is not, because it has to split into
    // separate options.
    ASSERT_EQ(RunCommand("tiffcp " + c.Arguments + " " + ShellQuote(c.Source.string()) + " " +
                         ShellQuote(out.string()))
                  .ExitCode,
              0)
        << c.Name;
    const auto result = RenderMatchesSource(out);
    EXPECT_EQ(result.MaxDifference, 0) << c.Name << ": " << result.Message;
    EXPECT_GE(result.PopplerDifference, 0) << c.Name << ": " << result.Message;
  }
}

// ------------------------------------------------------------------ what is embedded

TEST(TIFFImport, NativeStripsAreEmbeddedAsTheyAreWithTheirParameters) {
  // 5 pixels x 3 samples x 3 rows = 45 bytes, exactly what the page needs. The first case appends
  // "tail" to it and expects that to be dropped.
  const std::string rgb = Pattern(5 * 3 * 3);
  // The data is plain text, not real LZW, and the same goes for the other compressed cases. It can
  // be compared byte for byte because embedding copies a strip without decoding it.
  TPageLayout lzw = Page(5, 3, 2, 3, 8, "LZW bytes", 5);
  // Predictor 2 is horizontal differencing. The PDF filter must undo it, so it needs the
  // predictor, the number of colours and the columns in its parameters.
  SetTag(lzw, {317, 3, {2}});
  // Photometric 0 (min-is-white) must add /Decode [ 1 0 ] to the dictionary; the page below uses 1
  // and must not have it.
  TPageLayout g3 = Page(40, 3, 0, 1, 1, "G3 bytes", 3);
  TPageLayout g32d = Page(40, 3, 1, 1, 1, "G3 bytes", 3);
  // The value is a set of bits: 1 for two-dimensional coding plus 4 for fill bits gives 5. They
  // come out as /K 1 and as /EncodedByteAlign with /EndOfLine.
  SetTag(g32d, {292, 4, {5}});  // two-dimensional, fill bits
  // Two 2-bit pixels fill half a byte and each row is padded to a whole one, so the page takes 2
  // bytes.
  TPageLayout palette = Page(2, 2, 3, 1, 2, Pattern(2));
  std::vector<uint32_t> map;
  // A TIFF colour map holds the reds, then the greens, then the blues, each as 16 bits, while PDF
  // wants 8-bit triples. Entry 1 takes values 1, 5 and 9 times 0x1111, whose high bytes are 11 55
  // 99, the second triple in the expected lookup string.
  for (uint32_t plane = 0; plane < 3; ++plane)
    for (uint32_t i = 0; i < 4; ++i) map.push_back((plane * 4 + i) * 0x1111);
  SetTag(palette, {320, 3, map});
  const struct {
    const char* Name;
    std::string File;
    std::string Dictionary;  // what the image dictionary says after /Height
    std::string Data;
  } cases[] = {
      {"RGB, uncompressed (cut to its rows)", BuildTIFF({Page(5, 3, 2, 3, 8, rgb + "tail")}),
       "/ColorSpace /DeviceRGB /BitsPerComponent 8 >>", rgb},
      {"LZW with predictor", BuildTIFF({lzw}),
       "/ColorSpace /DeviceRGB /BitsPerComponent 8 /Filter /LZWDecode /DecodeParms << /Predictor 2 "
       "/Colors 3 "
       "/Columns 5 >>",
       "LZW bytes"},
      {"Deflate, grey 16-bit, big-endian", BuildTIFF({Page(2, 2, 1, 1, 16, "zlib bytes", 8)}, true),
       "/ColorSpace /DeviceGray /BitsPerComponent 16 /Filter /FlateDecode >>", "zlib bytes"},
      {"Deflate (old code)", BuildTIFF({Page(2, 2, 1, 1, 8, "zlib bytes", 32946)}),
       "/ColorSpace /DeviceGray /BitsPerComponent 8 /Filter /FlateDecode >>", "zlib bytes"},
      {"G4 min-is-white", BuildTIFF({Page(40, 3, 0, 1, 1, "G4 bytes", 4)}),
       "/ColorSpace /DeviceGray /BitsPerComponent 1 /Filter /CCITTFaxDecode /DecodeParms << /K -1 "
       "/Columns 40 "
       "/Rows 3 /BlackIs1 true >> /Decode [ 1 0 ] >>",
       "G4 bytes"},
      {"G3 1-D", BuildTIFF({g3}),
       "/ColorSpace /DeviceGray /BitsPerComponent 1 /Filter /CCITTFaxDecode /DecodeParms << /K 0 "
       "/Columns 40 "
       "/Rows 3 /BlackIs1 true >> /Decode [ 1 0 ] >>",
       "G3 bytes"},
      {"G3 2-D with fill bits, min-is-black", BuildTIFF({g32d}),
       "/ColorSpace /DeviceGray /BitsPerComponent 1 /Filter /CCITTFaxDecode /DecodeParms << /K 1 "
       "/Columns 40 "
       "/Rows 3 /BlackIs1 true /EncodedByteAlign true /EndOfLine true >> >>",
       "G3 bytes"},
      {"palette, 2-bit", BuildTIFF({palette}),
       "/ColorSpace [ /Indexed /DeviceRGB 3 <0044881155992266AA3377BB> ] /BitsPerComponent 2 >>",
       Pattern(2)},
      {"CMYK", BuildTIFF({Page(1, 1, 5, 4, 8, "CMYK")}),
       "/ColorSpace /DeviceCMYK /BitsPerComponent 8 >>", "CMYK"},
  };
  for (const auto& c : cases) {
    TImported imported(c.File, 6);
    ASSERT_NE(imported.Image, nullptr) << c.Name;
    EXPECT_EQ(imported.Image->FImageType, 3) << c.Name;
    EXPECT_NE(imported.Dictionary().find("/Subtype /Image"), std::string::npos) << c.Name;
    // The image name ends in eight hex digits that the test does not predict, so this has to be a
    // pattern. The expected text is escaped first, otherwise its brackets would be read as a
    // character class.
    EXPECT_TRUE(std::regex_search(
        imported.Dictionary(),
        std::regex("/Height \\d+ /Name /RaruzUDIIm[0-9a-f]{8} " +
                   std::regex_replace(c.Dictionary, std::regex("[\\[\\]/<>]"), "\\$&"))))
        << c.Name << ": " << imported.Dictionary();
    // Compressed data must arrive unchanged, and uncompressed data cut to the bytes its rows need.
    EXPECT_EQ(imported.Drawn()->FStream, c.Data) << c.Name;
    // The flag is expected exactly where the expected dictionary says 16 bits per component.
    EXPECT_EQ(imported.Image->FContains16Bit,
              c.Dictionary.find("/BitsPerComponent 16") != std::string::npos)
        << c.Name;
  }
}

TEST(TIFFImport, FillOrderTwoReversesTheBitsOfEveryByte) {
  // PDF's fax filter reads each byte from its high bit, so data stored low bit first must be
  // turned round before embedding: 0x01 (00000001) becomes 0x80 (10000000).
  TPageLayout page = Page(16, 1, 1, 1, 1, std::string("\x01\x80", 2), 4);
  SetTag(page, {266, 3, {2}});
  TImported imported(BuildTIFF({page}), 6);
  ASSERT_NE(imported.Image, nullptr);
  EXPECT_EQ(imported.Drawn()->FStream, std::string("\x80\x01", 2));
}

TEST(TIFFImport, SeveralStripsBecomeAFormOverTheUnitSquare) {
  // Ten strips of 2 rows, 1-bit: inline when compressed, strip images otherwise.
  auto tenStrips = [](uint32_t compression) {
    // 19 rows at 2 per strip make nine full strips and a tenth with one row, so the short last
    // strip is tested as well.
    TPageLayout page = Page(8, 19, 0, 1, 1, "", compression);
    SetTag(page, {278, 4, {2}});
    // Page has already put in one empty strip, which would otherwise come first and shift the
    // others.
    page.Strips.clear();
    // A row is one byte, so a strip holds two equal bytes that tell its number: 0x00, 0x11, up to
    // 0x99. The "~" is a surplus byte: uncompressed strips must lose it, compressed ones must keep
    // it.
    for (int i = 0; i < 10; ++i) page.Strips.push_back(std::string(2, char(0x11 * i)) + "~");
    return BuildTIFF({page});
  };
  {
    TImported strips(tenStrips(1), 6);
    ASSERT_NE(strips.Image, nullptr);
    EXPECT_TRUE(std::regex_search(strips.Dictionary(),
                                  std::regex("/Type /XObject /Subtype /Form /BBox \\[ 0 0 1 "
                                             "1 \\] /Name /RaruzUDIIm[0-9a-f]{8} /Resources")))
        << strips.Dictionary();
    const std::vector<TPDFStream*> images = strips.StripImages();
    ASSERT_EQ(images.size(), 10u);
    for (size_t i = 0; i < images.size(); ++i) {
      EXPECT_EQ(images[i]->FStream, std::string(i == 9 ? 1 : 2, char(0x11 * i)))
          << i;  // the last strip: 1 row
      EXPECT_EQ(images[i]->FDictionary->IntValue("Height", 0), i == 9 ? 1 : 2) << i;
    }
    // The three factors multiply to 0.0001 x 0.0001 x 5263157.8947 = 0.052631578947, which is
    // 1/19. Writing 1/19 directly with 4 decimals would give 0.0526 and leave the strips visibly
    // short of the unit square.
    const std::string content = strips.Drawn()->FStream;
    // One unit per row; the scale by 1/19 at the painter's 4 decimals: two exact steps of
    // 0.0001, then a factor of 11 significant digits.
    EXPECT_EQ(content.substr(0, content.find('\n')),
              "q 1 0 0 0.0001 0 0 cm 1 0 0 0.0001 0 0 cm 1 0 0 5263157.8947 0 0 cm");
    // PDF measures upwards from the bottom and TIFF rows run downwards, so the top strip of 2 rows
    // starts at 19 - 2 = 17 and the single last row at 0.
    EXPECT_NE(content.find("q 1 0 0 2 0 17 cm\n/RaruzUDIIm"), std::string::npos)
        << content;  // the top strip
    EXPECT_NE(content.find("q 1 0 0 1 0 0 cm\n/RaruzUDIIm"), std::string::npos)
        << content;  // the bottom one
    EXPECT_EQ(Count(content, " Do\n"), 10u);
    // Ten strip images and the form that draws them.
    EXPECT_EQ(strips.Highest(), strips.HighestBefore + 11);
  }
  {
    TImported inlined(tenStrips(32946), 6);
    ASSERT_NE(inlined.Image, nullptr);
    EXPECT_TRUE(inlined.StripImages().empty());
    const std::string content = inlined.Drawn()->FStream;
    // The tenth strip has /H 1 and so does not match this text, which leaves nine.
    EXPECT_EQ(Count(content, "BI\n/W 8 /H 2 /CS /G /BPC 1 /D [ 1 0 ] /F /Fl\nID\n"), 9u) << content;
    // The short strip keeps its three bytes although it has one row: how much compressed data a
    // row takes cannot be told from its height.
    EXPECT_NE(content.find("q 1 0 0 1 0 0 cm\nBI\n/W 8 /H 1 /CS /G /BPC 1 /D [ 1 0 ] /F "
                           "/Fl\nID\n\x99\x99~\nEI\nQ\n"),
              std::string::npos)
        << content;
    // Inline strips live in the form's content, so the form is the one new object.
    EXPECT_EQ(inlined.Highest(), inlined.HighestBefore + 1);
  }
  {
    // LZW strips sit inline inside a zlib stream of stored blocks.
    TImported lzw(tenStrips(5), 6);
    ASSERT_NE(lzw.Image, nullptr);
    const std::string content = lzw.Drawn()->FStream;
    // Filters are applied in the order listed: /Fl removes the zlib wrapping first, then /LZW
    // decodes the strip itself.
    const std::string head = "BI\n/W 8 /H 2 /CS /G /BPC 1 /D [ 1 0 ] /F [ /Fl /LZW ]\nID\n";
    const size_t at = content.find(head);
    ASSERT_NE(at, std::string::npos) << content;
    // Searching from this strip's header finds its own end marker; what lies between the two is
    // the wrapped data.
    const size_t end = content.find("\nEI\n", at);
    const std::string wrapped = content.substr(at + head.size(), end - at - head.size());
    // Unwrapping must give back the first strip as stored in the file: two zero bytes and the "~".
    EXPECT_EQ(FlateDecompress(wrapped, 1 << 20), std::string(2, '\0') + "~");
  }
  {
    // At the painter's precision of 2 decimals the steps are hundredths.
    TImported coarse(tenStrips(1), 6, 2);
    ASSERT_NE(coarse.Image, nullptr);
    const std::string content = coarse.Drawn()->FStream;
    // Four steps of 0.01 shrink by the same 0.00000001 as two steps of 0.0001, so the last factor
    // is the same number, now with 2 decimals.
    std::string steps;
    for (int i = 0; i < 4; ++i) steps += "1 0 0 0.01 0 0 cm ";
    EXPECT_EQ(content.substr(0, content.find('\n')), "q " + steps + "1 0 0 5263157.89 0 0 cm");
    EXPECT_NE(content.find("q 1 0 0 2 0 17 cm\n"), std::string::npos) << content;
  }
  {
    // Four small compressed strips are too few to go inline.
    TPageLayout page = Page(8, 8, 0, 1, 1, "", 8);
    // 8 rows at 2 per strip give the four strips below. Compression 8 would allow inline strips,
    // so their number is what decides here.
    SetTag(page, {278, 4, {2}});
    page.Strips = {"a", "b", "c", "d"};
    TImported four(BuildTIFF({page}), 6);
    ASSERT_NE(four.Image, nullptr);
    EXPECT_EQ(four.StripImages().size(), 4u);
  }
}

TEST(TIFFImport, PagesThatCannotBeEmbeddedAreDecoded) {
  // Uncompressed 2 x 2 pages whose samples PDF cannot take as they are; decoded into
  // 8-bit samples (stored unfiltered, as the document's setting asks).
  std::string grey16;  // little-endian 16-bit grey: 0x1234, 0xABCD, 0x00FF, 0xFF00
  // Low byte first, as a little-endian file stores it. Decoding keeps the high byte of a sample
  // and repeats it for red, green and blue: 0x1234 becomes 12 12 12, and 0x00FF becomes 00 00 00.
  for (uint16_t v : {0x1234, 0xABCD, 0x00FF, 0xFF00}) {
    grey16 += char(v & 255);
    grey16 += char(v >> 8);
  }
  // 2 x 2 pixels of 4 samples take 16 bytes.
  TPageLayout rgba = Page(2, 2, 2, 4, 8, Pattern(16, 3));
  SetTag(rgba, {338, 3, {2}});  // unassociated alpha
  const struct {
    const char* Name;
    std::string File;
    std::string ColorSpace;
    std::string Data;  // empty: only the size is checked
  } cases[] = {
      {"16-bit little-endian grey", BuildTIFF({Page(2, 2, 1, 1, 16, grey16)}), "/DeviceRGB",
       std::string("\x12\x12\x12\xAB\xAB\xAB\x00\x00\x00\xFF\xFF\xFF", 12)},
      {"RGB with alpha", BuildTIFF({rgba}), "/DeviceRGB", ""},
      {"YCbCr", BuildTIFF({Page(2, 2, 6, 3, 8, Pattern(6))}), "/DeviceRGB", ""},
      {"CIE Lab", BuildTIFF({Page(2, 2, 8, 3, 8, Pattern(12))}), "/DeviceRGB", ""},
      {"grey 8-bit PackBits, min-is-white",  // a literal run of two bytes per row
       BuildTIFF({Page(2, 2, 0, 1, 8, std::string("\x01\x10\x20\x01\x30\x40", 6), 32773)}),
       "/DeviceGray", std::string("\xEF\xDF\xCF\xBF", 4)},
  };
  for (const auto& c : cases) {
    TImported imported(c.File, 6);
    ASSERT_NE(imported.Image, nullptr) << c.Name;
    EXPECT_EQ(imported.Image->FImageType, 3) << c.Name;
    // Decoded samples have 8 bits, so the flag must stay off even for the page that came with 16.
    EXPECT_FALSE(imported.Image->FContains16Bit) << c.Name;
    const std::string dict = imported.Dictionary();
    EXPECT_NE(dict.find("/ColorSpace " + c.ColorSpace + " /BitsPerComponent 8"), std::string::npos)
        << dict;
    EXPECT_EQ(dict.find("/Filter"), std::string::npos) << dict;
    // Four pixels at three samples or one, with no row padding.
    const size_t samples = c.ColorSpace == "/DeviceRGB" ? 12 : 4;
    EXPECT_EQ(imported.Drawn()->FStream.size(), samples) << c.Name;
    if (!c.Data.empty()) {
      EXPECT_EQ(imported.Drawn()->FStream, c.Data) << c.Name;
    }
  }
  // The same big-endian 16-bit page is embedded as it is.
  std::string grey16be;
  // PDF takes 16-bit samples high byte first, so a big-endian page needs no conversion. The braces
  // build a string of exactly these two characters, zero bytes included.
  for (size_t i = 0; i < grey16.size(); i += 2) grey16be += std::string{grey16[i + 1], grey16[i]};
  TImported native(BuildTIFF({Page(2, 2, 1, 1, 16, grey16be)}, true), 6);
  ASSERT_NE(native.Image, nullptr);
  EXPECT_EQ(native.Drawn()->FStream, grey16be);
  EXPECT_TRUE(native.Image->FContains16Bit);
}

// ------------------------------------------------------------------ pages and resolution

TEST(TIFFImport, OptionsChooseThePageAndClampToTheFile) {
  // Three pages told apart by their widths.
  std::vector<TPageLayout> pages;
  // One row of 8-bit grey, so the length of an embedded page's stream equals its width.
  for (uint32_t width : {8u, 16u, 24u}) pages.push_back(Page(width, 1, 1, 1, 8, Pattern(width)));
  const std::string file = BuildTIFF(pages);
  EXPECT_EQ(TIFFPageCount(file, TPDFLimits()), 3);
  // INT32_MIN is among the cases because its magnitude does not fit an int32_t; it must still end
  // up at the last page, like other large numbers.
  const struct {
    int32_t Options;
    int32_t Width;
    bool Decoded;
  } cases[] = {{6, 24, false}, {0, 8, false},  {1, 8, false},
               {2, 16, false}, {3, 24, false}, {INT32_MAX, 24, false},
               {-2, 16, true}, {-1, 8, true},  {INT32_MIN, 24, true}};
  for (const auto& c : cases) {
    TImported imported(file, c.Options);
    ASSERT_NE(imported.Image, nullptr) << c.Options;
    EXPECT_EQ(imported.Image->FWidth, c.Width) << c.Options;
    // Decoded pages come out as 24-bit RGB; embedded grey pages keep their one sample.
    EXPECT_EQ(imported.Drawn()->FStream.size(), size_t(c.Width) * (c.Decoded ? 3 : 1)) << c.Options;
  }
}

TEST(TIFFImport, ResolutionComesFromThePageInDotsPerInch) {
  TPageLayout inches = Page(1, 1, 1, 1, 8, "x");
  // 300/1 and 1200/2 check that the fraction is divided out, giving 300 and 600. No unit tag (296)
  // is given, and the TIFF default is inches.
  inches.Tags.push_back({282, 5, {300, 1}});
  inches.Tags.push_back({283, 5, {1200, 2}});
  TPageLayout centimetres = inches;
  // Unit 3 is centimetres, so values are multiplied by 2.54: 100 gives 254, and 40 gives 101.6,
  // which rounds to 102.
  centimetres.Tags.push_back({296, 3, {3}});
  SetTag(centimetres, {282, 5, {100, 1}});
  SetTag(centimetres, {283, 5, {40, 1}});
  const struct {
    const char* Name;
    std::string File;
    int32_t HDPI, VDPI;
  } cases[] = {
      {"inches", BuildTIFF({inches}), 300, 600},
      {"centimetres", BuildTIFF({centimetres}, true), 254, 102},
      {"none given", BuildTIFF({Page(1, 1, 1, 1, 8, "x")}), 0, 0},
  };
  for (const auto& c : cases) {
    TImported imported(c.File, 1);
    ASSERT_NE(imported.Image, nullptr) << c.Name;
    EXPECT_EQ(imported.Image->FHDPI, c.HDPI) << c.Name;
    EXPECT_EQ(imported.Image->FVDPI, c.VDPI) << c.Name;
    // Holds for the page without resolution tags too: its values are 0, but the unit still says
    // inches.
    EXPECT_EQ(imported.Image->FDPIUnits, 2) << c.Name;
  }
  int32_t x = 0, y = 0;
  // Reads the resolution from the file's bytes alone, with no document involved, and must agree
  // with the import. Without resolution tags it returns false, as checked below.
  EXPECT_TRUE(TIFFFirstPageResolution(cases[1].File, x, y));
  EXPECT_EQ(x, 254);
  EXPECT_EQ(y, 102);
  EXPECT_FALSE(TIFFFirstPageResolution(cases[2].File, x, y));
}

TEST(TIFFImport, JPEGExifDataGivesTheResolutionWhenJFIFGivesNone) {
  const fs::path dir = TempDir();
  const fs::path jpeg = dir / "exif.jpg";
  // PIL writes a JFIF segment with units 0 when no dpi is given, and the Exif data
  // (a TIFF structure) with its resolution.
  if (!MakeImageWithPIL("im = Image.new('RGB', (8, 8), (10, 20, 30))\n"
                        "exif = Image.Exif()\n"
                        "exif[282] = 300\nexif[283] = 150\nexif[296] = 2\n"
                        "im.save(path, exif=exif.tobytes())",
                        jpeg))
    GTEST_SKIP() << "PIL missing";
  TImported imported(ReadFile(jpeg), 6);
  ASSERT_NE(imported.Image, nullptr);
  // The two directions differ on purpose, so that swapped values would show.
  EXPECT_EQ(imported.Image->FHDPI, 300);
  EXPECT_EQ(imported.Image->FVDPI, 150);
  EXPECT_EQ(imported.Image->FDPIUnits, 2);  // units 1: an aspect ratio
}

TEST(TIFFImport, DirectoryChainsEndAtLoopsAndTheLimit) {
  // Three equal pages, each still written with its own strip and directory.
  std::vector<TPageLayout> pages(3, Page(2, 1, 1, 1, 8, "ab"));
  const std::string three = BuildTIFF(pages);
  EXPECT_EQ(TIFFPageCount(three, TPDFLimits()), 3);
  TPDFLimits two;
  // The page limit cuts the count short and does not make the file fail.
  two.MaxTIFFPages = 2;
  EXPECT_EQ(TIFFPageCount(three, two), 2);
  // The last directory points back at the first; a pointer outside the file ends the chain.
  const size_t firstIFD = uint8_t(three[4]) | uint8_t(three[5]) << 8;
  // The looping chain must end when it meets a directory already visited, so each is counted once.
  // The import below must return as well, with a page.
  EXPECT_EQ(TIFFPageCount(BuildTIFF(pages, false, uint32_t(firstIFD)), TPDFLimits()), 3);
  EXPECT_EQ(TIFFPageCount(BuildTIFF(pages, false, 0x7FFFFFF0), TPDFLimits()), 3);
  TImported looped(BuildTIFF(pages, false, uint32_t(firstIFD)), 6);
  ASSERT_NE(looped.Image, nullptr);
  EXPECT_EQ(TIFFPageCount("II*\0\0\0\0\0", TPDFLimits()), 0);
  EXPECT_EQ(TIFFPageCount("not a TIFF", TPDFLimits()), 0);
}

// ------------------------------------------------------------------ bad input

TEST(TIFFImport, TruncatedFilesAreRefusedAndLeaveTheDocumentUnchanged) {
  // Every cut of one-page files, embedded and decoded; the directory sits at the end,
  // so every cut loses it or the values it points to. (A multi-page file cut inside a
  // later directory keeps its earlier pages, as the directory chain ends there.)
  TPageLayout rgb = Page(5, 3, 2, 3, 8, "");
  // One row per strip makes three strips, whose offsets and byte counts take 12 bytes each and so
  // lie after the directory. Cuts inside those values are tested this way.
  SetTag(rgb, {278, 4, {1}});
  rgb.Strips = {Pattern(15), Pattern(15, 3), Pattern(15, 5)};
  TPageLayout packed = Page(4, 2, 1, 1, 8, std::string("\x83\x10\x03\x01\x02\x03\x04", 7), 32773);
  for (const std::string& file :
       {BuildTIFF({rgb}), BuildTIFF({Page(40, 3, 0, 1, 1, "G4 bytes", 4)}, true),
        BuildTIFF({packed})}) {
    // The whole file has to import first, or the refusals below would prove nothing about the cut.
    ASSERT_NE(TImported(file, 6).Image, nullptr);
    // Runs from the empty file to one that lacks just its last byte.
    for (size_t cut = 0; cut < file.size(); ++cut) {
      // 6 tries to embed the page and -1 decodes it, so both routes are checked at each length.
      for (int32_t options : {6, -1}) {
        TImported imported(file.substr(0, cut), options);
        EXPECT_EQ(imported.Image, nullptr)
            << cut << " of " << file.size() << ", Options " << options;
        // A refused import must not leave objects behind that nothing refers to.
        EXPECT_EQ(imported.Highest(), imported.HighestBefore) << cut;
      }
    }
  }
}

TEST(TIFFImport, CorruptFilesAreRefusedAndLeaveTheDocumentUnchanged) {
  // Changes one tag of a page that is otherwise valid, so the refusal can be put down to that tag.
  auto with = [](TTag tag) {
    TPageLayout page = Page(4, 2, 1, 1, 8, Pattern(8));
    SetTag(page, tag);
    return BuildTIFF({page});
  };
  // Strip entries as given, over 8 bytes of samples right after the header.
  auto stripsAt = [](TTag offsets, TTag counts, uint32_t compression = 1) {
    TPageLayout page = Page(4, 2, 1, 1, 8, Pattern(8), compression);
    SetTag(page, offsets);
    // For the case without strip offsets both arguments carry tag 279: the second call replaces
    // the first, and BuildTIFF adds no 273 because a 279 is given.
    SetTag(page, counts);
    return BuildTIFF({page});
  };
  // A valid file whose first 8 bytes, the header, are swapped for bad ones in the first cases.
  std::string strayStrip = BuildTIFF({Page(4, 2, 1, 1, 8, Pattern(8))});
  TPageLayout planar = Page(2, 2, 2, 3, 8, Pattern(12));
  // Value 2 stores each colour in a plane of its own instead of pixel by pixel.
  SetTag(planar, {284, 3, {2}});
  TPageLayout tables = Page(2, 2, 1, 1, 8, Pattern(4), 7);
  // These two bytes are just a JPEG start marker, with no tables after it.
  tables.Tags.push_back({347, 7, {0xFF, 0xD8}});
  const struct {
    const char* Name;
    std::string Data;
  } cases[] = {
      {"wrong magic number", std::string("II+\0\x08\0\0\0", 8) + strayStrip.substr(8)},
      {"BigTIFF", std::string("II\x2B\0\x08\0\0\0", 8) + strayStrip.substr(8)},
      {"first directory outside the file",
       std::string("II*\0\xFF\xFF\xFF\x7F", 8) + strayStrip.substr(8)},
      {"strip offset outside the file", stripsAt({273, 4, {0x7FFFFFF0}}, {279, 4, {8}})},
      // (Uncompressed samples that are all there are read whatever the count says.)
      {"LZW strip byte count past the end", stripsAt({273, 4, {8}}, {279, 4, {0x7FFFFFF0}}, 5)},
      {"no strip offsets", stripsAt({279, 4, {8}}, {279, 4, {8}})},
      {"width 0", with({256, 4, {0}})},
      {"bits per sample 0", with({258, 3, {0}})},
      {"samples per pixel 0", with({277, 3, {0}})},
      {"planar RGB", BuildTIFF({planar})},
      {"JPEG tables of 2 bytes", BuildTIFF({tables})},
      {"unknown compression", with({259, 3, {12345}})},
  };
  for (const auto& c : cases) {
    TImported imported(c.Data, 6);
    EXPECT_EQ(imported.Image, nullptr) << c.Name;
    EXPECT_EQ(imported.Highest(), imported.HighestBefore) << c.Name;
    // The decoder has to refuse the same file, again without adding objects.
    TImported decoded(c.Data, -1);
    EXPECT_EQ(decoded.Image, nullptr) << c.Name;
    EXPECT_EQ(decoded.Highest(), decoded.HighestBefore) << c.Name;
  }
}

TEST(TIFFImport, SizesPastTheLimitAreRefusedBeforeDecoding) {
  // A few bytes naming a picture of 100,000 x 100,000 RGB pixels, embedded or decoded.
  TPageLayout huge = Page(100000, 100000, 2, 3, 8, "tiny", 32773);
  TPageLayout hugeNative = Page(100000, 100000, 2, 3, 8, "tiny", 8);
  for (const TPageLayout& page : {huge, hugeNative}) {
    for (int32_t options : {6, -1}) {
      TImported imported(BuildTIFF({page}), options);
      EXPECT_EQ(imported.Image, nullptr) << options;
      EXPECT_EQ(imported.Highest(), imported.HighestBefore);
    }
  }
  // The document's limit decides: 300 x 300 PackBits grey decodes to 90,000 bytes (and
  // 270,000 as RGB when rasterised).
  std::string packed;  // each row: runs of 128, 128 and 44 bytes
  // A PackBits length byte n above 128 repeats the next byte 257 - n times: 0x81 gives 128 and
  // 0xD5 gives 44, so a row is 128 + 128 + 44 = 300 pixels.
  for (int row = 0; row < 300; ++row) packed += std::string("\x81\x40\x81\x40\xD5\x40", 6);
  const std::string file = BuildTIFF({Page(300, 300, 1, 1, 8, packed, 32773)});
  // The limits lie on both sides of each threshold: 80,000 refuses both routes, 100,000 and
  // 300,000 admit just the grey one, and 400,000 admits both.
  for (uint64_t limit : {uint64_t(80000), uint64_t(100000), uint64_t(300000), uint64_t(400000)}) {
    for (int32_t options : {6, -1}) {
      TDovudiPDFLibrary1112 pdf;
      // The limit must be in place before the import, which is why this test does not use
      // TImported: that imports in its constructor.
      pdf.SelectedDocumentObject()->FStructure->Limits.MaxImageBytes = limit;
      // Options 6 needs 300 x 300 = 90,000 bytes of grey. The negative route holds four bytes per
      // pixel while decoding, 360,000 in all, so a limit of 300,000 refuses it although the final
      // RGB would fit.
      const bool expected =
          options < 0 ? limit >= 360000 : limit >= 90000;  // RGBA raster while decoding
      EXPECT_EQ(ImportImage(*pdf.SelectedDocumentObject(), file, options) != nullptr, expected)
          << limit << " " << options;
    }
  }
}

}  // namespace
}  // namespace tessaly
