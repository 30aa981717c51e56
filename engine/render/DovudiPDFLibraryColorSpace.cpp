/*
 * Turns PDF colour space definitions into objects that convert component values to packed colours.
 * There are two ways in: TPDFColorSpace::Load walks a definition recursively and gives null when
 * it cannot be read, while TPDFPageColorSpaces::Resolve serves page operators and falls back to
 * DeviceRGB instead. Nested spaces are given the manager of the space that holds them, so one
 * rendering converts through one manager. That manager carries state: a Lab conversion sets its
 * range and white point first, and a tint space with a Lab alternate uses whatever was set last.
 * Palettes are converted once, at construction; other colours are converted on request.
 */
#include "render/DovudiPDFLibraryColorSpace.h"

#include <algorithm>
#include <cmath>

#include "core/DovudiPDFLibraryFilterPipeline.h"

namespace tessaly {
namespace {

// v within [low, high]; NaN becomes low.
double Clamp(double v, double low, double high) {
  // The negated test is what catches NaN. Comparisons with NaN are false, so a plain `v < low`
  // would let it through and the next line would return it, to be converted to an integer by the
  // callers.
  if (!(v >= low)) return low;
  return v > high ? high : v;
}

// Null passes through, so callers can resolve the result of a look-up directly and test once
// afterwards.
TPDFObject* Resolved(TPDFObject* object) { return object ? object->Resolve() : nullptr; }

// Gives an empty string for null and for objects that are not names; callers read that as "no
// name".
std::string NameOf(TPDFObject* object) {
  object = Resolved(object);
  return object && object->IsName() ? object->AsName()->FValue : std::string();
}

// A grey level as a colour: the same byte in all three channels.
TPDFColorValue GreyColor(double g) {
  // A grey of 0.5 gives 127.5, which rounds to 128 (ties go to even in the default rounding mode),
  // so the result is 0x808080.
  return TPDFColorValue(std::nearbyint(Clamp(g, 0, 1) * 255)) * 0x010101u;
}

TPDFColorValue PackBytes(uint8_t r, uint8_t g, uint8_t b) {
  // Red sits in the lowest byte: (255, 128, 0) packs to 0x0080FF. Each byte is widened before its
  // shift.
  return TPDFColorValue(r) | TPDFColorValue(g) << 8 | TPDFColorValue(b) << 16;
}

// The bytes of a string or a stream's decoded data, at most `maxBytes` of them.
std::string ByteString(TPDFObject* object, uint64_t maxBytes) {
  object = Resolved(object);
  if (!object) return {};
  if (object->IsString()) return object->AsString()->FValue.substr(0, size_t(maxBytes));
  if (object->IsStream()) return DecodeStreamData(*object->AsStream(), nullptr, nullptr, maxBytes);
  return {};
}

// The limits of the document that owns the object, or the defaults for a null or unowned one. The
// defaults are static because a reference to them is returned.
const TPDFLimits& LimitsOf(const TPDFObject* object) {
  static const TPDFLimits kDefaults;
  return object && object->FOwner ? object->FOwner->Limits : kDefaults;
}

// The device space a name stands for (with the abbreviations of inline images and the
// calibrated spaces taken as their device spaces); none for other names.
int DeviceComponentsOfName(const std::string& name) {
  if (name == "DeviceGray" || name == "G" || name == "CalGray") return 1;
  if (name == "DeviceRGB" || name == "RGB" || name == "CalRGB") return 3;
  if (name == "DeviceCMYK" || name == "CMYK" || name == "CalCMYK") return 4;
  return 0;
}

// The device space an ICCBased stream falls back to: its /Alternate name, else by /N.
// Empty when neither tells.
std::string ICCAlternateName(TPDFObject* profile) {
  // An /Alternate written as an array has no name of its own here, so /N decides: an array
  // alternate with /N 4 gives DeviceCMYK. A name is returned as written, without a check that it
  // is a device space.
  profile = Resolved(profile);
  if (!profile || !profile->IsStream()) return {};
  TPDFDictionary* dict = profile->AsStream()->Dictionary();
  std::string alternate = NameOf(dict->FindValueByKeyName("Alternate"));
  if (!alternate.empty()) return alternate;
  switch (dict->IntValue("N", 0)) {
    case 1:
      return "DeviceGray";
    case 3:
      return "DeviceRGB";
    case 4:
      return "DeviceCMYK";
    default:
      return {};
  }
}

// Declared ahead because LoadNamed and LoadSpace call each other: a name may lead to a definition,
// and a definition may be a name.
std::unique_ptr<TPDFColorSpace> LoadSpace(TPDFObject* definition, TPDFDictionary* resources,
                                          int depth,
                                          const std::shared_ptr<TPDFSimpleColorManager>& manager,
                                          const std::string& resourceName);

std::unique_ptr<TPDFColorSpace> LoadNamed(const std::string& name, TPDFDictionary* resources,
                                          int depth,
                                          const std::shared_ptr<TPDFSimpleColorManager>& manager) {
  // Built-in names are tested before the resources, so a /ColorSpace entry called DeviceRGB or
  // Pattern does not replace them.
  if (int components = DeviceComponentsOfName(name))
    return TPDFColorSpace::Device(components, manager);
  if (name == "Pattern") return std::make_unique<TPDFPatternColorSpace>(nullptr, manager);
  // An indexed space needs a base and a table, which a bare name cannot supply.
  if (name == "I" || name == "Indexed") return nullptr;
  TPDFObject* spaces = resources ? Resolved(resources->FindValueByKeyName("ColorSpace")) : nullptr;
  if (spaces && spaces->IsDictionary()) {
    // The depth grows with each look-up, which ends chains that loop, such as an entry A whose
    // value is the name A. The name is passed along so that a Separation can remember what the
    // resources call it.
    if (auto* named = spaces->AsDictionary()->FindValueByKeyName(name))
      return LoadSpace(named, resources, depth + 1, manager, name);
  }
  return nullptr;
}

std::unique_ptr<TPDFColorSpace> LoadSpace(TPDFObject* definition, TPDFDictionary* resources,
                                          int depth,
                                          const std::shared_ptr<TPDFSimpleColorManager>& manager,
                                          const std::string& resourceName) {
  // The depth is tested before the definition is resolved or read. The limit itself is still
  // allowed: with a limit of 2, depths 0, 1 and 2 load and depth 3 gives null.
  if (depth > LimitsOf(definition).MaxColorSpaceNesting) return nullptr;
  definition = Resolved(definition);
  if (!definition) return nullptr;
  if (definition->IsName())
    return LoadNamed(definition->AsName()->FValue, resources, depth, manager);
  if (!definition->IsArray() || definition->AsArray()->Count() == 0) return nullptr;
  TPDFArray* array = definition->AsArray();
  const std::string family = NameOf(array->Item(0));
  if (family.empty()) return nullptr;
  // A one-element array such as [/DeviceRGB] counts as its bare name. No resources are passed, so
  // [/Cs1] gives null rather than a look-up. The branches below can rely on an item 1 being there.
  if (array->Count() == 1) return LoadNamed(family, nullptr, depth, manager);
  // For the calibrated families the parameter dictionary is ignored: [/CalRGB << ... >>] becomes
  // plain DeviceRGB.
  if (int components = DeviceComponentsOfName(family))
    return TPDFColorSpace::Device(components, manager);
  if (family == "Lab") return TPDFLabColorSpace::LoadFromArray(array, manager);
  if (family == "ICCBased") {
    TPDFObject* profile = Resolved(array->Item(1));
    if (!profile || !profile->IsStream()) return nullptr;
    // The alternate is tried first and may itself be an array or a resource name. If it does not
    // load, /N picks a device space; an /N that is missing, or is not 1, 3 or 4, makes the whole
    // space null.
    if (auto* alternate = profile->AsStream()->Dictionary()->FindValueByKeyName("Alternate")) {
      if (auto space = LoadSpace(alternate, resources, depth + 1, manager, {})) return space;
    }
    return TPDFColorSpace::Device(profile->AsStream()->Dictionary()->IntValue("N", 0), manager);
  }
  // The depth is passed on unchanged because LoadFromArray adds one itself when it loads the base.
  if (family == "Indexed" || family == "I")
    return TPDFIndexedColorSpace::LoadFromArray(array, resources, depth, manager);
  if (family == "Separation")
    return TPDFSeparationColorSpace::LoadFromArray(array, resourceName, manager);
  if (family == "DeviceN") return TPDFDeviceNColorSpace::LoadFromArray(array, manager);
  if (family == "Pattern") {
    // An underlying space that cannot be read does not fail the pattern space; it is then built
    // with none and has 0 components.
    std::shared_ptr<const TPDFColorSpace> under =
        LoadSpace(array->Item(1), resources, depth + 1, manager, {});
    return std::make_unique<TPDFPatternColorSpace>(std::move(under), manager);
  }
  return nullptr;
}

}  // namespace

// ------------------------------------------------------------------ the base

TPDFColorSpace::TPDFColorSpace(std::string family, std::shared_ptr<TPDFSimpleColorManager> manager)
    : FFamily(std::move(family)),
      FManager(manager ? std::move(manager) : std::make_shared<TPDFSimpleColorManager>()) {}

// Works from the packed colour, so the result has 8-bit precision: a DeviceGray value of 0.5 comes
// back as 128 / 255, about 0.502.
void TPDFColorSpace::ToRGB(const double* components, double* rgb) const {
  const TPDFColorValue color = GetColor(components);
  rgb[0] = ColorRed(color) / 255.0;
  rgb[1] = ColorGreen(color) / 255.0;
  rgb[2] = ColorBlue(color) / 255.0;
}

void TPDFColorSpace::InitialColor(double* components) const {
  for (int i = 0; i < Components(); ++i) components[i] = 0;
}

void TPDFColorSpace::DefaultDecode(int, int, double& low, double& high) const {
  low = 0;
  high = 1;
}

std::unique_ptr<TPDFColorSpace> TPDFColorSpace::Device(
    int components, std::shared_ptr<TPDFSimpleColorManager> manager) {
  // Other counts must stop here, since the constructor takes whatever is not 1 or 3 for
  // DeviceCMYK.
  if (components != 1 && components != 3 && components != 4) return nullptr;
  return std::make_unique<TPDFDeviceColorSpace>(components, std::move(manager));
}

std::unique_ptr<TPDFColorSpace> TPDFColorSpace::Load(
    TPDFObject* definition, TPDFDictionary* resources, int depth,
    std::shared_ptr<TPDFSimpleColorManager> manager) {
  // Created before the recursion so that nested spaces share one manager; otherwise each
  // constructor would make its own.
  if (!manager) manager = std::make_shared<TPDFSimpleColorManager>();
  return LoadSpace(definition, resources, depth, manager, {});
}

// ------------------------------------------------------------------ device spaces

TPDFDeviceColorSpace::TPDFDeviceColorSpace(int components,
                                           std::shared_ptr<TPDFSimpleColorManager> manager)
    : TPDFColorSpace(components == 1   ? "DeviceGray"
                     : components == 3 ? "DeviceRGB"
                                       : "DeviceCMYK",
                     std::move(manager)),
      FComponents(components) {}

TPDFColorValue TPDFDeviceColorSpace::GetColor(const double* c) const {
  switch (FComponents) {
    case 1:
      return GreyColor(c[0]);
    case 3:
      return FManager->RGB2Color({c[0], c[1], c[2]});
    default:
      // CMYK is first turned into RGB by the manager and then packed in the same way as RGB
      // components.
      return FManager->RGB2Color(FManager->CMYK2RGB({c[0], c[1], c[2], c[3]}));
  }
}

void TPDFDeviceColorSpace::InitialColor(double* components) const {
  // Black in each device space: zeros for grey and RGB, and 0 0 0 1 for CMYK, where zeros would
  // mean no ink.
  for (int i = 0; i < FComponents; ++i) components[i] = FComponents == 4 && i == 3 ? 1 : 0;
}

// ------------------------------------------------------------------ Lab

TPDFLabColorSpace::TPDFLabColorSpace(std::shared_ptr<TPDFSimpleColorManager> manager)
    : TPDFColorSpace("Lab", std::move(manager)) {}

std::unique_ptr<TPDFLabColorSpace> TPDFLabColorSpace::LoadFromArray(
    TPDFArray* array, std::shared_ptr<TPDFSimpleColorManager> manager) {
  auto space = std::make_unique<TPDFLabColorSpace>(std::move(manager));
  TPDFObject* params = Resolved(array ? array->Item(1) : nullptr);
  if (!params || !params->IsDictionary()) return space;
  TPDFDictionary* dict = params->AsDictionary();
  // Checks the whole array before writing, so a bad item leaves `out` untouched. This matters for
  // FRange, which is passed in directly: a /Range of three numbers and a name keeps all four
  // defaults instead of a mixture.
  auto numbers = [](TPDFObject* value, size_t count, double* out) {
    value = Resolved(value);
    if (!value || !value->IsArray() || value->AsArray()->Count() != count) return false;
    for (size_t i = 0; i < count; ++i) {
      TPDFObject* item = Resolved(value->AsArray()->Item(i));
      if (!item || !item->IsNumeric() || !std::isfinite(item->AsNumeric()->FValue)) return false;
    }
    for (size_t i = 0; i < count; ++i)
      out[i] = Resolved(value->AsArray()->Item(i))->AsNumeric()->FValue;
    return true;
  };
  double white[3];
  if (numbers(dict->FindValueByKeyName("WhitePoint"), 3, white))
    space->FWhitePoint = {white[0], white[1], white[2]};
  numbers(dict->FindValueByKeyName("Range"), 4, space->FRange);
  return space;
}

TPDFColorValue TPDFLabColorSpace::GetColor(double l, double a, double b) const {
  // The manager is shared, and another Lab space may have left its own range there, so both range
  // and white point are set again before each conversion. They stay set afterwards, although this
  // method is const.
  FManager->SetLabRange(FRange[0], FRange[1], FRange[2], FRange[3]);
  // A choice: L*a*b* colours are converted with the manager's initial white (close to
  // D65) whatever /WhitePoint says; the white point is read but not applied.
  const TPDFXYZColor& white = TPDFSimpleColorManager::kInitialWhitePoint;
  FManager->SetWhitePoint(white.X, white.Y, white.Z);
  return FManager->RGB2Color(FManager->Lab2RGB({l, a, b}));
}

void TPDFLabColorSpace::InitialColor(double* c) const {
  c[0] = 0;
  // The start value is the one nearest 0 that the range allows: with a* limited to 10..100 it is
  // 10.
  c[1] = Clamp(0.0, FRange[0], FRange[1]);
  c[2] = Clamp(0.0, FRange[2], FRange[3]);
}

void TPDFLabColorSpace::DefaultDecode(int index, int, double& low, double& high) const {
  if (index == 0) {
    low = 0;
    high = 100;
  } else {
    // FRange holds the a* pair and then the b* pair: index 1 reads items 0 and 1, index 2 reads
    // items 2 and 3.
    low = FRange[(index - 1) * 2];
    high = FRange[(index - 1) * 2 + 1];
  }
}

// ------------------------------------------------------------------ Indexed

TPDFIndexedColorSpace::TPDFIndexedColorSpace(std::unique_ptr<TPDFColorSpace> base, int hival,
                                             std::string lookup,
                                             std::shared_ptr<TPDFSimpleColorManager> manager)
    : TPDFColorSpace("Indexed", std::move(manager)),
      FBase(std::move(base)),
      FHival(hival),
      FLookup(std::move(lookup)) {
  // The members are used here because the parameters have been moved from. The divisor below must
  // not be 0; LoadFromArray ensures this by refusing Pattern bases, which can have no components.
  const size_t n = size_t(FBase->Components());
  // Counts whole entries only. With hival 3 and a 10-byte table over an RGB base, min(4, 10 / 3)
  // gives 3 entries and the last byte is unused.
  const size_t entries = std::min(size_t(hival) + 1, FLookup.size() / n);
  const uint8_t* bytes = reinterpret_cast<const uint8_t*>(FLookup.data());
  FPalette.reserve(entries);
  for (size_t i = 0; i < entries; ++i) {
    const uint8_t* entry = bytes + i * n;
    // Three table bytes over DeviceRGB already are the channels of the colour, so they are packed
    // without going through the manager.
    if (FBase->Family() == "DeviceRGB") {
      FPalette.push_back(PackBytes(entry[0], entry[1], entry[2]));
      continue;
    }
    // Every other base converts its entry as a colour of its own, each byte scaled into
    // the base's default range: DeviceCMYK as its inks, DeviceGray as grey, Lab, ...
    // (White for bases other than RGB and CMYK would lose the palette altogether.)
    double components[kMaxColorComponents];
    for (size_t k = 0; k < n; ++k) {
      double low, high;
      FBase->DefaultDecode(int(k), 8, low, high);
      // For a Lab base with the default ranges, byte 51 is a fifth of the way: 20 for L* (0..100)
      // and -60 for a* (-100..100).
      components[k] = low + entry[k] / 255.0 * (high - low);
    }
    FPalette.push_back(FBase->GetColor(components));
  }
}

std::unique_ptr<TPDFIndexedColorSpace> TPDFIndexedColorSpace::LoadFromArray(
    TPDFArray* array, TPDFDictionary* resources, int depth,
    std::shared_ptr<TPDFSimpleColorManager> manager) {
  // Requires all four items, and tests the depth here as well because this method can be called
  // without going through LoadSpace.
  if (!array || array->Count() < 4 || depth > LimitsOf(array).MaxColorSpaceNesting) return nullptr;
  if (!manager) manager = std::make_shared<TPDFSimpleColorManager>();
  auto base = LoadSpace(array->Item(1), resources, depth + 1, manager, {});
  TPDFObject* hival = Resolved(array->Item(2));
  // A base must give colours directly from its components, so neither another palette nor a
  // pattern can serve as one.
  if (!base || base->IsIndexed() || base->IsPattern() || !hival || !hival->IsNumeric())
    return nullptr;
  // A hival of 300 is taken as 255 and one of -1 as 0, so the table is asked for between 1 and 256
  // entries.
  const int high = std::clamp(hival->AsNumeric()->AsInteger(), 0, 255);
  // Caps how much of the table is read: hival 255 over DeviceCMYK needs 256 * 4 = 1024 bytes. The
  // component count is taken before the base is moved into the new space.
  const uint64_t tableBytes = uint64_t(high + 1) * uint64_t(base->Components());
  std::string lookup = ByteString(array->Item(3), tableBytes);
  // Plain `new` is needed because the constructor is private, where make_unique cannot reach it.
  return std::unique_ptr<TPDFIndexedColorSpace>(
      new TPDFIndexedColorSpace(std::move(base), high, std::move(lookup), std::move(manager)));
}

TPDFColorValue TPDFIndexedColorSpace::GetColor(double index) const {
  // Black when the table holds no whole entry. The test must come first, because size() - 1 would
  // wrap around for an empty palette.
  if (FPalette.empty()) return 0;
  // Beyond hival or beyond the table: the last entry.
  const double rounded = std::nearbyint(Clamp(index, 0, double(FPalette.size() - 1)));
  return FPalette[size_t(rounded)];
}

void TPDFIndexedColorSpace::DefaultDecode(int, int bitsPerComponent, double& low,
                                          double& high) const {
  low = 0;
  // The range equals the sample range, so a sample is its own index: 8 bits give 0..255. More than
  // 16 bits are treated as 16, giving 65535.
  high = std::ldexp(1.0, std::min(bitsPerComponent, 16)) - 1;
}

// ------------------------------------------------------------------ Separation and DeviceN

void TPDFTintColorSpace::InitialColor(double* components) const {
  // A tint of 1 is full colorant, so these spaces start at full strength, not at 0 as the base
  // class does.
  for (int i = 0; i < Components(); ++i) components[i] = 1;
}

void TPDFTintColorSpace::ReadAlternateAndTransform(TPDFArray* array) {
  // Only a family name is kept, not a loaded space; Transform later chooses its conversion by
  // comparing that name.
  TPDFObject* alternate = Resolved(array->Item(2));
  if (alternate && alternate->IsName()) {
    FAlternate = alternate->AsName()->FValue;
  } else if (alternate && alternate->IsArray()) {
    FAlternate = NameOf(alternate->AsArray()->Item(0));
    if (FAlternate == "ICCBased") {
      // A profile is replaced by the device space it falls back to, for example DeviceCMYK for /N
      // 4 without an alternate name. If neither entry tells, the name stays ICCBased, which
      // Transform treats as RGB when there are three outputs.
      std::string byProfile = ICCAlternateName(alternate->AsArray()->Item(1));
      if (!byProfile.empty()) FAlternate = byProfile;
    }
  }
  if (TPDFObject* transform = array->Item(3))
    FTintTransform = TPDFFunction::Load(transform, LimitsOf(array));
}

TPDFColorValue TPDFTintColorSpace::Transform(const double* tints, int inputs) const {
  TPDFColorValue color = 0;
  const TPDFFunction* f = FTintTransform.get();
  // Both checks must come before Evaluate: the input count has to match the tints supplied, and
  // the outputs have to fit the fixed buffer.
  if (f && f->Inputs() == inputs && f->Outputs() <= kMaxColorComponents) {
    double out[kMaxColorComponents];
    f->Evaluate(tints, out);
    const int n = f->Outputs();
    // The number of outputs and the alternate must agree. Three outputs with DeviceCMYK match no
    // branch, and the colour stays black.
    if (n == 4 && FAlternate == "DeviceCMYK") {
      color = FManager->RGB2Color(FManager->CMYK2RGB({out[0], out[1], out[2], out[3]}));
    } else if (n == 3 &&
               (FAlternate == "DeviceRGB" || FAlternate == "CalRGB" || FAlternate == "ICCBased")) {
      color = FManager->RGB2Color({out[0], out[1], out[2]});
    } else if (n == 3 && FAlternate == "Lab") {
      // With the white point and a*b* ranges the manager holds at the time.
      color = FManager->RGB2Color(FManager->Lab2RGB({out[0], out[1], out[2]}));
    } else if (n == 1 && FAlternate == "DeviceGray") {
      color = GreyColor(out[0]);
    }
  }
  // Stored for black fallbacks too, so ResultColor reports this conversion and not an earlier one.
  FResultColor = color;
  return color;
}

std::unique_ptr<TPDFSeparationColorSpace> TPDFSeparationColorSpace::LoadFromArray(
    TPDFArray* array, const std::string& resourceName,
    std::shared_ptr<TPDFSimpleColorManager> manager) {
  auto space = std::make_unique<TPDFSeparationColorSpace>(std::move(manager));
  space->FResName = resourceName;
  // Without an array the space has no tint transform, so its colours come out black.
  if (!array) return space;
  // /All and /None are not told apart: the tint transform says what they paint.
  space->FSeparationName = NameOf(array->Item(1));
  space->ReadAlternateAndTransform(array);
  return space;
}

std::unique_ptr<TPDFDeviceNColorSpace> TPDFDeviceNColorSpace::LoadFromArray(
    TPDFArray* array, std::shared_ptr<TPDFSimpleColorManager> manager) {
  TPDFObject* names = Resolved(array ? array->Item(1) : nullptr);
  if (!names || !names->IsArray()) return nullptr;
  const size_t count = names->AsArray()->Count();
  // The upper bound lets buffers of kMaxColorComponents hold one colour of this space, as the
  // palette constructor relies on when this is its base.
  if (count == 0 || count > size_t(kMaxColorComponents)) return nullptr;
  auto space = std::make_unique<TPDFDeviceNColorSpace>(std::move(manager));
  space->FComponentCount = int(count);
  space->FMaxCachedColors = LimitsOf(array).MaxCachedTintColors;
  space->FColorNames = "[";
  for (size_t i = 0; i < count; ++i) {
    if (i > 0) space->FColorNames += ',';
    // An item that is not a name leaves an empty place: [/Cyan 5 /Gold] is written as
    // "[Cyan,,Gold]", which keeps the positions.
    space->FColorNames += NameOf(names->AsArray()->Item(i));
  }
  space->FColorNames += ']';
  space->ReadAlternateAndTransform(array);
  return space;
}

TPDFColorValue TPDFDeviceNColorSpace::GetColor(const double* components) const {
  // Only single-tint spaces use the cache; with more components each call runs the transform.
  if (FComponentCount != 1) return Transform(components, FComponentCount);
  // Tints that read the same at three decimals share an entry, so 0.5001 and 0.5004 both get the
  // colour of whichever came first.
  std::string key = FormatPDFNumber(components[0], 3);
  key += ' ';
  if (auto found = FCache.find(key); found != FCache.end()) {
    // Transform is skipped on a hit, so the last result has to be recorded here for ResultColor to
    // stay right.
    FResultColor = found->second;
    return found->second;
  }
  const TPDFColorValue color = Transform(components, 1);
  // The size is tested before the insertion and may equal the limit. With a limit of 2 a third
  // entry still goes in; the fourth new tint finds 3, empties the cache and is stored alone.
  if (FCache.size() > FMaxCachedColors) FCache.clear();
  FCache.emplace(std::move(key), color);
  return color;
}

// ------------------------------------------------------------------ one rendering's spaces

TPDFPageColorSpaces::TPDFPageColorSpaces(const TPDFLimits& limits)
    : FMaxKeptSpaces(limits.MaxKeptColorSpaces),
      FMaxNesting(limits.MaxColorSpaceNesting),
      FManager(std::make_shared<TPDFSimpleColorManager>()),
      FGray(TPDFColorSpace::Device(1, FManager)),
      FRGB(TPDFColorSpace::Device(3, FManager)),
      FCMYK(TPDFColorSpace::Device(4, FManager)) {}

std::shared_ptr<const TPDFColorSpace> TPDFPageColorSpaces::Device(int components) const {
  // Counts other than 1 and 4 give DeviceRGB, so the result is not null, unlike
  // TPDFColorSpace::Device.
  return components == 1 ? FGray : components == 4 ? FCMYK : FRGB;
}

std::shared_ptr<const TPDFColorSpace> TPDFPageColorSpaces::Resolve(const std::string& name,
                                                                   TPDFDictionary* resources) {
  return ResolveName(name, resources, 0);
}

std::shared_ptr<const TPDFColorSpace> TPDFPageColorSpaces::ResolveName(const std::string& name,
                                                                       TPDFDictionary* resources,
                                                                       int depth) {
  // Only the full device names are built in here; abbreviations such as G go to the resources like
  // other names.
  if (name == "DeviceRGB") return FRGB;
  if (name == "DeviceGray") return FGray;
  if (name == "DeviceCMYK") return FCMYK;
  if (name == "Pattern") return std::make_shared<TPDFPatternColorSpace>(nullptr, FManager);
  TPDFObject* spaces = resources ? Resolved(resources->FindValueByKeyName("ColorSpace")) : nullptr;
  // A missing dictionary or entry leaves this null, which ResolveValue turns into DeviceRGB.
  TPDFObject* value =
      spaces && spaces->IsDictionary() ? spaces->AsDictionary()->FindValueByKeyName(name) : nullptr;
  return ResolveValue(name, value, resources, depth);
}

std::shared_ptr<const TPDFColorSpace> TPDFPageColorSpaces::ResolveValue(const std::string& name,
                                                                        TPDFObject* value,
                                                                        TPDFDictionary* resources,
                                                                        int depth) {
  value = Resolved(value);
  // A value that is itself a name is not looked up again, so entries naming each other cannot loop
  // here. Names other than DeviceGray and DeviceCMYK give DeviceRGB.
  if (value && value->IsName()) {
    const std::string& device = value->AsName()->FValue;
    if (device == "DeviceGray") return FGray;
    if (device == "DeviceCMYK") return FCMYK;
    return FRGB;
  }
  if (!value || !value->IsArray()) return FRGB;
  TPDFArray* array = value->AsArray();
  const std::string family = NameOf(array->Item(0));
  if (family == "ICCBased") {
    // The device space of the alternate's name (calibrated ones as theirs), else of /N.
    TPDFObject* profile = Resolved(array->Item(1));
    TPDFDictionary* dict =
        profile && profile->IsStream() ? profile->AsStream()->Dictionary() : nullptr;
    if (!dict) return FRGB;
    // Only an alternate given as a name counts; for an array the component count is 0 and /N
    // decides. A missing /N is read as 3, and an unsupported one such as 2 becomes DeviceRGB in
    // Device.
    int components = DeviceComponentsOfName(NameOf(dict->FindValueByKeyName("Alternate")));
    if (components == 0) components = dict->IntValue("N", 3);
    return Device(components);
  }
  if (family == "Separation") {
    // The first space kept under a resource name is returned for that name from then on. Once
    // FMaxKeptSpaces names are held, further ones are loaded at each use.
    if (auto found = FSeparationColors.find(name); found != FSeparationColors.end())
      return found->second;
    std::shared_ptr<const TPDFSeparationColorSpace> space =
        TPDFSeparationColorSpace::LoadFromArray(array, name, FManager);
    if (FSeparationColors.size() < FMaxKeptSpaces) FSeparationColors.emplace(name, space);
    return space;
  }
  if (family == "Lab") {
    std::shared_ptr<const TPDFLabColorSpace> space =
        TPDFLabColorSpace::LoadFromArray(array, FManager);
    Keep(FLabColors, space);
    return space;
  }
  if (family == "DeviceN") {
    std::shared_ptr<const TPDFDeviceNColorSpace> space =
        TPDFDeviceNColorSpace::LoadFromArray(array, FManager);
    // Unusable names make the loader return null; callers of Resolve get DeviceRGB in its place.
    if (!space) return FRGB;
    Keep(FDeviceNColors, space);
    return space;
  }
  if (family == "Indexed") {
    // The base goes through LoadSpace, starting again from depth 0, so its nesting is bounded by
    // the limits of the array's owner and not by FMaxNesting.
    std::shared_ptr<const TPDFIndexedColorSpace> space =
        TPDFIndexedColorSpace::LoadFromArray(array, resources, 0, FManager);
    if (!space) return FRGB;
    Keep(FIndexedColors, space);
    return space;
  }
  if (family == "CalGray") return FGray;
  if (family == "Pattern") {
    std::shared_ptr<const TPDFColorSpace> under;
    TPDFObject* item = Resolved(array->Item(1));
    // The depth test ends chains of pattern spaces that name each other, such as P1 over P2 over
    // P1. At the limit the innermost pattern space has no underlying space.
    if (item && item->IsName() && depth < FMaxNesting) {
      const std::string& underName = item->AsName()->FValue;
      // A pattern cannot lie under a pattern, so that name leaves the underlying space empty.
      if (underName != "Pattern") under = ResolveName(underName, resources, depth + 1);
    }
    return std::make_shared<TPDFPatternColorSpace>(std::move(under), FManager);
  }
  return FRGB;
}

}  // namespace tessaly
