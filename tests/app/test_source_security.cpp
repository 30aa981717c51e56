// What every function page shows about its source: the security line (encryption,
// strength, permissions, signatures with their validity), the question before an
// action would break a signature, and the before/after pictures of page 1. The
// encryption is checked against qpdf, the signatures against pdfsig, and the signed and
// watermarked files are made with tessaly-cli.
#include <QLabel>
#include <QPainter>
#include <QProcess>
#include <QtTest>

#include "OutsideTools.h"
#include "WindowTestSupport.h"
#include "dialogs/TaskDialog.h"
#include "facade/DovudiPDFLibrary1112.h"
#include "window/ClickableLabel.h"
#include "window/FunctionPage.h"
#include "workflows/LanguageText.h"
#include "workflows/ResultPreview.h"
#include "workflows/SignatureGuard.h"
#include "workflows/SourceSecurity.h"

using namespace tessaly::app;
using tessaly::TDovudiPDFLibrary1112;

// Needed in this translation unit as well, since the enum is a column type here too, and again
// outside every namespace.
Q_DECLARE_METATYPE(tessaly::app::FunctionPageKind)

namespace {

// User and owner password differ, so the way a document was opened can be told from the password
// given. Both hold text for QString::fromUtf8. The third belongs to the key file that
// MakeSignedFiles signs with and must match the one the certificate script sets.
constexpr char kUserPassword[] = "Öffnen-123";
constexpr char kOwnerPassword[] = "Haupt-456";
constexpr char kPfxPassword[] = "secret";

// A letter page with a grey bar near its top, encrypted when `strength` is 0..4 with
// the given permission ticks.
bool MakePdf(const QString& path, int strength = -1, const QList<int>& ticks = {}) {
  // With the default strength of -1 the document stays unencrypted and `ticks` is not read. With 0
  // or more, `ticks` must hold eight values, because they are taken by index.
  TDovudiPDFLibrary1112 pdf;
  if (pdf.SetPageDimensions(612, 792) != 1) return false;
  // PDF measures from the bottom left, so the bar spans x 72 to 540 and y 650 to 710, which is 82
  // to 142 points below the top edge. It gives the previews something to draw, and it reaches
  // under the watermark that beforeAndAfterShowTheWatermark places at 120 points from the top.
  if (pdf.SetContentStreamFromString("0.5 g 72 650 468 60 re f") != 1) return false;
  if (strength >= 0) {
    const int32_t permissions = pdf.EncodePermissions(ticks[0], ticks[1], ticks[2], ticks[3],
                                                      ticks[4], ticks[5], ticks[6], ticks[7]);
    if (pdf.Encrypt(QString::fromUtf8(kOwnerPassword).toStdU16String(),
                    QString::fromUtf8(kUserPassword).toStdU16String(), strength, permissions) != 1)
      return false;
  }
  return pdf.SaveToFile(path.toStdU16String()) == 1;
}

// Looks for the program in the application folder and then in the folder above it. An empty result
// means it was not found; the tests that need it skip themselves.
QString CliProgram() {
  for (const char* relative : {"/tessaly-cli", "/../tessaly-cli"}) {
    const QString path = QStringLiteral(TESSALY_APP_DIR) + QString::fromLatin1(relative);
    if (QFileInfo(path).isExecutable()) return QFileInfo(path).canonicalFilePath();
  }
  return QString();
}

// The permission bits (in the order of EncodePermissions) qpdf reports for `path`.
int QpdfPermissions(const QString& path, const QString& password, bool* ok) {
  // `*ok` turns false when qpdf fails or when a permission is listed neither as allowed nor as
  // denied, so a changed wording in qpdf's output shows up as an error and not as a denied
  // permission.
  const ToolRun run = RunTool(
      QStringLiteral("qpdf"),
      {QStringLiteral("--show-encryption"), QStringLiteral("--password=") + password, path});
  *ok = run.ExitCode == 0;
  // The position in this list is the bit number, so the order must stay that of EncodePermissions.
  const QStringList names = {QStringLiteral("print low resolution"),
                             QStringLiteral("extract for any purpose"),
                             QStringLiteral("modify other"),
                             QStringLiteral("modify annotations"),
                             QStringLiteral("modify forms"),
                             QStringLiteral("extract for accessibility"),
                             QStringLiteral("modify document assembly"),
                             QStringLiteral("print high resolution")};
  int bits = 0;
  for (int i = 0; i < names.size(); ++i) {
    // "name: not allowed" does not contain "name: allowed", so the two searches cannot be
    // confused. If the entries 0, 3 and 5 are allowed, the result is 1 + 8 + 32 = 41.
    const QString allowed = names[i] + QStringLiteral(": allowed");
    const QString denied = names[i] + QStringLiteral(": not allowed");
    if (run.Output.contains(allowed))
      bits |= 1 << i;
    else if (!run.Output.contains(denied))
      *ok = false;
  }
  return bits;
}

// Counts the low eight bits, one per permission: 41 gives 3.
int CountBits(int bits) {
  int count = 0;
  for (int i = 0; i < 8; ++i) count += (bits >> i) & 1;
  return count;
}

// Chooses `path` on the page through its select link, answering the password prompt
// with `password` when one is given.
bool ChooseSource(WindowUnderTest& window, FunctionPageKind kind, const QString& path,
                  const QString& password = QString()) {
  window->ShowFunctionPage(kind);
  window.Presenter->FileAnswers.enqueue(path);
  // The password answer is queued only when one is given; a leftover answer would otherwise be
  // taken by the next task dialog of the test.
  if (!password.isEmpty()) window.Presenter->TaskAnswers.enqueue({kFirstButton, password});
  // A new spy for each call counts this click alone, so the result is true when exactly this
  // choice opened a document.
  QSignalSpy opened(window.Window.get(), &TFormMain::sourceDocumentOpened);
  QTest::mouseClick(window->Page(kind)->SelectLink(), Qt::LeftButton);
  return opened.size() == 1;
}

// Gives plainSource its rows and, within a row, the other pages that must not have taken over the
// source.
const QList<FunctionPageKind> kKinds = {FunctionPageKind::Encrypt, FunctionPageKind::Sign,
                                        FunctionPageKind::Watermark, FunctionPageKind::Info};

}  // namespace

// initTestCase makes the fixtures once in FFiles, and FCli and FSigned record what could be made;
// tests that need more than that skip themselves. A typical test opens a source through
// ChooseSource and then compares three views of the same facts: the SourceSecurityState of the
// page, the visible line and its tool tip. Where qpdf or pdfsig is installed, the result is also
// held against what that tool reads from the same file.
class TestSourceSecurity : public QObject {
  Q_OBJECT
 private slots:
  void initTestCase() {
    QStandardPaths::setTestModeEnabled(true);
    ClearSettings();
    QVERIFY(FFiles.isValid());
    QVERIFY(MakePdf(Plain()));
    // FCli, plain.pdf and red.png all have to be ready before MakeSignedFiles, which signs the one
    // and stamps the other with that program.
    FCli = CliProgram();
    // The RGB32 format has no transparency, so the stamped area comes out as full red, which the
    // pixel checks of the preview test count on.
    QImage red(200, 100, QImage::Format_RGB32);
    red.fill(QColor(255, 0, 0));
    QVERIFY(red.save(File(QStringLiteral("red.png")), "PNG"));
    MakeSignedFiles();
  }
  // Qt Test calls this before each test function and each data row, so what one of them stores in
  // the settings does not reach the next.
  void init() { ClearSettings(); }

  // ---- the security line

  void plainSource_data() {
    QTest::addColumn<FunctionPageKind>("kind");
    // The page's role names the row and also appears in the object names of its labels.
    for (FunctionPageKind kind : kKinds) QTest::newRow(qPrintable(DesignOf(kind).Role)) << kind;
  }
  void plainSource() {
    QFETCH(FunctionPageKind, kind);
    ProgramFolder folder;
    WindowUnderTest window(folder.Path());
    QVERIFY(window->Start());
    SourceSecurity* security = SourceSecurity::Of(*window.Window);
    QVERIFY(security);
    QLabel* line = security->Line(kind);
    QCOMPARE(line->objectName(), QStringLiteral("Label%1Security").arg(DesignOf(kind).Role));
    QVERIFY(line->isHidden());
    QVERIFY(ChooseSource(window, kind, Plain()));
    const SourceSecurityState& state = security->State(kind);
    QVERIFY(state.Read);
    QVERIFY(!state.Encrypted);
    // -1 stands for "not encrypted", as in MakePdf, because 0 is already a strength.
    QCOMPARE(state.Strength, -1);
    // Without encryption nothing is restricted, so the state holds the full set and not an empty
    // one.
    QCOMPARE(state.Permissions, kAllPermissions);
    QVERIFY(!state.IsSigned());
    QVERIFY(!line->isHidden());
    // The line puts encryption first and the signature last, with a middle dot between the parts.
    QCOMPARE(line->text(), Text(window, "TextSecurityNotEncrypted") + QStringLiteral(" · ") +
                               Text(window, "TextSecurityNotSigned"));
    // Under the select link, inside the page, and clear of every other part of it.
    FunctionPage* page = window->Page(kind);
    // Link and line are both placed in the page's coordinates, so their geometries can be compared
    // directly. For the same reason the next check uses the page's size at the origin and leaves
    // its position in the window out.
    QVERIFY(line->geometry().top() > page->SelectLink()->geometry().bottom());
    QVERIFY(QRect(QPoint(0, 0), kPageGeometry.size()).contains(line->geometry()));
    for (QWidget* part : page->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
      if (part != line)
        QVERIFY2(!part->geometry().intersects(line->geometry()), qPrintable(part->objectName()));
    // The other pages know nothing of this source.
    for (FunctionPageKind other : kKinds)
      if (other != kind) QVERIFY(!security->State(other).Read);
  }

  void encryptedSource_data() {
    QTest::addColumn<int>("strength");
    QTest::addColumn<QList<int>>("ticks");
    QTest::addColumn<QString>("password");
    QTest::addColumn<int>("keyBits");
    QTest::addColumn<bool>("owner");
    // Five strengths with the user password, then strength 4 again with the owner password. The
    // key length follows the strength: 0 has 40 bits, 1 and 2 have 128, 3 and 4 have 256. The
    // ticks are in the order of EncodePermissions, so {1, 1, 0, ...} asks for the first two
    // permissions.
    const QString user = QString::fromUtf8(kUserPassword);
    const QString owner = QString::fromUtf8(kOwnerPassword);
    QTest::newRow("RC4 40") << 0 << QList<int>{1, 1, 0, 0, 0, 0, 0, 0} << user << 40 << false;
    QTest::newRow("RC4 128") << 1 << QList<int>{1, 0, 0, 1, 0, 1, 0, 0} << user << 128 << false;
    QTest::newRow("AES 128") << 2 << QList<int>{0, 0, 0, 0, 0, 0, 0, 0} << user << 128 << false;
    QTest::newRow("AES 256 r5") << 3 << QList<int>{1, 1, 1, 1, 1, 1, 1, 1} << user << 256 << false;
    QTest::newRow("AES 256 r6") << 4 << QList<int>{0, 1, 0, 0, 1, 0, 1, 1} << user << 256 << false;
    QTest::newRow("AES 256 r6 owner")
        << 4 << QList<int>{1, 0, 0, 0, 0, 0, 0, 0} << owner << 256 << true;
  }
  void encryptedSource() {
    QFETCH(int, strength);
    QFETCH(QList<int>, ticks);
    QFETCH(QString, password);
    QFETCH(int, keyBits);
    QFETCH(bool, owner);
    // Two rows share strength 4, so the owner flag is part of the name: encrypted-4-0.pdf and
    // encrypted-4-1.pdf.
    const QString path = File(QStringLiteral("encrypted-%1-%2.pdf").arg(strength).arg(owner));
    QVERIFY(MakePdf(path, strength, ticks));
    ProgramFolder folder;
    WindowUnderTest window(folder.Path());
    QVERIFY(window->Start());
    QVERIFY(ChooseSource(window, FunctionPageKind::Watermark, path, password));
    const SourceSecurity* security = SourceSecurity::Of(*window.Window);
    const SourceSecurityState& state = security->State(FunctionPageKind::Watermark);
    QVERIFY(state.Read);
    QVERIFY(state.Encrypted);
    QCOMPARE(state.Strength, strength);
    QCOMPARE(state.KeyBits, keyBits);
    // Tells which of the two passwords opened the document, not what the document permits; the
    // permissions are compared separately below.
    QCOMPARE(state.OpenedAsOwner, owner);
    QVERIFY(!state.IsSigned());
    // The permissions as a tool nobody here wrote reads them.
    if (QStandardPaths::findExecutable(QStringLiteral("qpdf")).isEmpty())
      QSKIP("qpdf is not installed");
    bool ok = false;
    // The expected value is what qpdf reads from the file and not the ticks passed to MakePdf, so
    // a mistake shared by the engine's writing and reading would still be noticed. The texts below
    // are built from this value too.
    const int expected = QpdfPermissions(path, password, &ok);
    QVERIFY(ok);
    QCOMPARE(state.Permissions, expected);

    // The language texts for strengths and permissions are numbered, so the strength and the bit
    // number lead straight to the name of the text.
    const QString strengthText =
        Text(window, qPrintable(QStringLiteral("TextSecurityStrength%1").arg(strength)));
    QString line = Text(window, "TextSecurityEncrypted").arg(strengthText);
    // The count is left out when everything is permitted; otherwise it gives the number of
    // permissions allowed.
    if (expected != kAllPermissions)
      line += QStringLiteral(" · ") +
              Text(window, "TextSecurityPermissionCount").arg(CountBits(expected));
    line += QStringLiteral(" · ") + Text(window, "TextSecurityNotSigned");
    QLabel* shown = security->Line(FunctionPageKind::Watermark);
    // The first line of the tool tip holds the full text. The label itself may be too narrow for
    // it and is then cut off with an ellipsis (0x2026), which the next check allows.
    QCOMPARE(shown->toolTip().section(QLatin1Char('\n'), 0, 0), line);
    QVERIFY(shown->text() == line || shown->text().endsWith(QChar(0x2026)));
    // Every permission is named as allowed or not.
    const QString details = shown->toolTip();
    for (int i = 0; i < 8; ++i) {
      const QString name =
          Text(window, qPrintable(QStringLiteral("TextSecurityPermission%1").arg(i)));
      const QString allowedLine = details.section(QLatin1Char('\n'), 1, 1);
      const QString deniedLine = details.section(QLatin1Char('\n'), 2, 2);
      QCOMPARE(allowedLine.contains(name), bool((expected >> i) & 1));
      QCOMPARE(deniedLine.contains(name), !((expected >> i) & 1));
    }
    // The remark about the owner appears when the owner password was used and is absent otherwise.
    QCOMPARE(details.contains(Text(window, "TextSecurityOwner")), owner);
  }

  void signedSource_data() {
    QTest::addColumn<QString>("file");
    // Per signature: 0 intact, 1 intact with a later update, 2 broken with byte ranges that
    // no longer fit the file, 3 broken with a changed signed byte.
    QTest::addColumn<QList<int>>("validity");
    QTest::addColumn<QString>("lineEnd");
    // The fixture's signer is self-made: intact, but not trusted by the system's store.
    QTest::newRow("signed") << QStringLiteral("signed.pdf") << QList<int>{0}
                            << QStringLiteral("TextSecuritySignedUntrusted");
    // The signatures are listed in the order they were made. Appending the second one leaves the
    // bytes of the first intact but longer covered by more file, hence 1 for the first and 0 for
    // the last.
    QTest::newRow("signed twice") << QStringLiteral("signed-twice.pdf") << QList<int>{1, 0}
                                  << QStringLiteral("TextSecuritySignedUntrustedChanged");
    // Intact bytes, but a later update changed the catalog: pdfsig still calls it valid.
    QTest::newRow("modified after signing")
        << QStringLiteral("signed-modified.pdf") << QList<int>{1}
        << QStringLiteral("TextSecuritySignedModified");
    // Here the byte ranges still fit the file, so the signer can be read although the signature no
    // longer holds. That is the difference between 3 and 2.
    QTest::newRow("a signed byte changed") << QStringLiteral("signed-tampered.pdf") << QList<int>{3}
                                           << QStringLiteral("TextSecuritySignedBroken");
    // The watermark wrote the whole file anew, so the stored byte ranges point at other content.
    QTest::newRow("rewritten after signing")
        << QStringLiteral("signed-rewritten.pdf") << QList<int>{2}
        << QStringLiteral("TextSecuritySignedBroken");
  }
  void signedSource() {
    QFETCH(QString, file);
    QFETCH(QList<int>, validity);
    QFETCH(QString, lineEnd);
    // FSigned is set after the last signed file has been written, so one flag answers for all of
    // them.
    if (!FSigned) QSKIP("tessaly-cli, openssl or the certificate script is not available");
    ProgramFolder folder;
    WindowUnderTest window(folder.Path());
    QVERIFY(window->Start());
    QVERIFY(ChooseSource(window, FunctionPageKind::Info, File(file)));
    const SourceSecurity* security = SourceSecurity::Of(*window.Window);
    const SourceSecurityState& state = security->State(FunctionPageKind::Info);
    QVERIFY(state.Read);
    QVERIFY(!state.Encrypted);
    QVERIFY(state.IsSigned());
    QCOMPARE(state.Signatures.size(), validity.size());
    for (int i = 0; i < validity.size(); ++i) {
      const SourceSignature& signature = state.Signatures[i];
      // A signature whose byte ranges no longer fit the file cannot be read for its signer.
      if (validity[i] != 2)
        QVERIFY2(signature.Signer.contains(QStringLiteral("Test Signer RSA")),
                 qPrintable(signature.Signer));
      // Field names count from 1, in the same order as the list.
      QCOMPARE(signature.FieldName, QStringLiteral("Signature%1").arg(i + 1));
      QVERIFY(!signature.SigningTime.isEmpty());
      // 0 and 1 are the intact cases. Whether the signature covers the whole file is compared for
      // those two alone, since a broken signature says nothing about coverage.
      QCOMPARE(signature.Intact, validity[i] < 2);
      if (validity[i] < 2) QCOMPARE(signature.CoversWholeFile, validity[i] == 0);
    }
    QLabel* line = security->Line(FunctionPageKind::Info);
    QString expected = Text(window, qPrintable(lineEnd));
    // With more than one signature the line names their number first, then a colon and the joint
    // verdict.
    if (validity.size() > 1)
      expected = Text(window, "TextSecuritySignatureCount").arg(validity.size()) +
                 QStringLiteral(": ") + expected;
    // Compared at the end of the line, because the encryption part comes before it, and in the
    // tool tip, because the label may be cut off.
    QVERIFY2(line->toolTip().section(QLatin1Char('\n'), 0, 0).endsWith(expected),
             qPrintable(line->toolTip()));
    // The signer by its common name.
    QCOMPARE(line->toolTip().contains(QStringLiteral("von Test Signer RSA (")),
             validity.back() != 2);
    // The sources are not encrypted, so no permission lines follow: one line of summary and one
    // per signature. Two signatures therefore give two line breaks.
    QCOMPARE(line->toolTip().count(QLatin1Char('\n')), validity.size());

    // pdfsig, which nobody here wrote, agrees on each signature's validity.
    if (QStandardPaths::findExecutable(QStringLiteral("pdfsig")).isEmpty())
      QSKIP("pdfsig is not installed");
    const ToolRun pdfsig = RunTool(QStringLiteral("pdfsig"), {File(file)});
    // The text before the first heading becomes a block of its own, so there is one block more
    // than signatures, and signature i is found in block i + 1.
    const QStringList blocks =
        pdfsig.Output.split(QRegularExpression(QStringLiteral("Signature #\\d+:")));
    QCOMPARE(blocks.size() - 1, validity.size());
    for (int i = 0; i < validity.size(); ++i) {
      const QString& block = blocks[i + 1];
      QCOMPARE(block.contains(QStringLiteral("Signature is Valid.")), validity[i] < 2);
      // pdfsig's remark on the total document is compared for valid signatures: present for
      // validity 0, missing for 1, where a later update follows the signed part.
      if (validity[i] < 2)
        QCOMPARE(block.contains(QStringLiteral("Total document signed")), validity[i] == 0);
    }
  }

  void lineFollowsTheLanguageAndTheSource() {
    if (!FSigned) QSKIP("tessaly-cli, openssl or the certificate script is not available");
    ProgramFolder folder;
    WindowUnderTest window(folder.Path());
    QVERIFY(window->Start());
    QVERIFY(ChooseSource(window, FunctionPageKind::Sign, File(QStringLiteral("signed.pdf"))));
    QLabel* line = SourceSecurity::Of(*window.Window)->Line(FunctionPageKind::Sign);
    // Compared with the written-out sentence and not through Text(), so a text that is missing or
    // put together wrongly cannot match itself.
    QCOMPARE(line->text(),
             QStringLiteral(
                 "Nicht verschlüsselt · Signatur intakt, Unterzeichner nicht vertrauenswürdig"));
    // The line must be written again in the new language without the source being chosen anew.
    QVERIFY(window->SetLanguage(QStringLiteral("en")));
    QCOMPARE(line->text(), QStringLiteral("Not encrypted · signature intact, signer not trusted"));
    // A source that does not open clears the line; so does leaving the page.
    window.Presenter->FileAnswers.enqueue(File(QStringLiteral("missing.pdf")));
    QTest::mouseClick(window->Page(FunctionPageKind::Sign)->SelectLink(), Qt::LeftButton);
    QVERIFY(line->isHidden());
    QVERIFY(!SourceSecurity::Of(*window.Window)->State(FunctionPageKind::Sign).Read);
    // Shows that a hidden line comes back with the next source, and gives the step below something
    // to clear.
    QVERIFY(ChooseSource(window, FunctionPageKind::Sign, Plain()));
    QVERIFY(!line->isHidden());
    window->BackToMainMenu(FunctionPageKind::Sign);
    QVERIFY(line->isHidden());
  }

  // ---- the signature question

  void questionOnlyForSignedSources_data() {
    QTest::addColumn<FunctionPageKind>("kind");
    QTest::addColumn<bool>("signedSource");
    // 0 means that no question is expected, and then no answer is queued.
    QTest::addColumn<int>("answer");
    QTest::addColumn<bool>("goesOn");
    for (FunctionPageKind kind :
         {FunctionPageKind::Encrypt, FunctionPageKind::Watermark, FunctionPageKind::Sign}) {
      const QByteArray role = DesignOf(kind).Role.toLatin1();
      QTest::newRow(role + " plain") << kind << false << 0 << true;
      QTest::newRow(role + " signed, yes") << kind << true << kFirstButton << true;
      QTest::newRow(role + " signed, no") << kind << true << kFirstButton + 1 << false;
    }
  }
  void questionOnlyForSignedSources() {
    QFETCH(FunctionPageKind, kind);
    QFETCH(bool, signedSource);
    QFETCH(int, answer);
    QFETCH(bool, goesOn);
    if (signedSource && !FSigned)
      QSKIP("tessaly-cli, openssl or the certificate script is not available");
    ProgramFolder folder;
    WindowUnderTest window(folder.Path());
    QVERIFY(window->Start());
    QVERIFY(
        ChooseSource(window, kind, signedSource ? File(QStringLiteral("signed.pdf")) : Plain()));
    // Opening a signed source asks nothing yet; the question belongs to the action.
    QVERIFY(window.Presenter->TaskRequests.isEmpty());
    if (answer) window.Presenter->TaskAnswers.enqueue({answer, QString()});
    // A plain source goes on without a dialog. For a signed one the first button goes on and the
    // second stops the action.
    QCOMPARE(ConfirmSignatureBreak(*window.Window, kind), goesOn);
    QCOMPARE(window.Presenter->TaskRequests.size(), signedSource ? 1 : 0);
    if (signedSource) {
      const TaskDialogRequest& asked = window.Presenter->TaskRequests.front();
      QCOMPARE(asked.Instruction, Text(window, "TextSignatureBreakInstruction"));
      QCOMPARE(asked.Content, Text(window, "TextSignatureBreakContent"));
      QCOMPARE(asked.Footer, Text(window, "TextSignatureBreakFooter"));
      QVERIFY(!asked.Instruction.isEmpty() && !asked.Content.isEmpty());
      // The window's question dialog: its two buttons.
      QCOMPARE(asked.Buttons.size(), 2);
    }
  }

  void informationOffersAnIncrementalSave_data() {
    QTest::addColumn<bool>("signedSource");
    QTest::addColumn<QList<int>>("answers");
    // The choice is stored as int, which spares the SignedSave enum a meta-type declaration of its
    // own.
    QTest::addColumn<int>("choice");
    QTest::addColumn<QStringList>("asked");  // the instructions' text names
    QTest::newRow("plain") << false << QList<int>{} << int(SignedSave::Whole) << QStringList{};
    QTest::newRow("signed, incremental")
        << true << QList<int>{kFirstButton} << int(SignedSave::Incremental)
        << QStringList{QStringLiteral("TextSignatureKeepContent")};
    // Two questions in a row. Yes to the first, keeping the signature, gives the incremental save.
    // No leads to the second, whether the signature may break: yes there gives the whole save and
    // no cancels.
    QTest::newRow("signed, whole")
        << true << QList<int>{kFirstButton + 1, kFirstButton} << int(SignedSave::Whole)
        << QStringList{QStringLiteral("TextSignatureKeepContent"),
                       QStringLiteral("TextSignatureBreakContent")};
    QTest::newRow("signed, cancelled")
        << true << QList<int>{kFirstButton + 1, kFirstButton + 1} << int(SignedSave::Cancel)
        << QStringList{QStringLiteral("TextSignatureKeepContent"),
                       QStringLiteral("TextSignatureBreakContent")};
  }
  void informationOffersAnIncrementalSave() {
    QFETCH(bool, signedSource);
    QFETCH(QList<int>, answers);
    QFETCH(int, choice);
    QFETCH(QStringList, asked);
    if (signedSource && !FSigned)
      QSKIP("tessaly-cli, openssl or the certificate script is not available");
    ProgramFolder folder;
    WindowUnderTest window(folder.Path());
    QVERIFY(window->Start());
    QVERIFY(ChooseSource(window, FunctionPageKind::Info,
                         signedSource ? File(QStringLiteral("signed.pdf")) : Plain()));
    for (int answer : answers) window.Presenter->TaskAnswers.enqueue({answer, QString()});
    QCOMPARE(int(AskSignedSave(*window.Window)), choice);
    QCOMPARE(window.Presenter->TaskRequests.size(), asked.size());
    for (int i = 0; i < asked.size(); ++i)
      QCOMPARE(window.Presenter->TaskRequests[i].Content, Text(window, qPrintable(asked[i])));
  }

  // ---- the before/after pictures

  void beforeAndAfterShowTheWatermark() {
    if (FCli.isEmpty()) QSKIP("tessaly-cli is not built");
    const QString marked = File(QStringLiteral("marked.pdf"));
    // The red image's top-left corner 90 points from the left and 120 from the top.
    const ToolRun watermark =
        RunTool(FCli, {QStringLiteral("watermark"), Plain(), QStringLiteral("-o"), marked,
                       QStringLiteral("--image"), File(QStringLiteral("red.png")),
                       QStringLiteral("--at"), QStringLiteral("90,120"), QStringLiteral("--size"),
                       QStringLiteral("240,120"), QStringLiteral("--quiet")});
    QCOMPARE(watermark.ExitCode, 0);
    ProgramFolder folder;
    WindowUnderTest window(folder.Path());
    QVERIFY(window->Start());
    // The window has to be shown, because isVisible below is true only when all parents are
    // visible too.
    window->show();
    QVERIFY(ChooseSource(window, FunctionPageKind::Watermark, Plain()));
    FunctionPage* page = window->Page(FunctionPageKind::Watermark);
    page->ProgressPanel()->show();
    // Compares page 1 of the chosen source with page 1 of the given output, so the source must
    // have been chosen on this page first.
    QVERIFY(ShowResultPreview(*window.Window, FunctionPageKind::Watermark, marked));
    const ResultPreview* preview = ResultPreview::Of(*window.Window);
    QImage before = preview->Before(FunctionPageKind::Watermark);
    QImage after = preview->After(FunctionPageKind::Watermark);
    QVERIFY(!before.isNull());
    QVERIFY(!after.isNull());
    // The preview's size: a letter page at 24 dots per inch.
    QCOMPARE(before.deviceIndependentSize().toSize(), QSize(204, 264));
    QCOMPARE(after.size(), before.size());
    // Both pictures are brought to the same format without transparency, so that equal colours
    // give equal pixel values.
    before = before.convertToFormat(QImage::Format_RGB32);
    after = after.convertToFormat(QImage::Format_RGB32);
    // At a pixel ratio of 1 the scale is 204 / 612 = 1/3, so the mark covers x 30 to 110 and y 40
    // to 80. Taking the width from the picture keeps this right for other ratios.
    const qreal scale = before.width() / 612.0;  // pixels per point
    const QRect mark = QRectF(90 * scale, 120 * scale, 240 * scale, 120 * scale).toRect();
    int changedInside = 0;
    int changedOutside = 0;
    for (int y = 0; y < before.height(); ++y) {
      for (int x = 0; x < before.width(); ++x) {
        const bool changed = before.pixel(x, y) != after.pixel(x, y);
        // A band of two pixels on either side of the mark's edge is left out, because scaling may
        // blend the colours there. Inside it every pixel must be red, also where the grey bar was;
        // outside it no pixel may differ.
        if (mark.adjusted(2, 2, -2, -2).contains(x, y)) {
          changedInside += changed;
          const QColor colour = after.pixelColor(x, y);
          QVERIFY2(colour.red() > 200 && colour.green() < 60 && colour.blue() < 60,
                   qPrintable(QStringLiteral("(%1, %2)").arg(x).arg(y)));
        } else if (!mark.adjusted(-2, -2, 2, 2).contains(x, y)) {
          changedOutside += changed;
        }
      }
    }
    // Shows that the picture before was not red already.
    QVERIFY(changedInside > 0);
    QCOMPARE(changedOutside, 0);
    // Both frames and their captions are shown on the completion panel.
    const QString role = DesignOf(FunctionPageKind::Watermark).Role;
    for (const QString& name :
         {QStringLiteral("Image%1ResultBefore"), QStringLiteral("Image%1ResultAfter"),
          QStringLiteral("Label%1ResultBefore"), QStringLiteral("Label%1ResultAfter")}) {
      auto* label = page->ProgressPanel()->findChild<QLabel*>(name.arg(role));
      QVERIFY2(label && label->isVisible(), qPrintable(name));
    }
    auto* afterFrame =
        page->ProgressPanel()->findChild<QLabel*>(QStringLiteral("Image%1ResultAfter").arg(role));
    QVERIFY(!afterFrame->pixmap().isNull());
    // The picture must fit its frame, again measured without the pixel ratio.
    QVERIFY(afterFrame->pixmap().deviceIndependentSize().width() <= afterFrame->width());
    // Choosing a new source clears them.
    QTest::mouseClick(page->SelectLink(), Qt::LeftButton);
    // No file answer is left, so the click ends like a cancelled dialog. Even that clears the
    // pictures of the last result.
    QVERIFY(preview->After(FunctionPageKind::Watermark).isNull());
    QVERIFY(afterFrame->isHidden());
  }

  void afterPictureOfAnEncryptedOutput() {
    const QString encrypted = File(QStringLiteral("result-encrypted.pdf"));
    // Made with the same content as plain.pdf, so once decrypted its picture can be compared pixel
    // for pixel with the one before.
    QVERIFY(MakePdf(encrypted, 2, {1, 1, 1, 1, 1, 1, 1, 1}));
    ProgramFolder folder;
    WindowUnderTest window(folder.Path());
    QVERIFY(window->Start());
    QVERIFY(ChooseSource(window, FunctionPageKind::Encrypt, Plain()));
    const ResultPreview* preview = ResultPreview::Of(*window.Window);
    // Without its password the output draws nothing; with it, the same page as before.
    QVERIFY(ShowResultPreview(*window.Window, FunctionPageKind::Encrypt, encrypted));
    // ShowResultPreview returned true all the same: its result does not tell whether the after
    // picture could be drawn. Ask After() for that.
    QVERIFY(preview->After(FunctionPageKind::Encrypt).isNull());
    QVERIFY(ShowResultPreview(*window.Window, FunctionPageKind::Encrypt, encrypted,
                              QString::fromUtf8(kUserPassword)));
    QCOMPARE(preview->After(FunctionPageKind::Encrypt), preview->Before(FunctionPageKind::Encrypt));
    // An output that is gone, or is no file, leaves the after picture empty.
    for (const QString& output : {File(QStringLiteral("gone.pdf")), FFiles.path()}) {
      // The second path is an existing folder, so a check for mere existence would not be enough.
      // The before picture must survive both failures.
      QVERIFY(ShowResultPreview(*window.Window, FunctionPageKind::Encrypt, output));
      QVERIFY(preview->After(FunctionPageKind::Encrypt).isNull());
      QVERIFY(!preview->Before(FunctionPageKind::Encrypt).isNull());
    }
  }

  // ---- the texts

  void languageFilesHoldTheTexts_data() {
    QTest::addColumn<QString>("code");
    QTest::newRow("de") << "de";
    QTest::newRow("en") << "en";
  }
  void languageFilesHoldTheTexts() {
    QFETCH(QString, code);
    ProgramFolder folder(false);  // the built-in texts
    WindowUnderTest window(folder.Path());
    // The window is not started here, so its text objects still hold the built-in captions that
    // the file is compared with.
    const QHash<QString, QString> file = ReadLanguageFile(SourceLanguageFile(code));
    int count = 0;
    for (QObject* object : window->findChildren<QObject*>(Qt::FindDirectChildrenOnly)) {
      const QString name = object->objectName();
      if (!name.startsWith(QStringLiteral("TextSecurity")) &&
          !name.startsWith(QStringLiteral("TextSignature")))
        continue;
      ++count;
      const QString key = name + QStringLiteral("_Caption");
      QVERIFY2(!file.value(key).isEmpty(), qPrintable(code + QStringLiteral(": ") + key));
      // The built-in captions are German, so the German file must repeat them word for word. For
      // English it is enough that the text exists and has the same placeholders.
      if (code == QStringLiteral("de"))
        QCOMPARE(file.value(key), object->property("Caption").toString());
      // Placeholders survive the translation.
      for (const QString& mark :
           {QStringLiteral("%1"), QStringLiteral("%2"), QStringLiteral("%3"), QStringLiteral("%4")})
        QCOMPARE(file.value(key).contains(mark),
                 object->property("Caption").toString().contains(mark));
    }
    // The number of texts found by the two name prefixes. It keeps the loop from passing without
    // having checked anything, and has to be raised or lowered when such a text is added or
    // removed.
    QCOMPARE(count, 45);
    // The English file is applied.
    ProgramFolder languages;
    WindowUnderTest english(languages.Path(), QLocale::English);
    QVERIFY(english->Start());
    // The window begins with an English locale, so the "de" row is a real change of language.
    QVERIFY(english->SetLanguage(code));
    QCOMPARE(LanguageText(*english.Window, QStringLiteral("TextSignatureBreakContent")),
             file.value(QStringLiteral("TextSignatureBreakContent_Caption")));
  }

 private:
  QString File(const QString& name) const { return FFiles.filePath(name); }
  QString Plain() const { return File(QStringLiteral("plain.pdf")); }
  static QString Text(WindowUnderTest& window, const char* name) {
    return LanguageText(*window.Window, QString::fromLatin1(name));
  }

  // signed.pdf (one signature), signed-twice.pdf (a second signature appended) and
  // signed-rewritten.pdf (signed.pdf rewritten whole by a watermark), when the tools are
  // there.
  // `signedBytes` followed by an update that gives the catalog a new entry, a change no
  // signature permits; written to `path`.
  static bool WriteModified(const QByteArray& signedBytes, const QString& path) {
    // Returns the number captured by the last match, since in a file with appended updates the
    // last trailer is the current one. Latin-1 maps every byte to one character, so binary content
    // does no harm. No match gives 0, which the check on `root` below turns into a refusal.
    const auto last = [&](const char* pattern) {
      QString found;
      auto it = QRegularExpression(QString::fromLatin1(pattern))
                    .globalMatch(QString::fromLatin1(signedBytes));
      while (it.hasNext()) found = it.next().captured(1);
      return found.toLongLong();
    };
    const long long root = last("/Root (\\d+) 0 R"), size = last("/Size (\\d+)");
    const long long prev = last("startxref\\s+(\\d+)");
    // The leading line break keeps object 2 from being found inside "12 0 obj".
    const QByteArray head = "\n" + QByteArray::number(root) + " 0 obj";
    // Searches from the end, because an update may have defined the catalog again and the last
    // definition counts.
    const qsizetype at = signedBytes.lastIndexOf(head);
    if (root <= 0 || at < 0) return false;
    const qsizetype start = signedBytes.indexOf("<<", at);
    QByteArray body = signedBytes.mid(start, signedBytes.indexOf("endobj", start) - start);
    // Position 2 is directly after the opening "<<", so the new entry becomes the first in the
    // dictionary.
    body.insert(2, " /PageMode /UseOutlines ");
    QByteArray out = signedBytes;
    // The new object starts where the signed file ended. Nothing before that point is touched,
    // which is why the signature's bytes stay intact.
    const qsizetype offset = out.size();
    out += QByteArray::number(root) + " 0 obj\n" + body + "\nendobj\n";
    const qsizetype xref = out.size();
    // A cross-reference entry is exactly 20 bytes long, including the space before the line break,
    // so the offset is padded to ten digits: 8123 becomes 0000008123. /Size stays as it was
    // because no object number is added, and /Prev leads to the table of the signed file.
    out += "xref\n0 1\n0000000000 65535 f \n" + QByteArray::number(root) + " 1\n" +
           QByteArray::number(offset).rightJustified(10, '0') + " 00000 n \ntrailer\n<< /Size " +
           QByteArray::number(size) + " /Root " + QByteArray::number(root) + " 0 R /Prev " +
           QByteArray::number(prev) + " >>\nstartxref\n" + QByteArray::number(xref) + "\n%%EOF\n";
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(out) == out.size();
  }

  void MakeSignedFiles() {
    const QString script = QStringLiteral(TESSALY_SOURCE_DIR "/tests/support/make-certificates.sh");
    // Missing tools are no failure: the function returns, FSigned stays false and the tests on
    // signed files skip themselves.
    if (FCli.isEmpty() || !QFileInfo::exists(script) ||
        QStandardPaths::findExecutable(QStringLiteral("openssl")).isEmpty())
      return;
    const QString certificates = File(QStringLiteral("pfx"));
    QProcess fixtures;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // Gives the script a home folder inside the temporary one, so that it does not work with the
    // user's own.
    environment.insert(QStringLiteral("HOME"), File(QStringLiteral("openssl-home")));
    fixtures.setProcessEnvironment(environment);
    fixtures.start(QStringLiteral("sh"), {script, certificates});
    // Waits up to 300000 milliseconds, which is five minutes. A timeout or a failing script is
    // treated like a missing tool; from here on a failing step fails the test run.
    if (!fixtures.waitForFinished(300000) || fixtures.exitCode() != 0) return;
    const QString pfx = certificates + QStringLiteral("/signer.pfx");
    const auto sign = [&](const QString& in, const QString& out) {
      return RunTool(FCli, {QStringLiteral("sign"), in, QStringLiteral("-o"), out,
                            QStringLiteral("--pfx"), pfx, QStringLiteral("--pfx-password"),
                            QString::fromLatin1(kPfxPassword), QStringLiteral("--quiet")})
                 .ExitCode == 0;
    };
    const QString signedFile = File(QStringLiteral("signed.pdf"));
    QVERIFY(sign(Plain(), signedFile));
    // Signs the output of the line before, so the order of these two calls matters.
    QVERIFY(sign(signedFile, File(QStringLiteral("signed-twice.pdf"))));
    const ToolRun rewrite =
        RunTool(FCli, {QStringLiteral("watermark"), signedFile, QStringLiteral("-o"),
                       File(QStringLiteral("signed-rewritten.pdf")), QStringLiteral("--image"),
                       File(QStringLiteral("red.png")), QStringLiteral("--quiet")});
    QCOMPARE(rewrite.ExitCode, 0);
    // The header's version changed from 1.x to 1.9: the same length, inside the signed bytes.
    QFile original(signedFile);
    QVERIFY(original.open(QIODevice::ReadOnly));
    QByteArray bytes = original.readAll();
    // Has to run before the byte is changed below, because the modified file needs the signed
    // bytes untouched.
    QVERIFY(WriteModified(bytes, File(QStringLiteral("signed-modified.pdf"))));
    // "%PDF-1." takes the positions 0 to 6, so position 7 is the digit after the point. If it were
    // a 9 already, the change below would change nothing.
    QVERIFY(bytes.startsWith("%PDF-1.") && bytes[7] != '9');
    bytes[7] = '9';
    QFile tampered(File(QStringLiteral("signed-tampered.pdf")));
    QVERIFY(tampered.open(QIODevice::WriteOnly));
    QCOMPARE(tampered.write(bytes), bytes.size());
    tampered.close();
    // Reached when every file above was written; a failed check returns earlier and leaves the
    // flag false.
    FSigned = true;
  }

  QTemporaryDir FFiles;
  // Empty when the program was not found, in which case no signed files are made either.
  QString FCli;
  bool FSigned = false;
};

// As in any .cpp that defines a Q_OBJECT class, the moc output follows the class.
QTEST_MAIN(TestSourceSecurity)
#include "test_source_security.moc"
