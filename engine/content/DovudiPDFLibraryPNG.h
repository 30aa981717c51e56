// PNG import: IDAT data embedded with PNG predictors where PDF can express it, otherwise
// unfiltered (five filters, Adam7) and split into colour and alpha planes.
#pragma once

#include <cstdint>
#include <string_view>

#include "content/DovudiPDFLibraryImage.h"

namespace tessaly {

// Imports a PNG into `image` by `options` (0 to 7: which of soft mask and colour image
// are made, 16-bit reduction, ICC profile); false for options above 7 and for data that
// cannot be imported.
bool ImportPNG(TPDFImage& image, std::string_view bytes, int32_t options);
// Whether the bytes are a PNG whose header gives both dimensions.
bool PNGHasDimensions(std::string_view bytes);

}  // namespace tessaly
