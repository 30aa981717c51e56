// ICC profiles of images: samples of ICCBased spaces (and of Indexed spaces over them)
// converted to sRGB through the embedded profile, the fallbacks to the alternate space,
// the size bound and the transform cache. The profiles are made here with Little CMS;
// the expected colours come from the sRGB curve applied to the profiles' own curves.
#include <gtest/gtest.h>
#include <lcms2.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "RenderFixtures.h"
#include "core/DovudiPDFLibraryStructure.h"
#include "render/DovudiPDFLibraryICCProfiles.h"
#include "render/DovudiPDFLibraryImageDecoder.h"

namespace tessaly {
namespace {

// Takes over the handle it is given and closes it whether or not saving worked, so callers can
// pass the result of a create call directly and must not close it again. A null handle, or a
// failed size query, gives an empty string, which the tests check for before they rely on a
// profile.
std::string SaveProfile(cmsHPROFILE profile) {
  cmsUInt32Number size = 0;
  std::string bytes;
  // With no buffer this call just reports the size needed; the string must be resized to it before
  // the second call writes the bytes.
  if (profile && cmsSaveProfileToMem(profile, nullptr, &size)) {
    bytes.resize(size);
    cmsSaveProfileToMem(profile, bytes.data(), &size);
  }
  if (profile) cmsCloseProfile(profile);
  return bytes;
}

// Builds a one-channel profile whose samples stand for light as sample^gamma, so 1.0 makes the
// samples linear light. The expected colours are therefore SRGBByte of the sample raised to the
// same gamma.
std::string GreyProfile(double gamma) {
  cmsToneCurve* curve = cmsBuildGamma(nullptr, gamma);
  std::string bytes = SaveProfile(cmsCreateGrayProfile(cmsD50_xyY(), curve));
  // Little CMS writes its own copy of the curve into the profile, so the curve still belongs to
  // this function and is freed here.
  cmsFreeToneCurve(curve);
  return bytes;
}

// sRGB's primaries and white with straight (gamma 1) curves.
std::string LinearRGBProfile() {
  const cmsCIExyY white = {0.3127, 0.3290, 1.0};
  const cmsCIExyYTRIPLE primaries = {{0.64, 0.33, 1.0}, {0.30, 0.60, 1.0}, {0.15, 0.06, 1.0}};
  cmsToneCurve* curve = cmsBuildGamma(nullptr, 1.0);
  // One curve stands for all three channels, so it is freed once below and not per channel.
  cmsToneCurve* curves[3] = {curve, curve, curve};
  std::string bytes = SaveProfile(cmsCreateRGBProfile(&white, &primaries, curves));
  cmsFreeToneCurve(curve);
  return bytes;
}

std::string SRGBProfile() { return SaveProfile(cmsCreate_sRGBProfile()); }

// Linear light to an sRGB byte.
int SRGBByte(double linear) {
  // The sRGB encoding: a straight segment near black, then a power curve. For a sample of 128,
  // 128/255 = 0.50196 encodes to about 0.7367, which is byte 188; 64 gives 137 in the same way.
  const double c = linear <= 0.0031308 ? 12.92 * linear : 1.055 * std::pow(linear, 1 / 2.4) - 0.055;
  return int(std::lround(std::clamp(c, 0.0, 1.0) * 255));
}

int Channel(uint32_t word, int shift) { return int((word >> shift) & 0xFF); }

// Cache is for the test that calls it directly. Decode does not use it by default: unless a cache
// is passed, the request carries a null pointer.
struct TICCTest : ::testing::Test {
  TPDFStructure Arena;
  TPDFICCTransformCache Cache{TPDFLimits{}};

  // The dictionary is parsed from text but the data is handed over as raw bytes, so profiles
  // holding zeros or delimiters need no escaping. The parsed entries are then added one by one to
  // the new stream's own dictionary.
  TPDFStream* Stream(const std::string& dictText, const std::string& data) {
    TPDFStream* stream = Arena.NewStream(data, false);
    for (const TPDFDictionary::Entry& entry : Arena.Decode(dictText)->AsDictionary()->Entries)
      stream->FDictionary->Add(entry.Key->FValue, entry.Value);
    return stream;
  }
  // [/ICCBased profile] with /N and, when given, /Alternate.
  TPDFArray* ICCBased(const std::string& profile, int n, const std::string& alternate = "") {
    // The array starts with the name alone because the profile stream is an object in memory and
    // can't be spelled out in the decoded text. Each call makes a new stream, which matters to the
    // tests that count cache entries.
    TPDFArray* array = Arena.Decode("[/ICCBased]")->AsArray();
    array->Add(Stream("<< /N " + std::to_string(n) +
                          (alternate.empty() ? "" : " /Alternate " + alternate) + " >>",
                      profile));
    return array;
  }
  // Decodes a one-row image of `space`; the words of its pixels.
  std::vector<uint32_t> Decode(TPDFObject* space, int width, int bits, const std::string& data,
                               const std::string& extra = "", bool ignoreProfiles = false,
                               TPDFICCTransformCache* cache = nullptr) {
    // The extra text goes into the dictionary as it stands, which is how the cases add /Decode.
    TPDFDictionary* dict =
        Arena
            .Decode("<< /Width " + std::to_string(width) + " /Height 1 /BitsPerComponent " +
                    std::to_string(bits) + " " + extra + " >>")
            ->AsDictionary();
    dict->Add("ColorSpace", space);
    TPDFImageRequest request;
    request.Dict = dict;
    request.Data = data;
    request.IgnoreICCProfiles = ignoreProfiles;
    request.ICCTransforms = cache;
    TPDFDecodedImage image;
    std::string error;
    // An ASSERT needs a function returning void, so a failed decode is recorded here and the
    // function goes on to return whatever pixels the image has. Callers check the number of words
    // before indexing them.
    EXPECT_TRUE(DecodeImage(request, TPDFLimits(), image, error)) << error;
    std::vector<uint32_t> words;
    for (int x = 0; x < image.Width; ++x) {
      uint32_t word;
      // Copies four bytes per pixel into a word, which avoids reading the byte buffer through a
      // pointer of another type.
      std::memcpy(&word, image.Pixels.data() + size_t(x) * 4, 4);
      words.push_back(word);
    }
    return words;
  }
};

// Red is in bits 16 to 23, green in 8 to 15 and blue in 0 to 7. The top byte is not compared.
void ExpectRGB(uint32_t word, int r, int g, int b, int tolerance, const std::string& what) {
  EXPECT_NEAR(Channel(word, 16), r, tolerance) << what;
  EXPECT_NEAR(Channel(word, 8), g, tolerance) << what;
  EXPECT_NEAR(Channel(word, 0), b, tolerance) << what;
}

TEST_F(TICCTest, ProfilesConvertSamplesToSRGB) {
  const std::string linearGrey = GreyProfile(1.0), grey22 = GreyProfile(2.2),
                    linearRGB = LinearRGBProfile(), srgb = SRGBProfile();
  ASSERT_FALSE(linearGrey.empty());
  ASSERT_FALSE(linearRGB.empty());
  // These come to 137, 188 and about 225, well away from the raw samples, so a decoder that
  // skipped the profile would miss them by far more than the tolerance of 2.
  const int l64 = SRGBByte(64 / 255.0), l128 = SRGBByte(128 / 255.0), l192 = SRGBByte(192 / 255.0);
  EXPECT_GT(l128, 180);  // far from the 128 the alternate would give
  // Some data bytes need unpacking by hand. 0x1B is 00 01 10 11, the samples 0 to 3, which the
  // inverted Decode turns into 1, 2/3, 1/3 and 0. 0xBF, 0x7F and 0x3F invert to 64, 128 and 192.
  // 0x8080/65535 equals 128/255, and in the 4-bit case the last four bits are padding.
  const struct {
    const char* Name;
    TPDFObject* Space;
    int Width, Bits;
    std::string Data, Extra;
    std::vector<std::array<int, 3>> Expected;
  } cases[] = {
      {"linear grey",
       ICCBased(linearGrey, 1),
       4,
       8,
       std::string("\x00\x40\x80\xFF", 4),
       "",
       {{0, 0, 0}, {l64, l64, l64}, {l128, l128, l128}, {255, 255, 255}}},
      {"gamma 2.2 grey",
       ICCBased(grey22, 1),
       2,
       8,
       std::string("\x40\x80", 2),
       "",
       {{SRGBByte(std::pow(64 / 255.0, 2.2)), SRGBByte(std::pow(64 / 255.0, 2.2)),
         SRGBByte(std::pow(64 / 255.0, 2.2))},
        {SRGBByte(std::pow(128 / 255.0, 2.2)), SRGBByte(std::pow(128 / 255.0, 2.2)),
         SRGBByte(std::pow(128 / 255.0, 2.2))}}},
      {"linear grey, 16 bits",
       ICCBased(linearGrey, 1),
       1,
       16,
       std::string("\x80\x80", 2),
       "",
       {{SRGBByte(0x8080 / 65535.0), SRGBByte(0x8080 / 65535.0), SRGBByte(0x8080 / 65535.0)}}},
      {"linear grey, 2 bits inverted",
       ICCBased(linearGrey, 1),
       4,
       2,
       std::string("\x1B", 1),
       "/Decode [1 0]",
       {{255, 255, 255},
        {SRGBByte(2 / 3.0), SRGBByte(2 / 3.0), SRGBByte(2 / 3.0)},
        {SRGBByte(1 / 3.0), SRGBByte(1 / 3.0), SRGBByte(1 / 3.0)},
        {0, 0, 0}}},
      {"linear RGB",
       ICCBased(linearRGB, 3),
       2,
       8,
       std::string("\x40\x80\xC0\xFF\x00\x00", 6),
       "",
       {{l64, l128, l192}, {255, 0, 0}}},
      {"linear RGB inverted",
       ICCBased(linearRGB, 3),
       2,
       8,
       std::string("\xBF\x7F\x3F\xFF\xFF\xFF", 6),
       "/Decode [1 0 1 0 1 0]",
       {{l64, l128, l192}, {0, 0, 0}}},
      {"linear RGB, 4 bits",
       ICCBased(linearRGB, 3),
       1,
       4,
       std::string("\xF0\x00", 2),
       "",
       {{255, 0, 0}}},
      {"sRGB is itself",
       ICCBased(srgb, 3),
       1,
       8,
       std::string("\x0A\x64\xC8", 3),
       "",
       {{10, 100, 200}}},
  };
  for (const auto& c : cases) {
    std::vector<uint32_t> words = Decode(c.Space, c.Width, c.Bits, c.Data, c.Extra);
    ASSERT_EQ(words.size(), c.Expected.size()) << c.Name;
    for (size_t x = 0; x < words.size(); ++x)
      ExpectRGB(words[x], c.Expected[x][0], c.Expected[x][1], c.Expected[x][2], 2,
                c.Name + std::string(" pixel ") + std::to_string(x));
  }
}

TEST_F(TICCTest, IndexedPalettesOverProfiles) {
  const int l64 = SRGBByte(64 / 255.0), l128 = SRGBByte(128 / 255.0);
  TPDFArray* grey = Arena.Decode("[/Indexed]")->AsArray();
  grey->Add(ICCBased(GreyProfile(1.0), 1));
  // This is the highest valid index, not a count: the palette has two entries, so index 7 in the
  // data below is out of range.
  grey->Add(Arena.NewNumeric(1));
  // Palette bytes are samples of the base space, so they go through the profile too: 0x40 shows as
  // 137, not 64.
  grey->Add(Arena.NewString(std::string("\x40\x80", 2)));
  std::vector<uint32_t> words = Decode(grey, 3, 8, std::string("\x00\x01\x07", 3));
  ASSERT_EQ(words.size(), 3u);
  ExpectRGB(words[0], l64, l64, l64, 2, "entry 0");
  ExpectRGB(words[1], l128, l128, l128, 2, "entry 1");
  ExpectRGB(words[2], l128, l128, l128, 2, "beyond hival: the last entry");

  TPDFArray* rgb = Arena.Decode("[/Indexed]")->AsArray();
  rgb->Add(ICCBased(LinearRGBProfile(), 3));
  rgb->Add(Arena.NewNumeric(1));
  rgb->Add(Arena.NewString(std::string("\xFF\x00\x00\x40\x40\x40", 6)));
  // One bit per index: 0x40 is 01000000, so the first pixel takes entry 0 and the second entry 1.
  words = Decode(rgb, 2, 1, std::string("\x40", 1));
  ASSERT_EQ(words.size(), 2u);
  ExpectRGB(words[0], 255, 0, 0, 2, "red");
  ExpectRGB(words[1], l64, l64, l64, 2, "grey");
}

TEST_F(TICCTest, FallBackToTheAlternateSpace) {
  const std::string linearGrey = GreyProfile(1.0);
  // Without an /Alternate the component count decides how samples show: one as grey, three as RGB.
  // In the case naming /DeviceGray, /N is 3 but a pixel is a single byte, so the alternate sets
  // the layout. The oversized profile is padded by 17 MiB, the last one by 4096 bytes, and that
  // last one must still convert, giving 188.
  const struct {
    const char* Name;
    TPDFObject* Space;
    bool Ignore;
    int Width;
    std::string Data;
    std::vector<std::array<int, 3>> Expected;
  } cases[] = {
      {"profiles ignored", ICCBased(linearGrey, 1), true, 1, "\x80", {{128, 128, 128}}},
      {"damaged profile",
       ICCBased("not a profile at all, only some bytes", 1),
       false,
       1,
       "\x80",
       {{128, 128, 128}}},
      {"empty profile", ICCBased("", 1), false, 1, "\x80", {{128, 128, 128}}},
      // A grey profile in a three-component space: the samples show as RGB.
      {"profile of another space",
       ICCBased(linearGrey, 3),
       false,
       1,
       "\x80\x40\x20",
       {{128, 64, 32}}},
      {"the alternate named",
       ICCBased(linearGrey, 3, "/DeviceGray"),
       false,
       1,
       "\x80",
       {{128, 128, 128}}},
      // Past the size bound the profile is not read, though it would open.
      {"larger than the bound",
       ICCBased(linearGrey + std::string(17 << 20, '\0'), 1),
       false,
       1,
       "\x80",
       {{128, 128, 128}}},
      {"padded within the bound",
       ICCBased(linearGrey + std::string(4096, '\0'), 1),
       false,
       1,
       "\x80",
       {{SRGBByte(128 / 255.0), SRGBByte(128 / 255.0), SRGBByte(128 / 255.0)}}},
  };
  for (const auto& c : cases) {
    std::vector<uint32_t> words = Decode(c.Space, c.Width, 8, c.Data, "", c.Ignore);
    ASSERT_EQ(words.size(), c.Expected.size()) << c.Name;
    // The tolerance is 0 because device samples must come through unchanged.
    for (size_t x = 0; x < words.size(); ++x)
      ExpectRGB(words[x], c.Expected[x][0], c.Expected[x][1], c.Expected[x][2], 0, c.Name);
  }
}

TEST_F(TICCTest, TransformsAreMadeOncePerProfile) {
  TPDFStream* linear = Stream("<< /N 1 >>", GreyProfile(1.0));
  TPDFStream* damaged = Stream("<< /N 1 >>", "junk");
  auto first = Cache.Transform(linear, 1, false);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->Components(), 1);
  EXPECT_FALSE(first->SixteenBit());
  // Compares the transforms themselves: the second request must return the same object, not an
  // equal one.
  EXPECT_EQ(Cache.Transform(linear, 1, false), first);
  auto sixteen = Cache.Transform(linear, 1, true);
  ASSERT_TRUE(sixteen);
  EXPECT_NE(sixteen, first);
  EXPECT_FALSE(Cache.Transform(linear, 3, false));  // a grey profile for RGB samples
  EXPECT_FALSE(Cache.Transform(damaged, 1, false));
  EXPECT_FALSE(Cache.Transform(damaged, 1, false));
  // One entry per stream, component count and depth asked for: linear as 1 at 8 bits, as 1 at 16
  // bits and as 3, plus damaged. The repeated request for damaged adds none, so a bad profile is
  // not opened again for every image.
  EXPECT_EQ(Cache.Size(), 4u);  // failures are kept too
  EXPECT_FALSE(Cache.Transform(nullptr, 1, false));
  // Convert counts pixels, not bytes: two grey samples fill six output bytes, so out[0] belongs to
  // the first pixel and out[5] to the second.
  const uint8_t in[2] = {0, 255};
  uint8_t out[6];
  first->Convert(in, out, 2);
  EXPECT_EQ(out[0], 0);
  EXPECT_EQ(out[5], 255);

  // Images decoded with the same cache share its transform; the cache stays bounded.
  TPDFICCTransformCache shared{TPDFLimits{}};
  // Every pass builds a new stream, so the entries follow the stream and not the gamma it was made
  // with. The loop after it reuses one array and adds a single entry.
  for (int i = 0; i < 3; ++i)
    Decode(ICCBased(GreyProfile(1.0), 1), 1, 8, "\x80", "", false, &shared);
  EXPECT_EQ(shared.Size(), 3u);  // three streams
  TPDFArray* one = ICCBased(GreyProfile(1.0), 1);
  for (int i = 0; i < 3; ++i) Decode(one, 1, 8, "\x80", "", false, &shared);
  EXPECT_EQ(shared.Size(), 4u);
  TPDFICCTransformCache bounded{TPDFLimits{}};
  // Goes five past the limit with distinct streams, so the bound is really reached. Which entries
  // remain is not checked.
  for (size_t i = 0; i < TPDFLimits{}.MaxICCTransforms + 5; ++i) {
    auto transform = bounded.Transform(Stream("<< /N 1 >>", GreyProfile(1.0)), 1, false);
    EXPECT_TRUE(transform);  // made and used even when no longer kept
  }
  EXPECT_EQ(bounded.Size(), TPDFLimits{}.MaxICCTransforms);
}

TEST(RenderICC, ImagesUseTheirProfilePageColoursTheAlternate) {
  // The same ICCBased space for an image (left half) and a fill (right half): the image
  // goes through the linear grey profile, the fill through its alternate, DeviceGray.
  const std::string profile = GreyProfile(1.0);
  tessaly_test::OnePage page;
  // The q and Q keep the image's scaling away from the fill, whose rectangle is given in page
  // units. The fill's 0.50196 is 128/255, the same value as the image's one sample.
  page.Content = "q 100 0 0 100 0 0 cm /Im Do Q /CS0 cs 0.50196 sc 100 0 100 100 re f";
  page.Resources = "<< /ColorSpace << /CS0 [/ICCBased 5 0 R] >> /XObject << /Im 6 0 R >> >>";
  // Order matters: the resources refer to the profile as object 5 and the image as object 6, so
  // these two must stay in this sequence.
  page.Objects = {
      "<< /N 1 /Length " + std::to_string(profile.size()) + " >>\nstream\n" + profile +
          "\nendstream",
      "<< /Type /XObject /Subtype /Image /Width 1 /Height 1 /BitsPerComponent 8 /ColorSpace /CS0 "
      "/Length 1 >>\n"
      "stream\n\x80\nendstream",
  };
  tessaly_test::Picture picture = tessaly_test::RenderBMP(tessaly_test::OnePagePdf(page));
  ASSERT_TRUE(picture.Valid());
  // Both colours are grey, so the low byte alone is enough. The points lie in the middle of each
  // half, away from the edge at 100. About 188 against exactly 128 shows which path each one took.
  const int image = int(picture.At(50, 50) & 0xFF), fill = int(picture.At(150, 50) & 0xFF);
  EXPECT_NEAR(image, SRGBByte(128 / 255.0), 2);
  EXPECT_EQ(fill, 128);
}

}  // namespace
}  // namespace tessaly
