#include "content/DovudiPDFLibraryPNG.h"

namespace tessaly {

// Being written: PNG data is refused until the reader lands.
bool ImportPNG(TPDFImage&, std::string_view, int32_t) { return false; }
bool PNGHasDimensions(std::string_view) { return false; }

}  // namespace tessaly
