// BMP import: 1, 4, 8, 16, 24 and 32 bits per pixel, RLE4 and RLE8, top-down and
// bottom-up, decoded into a bitmap for the image builder.
#pragma once

#include <cstdint>
#include <string_view>

#include "content/DovudiPDFLibraryImage.h"

namespace tessaly {

bool ImportBMP(TPDFImage& image, std::string_view bytes, int32_t options);
// Whether the bytes are a BMP that decodes within `limits`.
bool BMPDecodes(std::string_view bytes, const TPDFLimits& limits);

}  // namespace tessaly
