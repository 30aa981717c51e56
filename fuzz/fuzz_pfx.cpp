// Certificate files: any bytes opened as a PFX file with a few passwords, and, when one
// opens, both signature forms made with the certificate chosen from it.
#include <cstdint>
#include <string>
#include <string_view>

#include "signing/DovudiPDFLibraryPFXFile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  tessaly::TPDFLimits limits;
  // Seeds name about 6,000 iterations; far fewer than the default keeps each run short.
  limits.MaxPFXKeyDerivationIterations = 100000;
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  for (const std::u16string password : {u"secret", u"", u"\u00e4\u5bc6"}) {
    tessaly::TRaruzUDIPFXFile pfx(limits);
    if (pfx.OpenFromBytes(bytes, password) != tessaly::srOkay) continue;
    pfx.CertificateDER();
    pfx.SignData("12345678901234567890", "adbe.pkcs7.sha1");
    pfx.SignData(bytes, "adbe.pkcs7.detached");
  }
  return 0;
}
