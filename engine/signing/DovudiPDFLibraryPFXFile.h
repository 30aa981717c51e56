// The certificate a document is signed with: a PFX (PKCS #12) file opened with its
// password, the certificate chosen from it together with its private key, and the
// PKCS #7 signatures made with them.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/DovudiPDFLibraryLimits.h"
#include "platform/CmsSigner.h"
#include "platform/Pkcs12Reader.h"
#include "platform/SigningKey.h"
#include "signing/DovudiPDFLibrarySignerIdentity.h"
#include "signing/DovudiPDFLibrarySignerResult.h"

namespace tessaly {

class TRaruzUDIPFXFile : public TPDFSignerIdentity {
 public:
  // The PFX bounds (file size, key-derivation work, bags, nesting) come from `limits`.
  explicit TRaruzUDIPFXFile(const TPDFLimits& limits = TPDFLimits());

  // Reads the file `fileName` (UTF-8 path) and opens it with `password`, choosing the
  // first certificate in the file's order whose private key is in the file:
  //   srFileNotFound  the file does not exist;
  //   srCannotRead    it is no regular file (a folder, a device), cannot be opened, or
  //                   not one byte can be read from it;
  //   srBadFormat     the bytes are no PFX file, or the file is larger than
  //                   MaxPFXFileSize (refused unread), or opening it would take more work
  //                   than the PFX bounds allow;
  //   srWrongPassword a PFX file that does not open with the password;
  //   srNoPrivateKey  it opened, but no certificate in it has its key in the file;
  //   srOkay          a certificate was chosen.
  // The password is text; it reaches the PFX as UTF-8, so every character counts. The
  // key is held in this object's memory only, so `useMachineKeyset` (which key store
  // a system-wide import would use) changes nothing. The file's bytes and the password
  // are wiped from memory before the call returns. Never throws.
  TRaruzUDISignerResult Open(const std::string& fileName, std::u16string_view password,
                             bool useMachineKeyset);
  // The same for PFX bytes already in memory (the caller wipes them). Answers srOkay,
  // srBadFormat, srWrongPassword or srNoPrivateKey.
  TRaruzUDISignerResult OpenFromBytes(std::string_view bytes, std::u16string_view password);

  // Whether a certificate was chosen by the last opening.
  bool HasCertificate() const override { return !FContext.Empty(); }
  // The chosen certificate in DER, or empty when none is chosen.
  std::string CertificateDER() const override;
  // The chosen certificate and the file's others (its chain first, issuer after
  // subject), each in DER; empty when none is chosen.
  std::vector<std::string> CertificateChainDER() const override;
  // The chosen certificate's private key as a key that signs bytes.
  const TSigningKey& Key() const override { return FKey; }

  // The PKCS #7 forms (see TPDFSignerIdentity) made with the chosen certificate.
  std::string SignData(std::string_view data, std::string_view subFilter) const override;
  std::unique_ptr<TSignatureStream> StartSignature(std::string_view subFilter) const override;

 private:
  TPDFLimits FLimits;
  TSigningIdentity FContext;  // the chosen certificate and its key
  TMemorySigningKey FKey{nullptr};
};

}  // namespace tessaly
