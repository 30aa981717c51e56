// PKCS #7 / CMS SignedData made with OpenSSL: one signer, SHA-1, the signer's certificate
// as the only certificate, no signed or unsigned attributes, DER.
#pragma once

#include <string>
#include <string_view>

#include "platform/OpenSslHandles.h"
#include "platform/Pkcs12Reader.h"

namespace tessaly {

struct TCmsSignOptions {
  // The data stays outside the message (true) or is embedded as its content (false).
  bool Detached = true;
  // For an RSA key, name the signature "SHA-1 with RSA" rather than plain "RSA"; both
  // verify the same. Other key types always get the name of their SHA-1 signature.
  bool NameRsaWithDigest = false;
};

// A message whose data is fed in pieces, so that signing a large file needs memory for
// one piece only. Never throws; leaves OpenSSL's error queue empty.
class TCmsStreamSigner {
 public:
  // `signer` must outlive this object.
  TCmsStreamSigner(const TSigningIdentity& signer, const TCmsSignOptions& options);
  ~TCmsStreamSigner();
  TCmsStreamSigner(const TCmsStreamSigner&) = delete;
  TCmsStreamSigner& operator=(const TCmsStreamSigner&) = delete;

  // Adds data; false once any step has failed (the message is then lost).
  bool Write(std::string_view data);
  // The DER bytes of the message over everything written; empty when nothing was
  // written, a step failed or the signer is empty. Ends the message.
  std::string Finish();

 private:
  TCmsContentInfo FMessage;
  TBioChain FContent;  // the digesting chain data is written into
  bool FFailed = false;
  bool FWritten = false;
};

}  // namespace tessaly
