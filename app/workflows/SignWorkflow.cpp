/*
 * Builds the inputs of the sign page, keeps them in step with the settings, and turns them into
 * one SignRequest for RunSignJob. Opening the page restores the stored format and, where agreed,
 * the stored details; closing it empties most of the inputs. The certificate field stands for
 * either a PFX file or a smart card, so the methods that choose, reset and sign have to agree on
 * which one is in force. Signing asks its questions first, then runs the job on the engine and
 * reads the outcome, which leads to a message, a silent end after a cancel, or the result preview
 * and the offer to remember the details.
 */
#include "workflows/SignWorkflow.h"

#include <QComboBox>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QPushButton>

#include "engine/EngineRunner.h"
#include "placement/PlacementPage.h"
#include "window/FunctionPage.h"
#include "window/TFormMain.h"
#include "workflows/LanguageText.h"
#include "workflows/ResultPreview.h"
#include "workflows/SignatureGuard.h"
#include "workflows/SmartCardChoice.h"

namespace tessaly::app {

namespace {

// Message table entries of the sign action.
constexpr int kSignInstruction = 43;

// Settings of the format, kept whether or not the details are remembered.
const QString kFormatSetting = QStringLiteral("SignatureFormat");
const QString kTimestampServerSetting = QStringLiteral("TimestampServer");
// These are positions in the format combo box. BuildControls adds two items and RestoreFormat
// names them by these indexes, so a new format needs a change in all three places.
constexpr int kFormatClassic = 0, kFormatPades = 1;

// The constructor registers these defaults, and LanguageText looks them up by key. The keys are
// repeated as literals in RestoreFormat and ReportProcessResult, so a key renamed here must be
// renamed there too.
const LanguageTextDefault kTexts[] = {
    {"TextSignFormatClassic", "Klassisch (PKCS #7)"},
    {"TextSignFormatPades", "PAdES (empfohlen)"},
    {"TextSignKeyNotSupported",
     "Mit dem Schlüssel dieser Signaturdatei kann keine PAdES-Signatur erstellt werden "
     "(RSA-, RSA-PSS- und ECDSA-Schlüssel können es)."},
    {"TextSignTimestampFailed",
     "Vom Zeitstempel-Server kam kein gültiger Zeitstempel. Prüfen Sie die Adresse (https://) "
     "oder signieren Sie ohne Zeitstempel."},
};

// The rectangle the tile restores with the remembered details (preview pixels).
constexpr PlacementRect kRestoredRect{10, 10, 107, 107};

QLineEdit* AddEdit(QWidget* page, const char* name, const QRect& place, const char* hint) {
  auto* edit = new QLineEdit(page);
  edit->setObjectName(QString::fromLatin1(name));
  edit->setGeometry(place);
  edit->setPlaceholderText(QString::fromUtf8(hint));
  return edit;
}

QPushButton* AddButton(QWidget* page, const char* name, const QRect& place, const char* caption,
                       const char* hint) {
  auto* button = new QPushButton(QString::fromUtf8(caption), page);
  button->setObjectName(QString::fromLatin1(name));
  button->setGeometry(place);
  if (hint) button->setToolTip(QString::fromUtf8(hint));
  return button;
}

}  // namespace

// The order matters: the texts are registered and the controls built before RestoreFormat, which
// looks up the one and fills the other.
SignWorkflow::SignWorkflow(TFormMain& window) : QObject(&window), FWindow(window) {
  FPage = window.Page(FunctionPageKind::Sign);
  AddLanguageTexts(window, kTexts);
  BuildControls(FPage);
  RestoreFormat();
  // The activated signal comes only from a user's choice, so the setCurrentIndex in RestoreFormat
  // does not write the settings back.
  connect(FFormat, &QComboBox::activated, this, [this] { StoreFormat(); });
  // Likewise editingFinished is not sent for a setText; it comes with the Enter key or when the
  // field loses the focus.
  connect(FTimestampServer, &QLineEdit::editingFinished, this, [this] { StoreFormat(); });

  connect(FCertificateButton, &QPushButton::clicked, this, &SignWorkflow::ChooseCertificate);
  // Beside the PFX file's choice: the certificate of a smart card.
  FSmartCard = new SmartCardChoice(window);
  connect(FSmartCardButton, &QPushButton::clicked, this, &SignWorkflow::ChooseSmartCard);
  connect(FImageButton, &QPushButton::clicked, this, &SignWorkflow::ChooseImage);
  connect(FPlacementButton, &QPushButton::clicked, this, &SignWorkflow::OpenPlacement);
  connect(FPage->ActionButton(), &QPushButton::clicked, this, &SignWorkflow::Sign);
  // The signal carries the kind of the page that was opened, so other pages have to be filtered
  // out. Texts and settings are read again at each opening instead of being kept from the start.
  connect(&window, &TFormMain::functionPageOpened, this, [this](FunctionPageKind kind) {
    if (kind == FunctionPageKind::Sign) {
      RestoreFormat();
      RestoreDetails();
    }
  });
  connect(&window, &TFormMain::functionPageClosed, this, [this](FunctionPageKind kind) {
    if (kind == FunctionPageKind::Sign) ResetInputs();
  });
}

// The places are fixed pixels in rows 34 apart, between x 343 and 745. Two halves of 198 with a
// gap of 6 fill a row: 343 + 198 + 6 = 547, and 547 + 198 = 745. The certificate row holds three
// controls with gaps of 4: 343 to 633, 637 to 721 and 725 to 745. A control that is widened has to
// take the room from its neighbour.
void SignWorkflow::BuildControls(FunctionPage* page) {
  FField = AddEdit(page, "CurvyEditSignField", {343, 128, 402, 28},
                   "Feldbezeichnung (z.B. \"Signatur\")");
  FCertificate =
      AddEdit(page, "CurvyEditSignPFX", {343, 162, 290, 28}, "Signaturdatei (.pfx, optional)");
  FSmartCardButton = AddButton(page, "RzBmpButtonSignSmartCard", {637, 162, 84, 28}, "Chip&karte",
                               "Zertifikat von einer Chipkarte");
  FCertificateButton = AddButton(page, "RzBmpButtonSignPFXSelect", {725, 162, 20, 28}, "...",
                                 "Signaturdatei wählen");
  FCertificatePassword =
      AddEdit(page, "CurvyEditPFXPassword", {343, 196, 198, 28}, "Signaturdatei-Passwort");
  FCertificatePassword->setEchoMode(QLineEdit::Password);
  FReason =
      AddEdit(page, "CurvyEditSignReason", {547, 196, 198, 28}, "Signierungsgrund (optional)");
  // Location and contact share a row, so that the format and the time-stamp server fit
  // above the action button.
  FLocation = AddEdit(page, "CurvyEditSignLocation", {343, 230, 198, 28}, "Ort der Signierung");
  FContact = AddEdit(page, "CurvyEditSignContact", {547, 230, 198, 28}, "Kontaktinformationen");
  FImage = AddEdit(page, "CurvyEditSignImage", {343, 298, 378, 28}, "Signaturbild (optional)");
  FImageButton = AddButton(page, "RzBmpButtonSignImageSelect", {725, 298, 20, 28}, "...",
                           "Signaturbild wählen");
  FPlacementButton = AddButton(page, "RzBmpButtonSignImagePos", {343, 332, 402, 32},
                               "Signaturbild-&Position festlegen", nullptr);
  // Created after the image row although it stands above it, so in Qt's default tab order the
  // format and the server come after the placement button.
  FFormat = new QComboBox(page);
  FFormat->setObjectName(QStringLiteral("ComboSignFormat"));
  FFormat->setGeometry({343, 264, 198, 28});
  // Two empty items give RestoreFormat something to name, since setItemText has no effect on an
  // index that does not exist.
  FFormat->addItems({QString(), QString()});
  // The language files replace it (key ComboSignFormat_Hint).
  FFormat->setToolTip(QString::fromUtf8(
      "Signaturformat. Klassisch: adbe.pkcs7.sha1 (SHA-1). PAdES-Signaturen (SHA-256, signierte "
      "Attribute, optional mit Zeitstempel) werden von aktuellen Prüfprogrammen und Prüfdiensten "
      "anerkannt. Empfohlen."));
  FTimestampServer = AddEdit(page, "CurvyEditSignTimestampServer", {547, 264, 198, 28},
                             "Zeitstempel-URL (optional)");
}

// ---------------------------------------------------------------- format

void SignWorkflow::RestoreFormat() {
  FFormat->setItemText(kFormatClassic,
                       LanguageText(FWindow, QStringLiteral("TextSignFormatClassic")));
  FFormat->setItemText(kFormatPades, LanguageText(FWindow, QStringLiteral("TextSignFormatPades")));
  // Only the exact value "pades" selects PAdES; a missing or unknown value falls back to the
  // classic form.
  const AppSettings settings;
  // The classic form stays the default; PAdES is what the hint recommends.
  FFormat->setCurrentIndex(settings.readString(kFormatSetting) == QStringLiteral("pades")
                               ? kFormatPades
                               : kFormatClassic);
  // No built-in address: a server is the user's choice.
  FTimestampServer->setText(settings.readString(kTimestampServerSetting));
}

// Const because it changes only the settings, no member. The server address is stored whichever
// format is selected, so switching to the classic form and back does not lose it.
void SignWorkflow::StoreFormat() const {
  AppSettings settings;
  settings.writeString(kFormatSetting, FFormat->currentIndex() == kFormatPades
                                           ? QStringLiteral("pades")
                                           : QStringLiteral("sha1"));
  settings.writeString(kTimestampServerSetting, FTimestampServer->text().trimmed());
}

// ---------------------------------------------------------------- inputs

void SignWorkflow::ChooseCertificate() {
  FileDialogComponent* dialog = FWindow.OpenDialogPFX();
  // The dialog starts at the current file only if the text names one that exists. A smart card's
  // description normally fails this test and is not passed on as a file name.
  if (QFileInfo(FCertificate->text()).isFile()) dialog->SetFileName(FCertificate->text());
  if (!dialog->Execute()) return;
  // Cleared only after the dialog was accepted, so a cancelled dialog leaves a chosen card in
  // force. Without this step Sign would still take the card, because it tests IsChosen before it
  // looks at the file name.
  FSmartCard->Clear();
  FCertificate->setReadOnly(false);
  FCertificatePassword->setEnabled(true);
  FCertificate->setText(dialog->FileName());
  // Enabled whether or not a source is chosen, which is why Sign checks for one itself.
  FPage->ActionButton()->setEnabled(true);
}

void SignWorkflow::ChooseSmartCard() {
  // The busy test comes first, so the card is not asked for while a job runs. When Choose answers
  // false, the fields keep what they held.
  if (FWindow.Engine().IsBusy() || !FSmartCard->Choose()) return;
  // The card's description stands where a file name would; the PIN is asked at signing.
  FCertificate->setText(FSmartCard->Description());
  // Read-only, so that the text cannot drift from the card. Sign takes a non-empty certificate
  // field as the sign that a digital signature is wanted, for a card as well as for a file.
  FCertificate->setReadOnly(true);
  // The password belongs to a PFX file. The field stays disabled until ChooseCertificate or
  // ResetInputs enables it again.
  FCertificatePassword->clear();
  FCertificatePassword->setEnabled(false);
  FPage->ActionButton()->setEnabled(true);
}

void SignWorkflow::ChooseImage() {
  FileDialogComponent* dialog = FWindow.OpenDialogPFXImage();
  if (QFileInfo(FImage->text()).isFile()) dialog->SetFileName(FImage->text());
  if (!dialog->Execute()) return;
  FImage->setText(dialog->FileName());
}

void SignWorkflow::OpenPlacement() {
  if (FWindow.Engine().IsBusy()) return;
  PlacementPage* placement = FWindow.SignPlacementPage();
  const QString source = FWindow.SourceFile(FunctionPageKind::Sign);
  const QString image = FImage->text();
  // The placement page is filled before the other pages are hidden, so after a failure the sign
  // page is still in view behind the message.
  switch (placement->open(source, FWindow.MasterPassword, image)) {
    case PlacementOutcome::Filled:
      FWindow.HideAllPages();
      placement->show();
      return;
    case PlacementOutcome::SourceMissing:
      FWindow.ShowError(FWindow.Msg(9), FWindow.Msg(73), QString());
      return;
    case PlacementOutcome::ImageMissing:
      FWindow.ShowError(FWindow.Msg(9), FWindow.Msg(74), QString());
      return;
    case PlacementOutcome::SourceUnreadable:
      FPage->ClearPreview();
      FWindow.ShowError(FWindow.Msg(9), FWindow.Msg(10) + source + FWindow.Msg(11), QString());
      return;
    case PlacementOutcome::ImageUnreadable:
      FWindow.ShowError(FWindow.Msg(9), FWindow.Msg(64) + image + FWindow.Msg(11), QString());
      return;
  }
}

void SignWorkflow::RestoreDetails() {
  const AppSettings settings;
  // Three states: no value means the user was never asked, false means refused, true means agreed.
  // Only the last one restores anything.
  const std::optional<bool> save = settings.saveSignature();
  if (!save || !*save) return;
  const AppSettings::SignatureDetails details = settings.signatureDetails();
  FCertificate->setText(details.file);
  FCertificatePassword->setText(details.password);
  FLocation->setText(details.location);
  FContact->setText(details.contact);
  FReason->setText(details.reason);
  FField->setText(details.field);
  FImage->setText(details.image);
  FWindow.SignPlacementPage()->setStoredRect(kRestoredRect);
}

void SignWorkflow::ResetInputs() {
  FWindow.SignPlacementPage()->setSignPage(1);
  FField->clear();
  FCertificate->clear();
  FSmartCard->Clear();
  // Undoes the locking done by ChooseSmartCard; otherwise the next visit would find a read-only
  // certificate field and a disabled password.
  FCertificate->setReadOnly(false);
  FCertificatePassword->setEnabled(true);
  FLocation->clear();
  FContact->clear();
  FReason->clear();
  FImage->clear();
}

AppSettings::SignatureDetails SignWorkflow::CurrentDetails() const {
  // A smart card is chosen anew each time: neither it nor its PIN is remembered.
  if (FSmartCard->IsChosen())
    return {QString(),       QString(),      FLocation->text(), FContact->text(),
            FReason->text(), FField->text(), FImage->text()};
  // Filled by position: file, password, location, contact, reason, field, image. All are strings,
  // so two that are swapped would still compile and come back in the wrong inputs.
  return {FCertificate->text(), FCertificatePassword->text(),
          FLocation->text(),    FContact->text(),
          FReason->text(),      FField->text(),
          FImage->text()};
}

// ---------------------------------------------------------------- the action

bool SignWorkflow::EnsureImagePlaced() {
  PlacementPage* placement = FWindow.SignPlacementPage();
  // Without an image the rectangle is not used by the job, and a place that is already stored must
  // not be overwritten by the default one.
  if (FImage->text().isEmpty() || placement->storedRect().isPlaced()) return true;
  const QString source = FWindow.SourceFile(FunctionPageKind::Sign);
  const QString image = FImage->text();
  // Unlike OpenPlacement, this works the place out without showing the placement page, so the
  // signing goes on without a further step by the user.
  switch (placement->fill(source, FWindow.MasterPassword, image)) {
    case PlacementOutcome::Filled:
      return true;
    case PlacementOutcome::SourceMissing:
    case PlacementOutcome::SourceUnreadable:
      FWindow.ShowError(FWindow.Msg(9), FWindow.Msg(10) + source + FWindow.Msg(11),
                        FWindow.Msg(31));
      return false;
    case PlacementOutcome::ImageMissing:
    case PlacementOutcome::ImageUnreadable:
      FWindow.ShowError(FWindow.Msg(9), FWindow.Msg(64) + image + FWindow.Msg(11), FWindow.Msg(65));
      return false;
  }
  // Reached only with a value that no case names; it counts as not placed.
  return false;
}

// The questions come in a fixed order: output file, image place, broken signatures, PIN. Each can
// end the action, and all of them are settled before the engine starts, so declining one leaves no
// half-done job behind.
void SignWorkflow::Sign() {
  if (FWindow.Engine().IsBusy()) return;
  // One of the two is needed: the certificate field makes a digital signature, and the image alone
  // is stamped onto the page.
  if (FCertificate->text().isEmpty() && FImage->text().isEmpty()) {
    FWindow.ShowError(FWindow.Msg(kSignInstruction), FWindow.Msg(44), FWindow.Msg(45));
    return;
  }
  // A certificate chosen before any document: there is nothing to sign yet.
  const QString source = FWindow.SourceFile(FunctionPageKind::Sign);
  if (source.isEmpty()) {
    FWindow.ShowError(FWindow.Msg(kSignInstruction), FWindow.Msg(73), QString());
    return;
  }
  SignRequest request;
  if (!FWindow.ChooseOutputFile(FunctionPageKind::Sign, &request.Output)) return;
  if (!EnsureImagePlaced()) return;
  // A signature is appended to a signed source as it is, which keeps its signatures; the
  // image alone is drawn on a rewritten copy, which breaks them, so the page asks.
  request.KeepSignatures =
      !FCertificate->text().isEmpty() && SourceCarriesSignatures(FWindow, FunctionPageKind::Sign);
  if (!request.KeepSignatures && !ConfirmSignatureBreak(FWindow, FunctionPageKind::Sign)) return;

  PlacementPage* placement = FWindow.SignPlacementPage();
  request.Source = source;
  request.Password = FWindow.MasterPassword;
  // When the signatures are kept both names stay empty, and the loops over the two copies skip
  // them.
  if (!request.KeepSignatures) {
    request.CopyFile = FWindow.MakeTempFileName();
    request.NormalizedFile = FWindow.MakeTempFileName();
  }
  // Both are removed when the program ends, whether the engine wrote them or not.
  for (const QString& temporary : {request.CopyFile, request.NormalizedFile})
    if (!temporary.isEmpty()) FWindow.TmpFileList << temporary;
  // The card is tested first because the certificate field then holds only its description. That
  // text must not reach request.Certificate, which the job would take for a file; HasSigner is
  // true through TokenModule instead.
  if (FSmartCard->IsChosen()) {
    const std::optional<QString> pin = FSmartCard->AskPin();
    // No PIN ends the action here, before anything was signed.
    if (!pin) return;
    request.TokenModule = FSmartCard->Module();
    request.Token = FSmartCard->Token();
    request.TokenKeyId = FSmartCard->KeyId();
    request.TokenPin = *pin;
  } else {
    request.Certificate = FCertificate->text();
    request.CertificatePassword = FCertificatePassword->text();
  }
  // Stored before the job runs, so the choice is kept even when the signing fails or is cancelled.
  StoreFormat();
  // Otherwise SubFilter keeps its default of 1 and the server stays empty, even if an address is
  // typed in.
  if (FFormat->currentIndex() == kFormatPades) {
    request.SubFilter = 3;
    request.TimestampServer = FTimestampServer->text().trimmed();
  }
  request.Reason = FReason->text();
  request.Location = FLocation->text();
  request.Contact = FContact->text();
  request.Field = FField->text();
  request.Image = FImage->text();
  // Page and place are read only now, because EnsureImagePlaced may have set the place just above.
  request.Page = placement->signPage();
  request.Rect = placement->storedRect();

  // The job reports through this pointer while it runs. With a rewrite and a signature there are
  // two passes: half of the rewrite gives (0 + 50) / 2 = 25 percent, half of the signature's copy
  // (100 + 50) / 2 = 75.
  request.Progress = &FWindow.Progress();

  SignOutcome outcome;
  FWindow.Progress().Reset(true);  // the status line's Cancel stops it
  // The job gets its own copy of the request but writes to the local outcome by reference, so Run
  // must not return true before the job is finished.
  if (!FWindow.Engine().Run([&outcome, request] { outcome = RunSignJob(request); }))
    return;  // the program is ending
  if (outcome.Status == SignStatus::Cancelled) {
    // The copies hold nothing of use now; the inputs stay for a new try.
    for (const QString& temporary : {request.CopyFile, request.NormalizedFile}) {
      if (temporary.isEmpty()) continue;
      // A stop during the rewrite comes before the second copy is written; removing a file that
      // does not exist does no harm. Both names also leave the list, as nothing remains to be
      // removed at the end of the program.
      QFile::remove(temporary);
      FWindow.TmpFileList.removeAll(temporary);
    }
    return;
  }
  if (outcome.Status != SignStatus::Done) {
    ReportFailure(request, outcome);
    return;
  }
  FPage->ProgressPanel()->raise();  // over the options, which it covers
  FPage->ProgressPanel()->show();
  // The output keeps the source's encryption, so the same password opens it.
  ShowResultPreview(FWindow, FunctionPageKind::Sign, request.Output, request.Password,
                    request.Page);
  // Asked only after a success, so details that did not work are not offered for keeping.
  AskToRememberDetails();
}

void SignWorkflow::ReportFailure(const SignRequest& request, const SignOutcome& outcome) {
  const auto msg = [this](int index) { return FWindow.Msg(index); };
  switch (outcome.Status) {
    case SignStatus::Done:
    case SignStatus::Cancelled:  // the user's own choice: nothing to explain
      return;
    case SignStatus::SourceNotLoaded:
      FWindow.ShowError(msg(9), msg(10) + request.Source + msg(11), msg(31));
      return;
    case SignStatus::ProcessNotStarted:
      FWindow.ShowError(msg(kSignInstruction), msg(10) + request.Source + msg(46), msg(31));
      return;
    case SignStatus::ProcessFailed:
      // The card choice sees the result first, together with the engine's own words. Only when it
      // answers false does the general table of results apply.
      if (FSmartCard->ReportResult(outcome.ProcessResult, outcome.Problem)) return;
      ReportProcessResult(request, outcome.ProcessResult);
      return;
    case SignStatus::ImageNotImported:
      FWindow.ShowError(msg(9), msg(64) + request.Image + msg(11), msg(65));
      return;
    case SignStatus::ImageNotDrawn:
      FWindow.ShowError(msg(67), msg(64) + request.Image + msg(66), msg(65));
      return;
    case SignStatus::NotSaved:
      FWindow.ShowError(msg(68), msg(27) + request.Output + msg(32), msg(33));
      return;
  }
}

// The results 1 and 26 do not arrive here, since the job has already turned them into Done and
// Cancelled.
void SignWorkflow::ReportProcessResult(const SignRequest& request, int32_t result) {
  const auto msg = [this](int index) { return FWindow.Msg(index); };
  const QString instruction = msg(kSignInstruction);
  switch (result) {
    // The message names the source although the engine may have opened a temporary copy, whose
    // name would mean nothing to the user.
    case 2:  // the prepared copy is not found, cannot be read or cannot be opened
    case 3:
    case 4:
    case 14:  // the signature's page is not in the document
      FWindow.ShowError(instruction, msg(10) + request.Source + msg(46), msg(31));
      return;
    case 5:  // the certificate file is missing, unreadable, no PFX, or without a key
    case 6:
    case 8:
    case 9:
      FWindow.ShowError(instruction, msg(57) + request.Certificate + msg(58), msg(59));
      return;
    case 7:
      FWindow.ShowError(instruction, msg(60), msg(61));
      return;
    case 10:
      FWindow.ShowError(instruction, msg(27) + request.Output + msg(32), msg(33));
      return;
    case 11:
      FWindow.ShowError(instruction, msg(27) + request.Output + msg(46), msg(59));
      return;
    case 12:
      FWindow.ShowError(instruction, msg(62), msg(63));
      return;
    case 13:  // the field already holds a signature, or is no signature field
      FWindow.ShowError(instruction, msg(10) + request.Source + msg(46), msg(63));
      return;
    case 15:  // a key no PAdES signature can be made with
      FWindow.ShowError(instruction, msg(57) + request.Certificate + msg(58),
                        LanguageText(FWindow, QStringLiteral("TextSignKeyNotSupported")));
      return;
    // The address stands in the message as it was sent, so that a typing error can be seen.
    case 16:  // no usable time stamp
      FWindow.ShowError(instruction,
                        LanguageText(FWindow, QStringLiteral("TextSignTimestampFailed")),
                        request.TimestampServer);
      return;
    default:  // the process did not run
      return;
  }
}

void SignWorkflow::AskToRememberDetails() {
  AppSettings settings;
  const AppSettings::SignatureDetails current = CurrentDetails();
  const std::optional<bool> save = settings.saveSignature();
  bool store = false;
  // The first answer is stored either way, so a refusal is not followed by the same question after
  // the next signature. Once the user has agreed, unchanged details ask nothing; changed ones ask
  // whether to replace the stored set, and a no keeps the old set along with the agreement.
  if (!save) {
    store = FWindow.AskQuestion(FWindow.Msg(69), FWindow.Msg(70), FWindow.Msg(71));
    settings.setSaveSignature(store);
  } else if (*save && settings.signatureDetails() != current) {
    store = FWindow.AskQuestion(FWindow.Msg(69), FWindow.Msg(72), FWindow.Msg(71));
  }
  // The password is only ever stored protected; when that fails the user hears so.
  if (store && !settings.setSignatureDetails(current))
    FWindow.ShowError(FWindow.Msg(69), FWindow.Msg(88), QString());
}

}  // namespace tessaly::app
