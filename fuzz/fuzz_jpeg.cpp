// JPEG import: any bytes imported as an image of a fresh document, as read (header, density,
// CMYK decode) and with the options that recompress or keep the stream.
// A refused import must leave the document without new objects.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "content/DovudiPDFLibraryImage.h"
#include "core/DovudiPDFLibraryDocument.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  tessaly::TPDFLimits limits;
  limits.MaxImageBytes = 16 << 20;  // keeps single runs short; larger headers still meet the limit
  for (int32_t options : {0, 2}) {
    tessaly::TPDFDocument doc(limits);
    const int32_t before = doc.HighestObjectNumber();
    tessaly::TPDFImage image(*doc.FStructure);
    image.FName = "RaruzUDIIm00000000";
    if (!image.NewImageFromStream(bytes, options) && doc.HighestObjectNumber() != before)
      std::abort();
  }
  return 0;
}
