// Enhanced metafile records replayed on a metafile canvas.
#pragma once

#include <string_view>

#include "content/DovudiPDFLibraryMetafileContent.h"
#include "core/DovudiPDFLibraryLimits.h"

namespace tessaly {

// Reads the header and replays every record up to EMR_EOF. False for a header that
// names no picture, a record that runs past the data or is shorter than its fields,
// more records than the limits allow, and a file without its end record.
bool PlayEMF(std::string_view bytes, const TPDFLimits& limits, TMetafilePlayback& out);

}  // namespace tessaly
