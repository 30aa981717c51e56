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

// A signature whose signed data is fed in pieces, so that signing a large file needs
// memory for one piece only.
class TSignatureStream {
 public:
  virtual ~TSignatureStream() = default;
  // Adds data; false once any step has failed (the signature is then lost).
  virtual bool Write(std::string_view data) = 0;
  // The DER bytes of the message over everything written; empty when nothing was
  // written or a step failed. Ends the message.
  virtual std::string Finish() = 0;
};

// A message made by OpenSSL with a key in this process's memory. Never throws; leaves
// OpenSSL's error queue empty.
class TCmsStreamSigner : public TSignatureStream {
 public:
  // `signer` must outlive this object.
  TCmsStreamSigner(const TSigningIdentity& signer, const TCmsSignOptions& options);
  ~TCmsStreamSigner() override;
  TCmsStreamSigner(const TCmsStreamSigner&) = delete;
  TCmsStreamSigner& operator=(const TCmsStreamSigner&) = delete;

  bool Write(std::string_view data) override;
  // Empty also when the signer is empty.
  std::string Finish() override;

 private:
  TCmsContentInfo FMessage;
  TBioChain FContent;  // the digesting chain data is written into
  bool FFailed = false;
  bool FWritten = false;
};

}  // namespace tessaly
