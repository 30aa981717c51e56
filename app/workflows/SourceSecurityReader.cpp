// Reading a source's security on the engine thread, through the facade.
#include <stdexcept>

#include "facade/DovudiPDFLibrary1112.h"
#include "workflows/SourceSecurity.h"

namespace tessaly::app {

namespace {

// The eight permission bits in the order EncodePermissions takes them, as readers apply
// them, from the bits the encryption states.
int PermissionBits(int stated, int strength) {
  int bits = stated & 0x0F;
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
  bits |= stated & 0xF0;
  // Full-quality printing only refines printing: without printing nothing prints.
  if (!(bits & 1)) bits &= ~128;
  return bits;
}

SourceSignature SignatureOf(const TPDFSignatureReport& report) {
  SourceSignature signature;
  signature.FieldName = QString::fromStdString(report.FieldName);
  signature.Signer = QString::fromStdString(report.SignerSubject);
  signature.SigningTime = QString::fromStdString(report.SigningTime);
  signature.Intact = report.Intact() && !report.WeakFails &&
                     report.Trust != TPDFSignatureReport::tsRevoked &&
                     !(report.HasTimeStamp && !report.TimeStampVerifies);
  signature.CoversWholeFile = report.CoversWholeFile;
  signature.ModifiedAfterSigning = !report.ChangesPermitted();
  switch (report.Trust) {
    case TPDFSignatureReport::tsTrusted:
      signature.SignerTrust = SourceSignature::Trust::Trusted;
      signature.TrustDetail = QString::fromStdString(report.TrustAnchor);
      break;
    case TPDFSignatureReport::tsNotTrusted:
      signature.SignerTrust = SourceSignature::Trust::NotTrusted;
      signature.TrustDetail = QString::fromStdString(report.TrustReason);
      break;
    case TPDFSignatureReport::tsRevoked:
      signature.SignerTrust = SourceSignature::Trust::Revoked;
      signature.TrustDetail = QString::fromStdString(report.RevokedAt);
      break;
    case TPDFSignatureReport::tsNotJudged:
      break;
  }
  signature.Problem = QString::fromStdString(report.Problem);
  return signature;
}

void ReadSignatures(TDovudiPDFLibrary1112& pdf, const QString& path, const QString& password,
                    SourceSecurityState& state) {
  const TPDFSignatureCheck check =
      pdf.CheckFileSignatures(path.toStdU16String(), password.toStdU16String());
  if (check.Status != scChecked) return;  // e.g. the file went away since it was loaded
  for (const TPDFSignatureReport& report : check.Signatures)
    state.Signatures.append(SignatureOf(report));
  state.MoreSignatures = check.MoreSignatures;
}

}  // namespace

SourceSecurityState ReadSourceSecurity(TDovudiPDFLibrary1112& pdf, const QString& path,
                                       const QString& password) {
  SourceSecurityState state;
  try {
    state.Encrypted = pdf.EncryptionStatus() == 1;
    if (state.Encrypted) {
      state.KeyBits = pdf.EncryptionStrength();
      state.Strength = pdf.EncryptionStrengthCode();
      state.Permissions = PermissionBits(pdf.EncryptionPermissions(), state.Strength);
      state.OpenedAsOwner = (pdf.CheckPassword(password.toStdU16String()) & 2) != 0;
    } else {
      state.OpenedAsOwner = true;
    }
    ReadSignatures(pdf, path, password, state);
    state.Read = true;
  } catch (const std::exception&) {
    return SourceSecurityState();
  }
  return state;
}

}  // namespace tessaly::app
