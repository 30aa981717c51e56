// JPEG 2000 (JPXDecode) data, as a bare codestream or in JP2 boxes, decoded through
// OpenJPEG from memory.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "core/DovudiPDFLibraryLimits.h"
#include "render/DovudiPDFLibraryImageDecoder.h"

namespace tessaly {

struct TPDFJPXOptions {
  // Components of the dictionary's colour space, 0 when it names none: the data's
  // first components of that count are the colour when the data has so many.
  int ColorComponents = 0;
  // The dictionary's space is Indexed: samples stay palette indices instead of being
  // scaled to 8 bits.
  bool KeepIndices = false;
  // /SMaskInData above 0: an opacity component of the data is handed on too.
  bool WantAlpha = false;
  // As TPDFDCTOptions: lower resolutions are decoded while the result stays this large.
  int WantedWidth = 0;
  int WantedHeight = 0;
};

// Decodes JPEG 2000 data into rows of 8-bit samples: the colour components (the
// dictionary's count, or else what the data says: 1 grey, 3 RGB with YCC turned to
// RGB, 4 CMYK), then the opacity component when asked for and present
// (AlphaComponent). Components of coarser sampling are repeated to the full grid,
// other precisions scaled to 8 bits. None, with `error` set, when the data does not
// decode or even its lowest resolution would take more memory than allowed.
std::unique_ptr<TPDFImageRows> OpenJPXImage(std::string_view data, const TPDFJPXOptions& options,
                                            const TPDFLimits& limits, std::string& error);

}  // namespace tessaly
