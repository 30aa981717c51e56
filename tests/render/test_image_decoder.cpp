// Image decoding for the renderer on stored samples: bit depths, /Decode, colour
// spaces, stencil masks, soft masks, /Mask, short data, sampling down within limits,
// the general filters' bounds and inline images.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "core/DovudiPDFLibraryFilters.h"
#include "core/DovudiPDFLibraryStructure.h"
#include "render/DovudiPDFLibraryColorManager.h"
#include "render/DovudiPDFLibraryImageDecoder.h"

namespace tessaly {
namespace {

// Drives DecodeImage with small hand-made images and compares the 32-bit pixels or 8-bit coverage
// it returns with values worked out in the tests. The fixture's arena parses dictionary text into
// objects, and Stream wraps mask data the same way, so one arena holds what a test builds. Sample
// values go through Pack into the row layout of a PDF image, then through Decode, which fills the
// request and checks that result and error text agree. Pixel, Coverage and Channel read the
// picture back. The last test calls ImageHalvings on its own and needs no fixture.
struct TImageTest : ::testing::Test {
  TPDFStructure Arena;

  TPDFDictionary* Dict(const std::string& text) { return Arena.Decode(text)->AsDictionary(); }

  // NewStream gets only the data, so the parsed entries are added one by one to the dictionary the
  // stream already has. Parsing the text as a stream would not do, because the data may hold
  // arbitrary bytes.
  TPDFStream* Stream(const std::string& dictText, const std::string& data) {
    TPDFStream* stream = Arena.NewStream(data, false);
    for (const TPDFDictionary::Entry& entry : Dict(dictText)->Entries)
      stream->FDictionary->Add(entry.Key->FValue, entry.Value);
    return stream;
  }

  // A wanted size of 0 x 0 asks for no particular size, so only the limits can shrink the picture.
  // The caller's image is passed straight on, and several tests decode into the same one again to
  // see that nothing is left over from the call before.
  bool Decode(TPDFDictionary* dict, const std::string& data, TPDFDecodedImage& image,
              int wantedWidth = 0, int wantedHeight = 0, const TPDFLimits& limits = TPDFLimits(),
              TPDFDictionary* resources = nullptr) {
    TPDFImageRequest request;
    request.Dict = dict;
    request.Data = data;
    request.Resources = resources;
    request.WantedWidth = wantedWidth;
    request.WantedHeight = wantedHeight;
    std::string error;
    const bool ok = DecodeImage(request, limits, image, error);
    // Success must leave the error empty and failure must fill it. EXPECT is needed here, since
    // the ASSERT macros return without a value and cannot stand in a function that returns bool.
    EXPECT_EQ(ok, error.empty()) << error;
    return ok;
  }
};

// Rows start at multiples of Stride, which may be wider than the pixels. The memcpy reads the word
// without alignment or aliasing trouble. Nothing checks x and y, so a test must know the picture's
// size before it calls this.
uint32_t Pixel(const TPDFDecodedImage& image, int x, int y) {
  uint32_t word;
  std::memcpy(&word, image.Pixels.data() + size_t(y) * size_t(image.Stride) + size_t(x) * 4, 4);
  return word;
}
// A mask has one byte a pixel instead of four, so x is not scaled: with a stride of 12, pixel (3,
// 1) is byte 15.
uint8_t Coverage(const TPDFDecodedImage& image, int x, int y) {
  return image.Pixels[size_t(y) * size_t(image.Stride) + size_t(x)];
}
// Builds the word as alpha, red, green, blue from the top byte down: Opaque(255, 0, 128) is
// 0xFFFF0080. Arguments must lie in 0..255, or they spill into the next channel.
uint32_t Opaque(int r, int g, int b) {
  return 0xFF000000u | uint32_t(r) << 16 | uint32_t(g) << 8 | uint32_t(b);
}
// The shift picks the channel: 24 for alpha, 16 for red, 8 for green and 0 for blue.
int Channel(uint32_t word, int shift) { return int((word >> shift) & 0xFF); }

// Packs sample values of `bits` bits, rows padded to whole bytes.
std::string Pack(const std::vector<int>& samples, int perRow, int bits) {
  // perRow counts samples, not pixels, so an RGB row passes three times its width. The number of
  // samples must be a multiple of perRow, because the inner loops read whole rows unchecked, and
  // each value must fit in its bits, because it is or-ed in without a mask.
  std::string out;
  for (size_t start = 0; start < samples.size(); start += size_t(perRow)) {
    // Sixteen-bit samples are stored high byte first, 0x1234 as 12 34. They need their own branch:
    // below, the fill count would step from 0 to 16 and miss the test for 8.
    if (bits == 16) {
      for (int i = 0; i < perRow; ++i) {
        out += char(samples[start + size_t(i)] >> 8);
        out += char(samples[start + size_t(i)] & 0xFF);
      }
      continue;
    }
    int accumulator = 0, filled = 0;
    for (int i = 0; i < perRow; ++i) {
      accumulator = accumulator << bits | samples[start + size_t(i)];
      filled += bits;
      // The depths 1, 2, 4 and 8 divide 8, so the count meets 8 exactly and no sample straddles
      // two bytes.
      if (filled == 8) {
        out += char(accumulator);
        accumulator = filled = 0;
      }
    }
    // The leftover bits move to the top of the last byte, with zeros as padding. Samples 0, 1, 3
    // at 2 bits gather as 000111 and are written as 0x1C.
    if (filled > 0) out += char(accumulator << (8 - filled));
  }
  return out;
}

TEST_F(TImageTest, EveryBitDepthOfGreyAndRGB) {
  // A fixed seed gives the same samples on each run, so a failure can be repeated.
  std::mt19937 random(7);
  for (int components : {1, 3}) {
    for (int bits : {1, 2, 4, 8, 16}) {
      SCOPED_TRACE("components " + std::to_string(components) + ", bits " + std::to_string(bits));
      // With 13 pixels a row, the depths below 8 end inside a byte for grey (13, 26, 52 bits) and
      // for RGB (39, 78, 156 bits). A decoder that ignored the row padding would go wrong from the
      // second row on.
      const int width = 13, height = 5, maxSample = (1 << bits) - 1;
      std::vector<int> samples(size_t(width * height * components));
      for (int& s : samples) s = int(random() % uint32_t(maxSample + 1));
      const std::string space = components == 1 ? "/DeviceGray" : "/DeviceRGB";
      TPDFDecodedImage image;
      ASSERT_TRUE(Decode(Dict("<< /Width 13 /Height 5 /ColorSpace " + space +
                              " /BitsPerComponent " + std::to_string(bits) + " >>"),
                         Pack(samples, width * components, bits), image));
      ASSERT_EQ(image.Width, width);
      ASSERT_EQ(image.Height, height);
      EXPECT_FALSE(image.IsMask);
      EXPECT_EQ(image.Stride % 4, 0);
      for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
          int rgb[3];
          for (int c = 0; c < 3; ++c) {
            const int s = samples[size_t((y * width + x) * components + (components == 1 ? 0 : c))];
            // The full sample range maps to 0..255, rounded to nearest: a 2-bit 1 gives 85 and a
            // 4-bit 7 gives 119. At 16 bits 0x00FF gives 1, where taking the high byte alone would
            // give 0.
            rgb[c] = int(std::lround(s * 255.0 / maxSample));
          }
          ASSERT_EQ(Pixel(image, x, y), Opaque(rgb[0], rgb[1], rgb[2])) << x << "," << y;
        }
      }
    }
  }
}

TEST_F(TImageTest, DecodeArraysMapSamples) {
  // A sample s becomes Dmin + s * (Dmax - Dmin) / maxSample, with one pair per component. With
  // [0.5 1] a 1-bit 0 becomes 0.5, which is 127.5 of 255 and rounds to 128. In [0 1 1 0 0 0.5]
  // three samples of 255 become 1, 0 and 0.5.
  const struct {
    std::string Space;
    std::string Decode;
    int Bits;
    std::vector<int> Samples;  // one pixel's samples each
    std::vector<uint32_t> Expected;
  } cases[] = {
      {"/DeviceGray",
       "[1 0]",
       8,
       {0, 255, 64},
       {Opaque(255, 255, 255), Opaque(0, 0, 0), Opaque(191, 191, 191)}},
      {"/DeviceGray", "[0.5 1]", 1, {0, 1}, {Opaque(128, 128, 128), Opaque(255, 255, 255)}},
      {"/DeviceRGB",
       "[0 1 1 0 0 0.5]",
       8,
       {255, 255, 255, 0, 0, 0},
       {Opaque(255, 0, 128), Opaque(0, 255, 0)}},
      {"/DeviceRGB",
       "[1 0 1 0 1 0]",
       4,
       {15, 0, 15, 0, 15, 0},
       {Opaque(0, 255, 0), Opaque(255, 0, 255)}},
      // Indexed: Decode [3 0] reads index 3 - sample.
      {"[/Indexed /DeviceRGB 3 <FF0000 00FF00 0000FF FFFFFF>]",
       "[3 0]",
       2,
       {0, 1, 3},
       {Opaque(255, 255, 255), Opaque(0, 0, 255), Opaque(255, 0, 0)}},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.Space + " " + test.Decode);
    // The width comes from the expected pixels, while Pack takes the whole sample list as its
    // single row: two RGB pixels make a row of six samples.
    const int width = int(test.Expected.size());
    TPDFDecodedImage image;
    ASSERT_TRUE(Decode(
        Dict("<< /Width " + std::to_string(width) + " /Height 1 /ColorSpace " + test.Space +
             " /BitsPerComponent " + std::to_string(test.Bits) + " /Decode " + test.Decode + " >>"),
        Pack(test.Samples, int(test.Samples.size()), test.Bits), image));
    for (int x = 0; x < width; ++x) EXPECT_EQ(Pixel(image, x, 0), test.Expected[size_t(x)]) << x;
  }
}

TEST_F(TImageTest, IndexedImagesUseTheirPaletteUpToHival) {
  // hival 2: index 3 is beyond the palette and shows its last entry.
  const std::string space = "[/Indexed /DeviceRGB 2 <102030 405060 708090>]";
  // Index 3 takes two bits, so a depth of 1 has no place in this list.
  for (int bits : {2, 4, 8}) {
    TPDFDecodedImage image;
    ASSERT_TRUE(Decode(Dict("<< /Width 4 /Height 1 /ColorSpace " + space + " /BitsPerComponent " +
                            std::to_string(bits) + " >>"),
                       Pack({0, 1, 2, 3}, 4, bits), image));
    EXPECT_EQ(Pixel(image, 0, 0), Opaque(0x10, 0x20, 0x30));
    EXPECT_EQ(Pixel(image, 1, 0), Opaque(0x40, 0x50, 0x60));
    EXPECT_EQ(Pixel(image, 2, 0), Opaque(0x70, 0x80, 0x90));
    EXPECT_EQ(Pixel(image, 3, 0), Opaque(0x70, 0x80, 0x90));
  }
  // A palette over CMYK goes through the base space: full cyan, by the colour manager's ink table.
  TPDFDecodedImage image;
  // The length given with the data matters: it starts with a zero byte, and a string built from
  // the bare literal would be empty. Palette entries take four bytes here, one for each ink of the
  // base space.
  ASSERT_TRUE(
      Decode(Dict("<< /Width 2 /Height 1 /ColorSpace [/Indexed /DeviceCMYK 1 <FF000000 00000000>] "
                  "/BitsPerComponent 8 >>"),
             std::string("\x00\x01", 2), image));
  EXPECT_EQ(Pixel(image, 0, 0), Opaque(0, 173, 239));
  EXPECT_EQ(Pixel(image, 1, 0), Opaque(255, 255, 255));
}

TEST_F(TImageTest, SixteenBitSamplesKeepTheirPrecisionThroughDecode) {
  TPDFDecodedImage image;
  ASSERT_TRUE(Decode(Dict("<< /Width 4 /Height 1 /ColorSpace /DeviceGray /BitsPerComponent 16 >>"),
                     Pack({0x0000, 0x8000, 0xFFFF, 0x00FF}, 4, 16), image));
  EXPECT_EQ(Pixel(image, 0, 0), Opaque(0, 0, 0));
  EXPECT_EQ(Pixel(image, 1, 0), Opaque(128, 128, 128));
  EXPECT_EQ(Pixel(image, 2, 0), Opaque(255, 255, 255));
  // 0x00FF is 255 / 65535 of full scale, 0.99 of a grey step, and rounds up to 1.
  EXPECT_EQ(Pixel(image, 3, 0), Opaque(1, 1, 1));
  // A wide Decode range magnifies the low byte: 0x00FF and 0x0100 of [0 256] fall
  // either side of full grey.
  ASSERT_TRUE(Decode(
      Dict("<< /Width 3 /Height 1 /ColorSpace /DeviceGray /BitsPerComponent 16 /Decode [0 256] >>"),
      Pack({0x0000, 0x00FF, 0x0100}, 3, 16), image));
  EXPECT_EQ(Pixel(image, 0, 0), Opaque(0, 0, 0));
  // 255 * 256 / 65535 is 0.9961, which gives 254. The next sample, 0x0100, comes to just over 1
  // and is held at full grey.
  EXPECT_EQ(Pixel(image, 1, 0), Opaque(254, 254, 254));
  EXPECT_EQ(Pixel(image, 2, 0), Opaque(255, 255, 255));
  ASSERT_TRUE(Decode(Dict("<< /Width 2 /Height 1 /ColorSpace /DeviceRGB /BitsPerComponent 16 >>"),
                     Pack({0xFFFF, 0x0000, 0x7FFF, 0x1234, 0xFEDC, 0x0101}, 6, 16), image));
  // 0x7FFF lies just below the middle, at 127.498, and rounds down to 127, while 0x8000 above
  // rounds up to 128.
  EXPECT_EQ(Pixel(image, 0, 0), Opaque(255, 0, 127));
  EXPECT_EQ(Pixel(image, 1, 0), Opaque(18, 254, 1));
}

TEST_F(TImageTest, CMYKAndOtherSpacesGoThroughTheColourSpace) {
  TPDFDecodedImage image;
  ASSERT_TRUE(Decode(Dict("<< /Width 3 /Height 1 /ColorSpace /DeviceCMYK /BitsPerComponent 8 >>"),
                     std::string("\xFF\x00\x00\x00"
                                 "\x00\x00\x00\xFF"
                                 "\x00\x00\x00\x00",
                                 12),
                     image));
  // The colour manager's ink table: cyan and black are those of printed ink.
  EXPECT_EQ(Pixel(image, 0, 0), Opaque(0, 173, 239));
  EXPECT_EQ(Pixel(image, 1, 0), Opaque(35, 31, 32));
  EXPECT_EQ(Pixel(image, 2, 0), Opaque(255, 255, 255));
  // Many pixels of few colours (the cache) and one of many give the same answers.
  TPDFSimpleColorManager manager;
  // The expected colour is computed with the colour manager itself, so this part compares two ways
  // to the same answer and does not depend on the table's numbers. Inks are given as fractions,
  // hence 128 / 255.0 for a byte of 0x80.
  auto expected = [&manager](double c, double y) {
    TPDFColorValue value = manager.RGB2Color(manager.CMYK2RGB({c, 0, y, 0}));
    return Opaque(ColorRed(value), ColorGreen(value), ColorBlue(value));
  };
  std::string row;
  // Even pixels are half yellow and odd ones half cyan. Neighbours differ throughout the row, so a
  // cached colour handed to the wrong pixel would show.
  for (int i = 0; i < 300; ++i)
    row += std::string(i % 2 ? "\x80\x00\x00\x00" : "\x00\x00\x80\x00", 4);
  ASSERT_TRUE(Decode(Dict("<< /Width 300 /Height 1 /ColorSpace /DeviceCMYK /BitsPerComponent 8 >>"),
                     row, image));
  for (int x = 0; x < 300; ++x) {
    EXPECT_EQ(Pixel(image, x, 0), x % 2 ? expected(128 / 255.0, 0) : expected(0, 128 / 255.0));
  }
}

TEST_F(TImageTest, StencilMasksGiveCoverage) {
  // 10 pixels a row: 2 bytes, the last 6 bits padding.
  const std::string data(
      "\x0F\x40"
      "\xAA\xC0",
      4);
  // In a stencil mask a 0 bit paints unless Decode is [1 0]. The first row, 0F 40, has the bits
  // 0000 1111 01, so it paints pixels 0 to 3 and 8 by default, and the other five when inverted.
  const struct {
    std::string Extra;
    bool PaintOne;
  } cases[] = {{"", false}, {"/Decode [0 1]", false}, {"/Decode [1 0]", true}};
  for (const auto& test : cases) {
    TPDFDecodedImage image;
    ASSERT_TRUE(
        Decode(Dict("<< /Width 10 /Height 2 /ImageMask true " + test.Extra + " >>"), data, image));
    ASSERT_TRUE(image.IsMask);
    EXPECT_EQ(image.Width, 10);
    // Ten coverage bytes are padded to the next multiple of 4.
    EXPECT_EQ(image.Stride, 12);
    for (int y = 0; y < 2; ++y) {
      for (int x = 0; x < 10; ++x) {
        // The leftmost pixel is the highest bit. Pixel 9 of the second row is in byte 2 + 1 = 3,
        // shifted right by 6, which gives 1 from 0xC0.
        const int bit = (uint8_t(data[size_t(y * 2 + x / 8)]) >> (7 - x % 8)) & 1;
        EXPECT_EQ(Coverage(image, x, y), bit == int(test.PaintOne) ? 255 : 0)
            << test.Extra << " " << x << "," << y;
      }
    }
  }
  // Inline form, with a BitsPerComponent of 1 that may be given or not.
  TPDFDecodedImage image;
  ASSERT_TRUE(Decode(Dict("<< /W 8 /H 1 /IM true /BPC 1 /D [1 0] >>"), "\x81", image));
  EXPECT_EQ(Coverage(image, 0, 0), 255);
  EXPECT_EQ(Coverage(image, 1, 0), 0);
  EXPECT_EQ(Coverage(image, 7, 0), 255);
}

TEST_F(TImageTest, SoftMasksOfOtherSizesAreResampled) {
  const std::string red = [] {
    std::string s;
    for (int i = 0; i < 16; ++i) s += std::string("\xFF\x00\x00", 3);
    return s;
  }();
  // A 2 x 2 mask over a 4 x 4 image: each mask sample covers 2 x 2 pixels.
  TPDFDictionary* dict =
      Dict("<< /Width 4 /Height 4 /ColorSpace /DeviceRGB /BitsPerComponent 8 >>");
  dict->Add("SMask", Stream("<< /Width 2 /Height 2 /ColorSpace /DeviceGray /BitsPerComponent 8 >>",
                            std::string("\x00\x55\xAA\xFF", 4)));
  TPDFDecodedImage image;
  ASSERT_TRUE(Decode(dict, red, image));
  const int alphas[2][2] = {{0x00, 0x55}, {0xAA, 0xFF}};
  for (int y = 0; y < 4; ++y) {
    for (int x = 0; x < 4; ++x) {
      const uint32_t a = uint32_t(alphas[y / 2][x / 2]);
      // Pixels are stored premultiplied: red at alpha 0x55 is 0x55550000, not 0x55FF0000. The
      // exact match also shows that mask samples are repeated and not blended at their borders.
      EXPECT_EQ(Pixel(image, x, y), a << 24 | a << 16) << x << "," << y;
    }
  }
  // An 8 x 8 mask with its own Decode over the 4 x 4 image: the finer mask sets the
  // picture's resolution, each image pixel repeated under 2 x 2 mask samples.
  std::string fine;
  // In every other block of 2 x 2 the left column is 0x00 and the right one 0xFF. One image pixel
  // thus has mask samples that differ, and a decoder that averaged the mask or took one sample per
  // image pixel would fail.
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) fine += char((x / 2 + y / 2) % 2 ? 0x00 : (x % 2 ? 0xFF : 0x00));
  // The key is added to the same dictionary a second time, and the 8 x 8 result below requires
  // that the new mask is the one used.
  dict->Add(
      "SMask",
      Stream("<< /Width 8 /Height 8 /ColorSpace /DeviceGray /BitsPerComponent 8 /Decode [1 0] >>",
             fine));
  ASSERT_TRUE(Decode(dict, red, image));
  ASSERT_EQ(image.Width, 8);
  ASSERT_EQ(image.Height, 8);
  for (int y = 0; y < 8; ++y) {
    for (int x = 0; x < 8; ++x) {
      // Inverted by Decode.
      const uint32_t a = 255 - uint8_t(fine[size_t(y * 8 + x)]);
      EXPECT_EQ(Pixel(image, x, y), a << 24 | a << 16) << x << "," << y;
    }
  }
}

TEST_F(TImageTest, MatteTakesThePremultipliedBackgroundOut) {
  // Red at half opacity, premultiplied with a white matte, is stored as (1, .5, .5).
  TPDFDictionary* dict =
      Dict("<< /Width 1 /Height 1 /ColorSpace /DeviceRGB /BitsPerComponent 8 >>");
  dict->Add(
      "SMask",
      Stream("<< /Width 1 /Height 1 /ColorSpace /DeviceGray /BitsPerComponent 8 /Matte [1 1 1] >>",
             "\x80"));
  TPDFDecodedImage image;
  ASSERT_TRUE(Decode(dict, "\xFF\x80\x80", image));
  const uint32_t pixel = Pixel(image, 0, 0);
  EXPECT_EQ(Channel(pixel, 24), 128);
  // Taking out matte m is m + (c - m) / alpha. Red stays 1, and green becomes 1 + (0.502 - 1) /
  // 0.502, about 0.008. Premultiplied again by 128 / 255 they come to 128 and about 1, which is
  // why a tolerance of 1 is allowed.
  EXPECT_NEAR(Channel(pixel, 16), 128, 1);
  EXPECT_NEAR(Channel(pixel, 8), 0, 1);
  EXPECT_NEAR(Channel(pixel, 0), 0, 1);
}

TEST_F(TImageTest, ColourKeyMasksCompareRawSamples) {
  TPDFDecodedImage image;
  // Red-ish samples (250..255, 0..5, 0..5) are keyed out.
  ASSERT_TRUE(Decode(Dict("<< /Width 3 /Height 1 /ColorSpace /DeviceRGB /BitsPerComponent 8 /Mask "
                          "[250 255 0 5 0 5] >>"),
                     std::string("\xFF\x00\x00"
                                 "\xFA\x05\x05"
                                 "\xFF\x06\x00",
                                 9),
                     image));
  EXPECT_EQ(Pixel(image, 0, 0), 0u);
  // FA 05 05 sits on the edge of all three ranges, so the limits are inclusive. The third pixel
  // stays because its green of 6 is outside, though red and blue match: one component out of range
  // is enough to keep a pixel. A keyed pixel is zero in its colour as well as its alpha.
  EXPECT_EQ(Pixel(image, 1, 0), 0u);
  EXPECT_EQ(Pixel(image, 2, 0), Opaque(255, 6, 0));
  // On an indexed image the key is on indices, before Decode.
  ASSERT_TRUE(
      Decode(Dict("<< /Width 4 /Height 1 /ColorSpace [/Indexed /DeviceGray 3 <00 55 AA FF>] "
                  "/BitsPerComponent 2 /Decode [3 0] /Mask [1 2] >>"),
             Pack({0, 1, 2, 3}, 4, 2), image));
  // Decode [3 0] turns sample 0 into index 3, the palette's FF, and sample 3 into index 0, its 00.
  EXPECT_EQ(Pixel(image, 0, 0), Opaque(255, 255, 255));
  EXPECT_EQ(Pixel(image, 1, 0), 0u);
  EXPECT_EQ(Pixel(image, 2, 0), 0u);
  EXPECT_EQ(Pixel(image, 3, 0), Opaque(0, 0, 0));
}

TEST_F(TImageTest, MaskStreamsHideWhereTheirSamplesAreOne) {
  const std::string grey(4, '\x40');
  for (const std::string decode : {"", "/Decode [1 0]"}) {
    TPDFDictionary* dict =
        Dict("<< /Width 2 /Height 2 /ColorSpace /DeviceGray /BitsPerComponent 8 >>");
    // A 4 x 4 mask over the 2 x 2 image, which is drawn at the mask's resolution: rows
    // 1111 1110 0000 0000.
    dict->Add("Mask", Stream("<< /Width 4 /Height 4 /ImageMask true " + decode + " >>",
                             std::string("\xF0\xE0\x00\x00", 4)));
    TPDFDecodedImage image;
    ASSERT_TRUE(Decode(dict, grey, image));
    ASSERT_EQ(image.Width, 4);
    const bool inverted = !decode.empty();
    const uint32_t shown = Opaque(0x40, 0x40, 0x40);
    EXPECT_EQ(Pixel(image, 0, 0), inverted ? shown : 0u) << decode;
    EXPECT_EQ(Pixel(image, 3, 0), inverted ? shown : 0u) << decode;
    // Pixels (2, 1) and (3, 1) both come from image pixel (1, 0), yet one is hidden and the other
    // shown. That is possible only because the picture took on the mask's resolution.
    EXPECT_EQ(Pixel(image, 2, 1), inverted ? shown : 0u) << decode;
    EXPECT_EQ(Pixel(image, 3, 1), inverted ? 0u : shown) << decode;
    EXPECT_EQ(Pixel(image, 0, 2), inverted ? 0u : shown) << decode;
    EXPECT_EQ(Pixel(image, 3, 3), inverted ? 0u : shown) << decode;
  }
}

TEST_F(TImageTest, ShortDataLeavesTheMissingRowsTransparent) {
  TPDFDecodedImage image;
  // Two and a half rows of four.
  ASSERT_TRUE(Decode(Dict("<< /Width 4 /Height 4 /ColorSpace /DeviceGray /BitsPerComponent 8 >>"),
                     std::string(10, '\x20'), image));
  ASSERT_EQ(image.Height, 4);
  for (int x = 0; x < 4; ++x) {
    EXPECT_EQ(Pixel(image, x, 0), Opaque(0x20, 0x20, 0x20));
    EXPECT_EQ(Pixel(image, x, 1), Opaque(0x20, 0x20, 0x20));
    // Ten bytes are two rows of four and two samples more. The row that is only partly there is
    // dropped whole, so its first two pixels are transparent too.
    EXPECT_EQ(Pixel(image, x, 2), 0u);
    EXPECT_EQ(Pixel(image, x, 3), 0u);
  }
  // Flate data cut short gives the rows it inflates to.
  std::mt19937 random(3);
  std::string noise(400, '\0');
  for (char& c : noise) c = char(random() & 0xFF);
  std::string deflated = FlateCompress(noise);
  // Noise hardly compresses, so half the stream still holds roughly half the rows: enough for the
  // first pixel, not for the last.
  deflated.resize(deflated.size() / 2);
  ASSERT_TRUE(Decode(Dict("<< /Width 20 /Height 20 /ColorSpace /DeviceGray /BitsPerComponent 8 "
                          "/Filter /FlateDecode >>"),
                     deflated, image));
  const int grey = uint8_t(noise[0]);
  EXPECT_EQ(Pixel(image, 0, 0), Opaque(grey, grey, grey));
  EXPECT_EQ(Pixel(image, 19, 19), 0u);
  // No whole row at all: nothing to show.
  std::string error;
  TPDFImageRequest request;
  request.Dict = Dict("<< /Width 4 /Height 4 /ColorSpace /DeviceGray /BitsPerComponent 8 >>");
  request.Data = "\x01\x02";
  EXPECT_FALSE(DecodeImage(request, TPDFLimits(), image, error));
  EXPECT_FALSE(error.empty());
  // The image still held the 20 x 20 picture from the call before, so an empty buffer shows that a
  // failed decode leaves no old pixels behind.
  EXPECT_TRUE(image.Pixels.empty());
}

TEST_F(TImageTest, LargeImagesAreSampledDownTowardsTheWantedSize) {
  // 64 x 64 grey in blocks of 4 x 4 of one value each.
  std::string data;
  // The formula gives the 256 blocks the values 0 to 255, each once. A factor of 4 averages
  // sixteen equal samples, so the result is exact and a misplaced block is noticed.
  for (int y = 0; y < 64; ++y)
    for (int x = 0; x < 64; ++x) data += char((x / 4 * 16 + y / 4) & 0xFF);
  TPDFDictionary* dict =
      Dict("<< /Width 64 /Height 64 /ColorSpace /DeviceGray /BitsPerComponent 8 >>");
  TPDFDecodedImage image;
  ASSERT_TRUE(Decode(dict, data, image, 16, 16));
  ASSERT_EQ(image.Width, 16);
  ASSERT_EQ(image.Height, 16);
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 16; ++x)
      ASSERT_EQ(Channel(Pixel(image, x, y), 0), (x * 16 + y) & 0xFF) << x << "," << y;
  // Never below the wanted size: 64 / 20 gives a factor of 3, 22 pixels.
  ASSERT_TRUE(Decode(dict, data, image, 20, 30));
  // Each axis has its own factor. Across, 64 / 20 gives 3 and a partial last block still makes a
  // pixel, so 64 / 3 rounds up to 22; down, 64 / 30 gives 2 and 32 rows.
  EXPECT_EQ(image.Width, 22);
  EXPECT_EQ(image.Height, 32);
  // Wanted larger than the image: full size.
  ASSERT_TRUE(Decode(dict, data, image, 500, 500));
  EXPECT_EQ(image.Width, 64);
  // Averages, not picks: a checkerboard of 0 and 255 halves to mid grey.
  std::string checker;
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 4; ++x) checker += char((x + y) % 2 ? 0xFF : 0x00);
  ASSERT_TRUE(Decode(Dict("<< /Width 4 /Height 4 /ColorSpace /DeviceGray /BitsPerComponent 8 >>"),
                     checker, image, 2, 2));
  // Two samples of 0 and two of 255 average to 127.5, which rounds up to 128.
  EXPECT_EQ(Pixel(image, 1, 1), Opaque(128, 128, 128));
  // Colours average channel by channel: red and blue make purple.
  ASSERT_TRUE(
      Decode(Dict("<< /Width 2 /Height 2 /ColorSpace [/Indexed /DeviceRGB 1 <FF0000 0000FF>] "
                  "/BitsPerComponent 8 >>"),
             std::string("\x00\x01\x01\x00", 4), image, 1, 1));
  ASSERT_EQ(image.Width, 1);
  // Indices have to become colours before they are averaged, since the mean of indices 0 and 1
  // names no palette entry.
  EXPECT_EQ(Pixel(image, 0, 0), Opaque(128, 0, 128));
  // The pixel limit wins over the wanted size.
  TPDFLimits limits;
  limits.MaxRenderImagePixels = 100;
  ASSERT_TRUE(Decode(dict, data, image, 0, 0, limits));
  // A factor of 6 would give 11 x 11 = 121 pixels, too many, and 7 gives 10 x 10, just at the
  // limit. The lower bounds of 8 catch a decoder that shrinks much further than it has to.
  EXPECT_LE(uint64_t(image.Width) * uint64_t(image.Height), 100u);
  EXPECT_GE(image.Width, 8);
  EXPECT_GE(image.Height, 8);
}

TEST_F(TImageTest, EnormousDeclaredSizesDecodeWithinTheLimit) {
  // 100,000 x 100,000 declared (10 GB of samples); the data holds 400 rows of mid grey.
  const std::string rows(size_t(100000) * 400, '\x80');
  const std::string deflated = FlateCompress(rows);
  TPDFLimits limits;
  limits.MaxRenderImagePixels = uint64_t(1) << 20;
  TPDFDecodedImage image;
  ASSERT_TRUE(
      Decode(Dict("<< /Width 100000 /Height 100000 /ColorSpace /DeviceGray /BitsPerComponent 8 "
                  "/Filter /FlateDecode >>"),
             deflated, image, 0, 0, limits));
  EXPECT_LE(uint64_t(image.Width) * uint64_t(image.Height), limits.MaxRenderImagePixels);
  EXPECT_EQ(image.Pixels.size(), size_t(image.Stride) * size_t(image.Height));
  ASSERT_GT(image.Width, 500);
  // Recovers the sampling factor from the width, so the checks hold whichever factor the decoder
  // chose. At 98 the width is 1021, and 100000 / 1021 rounded up is 98 again.
  const int factor = (100000 + image.Width - 1) / image.Width;
  ASSERT_GT(factor, 1);
  // The bands the 400 rows reached are grey, everything below them transparent.
  ASSERT_GT(400 / factor, 1);
  EXPECT_EQ(Pixel(image, 0, 0), Opaque(128, 128, 128));
  // With a factor of 98 the 400 rows fill bands 0 to 3 and put 8 rows into band 4. That partial
  // band is left unchecked: the last grey row tested is 3 and the first transparent one is 5.
  EXPECT_EQ(Pixel(image, image.Width - 1, 400 / factor - 1), Opaque(128, 128, 128));
  EXPECT_EQ(Pixel(image, 0, 400 / factor + 1), 0u);
  EXPECT_EQ(Pixel(image, image.Width - 1, image.Height - 1), 0u);
  // Sizes beyond any buffer are refused outright.
  std::string error;
  TPDFImageRequest request;
  // At 6 bytes a pixel this is 2.4e19 bytes, more than 64 bits can count, so a plain product would
  // wrap to a smaller size that might look acceptable. Each side on its own still fits a 32-bit
  // int.
  request.Dict = Dict(
      "<< /Width 2000000000 /Height 2000000000 /ColorSpace /DeviceRGB /BitsPerComponent 16 >>");
  request.Data = "abc";
  EXPECT_FALSE(DecodeImage(request, limits, image, error));
  EXPECT_FALSE(error.empty());
}

TEST_F(TImageTest, FlateIsCutAtTheBytesTheImageNeeds) {
  // 10 MB of zeros behind an image that needs 10 x 10 bytes.
  TPDFDictionary* dict =
      Dict("<< /Width 10 /Height 10 /ColorSpace /DeviceGray /BitsPerComponent 8 /Filter /Fl >>");
  const std::string bomb = FlateCompress(std::string(size_t(10) << 20, '\0'));
  const uint64_t before = Arena.DecodedBytes();
  TPDFDecodedImage image;
  ASSERT_TRUE(Decode(dict, bomb, image));
  // The arena counts the bytes its filters produce, so the difference is this decode alone: 10 x
  // 10 bytes out of the 10 MB.
  EXPECT_EQ(Arena.DecodedBytes() - before, 100u);
  EXPECT_EQ(Pixel(image, 9, 9), Opaque(0, 0, 0));
  // A PNG predictor in the parameters, as image writers use.
  std::string predicted;
  // Each predicted row carries a filter byte before its three samples. The bound on the output
  // must therefore allow 8 bytes, not 6, or the second row would lose its end.
  for (int y = 0; y < 2; ++y)
    predicted += std::string("\x01\x10\x10\x10", 4);  // Sub: 0x10, 0x20, 0x30
  ASSERT_TRUE(Decode(
      Dict("<< /Width 3 /Height 2 /ColorSpace /DeviceGray /BitsPerComponent 8 /Filter /FlateDecode "
           "/DecodeParms << /Predictor 15 /Columns 3 >> >>"),
      FlateCompress(predicted), image));
  EXPECT_EQ(Pixel(image, 2, 1), Opaque(0x30, 0x30, 0x30));
  // Only the last filter is bounded so: incompressible samples deflated are larger
  // than the samples, and the hexadecimal step before must hand all of them on.
  std::mt19937 random(5);
  std::string noise(400, '\0');
  for (char& c : noise) c = char(random() & 0xFF);
  const std::string deflated = FlateCompress(noise);
  // Secures the premise: if the deflated data were no longer than the 400 samples, a bound wrongly
  // put on the hexadecimal step would cut nothing and go unnoticed.
  ASSERT_GT(deflated.size(), noise.size());
  std::string hex;
  // The loop variable is unsigned so that bytes from 0x80 up give a table index of 0 to 15 and not
  // a negative one.
  for (unsigned char c : deflated)
    hex += "0123456789ABCDEF"[c >> 4], hex += "0123456789ABCDEF"[c & 15];
  ASSERT_TRUE(Decode(Dict("<< /Width 20 /Height 20 /ColorSpace /DeviceGray /BitsPerComponent 8 "
                          "/Filter [/ASCIIHexDecode /FlateDecode] >>"),
                     hex + ">", image));
  const int last = uint8_t(noise.back());
  EXPECT_EQ(Pixel(image, 19, 19), Opaque(last, last, last));
}

TEST_F(TImageTest, InlineImagesTakeAbbreviationsAndNamedSpaces) {
  TPDFDictionary* resources = Dict("<< /ColorSpace << /Pal [/I /RGB 1 <FF0000 0000FF>] >> >>");
  TPDFDecodedImage image;
  // /Pal is not a device space, so it is looked up in the resources' ColorSpace dictionary, whose
  // array is abbreviated as well. The hexadecimal data gives the indices 0 and 1.
  ASSERT_TRUE(Decode(Dict("<< /W 2 /H 1 /BPC 8 /CS /Pal /F /AHx /I true >>"), "0001>", image, 0, 0,
                     TPDFLimits(), resources));
  EXPECT_TRUE(image.Interpolate);
  EXPECT_EQ(Pixel(image, 0, 0), Opaque(255, 0, 0));
  EXPECT_EQ(Pixel(image, 1, 0), Opaque(0, 0, 255));
  // Filters in an array, abbreviated, with abbreviated Decode and colour space.
  ASSERT_TRUE(
      Decode(Dict("<< /W 2 /H 1 /BPC 8 /CS /G /D [1 0] /F [/AHx /RL] >>"), "01FF0080>", image));
  // The previous decode set this flag in the same image, so it has to be reset when the dictionary
  // does not ask for it.
  EXPECT_FALSE(image.Interpolate);
  EXPECT_EQ(Pixel(image, 0, 0), Opaque(0, 0, 0));
  EXPECT_EQ(Pixel(image, 1, 0), Opaque(255, 255, 255));
}

TEST_F(TImageTest, DictionariesThatCannotBeShownAreRefused) {
  const std::string cases[] = {
      "<< /Width 4 /Height 4 /ColorSpace /DeviceGray /BitsPerComponent 3 >>",
      "<< /Width 0 /Height 4 /ColorSpace /DeviceGray /BitsPerComponent 8 >>",
      "<< /Width 4 /Height -1 /ColorSpace /DeviceGray /BitsPerComponent 8 >>",
      "<< /Width 4 /Height 4 /BitsPerComponent 8 >>",
      "<< /Width 4 /Height 4 /ColorSpace /NoSuchSpace /BitsPerComponent 8 >>",
      "<< /Width 4 /Height 4 /ColorSpace /DeviceGray /BitsPerComponent 8 /Filter /NoSuchDecode >>",
      "<< /Width 4 /Height 4 /ColorSpace /DeviceGray /BitsPerComponent 8 /Filter /DCTDecode >>",
      "<< /Width 4 /Height 4 /ColorSpace /DeviceGray /BitsPerComponent 8 /Filter /JPXDecode >>",
      "<< /Width 4 /Height 4 /ColorSpace /DeviceGray /BitsPerComponent 8 /Filter /JBIG2Decode >>",
  };
  for (const std::string& text : cases) {
    TPDFImageRequest request;
    request.Dict = Dict(text);
    // These 32 bytes are more than the 16 that a 4 x 4 grey image at 8 bits needs, so such a case
    // cannot be refused merely for short data.
    request.Data = std::string_view("0123456789abcdef0123456789abcdef");
    TPDFDecodedImage image;
    std::string error;
    EXPECT_FALSE(DecodeImage(request, TPDFLimits(), image, error)) << text;
    EXPECT_FALSE(error.empty()) << text;
  }
  // A request that was given no dictionary must fail like the others and not crash.
  TPDFImageRequest none;
  TPDFDecodedImage image;
  std::string error;
  EXPECT_FALSE(DecodeImage(none, TPDFLimits(), image, error));
}

TEST(ImageHalvings, StopAtTheWantedSizeOrTheLimit) {
  EXPECT_EQ(ImageHalvings(1000, 800, 0, 0, 3, 1u << 30), 0);
  EXPECT_EQ(ImageHalvings(1000, 800, 250, 200, 3, 1u << 30), 2);
  // A second halving would give 250 pixels, one short of the 251 wanted, so the count stops at 1
  // even though the height would still allow it.
  EXPECT_EQ(ImageHalvings(1000, 800, 251, 200, 3, 1u << 30), 1);
  // The wanted size would permit more halvings, but the fifth argument caps them at 3.
  EXPECT_EQ(ImageHalvings(1000, 800, 10, 10, 3, 1u << 30), 3);
  // One halving gives 500 x 400 = 200000 pixels, exactly the limit, and reaching the limit counts
  // as fitting.
  EXPECT_EQ(ImageHalvings(1000, 800, 0, 0, 3, 1000 * 800 / 4), 1);
  // The full size is 2^64 pixels, which wraps to 0 in 64 bits and would seem to fit at once.
  // Twenty halvings leave 4096 x 4096, exactly 2^24.
  EXPECT_EQ(ImageHalvings(uint64_t(1) << 32, uint64_t(1) << 32, 0, 0, 40, 1u << 24), 20);
}

}  // namespace
}  // namespace tessaly
