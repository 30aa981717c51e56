// Page rendering: any bytes loaded as a document, its first pages drawn into a small
// picture. Budgets are lowered so one run stays short; hostile content still meets them.
#include <cstdint>
#include <string>

#include "core/DovudiPDFLibraryDocument.h"
#include "core/DovudiPDFLibraryPageTree.h"
#include "render/DovudiPDFLibraryPageRender.h"
#include "security/DovudiPDFLibrarySecurityInstall.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  tessaly::TPDFLimits limits;
  limits.MaxDecodedStreamSize = 64 << 20;
  limits.MaxRenderPixels = 1 << 20;
  limits.MaxRenderImagePixels = 1 << 20;
  limits.RenderTimeBudgetMs = 3000;
  tessaly::TPDFDocument doc(limits);
  tessaly::InstallSecurityHandler(doc);
  if (doc.LoadFromString(std::string(reinterpret_cast<const char*>(data), size), u"") !=
      tessaly::lrOkay)
    return 0;
  tessaly::TPDFPageTree& pages = doc.PageTree();
  const int32_t count = pages.PageCount();
  for (int32_t page = 1; page <= count && page <= 2; ++page) {
    tessaly::TPDFRenderJob job;
    job.Catalog = doc.RootDict();
    job.Page = pages.GetPage(page);
    job.DPI = 36;
    std::string picture, error;
    tessaly::RenderPageToBytes(job, limits, picture, error);
  }
  return 0;
}
