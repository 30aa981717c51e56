#include "render/DovudiPDFLibraryColorSpace.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "core/DovudiPDFLibraryFilterPipeline.h"

namespace tessaly {
namespace {

constexpr int kMaxSpaceNesting = 8;

double Clamp01(double v) { return v < 0 ? 0 : (v > 1 ? 1 : (v == v ? v : 0)); }

class TDeviceSpace final : public TPDFColorSpace {
 public:
  TDeviceSpace(std::string family, int components) : TPDFColorSpace(std::move(family)), FComponents(components) {}
  int Components() const override { return FComponents; }
  void InitialColor(double* components) const override {
    for (int i = 0; i < FComponents; ++i) components[i] = FComponents == 4 && i == 3 ? 1 : 0;
  }
  void ToRGB(const double* c, double* rgb) const override {
    switch (FComponents) {
      case 1:
        rgb[0] = rgb[1] = rgb[2] = Clamp01(c[0]);
        break;
      case 3:
        for (int i = 0; i < 3; ++i) rgb[i] = Clamp01(c[i]);
        break;
      default: {
        double k = Clamp01(c[3]);
        for (int i = 0; i < 3; ++i) rgb[i] = (1 - Clamp01(c[i])) * (1 - k);
      }
    }
  }

 private:
  int FComponents;
};

// CIE L*a*b* with the space's white point, converted to sRGB.
class TLabSpace final : public TPDFColorSpace {
 public:
  TLabSpace(TPDFDictionary* params) : TPDFColorSpace("Lab") {
    if (!params) return;
    if (auto* wp = params->FindValueByKeyName("WhitePoint"); wp && wp->IsArray() && wp->AsArray()->Count() == 3 &&
                                                               wp->AsArray()->AllItemsNumeric()) {
      for (int i = 0; i < 3; ++i) FWhite[i] = wp->AsArray()->Item(i)->AsNumeric()->FValue;
    }
    if (auto* range = params->FindValueByKeyName("Range");
        range && range->IsArray() && range->AsArray()->Count() == 4 && range->AsArray()->AllItemsNumeric()) {
      for (int i = 0; i < 4; ++i) FRange[i] = range->AsArray()->Item(i)->AsNumeric()->FValue;
    }
  }
  int Components() const override { return 3; }
  void InitialColor(double* c) const override {
    c[0] = 0;
    c[1] = std::clamp(0.0, FRange[0], FRange[1]);
    c[2] = std::clamp(0.0, FRange[2], FRange[3]);
  }
  void DefaultDecode(int index, int, double& low, double& high) const override {
    if (index == 0) {
      low = 0;
      high = 100;
    } else {
      low = FRange[(index - 1) * 2];
      high = FRange[(index - 1) * 2 + 1];
    }
  }
  void ToRGB(const double* c, double* rgb) const override {
    auto g = [](double x) { return x >= 6.0 / 29 ? x * x * x : 108.0 / 841 * (x - 4.0 / 29); };
    double l = (c[0] + 16) / 116;
    double x = FWhite[0] * g(l + c[1] / 500), y = FWhite[1] * g(l), z = FWhite[2] * g(l - c[2] / 200);
    double r = 3.2406 * x - 1.5372 * y - 0.4986 * z;
    double gr = -0.9689 * x + 1.8758 * y + 0.0415 * z;
    double b = 0.0557 * x - 0.2040 * y + 1.0570 * z;
    auto gamma = [](double v) {
      v = Clamp01(v);
      return v <= 0.0031308 ? 12.92 * v : 1.055 * std::pow(v, 1 / 2.4) - 0.055;
    };
    rgb[0] = gamma(r);
    rgb[1] = gamma(gr);
    rgb[2] = gamma(b);
  }

 private:
  double FWhite[3] = {0.9505, 1.0, 1.089};
  double FRange[4] = {-100, 100, -100, 100};
};

// A base space and a palette of at most 256 entries.
class TIndexedSpace final : public TPDFColorSpace {
 public:
  TIndexedSpace(std::unique_ptr<TPDFColorSpace> base, int hival, std::string lookup)
      : TPDFColorSpace("Indexed"), FBase(std::move(base)), FHival(hival) {
    int n = FBase->Components();
    FPalette.resize(size_t(hival + 1) * 3, 0.0);
    double comps[kMaxColorComponents];
    for (int i = 0; i <= hival; ++i) {
      for (int k = 0; k < n; ++k) {
        size_t at = size_t(i) * n + k;
        double byte = at < lookup.size() ? uint8_t(lookup[at]) / 255.0 : 0;
        double low, high;
        FBase->DefaultDecode(k, 8, low, high);
        comps[k] = low + byte * (high - low);
      }
      FBase->ToRGB(comps, &FPalette[size_t(i) * 3]);
    }
  }
  int Components() const override { return 1; }
  void DefaultDecode(int, int bitsPerComponent, double& low, double& high) const override {
    low = 0;
    high = std::ldexp(1.0, std::min(bitsPerComponent, 16)) - 1;
  }
  void ToRGB(const double* c, double* rgb) const override {
    double v = c[0] == c[0] ? c[0] : 0;
    int index = int(std::clamp(std::lround(v), 0L, long(FHival)));
    for (int i = 0; i < 3; ++i) rgb[i] = FPalette[size_t(index) * 3 + i];
  }

 private:
  std::unique_ptr<TPDFColorSpace> FBase;
  int FHival;
  std::vector<double> FPalette;
};

// Separation and DeviceN until tint transforms are evaluated: the tints are shown as
// grey ink on white, the sum of the tints darkening the colour.
class TTintSpace final : public TPDFColorSpace {
 public:
  TTintSpace(std::string family, int components) : TPDFColorSpace(std::move(family)), FComponents(components) {}
  int Components() const override { return FComponents; }
  void InitialColor(double* c) const override {
    for (int i = 0; i < FComponents; ++i) c[i] = 1;
  }
  void ToRGB(const double* c, double* rgb) const override {
    double ink = 0;
    for (int i = 0; i < FComponents; ++i) ink += Clamp01(c[i]);
    rgb[0] = rgb[1] = rgb[2] = 1 - std::min(1.0, ink);
  }

 private:
  int FComponents;
};

// Pattern: the colour comes from the pattern; an uncoloured pattern's underlying
// space gives the components that follow the pattern name.
class TPatternSpace final : public TPDFColorSpace {
 public:
  explicit TPatternSpace(std::unique_ptr<TPDFColorSpace> under) : TPDFColorSpace("Pattern"), FUnder(std::move(under)) {}
  int Components() const override { return FUnder ? FUnder->Components() : 0; }
  void InitialColor(double* c) const override {
    if (FUnder) FUnder->InitialColor(c);
  }
  void ToRGB(const double* c, double* rgb) const override {
    if (FUnder) {
      FUnder->ToRGB(c, rgb);
    } else {
      rgb[0] = rgb[1] = rgb[2] = 0;
    }
  }

 private:
  std::unique_ptr<TPDFColorSpace> FUnder;
};

std::unique_ptr<TPDFColorSpace> FromName(const std::string& name) {
  if (name == "DeviceGray" || name == "G" || name == "CalGray") return TPDFColorSpace::Device(1);
  if (name == "DeviceRGB" || name == "RGB" || name == "CalRGB") return TPDFColorSpace::Device(3);
  if (name == "DeviceCMYK" || name == "CMYK") return TPDFColorSpace::Device(4);
  if (name == "Pattern") return std::make_unique<TPatternSpace>(nullptr);
  return nullptr;
}

std::string ByteString(TPDFObject* obj) {
  if (!obj) return {};
  obj = obj->Resolve();
  if (!obj) return {};
  if (obj->IsString()) return obj->AsString()->FValue;
  if (obj->IsStream()) return DecodeStreamData(*obj->AsStream(), nullptr, nullptr, 256 * kMaxColorComponents);
  return {};
}

}  // namespace

void TPDFColorSpace::InitialColor(double* components) const {
  for (int i = 0; i < Components(); ++i) components[i] = 0;
}

void TPDFColorSpace::DefaultDecode(int, int, double& low, double& high) const {
  low = 0;
  high = 1;
}

std::unique_ptr<TPDFColorSpace> TPDFColorSpace::Device(int components) {
  switch (components) {
    case 1: return std::make_unique<TDeviceSpace>("DeviceGray", 1);
    case 3: return std::make_unique<TDeviceSpace>("DeviceRGB", 3);
    case 4: return std::make_unique<TDeviceSpace>("DeviceCMYK", 4);
    default: return nullptr;
  }
}

std::unique_ptr<TPDFColorSpace> TPDFColorSpace::Load(TPDFObject* spec, TPDFDictionary* resources, int depth) {
  if (!spec || depth > kMaxSpaceNesting) return nullptr;
  spec = spec->Resolve();
  if (!spec) return nullptr;
  if (spec->IsName()) {
    const std::string& name = spec->AsName()->FValue;
    if (auto device = FromName(name)) return device;
    if (name == "I" || name == "Indexed") return nullptr;
    TPDFObject* spaces = resources ? resources->FindValueByKeyName("ColorSpace") : nullptr;
    if (spaces && spaces->IsDictionary()) {
      if (auto* named = spaces->AsDictionary()->FindValueByKeyName(name)) return Load(named, nullptr, depth + 1);
    }
    return nullptr;
  }
  if (!spec->IsArray() || spec->AsArray()->Count() == 0) return nullptr;
  TPDFArray* array = spec->AsArray();
  TPDFObject* head = array->Item(0)->Resolve();
  if (!head || !head->IsName()) return nullptr;
  const std::string& family = head->AsName()->FValue;
  TPDFObject* param = array->Count() > 1 ? array->Item(1)->Resolve() : nullptr;
  if (array->Count() == 1) return FromName(family);
  if (family == "CalGray" || family == "CalRGB" || family == "CalCMYK") {
    return Device(family == "CalGray" ? 1 : family == "CalRGB" ? 3 : 4);
  }
  if (family == "Lab") return std::make_unique<TLabSpace>(param && param->IsDictionary() ? param->AsDictionary() : nullptr);
  if (family == "ICCBased") {
    TPDFDictionary* dict = param && param->IsStream() ? param->AsStream()->Dictionary() : nullptr;
    if (!dict) return nullptr;
    if (auto* alternate = dict->FindValueByKeyName("Alternate")) {
      if (auto space = Load(alternate, resources, depth + 1)) return space;
    }
    return Device(dict->IntValue("N", 0));
  }
  if (family == "Indexed" || family == "I") {
    if (array->Count() < 4) return nullptr;
    auto base = Load(array->Item(1), resources, depth + 1);
    TPDFObject* hival = array->Item(2)->Resolve();
    if (!base || base->IsIndexed() || base->IsPattern() || !hival || !hival->IsNumeric()) return nullptr;
    int high = std::clamp(hival->AsNumeric()->AsInteger(), 0, 255);
    return std::make_unique<TIndexedSpace>(std::move(base), high, ByteString(array->Item(3)));
  }
  if (family == "Separation") return std::make_unique<TTintSpace>("Separation", 1);
  if (family == "DeviceN") {
    if (!param || !param->IsArray() || param->AsArray()->Count() == 0) return nullptr;
    int n = int(std::min<size_t>(param->AsArray()->Count(), kMaxColorComponents));
    return std::make_unique<TTintSpace>("DeviceN", n);
  }
  if (family == "Pattern") return std::make_unique<TPatternSpace>(Load(array->Item(1), resources, depth + 1));
  return nullptr;
}

}  // namespace tessaly
