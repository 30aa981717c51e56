/*
 * Picks a signing certificate from a PKCS #11 token and keeps what is needed to find its key
 * again: module path, token serial and key id. Choose fills these fields together, and Description
 * and AskPin then draw on the label and subject stored with them. The PIN only passes through
 * AskPin to its caller and is not kept in a field. After the signing attempt, ReportResult turns a
 * token result into a message and leaves other results to the caller.
 */
#include "workflows/SmartCardChoice.h"

#include <algorithm>

#include "dialogs/DialogComponents.h"
#include "engine/EngineRunner.h"
#include "facade/DovudiPDFLibrary1112.h"
#include "settings/AppSettings.h"
#include "window/TFormMain.h"
#include "workflows/LanguageText.h"

namespace tessaly::app {

namespace {

constexpr int kSignInstruction = 43;  // message table entry of the sign action

constexpr LanguageTextDefault kTexts[] = {
    {"TextSmartCardDescription", "Chipkarte: %1 (%2)"},
    {"TextSmartCardNoModule",
     "Es ist kein Chipkarten-Modul eingestellt. Tragen Sie in den Einstellungen unter "
     "„Pkcs11Module“ den Pfad des PKCS#11-Moduls Ihrer Karte ein (z. B. "
     "/usr/lib/x86_64-linux-gnu/opensc-pkcs11.so)."},
    {"TextSmartCardModuleFailed", "Das Chipkarten-Modul „%1“ kann nicht verwendet werden."},
    {"TextSmartCardNone", "Es ist keine Chipkarte mit einem Zertifikat eingesteckt."},
    {"TextSmartCardPinInstruction", "PIN der Chipkarte"},
    {"TextSmartCardPinContent", "Bitte geben Sie die PIN der Chipkarte „%1“ ein."},
    {"TextSmartCardPinFooter", "Die PIN wird nicht gespeichert."},
    {"TextSmartCardWrongPin", "Die PIN ist falsch."},
    {"TextSmartCardPinLocked", "Die PIN der Chipkarte ist gesperrt."},
    {"TextSmartCardMissing", "Die Chipkarte ist nicht eingesteckt."},
    {"TextSmartCardKeyMissing", "Auf der Chipkarte ist kein passender Schlüssel mit Zertifikat."},
    {"TextSmartCardKeyCannotSign", "Der Schlüssel der Chipkarte kann nicht signieren."},
    {"TextSmartCardFailed", "Die Chipkarte hat die Signatur nicht erstellt (wurde sie entfernt?)."},
};

// The common name of a subject line ("CN=Erika Mustermann, O=..."), else the whole line.
QString CommonName(const QString& subject) {
  for (const QString& part : subject.split(QStringLiteral(", "))) {
    if (part.startsWith(QStringLiteral("CN="))) return part.mid(3);
  }
  return subject;
}

}  // namespace

// The window is the QObject parent and so deletes this object; FWindow stays valid as long as the
// object is in use.
SmartCardChoice::SmartCardChoice(TFormMain& window) : QObject(&window), FWindow(window) {
  AddLanguageTexts(window, kTexts);
}

QString SmartCardChoice::Text(const char* name) const {
  return LanguageText(FWindow, QString::fromLatin1(name));
}

// The fields are written only once a token with a certificate is found, so a failed call leaves an
// earlier choice as it was.
bool SmartCardChoice::Choose() {
  const QString module = AppSettings().readString(QStringLiteral("Pkcs11Module"));
  const QString instruction = FWindow.Msg(kSignInstruction);
  if (module.isEmpty()) {
    FWindow.ShowError(instruction, Text("TextSmartCardNoModule"), QString());
    return false;
  }
  TPDFTokenReport report;
  // The job fills the local report by reference, so Run must not return true before the job is
  // done; the report is read right afterwards.
  if (!FWindow.Engine().Run([&report, module] {
        TDovudiPDFLibrary1112 pdf;
        report = pdf.ListTokens(module.toStdU16String(), std::u16string());
      }))
    return false;  // the program is ending
  if (!report.Loaded) {
    FWindow.ShowError(instruction, Text("TextSmartCardModuleFailed").arg(module),
                      QString::fromStdString(report.Problem));
    return false;
  }
  for (const TPDFTokenEntry& entry : report.Tokens) {
    // Besides skipping tokens that offer nothing, this keeps the list non-empty for min_element,
    // whose result is dereferenced at once.
    if (entry.Certificates.empty()) continue;
    // Tokens list their objects in no set order: the first by label, so the same card
    // always gives the same choice.
    const TPDFTokenCertificate& chosen =
        *std::min_element(entry.Certificates.begin(), entry.Certificates.end(),
                          [](const TPDFTokenCertificate& a, const TPDFTokenCertificate& b) {
                            // Of several equal labels min_element keeps the first one, so there
                            // the order of the list decides.
                            return a.Object.Label < b.Object.Label;
                          });
    // A non-empty FModule is what IsChosen tests, and Clear empties only this field; the others
    // keep old values that count only while it is set.
    FModule = module;
    FToken = QString::fromStdString(entry.Token.Serial);
    FLabel = QString::fromStdString(entry.Token.Label);
    FSubject = QString::fromStdString(chosen.Text.Subject);
    FKeyId = QString::fromStdString(Pkcs11IdToHex(chosen.Object.Id));
    return true;
  }
  FWindow.ShowError(instruction, Text("TextSmartCardNone"), QString());
  return false;
}

QString SmartCardChoice::Description() const {
  // The two-argument form of arg replaces both places in one pass, so a "%2" inside the card's
  // label stays plain text. Label "Karte" and subject "CN=Erika Mustermann, O=..." give
  // "Chipkarte: Karte (Erika Mustermann)".
  return Text("TextSmartCardDescription").arg(FLabel, CommonName(FSubject));
}

std::optional<QString> SmartCardChoice::AskPin() {
  TaskDialogComponent* dialog = FWindow.PasswordDialog();
  const int answer =
      dialog->Execute(Text("TextSmartCardPinInstruction"),
                      Text("TextSmartCardPinContent").arg(FLabel), Text("TextSmartCardPinFooter"));
  QString pin = dialog->InputText();
  // Clearing comes before the answer is looked at, so the typed PIN is removed from the dialog
  // after a cancel too.
  dialog->ClearInputText();
  // Only a cancel gives no value; confirming an empty field returns an empty string, which callers
  // must tell apart from nullopt.
  if (answer != kFirstButton) return std::nullopt;
  return pin;
}

bool SmartCardChoice::ReportResult(int32_t result, const QString& problem) {
  const char* text = nullptr;
  switch (result) {
    // This case shows its message itself because its text has a place for the module path; the
    // texts of 19 to 24 have none and share the call at the end.
    case 18:
      FWindow.ShowError(FWindow.Msg(kSignInstruction),
                        Text("TextSmartCardModuleFailed").arg(FModule), problem);
      return true;
    case 19:
      text = "TextSmartCardMissing";
      break;
    case 20:
      text = "TextSmartCardWrongPin";
      break;
    case 21:
      text = "TextSmartCardPinLocked";
      break;
    case 22:
      text = "TextSmartCardKeyMissing";
      break;
    case 23:
      text = "TextSmartCardKeyCannotSign";
      break;
    case 24:
      text = "TextSmartCardFailed";
      break;
    // Nothing is shown here, and false tells the caller that the result is still to be handled. It
    // also means that text is set whenever the switch is left by break.
    default:
      return false;
  }
  FWindow.ShowError(FWindow.Msg(kSignInstruction), Text(text), problem);
  return true;
}

}  // namespace tessaly::app
