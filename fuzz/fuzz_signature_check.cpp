// Signature checking: any bytes read as a PDF file whose signatures are checked (changes
// after signing and the signers' trust included), and the same bytes given to the CMS
// reader as a signature value and as a time stamp token, checked over themselves.
#include <cstdint>
#include <string_view>

#include "core/DovudiPDFLibraryByteSource.h"
#include "platform/CmsVerifier.h"
#include "platform/TimeStampToken.h"
#include "signing/DovudiPDFLibrarySignatureCheck.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  tessaly::TPDFLimits limits;
  tessaly::TPDFMemorySource source(bytes);
  tessaly::TPDFTrustSettings trust;
  trust.Judge = true;
  trust.SystemStore = false;  // the same for every run, and no files read
  tessaly::CheckSignatures(source, u"", limits, trust);

  tessaly::TTimeStampToken token;
  if (token.Parse(bytes, limits.MaxSignatureSize)) {
    token.SignatureVerifies();
    if (token.BeginImprint()) {
      token.AddImprint(bytes);
      token.ImprintMatches();
    }
  }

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
