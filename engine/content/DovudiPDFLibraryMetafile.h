// Metafile import: a placeable WMF or an EMF becomes a form XObject whose content
// draws the metafile's records.
#pragma once

#include <cstdint>
#include <string_view>

#include "content/DovudiPDFLibraryImage.h"

namespace tessaly {

bool ImportMetafile(TPDFImage& image, std::string_view bytes, int32_t options);

}  // namespace tessaly
