// What every function page shows about its chosen source document: whether it is
// encrypted and how strongly, what its permissions allow, and the signatures it already
// carries (signer and whether each is still intact, as the engine's verifier finds).
//
// The window's pages get one compact line under the select link (the details are in its
// tooltip). It is read on the engine thread from the document the window has just opened
// for the preview (a source reader, TFormMain::AddSourceReader), shown when the window
// reports that the page's source opened (sourceDocumentOpened), and cleared when the page
// starts choosing a new source (sourceDocumentReset) or is left.
//
// Page workflows ask for the state at action time:
//
//   if (const SourceSecurity* security = SourceSecurity::Of(window))
//     if (security->State(FunctionPageKind::Encrypt).IsSigned()) ...
//
// (Most only need SignatureGuard.h, which asks the question for them.)
#pragma once

#include <QList>
#include <QObject>
#include <QString>
#include <array>

#include "window/FunctionPage.h"

class QLabel;

namespace tessaly {
class TDovudiPDFLibrary1112;
}

namespace tessaly::app {

class TFormMain;

// Every permission bit (see SourceSecurityState::Permissions).
inline constexpr int kAllPermissions = 0xFF;

// One signature found in the source.
struct SourceSignature {
  QString FieldName;    // the signature field's full name
  QString Signer;       // the signer certificate's subject; empty when unknown
  QString SigningTime;  // as the signature gives it; empty when absent
  // The signed bytes are unchanged, the signature value verifies with the signer's key, its
  // algorithms are not weak and its certificate is not revoked.
  bool Intact = false;
  // False when a later update follows the signed revision (the signature may still be
  // intact; it then signs an earlier state of the document).
  bool CoversWholeFile = false;
  // A later update made a change this signature does not permit (new page content, ...).
  bool ModifiedAfterSigning = false;
  // The trust in the signer (system trust store): trusted, not trusted or revoked, with
  // the anchor, the reason or the revocation time.
  enum class Trust { NotJudged, Trusted, NotTrusted, Revoked };
  Trust SignerTrust = Trust::NotJudged;
  QString TrustDetail;
  QString Problem;  // why it could not be checked fully; empty otherwise
};

// What was read about one source document.
struct SourceSecurityState {
  bool Read = false;  // false before a source was read, or when it could not be read
  bool Encrypted = false;
  // The protect page's strengths: 0 RC4 40 bit, 1 RC4 128 bit, 2 AES 128 bit, 3 AES 256 bit
  // (revision 5), 4 AES 256 bit (revision 6); -1 when not encrypted or another RC4 length.
  int Strength = -1;
  int KeyBits = 0;  // the key length the file names (0 when not encrypted)
  // The permission bits of an encrypted file in the order of EncodePermissions (1 print,
  // 2 copy, 4 change, 8 add notes, 16 fill fields, 32 copy for accessibility, 64 assemble,
  // 128 print in full quality); all set when not encrypted.
  int Permissions = kAllPermissions;
  bool OpenedAsOwner = false;         // the password given (or none) opens it as its owner
  QList<SourceSignature> Signatures;  // in the order of the form's fields
  bool MoreSignatures = false;        // more than the engine checks; the later ones are left out

  bool IsSigned() const { return !Signatures.isEmpty() || MoreSignatures; }
};

// Reads the security of `pdf`, just loaded from `path` with `password`. Runs on the engine
// thread (inside EngineRunner::Run); never throws. State.Read is false when it could not
// be read.
SourceSecurityState ReadSourceSecurity(TDovudiPDFLibrary1112& pdf, const QString& path,
                                       const QString& password);

class SourceSecurity : public QObject {
  Q_OBJECT
 public:
  // Adds the security line to every function page and connects it to the window's
  // signals; the window owns the result. Called once from InstallWorkflows.
  static SourceSecurity* Install(TFormMain& window);
  // The window's instance; none before Install.
  static SourceSecurity* Of(const TFormMain& window);

  // What was read about the page's current source (Read is false when none is chosen).
  const SourceSecurityState& State(FunctionPageKind kind) const;
  // The page's line (named "LabelEncryptSecurity", "LabelSignSecurity", ...).
  QLabel* Line(FunctionPageKind kind) const;

  // The line's text and tooltip for `state` in the current language; public for tests.
  QString LineText(const SourceSecurityState& state) const;
  QString DetailText(const SourceSecurityState& state) const;

 signals:
  // The page's state was read anew or cleared.
  void stateChanged(FunctionPageKind kind);

 private:
  explicit SourceSecurity(TFormMain& window);
  void Take(FunctionPageKind kind);
  void Clear(FunctionPageKind kind);
  void Show(FunctionPageKind kind);
  QString Text(const QString& name) const;

  TFormMain& FWindow;
  std::array<SourceSecurityState, 4> FStates;
  // What the engine thread read with the last document opened on each page, taken over
  // when the window reports that it opened.
  std::array<SourceSecurityState, 4> FJustRead;
  std::array<QLabel*, 4> FLines{};
};

}  // namespace tessaly::app
