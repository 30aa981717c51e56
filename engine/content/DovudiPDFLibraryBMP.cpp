#include "content/DovudiPDFLibraryBMP.h"

namespace tessaly {

// Being written: BMP data is refused until the decoder lands.
bool ImportBMP(TPDFImage&, std::string_view, int32_t) { return false; }
bool BMPDecodes(std::string_view, const TPDFLimits&) { return false; }

}  // namespace tessaly
