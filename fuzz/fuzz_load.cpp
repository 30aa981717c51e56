// Whole-file loading: any bytes, loaded as a document; every object and page is
// touched and the document is written again.
#include <cstdint>
#include <string>

#include "core/DovudiPDFLibraryDocument.h"
#include "core/DovudiPDFLibraryPageTree.h"
#include "security/DovudiPDFLibrarySecurityInstall.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  tessaly::TPDFLimits limits;
  limits.MaxDecodedStreamSize = 64 << 20;  // keeps single runs short; bombs still hit the limit
  tessaly::TPDFDocument doc(limits);
  tessaly::InstallSecurityHandler(doc);  // encrypted inputs load as the facade loads them
  if (doc.LoadFromString(std::string(reinterpret_cast<const char*>(data), size), u"") !=
      tessaly::lrOkay)
    return 0;
  for (size_t i = 0; i < doc.FIndObjList.size(); ++i) doc.FIndObjList[i]->Obj();
  tessaly::TPDFPageTree& pages = doc.PageTree();
  int32_t count = pages.PageCount();
  for (int32_t page = 1; page <= count && page <= 200; ++page) pages.SetPage(page);
  doc.SaveToString();
  return 0;
}
