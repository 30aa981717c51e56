// The facade's image operations: importing image files into the selected document,
// choosing how bitmaps are stored, and drawing the selected image.

#include "content/DovudiPDFLibraryBMP.h"
#include "content/DovudiPDFLibraryDocumentContent.h"
#include "content/DovudiPDFLibraryPainter.h"
#include "content/DovudiPDFLibraryTIFF.h"
#include "content/DovudiPDFLibraryPNG.h"
#include "core/DovudiPDFLibrarySourceBuffer.h"
#include "core/DovudiPDFLibraryText.h"
#include "facade/DovudiPDFLibrary1112.h"

namespace tessaly {

int32_t TRaruzUDI::AddImageFromFile(const std::u16string& FileName, int32_t Options) {
  try {
    TPDFSourceBuffer bytes;
    if (!ReadImageFile(WideToFileName(FileName), FSelDoc->FStructure->Limits, bytes)) return 0;
    TPDFImage* image = ImportImage(*FSelDoc, bytes.View(), Options);
    if (!image) return 0;
    FSelImage = image;
    return IntCastOf(ikImageList, image);
  } catch (...) {
    return 0;
  }
}

int32_t TRaruzUDI::GetImagePageCount(const std::u16string& FileName) {
  try {
    TPDFSourceBuffer buffer;
    const TPDFLimits& limits = FSelDoc->FStructure->Limits;
    if (!ReadImageFile(WideToFileName(FileName), limits, buffer)) return 0;
    const std::string_view bytes = buffer.View();
    switch (DetectImageFormat(bytes)) {
      case ifJPEG: return JPEGHasUsableFrame(bytes) ? 1 : 0;
      case ifGIF: return 1;
      case ifBMP: return BMPDecodes(bytes, limits) ? 1 : 0;
      case ifPNG: return PNGHasDimensions(bytes) ? 1 : 0;
      case ifTIFF: return TIFFPageCount(bytes, limits);
      default: return 0;
    }
  } catch (...) {
    return 0;
  }
}

int32_t TRaruzUDI::CompressImages(int32_t Compress) {
  DocumentContent(*FSelDoc).FCompressImages = Compress == 1 ? 1 : 0;
  return 1;
}

int32_t TRaruzUDI::SelectImage(int32_t ImageHandle) {
  auto* image = static_cast<TPDFImage*>(IntCastTo(ImageHandle, ikImageList));
  if (!image) return 0;
  FSelImage = image;
  return 1;
}

int32_t TRaruzUDI::DrawImage(double Left, double Top, double Width, double Height) {
  try {
    auto* image = static_cast<TPDFImage*>(FSelImage);
    if (!image) return 0;
    // An image of another document names objects this one does not have.
    bool owned = false;
    for (const auto& own : DocumentContent(*FSelDoc).FImages) owned = owned || own.get() == image;
    if (!owned) return 0;
    return TPDFPainter(*FSelDoc).DrawImage(*image, Left, Top, Width, Height) ? 1 : 0;
  } catch (...) {
    return 0;
  }
}

int32_t TRaruzUDI::ImageWidth() {
  auto* image = static_cast<TPDFImage*>(FSelImage);
  return image ? image->FWidth : 0;
}

int32_t TRaruzUDI::ImageHeight() {
  auto* image = static_cast<TPDFImage*>(FSelImage);
  return image ? image->FHeight : 0;
}

int32_t TRaruzUDI::ImageHorizontalResolution() {
  auto* image = static_cast<TPDFImage*>(FSelImage);
  return image ? image->FHDPI : 0;
}

int32_t TRaruzUDI::ImageVerticalResolution() {
  auto* image = static_cast<TPDFImage*>(FSelImage);
  return image ? image->FVDPI : 0;
}

int32_t TRaruzUDI::ImageResolutionUnits() {
  auto* image = static_cast<TPDFImage*>(FSelImage);
  return image ? image->FDPIUnits : 0;
}

}  // namespace tessaly
