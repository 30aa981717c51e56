// The sign page's "certificate from a smart card": the key and certificate of a token
// reached through the PKCS #11 module the settings name (Pkcs11Module; nothing built in),
// chosen instead of a PFX file. The PIN is asked in a dialog for each signature and never
// stored; the settings remember neither the PIN nor the card.
//
//   SmartCardChoice card(window);            // adds its texts to the window
//   if (card.Choose()) edit->setText(card.Description());
//   std::optional<QString> pin = card.AskPin();
#pragma once

#include <QObject>
#include <QString>
#include <cstdint>
#include <optional>

namespace tessaly::app {

class TFormMain;

class SmartCardChoice : public QObject {
  Q_OBJECT
 public:
  explicit SmartCardChoice(TFormMain& window);

  // Lists the module's tokens (on the engine thread) and takes the first one that holds
  // a certificate. False, with the reason shown, when no module is set, it does not
  // load, or no token with a certificate is present.
  bool Choose();
  void Clear() { FModule.clear(); }
  bool IsChosen() const { return !FModule.isEmpty(); }

  QString Module() const { return FModule; }
  QString Token() const { return FToken; }  // the token's serial number
  // The id of the certificate shown, which is also its key's id (hex digits).
  QString KeyId() const { return FKeyId; }
  // "Chipkarte: LABEL (CERTIFICATE SUBJECT)" in the current language.
  QString Description() const;

  // The PIN for this signature; none when the user cancelled.
  std::optional<QString> AskPin();
  // Shows the message of a token result (18 to 24 of the sign process) with the
  // engine's detail; false for any other result.
  bool ReportResult(int32_t result, const QString& problem);

 private:
  QString Text(const char* name) const;

  TFormMain& FWindow;
  QString FModule, FToken, FKeyId, FLabel, FSubject;
};

}  // namespace tessaly::app
