// JBIG2 data of the form PDF embeds (segments without the file header) decoded
// through jbig2dec, with the shared segments of /JBIG2Globals.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "core/DovudiPDFLibraryLimits.h"
#include "render/DovudiPDFLibraryImageDecoder.h"

namespace tessaly {

// Decodes the page of `data` (with the segments of `globals`, empty when none) into
// rows of 1-bit samples as a PDF image holds them: 0 black, 1 white. jbig2dec's
// memory is bounded (MaxJBIG2Memory), so a page declaring an enormous size fails to
// decode. None, with `error` set, when no page comes out.
std::unique_ptr<TPDFImageRows> OpenJBIG2Image(std::string_view data, std::string_view globals,
                                              const TPDFLimits& limits, std::string& error);

}  // namespace tessaly
