// Colour spaces of page content and images, turned into RGB for painting.
#pragma once

#include <memory>
#include <string>

#include "core/DovudiPDFLibraryStructure.h"

namespace tessaly {

// The most components any colour space gives a colour (DeviceN allows 32).
inline constexpr int kMaxColorComponents = 32;

class TPDFColorSpace {
 public:
  virtual ~TPDFColorSpace() = default;

  // Reads `spec`: a name (DeviceGray, DeviceRGB, DeviceCMYK, Pattern, their
  // abbreviations G, RGB, CMYK, I of inline images, or a name looked up in
  // `resources`' /ColorSpace) or an array. None when it cannot be read. `depth`
  // bounds spaces that name other spaces (Indexed, ICCBased alternates, ...).
  static std::unique_ptr<TPDFColorSpace> Load(TPDFObject* spec, TPDFDictionary* resources, int depth = 0);
  static std::unique_ptr<TPDFColorSpace> Device(int components);  // 1, 3 or 4

  // "DeviceGray", "DeviceRGB", "DeviceCMYK", "ICCBased", "Indexed", "Pattern", ...
  const std::string& Family() const { return FFamily; }
  virtual int Components() const = 0;
  // Components in their natural ranges to red, green and blue in 0..1.
  virtual void ToRGB(const double* components, double* rgb) const = 0;
  // The colour cs and CS start with.
  virtual void InitialColor(double* components) const;
  // The default /Decode pair of component `index` for samples of `bitsPerComponent` bits.
  virtual void DefaultDecode(int index, int bitsPerComponent, double& low, double& high) const;
  bool IsIndexed() const { return FFamily == "Indexed"; }
  bool IsPattern() const { return FFamily == "Pattern"; }

 protected:
  explicit TPDFColorSpace(std::string family) : FFamily(std::move(family)) {}
  std::string FFamily;
};

}  // namespace tessaly
