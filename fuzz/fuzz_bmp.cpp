// BMP import: any bytes imported into a fresh blank document with a few Options values,
// under a 4 MiB picture limit. An import that fails must leave the document as it was,
// and for a file taken for a BMP, importing must succeed exactly when the file decodes.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "content/DovudiPDFLibraryBMP.h"
#include "content/DovudiPDFLibraryImage.h"
#include "core/DovudiPDFLibraryDocument.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  tessaly::TPDFLimits limits;
  limits.MaxImageBytes = 4 << 20;  // keeps single runs short; larger pictures hit the limit
  const bool isBMP = tessaly::DetectImageFormat(bytes) == tessaly::ifBMP;
  const bool decodes = tessaly::BMPDecodes(bytes, limits);
  for (int32_t options : {6, 2, -1}) {
    tessaly::TPDFDocument doc(limits);
    doc.MakeBlank();
    const int32_t before = doc.HighestObjectNumber();
    tessaly::TPDFImage image(*doc.FStructure);
    image.FName = "RaruzUDIIm00000000";
    const bool imported = image.NewImageFromStream(bytes, options);
    if (!imported && doc.HighestObjectNumber() != before) std::abort();
    if (isBMP && imported != decodes) std::abort();
  }
  return 0;
}
