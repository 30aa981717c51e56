#include "content/DovudiPDFLibraryGIF.h"

namespace tessaly {

// Being written: GIF data is refused until the decoder lands.
bool ImportGIF(TPDFImage&, std::string_view) { return false; }

}  // namespace tessaly
