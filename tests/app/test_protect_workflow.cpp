// The protect page end to end through the window: its controls and texts, the strengths
// with their hints, encrypting plain, object-stream, one-page and protected sources (read
// back with qpdf), every failure message, the completion panel, and the window staying
// responsive while a large file is protected.
#include <sys/stat.h>

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QTimer>
#include <QtTest>
#include <memory>

#include "OutsideTools.h"
#include "WindowTestSupport.h"
#include "engine/EngineRunner.h"
#include "facade/DovudiPDFLibrary1112.h"
#include "support/TempFolder.h"
#include "window/ClickableLabel.h"
#include "window/FunctionPage.h"
#include "workflows/ProtectWorkflow.h"
#include "workflows/ResultPreview.h"

using namespace tessaly::app;
using tessaly::TDovudiPDFLibrary1112;

namespace {

// Both are UTF-8 bytes and are decoded with QString::fromUtf8 wherever they are used. The ö makes
// the user password non-ASCII, so the prompt's answer has to survive encoding on its way to the
// file that qpdf encrypted.
constexpr char kOldUser[] = "alt-öffnen";
constexpr char kOldOwner[] = "alt-master";

// The permission tick boxes in the order of the EncodePermissions arguments, with the bit
// (numbered from 1) each one grants in the file's /P value.
struct PermissionBit {
  // The object name of the box, looked up below the page with findChild, so it has to match the
  // page's widget exactly.
  const char* Box;
  int Bit;
};
// The index in this table is also the bit number in every `ticks` mask. 0x50 has bits 4 and 6 set,
// which are forms and assemble, so the file must grant /P bits 9 and 11. Reordering the entries
// changes the meaning of every mask in the data rows.
constexpr PermissionBit kPermissionBits[8] = {
    {"RzCheckBoxEncryptPrint", 3},     {"RzCheckBoxEncryptCopy", 5},
    {"RzCheckBoxEncryptEdit", 4},      {"RzCheckBoxEncryptAnnotations", 6},
    {"RzCheckBoxEncryptForms", 9},     {"RzCheckBoxEncryptAccessibility", 10},
    {"RzCheckBoxEncryptAssemble", 11}, {"RzCheckBoxEncryptPrintHighres", 12},
};

// Starts the tool once per call and asks for a clean exit. Tests that read files back with qpdf
// skip when this is false, and initTestCase then leaves out the fixtures that qpdf makes.
bool HaveQpdf() {
  return RunTool(QStringLiteral("qpdf"), {QStringLiteral("--version")}).ExitCode == 0;
}

// qpdf's exit codes: 0 fine, 3 warnings only.
bool QpdfOk(const ToolRun& run) { return run.ExitCode == 0 || run.ExitCode == 3; }

// Builds the page with the program's own library, so this fixture exists even without qpdf. 595 by
// 842 points is an A4 page. No page is added here: the new document is expected to have one
// already. Both library calls report success as 1.
bool MakeOnePage(const QString& path) {
  TDovudiPDFLibrary1112 pdf;
  return pdf.SetPageDimensions(595, 842) == 1 && pdf.SaveToFile(path.toStdU16String()) == 1;
}

// Gives a null string when the file is not there, which the callers turn into a skip instead of a
// failure.
QString CorpusFile(const QString& relative) {
  const QString path = QStringLiteral(TESSALY_SOURCE_DIR "/../shared/corpus/") + relative;
  return QFileInfo(path).isFile() ? QFileInfo(path).absoluteFilePath() : QString();
}

// A missing or unreadable file reads as an empty array, so callers that compare contents get no
// separate error.
QByteArray ReadAll(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// One window with the protect page open, a private temporary folder and fixtures.
struct ProtectSession {
  // The order of these members matters, because they are destroyed from the last to the first. The
  // window holds a plain pointer to the TempFolder and has to go before it, and the TempFolder
  // lies inside TempParent, which has to go last.
  QTemporaryDir TempParent;
  std::unique_ptr<TempFolder> Temp;
  ProgramFolder Folder;
  std::unique_ptr<WindowUnderTest> Window;
  // Page and Workflow are borrowed from the window and are valid only as long as it lives. Both
  // stay null if the window does not start.
  FunctionPage* Page = nullptr;
  ProtectWorkflow* Workflow = nullptr;

  // Without a temporary folder the window is given a null pointer, which the "notemp" failure case
  // uses. An empty language keeps the one the window starts with.
  explicit ProtectSession(bool withTempFolder = true, const QString& language = QString()) {
    if (withTempFolder) Temp = std::make_unique<TempFolder>(TempParent.path());
    Window = std::make_unique<WindowUnderTest>(Folder.Path(), QLocale::German, Temp.get());
    // A constructor cannot report a test failure through QVERIFY, so a failed start just leaves
    // the page pointers null.
    if (!(*Window)->Start()) return;
    // The language is set before the page is shown, so the page comes up in it.
    if (!language.isEmpty()) (*Window)->SetLanguage(language);
    (*Window)->ShowFunctionPage(FunctionPageKind::Encrypt);
    Page = (*Window)->Page(FunctionPageKind::Encrypt);
    Workflow = (*Window)->findChild<ProtectWorkflow*>();
  }
  // Lets `session->` reach the main form's members, while `session.` reaches the helpers of this
  // struct.
  TFormMain* operator->() const { return Window->Window.get(); }
  ScriptedPresenter& Presenter() const { return *Window->Presenter; }

  // Finds a control by type and object name below the page. A wrong name or type gives null, and
  // Fill uses the result unchecked, so a renamed control crashes there instead of failing a check.
  template <typename T>
  T* Control(const char* name) const {
    return Page->findChild<T*>(QString::fromLatin1(name));
  }

  // Chooses `source` through the select link, answering the password prompt once.
  bool Choose(const QString& source, const QString& password = QString()) {
    // The answers have to be queued before the click, because the dialogs take them while the
    // click is being handled.
    Presenter().FileAnswers.enqueue(source);
    // The test is for null, not for empty: a null password means no prompt is expected, while an
    // empty one would still be queued as an answer.
    if (!password.isNull()) Presenter().TaskAnswers.enqueue({kFirstButton, password});
    QTest::mouseClick(Page->SelectLink(), Qt::LeftButton);
    // Read directly after the click, so the source must have been loaded by then. An enabled
    // action button is the sign that it was accepted.
    return Page->ActionButton()->isEnabled();
  }

  // Sets every input of the page in one go. Bit i of `ticks` stands for entry i of
  // kPermissionBits, so 0x03 ticks print and copy and clears the other six.
  void Fill(const QString& owner, const QString& user, bool openTicked, int strengthIndex,
            int ticks) {
    Control<QLineEdit>("CurvyEditEncryptMaster")->setText(owner);
    auto* open = Control<QCheckBox>("RzCheckBoxEncryptOpen");
    // A click toggles, so it is made only when the state differs. Unlike setChecked(), click()
    // also emits clicked(), as a user's click does.
    if (open->isChecked() != openTicked) open->click();
    // setText() works on a disabled edit too, so a case with the open box unticked still leaves a
    // password text behind in it.
    Control<QLineEdit>("CurvyEditEncryptOpen")->setText(user);
    Control<QComboBox>("CurvyComboEncryptStrength")->setCurrentIndex(strengthIndex);
    // Each box is set either way, so nothing remains from an earlier Fill on the same page.
    for (int i = 0; i < 8; ++i)
      Control<QCheckBox>(kPermissionBits[i].Box)->setChecked((ticks >> i) & 1);
  }

  // The action button with `output` as the save dialog's answer.
  void Act(const QString& output) {
    // Queued before the button is pressed, since the save dialog is answered during the click.
    Presenter().FileAnswers.enqueue(output);
    // An output left by an earlier case is replaced ("Ja" to the window's question).
    if (QFileInfo(output).isFile()) Presenter().TaskAnswers.prepend({kFirstButton, QString()});
    // The action has finished when click() returns, although events are processed while the engine
    // works. That is why the tests can look at the output on their next line.
    Page->ActionButton()->click();
  }

  // The last dialog shown, as instruction / content / footer.
  QStringList LastDialog() const {
    // With no dialog shown the list is empty. Callers that want one part use value(), which gives
    // an empty string instead of reading past the end.
    if (Presenter().TaskRequests.isEmpty()) return {};
    const TaskDialogRequest& shown = Presenter().TaskRequests.back();
    return {shown.Instruction, shown.Content, shown.Footer};
  }
};

}  // namespace

// Each test function builds its own ProtectSession, so no window state passes from one to the
// next. What they share is the FFiles folder with the fixtures that initTestCase makes once, and
// outputs there carry a name or data tag of their own to stay apart.
class TestProtectWorkflow : public QObject {
  Q_OBJECT
 private slots:
  void initTestCase() {
    // Qt's standard writable locations now point to test folders instead of the user's own. It
    // stays first so that nothing below looks them up earlier.
    QStandardPaths::setTestModeEnabled(true);
    ClearSettings();
    QVERIFY(FFiles.isValid());
    QVERIFY(MakeOnePage(OnePage()));
    // Returns instead of skipping: a QSKIP here would skip every test function, including those
    // that need no more than onepage.pdf.
    if (!HaveQpdf()) return;
    // Three pages, then the same with object streams, and a copy protected by a tool of
    // its own with a user password.
    QVERIFY(QpdfOk(RunTool(QStringLiteral("qpdf"),
                           {QStringLiteral("--empty"), QStringLiteral("--pages"), OnePage(),
                            OnePage(), OnePage(), QStringLiteral("--"), Plain()})));
    // This file and the encrypted one are both derived from plain.pdf, so that one has to be
    // written first.
    QVERIFY(QpdfOk(RunTool(QStringLiteral("qpdf"), {QStringLiteral("--object-streams=generate"),
                                                    Plain(), ObjectStreams()})));
    // qpdf takes the user password first, then the owner password, then the key length. Swapping
    // the first two would make the tests open the source as its owner.
    QVERIFY(QpdfOk(RunTool(
        QStringLiteral("qpdf"),
        {QStringLiteral("--encrypt"), QString::fromUtf8(kOldUser), QString::fromUtf8(kOldOwner),
         QStringLiteral("256"), QStringLiteral("--"), Plain(), Encrypted()})));
    // Proves that the fixture really holds compressed objects. Otherwise the object-stream case
    // would quietly repeat the plain one.
    QVERIFY(RunTool(QStringLiteral("qpdf"), {QStringLiteral("--show-xref"), ObjectStreams()})
                .Output.contains(QStringLiteral("compressed")));
  }

  // The places form two columns: 343 + 198 ends at 541, the second column starts 6 further at 547
  // and ends at 745, the same edge that the 402-wide rows reach from 343. In the texts a single &
  // marks the shortcut letter and && stands for a visible ampersand.
  void controls_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QRect>("place");
    QTest::addColumn<QString>("text");
    QTest::newRow("master") << "CurvyEditEncryptMaster" << QRect(343, 128, 198, 28)
                            << "Hauptkennwort (Master)";
    QTest::newRow("strength") << "CurvyComboEncryptStrength" << QRect(343, 162, 198, 27)
                              << "Acrobat X+ (256-Bit AES)";
    QTest::newRow("open box") << "RzCheckBoxEncryptOpen" << QRect(343, 198, 402, 22)
                              << "&Kennwort zum Öffnen des PDF-Dokuments";
    QTest::newRow("open") << "CurvyEditEncryptOpen" << QRect(343, 230, 198, 28)
                          << "Benutzerkennwort (Open)";
    QTest::newRow("permissions") << "LabelEncryptPermissions" << QRect(343, 271, 402, 16)
                                 << "Berechtigungen";
    QTest::newRow("print") << "RzCheckBoxEncryptPrint" << QRect(343, 292, 198, 30)
                           << "Dokument &drucken";
    QTest::newRow("copy") << "RzCheckBoxEncryptCopy" << QRect(547, 292, 198, 30)
                          << "Texte && &Grafiken kopieren";
    QTest::newRow("edit") << "RzCheckBoxEncryptEdit" << QRect(343, 322, 198, 30)
                          << "Dokument &bearbeiten";
    QTest::newRow("notes") << "RzCheckBoxEncryptAnnotations" << QRect(547, 322, 198, 30)
                           << "A&nmerkungen hinzufügen";
    QTest::newRow("forms") << "RzCheckBoxEncryptForms" << QRect(343, 352, 198, 30)
                           << "&Formularfelder ausfüllen";
    QTest::newRow("access") << "RzCheckBoxEncryptAccessibility" << QRect(547, 352, 198, 30)
                            << "&Text für Bildschirmleser";
    QTest::newRow("assemble") << "RzCheckBoxEncryptAssemble" << QRect(343, 382, 198, 30)
                              << "&Seiten zusammenstellen";
    QTest::newRow("print high") << "RzCheckBoxEncryptPrintHighres" << QRect(547, 382, 198, 30)
                                << "&Hochauflösend drucken";
  }
  void controls() {
    QFETCH(QString, name);
    QFETCH(QRect, place);
    QFETCH(QString, text);
    ProtectSession session;
    // Looked up as a plain QWidget because the rows cover several control types; the casts below
    // then pick the text to compare.
    QWidget* control = session.Page->findChild<QWidget*>(name);
    QVERIFY2(control, qPrintable(name));
    QCOMPARE(control->geometry(), place);
    QString shown;
    if (auto* edit = qobject_cast<QLineEdit*>(control)) {
      // Passwords must be masked on screen. As both edits start empty, their visible text is the
      // placeholder.
      QCOMPARE(edit->echoMode(), QLineEdit::Password);
      shown = edit->placeholderText();
    } else if (auto* combo = qobject_cast<QComboBox*>(control)) {
      // The current entry is compared, so this row also fixes the default strength.
      shown = combo->currentText();
    } else if (auto* box = qobject_cast<QCheckBox*>(control)) {
      shown = box->text();
      // Only the open-password box starts ticked.
      QCOMPARE(box->isChecked(), name == QStringLiteral("RzCheckBoxEncryptOpen"));
    } else if (auto* label = qobject_cast<QLabel*>(control)) {
      shown = label->text();
      QVERIFY(label->font().underline());
    }
    // A control of a type not handled above leaves `shown` empty and fails here, since every row
    // expects some text.
    QCOMPARE(shown, text);
    // No source has been chosen yet, so there is nothing to protect.
    QVERIFY(!session.Page->ActionButton()->isEnabled());
  }

  void strengthHints_data() {
    QTest::addColumn<QString>("language");
    QTest::addColumn<QStringList>("items");
    QTest::addColumn<QStringList>("readers");
    QTest::newRow("de") << "de"
                        << QStringList{"Acrobat 6+ (128-Bit RC4)", "Acrobat 7+ (128-Bit AES)",
                                       "Acrobat 9+ (256-Bit AES)", "Acrobat X+ (256-Bit AES)"}
                        << QStringList{"RC4 128 Bit, Acrobat 5 und neuer",
                                       "AES-128, Acrobat 7 und neuer",
                                       "AES-256 (Revision 5), Acrobat 9 und neuer",
                                       "AES-256, Acrobat X und neuer"};
    QTest::newRow("en") << "en"
                        << QStringList{"Acrobat 6+ (128-bit RC4)", "Acrobat 7+ (128-bit AES)",
                                       "Acrobat 9+ (256-bit AES)", "Acrobat X+ (256-bit AES)"}
                        << QStringList{"RC4 128-bit, Acrobat 5 and later",
                                       "AES-128, Acrobat 7 and later",
                                       "AES-256 (revision 5), Acrobat 9 and later",
                                       "AES-256, Acrobat X and later"};
  }
  // The entries, the reader texts and the strength words share the combo's index. For "de", index
  // 2 must read "Acrobat 9+ (256-Bit AES)", and its hint must start with "AES-256 (Revision 5)"
  // and contain "Veraltet".
  void strengthHints() {
    QFETCH(QString, language);
    QFETCH(QStringList, items);
    QFETCH(QStringList, readers);
    ProtectSession session(true, language);
    auto* combo = session.Control<QComboBox>("CurvyComboEncryptStrength");
    QCOMPARE(combo->count(), 4);
    // Acrobat X+ (revision 6) by default: the hint calls the revision 5 entry outdated.
    QCOMPARE(combo->currentIndex(), 3);
    const QStringList strength = language == QStringLiteral("de")
                                     ? QStringList{"Schwach", "ausreichend", "Veraltet", "stärkste"}
                                     : QStringList{"Weak", "adequate", "Deprecated", "strongest"};
    for (int i = 0; i < 4; ++i) {
      QCOMPARE(combo->itemText(i), items[i]);
      const QString hint = combo->itemData(i, Qt::ToolTipRole).toString();
      QVERIFY2(hint.startsWith(readers[i]), qPrintable(hint));
      QVERIFY2(hint.contains(strength[i]), qPrintable(hint));
    }
    // Switching back restores the other language's hints.
    session->SetLanguage(language == QStringLiteral("de") ? QStringLiteral("en")
                                                          : QStringLiteral("de"));
    // Checks that a page already open follows a language change. The two texts for entry 3 differ
    // only from "und neuer" and "and later" on, so the whole reader prefix is needed to tell them
    // apart.
    QVERIFY(!combo->itemData(3, Qt::ToolTipRole).toString().startsWith(readers[3]));
  }

  void pageTextsInBothLanguages_data() {
    QTest::addColumn<QString>("code");
    QTest::newRow("de") << "de";
    QTest::newRow("en") << "en";
  }
  void pageTextsInBothLanguages() {
    // The texts no control shows as is: both files hold them, German as built in.
    QFETCH(QString, code);
    ProtectSession session;
    const QHash<QString, QString> file = ReadLanguageFile(SourceLanguageFile(code));
    // These objects only carry a text in their Caption property, for messages and the like, so
    // they are found by name prefix instead of by control type.
    const QList<QObject*> carriers =
        session.Page->findChildren<QObject*>(QRegularExpression(QStringLiteral("^TextEncrypt")));
    // The fixed count makes an added or lost text fail here until its entries in both language
    // files have been looked at.
    QCOMPARE(carriers.size(), 10);
    for (QObject* carrier : carriers) {
      const QString key = carrier->objectName() + QStringLiteral("_Caption");
      QVERIFY2(!file.value(key).isEmpty(), qPrintable(key));
      if (code == QStringLiteral("de"))
        QCOMPARE(file.value(key), carrier->property("Caption").toString());
    }
    for (int i = 0; i < 4; ++i)
      QVERIFY(!file.value(QStringLiteral("CurvyComboEncryptStrength_Items[%1]").arg(i)).isEmpty());
  }

  // The box starts ticked, so the first click disables the edit and hides the note, and the second
  // undoes both. The typed text has to survive the round trip.
  void openPasswordBox() {
    ProtectSession session;
    auto* box = session.Control<QCheckBox>("RzCheckBoxEncryptOpen");
    auto* edit = session.Control<QLineEdit>("CurvyEditEncryptOpen");
    auto* info = session.Control<QLabel>("LabelEncryptOpenInfo");
    edit->setText(QStringLiteral("kept"));
    box->click();
    QVERIFY(!edit->isEnabled());
    // isHidden() tells the label's own state, so it does not depend on the window being on screen,
    // as isVisible() would.
    QVERIFY(info->isHidden());
    QCOMPARE(edit->text(), QStringLiteral("kept"));
    box->click();
    QVERIFY(edit->isEnabled());
    QVERIFY(!info->isHidden());
  }

  void protectEndToEnd_data() {
    QTest::addColumn<QString>("source");
    QTest::addColumn<QString>("sourcePassword");  // null: opens without a prompt
    QTest::addColumn<int>("strengthIndex");
    QTest::addColumn<int>("ticks");
    QTest::addColumn<bool>("openTicked");
    // The security handler revision follows the strength index: 0 gives 3, 1 gives 4, 2 gives 5
    // and 3 gives 6.
    QTest::addColumn<QString>("revision");
    QTest::addColumn<QString>("method");  // empty: RC4
    // A default QString is null, which Choose takes as "no password prompt will come".
    const QString none;
    QTest::newRow("plain, RC4-128, none granted") << "plain" << none << 0 << 0x00 << true << "3"
                                                  << "";
    QTest::newRow("plain, AES-128, all granted") << "plain" << none << 1 << 0xff << true << "4"
                                                 << "AESv2";
    QTest::newRow("object streams, AES-256 r5, print and copy")
        << "objstm" << none << 2 << 0x03 << true << "5"
        << "AESv3";
    QTest::newRow("one page, AES-256, assemble and forms")
        << "onepage" << none << 3 << 0x50 << true << "6"
        << "AESv3";
    // 0xaa sets every second bit: copy, annotations, accessibility and high-resolution printing.
    // The mixed pattern shows up permissions that are shifted by one place.
    QTest::newRow("one page, no open password, text left in the edit")
        << "onepage" << none << 3 << 0xaa << false << "6"
        << "AESv3";
    QTest::newRow("protected source, AES-256")
        << "encrypted" << QString::fromUtf8(kOldUser) << 3 << 0x81 << true << "6"
        << "AESv3";
    QTest::newRow("corpus, object streams")
        << "corpus:pdfjs/test/pdfs/doc_2_3_pages.pdf" << none << 3 << 0x0f << true << "6"
        << "AESv3";
    QTest::newRow("corpus, protected with an empty user password")
        << "corpus:pdfjs/test/pdfs/issue9972-1.pdf" << none << 1 << 0x30 << true << "4"
        << "AESv2";
  }
  // Protects the source through the page and then judges the output by qpdf alone, so a mistake
  // shared by the program's writer and its own reader cannot hide.
  void protectEndToEnd() {
    QFETCH(QString, source);
    QFETCH(QString, sourcePassword);
    QFETCH(int, strengthIndex);
    QFETCH(int, ticks);
    QFETCH(bool, openTicked);
    QFETCH(QString, revision);
    QFETCH(QString, method);
    if (!HaveQpdf()) QSKIP("qpdf is not installed");
    // Only the corpus names can give an empty path; the other fixtures are made by this test.
    const QString path = Fixture(source);
    if (path.isEmpty()) QSKIP("the corpus is not here");

    ProtectSession session;
    QVERIFY(session.Choose(path, sourcePassword));
    // 128-bit passwords are Windows-1252 text; AES-256 takes any Unicode.
    const QString owner =
        strengthIndex >= 2 ? QStringLiteral("Eigentümer-Ω1") : QStringLiteral("Eigentümer-1");
    // The ä exists in Windows-1252, so this one password suits all four strengths.
    const QString user = QStringLiteral("Leser-ä2");
    session.Fill(owner, user, openTicked, strengthIndex, ticks);
    const QString output =
        FFiles.filePath(QStringLiteral("out-%1.pdf").arg(QTest::currentDataTag()));
    // A leftover file could pass for a fresh result, and it would also bring up the replace
    // question and upset the dialog count below.
    QFile::remove(output);
    session.Act(output);

    // Exactly the password prompt, or nothing at all. An error message would raise the count, and
    // its text is then printed with the failure.
    QVERIFY2(session.Presenter().TaskRequests.size() == (sourcePassword.isNull() ? 0 : 1),
             qPrintable(session.LastDialog().join(QLatin1Char('|'))));
    QVERIFY(!session.Page->ProgressPanel()->isHidden());

    // qpdf with the owner password: the strength and the permissions.
    const ToolRun shown = RunTool(
        QStringLiteral("qpdf"),
        {QStringLiteral("--password=") + owner, QStringLiteral("--show-encryption"), output});
    QVERIFY2(QpdfOk(shown), qPrintable(shown.Output));
    // The line break after the number makes the match exact, so a longer number starting with the
    // same digit does not pass.
    QVERIFY2(shown.Output.contains(QStringLiteral("R = ") + revision + QLatin1Char('\n')),
             qPrintable(shown.Output));
    // qpdf names the method only for crypt filters (AES); RC4 shows none.
    QVERIFY2(method.isEmpty()
                 ? !shown.Output.contains(QStringLiteral("AES"))
                 : shown.Output.contains(QStringLiteral("file encryption method: ") + method),
             qPrintable(shown.Output));
    QVERIFY(shown.Output.contains(QStringLiteral("Supplied password is owner password")));
    // The minus sign is optional because qpdf prints /P as a signed number, and its high bits are
    // normally set.
    const QRegularExpressionMatch p =
        QRegularExpression(QStringLiteral("P = (-?\\d+)")).match(shown.Output);
    QVERIFY(p.hasMatch());
    const qint64 bits = p.captured(1).toLongLong();
    for (int i = 0; i < 8; ++i) {
      // Bits are numbered from 1, so bit 3 is reached by shifting 2 places. For P = -4, whose two
      // lowest bits are clear, (-4 >> 2) & 1 is 1 and printing is granted. The sign only fills the
      // upper bits and leaves these alone.
      const bool granted = (bits >> (kPermissionBits[i].Bit - 1)) & 1;
      QVERIFY2(granted == bool((ticks >> i) & 1), kPermissionBits[i].Box);
    }
    // The two extreme masks are also checked in qpdf's own words, apart from the bit arithmetic
    // above.
    if (ticks == 0xff)
      QVERIFY(shown.Output.contains(QStringLiteral("print high resolution: allowed")));
    if (ticks == 0) QVERIFY(shown.Output.contains(QStringLiteral("modify anything: not allowed")));

    // Both passwords open the file; without the open password it stays shut.
    const ToolRun asOwner = RunTool(QStringLiteral("qpdf"), {QStringLiteral("--password=") + owner,
                                                             QStringLiteral("--check"), output});
    QVERIFY2(QpdfOk(asOwner), qPrintable(asOwner.Output));
    // Opened with no password at all. The expected result depends on whether the open box was
    // ticked.
    const ToolRun withoutPassword =
        RunTool(QStringLiteral("qpdf"), {QStringLiteral("--check"), output});
    if (openTicked) {
      const ToolRun asUser = RunTool(
          QStringLiteral("qpdf"),
          {QStringLiteral("--password=") + user, QStringLiteral("--show-encryption"), output});
      QVERIFY2(QpdfOk(asUser), qPrintable(asUser.Output));
      QVERIFY(asUser.Output.contains(QStringLiteral("Supplied password is user password")));
      // The open password must not give owner rights, or the permissions would mean nothing.
      QVERIFY(!asUser.Output.contains(QStringLiteral("Supplied password is owner password")));
      QVERIFY2(!QpdfOk(withoutPassword), qPrintable(withoutPassword.Output));
    } else {
      QVERIFY2(QpdfOk(withoutPassword), qPrintable(withoutPassword.Output));
      // The text left in the disabled edit must not have been used: qpdf may not recognise it as
      // the user password.
      const ToolRun withText = RunTool(
          QStringLiteral("qpdf"),
          {QStringLiteral("--password=") + user, QStringLiteral("--show-encryption"), output});
      QVERIFY(!withText.Output.contains(QStringLiteral("Supplied password is user password")));
    }
    // The page count survived.
    const ToolRun pages =
        RunTool(QStringLiteral("qpdf"),
                {QStringLiteral("--password=") + owner, QStringLiteral("--show-npages"), output});
    // The source is asked in the same way, so the expected count needs no table. An empty password
    // does for sources that open without a prompt.
    const ToolRun sourcePages = RunTool(
        QStringLiteral("qpdf"),
        {QStringLiteral("--password=") + (sourcePassword.isNull() ? QString() : sourcePassword),
         QStringLiteral("--show-npages"), path});
    QCOMPARE(pages.Output.trimmed(), sourcePages.Output.trimmed());
  }

  void protectedSourceGoesThroughAPrivateCopy() {
    if (!HaveQpdf()) QSKIP("qpdf is not installed");
    // Declared outside the block so that the path is still known after the session has been
    // destroyed.
    QString copy;
    {
      ProtectSession session;
      QVERIFY(session.Choose(Encrypted(), QString::fromUtf8(kOldUser)));
      // The password typed at the prompt is remembered by the window, and the action later needs
      // it to decrypt the source.
      QCOMPARE(session->MasterPassword, QString::fromUtf8(kOldUser));
      session.Fill(QStringLiteral("neu-master"), QStringLiteral("neu-open"), true, 3, 0);
      const QString output = FFiles.filePath(QStringLiteral("reprotected.pdf"));
      session.Act(output);
      QVERIFY(!session.Page->ProgressPanel()->isHidden());
      // The copy is in the run's private folder, registered for deletion, and is now the
      // page's source.
      QCOMPARE(session->TmpFileList.size(), 1);
      copy = session->TmpFileList.front();
      QVERIFY(copy.startsWith(session.Temp->Path() + QLatin1Char('/')));
      QCOMPARE(session.Workflow->EncryptSourceFile(), copy);
      // Masking with the two read bits has to leave nothing: the folder holds a decrypted
      // document, so neither the group nor others may read it.
      QCOMPARE(QFileInfo(session.Temp->Path()).permissions() &
                   (QFileDevice::ReadOther | QFileDevice::ReadGroup),
               QFileDevice::Permissions());
      // The copy is decrypted; the old passwords no longer open the output, the new ones do.
      const ToolRun plainCopy =
          RunTool(QStringLiteral("qpdf"), {QStringLiteral("--show-encryption"), copy});
      QVERIFY2(plainCopy.Output.contains(QStringLiteral("File is not encrypted")),
               qPrintable(plainCopy.Output));
      // The passwords of the source must not carry over to the new file.
      QVERIFY(!QpdfOk(RunTool(QStringLiteral("qpdf"),
                              {QStringLiteral("--password=") + QString::fromUtf8(kOldUser),
                               QStringLiteral("--check"), output})));
      QVERIFY(QpdfOk(RunTool(QStringLiteral("qpdf"), {QStringLiteral("--password=neu-open"),
                                                      QStringLiteral("--check"), output})));
      // Pressing again encrypts the copy directly: no second copy.
      const QString again = FFiles.filePath(QStringLiteral("reprotected-again.pdf"));
      // The page's source is now the decrypted copy, so this run has nothing to decrypt and the
      // list must still hold one file.
      session.Act(again);
      QCOMPARE(session->TmpFileList.size(), 1);
      QVERIFY(QpdfOk(RunTool(QStringLiteral("qpdf"), {QStringLiteral("--password=neu-master"),
                                                      QStringLiteral("--check"), again})));
      QVERIFY(session.Presenter().TaskRequests.size() == 1);  // only the password prompt
    }
    // The window is gone: so is the decrypted copy.
    QVERIFY(!QFileInfo::exists(copy));
  }

  // Each row names a way to make the action fail and the dialog it must end in. The parts of
  // `content` are expanded one by one and joined: {"27", "{src}", "28"} becomes language entry 27,
  // the source path and entry 28.
  void failures_data() {
    QTest::addColumn<QString>("kind");
    QTest::addColumn<int>("strengthIndex");
    QTest::addColumn<QString>("owner");
    // Expected dialog: instruction entry 26; content and footer as entries joined with the
    // output path ("{out}") or a code, or page texts ("@Name").
    QTest::addColumn<QStringList>("content");
    QTest::addColumn<QString>("footer");
    QTest::newRow("output is the source")
        << "same" << 3 << "m" << QStringList{"27", "{src}", "28"} << "29";
    QTest::newRow("read-only output")
        << "readonly" << 3 << "m" << QStringList{"27", "{out}", "32"} << "33";
    QTest::newRow("output folder missing")
        << "nofolder" << 3 << "m" << QStringList{"27", "{out}", "32"} << "33";
    QTest::newRow("output is a folder")
        << "folder" << 3 << "m" << QStringList{"27", "{out}", "32"} << "33";
    // The # marks 401 as literal text, which would otherwise be taken for an entry number. The
    // last part is no number, so it is used as it stands.
    QTest::newRow("source gone") << "gone" << 3 << "m" << QStringList{"36", "#401", ")."} << "37";
    QTest::newRow("protected source cannot be decrypted")
        << "swapped" << 3 << "m" << QStringList{"19", "{out}", "30"} << "31";
    QTest::newRow("no private folder for the copy")
        << "notemp" << 3 << "m" << QStringList{"19", "{out}", "30"} << "31";
    QTest::newRow("RC4 password outside Windows-1252")
        << "plain" << 0 << "密码" << QStringList{"@TextEncryptPasswordCharset"}
        << "@TextEncryptPasswordCharsetLegacy";
    QTest::newRow("AES-128 password outside Windows-1252")
        << "plain" << 1 << "пароль" << QStringList{"@TextEncryptPasswordCharset"}
        << "@TextEncryptPasswordCharsetLegacy";
    QTest::newRow("AES-256 password with a control character")
        << "plain" << 3 << "a\u0007b" << QStringList{"@TextEncryptPasswordCharset"}
        << "@TextEncryptPasswordCharsetAes256";
  }
  void failures() {
    QFETCH(QString, kind);
    QFETCH(int, strengthIndex);
    QFETCH(QString, owner);
    QFETCH(QStringList, content);
    QFETCH(QString, footer);
    if (!HaveQpdf()) QSKIP("qpdf is not installed");
    QTemporaryDir work;
    // Only these two cases need a decrypted copy, and so a source with a password.
    const bool encryptedSource =
        kind == QStringLiteral("swapped") || kind == QStringLiteral("notemp");
    // A copy of its own for every case, because some of them delete or replace the source.
    const QString source = work.filePath(QStringLiteral("source.pdf"));
    QVERIFY(QFile::copy(encryptedSource ? Encrypted() : Plain(), source));
    QString output = work.filePath(QStringLiteral("output.pdf"));
    QByteArray before;
    if (kind == QStringLiteral("same")) output = source;
    if (kind == QStringLiteral("nofolder"))
      output = work.filePath(QStringLiteral("missing/output.pdf"));
    if (kind == QStringLiteral("folder")) {
      // A folder takes the very name the output should get, so the path exists but cannot be
      // written as a file.
      QVERIFY(QDir(work.path()).mkdir(QStringLiteral("output.pdf")));
    }
    if (kind == QStringLiteral("readonly")) {
      QVERIFY(QFile::copy(OnePage(), output));
      // 0444 leaves reading to everyone and writing to no one. The content is kept to show later
      // that the file was not touched.
      QVERIFY(::chmod(QFile::encodeName(output).constData(), 0444) == 0);
      before = ReadAll(output);
    }

    ProtectSession session(kind != QStringLiteral("notemp"));
    QVERIFY(session.Choose(source, encryptedSource ? QString::fromUtf8(kOldUser) : QString()));
    // Removed only after the page has accepted it, so the failure comes from the action and not
    // from choosing the file.
    if (kind == QStringLiteral("gone")) QVERIFY(QFile::remove(source));
    if (kind == QStringLiteral("swapped")) {
      // The file changed on disk after it opened: the remembered password no longer fits.
      QVERIFY(QFile::remove(source));
      QVERIFY(QpdfOk(RunTool(
          QStringLiteral("qpdf"),
          {QStringLiteral("--encrypt"), QStringLiteral("other"), QStringLiteral("other-owner"),
           QStringLiteral("256"), QStringLiteral("--"), Plain(), source})));
    }
    // Read after the swap, so it is the state that the action finds and must leave alone.
    const QByteArray sourceBefore = ReadAll(source);
    session.Fill(owner, QStringLiteral("u"), true, strengthIndex, 0xff);
    // A file in the way is one the user agreed to replace: the question comes first.
    const int dialogsBefore = int(session.Presenter().TaskRequests.size()) +
                              (QFileInfo(output).isFile() && output != source ? 1 : 0);
    session.Act(output);

    // Exactly one more dialog, the failure itself. For "swapped" the password prompt came before,
    // making 2 in all; for "readonly" the replace question did, again 2; for "same" no replace
    // question is expected, so the total is 1.
    QCOMPARE(int(session.Presenter().TaskRequests.size()), dialogsBefore + 1);
    // Turns one part of the table into text. The markers are tested before the number, and
    // whatever is neither a marker nor a number is returned unchanged.
    const auto expand = [&](const QString& part) {
      if (part == QStringLiteral("{out}")) return output;
      if (part == QStringLiteral("{src}")) return source;
      if (part.startsWith(QLatin1Char('#'))) return part.mid(1);
      if (part.startsWith(QLatin1Char('@')))
        return session.Page->findChild<QObject*>(part.mid(1))->property("Caption").toString();
      bool number = false;
      const int entry = part.toInt(&number);
      return number ? session->LangStrings[size_t(entry)] : part;
    };
    QString expectedContent;
    for (const QString& part : content) expectedContent += expand(part);
    const QStringList shown = session.LastDialog();
    QCOMPARE(shown.value(0), session->LangStrings[26]);
    QCOMPARE(shown.value(1), expectedContent);
    QCOMPARE(shown.value(2), expand(footer));
    // Two missing texts would compare as equal, so the parts must also hold something.
    QVERIFY(!shown.value(1).isEmpty() && !shown.value(2).isEmpty());

    // Nothing was written, the page kept its inputs and no decrypted copy stays behind.
    QVERIFY(session.Page->ProgressPanel()->isHidden());
    // The button stays usable and the inputs stay filled, so the user can correct one thing and
    // try again.
    QVERIFY(session.Page->ActionButton()->isEnabled());
    QCOMPARE(session.Control<QLineEdit>("CurvyEditEncryptMaster")->text(), owner);
    QCOMPARE(session.Control<QComboBox>("CurvyComboEncryptStrength")->currentIndex(),
             strengthIndex);
    QVERIFY(session->TmpFileList.isEmpty());
    // There is no folder to look into in the "notemp" case.
    if (session.Temp) QCOMPARE(QDir(session.Temp->Path()).entryList(QDir::Files).size(), 0);
    if (kind == QStringLiteral("readonly")) QCOMPARE(ReadAll(output), before);
    if (kind == QStringLiteral("same") || kind == QStringLiteral("swapped"))
      QCOMPARE(ReadAll(source), sourceBefore);
    // In these three cases something was at the output path from the start. In all the others
    // nothing may have appeared there, not even a partial file.
    if (kind != QStringLiteral("readonly") && kind != QStringLiteral("same") &&
        kind != QStringLiteral("folder"))
      QVERIFY(!QFileInfo::exists(output));
  }

  void completionPanelLinks() {
    ProtectSession session;
    QVERIFY(session.Choose(OnePage()));
    session.Fill(QStringLiteral("m"), QStringLiteral("u"), true, 3, 0);
    const QString output = FFiles.filePath(QStringLiteral("links.pdf"));
    session.Act(output);
    QVERIFY(!session.Page->ProgressPanel()->isHidden());
    // Qt draws sibling widgets in the order of the children list, so the last child lies on top.
    // The panel has to cover the page's controls.
    QCOMPARE(session.Page->ProgressPanel()->parentWidget()->children().last(),
             session.Page->ProgressPanel());
    // Page 1 before and after, the after picture drawn from the encrypted output.
    ResultPreview* pictures = ResultPreview::Of(*session.operator->());
    QVERIFY(pictures);
    QVERIFY(!pictures->Before(FunctionPageKind::Encrypt).isNull());
    QVERIFY(!pictures->After(FunctionPageKind::Encrypt).isNull());
    // Equal sizes let the two pictures be compared side by side.
    QCOMPARE(pictures->After(FunctionPageKind::Encrypt).size(),
             pictures->Before(FunctionPageKind::Encrypt).size());
    QTest::mouseClick(session.Page->OpenFolderLink(), Qt::LeftButton);
    session.Page->OpenDocumentButton()->click();
    // The recorded addresses come in the order of the two clicks: first the folder, with a
    // trailing slash, then the document.
    QCOMPARE(session.Presenter().OpenedUrls,
             (QList<QUrl>{QUrl::fromLocalFile(FFiles.path() + QLatin1Char('/')),
                          QUrl::fromLocalFile(output)}));
    // Choosing a new source hides the panel again.
    session.Presenter().FileAnswers.enqueue(QString());
    // The queued path is null, like a cancelled dialog, so using the link is already enough to put
    // the panel away.
    QTest::mouseClick(session.Page->SelectLink(), Qt::LeftButton);
    QVERIFY(session.Page->ProgressPanel()->isHidden());
  }

  void signedSourceAsksFirst_data() {
    QTest::addColumn<bool>("yes");
    QTest::newRow("no: nothing written") << false;
    QTest::newRow("yes: encrypted") << true;
  }
  void signedSourceAsksFirst() {
    QFETCH(bool, yes);
    const QString signedFile = CorpusFile(QStringLiteral("pdfjs/test/pdfs/signed_verified.pdf"));
    if (signedFile.isEmpty()) QSKIP("the corpus is not here");
    if (!HaveQpdf()) QSKIP("qpdf is not installed");
    ProtectSession session;
    QVERIFY(session.Choose(signedFile));
    session.Fill(QStringLiteral("m"), QStringLiteral("u"), true, 3, 0);
    // The first button means yes and the next one no. The answer is queued before Act because the
    // question comes up during the action.
    session.Presenter().TaskAnswers.enqueue({yes ? kFirstButton : kFirstButton + 1, QString()});
    const QString output = FFiles.filePath(QStringLiteral("signed-%1.pdf").arg(yes));
    session.Act(output);
    QCOMPARE(session.Presenter().TaskRequests.size(), 1);
    // Searched from the window and not from the page, unlike the page's own TextEncrypt texts.
    const auto text = [&](const char* name) {
      return session->findChild<QObject*>(QString::fromLatin1(name))
          ->property("Caption")
          .toString();
    };
    QCOMPARE(session.LastDialog(),
             (QStringList{text("TextSignatureBreakInstruction"), text("TextSignatureBreakContent"),
                          text("TextSignatureBreakFooter")}));
    // Both outcomes follow the answer: a "no" must leave neither a file nor a completion panel.
    QCOMPARE(QFileInfo::exists(output), yes);
    QCOMPARE(session.Page->ProgressPanel()->isHidden(), !yes);
    if (yes)
      QVERIFY(QpdfOk(RunTool(QStringLiteral("qpdf"),
                             {QStringLiteral("--password=u"), QStringLiteral("--check"), output})));
  }

  // Back has to return the page to its starting state in full, so that nothing of one document,
  // above all its passwords, is waiting when the page is opened again.
  void backButtonResetsThePage() {
    ProtectSession session;
    QVERIFY(session.Choose(OnePage()));
    // Every value differs from its default (box unticked, first strength, all permissions), so an
    // input that is not reset shows up.
    session.Fill(QStringLiteral("m"), QStringLiteral("u"), false, 0, 0xff);
    // Set by hand to show that Back clears the page's own fields but leaves the window's
    // remembered password alone.
    session->MasterPassword = QStringLiteral("kept");
    session.Page->BackButton()->click();
    QCOMPARE(session->VisiblePage(), session->MainPage());
    QVERIFY(session.Workflow->EncryptSourceFile().isEmpty());
    QVERIFY(session.Control<QLineEdit>("CurvyEditEncryptMaster")->text().isEmpty());
    QCOMPARE(session.Control<QComboBox>("CurvyComboEncryptStrength")->currentIndex(), 3);
    QVERIFY(session.Control<QCheckBox>("RzCheckBoxEncryptOpen")->isChecked());
    QVERIFY(session.Control<QLineEdit>("CurvyEditEncryptOpen")->text().isEmpty());
    QVERIFY(session.Control<QLineEdit>("CurvyEditEncryptOpen")->isEnabled());
    QVERIFY(!session.Control<QLabel>("LabelEncryptOpenInfo")->isHidden());
    for (const PermissionBit& bit : kPermissionBits)
      QVERIFY(!session.Control<QCheckBox>(bit.Box)->isChecked());
    QVERIFY(!session.Page->ActionButton()->isEnabled());
    QCOMPARE(session->MasterPassword, QStringLiteral("kept"));
  }

  void pictures_data() {
    QTest::addColumn<QString>("language");
    QTest::newRow("de") << "de";
    QTest::newRow("en") << "en";
  }
  void pictures() {
    // The page before and after an action; kept as <language>-protect-before/after.png
    // when TESSALY_SCREENSHOT_DIR names a folder (run under xvfb-run for real windows).
    QFETCH(QString, language);
    ProtectSession session(true, language);
    session->show();
    // The first picture must not be taken before the window is really on screen.
    QVERIFY(QTest::qWaitForWindowExposed(session.operator->()));
    QVERIFY(session.Choose(Plain()));
    // 0x0b sets bits 0, 1 and 3, so print, copy and annotations appear ticked in the pictures.
    session.Fill(QStringLiteral("master"), QStringLiteral("open"), true, 3, 0x0b);
    // Without the variable the pictures go to the fixtures' folder and disappear with it.
    const QString folder = qEnvironmentVariable("TESSALY_SCREENSHOT_DIR", FFiles.path());
    QVERIFY(QDir().mkpath(folder));
    const auto shoot = [&](const QString& name, QImage* picture) {
      // Lets pending layout and paint events run, so the picture shows the current state.
      QCoreApplication::processEvents();
      *picture = session->grab().toImage();
      // Measured in device-independent units: at a scale factor of 2 the image has 1600 by 1200
      // pixels and still counts as 800 by 600.
      QCOMPARE(picture->deviceIndependentSize().toSize(), QSize(800, 600));
      QVERIFY(
          picture->save(folder + QStringLiteral("/%1-protect-%2.png").arg(language, name), "PNG"));
    };
    QImage before, after;
    shoot(QStringLiteral("before"), &before);
    // A failed check inside the lambda only leaves the lambda, so the test itself has to stop
    // here.
    if (QTest::currentTestFailed()) return;
    session.Act(FFiles.filePath(QStringLiteral("picture-%1.pdf").arg(language)));
    QVERIFY(!session.Page->ProgressPanel()->isHidden());
    shoot(QStringLiteral("after"), &after);
    if (QTest::currentTestFailed()) return;
    // The completion panel must have changed what the window shows.
    QVERIFY(before != after);
  }

  void windowStaysResponsiveDuringALongAction() {
    if (!HaveQpdf()) QSKIP("qpdf is not installed");
    // The benchmarks' 1,000-page file when a build made it, else one made here.
    QString large = QStringLiteral(TESSALY_SOURCE_DIR "/build/bench-inputs/pages1000.pdf");
    if (!QFileInfo(large).isFile())
      large = QStringLiteral(TESSALY_SOURCE_DIR "/../main/build/bench-inputs/pages1000.pdf");
    if (!QFileInfo(large).isFile()) {
      large = FFiles.filePath(QStringLiteral("pages1000.pdf"));
      QStringList arguments{QStringLiteral("--empty"), QStringLiteral("--pages")};
      // Each pair adds page 1 of plain.pdf once more, which gives the 1,000 pages counted at the
      // end.
      for (int i = 0; i < 1000; ++i) arguments << Plain() << QStringLiteral("1");
      arguments << QStringLiteral("--") << large;
      QVERIFY(QpdfOk(RunTool(QStringLiteral("qpdf"), arguments)));
    }
    ProtectSession session;
    QVERIFY(session.Choose(large));
    session.Fill(QStringLiteral("m"), QStringLiteral("u"), true, 3, 0x01);
    const QString output = FFiles.filePath(QStringLiteral("large-protected.pdf"));

    // A timer started before the action: it can only fire once the event loop runs, and
    // the first time the loop runs is inside the action, while the engine works.
    int firedWhileBusy = 0;
    int fired = 0;
    QTimer ticker;
    // With an interval of 0 the timer fires whenever the event loop has nothing else waiting, so
    // even a short turn of the loop is noticed.
    ticker.setInterval(0);
    connect(&ticker, &QTimer::timeout, this, [&] {
      ++fired;
      // Counted apart from the other ticks, since a tick before or after the engine's work says
      // nothing about responsiveness.
      if (session->Engine().IsBusy()) ++firedWhileBusy;
    });
    ticker.start();
    // Needed only if the file is signed; with the file made here the answer stays unused.
    session.Presenter().TaskAnswers.enqueue({kFirstButton, QString()});
    session.Act(output);
    ticker.stop();
    // The benchmarks' file carries a signature: the only dialog may be the question about it.
    QVERIFY(session.Presenter().TaskRequests.size() <= 1);
    if (!session.Presenter().TaskRequests.isEmpty())
      QCOMPARE(session.LastDialog().value(0),
               session->findChild<QObject*>(QStringLiteral("TextSignatureBreakInstruction"))
                   ->property("Caption")
                   .toString());
    QVERIFY(fired >= 1);
    // This would be zero if the engine's work held up the window's thread until it was done.
    QVERIFY(firedWhileBusy >= 1);
    QVERIFY(!session.Page->ProgressPanel()->isHidden());
    const ToolRun pages =
        RunTool(QStringLiteral("qpdf"),
                {QStringLiteral("--password=u"), QStringLiteral("--show-npages"), output});
    // Processing events in the middle of the action must not cost any pages.
    QCOMPARE(pages.Output.trimmed(), QStringLiteral("1000"));
  }

 private:
  QString OnePage() const { return FFiles.filePath(QStringLiteral("onepage.pdf")); }
  QString Plain() const { return FFiles.filePath(QStringLiteral("plain.pdf")); }
  QString ObjectStreams() const { return FFiles.filePath(QStringLiteral("objstm.pdf")); }
  QString Encrypted() const { return FFiles.filePath(QStringLiteral("encrypted.pdf")); }
  // Turns the short names of the data rows into paths. The prefix "corpus:" is 7 characters long,
  // and the rest is a path inside the corpus. A name not listed here falls through to the
  // encrypted file, so a new fixture needs a line of its own.
  QString Fixture(const QString& name) const {
    if (name.startsWith(QStringLiteral("corpus:"))) return CorpusFile(name.mid(7));
    if (name == QStringLiteral("plain")) return Plain();
    if (name == QStringLiteral("objstm")) return ObjectStreams();
    if (name == QStringLiteral("onepage")) return OnePage();
    return Encrypted();
  }

  // Lives as long as the test object, so the fixtures serve all test functions and are deleted
  // after the last one.
  QTemporaryDir FFiles;
};

// The class with Q_OBJECT is defined in this source file and not in a header, so moc's output has
// to be included below it.
QTEST_MAIN(TestProtectWorkflow)
#include "test_protect_workflow.moc"
