/*
 * Turns ICC profile streams into Little CMS transforms to 8-bit sRGB and runs pixels through them.
 * A lookup in the cache falls through to Make on a miss, which checks the component count, decodes
 * the stream, opens the profile and builds the transform; a null result stands for failure at each
 * step. The transforms of one cache share a single context, created on first need, and each holds
 * a reference to it, so a transform may outlive the cache that made it.
 */
#include "render/DovudiPDFLibraryICCProfiles.h"

#include <lcms2.h>

#include <algorithm>

#include "core/DovudiPDFLibraryFilterPipeline.h"

namespace tessaly {
namespace {

// Little CMS reports damaged profiles through this; the caller sees a missing transform.
void IgnoreLcmsError(cmsContext, cmsUInt32Number, const char*) {}

// Little CMS profile handles are plain void pointers, so unique_ptr needs this deleter to close
// them on every return path.
struct TProfileCloser {
  void operator()(void* profile) const {
    if (profile) cmsCloseProfile(profile);
  }
};
using TProfile = std::unique_ptr<void, TProfileCloser>;

}  // namespace

// A Little CMS context of its own, so that nothing is shared with other renderings.
struct TPDFLcmsContext {
  // May be null when creation fails; Make checks for that before using it.
  cmsContext Handle = cmsCreateContext(nullptr, nullptr);
  TPDFLcmsContext() {
    if (Handle) cmsSetLogErrorHandlerTHR(Handle, IgnoreLcmsError);
  }
  ~TPDFLcmsContext() {
    if (Handle) cmsDeleteContext(Handle);
  }
  TPDFLcmsContext(const TPDFLcmsContext&) = delete;
  TPDFLcmsContext& operator=(const TPDFLcmsContext&) = delete;
};

// The transform and the context it was made in, which must outlive it.
struct TPDFICCTransform::THandles {
  std::shared_ptr<TPDFLcmsContext> Context;
  cmsHTRANSFORM Transform = nullptr;
  // The body runs before the members are destroyed, so the transform is deleted while Context
  // still holds its context alive.
  ~THandles() {
    if (Transform) cmsDeleteTransform(Transform);
  }
};

TPDFICCTransform::TPDFICCTransform(std::unique_ptr<THandles> handles, int components,
                                   bool sixteenBit)
    : FHandles(std::move(handles)), FComponents(components), FSixteenBit(sixteenBit) {}

// Defined here because THandles is incomplete in the header and unique_ptr must see the full type
// to delete it.
TPDFICCTransform::~TPDFICCTransform() = default;

void TPDFICCTransform::Convert(const void* samples, uint8_t* rgb, size_t count) const {
  // Rows are at most a million pixels wide; larger counts go in pieces all the same.
  const size_t sampleBytes = size_t(FComponents) * (FSixteenBit ? 2 : 1);
  const uint8_t* in = static_cast<const uint8_t*>(samples);
  while (count > 0) {
    // Keeps each call within the library's 32-bit pixel count: 40,000,000 pixels go as 16,777,216
    // twice, then 6,445,568.
    const size_t part = std::min<size_t>(count, 1u << 24);
    cmsDoTransform(FHandles->Transform, in, rgb, cmsUInt32Number(part));
    in += part * sampleBytes;
    rgb += part * 3;
    count -= part;
  }
}

TPDFICCTransformCache::TPDFICCTransformCache(const TPDFLimits& limits)
    : FMaxProfileBytes(limits.MaxICCProfileBytes), FMaxTransforms(limits.MaxICCTransforms) {}
TPDFICCTransformCache::~TPDFICCTransformCache() = default;

std::shared_ptr<const TPDFICCTransform> TPDFICCTransformCache::Transform(TPDFStream* profile,
                                                                         int components,
                                                                         bool sixteenBit) {
  if (!profile) return nullptr;
  // The key holds the stream's address, not its contents, so a stream must stay alive as long as
  // the cache does.
  const auto key = std::make_tuple(static_cast<const TPDFStream*>(profile), components, sixteenBit);
  if (auto found = FTransforms.find(key); found != FTransforms.end()) return found->second;
  auto transform = Make(profile, components, sixteenBit);
  // Entries are never evicted: with a limit of 2, a third key is made anew on each call.
  if (FTransforms.size() < FMaxTransforms) FTransforms.emplace(key, transform);
  return transform;
}

std::shared_ptr<const TPDFICCTransform> TPDFICCTransformCache::Make(TPDFStream* profile,
                                                                    int components,
                                                                    bool sixteenBit) {
  cmsUInt32Number format = 0;
  // Left unset here; each case that goes on assigns it, and other counts return.
  cmsColorSpaceSignature expected;
  switch (components) {
    case 1:
      format = sixteenBit ? TYPE_GRAY_16 : TYPE_GRAY_8;
      expected = cmsSigGrayData;
      break;
    case 3:
      format = sixteenBit ? TYPE_RGB_16 : TYPE_RGB_8;
      expected = cmsSigRgbData;
      break;
    case 4:
      format = sixteenBit ? TYPE_CMYK_16 : TYPE_CMYK_8;
      expected = cmsSigCmykData;
      break;
    default:
      return nullptr;
  }
  // A dictionary whose /N disagrees with the samples describes some other data.
  if (profile->Dictionary() && profile->Dictionary()->IntValue("N", components) != components)
    return nullptr;
  bool truncated = false;
  const std::string bytes = DecodeStreamData(*profile, nullptr, &truncated, FMaxProfileBytes);
  if (truncated || bytes.empty() || bytes.size() > FMaxProfileBytes) return nullptr;
  if (!FContext) FContext = std::make_shared<TPDFLcmsContext>();
  if (!FContext->Handle) return nullptr;
  TProfile input(
      cmsOpenProfileFromMemTHR(FContext->Handle, bytes.data(), cmsUInt32Number(bytes.size())));
  // The profile's own colour space must match too, or the transform would read the samples in the
  // wrong layout.
  if (!input || cmsGetColorSpace(input.get()) != expected) return nullptr;
  TProfile output(cmsCreate_sRGBProfileTHR(FContext->Handle));
  if (!output) return nullptr;
  auto handles = std::make_unique<TPDFICCTransform::THandles>();
  handles->Context = FContext;
  handles->Transform =
      cmsCreateTransformTHR(FContext->Handle, input.get(), format, output.get(), TYPE_RGB_8,
                            INTENT_RELATIVE_COLORIMETRIC, cmsFLAGS_BLACKPOINTCOMPENSATION);
  if (!handles->Transform) return nullptr;
  // The constructor is private, so make_shared could not call it; this class is a friend and can.
  return std::shared_ptr<const TPDFICCTransform>(
      new TPDFICCTransform(std::move(handles), components, sixteenBit));
}

}  // namespace tessaly
