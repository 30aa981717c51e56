// GIF import: every image block decoded (LZW, interlacing, local or global colour
// table) and drawn onto a canvas the size of the logical screen.
#pragma once

#include <string_view>

#include "content/DovudiPDFLibraryImage.h"

namespace tessaly {

bool ImportGIF(TPDFImage& image, std::string_view bytes);

}  // namespace tessaly
