// The facade's image operations: importing image files into the selected document
// (metafiles with Options -1 rasterised through the renderer), choosing how bitmaps are
// stored, and drawing the selected image.

#include <cmath>

#include "content/DovudiPDFLibraryBMP.h"
#include "content/DovudiPDFLibraryDocumentContent.h"
#include "content/DovudiPDFLibraryMetafile.h"
#include "content/DovudiPDFLibraryPNG.h"
#include "content/DovudiPDFLibraryPainter.h"
#include "content/DovudiPDFLibraryTIFF.h"
#include "core/DovudiPDFLibraryPageTree.h"
#include "core/DovudiPDFLibrarySourceBuffer.h"
#include "core/DovudiPDFLibraryText.h"
#include "facade/DovudiPDFLibrary1112.h"

namespace tessaly {

namespace {

// A metafile rasterised by the engine's renderer at its pixel size and imported as that
// picture (deflated RGB samples), with the resolution its size in 0.01 mm gives. None when
// the file cannot be imported.
TPDFImage* ImportRasterisedMetafile(TPDFDocument& doc, std::string_view bytes,
                                    const TGDIPlusSettings& settings) {
  const TPDFLimits& limits = doc.FStructure->Limits;
  TMetafileSize size;
  if (!ReadMetafileSize(bytes, limits, size)) return nullptr;
  // The metafile's form fills a scratch page of one point per pixel, drawn at 72 dpi.
  TPDFDocument scratch;
  scratch.MakeBlank();
  scratch.FStructure->Limits = limits;
  TPDFPageTree& tree = scratch.PageTree();
  tree.SetPage(1);
  tree.SetPageWidth(size.PixelWidth);
  tree.SetPageHeight(size.PixelHeight);
  TPDFImage* form = ImportImage(scratch, bytes, 6);
  if (!form) return nullptr;
  const TMetafileBox box = MetafileFormBox(form->FWidth, form->FHeight);
  UseXObject(scratch, form->FName, form->FIndRef->ObjNum, form->FIndRef->GenNum);
  const int32_t precision = 8;  // the scale must land on whole pixels
  if (!TPDFPainter(scratch).Append("q\n" + FormatPDFNumber(size.PixelWidth / box.Width, precision) +
                                   " 0 0 " +
                                   FormatPDFNumber(size.PixelHeight / box.Height, precision) +
                                   " 0 0 cm\n/" + form->FName + " Do\nQ\n"))
    return nullptr;
  TPDFRenderJob job;
  job.Catalog = scratch.RootDict();
  job.Page = tree.FPageDict;
  job.Options = roBMP;
  job.CropType = 1;
  job.DPI = 72;
  job.Settings = settings;
  std::string picture, error;
  scratch.FStructure->ResetDecodeBudget();
  if (!RenderPageToBytes(job, limits, picture, error)) return nullptr;
  // A negative Options deflates the picture's samples.
  TPDFImage* image = ImportImage(doc, picture, -1);
  if (!image) return nullptr;
  image->FHDPI = int32_t(std::lround(size.PixelWidth / (size.WidthHiMetric / 2540)));
  image->FVDPI = int32_t(std::lround(size.PixelHeight / (size.HeightHiMetric / 2540)));
  image->FDPIUnits = 2;
  return image;
}

}  // namespace

int32_t TRaruzUDI::AddImageFromFile(const std::u16string& FileName, int32_t Options) {
  try {
    TPDFSourceBuffer bytes;
    if (!ReadImageFile(WideToFileName(FileName), FSelDoc->FStructure->Limits, bytes)) return 0;
    const TImageFormat format = DetectImageFormat(bytes.View());
    TPDFImage* image = Options == -1 && (format == ifWMF || format == ifEMF)
                           ? ImportRasterisedMetafile(*FSelDoc, bytes.View(), FGDIPlusSettings)
                           : ImportImage(*FSelDoc, bytes.View(), Options);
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
      case ifJPEG:
        return JPEGHasUsableFrame(bytes) ? 1 : 0;
      case ifGIF:
        return 1;
      case ifBMP:
        return BMPDecodes(bytes, limits) ? 1 : 0;
      case ifPNG:
        return PNGHasDimensions(bytes) ? 1 : 0;
      case ifTIFF:
        return TIFFPageCount(bytes, limits);
      default:
        return 0;
    }
  } catch (...) {
    return 0;
  }
}

int32_t TRaruzUDI::CompressImages(int32_t Compress) {
  // Only exactly 1 switches compression on; 2 or -1 stores 0. The flag belongs to the selected
  // document's content, not to the facade.
  DocumentContent(*FSelDoc).FCompressImages = Compress == 1 ? 1 : 0;
  return 1;
}

int32_t TRaruzUDI::SelectImage(int32_t ImageHandle) {
  // The kind must match the one AddImageFromFile registered the handle under. A handle that does
  // not resolve leaves the selection as it was.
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
    // Ownership is settled by comparing addresses, so nothing is read through the selected pointer
    // until it is found in this document's list.
    for (const auto& own : DocumentContent(*FSelDoc).FImages) owned = owned || own.get() == image;
    if (!owned) return 0;
    return TPDFPainter(*FSelDoc).DrawImage(*image, Left, Top, Width, Height) ? 1 : 0;
  } catch (...) {
    return 0;
  }
}

int32_t TRaruzUDI::ImageWidth() {
  auto* image = static_cast<TPDFImage*>(FSelImage);
  // With nothing selected the answer is 0, as in the four queries below.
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
