// Signature checking: any bytes read as a PDF file whose signatures are checked, and the
// same bytes given to the CMS reader as a signature value, checked over themselves.
#include <cstdint>
#include <string_view>

#include "core/DovudiPDFLibraryByteSource.h"
#include "platform/CmsVerifier.h"
#include "signing/DovudiPDFLibrarySignatureCheck.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  tessaly::TPDFLimits limits;
  tessaly::TPDFMemorySource source(bytes);
  tessaly::CheckSignatures(source, u"", limits);

  tessaly::TCmsSignedData message;
  if (message.Parse(bytes, limits.MaxSignatureSize)) {
    message.VerifyEmbedded();
    if (message.BeginContent()) {
      message.AddContent(bytes.substr(0, bytes.size() / 2));
      message.AddContent(bytes.substr(bytes.size() / 2));
      message.FinishContent();
    }
  }
  return 0;
}
