// The sign page with a certificate from a smart card: a SoftHSM2 token of the test's own
// (tests/support/make-soft-token.sh; its keys were made on the token), the module named
// by the settings, the PIN asked in the password dialog for each signature and never
// stored. Outputs are judged by pdfsig.
#include <QLineEdit>
#include <QPushButton>
#include <QSettings>
#include <QtTest>
#include <cstdlib>

#include "OutsideTools.h"
#include "WindowTestSupport.h"
#include "facade/DovudiPDFLibrary1112.h"
#include "settings/AppSettings.h"
#include "support/TempFolder.h"
#include "window/FunctionPage.h"
#include "workflows/LanguageText.h"
#include "workflows/SignWorkflow.h"
#include "workflows/SmartCardChoice.h"

using namespace tessaly::app;

namespace {

// initTestCase() keeps the last of these paths that is a file; if none is, the whole test is
// skipped.
const char* const kModules[] = {"/usr/lib/softhsm/libsofthsm2.so",
                                "/usr/lib/x86_64-linux-gnu/softhsm/libsofthsm2.so"};

}  // namespace

// The token and the unsigned source document are made once, while the settings are cleared before
// each case. A case writes the module setting if it needs one, opens a window on the sign page and
// queues the answers to the dialogs that are about to appear, since the window takes them from its
// presenter.
class TestSignSmartCard : public QObject {
  Q_OBJECT

  QTemporaryDir FFiles;
  // Lies inside FFiles and is declared after it, so it is destroyed first, while the folder around
  // it still exists.
  std::unique_ptr<TempFolder> FTemp;
  QString FModule;

  QString File(const QString& name) const { return FFiles.filePath(name); }

  // Gives a null pointer when the window does not start, which callers check before they use it.
  std::unique_ptr<WindowUnderTest> OpenSignPage(ProgramFolder& folder) {
    auto window = std::make_unique<WindowUnderTest>(folder.Path(), QLocale::German, FTemp.get());
    if (!(*window)->Start()) return {};
    (*window)->ShowFunctionPage(FunctionPageKind::Sign);
    // Queued before the call below, which asks for the file while it runs.
    window->Presenter->FileAnswers.enqueue(File(QStringLiteral("plain.pdf")));
    (*window)->ChooseSourceDocument(FunctionPageKind::Sign);
    // Dropping the dialogs of the opening steps makes the first recorded request the first one of
    // the signing itself.
    window->Presenter->TaskRequests.clear();
    return window;
  }

  static SignWorkflow* Workflow(WindowUnderTest& window) {
    return window->findChild<SignWorkflow*>();
  }

  // Chooses the card, then presses "Signieren" with the PIN answered by `pin`.
  static void SignWithCard(WindowUnderTest& window, const QString& output, const QString& pin) {
    // The card goes first and the click last; the answers are queued in the order in which the
    // dialogs come: the PIN, the question about the details, and separately the output file.
    Workflow(window)->ChooseSmartCard();
    Workflow(window)->FieldEdit()->setText(QStringLiteral("Signatur"));
    window.Presenter->TaskAnswers.enqueue({kFirstButton, pin});
    window.Presenter->TaskAnswers.enqueue({kFirstButton, QString()});  // remember the details
    window.Presenter->FileAnswers.enqueue(output);
    QTest::mouseClick(window->Page(FunctionPageKind::Sign)->ActionButton(), Qt::LeftButton);
  }

 private slots:
  void initTestCase() {
    QStandardPaths::setTestModeEnabled(true);
    QVERIFY(FFiles.isValid());
    FTemp = std::make_unique<TempFolder>(FFiles.path());
    for (const char* module : kModules)
      if (QFileInfo(QString::fromLatin1(module)).isFile()) FModule = QString::fromLatin1(module);
    if (FModule.isEmpty() || !HaveTool(QStringLiteral("softhsm2-util")) ||
        !HaveTool(QStringLiteral("pkcs11-tool")) || !HaveTool(QStringLiteral("pdfsig")))
      QSKIP("softhsm2, opensc or pdfsig is not installed");
    const QString token = File(QStringLiteral("token"));
    const ToolRun made = RunTool(
        QStringLiteral("sh"),
        {QStringLiteral(TESSALY_SOURCE_DIR "/tests/support/make-soft-token.sh"), token, FModule});
    // The script's output becomes the failure message, as the exit code alone would not tell what
    // went wrong.
    QVERIFY2(made.ExitCode == 0, qPrintable(made.Output));
    // The module reads its configuration from the environment of the process that loads it.
    qputenv("SOFTHSM2_CONF", (token + QStringLiteral("/softhsm2.conf")).toLocal8Bit());
    // One empty US-letter page of 612 by 792 points serves as the source for every case.
    tessaly::TDovudiPDFLibrary1112 pdf;
    QVERIFY(pdf.SetPageDimensions(612, 792) == 1);
    QVERIFY(pdf.SaveToFile(File(QStringLiteral("plain.pdf")).toStdU16String()) == 1);
  }
  void init() { ClearSettings(); }

  void signsWithTheCardAndStoresNoPin() {
    // Has to be written before the card is chosen, because init() has just cleared it.
    AppSettings().writeString(QStringLiteral("Pkcs11Module"), FModule);
    ProgramFolder folder;
    auto window = OpenSignPage(folder);
    QVERIFY(window);
    const QString output = File(QStringLiteral("signed-with-card.pdf"));
    SignWithCard(*window, output, QStringLiteral("1234"));
    SignWorkflow* sign = Workflow(*window);
    // With a card the edit holds a description instead of a path, so it is locked, and the
    // certificate password has no use because the PIN is asked for later.
    QCOMPARE(sign->CertificateEdit()->text(),
             QStringLiteral("Chipkarte: tessaly-test (ec-signer)"));
    QVERIFY(sign->CertificateEdit()->isReadOnly());
    QVERIFY(!sign->CertificatePasswordEdit()->isEnabled());
    // The first dialog asked for the PIN, hiding what is typed.
    QVERIFY(!window->Presenter->TaskRequests.isEmpty());
    QVERIFY(window->Presenter->TaskRequests.first().WithPasswordInput);
    QCOMPARE(window->Presenter->TaskRequests.first().Instruction,
             QStringLiteral("PIN der Chipkarte"));
    const ToolRun verdict = RunTool(QStringLiteral("pdfsig"), {output});
    QVERIFY2(verdict.Output.contains(QStringLiteral("Signature is Valid.")),
             qPrintable(verdict.Output));
    QVERIFY2(verdict.Output.contains(QStringLiteral("ec-signer")), qPrintable(verdict.Output));
    // The details were remembered, but neither the PIN nor the card.
    const AppSettings settings;
    // The answer "remember" was given, yet the file stays empty, since a card has no certificate
    // file that could be restored later.
    QCOMPARE(settings.signatureFile(), QString());
    QCOMPARE(settings.signaturePassword(), QString());
    QSettings raw(QStringLiteral("Brannock"), QStringLiteral("Tessaly"));
    // Goes through all stored values and not just the password key, so a PIN kept under some other
    // name would be found too.
    for (const QString& key : raw.allKeys())
      QVERIFY2(raw.value(key).toString() != QStringLiteral("1234"), qPrintable(key));
  }

  void wrongPinSaysSoAndWritesNothing() {
    AppSettings().writeString(QStringLiteral("Pkcs11Module"), FModule);
    ProgramFolder folder;
    auto window = OpenSignPage(folder);
    QVERIFY(window);
    const QString output = File(QStringLiteral("wrong-pin.pdf"));
    // The second queued answer stays unused here, because the question about the details follows
    // only a success.
    SignWithCard(*window, output, QStringLiteral("0000"));
    QVERIFY(!QFileInfo::exists(output));
    const QString expected = LanguageText(*window->Window, QStringLiteral("TextSmartCardWrongPin"));
    bool shown = false;
    // The PIN dialog itself is among the requests, so the message is looked for in all of them.
    for (const TaskDialogRequest& request : window->Presenter->TaskRequests)
      shown = shown || request.Content == expected;
    QVERIFY2(shown, "the wrong PIN was not reported");
  }

  void noModuleSetIsExplained() {
    ProgramFolder folder;
    auto window = OpenSignPage(folder);
    QVERIFY(window);
    // The settings are empty at this point, so choosing a card ends at one message, before any
    // dialog about a PIN.
    Workflow(*window)->ChooseSmartCard();
    QVERIFY(!Workflow(*window)->SmartCard()->IsChosen());
    QCOMPARE(window->Presenter->TaskRequests.size(), 1);
    QCOMPARE(window->Presenter->TaskRequests.first().Content,
             LanguageText(*window->Window, QStringLiteral("TextSmartCardNoModule")));
    QVERIFY(Workflow(*window)->CertificateEdit()->text().isEmpty());
  }
};

QTEST_MAIN(TestSignSmartCard)
#include "test_sign_smart_card.moc"
