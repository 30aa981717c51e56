// The security handler: any bytes loaded with a password, then every object
// read (so per-object decryption runs) and the document saved (so encryption runs).
#include <cstdint>
#include <string>

#include "core/DovudiPDFLibraryDocument.h"
#include "security/DovudiPDFLibrarySecurityInstall.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  tessaly::TPDFLimits limits;
  limits.MaxDecodedStreamSize = 64 << 20;
  tessaly::TPDFDocument doc(limits);
  tessaly::InstallSecurityHandler(doc);  // encrypted inputs load as the facade loads them
  if (doc.LoadFromString(std::string(reinterpret_cast<const char*>(data), size), u"user") !=
      tessaly::lrOkay)
    return 0;
  for (size_t i = 0; i < doc.FIndObjList.size(); ++i) doc.FIndObjList[i]->Obj();
  doc.SaveToString();
  return 0;
}
