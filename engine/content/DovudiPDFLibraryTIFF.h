// TIFF import: pages whose strips PDF can take as they are (CCITT, Deflate, LZW, none)
// are embedded natively; others are decoded into a bitmap.
#pragma once

#include <cstdint>
#include <string_view>

#include "content/DovudiPDFLibraryImage.h"
#include "content/DovudiPDFLibraryTIFFReader.h"

namespace tessaly {

// Imports page `options` (1-based; below 1 the first, above the count the last). A
// negative value decodes page -options into 24-bit RGB instead.
bool ImportTIFF(TPDFImage& image, std::string_view bytes, int32_t options);
// Pages of a valid TIFF; 0 for data that is not one.
int32_t TIFFPageCount(std::string_view bytes, const TPDFLimits& limits);
// The resolution of the first page of a TIFF structure (as carried in Exif data);
// false when it has none.
bool TIFFFirstPageResolution(std::string_view bytes, int32_t& xResolution, int32_t& yResolution);

// Whether the strips of `page` can be embedded as they are: the samples are exactly
// those of a PDF colour space (no alpha or other extra samples, not YCbCr or Lab,
// 16-bit samples only in big-endian order) under a filter PDF has.
bool CanEmbedTIFFStrips(const TTIFFPage& page);
// Embeds the strips of `page` as they are: one image for a single strip, else a form
// XObject drawing each strip (as an image, or inline when the strips are small) in its
// band of the unit square. Registers the objects and makes the image drawable.
bool EmbedTIFFStrips(TPDFImage& image, const TTIFFPage& page);

}  // namespace tessaly
