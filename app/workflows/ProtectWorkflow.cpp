/*
 * Builds the protect page's inputs and runs its action, from the password question to the finished
 * file. The constructor creates the controls, then the translatable texts, and hooks both to the
 * window's signals; FEncryptSourceFile follows those signals and names the file to encrypt.
 * Encrypt collects the inputs into one request and hands it to the engine runner. If the engine
 * answers that the source is already protected, DecryptSource swaps in a decrypted copy and the
 * same request runs once more. Each run ends in the completion panel, an error message or a silent
 * return.
 */
#include "workflows/ProtectWorkflow.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "engine/EngineRunner.h"
#include "window/ClickableLabel.h"
#include "window/FunctionPage.h"
#include "window/TFormMain.h"
#include "workflows/ProtectJob.h"
#include "workflows/ResultPreview.h"
#include "workflows/SignatureGuard.h"

namespace tessaly::app {

namespace {

// The window's signals carry the kind of page they concern; the handlers compare it with this one
// so that events of other pages leave the protect inputs alone.
constexpr FunctionPageKind kKind = FunctionPageKind::Encrypt;
// Acrobat X+ (AES-256, revision 6): the strongest, and what current readers open. The
// older 256-bit entry (revision 5) has a weaker password check.
constexpr int kDefaultStrengthIndex = 3;

// Engine codes of the protect action.
constexpr int32_t kAlreadyEncrypted = 103;
// Handled like kAlreadyEncrypted: either code sends Encrypt through DecryptSource once.
constexpr int32_t kInputEncrypted = 406;
constexpr int32_t kOutputNotReplaceable = 402;
constexpr int32_t kOutputNotWritable = 403;
constexpr int32_t kWrongPassword = 404;

// One row of the design table below. Name is read as Latin-1 and becomes the object name; Caption
// is read as UTF-8 because it holds umlauts.
struct PermissionBox {
  const char* Name;
  const char* Caption;
  int X;
  int Y;
};
// In the order of the EncodePermissions arguments.
const PermissionBox kPermissionBoxes[8] = {
    {"RzCheckBoxEncryptPrint", "Dokument &drucken", 343, 292},
    {"RzCheckBoxEncryptCopy", "Texte && &Grafiken kopieren", 547, 292},
    {"RzCheckBoxEncryptEdit", "Dokument &bearbeiten", 343, 322},
    {"RzCheckBoxEncryptAnnotations", "A&nmerkungen hinzufügen", 547, 322},
    {"RzCheckBoxEncryptForms", "&Formularfelder ausfüllen", 343, 352},
    {"RzCheckBoxEncryptAccessibility", "&Text für Bildschirmleser", 547, 352},
    {"RzCheckBoxEncryptAssemble", "&Seiten zusammenstellen", 343, 382},
    {"RzCheckBoxEncryptPrintHighres", "&Hochauflösend drucken", 547, 382},
};

// The order is fixed by the engine: Encrypt sends the list index plus one as the strength, so the
// first entry is 1 and the last is 4. kStrengthHints and the hint names in BuildTexts must keep
// the same order.
const char* const kStrengthItems[ProtectWorkflow::kStrengthCount] = {
    "Acrobat 6+ (128-Bit RC4)", "Acrobat 7+ (128-Bit AES)", "Acrobat 9+ (256-Bit AES)",
    "Acrobat X+ (256-Bit AES)"};

// Which readers open each strength, and how strong it is.
const char* const kStrengthHints[ProtectWorkflow::kStrengthCount] = {
    "RC4 128 Bit, Acrobat 5 und neuer sowie fast jedes PDF-Programm. Schwach: RC4 gilt als "
    "gebrochen; nur für sehr alte Programme.",
    "AES-128, Acrobat 7 und neuer sowie aktuelle PDF-Programme. Heute noch ausreichend, aber "
    "durch AES-256 abgelöst.",
    "AES-256 (Revision 5), Acrobat 9 und neuer. Veraltet: Die Kennwortprüfung lässt sich viel "
    "schneller angreifen als bei Acrobat X; besser den letzten Eintrag wählen.",
    "AES-256, Acrobat X und neuer sowie aktuelle PDF-Programme. Die stärkste Stufe; empfohlen.",
};

// Plain text format keeps Qt from reading a translated text as rich text, and word wrap lets a
// longer translation use the second line of a 34 pixel high label.
QLabel* AddLabel(QWidget* page, const char* name, const QString& text, const QRect& geometry) {
  auto* label = new QLabel(text, page);
  label->setObjectName(QString::fromLatin1(name));
  label->setTextFormat(Qt::PlainText);
  label->setWordWrap(true);
  label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  label->setGeometry(geometry);
  return label;
}

// Both password edits share the left column and size, so the caller gives just the vertical
// position. The hint is a placeholder and vanishes once something is typed.
QLineEdit* AddPasswordEdit(QWidget* page, const char* name, const QString& hint, int y) {
  auto* edit = new QLineEdit(page);
  edit->setObjectName(QString::fromLatin1(name));
  edit->setEchoMode(QLineEdit::Password);
  edit->setPlaceholderText(hint);
  edit->setGeometry(343, y, 198, 28);
  return edit;
}

// A text the language files translate (key <name>_Caption) that no control shows as is.
QObject* AddText(QObject* owner, const char* name, const QString& text) {
  // The owner deletes the carrier together with its other children, so the raw pointers kept in
  // the workflow need no cleanup.
  auto* carrier = new QObject(owner);
  carrier->setObjectName(QString::fromLatin1(name));
  carrier->setProperty("Caption", text);
  return carrier;
}

// Reads the property at the moment of use, so a message shown after a language change has the new
// wording. The carrier must not be null, which holds once BuildTexts has run.
QString TextOf(const QObject* carrier) { return carrier->property("Caption").toString(); }

}  // namespace

ProtectWorkflow::ProtectWorkflow(TFormMain& window)
    : QObject(&window), FWindow(window), FPage(window.Page(kKind)) {
  // The order matters: ApplyStrengthHints reads the combo box made by BuildControls and the text
  // objects made by BuildTexts, and the connections below need the check box to exist.
  BuildControls();
  BuildTexts();
  ApplyStrengthHints();

  connect(FPage->ActionButton(), &QPushButton::clicked, this, &ProtectWorkflow::Encrypt);
  connect(FOpenBox, &QCheckBox::clicked, this, &ProtectWorkflow::OpenPasswordClicked);
  // Without a source path Encrypt returns at once, so the action has no effect between a reset and
  // the next opened document.
  connect(&FWindow, &TFormMain::sourceDocumentReset, this, [this](FunctionPageKind kind) {
    if (kind == kKind) FEncryptSourceFile.clear();
  });
  connect(&FWindow, &TFormMain::sourceDocumentOpened, this, [this](FunctionPageKind kind) {
    // Takes the chosen file from the window, which also replaces the path of a decrypted copy left
    // from an earlier run.
    if (kind == kKind) FEncryptSourceFile = FWindow.SourceFile(kKind);
  });
  connect(&FWindow, &TFormMain::functionPageClosed, this, [this](FunctionPageKind kind) {
    if (kind == kKind) ResetInputs();
  });
  // The language files replace the hints' texts; the list entries show them.
  connect(&FWindow, &TFormMain::languageChanged, this, &ProtectWorkflow::ApplyStrengthHints);
}

void ProtectWorkflow::BuildControls() {
  FMasterEdit = AddPasswordEdit(FPage, "CurvyEditEncryptMaster",
                                QStringLiteral("Hauptkennwort (Master)"), 128);
  AddLabel(FPage, "LabelEncryptMasterInfo",
           QStringLiteral("Nötig, um die Berechtigungen zu ändern."), QRect(547, 128, 198, 34));

  FStrengthCombo = new QComboBox(FPage);
  FStrengthCombo->setObjectName(QStringLiteral("CurvyComboEncryptStrength"));
  FStrengthCombo->setGeometry(343, 162, 198, 27);
  for (const char* item : kStrengthItems) FStrengthCombo->addItem(QString::fromUtf8(item));
  // Must follow the loop that adds the items, because index 3 does not exist in an empty list.
  FStrengthCombo->setCurrentIndex(kDefaultStrengthIndex);
  AddLabel(FPage, "LabelEncryptStrengthInfo",
           QStringLiteral("Legt Verschlüsselungsstärke und Kompatibilität fest."),
           QRect(547, 162, 198, 34));

  FOpenBox = new QCheckBox(QStringLiteral("&Kennwort zum Öffnen des PDF-Dokuments"), FPage);
  FOpenBox->setObjectName(QStringLiteral("RzCheckBoxEncryptOpen"));
  FOpenBox->setGeometry(343, 198, 402, 22);
  // Matches the open password edit and its label, which start enabled and visible.
  // OpenPasswordClicked listens to clicks and would not run for this call.
  FOpenBox->setChecked(true);
  FOpenEdit = AddPasswordEdit(FPage, "CurvyEditEncryptOpen",
                              QStringLiteral("Benutzerkennwort (Open)"), 230);
  FOpenInfo =
      AddLabel(FPage, "LabelEncryptOpenInfo",
               QStringLiteral("Nötig, um das PDF-Dokument zu öffnen."), QRect(547, 230, 198, 34));

  QLabel* permissions = AddLabel(FPage, "LabelEncryptPermissions", QStringLiteral("Berechtigungen"),
                                 QRect(343, 271, 402, 16));
  // A widget's font cannot be changed in place, so a copy is altered and set back.
  QFont underlined = permissions->font();
  underlined.setUnderline(true);
  permissions->setFont(underlined);

  // Box i belongs to argument i of EncodePermissions, which PermissionTicks relies on. A new check
  // box is unticked, so no permission is granted until the user ticks it.
  for (size_t i = 0; i < FPermissionBoxes.size(); ++i) {
    const PermissionBox& design = kPermissionBoxes[i];
    auto* box = new QCheckBox(QString::fromUtf8(design.Caption), FPage);
    box->setObjectName(QString::fromLatin1(design.Name));
    box->setGeometry(design.X, design.Y, 198, 30);
    FPermissionBoxes[i] = box;
  }
}

void ProtectWorkflow::BuildTexts() {
  static const char* const kHintNames[kStrengthCount] = {
      "TextEncryptStrengthHint1", "TextEncryptStrengthHint2", "TextEncryptStrengthHint3",
      "TextEncryptStrengthHint4"};
  // Names and default texts are paired by index: entry 0 joins TextEncryptStrengthHint1 with the
  // RC4 text.
  for (int i = 0; i < kStrengthCount; ++i)
    FStrengthHints[size_t(i)] = AddText(FPage, kHintNames[i], QString::fromUtf8(kStrengthHints[i]));
  FCharsetContent = AddText(
      FPage, "TextEncryptPasswordCharset",
      QStringLiteral("Ein Kennwort enthält Zeichen, die die gewählte Verschlüsselungsstärke nicht "
                     "aufnehmen kann. Es wurde nichts geschrieben."));
  FCharsetFooterLegacy = AddText(
      FPage, "TextEncryptPasswordCharsetLegacy",
      QStringLiteral("Kennwörter für 128 Bit (RC4 und AES) dürfen nur Zeichen des "
                     "westeuropäischen Zeichensatzes (Windows-1252) enthalten. Ändern Sie das "
                     "Kennwort oder wählen Sie eine 256-Bit-Stärke."));
  FCharsetFooterAes256 = AddText(
      FPage, "TextEncryptPasswordCharsetAes256",
      QStringLiteral("AES-256-Kennwörter dürfen keine Steuerzeichen und keine nicht zugeordneten "
                     "Zeichen enthalten. Bitte ändern Sie das Kennwort."));
  FNoPasswordInstruction =
      AddText(FPage, "TextEncryptNoPasswordInstruction", QStringLiteral("Kein Kennwort angegeben"));
  FNoPasswordContent = AddText(
      FPage, "TextEncryptNoPasswordContent",
      QStringLiteral("Ohne Haupt- und Benutzerkennwort kann jedes PDF-Programm das Dokument öffnen "
                     "und die Berechtigungen aufheben. Trotzdem verschlüsseln?"));
  FNoPasswordFooter = AddText(FPage, "TextEncryptNoPasswordFooter",
                              QStringLiteral("Mit „Nein“ können Sie ein Kennwort eingeben."));
}

// Copies the hint texts into the list entries as tooltips. Because they are copies, a language
// change does not reach them by itself and this has to run again.
void ProtectWorkflow::ApplyStrengthHints() {
  for (int i = 0; i < kStrengthCount && i < FStrengthCombo->count(); ++i)
    FStrengthCombo->setItemData(i, TextOf(FStrengthHints[size_t(i)]), Qt::ToolTipRole);
}

void ProtectWorkflow::OpenPasswordClicked() {
  // The edit keeps its text while disabled; the action ignores it then.
  FOpenEdit->setEnabled(FOpenBox->isChecked());
  FOpenInfo->setVisible(FOpenBox->isChecked());
}

// Returns the page to the state BuildControls left it in and drops the source path, so passwords
// do not stay in the edits after the page is closed.
void ProtectWorkflow::ResetInputs() {
  FEncryptSourceFile.clear();
  FMasterEdit->clear();
  FStrengthCombo->setCurrentIndex(kDefaultStrengthIndex);
  FOpenBox->setChecked(true);
  FOpenEdit->clear();
  // setChecked does not emit clicked, so OpenPasswordClicked is not called and the edit and its
  // label have to be restored here.
  FOpenEdit->setEnabled(true);
  FOpenInfo->setVisible(true);
  for (QCheckBox* box : FPermissionBoxes) box->setChecked(false);
}

// Turns the boxes into the 1 and 0 values EncodePermissions takes, in box order. With just
// printing and form filling ticked the result is 1, 0, 0, 0, 1, 0, 0, 0.
std::array<int32_t, 8> ProtectWorkflow::PermissionTicks() const {
  std::array<int32_t, 8> ticks{};
  for (size_t i = 0; i < ticks.size(); ++i) ticks[i] = FPermissionBoxes[i]->isChecked() ? 1 : 0;
  return ticks;
}

// Asks everything first and starts the engine last, so a refusal at any question leaves the source
// and the inputs as they were. The loop then makes one run, or two with a decryption between them.
void ProtectWorkflow::Encrypt() {
  if (FWindow.Engine().IsBusy() || FEncryptSourceFile.isEmpty()) return;
  // Without any password the permissions are a request any reader may ignore.
  const bool noPassword =
      FMasterEdit->text().isEmpty() && (!FOpenBox->isChecked() || FOpenEdit->text().isEmpty());
  // An open password typed before its box was unticked does not count, so an empty master edit
  // plus an unticked box still brings up this question.
  if (noPassword && !FWindow.AskQuestion(TextOf(FNoPasswordInstruction), TextOf(FNoPasswordContent),
                                         TextOf(FNoPasswordFooter)))
    return;
  QString output;
  if (!FWindow.ChooseOutputFile(kKind, &output)) return;
  // Encrypting rewrites every object, so existing signatures stop verifying.
  if (!ConfirmSignatureBreak(FWindow, kKind)) return;

  // Filled once, before the loop: a second round changes Source alone and keeps the same output,
  // passwords, strength and permissions.
  EncryptRequest request;
  request.Output = output;
  request.Owner = FMasterEdit->text();
  // The disabled edit may still hold text, so the box decides; unticked means an empty user
  // password.
  request.User = FOpenBox->isChecked() ? FOpenEdit->text() : QString();
  // The default entry, index 3, becomes strength 4, which is AES-256 revision 6.
  request.Strength = FStrengthCombo->currentIndex() + 1;
  request.Permissions = PermissionTicks();
  request.Progress = &FWindow.Progress();

  // At most one decryption: the decrypted copy is not encrypted, so a second "already
  // encrypted" answer is reported like any other failure.
  bool decrypted = false;
  while (true) {
    // Read again in each round, because DecryptSource points the member at the decrypted copy.
    request.Source = FEncryptSourceFile;
    int32_t code = 0;
    FWindow.Progress().Reset(true);  // the status line's Cancel stops it
    // The job gets its own copy of the request but writes the code by reference, so the code
    // counts only when Run returns true. On false the action ends without a message.
    if (!FWindow.Engine().Run([&code, request] { code = EncryptWithEngine(request); })) return;
    if (code == kJobCancelled) {
      // The user's own choice: no output, nothing to explain; the inputs stay for a new try.
      if (decrypted) ForgetDecryptedCopy();
      return;
    }
    if (code == 0) {
      // The completion panel comes first, since the preview pictures are placed on it.
      ShowCompletion();
      // The new file is opened for its picture with the user password if there is one, otherwise
      // with the owner password.
      ShowResultPreview(FWindow, kKind, output,
                        request.User.isEmpty() ? request.Owner : request.User);
      return;
    }
    // For a protected source the first round ends with 103 or 406, DecryptSource supplies the copy
    // and the second round encrypts it. The flag stops a third round: the same code would then go
    // to ShowFailure.
    if ((code == kAlreadyEncrypted || code == kInputEncrypted) && !decrypted) {
      if (!DecryptSource(output)) return;
      decrypted = true;
      continue;
    }
    ShowFailure(code, output, request.Strength);
    return;
  }
}

// The output path is used for the error text alone; the decryption writes to a temporary file. On
// false the caller just returns, because any message has already been shown here.
bool ProtectWorkflow::DecryptSource(const QString& output) {
  const QString copy = FWindow.MakeTempFileName();
  // Starts as a failure, so an empty temporary name skips the engine and still reaches the error
  // message below.
  int32_t code = -1;
  if (!copy.isEmpty()) {
    // Local copies let the engine thread work without reading members of the workflow or the
    // window.
    const QString source = FEncryptSourceFile;
    const QString password = FWindow.MasterPassword;
    JobProgress* progress = &FWindow.Progress();
    progress->Reset(true);
    if (!FWindow.Engine().Run([&code, source, copy, password, progress] {
          code = DecryptWithEngine(source, copy, password, progress);
        })) {
      // The job gave no usable result, so the path is cleared and the source stays as it was.
      QFile::remove(copy);
      return false;
    }
  }
  if (code == kJobCancelled) {
    QFile::remove(copy);  // the engine wrote none; nothing to explain either
    return false;
  }
  if (code != 0) {
    // Whatever is at the temporary path may hold decrypted content: it goes at once.
    if (!copy.isEmpty()) QFile::remove(copy);
    FWindow.ShowError(FWindow.Msg(26), FWindow.Msg(19) + output + FWindow.Msg(30), FWindow.Msg(31));
    return false;
  }
  // Reached after success only, so a failed or cancelled decryption never replaces the source. The
  // copy also goes on the window's list of temporary files.
  FEncryptSourceFile = copy;
  FWindow.TmpFileList.append(copy);
  return true;
}

// Called when the user cancels the second round. The member still names the copy while the file
// and its list entry are removed, so it must be set back last; the next attempt decrypts the
// chosen file again.
void ProtectWorkflow::ForgetDecryptedCopy() {
  // The copy holds the document in clear: it goes as soon as it is of no use.
  QFile::remove(FEncryptSourceFile);
  FWindow.TmpFileList.removeAll(FEncryptSourceFile);
  FEncryptSourceFile = FWindow.SourceFile(kKind);
}

// Maps an engine code to a message. The strength is needed for the password character case, where
// the advice differs between the 128-bit and 256-bit entries.
void ProtectWorkflow::ShowFailure(int32_t code, const QString& output, int32_t strength) {
  const QString instruction = FWindow.Msg(26);
  switch (code) {
    case kOutputNotReplaceable:
    case kOutputNotWritable:
      FWindow.ShowError(instruction, FWindow.Msg(27) + output + FWindow.Msg(32), FWindow.Msg(33));
      return;
    case kWrongPassword:
      FWindow.ShowError(instruction, FWindow.Msg(34), FWindow.Msg(35));
      return;
    case kPasswordCharsetCode:
      // Strengths 3 and 4 are the AES-256 entries; 1 and 2 get the text about the Windows-1252
      // character set.
      FWindow.ShowError(instruction, TextOf(FCharsetContent),
                        TextOf(strength >= 3 ? FCharsetFooterAes256 : FCharsetFooterLegacy));
      return;
    default:
      // The code is appended with a closing bracket, so message 36 has to end with the opening one
      // in each language.
      FWindow.ShowError(instruction, FWindow.Msg(36) + QString::number(code) + QStringLiteral(")."),
                        FWindow.Msg(37));
      return;
  }
}

void ProtectWorkflow::ShowCompletion() {
  // The panel lies over the options; it was made before them, so it comes to the front.
  FPage->ProgressPanel()->raise();
  FPage->ProgressPanel()->show();
}

}  // namespace tessaly::app
