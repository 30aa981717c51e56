// Placeable Windows metafile records replayed on a metafile canvas, in the enhanced
// metafile's model: the placeable header's box is the picture, shown through an
// anisotropic mapping whose window the records may set.
#pragma once

#include <string_view>

#include "content/DovudiPDFLibraryMetafileContent.h"
#include "core/DovudiPDFLibraryLimits.h"

namespace tessaly {

// Reads the placeable and the metafile header and replays every record up to
// META_EOF. False for a header without a picture, a record that runs past the data or
// is shorter than its fields, more records than the limits allow, and a file without
// its end record.
bool PlayWMF(std::string_view bytes, const TPDFLimits& limits, TMetafilePlayback& out);

}  // namespace tessaly
