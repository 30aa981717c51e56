// Metafile import: a placeable WMF or an EMF becomes a form XObject whose content
// draws the metafile's records. Also the bounded view of one record that both record
// readers read their fields through.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string_view>

#include "content/DovudiPDFLibraryImage.h"
#include "core/DovudiPDFLibraryByteOrder.h"

namespace tessaly {

// Options -1 asks for a picture rasterised by the renderer, which sits above this layer:
// the facade does that (through a form made here) and this import refuses it.
bool ImportMetafile(TPDFImage& image, std::string_view bytes, int32_t options);

// A metafile's size on the device it was made for, in whole pixels, and in 0.01 mm.
struct TMetafileSize {
  int32_t PixelWidth = 0;
  int32_t PixelHeight = 0;
  double WidthHiMetric = 0;
  double HeightHiMetric = 0;
};
// False for a file the import refuses (damaged, or no area).
bool ReadMetafileSize(std::string_view bytes, const TPDFLimits& limits, TMetafileSize& out);

// The box of a metafile's form: the picture's proportions (its size in points) with the
// shorter side 1.
struct TMetafileBox {
  double Width = 1;
  double Height = 1;
};
TMetafileBox MetafileFormBox(double widthPoints, double heightPoints);

// A field read past the end of its record: the file is damaged.
struct TRecordTooShort : std::runtime_error {
  TRecordTooShort() : std::runtime_error("metafile record shorter than its fields") {}
};

// One record's bytes; every read is checked against them (TRecordTooShort).
// Little-endian, as both formats store their numbers.
class TRecordData {
 public:
  explicit TRecordData(std::string_view data) : FData(data) {}
  size_t Size() const { return FData.size(); }
  bool Has(uint64_t at, uint64_t count) const {
    return at <= FData.size() && count <= FData.size() - at;
  }
  void Require(uint64_t at, uint64_t count) const {
    if (!Has(at, count)) throw TRecordTooShort();
  }
  std::string_view Bytes(uint64_t at, uint64_t count) const {
    Require(at, count);
    return FData.substr(size_t(at), size_t(count));
  }
  uint8_t U8(uint64_t at) const { return uint8_t(Bytes(at, 1)[0]); }
  uint16_t U16(uint64_t at) const { return LE16(Bytes(at, 2), 0); }
  int16_t I16(uint64_t at) const { return int16_t(U16(at)); }
  uint32_t U32(uint64_t at) const { return LE32(Bytes(at, 4), 0); }
  int32_t I32(uint64_t at) const { return int32_t(U32(at)); }
  // An IEEE single; values that are not finite read as 0.
  double F32(uint64_t at) const {
    const uint32_t bits = U32(at);
    float value;
    std::memcpy(&value, &bits, sizeof value);
    return std::isfinite(value) ? double(value) : 0.0;
  }

 private:
  std::string_view FData;
};

}  // namespace tessaly
