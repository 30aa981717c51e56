// TIFF import: any bytes imported into a fresh blank document with a few Options values
// (one of them with inline strips forced), under a 4 MiB picture limit. An import that
// fails must leave the document as it was; one that succeeds must come from a file with
// pages and leave the drawn object registered.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "content/DovudiPDFLibraryImage.h"
#include "content/DovudiPDFLibraryTIFF.h"
#include "core/DovudiPDFLibraryDocument.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  tessaly::TPDFLimits limits;
  limits.MaxImageBytes = 4 << 20;  // keeps single runs short; larger pictures hit the limit
  const bool isTIFF = tessaly::DetectImageFormat(bytes) == tessaly::ifTIFF;
  const int32_t pages = tessaly::TIFFPageCount(bytes, limits);
  int32_t x = 0, y = 0;
  if (tessaly::TIFFFirstPageResolution(bytes, x, y) && (x <= 0 || y <= 0)) std::abort();
  for (int32_t options : {6, 2, -1}) {
    tessaly::TPDFDocument doc(limits);
    doc.MakeBlank();
    const int32_t before = doc.HighestObjectNumber();
    tessaly::TPDFImage image(*doc.FStructure);
    image.FName = "RaruzUDIIm00000000";
    image.FForceInline = options == 2;
    const bool imported = image.NewImageFromStream(bytes, options);
    if (!imported && doc.HighestObjectNumber() != before) std::abort();
    if (imported && isTIFF &&
        (pages <= 0 || !image.FImageDictionary || doc.HighestObjectNumber() <= before))
      std::abort();
  }
  return 0;
}
