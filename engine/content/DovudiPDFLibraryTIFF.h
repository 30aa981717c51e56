// TIFF import: pages whose strips PDF can take as they are (CCITT, Deflate, LZW, none)
// are embedded natively; others are decoded into a bitmap.
#pragma once

#include <cstdint>
#include <string_view>

#include "content/DovudiPDFLibraryImage.h"

namespace tessaly {

// Imports page `options` (1-based; below 1 the first, above the count the last).
bool ImportTIFF(TPDFImage& image, std::string_view bytes, int32_t options);
// Pages of a valid TIFF; 0 for data that is not one.
int32_t TIFFPageCount(std::string_view bytes, const TPDFLimits& limits);
// The resolution of the first page of a TIFF structure (as carried in Exif data);
// false when it has none.
bool TIFFFirstPageResolution(std::string_view bytes, int32_t& xResolution, int32_t& yResolution);

}  // namespace tessaly
