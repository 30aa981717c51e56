// The ICC profiles of ICCBased image spaces, applied with Little CMS: samples in the
// profile's grey, RGB or CMYK converted to sRGB.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <tuple>

#include "core/DovudiPDFLibraryLimits.h"
#include "core/DovudiPDFLibraryStructure.h"

namespace tessaly {

struct TPDFLcmsContext;

// One profile's transform to sRGB: samples of Components() components, 8-bit or native
// 16-bit, to 8-bit RGB.
class TPDFICCTransform {
 public:
  ~TPDFICCTransform();
  TPDFICCTransform(const TPDFICCTransform&) = delete;
  TPDFICCTransform& operator=(const TPDFICCTransform&) = delete;

  int Components() const { return FComponents; }
  bool SixteenBit() const { return FSixteenBit; }
  // Converts `count` pixels of interleaved samples into 3 bytes (R, G, B) each. A
  // transform is used by one thread at a time.
  void Convert(const void* samples, uint8_t* rgb, size_t count) const;

 private:
  friend class TPDFICCTransformCache;
  struct THandles;
  TPDFICCTransform(std::unique_ptr<THandles> handles, int components, bool sixteenBit);
  std::unique_ptr<THandles> FHandles;
  int FComponents;
  bool FSixteenBit;
};

// The transforms of one rendering, made once per profile stream, sample size and
// component count. Profiles are converted with relative colorimetric intent and black
// point compensation.
class TPDFICCTransformCache {
 public:
  explicit TPDFICCTransformCache(const TPDFLimits& limits);
  ~TPDFICCTransformCache();
  TPDFICCTransformCache(const TPDFICCTransformCache&) = delete;
  TPDFICCTransformCache& operator=(const TPDFICCTransformCache&) = delete;

  // The transform of `profile` (an ICCBased stream) for samples of `components`
  // components; none when the profile is larger than MaxICCProfileBytes, cannot be opened,
  // is not a grey, RGB or CMYK profile of `components` components, or its stream's /N
  // says another count (the image then shows through the alternate space). Failures are
  // remembered too.
  std::shared_ptr<const TPDFICCTransform> Transform(TPDFStream* profile, int components,
                                                    bool sixteenBit);
  // Transforms (and failures) kept.
  size_t Size() const { return FTransforms.size(); }

 private:
  std::shared_ptr<const TPDFICCTransform> Make(TPDFStream* profile, int components,
                                               bool sixteenBit);

  // Real profiles are a few kilobytes to a few megabytes.
  uint64_t FMaxProfileBytes;
  // Profiles kept per rendering; past it a transform is made for the image and dropped.
  size_t FMaxTransforms;
  std::shared_ptr<TPDFLcmsContext> FContext;  // made with the first profile
  std::map<std::tuple<const TPDFStream*, int, bool>, std::shared_ptr<const TPDFICCTransform>>
      FTransforms;
};

}  // namespace tessaly
