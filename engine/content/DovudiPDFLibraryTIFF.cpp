#include "content/DovudiPDFLibraryTIFF.h"

namespace tessaly {

// Being written: TIFF data is refused until the reader lands.
bool ImportTIFF(TPDFImage&, std::string_view, int32_t) { return false; }
int32_t TIFFPageCount(std::string_view, const TPDFLimits&) { return 0; }
bool TIFFFirstPageResolution(std::string_view, int32_t&, int32_t&) { return false; }

}  // namespace tessaly
