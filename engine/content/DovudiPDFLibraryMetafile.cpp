#include "content/DovudiPDFLibraryMetafile.h"

namespace tessaly {

// Being written: metafiles are refused until the converter lands.
bool ImportMetafile(TPDFImage&, std::string_view, int32_t) { return false; }

}  // namespace tessaly
