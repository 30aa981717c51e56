// The sign page's own controls and its action: the certificate with its password, the
// signature field, reason, location and contact, and the signature image with its page
// and place. "Signieren" signs a prepared copy of the source with the certificate
// (showing the image when one is given), or, without a certificate, stamps the image onto
// the page. After a success the page offers to remember the details (AppSettings); the
// tile restores them when the user agreed. The signature's format (classic or PAdES, with
// an optional time-stamping authority) is always remembered. A source that carries
// signatures is signed as an incremental update of its own bytes, so they stay valid.
//
//   new SignWorkflow(window);   // owned by the window; connects itself
#pragma once

#include <QObject>
#include <QString>

#include "settings/AppSettings.h"
#include "workflows/SignJob.h"

class QComboBox;
class QLineEdit;
class QPushButton;

namespace tessaly::app {

class FunctionPage;
class SmartCardChoice;
class TFormMain;

class SignWorkflow : public QObject {
  Q_OBJECT
 public:
  explicit SignWorkflow(TFormMain& window);

  QLineEdit* FieldEdit() const { return FField; }
  QLineEdit* CertificateEdit() const { return FCertificate; }
  QLineEdit* CertificatePasswordEdit() const { return FCertificatePassword; }
  QLineEdit* ReasonEdit() const { return FReason; }
  QLineEdit* LocationEdit() const { return FLocation; }
  QLineEdit* ContactEdit() const { return FContact; }
  QLineEdit* ImageEdit() const { return FImage; }
  QPushButton* PlacementButton() const { return FPlacementButton; }
  // The signature's format (index 0 the classic adbe.pkcs7.sha1, the default; 1 PAdES)
  // and the time-stamping authority of PAdES signatures; both kept in the settings.
  QComboBox* FormatCombo() const { return FFormat; }
  QLineEdit* TimestampServerEdit() const { return FTimestampServer; }

  // The buttons' actions: the certificate from a PFX file or from a smart card.
  void ChooseCertificate();
  void ChooseSmartCard();
  SmartCardChoice* SmartCard() const { return FSmartCard; }
  void ChooseImage();
  void OpenPlacement();
  void Sign();

 private:
  void BuildControls(FunctionPage* page);
  // The tile: the remembered details, when the user agreed to keep them.
  void RestoreDetails();
  // The back button: the inputs emptied (the certificate password stays).
  void ResetInputs();
  AppSettings::SignatureDetails CurrentDetails() const;
  // Puts the image at its own size on the signature's page when it was never placed.
  // False when that cannot be done (the message was shown).
  bool EnsureImagePlaced();
  void ReportFailure(const SignRequest& request, const SignOutcome& outcome);
  void ReportProcessResult(const SignRequest& request, int32_t result);
  void AskToRememberDetails();
  // The format's item texts from the language, and the stored format and server.
  void RestoreFormat();
  void StoreFormat() const;

  TFormMain& FWindow;
  FunctionPage* FPage = nullptr;
  QLineEdit* FField = nullptr;
  QLineEdit* FCertificate = nullptr;
  QPushButton* FCertificateButton = nullptr;
  QLineEdit* FCertificatePassword = nullptr;
  QLineEdit* FReason = nullptr;
  QLineEdit* FLocation = nullptr;
  QLineEdit* FContact = nullptr;
  QLineEdit* FImage = nullptr;
  QPushButton* FImageButton = nullptr;
  QPushButton* FPlacementButton = nullptr;
  QComboBox* FFormat = nullptr;
  QLineEdit* FTimestampServer = nullptr;
  QPushButton* FSmartCardButton = nullptr;
  SmartCardChoice* FSmartCard = nullptr;
};

}  // namespace tessaly::app
