// Page normalisation: a page's rotation and box offsets turned into content, so that its
// content is drawn upright in a page whose boxes all start at 0 0. Positions measured on
// an upright view of the page are then positions in the file.
#pragma once

#include <cstdint>

#include "core/DovudiPDFLibraryDocument.h"

namespace tessaly {

// Normalises the selected page. Options 1 and 3 also close every graphics state that the
// page's content leaves open, so later drawing starts from the default state. A page whose
// boxes have no area becomes 612 x 792, the size viewers show it at. False, with nothing
// changed, for an option outside 0..3 or when no page is ready for drawing.
bool NormalizePage(TPDFDocument& doc, int32_t option);

// The page rotation reduced to 0, 90, 180 or 270 (quarter turns taken towards zero, so 100
// counts as 90 and -90 as 270).
int32_t ReducedRotation(int64_t rotate);

}  // namespace tessaly
