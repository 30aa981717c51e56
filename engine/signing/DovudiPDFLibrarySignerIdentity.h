// What a signature is made with: the signer's certificate with its chain and a key that
// signs. The key may be in this process (a PFX file) or on a smart card or token; the
// signing run needs nothing more than this.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/CmsSigner.h"
#include "platform/SigningKey.h"

namespace tessaly {

class TPDFSignerIdentity {
 public:
  virtual ~TPDFSignerIdentity() = default;

  // Whether a certificate with its key is there to sign with.
  virtual bool HasCertificate() const = 0;
  // The signer's certificate in DER, or empty.
  virtual std::string CertificateDER() const = 0;
  // The signer's certificate first, then its chain (issuer after subject), each in DER.
  virtual std::vector<std::string> CertificateChainDER() const = 0;
  // The key as "sign these bytes".
  virtual const TSigningKey& Key() const = 0;

  // The DER bytes of a PKCS #7 SignedData over `data`: one signer, SHA-1, the signer's
  // certificate as the only one, no signed attributes.
  //   "adbe.pkcs7.sha1"      `data` (the 20-byte digest of the signed ranges) is embedded
  //                          as the content; an RSA signature is named SHA-1 with RSA;
  //   "adbe.pkcs7.detached"  `data` (the signed ranges themselves) stays outside.
  // Empty for any other sub-filter, for empty `data`, without a certificate, for an
  // RSASSA-PSS key (these forms name plain RSA, which would not verify), or when
  // signing fails.
  virtual std::string SignData(std::string_view data, std::string_view subFilter) const = 0;
  // The same message with its data fed in pieces, for data too large to hold at once;
  // none where SignData would answer empty.
  virtual std::unique_ptr<TSignatureStream> StartSignature(std::string_view subFilter) const = 0;
};

}  // namespace tessaly
