// GIF import: any bytes imported into a fresh blank document, under a 4 MiB picture
// limit. An import that fails must leave the document as it was, and for a file taken
// for a GIF, importing must succeed exactly when the canvas decodes.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "content/DovudiPDFLibraryBitmap.h"
#include "content/DovudiPDFLibraryGIF.h"
#include "content/DovudiPDFLibraryImage.h"
#include "core/DovudiPDFLibraryDocument.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  tessaly::TPDFLimits limits;
  limits.MaxImageBytes = 4 << 20;  // keeps single runs short; larger canvases hit the limit
  const bool isGIF = tessaly::DetectImageFormat(bytes) == tessaly::ifGIF;
  tessaly::TPDFBitmap canvas;
  const bool decodes = tessaly::DecodeGIF(bytes, limits.MaxImageBytes, canvas);
  // Options do not change how a GIF is read; two values show that they do not.
  for (int32_t options : {6, -1}) {
    tessaly::TPDFDocument doc(limits);
    doc.MakeBlank();
    const int32_t before = doc.HighestObjectNumber();
    tessaly::TPDFImage image(*doc.FStructure);
    image.FName = "RaruzUDIIm00000000";
    const bool imported = image.NewImageFromStream(bytes, options);
    if (!imported && doc.HighestObjectNumber() != before) std::abort();
    if (isGIF && imported != decodes) std::abort();
  }
  return 0;
}
