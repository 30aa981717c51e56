#include "render/DovudiPDFLibraryImageDecoder.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>

#include "core/DovudiPDFLibraryFilterPipeline.h"
#include "core/DovudiPDFLibraryFilters.h"
#include "render/DovudiPDFLibraryCCITTDecoder.h"
#include "render/DovudiPDFLibraryColorSpace.h"
#include "render/DovudiPDFLibraryDCTDecoder.h"
#include "render/DovudiPDFLibraryICCProfiles.h"
#include "render/DovudiPDFLibraryJBIG2Decoder.h"
#include "render/DovudiPDFLibraryJPXDecoder.h"

namespace tessaly {
namespace {

// True when width x height exceeds `limit`, without overflowing.
bool MoreThan(uint64_t width, uint64_t height, uint64_t limit) {
  return height != 0 && width > limit / height;
}

// ------------------------------------------------------------------ the dictionary

// An entry by its full key or, for inline images, its abbreviation; references followed.
TPDFObject* Entry(const TPDFDictionary* dict, std::string_view key,
                  std::string_view abbreviation = {}) {
  TPDFObject* value = dict->FindValueByKeyName(key);
  if (!value && !abbreviation.empty()) value = dict->FindValueByKeyName(abbreviation);
  return value ? value->Resolve() : nullptr;
}

int IntEntry(const TPDFDictionary* dict, std::string_view key, std::string_view abbreviation,
             int fallback) {
  TPDFObject* value = Entry(dict, key, abbreviation);
  return value && value->IsNumeric() ? value->AsNumeric()->AsInteger() : fallback;
}

bool BoolEntry(const TPDFDictionary* dict, std::string_view key, std::string_view abbreviation) {
  TPDFObject* value = Entry(dict, key, abbreviation);
  return value && value->IsBoolean() && value->AsBoolean()->FValue;
}

// The numbers of an array; empty when it is not an array of numbers only.
std::vector<double> Numbers(TPDFObject* value) {
  std::vector<double> numbers;
  TPDFArray* array = value ? value->AsArray() : nullptr;
  if (!array) return numbers;
  for (TPDFObject* item : array->Items) {
    TPDFObject* number = item ? item->Resolve() : nullptr;
    if (!number || !number->IsNumeric()) return {};
    numbers.push_back(number->AsNumeric()->FValue);
  }
  return numbers;
}

// ------------------------------------------------------------------ filters

// The general filters go through the core; the last, image, filter to its codec.
struct TFilterPlan {
  std::vector<TPDFFilterStep> General;
  std::string ImageFilter;  // full name, empty for stored samples
  TPDFDictionary* ImageParms = nullptr;
  std::string Unsupported;  // a filter no decoder here knows
};

std::string FullFilterName(const std::string& name) {
  static const std::pair<const char*, const char*> kAbbreviations[] = {
      {"AHx", "ASCIIHexDecode"}, {"A85", "ASCII85Decode"},  {"LZW", "LZWDecode"},
      {"Fl", "FlateDecode"},     {"RL", "RunLengthDecode"}, {"CCF", "CCITTFaxDecode"},
      {"DCT", "DCTDecode"},
  };
  for (const auto& [shortName, fullName] : kAbbreviations)
    if (name == shortName) return fullName;
  return name;
}

bool IsGeneralFilter(const std::string& name) {
  return name == "ASCIIHexDecode" || name == "ASCII85Decode" || name == "LZWDecode" ||
         name == "FlateDecode" || name == "RunLengthDecode";
}

bool IsImageFilter(const std::string& name) {
  return name == "DCTDecode" || name == "JPXDecode" || name == "JBIG2Decode" ||
         name == "CCITTFaxDecode";
}

void ReadPredictor(TPDFDictionary* parms, TPDFFilterStep& step) {
  if (!parms) return;
  step.HasParms = true;
  step.Parms.Predictor = parms->IntValue("Predictor", 1);
  step.Parms.Colors = parms->IntValue("Colors", 1);
  step.Parms.BitsPerComponent = parms->IntValue("BitsPerComponent", 8);
  step.Parms.Columns = parms->IntValue("Columns", 1);
  step.Parms.EarlyChange = parms->IntValue("EarlyChange", 1);
}

TFilterPlan PlanFilters(const TPDFDictionary* dict) {
  TFilterPlan plan;
  std::vector<TPDFObject*> names;
  TPDFObject* filter = Entry(dict, "Filter");
  // /F of an image XObject names an external file; only inline images abbreviate Filter.
  if (!filter) {
    TPDFObject* abbreviated = Entry(dict, "F");
    if (abbreviated && (abbreviated->IsName() || abbreviated->IsArray())) filter = abbreviated;
  }
  if (!filter) return plan;
  if (filter->IsName()) names.push_back(filter);
  if (TPDFArray* array = filter->AsArray()) names = array->Items;
  TPDFObject* parmsValue = Entry(dict, "DecodeParms", "DP");
  for (size_t i = 0; i < names.size(); ++i) {
    TPDFObject* nameObject = names[i] ? names[i]->Resolve() : nullptr;
    if (!nameObject || !nameObject->IsName()) {
      plan.Unsupported = "a filter that is not a name";
      return plan;
    }
    const std::string name = FullFilterName(nameObject->AsName()->FValue);
    TPDFDictionary* parms = nullptr;
    if (parmsValue && parmsValue->IsDictionary() && i == 0) parms = parmsValue->AsDictionary();
    if (TPDFArray* list = parmsValue ? parmsValue->AsArray() : nullptr) {
      TPDFObject* item = list->Item(i) ? list->Item(i)->Resolve() : nullptr;
      if (item && item->IsDictionary()) parms = item->AsDictionary();
    }
    // Stream data reaches here decrypted, so a Crypt step has nothing left to undo.
    if (name == "Crypt") continue;
    if (IsImageFilter(name)) {
      // Filters after an image filter would work on pixels; none are ever written so.
      plan.ImageFilter = name;
      plan.ImageParms = parms;
      return plan;
    }
    if (!IsGeneralFilter(name)) {
      plan.Unsupported = name;
      return plan;
    }
    TPDFFilterStep step;
    step.Name = name;
    ReadPredictor(parms, step);
    plan.General.push_back(std::move(step));
  }
  return plan;
}

// ------------------------------------------------------------------ rows of samples

class TStoredRows final : public TPDFImageRows {
 public:
  explicit TStoredRows(std::string_view data) : FData(data) {}
  bool ReadRow(uint8_t* row) override {
    const size_t count = RowBytes();
    // A row the data holds only some bytes of is left out with the ones after it.
    if (FData.size() - FOffset < count) return false;
    std::memcpy(row, FData.data() + FOffset, count);
    FOffset += count;
    return true;
  }

 private:
  std::string_view FData;
  size_t FOffset = 0;
};

// Fax rows of Columns bits, cut or padded (white) to the image's width.
class TFaxRows final : public TPDFImageRows {
 public:
  TFaxRows(std::string_view data, const TPDFCCITTParams& params, const TPDFLimits& limits)
      : FDecoder(data, params, limits), FWhite(!params.BlackIs1) {
    FRow.resize(FDecoder.RowBytes());
  }
  bool ReadRow(uint8_t* row) override {
    if (FRow.empty() || !FDecoder.DecodeRow(FRow.data())) return false;
    const size_t count = RowBytes();
    if (FRow.size() >= count) {
      std::memcpy(row, FRow.data(), count);
    } else {
      std::memset(row, FWhite ? 0xFF : 0x00, count);
      std::memcpy(row, FRow.data(), FRow.size());
    }
    return true;
  }

 private:
  TPDFCCITTDecoder FDecoder;
  bool FWhite;
  std::vector<uint8_t> FRow;
};

// Unpacks `count` samples of `bits` bits (big-endian for 16) into values.
void UnpackSamples(const uint8_t* row, size_t count, int bits, uint16_t* out) {
  switch (bits) {
    case 8:
      for (size_t i = 0; i < count; ++i) out[i] = row[i];
      return;
    case 16:
      for (size_t i = 0; i < count; ++i) out[i] = uint16_t(row[2 * i] << 8 | row[2 * i + 1]);
      return;
    default: {
      const unsigned mask = (1u << bits) - 1;
      size_t i = 0;
      for (size_t byte = 0; i < count; ++byte) {
        const unsigned value = row[byte];
        for (int shift = 8 - bits; shift >= 0 && i < count; shift -= bits)
          out[i++] = uint16_t((value >> shift) & mask);
      }
    }
  }
}

// ------------------------------------------------------------------ samples to pixels

inline void StoreWord(uint8_t* out, size_t index, uint32_t word) {
  std::memcpy(out + index * 4, &word, 4);
}
inline uint32_t LoadWord(const uint8_t* in, size_t index) {
  uint32_t word;
  std::memcpy(&word, in + index * 4, 4);
  return word;
}

uint8_t ToByte(double value) {
  // NaN fails both comparisons and lands on 0.
  if (!(value > 0)) return 0;
  if (value >= 1) return 255;
  return uint8_t(value * 255 + 0.5);
}

uint32_t OpaqueWord(const double* rgb) {
  return 0xFF000000u | uint32_t(ToByte(rgb[0])) << 16 | uint32_t(ToByte(rgb[1])) << 8 |
         ToByte(rgb[2]);
}

// The grey level of a colour word (exact for grey colours).
uint8_t GreyOf(uint32_t word) {
  return uint8_t(
      (((word >> 16) & 0xFF) * 77 + ((word >> 8) & 0xFF) * 150 + (word & 0xFF) * 29 + 128) >> 8);
}

uint8_t Scale255(unsigned value, unsigned by) { return uint8_t((value * by + 127) / 255); }

uint32_t ScaleWord(uint32_t word, unsigned by) {
  return uint32_t(Scale255(word >> 24, by)) << 24 |
         uint32_t(Scale255((word >> 16) & 0xFF, by)) << 16 |
         uint32_t(Scale255((word >> 8) & 0xFF, by)) << 8 | Scale255(word & 0xFF, by);
}

enum class TPixelOutput {
  Colour,    // ARGB words
  Coverage,  // one byte per pixel: 255 where a stencil paints (or a /Mask shows the image)
  Grey,      // one byte per pixel: the colour's grey level (a soft mask's opacity)
};

// CMYK images of fewer pixels convert through the colour space as the others do: the
// table of planes would cost them more than it saves.
constexpr uint64_t kMinPixelsForCMYKPlanes = uint64_t(1) << 16;

// The ICC profile an image's samples are converted through, when it has one and its
// profiles are not ignored.
struct TICCSource {
  TPDFICCTransformCache* Cache = nullptr;
  TPDFStream* Profile = nullptr;
  bool IndexedBase = false;  // the profile is the base space's of an Indexed space
};

// Turns rows of samples into pixels: /Decode, the colour space (or an ICC profile), a
// colour key and an opacity component of the data. The common kinds go through tables
// built once per image rather than through the colour space for every pixel.
class TPixelConverter {
 public:
  bool Prepare(const TPDFImageRows& rows, const TPDFColorSpace* space,
               const std::vector<double>& decode, const std::vector<int>& colorKey,
               TPixelOutput output, const TICCSource& icc, std::string& error);
  int BytesPerPixel() const { return FOutput == TPixelOutput::Colour ? 4 : 1; }
  // Whether every pixel comes out opaque grey, so one channel can stand for all.
  bool GivesOpaqueGrey() const {
    return FPath == TPath::Lookup && FLookupIsGrey && FColorKey.empty() && FAlpha < 0;
  }
  void Convert(const uint8_t* samples, uint8_t* out);

 private:
  enum class TPath { Stencil, Lookup, DirectRGB, ChannelTables, ICC, CMYK, Generic };
  bool PrepareICC(const TPDFColorSpace& space, const TICCSource& icc, int maxSample,
                  bool defaultDecode);
  void FinishLookup();
  void ConvertICC(const uint8_t* samples, uint8_t* words);
  void ConvertCMYK(const uint8_t* samples, uint8_t* words);
  void ConvertWords(const uint8_t* samples, uint8_t* words);
  void ConvertGeneric(const uint8_t* samples, uint8_t* words);
  void ConvertStencil(const uint8_t* samples, uint8_t* out) const;
  void ApplyColorKey(const uint8_t* samples, uint8_t* words);

  TPixelOutput FOutput = TPixelOutput::Colour;
  TPath FPath = TPath::Generic;
  const TPDFColorSpace* FSpace = nullptr;
  size_t FWidth = 0;
  int FComponents = 1;  // colour components
  int FBits = 8;
  int FAlpha = -1;  // the data's opacity component
  int FSamplesPerPixel = 1;
  std::vector<double> FDecodeLow, FDecodeStep;  // value = low + sample * step
  std::vector<uint32_t> FLookup;                // Lookup: a word for each sample value
  std::vector<uint8_t> FGreyLookup;             // the same as grey levels, for Grey output
  bool FLookupIsGrey = false;
  std::vector<uint8_t> FChannels[3];  // ChannelTables: a byte for each sample value
  uint8_t FCoverage[2] = {255, 0};    // Stencil: coverage of samples 0 and 1
  std::vector<int> FColorKey;
  // ICC: the transform, and for samples it does not take as stored, 16-bit values for
  // each component's sample values (component-major).
  std::shared_ptr<const TPDFICCTransform> FICC;
  std::vector<uint16_t> FICCTables, FICCSamples;
  std::vector<uint8_t> FICCRGB;
  // CMYK: the decoded inks of each sample value, and the ink table's first step for each
  // pair of yellow and black samples, made as pixels need it (the colour manager's own
  // two steps, so that the colours are exactly those of page content).
  std::vector<double> FInks[4];
  std::unique_ptr<TPDFCMYKPlane[]> FPlanes;
  std::vector<uint8_t> FPlaneMade;
  // Generic: recent colours by their samples.
  struct TCacheEntry {
    uint64_t Key = 0;
    uint32_t Word = 0;
    bool Used = false;
  };
  std::vector<TCacheEntry> FCache;
  std::vector<uint16_t> FUnpacked;
  std::vector<uint8_t> FColourSamples, FAlphaSamples, FWords;
};

bool TPixelConverter::Prepare(const TPDFImageRows& rows, const TPDFColorSpace* space,
                              const std::vector<double>& decode, const std::vector<int>& colorKey,
                              TPixelOutput output, const TICCSource& icc, std::string& error) {
  FOutput = output;
  FSpace = space;
  FWidth = size_t(rows.Width);
  FBits = rows.Bits;
  FSamplesPerPixel = rows.Components;
  FAlpha = rows.AlphaComponent;
  FComponents = FAlpha >= 0 ? rows.Components - 1 : rows.Components;
  if (FAlpha >= 0 && (FAlpha != FComponents || FBits != 8)) {
    error = "image opacity component is not last or not 8-bit";
    return false;
  }
  const int maxSample = (1 << FBits) - 1;
  if (output == TPixelOutput::Coverage) {
    if (FComponents != 1 || (FBits != 1 && FBits != 8)) {
      error = "stencil mask samples are not of one bit";
      return false;
    }
    // A stencil paints where its decoded sample is 0.
    const double low = decode.size() == 2 ? decode[0] : 0,
                 high = decode.size() == 2 ? decode[1] : 1;
    FCoverage[0] = low < 0.5 ? 255 : 0;
    FCoverage[1] = high < 0.5 ? 255 : 0;
    FPath = TPath::Stencil;
    return true;
  }
  if (!space || space->Components() != FComponents) {
    error = "image colour space does not match its samples";
    return false;
  }
  FDecodeLow.resize(size_t(FComponents));
  FDecodeStep.resize(size_t(FComponents));
  bool defaultDecode = true;
  for (int c = 0; c < FComponents; ++c) {
    double low, high, defaultLow, defaultHigh;
    space->DefaultDecode(c, FBits, defaultLow, defaultHigh);
    low = defaultLow;
    high = defaultHigh;
    if (decode.size() == size_t(FComponents) * 2) {
      low = decode[size_t(c) * 2];
      high = decode[size_t(c) * 2 + 1];
    }
    defaultDecode = defaultDecode && low == defaultLow && high == defaultHigh;
    FDecodeLow[size_t(c)] = low;
    FDecodeStep[size_t(c)] = (high - low) / maxSample;
  }
  if (colorKey.size() == size_t(FComponents) * 2) FColorKey = colorKey;

  const std::string& family = space->Family();
  if (PrepareICC(*space, icc, maxSample, defaultDecode)) {
    // The profile converts (FPath is Lookup or ICC).
  } else if (FComponents == 1) {
    // Grey, Indexed, Separation...: every sample value's colour, once.
    FLookup.resize(size_t(maxSample) + 1);
    double rgb[3];
    for (int s = 0; s <= maxSample; ++s) {
      const double value = FDecodeLow[0] + s * FDecodeStep[0];
      space->ToRGB(&value, rgb);
      FLookup[size_t(s)] = OpaqueWord(rgb);
    }
    FinishLookup();
  } else if (family == "DeviceCMYK" && FComponents == 4 && FBits <= 8 &&
             space->Manager().FixedGamma() &&
             uint64_t(rows.Width) * uint64_t(rows.Height) >= kMinPixelsForCMYKPlanes) {
    const size_t values = size_t(maxSample) + 1;
    for (size_t c = 0; c < 4; ++c) {
      FInks[c].resize(values);
      for (size_t s = 0; s < values; ++s) FInks[c][s] = FDecodeLow[c] + double(s) * FDecodeStep[c];
    }
    // Default-initialised: only the pages of planes that are made get touched.
    FPlanes.reset(new TPDFCMYKPlane[values * values]);
    FPlaneMade.assign(values * values, 0);
    FPath = TPath::CMYK;
  } else if (family == "DeviceRGB" && FBits == 8 && defaultDecode) {
    FPath = TPath::DirectRGB;
  } else if (family == "DeviceRGB") {
    // Device RGB is its own colour: each channel through its own table, rounded as the
    // colour space rounds.
    for (int c = 0; c < 3; ++c) FChannels[c].resize(size_t(maxSample) + 1);
    for (int s = 0; s <= maxSample; ++s) {
      double values[3], rgb[3];
      for (int c = 0; c < 3; ++c) values[c] = FDecodeLow[size_t(c)] + s * FDecodeStep[size_t(c)];
      space->ToRGB(values, rgb);
      for (int c = 0; c < 3; ++c) FChannels[c][size_t(s)] = ToByte(rgb[c]);
    }
    FPath = TPath::ChannelTables;
  } else {
    FPath = TPath::Generic;
    FCache.resize(4096);
  }
  FUnpacked.resize(FWidth * size_t(FComponents));
  if (FOutput == TPixelOutput::Grey || FAlpha >= 0) FWords.resize(FWidth * 4);
  if (FAlpha >= 0) {
    FColourSamples.resize(FWidth * size_t(FComponents));
    FAlphaSamples.resize(FWidth);
  }
  return true;
}

void TPixelConverter::FinishLookup() {
  FLookupIsGrey = std::all_of(FLookup.begin(), FLookup.end(), [](uint32_t word) {
    return (word >> 16 & 0xFF) == (word & 0xFF) && (word >> 8 & 0xFF) == (word & 0xFF);
  });
  if (FOutput == TPixelOutput::Grey) {
    FGreyLookup.resize(FLookup.size());
    for (size_t i = 0; i < FLookup.size(); ++i) FGreyLookup[i] = GreyOf(FLookup[i]);
  }
  FPath = TPath::Lookup;
}

// Sets the conversion up through the image's ICC profile; false (and nothing changed)
// when there is none or it cannot be used, so that the colour space converts instead.
bool TPixelConverter::PrepareICC(const TPDFColorSpace& space, const TICCSource& icc, int maxSample,
                                 bool defaultDecode) {
  if (!icc.Cache || !icc.Profile) return false;
  const auto opaque = [](const uint8_t* rgb) {
    return 0xFF000000u | uint32_t(rgb[0]) << 16 | uint32_t(rgb[1]) << 8 | rgb[2];
  };
  if (icc.IndexedBase) {
    // The palette's entries through the profile, once; the samples pick entries.
    const auto* indexed = dynamic_cast<const TPDFIndexedColorSpace*>(&space);
    if (!indexed || FComponents != 1 || indexed->LastEntry() < 0) return false;
    auto transform = icc.Cache->Transform(icc.Profile, indexed->Base().Components(), false);
    if (!transform) return false;
    const size_t entries = size_t(indexed->LastEntry()) + 1;
    std::vector<uint8_t> palette(entries * 3);
    transform->Convert(indexed->Lookup().data(), palette.data(), entries);
    FLookup.resize(size_t(maxSample) + 1);
    for (int s = 0; s <= maxSample; ++s) {
      const double index = std::nearbyint(FDecodeLow[0] + s * FDecodeStep[0]);
      const size_t entry = index > 0 ? std::min(size_t(std::min(index, 256.0)), entries - 1) : 0;
      FLookup[size_t(s)] = opaque(&palette[entry * 3]);
    }
    FinishLookup();
    return true;
  }
  // Samples the transform cannot take as stored become 16-bit values of the decoded
  // components (0..1 for grey, RGB and CMYK).
  const bool direct = FBits == 8 && defaultDecode && FComponents > 1;
  auto transform = icc.Cache->Transform(icc.Profile, FComponents, !direct);
  if (!transform || transform->Components() != space.Components()) return false;
  if (!direct) {
    const size_t values = size_t(maxSample) + 1;
    FICCTables.resize(size_t(FComponents) * values);
    for (size_t c = 0; c < size_t(FComponents); ++c) {
      for (size_t s = 0; s < values; ++s) {
        const double v = FDecodeLow[c] + double(s) * FDecodeStep[c];
        FICCTables[c * values + s] =
            uint16_t(std::nearbyint((v > 0 ? (v < 1 ? v : 1) : 0) * 65535));
      }
    }
  }
  if (FComponents == 1) {
    // Every grey sample value through the profile at once.
    std::vector<uint8_t> rgb(FICCTables.size() * 3);
    transform->Convert(FICCTables.data(), rgb.data(), FICCTables.size());
    FLookup.resize(FICCTables.size());
    for (size_t s = 0; s < FLookup.size(); ++s) FLookup[s] = opaque(&rgb[s * 3]);
    FICCTables.clear();
    FinishLookup();
    return true;
  }
  FICC = std::move(transform);
  FICCRGB.resize(FWidth * 3);
  if (!direct) FICCSamples.resize(FWidth * size_t(FComponents));
  FPath = TPath::ICC;
  return true;
}

void TPixelConverter::ConvertICC(const uint8_t* samples, uint8_t* words) {
  const void* input = samples;
  if (!FICCTables.empty()) {
    const size_t n = size_t(FComponents), values = FICCTables.size() / n;
    UnpackSamples(samples, FWidth * n, FBits, FUnpacked.data());
    for (size_t x = 0; x < FWidth; ++x) {
      for (size_t c = 0; c < n; ++c)
        FICCSamples[x * n + c] = FICCTables[c * values + FUnpacked[x * n + c]];
    }
    input = FICCSamples.data();
  }
  FICC->Convert(input, FICCRGB.data(), FWidth);
  for (size_t x = 0; x < FWidth; ++x) {
    const uint8_t* rgb = &FICCRGB[x * 3];
    StoreWord(words, x, 0xFF000000u | uint32_t(rgb[0]) << 16 | uint32_t(rgb[1]) << 8 | rgb[2]);
  }
}

void TPixelConverter::ConvertCMYK(const uint8_t* samples, uint8_t* words) {
  const size_t values = FInks[0].size();
  if (FBits != 8) UnpackSamples(samples, FWidth * 4, FBits, FUnpacked.data());
  uint32_t previousSamples = 0, previousWord = 0;
  for (size_t x = 0; x < FWidth; ++x) {
    size_t c, m, y, k;
    if (FBits == 8) {
      const uint8_t* pixel = samples + x * 4;
      // Runs of one colour (flat areas) convert once.
      uint32_t packed;
      std::memcpy(&packed, pixel, 4);
      if (x > 0 && packed == previousSamples) {
        StoreWord(words, x, previousWord);
        continue;
      }
      previousSamples = packed;
      c = pixel[0], m = pixel[1], y = pixel[2], k = pixel[3];
    } else {
      const uint16_t* pixel = &FUnpacked[x * 4];
      c = pixel[0], m = pixel[1], y = pixel[2], k = pixel[3];
    }
    const size_t key = y * values + k;
    if (!FPlaneMade[key]) {
      FPlanes[key] = TPDFSimpleColorManager::CMYKPlane(FInks[2][y], FInks[3][k]);
      FPlaneMade[key] = 1;
    }
    const TPDFColorValue color = TPDFSimpleColorManager::PackRGB(
        TPDFSimpleColorManager::CMYKInPlane(FPlanes[key], FInks[0][c], FInks[1][m]));
    previousWord = 0xFF000000u | uint32_t(ColorRed(color)) << 16 |
                   uint32_t(ColorGreen(color)) << 8 | ColorBlue(color);
    StoreWord(words, x, previousWord);
  }
}

void TPixelConverter::ConvertStencil(const uint8_t* samples, uint8_t* out) const {
  if (FBits == 8) {
    for (size_t x = 0; x < FWidth; ++x) out[x] = FCoverage[samples[x] >= 128 ? 1 : 0];
    return;
  }
  for (size_t x = 0; x < FWidth; ++x) out[x] = FCoverage[(samples[x >> 3] >> (7 - (x & 7))) & 1];
}

void TPixelConverter::ConvertGeneric(const uint8_t* samples, uint8_t* words) {
  const size_t n = size_t(FComponents);
  UnpackSamples(samples, FWidth * n, FBits, FUnpacked.data());
  // Samples that fit 64 bits are a cache key; photographs repeat colours less than
  // drawings, but even they hit often enough to pay for the lookup.
  const bool keyed = int(n) * FBits <= 64;
  double components[kMaxColorComponents];
  double rgb[3];
  uint32_t previous = 0;
  const uint16_t* previousSamples = nullptr;
  for (size_t x = 0; x < FWidth; ++x) {
    const uint16_t* pixel = &FUnpacked[x * n];
    if (previousSamples && std::equal(pixel, pixel + n, previousSamples)) {
      StoreWord(words, x, previous);
      continue;
    }
    TCacheEntry* entry = nullptr;
    if (keyed) {
      uint64_t key = 0;
      for (size_t c = 0; c < n; ++c) key = key << FBits | pixel[c];
      entry = &FCache[size_t((key * 0x9E3779B97F4A7C15ull) >> 52)];
      if (entry->Used && entry->Key == key) {
        previous = entry->Word;
        previousSamples = pixel;
        StoreWord(words, x, previous);
        continue;
      }
      entry->Key = key;
    }
    for (size_t c = 0; c < n; ++c) components[c] = FDecodeLow[c] + pixel[c] * FDecodeStep[c];
    FSpace->ToRGB(components, rgb);
    previous = OpaqueWord(rgb);
    previousSamples = pixel;
    if (entry) {
      entry->Word = previous;
      entry->Used = true;
    }
    StoreWord(words, x, previous);
  }
}

void TPixelConverter::ConvertWords(const uint8_t* samples, uint8_t* words) {
  switch (FPath) {
    case TPath::Lookup:
      if (FBits == 8) {
        for (size_t x = 0; x < FWidth; ++x) StoreWord(words, x, FLookup[samples[x]]);
      } else if (FBits == 16) {
        for (size_t x = 0; x < FWidth; ++x)
          StoreWord(words, x, FLookup[size_t(samples[2 * x] << 8 | samples[2 * x + 1])]);
      } else {
        UnpackSamples(samples, FWidth, FBits, FUnpacked.data());
        for (size_t x = 0; x < FWidth; ++x) StoreWord(words, x, FLookup[FUnpacked[x]]);
      }
      break;
    case TPath::DirectRGB:
      for (size_t x = 0; x < FWidth; ++x) {
        const uint8_t* p = samples + x * 3;
        StoreWord(words, x, 0xFF000000u | uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2]);
      }
      break;
    case TPath::ChannelTables:
      UnpackSamples(samples, FWidth * 3, FBits, FUnpacked.data());
      for (size_t x = 0; x < FWidth; ++x) {
        const uint16_t* p = &FUnpacked[x * 3];
        StoreWord(words, x,
                  0xFF000000u | uint32_t(FChannels[0][p[0]]) << 16 |
                      uint32_t(FChannels[1][p[1]]) << 8 | FChannels[2][p[2]]);
      }
      break;
    case TPath::ICC:
      ConvertICC(samples, words);
      break;
    case TPath::CMYK:
      ConvertCMYK(samples, words);
      break;
    default:
      ConvertGeneric(samples, words);
  }
}

// Pixels whose every raw sample lies in the key's ranges are not painted.
void TPixelConverter::ApplyColorKey(const uint8_t* samples, uint8_t* words) {
  const size_t n = size_t(FComponents);
  UnpackSamples(samples, FWidth * n, FBits, FUnpacked.data());
  for (size_t x = 0; x < FWidth; ++x) {
    bool masked = true;
    for (size_t c = 0; c < n && masked; ++c) {
      const int value = FUnpacked[x * n + c];
      masked = value >= FColorKey[c * 2] && value <= FColorKey[c * 2 + 1];
    }
    if (masked) StoreWord(words, x, 0);
  }
}

void TPixelConverter::Convert(const uint8_t* samples, uint8_t* out) {
  if (FPath == TPath::Stencil) {
    ConvertStencil(samples, out);
    return;
  }
  if (!FGreyLookup.empty() && FColorKey.empty() && FAlpha < 0) {
    if (FBits == 8) {
      for (size_t x = 0; x < FWidth; ++x) out[x] = FGreyLookup[samples[x]];
    } else {
      UnpackSamples(samples, FWidth, FBits, FUnpacked.data());
      for (size_t x = 0; x < FWidth; ++x) out[x] = FGreyLookup[FUnpacked[x]];
    }
    return;
  }
  if (FAlpha >= 0) {
    // Separate the opacity from the colour, which then converts as usual.
    const size_t n = size_t(FComponents);
    for (size_t x = 0; x < FWidth; ++x) {
      std::memcpy(&FColourSamples[x * n], samples + x * (n + 1), n);
      FAlphaSamples[x] = samples[x * (n + 1) + n];
    }
    samples = FColourSamples.data();
  }
  uint8_t* words = FWords.empty() ? out : FWords.data();
  ConvertWords(samples, words);
  if (!FColorKey.empty()) ApplyColorKey(samples, words);
  if (FAlpha >= 0) {
    for (size_t x = 0; x < FWidth; ++x)
      StoreWord(words, x, ScaleWord(LoadWord(words, x), FAlphaSamples[x]));
  }
  if (FOutput == TPixelOutput::Grey) {
    for (size_t x = 0; x < FWidth; ++x) out[x] = GreyOf(LoadWord(words, x));
  } else if (words != out) {
    std::memcpy(out, words, FWidth * 4);
  }
}

// ------------------------------------------------------------------ sampling down

// Averages blocks of factorX x factorY pixels (of 1 or 4 byte channels, colour
// premultiplied) into one; blocks at the right and bottom edges may be smaller.
class TBoxSampler {
 public:
  TBoxSampler(int sourceWidth, int factorX, int factorY, int channels, int outWidth, int outHeight,
              uint8_t* out, size_t stride)
      : FSourceWidth(sourceWidth),
        FFactorX(factorX),
        FFactorY(factorY),
        FChannels(channels),
        FOutWidth(outWidth),
        FOutHeight(outHeight),
        FOut(out),
        FStride(stride),
        FSums(size_t(outWidth) * size_t(channels), 0) {}

  void AddRow(const uint8_t* pixels) {
    if (FChannels == 4)
      Accumulate<4>(pixels);
    else
      Accumulate<1>(pixels);
    if (++FRows == FFactorY) Flush();
  }
  void Finish() {
    if (FRows > 0) Flush();
  }

 private:
  template <int Channels>
  void Accumulate(const uint8_t* pixels) {
    uint64_t* sums = FSums.data();
    int x = 0;
    for (int ox = 0; ox < FOutWidth; ++ox, sums += Channels) {
      const int end = std::min(x + FFactorX, FSourceWidth);
      for (; x < end; ++x) {
        const uint8_t* pixel = pixels + size_t(x) * Channels;
        for (int c = 0; c < Channels; ++c) sums[c] += pixel[c];
      }
    }
  }

  void Flush() {
    if (FOutRow < FOutHeight) {
      uint8_t* row = FOut + size_t(FOutRow) * FStride;
      const size_t channels = size_t(FChannels);
      for (int ox = 0; ox < FOutWidth; ++ox) {
        const int x0 = ox * FFactorX, x1 = std::min(x0 + FFactorX, FSourceWidth);
        const uint64_t count = uint64_t(x1 - x0) * uint64_t(FRows);
        for (size_t c = 0; c < channels; ++c) {
          const size_t at = size_t(ox) * channels + c;
          row[at] = uint8_t((FSums[at] + count / 2) / count);
        }
      }
    }
    std::fill(FSums.begin(), FSums.end(), 0);
    FRows = 0;
    ++FOutRow;
  }

  int FSourceWidth, FFactorX, FFactorY, FChannels, FOutWidth, FOutHeight;
  uint8_t* FOut;
  size_t FStride;
  std::vector<uint64_t> FSums;
  int FRows = 0;
  int FOutRow = 0;
};

// Integer factors that bring a source down towards the wanted size (never below it)
// and under the pixel limit (which wins).
void SamplingFactors(int width, int height, int wantedWidth, int wantedHeight, uint64_t maxPixels,
                     int& factorX, int& factorY) {
  factorX = wantedWidth > 0 ? std::max(1, width / wantedWidth) : 1;
  factorY = wantedHeight > 0 ? std::max(1, height / wantedHeight) : 1;
  maxPixels = std::max<uint64_t>(maxPixels, 1);
  auto outWidth = [&] { return (width + factorX - 1) / factorX; };
  auto outHeight = [&] { return (height + factorY - 1) / factorY; };
  // Each step shrinks the larger side; both sides are at most MaxRenderImageSide, so the
  // loop ends within that many steps.
  while (MoreThan(uint64_t(outWidth()), uint64_t(outHeight()), maxPixels)) {
    if (outWidth() >= outHeight())
      ++factorX;
    else
      ++factorY;
  }
}

// ------------------------------------------------------------------ one image's source

enum class TImageRole { Picture, SoftMask, StencilMask };

// Everything one image decodes from, kept in one place that does not move: the rows
// may point into the decoded bytes.
struct TImageSource {
  std::string Decoded;  // the general filters' output, when there were any
  std::string_view Bytes;
  std::string Globals;
  std::unique_ptr<TPDFImageRows> Rows;
  std::unique_ptr<TPDFColorSpace> Space;
  std::shared_ptr<TPDFSimpleColorManager> Manager;  // every space of the image converts through it
  TICCSource ICC;  // the image's profile (without the cache, which DecodeImage gives)
  std::vector<double> Decode;
  std::vector<int> ColorKey;
  bool IsMask = false;
};

// Undoes the general filters. The last one's output is bounded by what the image
// needs (`maxSize`): a decompression bomb stops there. Earlier steps hand on encoded
// data, which may be larger than the samples, so they have only the stream limit.
// All steps are bounded by what is left of the document's decode budget, which is
// charged with the answer as for any stream.
void ApplyGeneralFilters(const TPDFImageRequest& request, const TFilterPlan& plan,
                         const TPDFLimits& limits, uint64_t maxSize, TImageSource& source) {
  if (plan.General.empty()) {
    source.Bytes = request.Data;
    return;
  }
  TPDFStructure* arena = request.Dict->FOwner;
  uint64_t limit = limits.MaxDecodedStreamSize;
  if (arena) limit = std::min(limit, arena->DecodeBudgetLeft());
  const size_t steps =
      std::min(plan.General.size(), size_t(std::max(limits.MaxFiltersPerStream, 0)));
  std::string data(request.Data);
  for (size_t i = 0; i < steps; ++i) {
    const bool last = i + 1 == steps;
    // The last step's output is what the image needs: sized once, no regrowth or copy.
    TPDFDecodeHints hints;
    if (last) hints.ExpectedSize = maxSize;
    if (arena && arena->FDecodeInterrupt) hints.Interrupt = &arena->FDecodeInterrupt;
    data = ApplyFilterChain(std::move(data), {plan.General[i]},
                            last ? std::min(limit, maxSize) : limit, nullptr, hints);
  }
  source.Decoded = std::move(data);
  if (arena) arena->SpendDecodeBudget(source.Decoded.size());
  source.Bytes = source.Decoded;
}

// The filter output stored samples of `sampleBytes` take: PNG predictors add a tag
// byte to each of their rows, and every step's output is bounded by this.
uint64_t StoredBytes(const TFilterPlan& plan, uint64_t sampleBytes) {
  uint64_t bytes = sampleBytes;
  for (const TPDFFilterStep& step : plan.General) {
    if (!step.HasParms || step.Parms.Predictor < 10) continue;
    const TPDFFlateParms& parms = step.Parms;
    // Parameters no writer uses (and whose product could overflow) add nothing.
    if (parms.Colors <= 0 || parms.Colors > 256 || parms.BitsPerComponent <= 0 ||
        parms.BitsPerComponent > 32 || parms.Columns <= 0) {
      continue;
    }
    const uint64_t rowBytes =
        (uint64_t(parms.Colors) * uint64_t(parms.BitsPerComponent) * uint64_t(parms.Columns) + 7) /
        8;
    bytes = std::max(bytes, sampleBytes + (sampleBytes + rowBytes - 1) / rowBytes);
  }
  return bytes;
}

// A colour space named in the resources stands for its value there.
TPDFObject* NamedSpace(TPDFObject* definition, TPDFDictionary* resources) {
  definition = definition ? definition->Resolve() : nullptr;
  if (!definition || !definition->IsName() || !resources) return definition;
  TPDFObject* spaces = Entry(resources, "ColorSpace");
  TPDFObject* value = spaces && spaces->IsDictionary()
                          ? Entry(spaces->AsDictionary(), definition->AsName()->FValue)
                          : nullptr;
  return value ? value : definition;
}

// The ICC profile of an image's ICCBased space, or of the ICCBased base of its Indexed space.
TPDFStream* ImageProfile(const TPDFImageRequest& request, bool& indexedBase) {
  TPDFObject* definition = NamedSpace(Entry(request.Dict, "ColorSpace", "CS"), request.Resources);
  TPDFArray* array = definition ? definition->AsArray() : nullptr;
  auto family = [](TPDFArray* a) {
    TPDFObject* head = a && a->Count() > 0 && a->Item(0) ? a->Item(0)->Resolve() : nullptr;
    return head && head->IsName() ? head->AsName()->FValue : std::string();
  };
  indexedBase = false;
  if (family(array) == "Indexed" || family(array) == "I") {
    TPDFObject* base = NamedSpace(array->Item(1), request.Resources);
    array = base ? base->AsArray() : nullptr;
    indexedBase = true;
  }
  if (family(array) != "ICCBased") return nullptr;
  TPDFObject* profile = array->Item(1) ? array->Item(1)->Resolve() : nullptr;
  return profile ? profile->AsStream() : nullptr;
}

std::unique_ptr<TPDFColorSpace> LoadSpace(const TPDFImageRequest& request,
                                          const TImageSource& source) {
  TPDFObject* space = Entry(request.Dict, "ColorSpace", "CS");
  return space ? TPDFColorSpace::Load(space, request.Resources, 0, source.Manager) : nullptr;
}

// What OpenSource reads from the dictionary once, for the functions of each kind of data.
struct TImageParams {
  const TPDFImageRequest* Request = nullptr;
  const TPDFLimits* Limits = nullptr;
  TImageRole Role = TImageRole::Picture;
  TFilterPlan Plan;
  int Width = 0;
  int Height = 0;
  int Bits = 0;
  int WantedWidth = 0;
  int WantedHeight = 0;
};

// Stored samples, or CCITT fax data, whose size and depth the dictionary gives.
bool OpenSampled(const TImageParams& params, TImageSource& source, std::string& error) {
  const bool fax = params.Plan.ImageFilter == "CCITTFaxDecode";
  int width = params.Width, height = params.Height, bits = params.Bits;
  TPDFCCITTParams faxParams;
  if (fax) {
    faxParams = ReadCCITTParams(params.Plan.ImageParms);
    if (width <= 0) width = faxParams.Columns;
    if (height <= 0) height = faxParams.Rows;
    bits = 1;
    if (!source.IsMask && !source.Space) source.Space = TPDFColorSpace::Device(1, source.Manager);
  }
  if (width <= 0 || height <= 0 || width > params.Limits->MaxRenderImageSide ||
      height > params.Limits->MaxRenderImageSide) {
    error =
        "image size " + std::to_string(width) + " x " + std::to_string(height) + " is not accepted";
    return false;
  }
  if (bits != 1 && bits != 2 && bits != 4 && bits != 8 && bits != 16) {
    error = "image has " + std::to_string(bits) + " bits per component";
    return false;
  }
  if (!source.IsMask && !source.Space) {
    error = "image colour space cannot be read";
    return false;
  }
  const int components = source.IsMask ? 1 : source.Space->Components();
  if (fax) {
    ApplyGeneralFilters(*params.Request, params.Plan, *params.Limits, UINT64_MAX, source);
    source.Rows = std::make_unique<TFaxRows>(source.Bytes, faxParams, *params.Limits);
  } else {
    // Sizes are bounded above, so this cannot overflow.
    const uint64_t rowBytes = (uint64_t(width) * uint64_t(components) * uint64_t(bits) + 7) / 8;
    ApplyGeneralFilters(*params.Request, params.Plan, *params.Limits,
                        StoredBytes(params.Plan, rowBytes * uint64_t(height)), source);
    source.Rows = std::make_unique<TStoredRows>(source.Bytes);
  }
  source.Rows->Width = width;
  source.Rows->Height = height;
  source.Rows->Components = components;
  source.Rows->Bits = bits;
  return true;
}

// JPEG, JPEG 2000 and JBIG2 data, which give their own size and depth.
bool OpenCoded(const TImageParams& params, TImageSource& source, std::string& error) {
  const std::string& filter = params.Plan.ImageFilter;
  const TPDFDictionary* dict = params.Request->Dict;
  ApplyGeneralFilters(*params.Request, params.Plan, *params.Limits, UINT64_MAX, source);
  if (filter == "DCTDecode") {
    TPDFDCTOptions options;
    options.ColorTransform =
        params.Plan.ImageParms ? params.Plan.ImageParms->IntValue("ColorTransform", -1) : -1;
    options.WantedWidth = params.WantedWidth;
    options.WantedHeight = params.WantedHeight;
    source.Rows = OpenDCTImage(source.Bytes, options, *params.Limits, error);
    if (!source.Rows) return false;
    // The data's own component count wins over a dictionary that disagrees.
    if (!source.IsMask && (!source.Space || source.Space->Components() != source.Rows->Components))
      source.Space = TPDFColorSpace::Device(source.Rows->Components, source.Manager);
  } else if (filter == "JPXDecode") {
    TPDFJPXOptions options;
    options.ColorComponents = source.Space ? source.Space->Components() : 0;
    options.KeepIndices = source.Space && source.Space->IsIndexed();
    options.WantAlpha = params.Role == TImageRole::Picture &&
                        IntEntry(dict, "SMaskInData", {}, 0) > 0 && !Entry(dict, "SMask");
    options.WantedWidth = params.WantedWidth;
    options.WantedHeight = params.WantedHeight;
    source.Rows = OpenJPXImage(source.Bytes, options, *params.Limits, error);
    if (!source.Rows) return false;
    const int colour =
        source.Rows->AlphaComponent >= 0 ? source.Rows->Components - 1 : source.Rows->Components;
    if (!source.IsMask && (!source.Space || source.Space->Components() != colour))
      source.Space = TPDFColorSpace::Device(colour, source.Manager);
  } else {
    TPDFDictionary* parms = params.Plan.ImageParms;
    TPDFObject* globals = parms ? parms->FindValueByKeyName("JBIG2Globals") : nullptr;
    if (globals && globals->IsStream())
      source.Globals = DecodeStreamData(*globals->AsStream(), nullptr, nullptr,
                                        params.Limits->MaxDecodedStreamSize);
    source.Rows = OpenJBIG2Image(source.Bytes, source.Globals, *params.Limits, error);
    if (!source.Rows) return false;
    if (!source.IsMask && !source.Space) source.Space = TPDFColorSpace::Device(1, source.Manager);
  }
  const TPDFImageRows& rows = *source.Rows;
  if (rows.Width <= 0 || rows.Height <= 0 || rows.Width > params.Limits->MaxRenderImageSide ||
      rows.Height > params.Limits->MaxRenderImageSide) {
    error = "image size " + std::to_string(rows.Width) + " x " + std::to_string(rows.Height) +
            " is not accepted";
    return false;
  }
  if (!source.IsMask && !source.Space) {
    error = "image colour space cannot be read";
    return false;
  }
  return true;
}

// Reads the dictionary and opens the image's data as rows, with what converts them.
bool OpenSource(const TPDFImageRequest& request, const TPDFLimits& limits, TImageRole role,
                int wantedWidth, int wantedHeight, TImageSource& source, std::string& error) {
  const TPDFDictionary* dict = request.Dict;
  TImageParams params;
  params.Request = &request;
  params.Limits = &limits;
  params.Role = role;
  params.Plan = PlanFilters(dict);
  params.Width = IntEntry(dict, "Width", "W", 0);
  params.Height = IntEntry(dict, "Height", "H", 0);
  params.Bits = IntEntry(dict, "BitsPerComponent", "BPC", 0);
  params.WantedWidth = wantedWidth;
  params.WantedHeight = wantedHeight;
  if (!params.Plan.Unsupported.empty()) {
    error = "image filter " + params.Plan.Unsupported + " is not supported";
    return false;
  }
  source.IsMask = role == TImageRole::StencilMask ||
                  (role == TImageRole::Picture && BoolEntry(dict, "ImageMask", "IM"));
  if (source.IsMask) params.Bits = 1;
  source.Manager =
      request.ColorManager ? request.ColorManager : std::make_shared<TPDFSimpleColorManager>();
  if (!source.IsMask) source.Space = LoadSpace(request, source);
  if (role == TImageRole::Picture && !source.IsMask && !request.IgnoreICCProfiles)
    source.ICC.Profile = ImageProfile(request, source.ICC.IndexedBase);
  const std::string& filter = params.Plan.ImageFilter;
  const bool sampled = filter.empty() || filter == "CCITTFaxDecode";
  if (!(sampled ? OpenSampled(params, source, error) : OpenCoded(params, source, error)))
    return false;
  // JPEG 2000 data carries its own ranges: /Decode counts only for masks.
  if (filter != "JPXDecode" || source.IsMask) source.Decode = Numbers(Entry(dict, "Decode", "D"));
  if (role == TImageRole::Picture && !source.IsMask) {
    for (double value : Numbers(Entry(dict, "Mask")))
      source.ColorKey.push_back(int(std::lround(std::clamp(value, -1.0, 65536.0))));
  }
  return true;
}

// Reads the rows into `out` (1 or 4 bytes a pixel), averaging factorX x factorY blocks
// when they are above 1. Answers the rows read from the data.
int ReadRows(TPDFImageRows& rows, TPixelConverter& converter, int factorX, int factorY,
             int outWidth, int outHeight, uint8_t* out, size_t stride) {
  const int bytesPerPixel = converter.BytesPerPixel();
  std::vector<uint8_t> samples(rows.RowBytes());
  const bool sampled = factorX > 1 || factorY > 1;
  std::vector<uint8_t> pixels(sampled ? size_t(rows.Width) * size_t(bytesPerPixel) : 0);
  TBoxSampler sampler(rows.Width, factorX, factorY, bytesPerPixel, outWidth, outHeight, out,
                      stride);
  int read = 0;
  while (read < rows.Height && rows.ReadRow(samples.data())) {
    if (sampled) {
      converter.Convert(samples.data(), pixels.data());
      sampler.AddRow(pixels.data());
    } else {
      converter.Convert(samples.data(), out + size_t(read) * stride);
    }
    ++read;
  }
  if (sampled) sampler.Finish();
  return read;
}

// Decodes a source's rows into pixels of `output` kind, sampled down as the wanted
// size and the limits allow. Answers the rows read from the data.
int DecodeRows(TImageSource& source, TPixelOutput output, int wantedWidth, int wantedHeight,
               const TPDFLimits& limits, TPDFDecodedImage& image, std::string& error) {
  TPDFImageRows& rows = *source.Rows;
  TPixelConverter converter;
  if (!converter.Prepare(rows, source.Space.get(), source.Decode, source.ColorKey, output,
                         source.ICC, error))
    return -1;
  int factorX = 1, factorY = 1;
  SamplingFactors(rows.Width, rows.Height, wantedWidth, wantedHeight, limits.MaxRenderImagePixels,
                  factorX, factorY);
  image.Width = (rows.Width + factorX - 1) / factorX;
  image.Height = (rows.Height + factorY - 1) / factorY;
  image.Stride = (image.Width * converter.BytesPerPixel() + 3) & ~3;
  image.Pixels.assign(size_t(image.Stride) * size_t(image.Height), 0);
  int read = 0;
  if (output == TPixelOutput::Colour && (factorX > 1 || factorY > 1) &&
      converter.GivesOpaqueGrey()) {
    // Grey pictures (scans above all) average one channel instead of four, then
    // spread it over the rows the data reached.
    TPixelConverter grey;
    if (!grey.Prepare(rows, source.Space.get(), source.Decode, source.ColorKey, TPixelOutput::Grey,
                      source.ICC, error))
      return -1;
    std::vector<uint8_t> levels(size_t(image.Width) * size_t(image.Height));
    read = ReadRows(rows, grey, factorX, factorY, image.Width, image.Height, levels.data(),
                    size_t(image.Width));
    const int filled = std::min(image.Height, (read + factorY - 1) / factorY);
    for (int y = 0; y < filled; ++y) {
      const uint8_t* level = levels.data() + size_t(y) * size_t(image.Width);
      uint8_t* row = image.Pixels.data() + size_t(y) * size_t(image.Stride);
      for (int x = 0; x < image.Width; ++x)
        StoreWord(row, size_t(x), 0xFF000000u | uint32_t(level[x]) * 0x010101u);
    }
  } else {
    read = ReadRows(rows, converter, factorX, factorY, image.Width, image.Height,
                    image.Pixels.data(), size_t(image.Stride));
  }
  if (read == 0) error = "image data holds no complete row";
  return read;
}

// ------------------------------------------------------------------ masks

// One byte per pixel of a mask, resampled (nearest sample) to width x height.
std::vector<uint8_t> PlaneAtSize(const TPDFDecodedImage& plane, int width, int height) {
  std::vector<uint8_t> values(size_t(width) * size_t(height));
  std::vector<int> columns(static_cast<size_t>(width));
  for (int x = 0; x < width; ++x) columns[size_t(x)] = int(int64_t(x) * plane.Width / width);
  for (int y = 0; y < height; ++y) {
    const uint8_t* source =
        plane.Pixels.data() + size_t(int64_t(y) * plane.Height / height) * size_t(plane.Stride);
    uint8_t* out = values.data() + size_t(y) * size_t(width);
    for (int x = 0; x < width; ++x) out[x] = source[columns[size_t(x)]];
  }
  return values;
}

// Decodes a mask image (/SMask or a /Mask stream) into one byte per pixel, at its own
// resolution (sampled down no further than `wantedWidth` x `wantedHeight`).
bool DecodeMaskPlane(TPDFStream* stream, TImageRole role, int wantedWidth, int wantedHeight,
                     const TPDFLimits& limits, TPDFDecodedImage& plane, std::string& error) {
  if (!stream || !stream->FDictionary) return false;
  TPDFImageRequest request;
  request.Dict = stream->FDictionary;
  request.Data = stream->FStream;
  request.WantedWidth = wantedWidth;
  request.WantedHeight = wantedHeight;
  TImageSource source;
  if (!OpenSource(request, limits, role, wantedWidth, wantedHeight, source, error)) return false;
  if (role == TImageRole::SoftMask && (!source.Space || source.Space->Components() != 1))
    source.Space = TPDFColorSpace::Device(1, source.Manager);
  const TPixelOutput output =
      role == TImageRole::SoftMask ? TPixelOutput::Grey : TPixelOutput::Coverage;
  return DecodeRows(source, output, wantedWidth, wantedHeight, limits, plane, error) > 0;
}

// The image's pixels repeated (nearest sample) to width x height, for a mask finer
// than the image: the mask's edges stay as sharp as it draws them.
void EnlargeImage(TPDFDecodedImage& image, int width, int height) {
  if (width <= image.Width && height <= image.Height) return;
  width = std::max(width, image.Width);
  height = std::max(height, image.Height);
  const int stride = width * 4;
  std::vector<uint8_t> pixels(size_t(stride) * size_t(height));
  for (int y = 0; y < height; ++y) {
    const uint8_t* source =
        image.Pixels.data() + size_t(int64_t(y) * image.Height / height) * size_t(image.Stride);
    uint8_t* out = pixels.data() + size_t(y) * size_t(stride);
    for (int x = 0; x < width; ++x)
      StoreWord(out, size_t(x), LoadWord(source, size_t(int64_t(x) * image.Width / width)));
  }
  image.Width = width;
  image.Height = height;
  image.Stride = stride;
  image.Pixels = std::move(pixels);
}

// Opacity from a soft mask. With /Matte the colours were premultiplied with that
// colour as background: taking it back out leaves colour premultiplied by the mask.
void ApplySoftMask(TPDFDecodedImage& image, const std::vector<uint8_t>& mask,
                   const uint8_t* matte) {
  for (int y = 0; y < image.Height; ++y) {
    uint8_t* row = image.Pixels.data() + size_t(y) * size_t(image.Stride);
    const uint8_t* alphas = mask.data() + size_t(y) * size_t(image.Width);
    for (int x = 0; x < image.Width; ++x) {
      const unsigned alpha = alphas[x];
      uint32_t word = LoadWord(row, size_t(x));
      if (matte) {
        const unsigned coverage = word >> 24;
        uint32_t result = alpha << 24;
        for (int c = 0; c < 3; ++c) {
          const int shift = 16 - 8 * c;
          const int value = int((word >> shift) & 0xFF) * 255 - int(matte[c]) * int(255 - alpha);
          result |= uint32_t(std::clamp((value + 127) / 255, 0, int(alpha))) << shift;
        }
        word = ScaleWord(result, coverage);
      } else {
        word = ScaleWord(word, alpha);
      }
      StoreWord(row, size_t(x), word);
    }
  }
}

void ApplyCoverage(TPDFDecodedImage& image, const std::vector<uint8_t>& coverage) {
  for (int y = 0; y < image.Height; ++y) {
    uint8_t* row = image.Pixels.data() + size_t(y) * size_t(image.Stride);
    const uint8_t* values = coverage.data() + size_t(y) * size_t(image.Width);
    for (int x = 0; x < image.Width; ++x) {
      if (values[x] != 255)
        StoreWord(row, size_t(x), ScaleWord(LoadWord(row, size_t(x)), values[x]));
    }
  }
}

// The /Matte colour in RGB bytes; false when there is none that fits the space.
bool MatteColour(const TPDFDictionary* maskDict, const TPDFColorSpace& space, uint8_t* rgbBytes) {
  const std::vector<double> matte = Numbers(Entry(maskDict, "Matte"));
  if (matte.empty() || matte.size() != size_t(space.Components()) ||
      matte.size() > size_t(kMaxColorComponents))
    return false;
  double rgb[3];
  space.ToRGB(matte.data(), rgb);
  for (int c = 0; c < 3; ++c) rgbBytes[c] = ToByte(rgb[c]);
  return true;
}

}  // namespace

int ImageHalvings(uint64_t width, uint64_t height, int wantedWidth, int wantedHeight,
                  int maxHalvings, uint64_t maxPixels) {
  const uint64_t wantW = wantedWidth > 0 ? uint64_t(wantedWidth) : width;
  const uint64_t wantH = wantedHeight > 0 ? uint64_t(wantedHeight) : height;
  auto halved = [](uint64_t value, int times) {
    return times >= 63 ? 1 : (value + (uint64_t(1) << times) - 1) >> times;
  };
  int halvings = 0;
  while (halvings < maxHalvings && halvings < 62) {
    const bool tooMany = MoreThan(halved(width, halvings), halved(height, halvings),
                                  std::max<uint64_t>(maxPixels, 1));
    const bool stillLarge =
        halved(width, halvings + 1) >= wantW && halved(height, halvings + 1) >= wantH;
    if (!tooMany && !stillLarge) break;
    ++halvings;
  }
  return halvings;
}

bool IsStencilMask(const TPDFDictionary* dict) { return BoolEntry(dict, "ImageMask", "IM"); }

bool DecodeImage(const TPDFImageRequest& request, const TPDFLimits& limits, TPDFDecodedImage& image,
                 std::string& error) {
  image = TPDFDecodedImage();
  if (!request.Dict) {
    error = "image has no dictionary";
    return false;
  }
  const TPDFDictionary* dict = request.Dict;
  TImageSource source;
  if (!OpenSource(request, limits, TImageRole::Picture, request.WantedWidth, request.WantedHeight,
                  source, error))
    return false;
  // Without the rendering's transforms, the image makes its own.
  std::unique_ptr<TPDFICCTransformCache> ownTransforms;
  if (source.ICC.Profile) {
    if (!request.ICCTransforms) ownTransforms = std::make_unique<TPDFICCTransformCache>(limits);
    source.ICC.Cache = request.ICCTransforms ? request.ICCTransforms : ownTransforms.get();
  }
  image.IsMask = source.IsMask;
  image.Interpolate = BoolEntry(dict, "Interpolate", "I");
  const TPixelOutput output = source.IsMask ? TPixelOutput::Coverage : TPixelOutput::Colour;
  if (DecodeRows(source, output, request.WantedWidth, request.WantedHeight, limits, image, error) <=
      0) {
    image = TPDFDecodedImage();
    return false;
  }
  image.LeftOut = source.Rows->LeftOut;
  if (source.IsMask) return true;

  // A mask that cannot be decoded leaves the image opaque rather than unseen.
  std::string maskError;
  std::vector<uint8_t> plane;
  TPDFObject* softMask = Entry(dict, "SMask");
  TPDFObject* mask = Entry(dict, "Mask");
  TPDFStream* maskStream = softMask && softMask->IsStream() ? softMask->AsStream()
                           : mask && mask->IsStream()       ? mask->AsStream()
                                                            : nullptr;
  const TImageRole role = maskStream && maskStream == (softMask ? softMask->AsStream() : nullptr)
                              ? TImageRole::SoftMask
                              : TImageRole::StencilMask;
  TPDFDecodedImage decodedMask;
  if (maskStream && DecodeMaskPlane(maskStream, role, request.WantedWidth, request.WantedHeight,
                                    limits, decodedMask, maskError)) {
    // The finer of the two sets the picture's resolution, within the pixels allowed.
    if (uint64_t(decodedMask.Width) * uint64_t(decodedMask.Height) <= limits.MaxRenderImagePixels)
      EnlargeImage(image, decodedMask.Width, decodedMask.Height);
    plane = PlaneAtSize(decodedMask, image.Width, image.Height);
    if (role == TImageRole::SoftMask) {
      uint8_t matte[3];
      const bool hasMatte = MatteColour(maskStream->FDictionary, *source.Space, matte);
      ApplySoftMask(image, plane, hasMatte ? matte : nullptr);
    } else {
      ApplyCoverage(image, plane);
    }
  }
  return true;
}

}  // namespace tessaly
