// Metafile import: any bytes imported into a fresh blank document with a few Options
// values, under small picture and content limits. An import that fails must leave the
// document as it was; rasterising (-1) is never offered.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "content/DovudiPDFLibraryImage.h"
#include "core/DovudiPDFLibraryDocument.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  tessaly::TPDFLimits limits;
  limits.MaxImageBytes = 16 << 20;         // keeps single runs short; larger bitmaps hit the limit
  limits.MaxDecodedStreamSize = 64 << 20;  // and the form's content its own bound
  const tessaly::TImageFormat format = tessaly::DetectImageFormat(bytes);
  const bool metafile = format == tessaly::ifWMF || format == tessaly::ifEMF;
  for (int32_t options : {6, 1, -1}) {
    tessaly::TPDFDocument doc(limits);
    doc.MakeBlank();
    const int32_t before = doc.HighestObjectNumber();
    tessaly::TPDFImage image(*doc.FStructure);
    image.FName = "RaruzUDIIm00000000";
    image.FCompress = options == 1 ? 1 : 0;
    const bool imported = image.NewImageFromStream(bytes, options);
    if (!imported && doc.HighestObjectNumber() != before) std::abort();
    if (metafile && imported && (options == -1 || image.FImageType != 6)) std::abort();
  }
  return 0;
}
