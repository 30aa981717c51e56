// GIF import: every image block decoded (LZW, interlacing, local or global colour
// table) and drawn onto a canvas the size of the logical screen.
#pragma once

#include <cstdint>
#include <string_view>

#include "content/DovudiPDFLibraryBitmap.h"
#include "content/DovudiPDFLibraryImage.h"

namespace tessaly {

// Draws every image block of the file onto a 24-bit canvas the size of the logical
// screen, later blocks over earlier ones, each clipped to the canvas. Areas no block
// covers take the global colour table's background colour, or white without a global
// table. False when the canvas would pass `maxBytes` (checked before it is allocated),
// no block is found, or the data is short or corrupt.
bool DecodeGIF(std::string_view bytes, uint64_t maxBytes, TPDFBitmap& canvas);

bool ImportGIF(TPDFImage& image, std::string_view bytes);

}  // namespace tessaly
