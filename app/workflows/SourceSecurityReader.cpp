// Reading a source's security on the engine thread. Encryption state, strength and the
// password check go through the facade; the permission bits, the revision of a 256-bit
// key and the signatures have no facade call yet, so they are read from the facade's
// selected document and by the engine's signature checker. This file is the only place
// in the window that reaches past the facade.
#include <memory>
#include <stdexcept>

#include "facade/DovudiPDFLibrary1112.h"
#include "security/DovudiPDFLibraryEncrypt.h"
#include "signing/DovudiPDFLibrarySignatureCheck.h"
#include "workflows/SourceSecurity.h"

namespace tessaly::app {

namespace {

// The protect page's strength of a file's encryption, or -1 for another kind.
int StrengthOf(int32_t algorithm, int32_t bits, bool revision6) {
  switch (algorithm) {
    case 1:
      if (bits == 40) return 0;
      return bits == 128 ? 1 : -1;
    case 2:
      return 2;
    case 3:
      return revision6 ? 4 : 3;
    default:
      return -1;
  }
}

// The eight permission bits in the order EncodePermissions takes them, as readers apply
// them.
int PermissionBits(const TPDFSecurity& security, int strength) {
  int bits = security.FPermissions & 0x0F;
  if (strength == 0) {
    // 40-bit files know only the first four permissions; the others follow them (forms
    // with notes, accessibility with copying, assembly with changing, full-quality
    // printing with printing).
    if (bits & 8) bits |= 16;
    if (bits & 2) bits |= 32;
    if (bits & 4) bits |= 64;
    if (bits & 1) bits |= 128;
    return bits;
  }
  bits |= (security.FExtraPermissions & 0x0F) << 4;
  // Full-quality printing only refines printing: without printing nothing prints.
  if (!(bits & 1)) bits &= ~128;
  return bits;
}

SourceSignature SignatureOf(const TPDFSignatureReport& report) {
  SourceSignature signature;
  signature.FieldName = QString::fromStdString(report.FieldName);
  signature.Signer = QString::fromStdString(report.SignerSubject);
  signature.SigningTime = QString::fromStdString(report.SigningTime);
  signature.Intact = report.Intact();
  signature.CoversWholeFile = report.CoversWholeFile;
  signature.Problem = QString::fromStdString(report.Problem);
  return signature;
}

void ReadSignatures(const QString& path, const QString& password, SourceSecurityState& state) {
  std::unique_ptr<TPDFFileSource> source;
  try {
    source = std::make_unique<TPDFFileSource>(path.toStdString());
  } catch (const std::exception&) {
    return;  // the file went away since it was loaded: no signatures to show
  }
  const std::u16string secret = password.toStdU16String();
  const TPDFSignatureCheck check = CheckSignatures(*source, secret);
  if (check.Status != scChecked) return;
  for (const TPDFSignatureReport& report : check.Signatures)
    state.Signatures.append(SignatureOf(report));
  state.MoreSignatures = check.MoreSignatures;
}

}  // namespace

SourceSecurityState ReadSourceSecurity(const QString& path, const QString& password) {
  SourceSecurityState state;
  try {
    TDovudiPDFLibrary1112 pdf;
    // Only read: the pages stay as they are.
    pdf.FLoadUntouched = true;
    const std::u16string secret = password.toStdU16String();
    if (pdf.LoadFromFile(path.toStdU16String(), secret) != 1) return state;
    state.Encrypted = pdf.EncryptionStatus() == 1;
    if (state.Encrypted) {
      state.KeyBits = pdf.EncryptionStrength();
      const int32_t algorithm = pdf.EncryptionAlgorithm();
      TPDFSecurity* security = TPDFSecurity::Of(*pdf.SelectedDocumentObject());
      const bool revision6 = security && security->EncryptionAcroX();
      state.Strength = StrengthOf(algorithm, state.KeyBits, revision6);
      state.Permissions = security ? PermissionBits(*security, state.Strength) : 0;
      state.OpenedAsOwner = (pdf.CheckPassword(secret) & 2) != 0;
    } else {
      state.OpenedAsOwner = true;
    }
    ReadSignatures(path, password, state);
    state.Read = true;
  } catch (const std::exception&) {
    return SourceSecurityState();
  }
  return state;
}

}  // namespace tessaly::app
