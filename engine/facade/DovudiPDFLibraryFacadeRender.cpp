// The facade's page rendering: a page of the selected document into a picture stream.
#include <algorithm>
#include <cmath>

#include "core/DovudiPDFLibraryPageTree.h"
#include "core/DovudiPDFLibraryText.h"
#include "facade/DovudiPDFLibrary1112.h"

namespace tessaly {

// Renders one page of the selected document into memory and then writes the picture to the
// caller's stream. The crop type set here, 1 to 5, stays in the facade and goes into every later
// job; a value outside that range is refused and keeps the earlier one. Each render clears
// FLastRenderError first and leaves its error text there.
int32_t TRaruzUDI::SetRenderCropType(int32_t CropType) {
  if (CropType < 1 || CropType > 5) return 0;
  FRenderCropType = CropType;
  return 1;
}

int32_t TRaruzUDI::RenderPageToStream(double Resolution, int32_t Page, int32_t Options,
                                      std::ostream& OutputStream) {
  FLastRenderError.clear();
  try {
    if (!FSelDoc || !FSelDoc->FPageTree) return 0;
    TPDFPageTree& tree = *FSelDoc->FPageTree;
    const int32_t count = tree.PageCount();
    if (count <= 0) {
      // No picture rather than a blank page that is not in the document: the window then
      // shows no preview for a document that opened, and works with it all the same.
      FLastRenderError = u"The document has no pages.";
      return 0;
    }
    Page = std::clamp(Page, 1, count);
    TPDFRenderJob job;
    job.Catalog = FSelDoc->RootDict();
    job.Page = tree.GetPage(Page);
    job.Options = Options;
    job.CropType = FRenderCropType;
    double dpi = Resolution == 0 ? 1 : Resolution;
    job.DPI = dpi * FRenderScale;
    job.JPEGQuality = int32_t(std::min<uint32_t>(FJPEGQuality, 100));
    job.Settings = FGDIPlusSettings;
    FSelDoc->FStructure->ResetDecodeBudget();
    std::string picture, error;
    bool made = RenderPageToBytes(job, FSelDoc->FStructure->Limits, picture, error);
    FLastRenderError = UTF8ToWide(error);
    if (!made) return 0;
    OutputStream.write(picture.data(), std::streamsize(picture.size()));
    return OutputStream ? 1 : 0;
  } catch (const std::exception& e) {
    FLastRenderError = UTF8ToWide(std::string("Rendering exception: ") + e.what());
    return 0;
  }
}

}  // namespace tessaly
