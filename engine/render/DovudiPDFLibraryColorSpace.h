// Colour spaces of page content and images. Each turns its components into a colour
// value (0x00BBGGRR) through the colour manager of the rendering, so that page colours
// and image samples of one space agree.
#pragma once

#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/DovudiPDFLibraryLimits.h"
#include "core/DovudiPDFLibraryStructure.h"
#include "render/DovudiPDFLibraryColorManager.h"
#include "render/DovudiPDFLibraryFunction.h"

namespace tessaly {

// The most components any colour space gives a colour (DeviceN allows 32).
inline constexpr int kMaxColorComponents = 32;

class TPDFColorSpace {
 public:
  virtual ~TPDFColorSpace() = default;

  // Reads `definition`: a name (DeviceGray, DeviceRGB, DeviceCMYK, Pattern, their
  // abbreviations G, RGB, CMYK, I of inline images, or a name looked up in
  // `resources`' /ColorSpace) or an array. None when it cannot be read. `depth`
  // bounds spaces that name other spaces (Indexed, ICCBased alternates, ...). The
  // space converts through `manager`, or through a manager of its own when none is given.
  static std::unique_ptr<TPDFColorSpace> Load(
      TPDFObject* definition, TPDFDictionary* resources, int depth = 0,
      std::shared_ptr<TPDFSimpleColorManager> manager = nullptr);
  static std::unique_ptr<TPDFColorSpace> Device(
      int components,  // 1, 3 or 4
      std::shared_ptr<TPDFSimpleColorManager> manager = nullptr);

  // "DeviceGray", "DeviceRGB", "DeviceCMYK", "Lab", "Indexed", "Separation", "DeviceN", "Pattern"
  const std::string& Family() const { return FFamily; }
  virtual int Components() const = 0;
  // The colour of `components` (Components() values in their natural ranges).
  virtual TPDFColorValue GetColor(const double* components) const = 0;
  // The same colour as red, green and blue in 0..1 (each byte / 255).
  void ToRGB(const double* components, double* rgb) const;
  // The colour cs and CS start with.
  virtual void InitialColor(double* components) const;
  // The default /Decode pair of component `index` for samples of `bitsPerComponent` bits.
  virtual void DefaultDecode(int index, int bitsPerComponent, double& low, double& high) const;
  bool IsIndexed() const { return FFamily == "Indexed"; }
  bool IsPattern() const { return FFamily == "Pattern"; }
  TPDFSimpleColorManager& Manager() const { return *FManager; }

 protected:
  TPDFColorSpace(std::string family, std::shared_ptr<TPDFSimpleColorManager> manager);
  std::string FFamily;
  std::shared_ptr<TPDFSimpleColorManager> FManager;
};

// DeviceGray, DeviceRGB and DeviceCMYK.
class TPDFDeviceColorSpace final : public TPDFColorSpace {
 public:
  TPDFDeviceColorSpace(int components, std::shared_ptr<TPDFSimpleColorManager> manager);
  int Components() const override { return FComponents; }
  TPDFColorValue GetColor(const double* components) const override;
  void InitialColor(double* components) const override;

 private:
  int FComponents;
};

// CIE L*a*b*.
class TPDFLabColorSpace final : public TPDFColorSpace {
 public:
  explicit TPDFLabColorSpace(std::shared_ptr<TPDFSimpleColorManager> manager);
  // [/Lab << /WhitePoint [X Y Z] /Range [amin amax bmin bmax] >>]; never fails: what
  // is missing keeps its default.
  static std::unique_ptr<TPDFLabColorSpace> LoadFromArray(
      TPDFArray* array, std::shared_ptr<TPDFSimpleColorManager> manager);
  TPDFColorValue GetColor(double l, double a, double b) const;
  TPDFColorValue GetColor(const double* components) const override {
    return GetColor(components[0], components[1], components[2]);
  }
  int Components() const override { return 3; }
  void InitialColor(double* components) const override;
  void DefaultDecode(int index, int bitsPerComponent, double& low, double& high) const override;
  const TPDFXYZColor& WhitePoint() const { return FWhitePoint; }

 private:
  TPDFXYZColor FWhitePoint = TPDFSimpleColorManager::kInitialWhitePoint;
  double FRange[4] = {-100, 100, -100, 100};
};

// A palette of at most 256 colours over a base space.
class TPDFIndexedColorSpace final : public TPDFColorSpace {
 public:
  // [/Indexed base hival lookup]; none when the base or hival cannot be used.
  static std::unique_ptr<TPDFIndexedColorSpace> LoadFromArray(
      TPDFArray* array, TPDFDictionary* resources, int depth,
      std::shared_ptr<TPDFSimpleColorManager> manager);
  // The entry nearest `index`; above hival or past the table's end, the last entry.
  TPDFColorValue GetColor(double index) const;
  TPDFColorValue GetColor(const double* components) const override {
    return GetColor(components[0]);
  }
  int Components() const override { return 1; }
  void DefaultDecode(int index, int bitsPerComponent, double& low, double& high) const override;
  const TPDFColorSpace& Base() const { return *FBase; }
  int Hival() const { return FHival; }
  // The palette as stored: Base().Components() bytes an entry.
  const std::string& Lookup() const { return FLookup; }
  // The highest index the table holds a whole entry for; -1 when it holds none.
  int LastEntry() const { return int(FPalette.size()) - 1; }

 private:
  TPDFIndexedColorSpace(std::unique_ptr<TPDFColorSpace> base, int hival, std::string lookup,
                        std::shared_ptr<TPDFSimpleColorManager> manager);
  std::unique_ptr<TPDFColorSpace> FBase;
  int FHival;
  std::string FLookup;
  std::vector<TPDFColorValue> FPalette;  // converted once
};

// What Separation and DeviceN share: an alternate space named by FAlternate and a tint
// transform into it.
class TPDFTintColorSpace : public TPDFColorSpace {
 public:
  const std::string& Alternate() const { return FAlternate; }
  const TPDFFunction* TintTransform() const { return FTintTransform.get(); }
  // The colour the last conversion gave.
  TPDFColorValue ResultColor() const { return FResultColor; }
  void InitialColor(double* components) const override;

 protected:
  TPDFTintColorSpace(std::string family, std::shared_ptr<TPDFSimpleColorManager> manager)
      : TPDFColorSpace(std::move(family), std::move(manager)) {}
  // Reads the alternate (item 2) and the tint transform (item 3) of the array.
  void ReadAlternateAndTransform(TPDFArray* array);
  // Runs the tint transform on `inputs` tints and converts its outputs as the alternate
  // says; black when the transform is missing, takes another number of inputs, or gives
  // outputs the alternate does not take.
  TPDFColorValue Transform(const double* tints, int inputs) const;

  std::string FAlternate;
  std::unique_ptr<TPDFFunction> FTintTransform;
  mutable TPDFColorValue FResultColor = 0;
};

class TPDFSeparationColorSpace final : public TPDFTintColorSpace {
 public:
  explicit TPDFSeparationColorSpace(std::shared_ptr<TPDFSimpleColorManager> manager)
      : TPDFTintColorSpace("Separation", std::move(manager)) {}
  // [/Separation name alternate tintTransform]; never fails (what cannot be read paints
  // black). `resourceName` is the name the page's resources give it, if any.
  static std::unique_ptr<TPDFSeparationColorSpace> LoadFromArray(
      TPDFArray* array, const std::string& resourceName,
      std::shared_ptr<TPDFSimpleColorManager> manager);
  TPDFColorValue GetColor(double tint) const { return Transform(&tint, 1); }
  TPDFColorValue GetColor(const double* components) const override {
    return Transform(components, 1);
  }
  int Components() const override { return 1; }
  const std::string& ResName() const { return FResName; }
  const std::string& SeparationName() const { return FSeparationName; }

 private:
  std::string FResName;
  std::string FSeparationName;
};

class TPDFDeviceNColorSpace final : public TPDFTintColorSpace {
 public:
  explicit TPDFDeviceNColorSpace(std::shared_ptr<TPDFSimpleColorManager> manager)
      : TPDFTintColorSpace("DeviceN", std::move(manager)) {}
  // [/DeviceN [names] alternate tintTransform attributes?]; none when the names are not
  // 1 to 32 names.
  static std::unique_ptr<TPDFDeviceNColorSpace> LoadFromArray(
      TPDFArray* array, std::shared_ptr<TPDFSimpleColorManager> manager);
  TPDFColorValue GetColor(const double* components) const override;
  int Components() const override { return FComponentCount; }
  // The colorant names as "[a,b,c]".
  const std::string& ColorNames() const { return FColorNames; }
  // Entries of the single-component cache.
  size_t CacheSize() const { return FCache.size(); }

 private:
  int FComponentCount = 0;
  // Single-component results are kept by their tint written with 3 decimals; the cache
  // is emptied when it holds more than this many entries and another one comes.
  size_t FMaxCachedColors = TPDFLimits{}.MaxCachedTintColors;
  std::string FColorNames;
  mutable std::unordered_map<std::string, TPDFColorValue> FCache;
};

// Pattern: the colour comes from the pattern; an uncoloured pattern's underlying
// space gives the components that come before the pattern name.
class TPDFPatternColorSpace final : public TPDFColorSpace {
 public:
  TPDFPatternColorSpace(std::shared_ptr<const TPDFColorSpace> under,
                        std::shared_ptr<TPDFSimpleColorManager> manager)
      : TPDFColorSpace("Pattern", std::move(manager)), FUnder(std::move(under)) {}
  int Components() const override { return FUnder ? FUnder->Components() : 0; }
  TPDFColorValue GetColor(const double* components) const override {
    return FUnder ? FUnder->GetColor(components) : 0;
  }
  void InitialColor(double* components) const override {
    if (FUnder) FUnder->InitialColor(components);
  }
  // None when the pattern space names no underlying space.
  const TPDFColorSpace* Underlying() const { return FUnder.get(); }

 private:
  std::shared_ptr<const TPDFColorSpace> FUnder;
};

// The colour manager of one rendering call and the spaces its cs and CS operators load.
class TPDFPageColorSpaces {
 public:
  explicit TPDFPageColorSpaces(const TPDFLimits& limits);
  const std::shared_ptr<TPDFSimpleColorManager>& Manager() const { return FManager; }
  // DeviceGray, DeviceRGB or DeviceCMYK (1, 3 or 4 components; anything else DeviceRGB).
  std::shared_ptr<const TPDFColorSpace> Device(int components) const;
  // The space a cs or CS operand names, resolved in `resources`: the device names and
  // Pattern as they are; a name of /ColorSpace by its value. An ICCBased space counts as
  // its alternate (its profile is not applied to page colours), CalGray as DeviceGray;
  // a Separation is loaded once per resource name; Lab, DeviceN and Indexed are loaded
  // each time. Anything else (CalRGB, a missing name, an unknown kind) is DeviceRGB.
  std::shared_ptr<const TPDFColorSpace> Resolve(const std::string& name, TPDFDictionary* resources);

 private:
  std::shared_ptr<const TPDFColorSpace> ResolveName(const std::string& name,
                                                    TPDFDictionary* resources, int depth);
  std::shared_ptr<const TPDFColorSpace> ResolveValue(const std::string& name, TPDFObject* value,
                                                     TPDFDictionary* resources, int depth);
  template <class T>
  void Keep(std::vector<std::shared_ptr<const T>>& list, const std::shared_ptr<const T>& space) {
    if (list.size() < FMaxKeptSpaces) list.push_back(space);
  }

  // Spaces kept in each list below; past it a space is still loaded and used, only not kept.
  size_t FMaxKeptSpaces;
  // Levels of pattern spaces naming their underlying spaces by name.
  int FMaxNesting;

  std::shared_ptr<TPDFSimpleColorManager> FManager;
  std::shared_ptr<const TPDFColorSpace> FGray, FRGB, FCMYK;
  std::unordered_map<std::string, std::shared_ptr<const TPDFSeparationColorSpace>>
      FSeparationColors;
  std::vector<std::shared_ptr<const TPDFLabColorSpace>> FLabColors;
  std::vector<std::shared_ptr<const TPDFDeviceNColorSpace>> FDeviceNColors;
  std::vector<std::shared_ptr<const TPDFIndexedColorSpace>> FIndexedColors;
};

}  // namespace tessaly
