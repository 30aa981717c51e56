// Image import shared by every format: detection, JPEG embedding, images built from
// bitmaps, names, the document's image list and drawing the selected image.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "ImageOracle.h"
#include "TestSupport.h"
#include "content/DovudiPDFLibraryDocumentContent.h"
#include "content/DovudiPDFLibraryImage.h"
#include "content/DovudiPDFLibraryPainter.h"
#include "core/DovudiPDFLibraryPageTree.h"
#include "core/DovudiPDFLibraryText.h"
#include "facade/DovudiPDFLibrary1112.h"

namespace tessaly {
namespace {

namespace fs = std::filesystem;
using tessaly_test::MakeImageWithPIL;
using tessaly_test::RenderMatchesSource;
using tessaly_test::TempDir;
using tessaly_test::WriteFile;

// Each value keeps only its low eight bits, so markers, computed sizes and character literals can
// share one list. Bytes are appended one at a time, so zeros stay in the string instead of ending
// it.
std::string Bytes(std::initializer_list<int> values) {
  std::string out;
  for (int v : values) out += char(v);
  return out;
}

// A JPEG header with one frame segment of marker `sof` (no image data follows).
std::string JPEGWithFrame(int sof, int width, int height, int components) {
  // JPEG stores numbers high byte first, and height comes before width. After the sample precision
  // of 8, a height of 20 and a width of 300 become 0, 20, 1, 44.
  std::string frame = Bytes({8, height >> 8, height & 255, width >> 8, width & 255, components});
  // Each component takes three bytes: an identifier counted from 1, sampling factors of 1 by 1,
  // and quantisation table 0.
  for (int c = 0; c < components; ++c) frame += Bytes({c + 1, 0x11, 0});
  // The length field counts its own two bytes but not the marker. With three components the frame
  // is 6 + 9 = 15 bytes, so the length is 17.
  const int length = int(frame.size()) + 2;
  return Bytes({0xFF, 0xD8, 0xFF, sof, length >> 8, length & 255}) + frame + Bytes({0xFF, 0xD9});
}

// Tests read this before and after an import. An unchanged number shows that a refused file added
// no object to the document.
int32_t HighestObject(TDovudiPDFLibrary1112& pdf) {
  return pdf.SelectedDocumentObject()->HighestObjectNumber();
}

TEST(ImageFormat, DetectedFromTheFirstBytes) {
  // The placeable header is 22 bytes: ten little-endian words and then the check word, which is
  // the XOR of those ten. Here only the two signature words are not zero, so the check is 0xCDD7 ^
  // 0x9AC6 = 0x5711, stored as 0x11, 0x57.
  std::string wmf = Bytes({0xD7, 0xCD, 0xC6, 0x9A}) + std::string(18, '\0');
  uint16_t check = 0;
  for (size_t i = 0; i < 20; i += 2) check ^= uint16_t(uint8_t(wmf[i]) | uint8_t(wmf[i + 1]) << 8);
  wmf[20] = char(check & 255);
  wmf[21] = char(check >> 8);
  // The EMF signature sits at offset 40, hence 4 + 36 bytes in front of it. The leading record
  // type 1 is not enough to show that the signature is looked at.
  std::string emf = Bytes({1, 0, 0, 0}) + std::string(36, '\0') + " EMF";
  const struct {
    std::string Data;
    TImageFormat Format;
  } cases[] = {
      {wmf, ifWMF},
      {wmf.substr(0, 20) + "xx", ifUnknown},  // the check word does not match
      {emf, ifEMF},
      {"BM" + std::string(8, '\0'), ifBMP},
      {"BM" + std::string(4, '\0') + "\1" + std::string(3, '\0'), ifUnknown},  // reserved word set
      {Bytes({0xFF, 0xD8, 0xFF}), ifJPEG},
      {"MM\0*", ifTIFF},
      {"II*\0", ifTIFF},
      {std::string("\x89PNG\r\n\x1A\n", 8), ifPNG},
      {"GIF87a", ifGIF},
      {"GIF89a", ifGIF},
      {"GIF90a", ifUnknown},
      {"%PDF-1.4", ifUnknown},
      {"", ifUnknown},
  };
  for (const auto& c : cases) EXPECT_EQ(DetectImageFormat(c.Data), c.Format) << c.Data.size();
}

TEST(ImageNames, SuffixesAreFreshHexDigits) {
  const std::string a = UniqueSuffix(), b = UniqueSuffix();
  EXPECT_EQ(a.size(), 8u);
  // Finding no character outside the set means the whole suffix is lowercase hexadecimal, so it
  // can stand in a PDF name without escaping.
  EXPECT_EQ(a.find_first_not_of("0123456789abcdef"), std::string::npos) << a;
  EXPECT_NE(a, b);
}

// ------------------------------------------------------------------ JPEG

TEST(JPEGImport, FrameKindsAndComponents) {
  // The marker decides acceptance and the component count decides the colour space: 1, 3 and 4
  // give grey, RGB and CMYK. Refused rows leave the colour space empty because it is not read for
  // them. The truncated row keeps 9 bytes, which end just after the height, so the width is
  // absent.
  const struct {
    const char* Case;
    std::string Data;
    bool Accepted;
    const char* ColorSpace;
  } cases[] = {
      {"baseline RGB", JPEGWithFrame(0xC0, 30, 20, 3), true, "DeviceRGB"},
      {"extended grey", JPEGWithFrame(0xC1, 30, 20, 1), true, "DeviceGray"},
      {"progressive CMYK", JPEGWithFrame(0xC2, 30, 20, 4), true, "DeviceCMYK"},
      {"lossless", JPEGWithFrame(0xC3, 30, 20, 3), true, "DeviceRGB"},
      {"arithmetic", JPEGWithFrame(0xC9, 30, 20, 3), false, ""},
      {"differential", JPEGWithFrame(0xC5, 30, 20, 3), false, ""},
      {"zero width", JPEGWithFrame(0xC0, 0, 20, 3), false, ""},
      {"segment length below 2", Bytes({0xFF, 0xD8, 0xFF, 0xE0, 0, 1, 0xFF, 0xC0}), false, ""},
      {"segment past the end", Bytes({0xFF, 0xD8, 0xFF, 0xE0, 0x10, 0, 1, 2}), false, ""},
      {"no frame", Bytes({0xFF, 0xD8, 0xFF, 0xD9}), false, ""},
      {"truncated", JPEGWithFrame(0xC0, 30, 20, 3).substr(0, 9), false, ""},
  };
  for (const auto& c : cases) {
    TDovudiPDFLibrary1112 pdf;
    const int32_t before = HighestObject(pdf);
    TPDFImage* image = ImportImage(*pdf.SelectedDocumentObject(), c.Data, 6);
    EXPECT_EQ(image != nullptr, c.Accepted) << c.Case;
    // The separate frame check must agree with the importer on every row, or a caller relying on
    // one would be contradicted by the other.
    EXPECT_EQ(JPEGHasUsableFrame(c.Data), c.Accepted) << c.Case;
    if (!image) {
      EXPECT_EQ(HighestObject(pdf), before) << c.Case;
      continue;
    }
    TPDFDictionary* dict = image->FImageDictionary;
    std::string text;
    dict->OutputTo(text);
    EXPECT_NE(text.find(std::string("/ColorSpace /") + c.ColorSpace), std::string::npos)
        << c.Case << text;
    // Both sides are truth values, so this checks two things at once: CMYK images must carry a
    // Decode array, and grey and RGB images must not.
    EXPECT_EQ(text.find("/Decode") != std::string::npos, std::string(c.ColorSpace) == "DeviceCMYK")
        << c.Case;
    EXPECT_NE(text.find("/Filter /DCTDecode"), std::string::npos) << c.Case;
    // JPEG images carry no Name entry, unlike the images built from bitmaps further down, whose
    // dictionaries must have one.
    EXPECT_EQ(text.find("/Name"), std::string::npos) << c.Case;
    EXPECT_EQ(image->FWidth, 30);
    EXPECT_EQ(image->FHeight, 20);
    EXPECT_EQ(image->FImageType, 1);
  }
}

TEST(JPEGImport, DensityFromJFIF) {
  std::string data = JPEGWithFrame(0xC0, 30, 20, 3);
  // APP0 "JFIF", version 1.1, units 1 (per inch), 300 x 150.
  const std::string app0 =
      Bytes({0xFF, 0xE0, 0, 16, 'J', 'F', 'I', 'F', 0, 1, 1, 1, 1, 44, 0, 150, 0, 0});
  // Offset 2 is just behind the start-of-image marker, so the JFIF segment precedes the frame. The
  // density is stored high byte first: 1, 44 is 256 + 44 = 300.
  data.insert(2, app0);
  TDovudiPDFLibrary1112 pdf;
  TPDFImage* image = ImportImage(*pdf.SelectedDocumentObject(), data, 6);
  ASSERT_NE(image, nullptr);
  EXPECT_EQ(image->FHDPI, 300);
  EXPECT_EQ(image->FVDPI, 150);
  // The unit codes differ: JFIF writes 1 for dots per inch, while the image object reports 2 for
  // the same unit.
  EXPECT_EQ(image->FDPIUnits, 2);
}

TEST(JPEGImport, RendersAsTheSource) {
  if (!tessaly_test::HaveImageOracle()) GTEST_SKIP() << "PIL, mutool, pdftoppm or qpdf missing";
  const fs::path dir = TempDir();
  // The factors keep every channel below 256 so that no gradient wraps: the largest values are 47
  // * 5 = 235, 31 * 7 = 217 and 78 * 3 = 234. The final newline lets the save statement be
  // appended as a line of its own.
  const std::string picture =
      "im = Image.new('RGB', (48, 32))\n"
      "for y in range(32):\n"
      "    for x in range(48): im.putpixel((x, y), (x * 5, y * 7, (x + y) * 3))\n";
  const struct {
    const char* Name;
    const char* Save;
    int PopplerTolerance;  // poppler's own DCT decoder and CMYK conversion differ from libjpeg's
  } cases[] = {
      {"rgb.jpg", "im.save(path, quality=95)", 16},
      {"grey.jpg", "im.convert('L').save(path, quality=95)", 16},
      {"progressive.jpg", "im.save(path, quality=95, progressive=True)", 16},
      {"cmyk.jpg", "im.convert('CMYK').save(path, quality=95)", 255},
  };
  for (const auto& c : cases) {
    const fs::path file = dir / c.Name;
    ASSERT_TRUE(MakeImageWithPIL(picture + c.Save, file)) << c.Name;
    const auto result = RenderMatchesSource(file);
    // MuPDF decodes with libjpeg as PIL does: the same pixels.
    EXPECT_EQ(result.MaxDifference, 0) << c.Name << ": " << result.Message;
    // The upper bound alone would let a negative difference pass. For CMYK, whose tolerance of 255
    // admits any pixel difference, this lower bound is the part that can still fail.
    EXPECT_GE(result.PopplerDifference, 0) << c.Name << ": " << result.Message;
    EXPECT_LE(result.PopplerDifference, c.PopplerTolerance) << c.Name;
  }
}

// ------------------------------------------------------------------ bitmaps

TEST(BitmapImages, PixelFormatsBecomeColourSpaces) {
  // Data sizes follow from 4 x 2 pixels. One-bit rows are padded to a whole byte, giving 2; grey
  // takes 8, RGB 24 and CMYK 32. A colour palette is expanded to RGB, so 8 indexed pixels become
  // 24 bytes, unless the source declares them grey.
  const struct {
    const char* Case;
    TPDFPixelFormat Format;
    std::vector<uint32_t> Palette;
    TBitmapSource Source;
    const char* Expected;  // entries of the dictionary, in order
    size_t DataSize;       // for 4 x 2 pixels
  } cases[] = {
      {"1-bit, black first",
       pfIndexed1,
       {0x000000, 0xFFFFFF},
       {},
       "/ColorSpace /DeviceGray /BitsPerComponent 1 /Decode [ 0 1 ]",
       2},
      {"1-bit, white first",
       pfIndexed1,
       {0xFFFFFF, 0x000000},
       {},
       "/ColorSpace /DeviceGray /BitsPerComponent 1 /Decode [ 1 0 ]",
       2},
      {"1-bit TIFF, reversed",
       pfIndexed1,
       {},
       {true, true, false},
       "/BitsPerComponent 1 /Decode [ 0 1 ]",
       2},
      {"1-bit TIFF",
       pfIndexed1,
       {},
       {true, false, false},
       "/BitsPerComponent 1 /Decode [ 1 0 ]",
       2},
      {"8-bit grey palette", pfIndexed8, {}, {}, "/ColorSpace /DeviceGray /BitsPerComponent 8", 8},
      {"8-bit colour palette",
       pfIndexed8,
       {0xFF0000},
       {},
       "/ColorSpace /DeviceRGB /BitsPerComponent 8",
       24},
      {"8-bit declared grey",
       pfIndexed8,
       {0xFF0000},
       {false, false, true},
       "/ColorSpace /DeviceGray",
       8},
      {"4-bit", pfIndexed4, {0x000000}, {}, "/ColorSpace /DeviceRGB", 24},
      {"RGB", pfRGB24, {}, {}, "/ColorSpace /DeviceRGB /BitsPerComponent 8", 24},
      {"RGBX", pfRGBX32, {}, {}, "/ColorSpace /DeviceRGB /BitsPerComponent 8", 24},
      {"CMYK", pfCMYK32, {}, {}, "/ColorSpace /DeviceCMYK /BitsPerComponent 8", 32},
  };
  for (const auto& c : cases) {
    TDovudiPDFLibrary1112 pdf;
    TPDFImage image(*pdf.SelectedDocumentObject()->FStructure);
    image.FName = "RaruzUDIIm00000000";
    TPDFBitmap bitmap;
    ASSERT_TRUE(bitmap.Allocate(4, 2, c.Format, 1 << 20));
    std::vector<uint32_t> palette = c.Palette;
    // This row's palette is filled here: entry i is the grey i, for example 128 gives 0x808080.
    // Only such a palette lets the indices serve directly as grey samples, which the expected 8
    // bytes confirm.
    if (std::string(c.Case) == "8-bit grey palette")
      for (uint32_t i = 0; i < 256; ++i) palette.push_back(i << 16 | i << 8 | i);
    bitmap.Palette = palette;
    ASSERT_TRUE(image.ImageFromBitmap(bitmap, c.Source)) << c.Case;
    std::string text;
    image.FImageDictionary->OutputTo(text);
    // One space between tokens, whatever line breaks the writer put there.
    std::string flat;
    for (char c : text) {
      const bool space = c == ' ' || c == '\n' || c == '\r' || c == '\t';
      if (!space)
        flat += c;
      else if (!flat.empty() && flat.back() != ' ')
        flat += ' ';
    }
    EXPECT_NE(flat.find(c.Expected), std::string::npos) << c.Case << ": " << flat;
    EXPECT_NE(flat.find("/Name /RaruzUDIIm00000000"), std::string::npos) << c.Case;
    EXPECT_EQ(image.FImageType, c.Source.FromTIFF ? 3 : 2) << c.Case;
    // The stream is fetched through the document by its object number, so this also proves that
    // the image was registered there and not merely built.
    TPDFObject* drawn = pdf.SelectedDocumentObject()->GetObject(image.FIndRef->ObjNum);
    ASSERT_NE(drawn, nullptr);
    EXPECT_EQ(drawn->AsStream()->FStream.size(), c.DataSize) << c.Case;
  }
}

TEST(BitmapImages, LargeRGBPicturesAreRecompressedOnRequest) {
  // 64 and 65 stand on either side of the threshold: a side of 64 still uses Flate even when
  // recompression is requested, and 65 is the first to become DCT.
  for (int side : {64, 65, 100}) {
    for (bool recompress : {false, true}) {
      TDovudiPDFLibrary1112 pdf;
      TPDFImage image(*pdf.SelectedDocumentObject()->FStructure);
      image.FName = "RaruzUDIIm00000001";
      image.FRecompressImage = recompress;
      image.FCompress = 1;
      TPDFBitmap bitmap;
      ASSERT_TRUE(bitmap.Allocate(side, side, pfRGB24, 1 << 20));
      ASSERT_TRUE(image.ImageFromBitmap(bitmap));
      std::string text;
      image.FImageDictionary->OutputTo(text);
      const bool dct = recompress && side > 64;
      EXPECT_NE(text.find(dct ? "/DCTDecode" : "/FlateDecode"), std::string::npos)
          << side << " " << recompress;
    }
  }
}

TEST(BitmapImages, SizesBeyondTheLimitAreRefusedBeforeAllocating) {
  TPDFBitmap bitmap;
  // This asks for 100000 * 100000 * 3 = 30,000,000,000 bytes against a limit of about 1.07
  // billion.
  EXPECT_FALSE(bitmap.Allocate(100000, 100000, pfRGB24, uint64_t(1) << 30));
  EXPECT_FALSE(bitmap.Allocate(-1, 10, pfRGB24, 1 << 20));
  // At four bytes a pixel the size is just under 2^64, about twice the limit, and counted in bits
  // it no longer fits 64 bits. The size check must therefore not wrap round to a small number.
  EXPECT_FALSE(bitmap.Allocate(INT32_MAX, INT32_MAX, pfCMYK32, UINT64_MAX / 2));
  EXPECT_TRUE(bitmap.Empty());
  TDovudiPDFLibrary1112 pdf;
  TPDFImage image(*pdf.SelectedDocumentObject()->FStructure);
  EXPECT_TRUE(image.SizeAllowed(1000, 1000, 24));
  EXPECT_FALSE(image.SizeAllowed(40000, 40000, 24));
  // The width does not fit 32 bits; if it were cut to 32 bits, it would become 0.
  EXPECT_FALSE(image.SizeAllowed(int64_t(1) << 40, 1, 1));
  EXPECT_FALSE(image.SizeAllowed(0, 10, 8));
}

// ------------------------------------------------------------------ facade and drawing

TEST(ImageFacade, ImportDrawAndHandles) {
  const fs::path dir = TempDir();
  const fs::path jpeg = dir / "frame.jpg";
  WriteFile(jpeg, JPEGWithFrame(0xC0, 200, 100, 3));
  TDovudiPDFLibrary1112 pdf;
  EXPECT_EQ(pdf.DrawImage(72, 700, 200, 100), 0);  // nothing selected yet
  EXPECT_EQ(pdf.AddImageFromFile(UTF8ToWide((dir / "absent.jpg").string()), 6), 0);
  EXPECT_EQ(pdf.AddImageFromFile(UTF8ToWide(dir.string()), 6), 0);
  EXPECT_EQ(pdf.GetImagePageCount(UTF8ToWide(jpeg.string())), 1);
  const int32_t handle = pdf.AddImageFromFile(UTF8ToWide(jpeg.string()), 6);
  ASSERT_GE(handle, TRaruzUDI::kHandleBase);
  EXPECT_EQ(pdf.SelectImage(handle), 1);
  // A failed selection must leave the earlier one in place, which the width of 200 read next
  // confirms.
  EXPECT_EQ(pdf.SelectImage(handle + 1000), 0);
  EXPECT_EQ(pdf.ImageWidth(), 200);
  EXPECT_EQ(pdf.SetOrigin(0), 1);
  ASSERT_EQ(pdf.DrawImage(72, 700, 200, 100), 1);
  TPDFDocument& doc = *pdf.SelectedDocumentObject();
  TPDFPageTree& tree = *doc.FPageTree;
  const std::string name = DocumentContent(doc).FImages.back()->FName;
  // The y given to DrawImage is the top edge even with the origin at the bottom, while the matrix
  // needs the lower edge: 700 - 100 = 600.
  EXPECT_NE(tree.FPageContent.back()->GetDecodedStream().find("q\n200 0 0 100 72 600 cm\n/" + name +
                                                              " Do\nQ\n"),
            std::string::npos);
  TPDFObject* xobjects = tree.FPageDict->FindValueByKeyName("Resources")
                             ->AsDictionary()
                             ->FindValueByKeyName("XObject");
  ASSERT_NE(xobjects, nullptr);
  EXPECT_NE(xobjects->AsDictionary()->FindValueByKeyName(name, false), nullptr);
  // From the top-left corner, in millimetres.
  pdf.SetMeasurementUnits(1);
  pdf.SetOrigin(1);
  ASSERT_EQ(pdf.DrawImage(25.4, 25.4, 25.4, 25.4), 1);
  // 25.4 mm is 72 points. Measured from the top of a page 792 points high, the lower edge lies at
  // 792 - 72 - 72 = 648.
  EXPECT_NE(tree.FPageContent.back()->GetDecodedStream().find("72 0 0 72 72 648 cm"),
            std::string::npos);
}

TEST(ImageFacade, SelectingADocumentSelectsItsFirstImage) {
  const fs::path dir = TempDir();
  // The width identifies each picture, so ImageWidth later tells which one is selected.
  auto jpeg = [&](int width) {
    const fs::path path = dir / ("wide" + std::to_string(width) + ".jpg");
    WriteFile(path, JPEGWithFrame(0xC0, width, 10, 3));
    return UTF8ToWide(path.string());
  };
  TDovudiPDFLibrary1112 pdf;
  const int32_t first = pdf.SelectedDocument();
  ASSERT_NE(pdf.AddImageFromFile(jpeg(100), 6), 0);
  ASSERT_NE(pdf.AddImageFromFile(jpeg(200), 6), 0);  // the last import is the selected image
  const int32_t second = pdf.NewDocument();
  const int32_t third = pdf.NewDocument();
  ASSERT_NE(pdf.AddImageFromFile(jpeg(300), 6), 0);
  // The drawn name must be the selected document's first image, not merely an image.
  auto drawnIsFirstImage = [&pdf] {
    TPDFDocument& doc = *pdf.SelectedDocumentObject();
    const auto& images = DocumentContent(doc).FImages;
    return !images.empty() && doc.FPageTree->FPageContent.back()->GetDecodedStream().find(
                                  "/" + images.front()->FName + " Do") != std::string::npos;
  };
  struct Step {
    const char* Name;
    std::function<int32_t()> Act;
    int32_t Width;  // of the selected image afterwards, 0 for none
  };
  // The steps run in order and each starts from the state the previous one left, so they cannot be
  // reordered alone. The first document last had the 200-wide image selected; reading 100 shows
  // that selecting a document goes back to its first image.
  const std::vector<Step> steps = {
      {"select the first document", [&] { return pdf.SelectDocument(first); }, 100},
      {"select the one without images", [&] { return pdf.SelectDocument(second); }, 0},
      {"select the third", [&] { return pdf.SelectDocument(third); }, 300},
      {"remove the selected third: its predecessor has none",
       [&] { return pdf.RemoveDocument(third); }, 0},
      {"select the first again", [&] { return pdf.SelectDocument(first); }, 100},
      {"remove the selected first: the second follows", [&] { return pdf.RemoveDocument(first); },
       0},
      {"a new document has none", [&] { return pdf.NewDocument() != 0 ? 1 : 0; }, 0},
  };
  for (const Step& step : steps) {
    ASSERT_EQ(step.Act(), 1) << step.Name;
    EXPECT_EQ(pdf.ImageWidth(), step.Width) << step.Name;
    // Without a selected image, drawing must report 0, so an image of the previously selected
    // document cannot be drawn by accident.
    EXPECT_EQ(pdf.DrawImage(0, 100, 50, 50), step.Width ? 1 : 0) << step.Name;
    if (step.Width) {
      EXPECT_TRUE(drawnIsFirstImage()) << step.Name;
    }
  }
}

}  // namespace
}  // namespace tessaly
