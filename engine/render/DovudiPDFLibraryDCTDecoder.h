// JPEG (DCTDecode) data decoded through libjpeg, row by row.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "core/DovudiPDFLibraryLimits.h"
#include "render/DovudiPDFLibraryImageDecoder.h"

namespace tessaly {

struct TPDFDCTOptions {
  // DecodeParms /ColorTransform: 1 YCbCr (YCCK) to RGB (CMYK), 0 none, -1 absent. The
  // data's own Adobe marker overrides it.
  int ColorTransform = -1;
  // Undo the inversion Adobe's writers apply to CMYK (files with an Adobe marker). A PDF
  // image leaves this to its /Decode array (writers add [1 0 1 0 1 0 1 0]), as other
  // PDF readers do; a JPEG file read on its own wants it.
  bool InvertAdobeCMYK = false;
  // The size the picture needs (0: full). The decoder shrinks by 1/2, 1/4 or 1/8
  // while the result stays at least this large, or to keep within the pixel limit.
  int WantedWidth = 0;
  int WantedHeight = 0;
};

// Opens JPEG data (which must outlive the answer) for reading: rows of 8-bit samples,
// 1 (grey), 3 (RGB) or 4 (CMYK) components. None, with `error` set, when the header cannot be read
// or the image is of a kind not shown. Rows past the point where damaged or short data stops the
// decoder are not given.
std::unique_ptr<TPDFImageRows> OpenDCTImage(std::string_view data, const TPDFDCTOptions& options,
                                            const TPDFLimits& limits, std::string& error);

}  // namespace tessaly
