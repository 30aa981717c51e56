// The sign page end to end through the window: real documents signed with real
// certificates, checked by pdfsig and by pictures from pdftoppm; every failure's message;
// the remembered details; and a long signing that leaves the event loop running.
#include <QComboBox>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QSettings>
#include <QTimer>
#include <QtTest>

#include "HandWrittenPdf.h"
#include "HeldJob.h"
#include "OutsideTools.h"
#include "WindowTestSupport.h"
#include "engine/EngineRunner.h"
#include "facade/DovudiPDFLibrary1112.h"
#include "placement/PlacementPage.h"
#include "support/TempFolder.h"
#include "window/ClickableLabel.h"
#include "window/FunctionPage.h"
#include "workflows/LanguageText.h"
#include "workflows/ResultPreview.h"
#include "workflows/SignWorkflow.h"
#include "workflows/SourceSecurity.h"

using namespace tessaly::app;
using tessaly::TDovudiPDFLibrary1112;

namespace {

// Opens encrypted.pdf. The same password is handed to pdfsig, pdftoppm and qpdf when they read an
// output made from that file.
constexpr char kUserPassword[] = "user-123";
// Password of the PFX fixtures. SignWithEngine() spells the same text as a UTF-16 literal, so the
// two must be changed together.
constexpr char kCertificatePassword[] = "secret";
// The signature image: a red block, easy to find in a picture of the page.
constexpr int kImageWidth = 80;
// An image that was never placed appears at its own size in preview pixels, so the default place
// is 10, 10, 80 by 40.
constexpr int kImageHeight = 40;

// A document of `pages` white US-letter pages, encrypted with a user password when asked.
bool MakePdf(const QString& path, int pages, bool encrypted) {
  TDovudiPDFLibrary1112 pdf;
  // The size is in points of 1/72 inch, that is 8.5 by 11 inches. At the 96 dpi used by
  // RenderPage() such a page is 816 by 1056 pixels, the scale in which the placement rectangles
  // are given.
  if (pdf.SetPageDimensions(612, 792) != 1) return false;
  // A new document already has its first page, so the loop starts at 2: for three pages NewPage()
  // is called twice.
  for (int page = 2; page <= pages; ++page)
    if (pdf.NewPage() == 0) return false;
  if (encrypted) {
    // Grants all the permissions, so that the encryption itself is what the tests on this file are
    // about.
    const int32_t permissions = pdf.EncodePermissions(1, 1, 1, 1, 1, 1, 1, 1);
    if (pdf.Encrypt(u"owner-secret", QString::fromLatin1(kUserPassword).toStdU16String(), 2,
                    permissions) != 1)
      return false;
  }
  return pdf.SaveToFile(path.toStdU16String()) == 1;
}

// The limits leave room for small colour shifts in rendering: 255, 0, 0 passes, while an edge
// pixel blended half with the white page, about 255, 128, 128, does not.
bool IsRed(QRgb pixel) { return qRed(pixel) > 200 && qGreen(pixel) < 60 && qBlue(pixel) < 60; }

// Page `page` of `pdf` drawn by pdftoppm at 96 dpi: one pixel per preview pixel.
QImage RenderPage(const QString& pdf, int page, const QString& userPassword) {
  // The folder goes when the function returns; the picture has been loaded into memory by then.
  QTemporaryDir dir;
  // First and last page are the same, and -singlefile keeps pdftoppm from adding a page number, so
  // the file is named exactly "page.png".
  QStringList arguments = {QStringLiteral("-r"),   QStringLiteral("96"),
                           QStringLiteral("-f"),   QString::number(page),
                           QStringLiteral("-l"),   QString::number(page),
                           QStringLiteral("-png"), QStringLiteral("-singlefile")};
  if (!userPassword.isEmpty()) arguments << QStringLiteral("-upw") << userPassword;
  const QString prefix = dir.filePath(QStringLiteral("page"));
  arguments << pdf << prefix;
  // A null image means that the page could not be drawn. signs() relies on this to pass over a
  // second page that the document does not have.
  if (RunTool(QStringLiteral("pdftoppm"), arguments).ExitCode != 0) return {};
  return QImage(prefix + QStringLiteral(".png"));
}

// Counts red pixels inside and outside `place` (preview pixels).
struct RedCount {
  int Inside = 0;
  int Outside = 0;
};
// Splits the red pixels by place, so a test can ask both that the block is there and that nothing
// strayed. A place of 10, 10, 80 by 40 covers x 10 to 89; widened by a pixel it accepts 9 to 90,
// and red at x 91 counts as outside.
RedCount CountRed(const QImage& picture, const QRect& place) {
  RedCount count;
  for (int y = 0; y < picture.height(); ++y)
    for (int x = 0; x < picture.width(); ++x) {
      if (!IsRed(picture.pixel(x, y))) continue;
      // One pixel of rounding at the edges.
      if (place.adjusted(-1, -1, 1, 1).contains(x, y))
        ++count.Inside;
      else
        ++count.Outside;
    }
  return count;
}

bool HasRed(const QImage& picture) { return CountRed(picture, QRect()).Outside > 0; }

// Callers judge the printed text and not the exit code, because the text tells an unsigned
// document from one with a broken signature.
ToolRun Pdfsig(const QString& pdf, const QString& userPassword) {
  QStringList arguments;
  if (!userPassword.isEmpty()) arguments << QStringLiteral("-upw") << userPassword;
  arguments << pdf;
  return RunTool(QStringLiteral("pdfsig"), arguments);
}

}  // namespace

// The source documents, images and certificates are made once in initTestCase() and shared, so a
// case that changes or removes a source works on its own copy. A usual case opens a window with
// OpenSignPage(), fills the edits, queues the dialog answers and calls PressSign(), which comes
// back when the job has ended. Dialogs are recorded by the presenter; many cases count them, which
// also catches a question nobody expected.
class TestSignWorkflow : public QObject {
  Q_OBJECT

  QTemporaryDir FFiles;
  QString FCertificates;  // folder of the certificate fixtures; empty when none were made
  std::unique_ptr<TempFolder> FTemp;

  QString File(const QString& name) const { return FFiles.filePath(name); }
  QString Certificate(const QString& name) const { return FCertificates + QLatin1Char('/') + name; }

  // Makes the certificates with the team's fixture script, with a private HOME.
  void MakeCertificates() {
    const QString script = QStringLiteral(TESSALY_SOURCE_DIR "/tests/support/make-certificates.sh");
    // Returning early leaves FCertificates empty, the state that RequireTools() looks for.
    if (!QFileInfo(script).isFile() || !HaveTool(QStringLiteral("openssl"))) return;
    const QString dir = File(QStringLiteral("pfx"));
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("HOME"), File(QStringLiteral("openssl-home")));
    QDir().mkpath(File(QStringLiteral("openssl-home")));
    process.setProcessEnvironment(environment);
    process.start(QStringLiteral("sh"), {script, dir});
    // Waits up to five minutes. The wait also fails when the shell cannot be started, and either
    // way no certificate folder is set.
    if (!process.waitForFinished(300000) || process.exitCode() != 0) return;
    // Set last, and just when the main certificate exists, so a path in FCertificates means that
    // the script has done its work.
    if (QFileInfo(dir + QStringLiteral("/signer.pfx")).isFile()) FCertificates = dir;
  }

  void RequireTools() {
    if (FCertificates.isEmpty()) QSKIP("openssl is not available");
    for (const char* tool : {"pdfsig", "pdftoppm", "qpdf"})
      if (!HaveTool(QString::fromLatin1(tool)))
        QSKIP(qPrintable(QStringLiteral("%1 missing").arg(tool)));
  }

  // A started window on the sign page with `source` chosen (opened with `password`).
  std::unique_ptr<WindowUnderTest> OpenSignPage(ProgramFolder& folder, const QString& source,
                                                const QString& password = QString()) {
    auto window = std::make_unique<WindowUnderTest>(folder.Path(), QLocale::German, FTemp.get());
    // A null pointer stands for a window that did not start or, further down, for a source that
    // was not accepted; callers check it at once.
    if (!(*window)->Start()) return {};
    (*window)->ShowFunctionPage(FunctionPageKind::Sign);
    window->Presenter->FileAnswers.enqueue(source);
    // The password dialog comes up for an encrypted source alone. An answer queued without need
    // would stay in the queue and be taken by the first dialog of the signing.
    if (!password.isEmpty()) window->Presenter->TaskAnswers.enqueue({kFirstButton, password});
    (*window)->ChooseSourceDocument(FunctionPageKind::Sign);
    // Forgets the dialogs of the opening steps, so the counts in the cases cover the signing
    // alone.
    window->Presenter->TaskRequests.clear();
    window->Presenter->FileRequests.clear();
    // Shows that the window has really taken the document; without this a refused password would
    // surface later as some unrelated failure.
    if ((*window)->SourceFile(FunctionPageKind::Sign) != source) return {};
    return window;
  }

  static SignWorkflow* Workflow(WindowUnderTest& window) {
    return window->findChild<SignWorkflow*>();
  }

  // Fills the page's edits; a certificate file name relative to the fixtures.
  void FillEdits(WindowUnderTest& window, const QString& certificate, const QString& password,
                 const QString& field, const QString& image) {
    // Reason, location and contact are the same in all cases. firstSuccessAsks() expects exactly
    // these texts back from the settings, so a change here has to be repeated there.
    SignWorkflow* sign = Workflow(window);
    sign->CertificateEdit()->setText(certificate);
    sign->CertificatePasswordEdit()->setText(password);
    sign->FieldEdit()->setText(field);
    sign->ReasonEdit()->setText(QStringLiteral("Freigabe"));
    sign->LocationEdit()->setText(QStringLiteral("Köln"));
    sign->ContactEdit()->setText(QStringLiteral("signer@example.invalid"));
    sign->ImageEdit()->setText(image);
  }

  // `source` signed by the engine into the field `field` of `target`; the sign result.
  int32_t SignWithEngine(const QString& source, const QString& target,
                         const std::u16string& field) {
    // Goes past the window and its dialogs to prepare a source that already carries a signature. A
    // return value of 1 means success; 0 is also given when the process could not be created, as
    // valid ids start at 1.
    TDovudiPDFLibrary1112 pdf;
    const int32_t id = pdf.NewSignProcessFromFile(source.toStdU16String(), u"");
    if (id < 1) return 0;
    pdf.SetSignProcessPFXFromFile(id, Certificate(QStringLiteral("signer.pfx")).toStdU16String(),
                                  u"secret");
    pdf.SetSignProcessField(id, field);
    pdf.EndSignProcessToFile(id, target.toStdU16String());
    // The result belongs to the process and is fetched before the process is released.
    const int32_t result = pdf.GetSignProcessResult(id);
    pdf.ReleaseSignProcess(id);
    return result;
  }

  // Presses "Signieren" with the output chosen in the save dialog.
  static void PressSign(WindowUnderTest& window, const QString& output) {
    // The question about replacing a file comes before the dialogs whose answers a case has
    // queued. Its answer therefore goes to the front of the queue: with "Nein" already waiting for
    // the settings question, appending "Ja" would swap the two.
    window.Presenter->FileAnswers.enqueue(output);
    // An output left by an earlier case is replaced ("Ja" to the window's question).
    if (QFileInfo(output).isFile())
      window.Presenter->TaskAnswers.prepend({kFirstButton, QString()});
    // The click returns after the signing has ended, though events are still handled meanwhile, so
    // callers may look at the output and the recorded dialogs right away.
    QTest::mouseClick(window->Page(FunctionPageKind::Sign)->ActionButton(), Qt::LeftButton);
  }

 private slots:
  void initTestCase() {
    QStandardPaths::setTestModeEnabled(true);
    QVERIFY(FFiles.isValid());
    FTemp = std::make_unique<TempFolder>(FFiles.path());
    QVERIFY(FTemp->IsValid());
    // Three pages are needed: signs() draws on page 3 and the back button test selects it.
    QVERIFY(MakePdf(File(QStringLiteral("plain.pdf")), 3, false));
    QVERIFY(MakePdf(File(QStringLiteral("encrypted.pdf")), 2, true));
    QVERIFY(MakePdf(File(QStringLiteral("one-page.pdf")), 1, false));
    // Packs the objects into compressed streams, so that signing is also tried on a file whose
    // objects do not lie in it as plain text. Without qpdf the file is missing and the rows that
    // need it are skipped.
    if (HaveTool(QStringLiteral("qpdf")))
      RunTool(QStringLiteral("qpdf"),
              {QStringLiteral("--object-streams=generate"), File(QStringLiteral("plain.pdf")),
               File(QStringLiteral("object-streams.pdf"))});
    // Page 2 turned a quarter: the signature must land where it was placed on the
    // upright picture.
    if (HaveTool(QStringLiteral("qpdf")))
      RunTool(QStringLiteral("qpdf"),
              {QStringLiteral("--rotate=+90:2"), File(QStringLiteral("plain.pdf")),
               File(QStringLiteral("rotated.pdf"))});
    QImage red(kImageWidth, kImageHeight, QImage::Format_RGB32);
    // One solid colour lets the tests count pixels: a placed block of 80 by 40 should give close
    // to 3200 red ones.
    red.fill(QColor(255, 0, 0));
    QVERIFY(red.save(File(QStringLiteral("signature.png"))));
    // The name ends in .png but the content is text, so the failure must be found by reading the
    // file and not from its name.
    QFile notAnImage(File(QStringLiteral("not-an-image.png")));
    QVERIFY(notAnImage.open(QIODevice::WriteOnly));
    notAnImage.write("this is text, not a picture\n");
    notAnImage.close();
    // An ordinary file in the place of a folder. "a-file/out.pdf" cannot be created under it even
    // by root, for whom a write-protected folder would be no obstacle.
    QFile blocker(File(QStringLiteral("a-file")));
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    MakeCertificates();
  }
  // Without stored answers the first success in a case brings up the settings question, which many
  // cases count on.
  void init() { ClearSettings(); }

  // ---------------------------------------------------------------- signing and stamping

  // A long signing shows its percent in the status line, and its cancel (during the
  // rewrite of the source, or during the signature's copy of it) leaves no output and
  // no temporary copy.
  void cancelLeavesNothing_data() {
    QTest::addColumn<bool>("cancel");
    QTest::addColumn<int>("heldAt");  // percent of the whole job
    // The three rows hold the job at 10 or 75 percent of the whole, which lie in different stages
    // of the work. The last one lets it go on after the pause, to show that holding alone does no
    // harm.
    QTest::newRow("cancelled in the rewrite") << true << 10;
    QTest::newRow("cancelled in the signature's copy") << true << 75;
    QTest::newRow("to the end") << false << 10;
  }
  void cancelLeavesNothing() {
    QFETCH(bool, cancel);
    QFETCH(int, heldAt);
    RequireTools();
    const QString source = File(QStringLiteral("thousand.pdf"));
    // The large source is written by the first row and reused by the others, since none of them
    // changes it.
    if (!QFileInfo(source).isFile()) {
      QFile pdf(source);
      QVERIFY(pdf.open(QIODevice::WriteOnly));
      pdf.write(HandWrittenPages(1000));
    }
    ProgramFolder folder;
    auto window = OpenSignPage(folder, source);
    QVERIFY(window);
    (*window)->show();  // the status line's Cancel is seen only on a shown window
    FillEdits(*window, Certificate(QStringLiteral("signer.pfx")),
              QString::fromLatin1(kCertificatePassword), QStringLiteral("Signatur"), QString());
    // The row's name goes into the file name, so rows do not meet each other's output.
    const QString output = File(QStringLiteral("thousand-%1.pdf").arg(QTest::currentDataTag()));
    QFile::remove(output);
    // A finished job asks whether to remember the details, and the second button declines. A
    // cancelled one asks nothing, so an answer is queued for the finished case alone.
    if (!cancel) window->Presenter->TaskAnswers.enqueue({kFirstButton + 1, QString()});
    // Counted before the job, hidden files included. A cancelled job has to bring the folder back
    // to this number, whatever the window keeps there for its own use.
    const int temporaries = QDir(FTemp->Path()).entryList(QDir::Files | QDir::Hidden).size();

    // Filled in by the callback and checked after the job, because a failed check inside the
    // callback would leave just the callback and let the test go on.
    QString line;
    bool cancelShown = false;
    // Set up before the button is pressed so that it is in place when the job starts; the callback
    // runs while the job is held at the wanted percent.
    HeldJob held(*window->Window, heldAt, [&] {
      (*window)->ShowProgress();
      // Read directly after the progress was refreshed, so the text belongs to the held percent
      // and not to an earlier one.
      line = (*window)->ProgressLabel()->text();
      cancelShown = (*window)->CancelLink()->isVisible();
      if (cancel) (*window)->CancelLink()->click();
    });
    PressSign(*window, output);

    // Shows that the callback did run. Without it a job that never reached the percent would leave
    // the values above at their defaults.
    QVERIFY(held.Acted());
    QVERIFY(cancelShown);
    // The expected line is built from the same language text, with the percent that was really
    // reached, since the hold may set in later than the percent asked for.
    QCOMPARE(line, LanguageText(*window->Window, QStringLiteral("TextBusyPercent"))
                       .arg(QLocale().toString(qlonglong(held.HeldDone()))));
    FunctionPage* page = (*window)->Page(FunctionPageKind::Sign);
    // The same flag drives opposite checks: cancelled means no output and a hidden completion
    // panel, finished means both are there.
    QCOMPARE(QFileInfo::exists(output), !cancel);
    QCOMPARE(page->ProgressPanel()->isHidden(), cancel);
    QVERIFY(!(*window)->CancelLink()->isVisible());
    if (cancel) {
      // Stopped where it was held; no message for the user's own choice.
      QCOMPARE(held.LastDone(), held.HeldDone());
      QVERIFY(window->Presenter->TaskRequests.isEmpty());
      QCOMPARE(QDir(FTemp->Path()).entryList(QDir::Files | QDir::Hidden).size(), temporaries);
    } else {
      // The reports must run up to the full 100 even though the job was paused on the way.
      QCOMPARE(held.LastDone(), qint64(100));
      QVERIFY(Pdfsig(output, QString()).Output.contains(QStringLiteral("Signature is Valid.")));
    }
  }

  void signs_data() {
    QTest::addColumn<QString>("source");
    QTest::addColumn<QString>("password");
    QTest::addColumn<bool>("withCertificate");
    QTest::addColumn<bool>("withImage");
    QTest::addColumn<int>("page");
    QTest::addColumn<QRect>("placed");  // empty: never placed, the image's own size at 10, 10
    // An empty rectangle marks the rows that leave the placement alone; signs() then expects the
    // image at 10, 10 in its own size.
    const QRect own;
    QTest::newRow("plain, visible") << "plain.pdf"
                                    << "" << true << true << 1 << own;
    QTest::newRow("plain, placed on page 2") << "plain.pdf"
                                             << "" << true << true << 2 << QRect(200, 300, 120, 60);
    // A certificate without an image: the signature must be valid, while no red pixel may appear
    // on the page.
    QTest::newRow("plain, invisible") << "plain.pdf"
                                      << "" << true << false << 1 << own;
    QTest::newRow("encrypted, visible")
        << "encrypted.pdf" << kUserPassword << true << true << 2 << QRect(50, 60, 80, 40);
    QTest::newRow("object streams, visible") << "object-streams.pdf"
                                             << "" << true << true << 1 << own;
    // With one page there is no other page to compare, which takes signs() through its null-image
    // branch.
    QTest::newRow("one page, visible") << "one-page.pdf"
                                       << "" << true << true << 1 << own;
    // The place is given on the page as it is shown. After the quarter turn that is 1056 by 792
    // pixels, so a place worked out for the unturned page would land elsewhere and leave red
    // pixels outside.
    QTest::newRow("turned page, visible") << "rotated.pdf"
                                          << "" << true << true << 2 << QRect(600, 100, 80, 40);
    QTest::newRow("turned page, image only")
        << "rotated.pdf"
        << "" << false << true << 2 << QRect(600, 450, 120, 60);
    // Page 3 is the last one. Without a certificate the image is merely drawn on the page and the
    // output must carry no signature.
    QTest::newRow("plain, image only") << "plain.pdf"
                                       << "" << false << true << 3 << QRect(400, 500, 100, 50);
    QTest::newRow("encrypted, image only")
        << "encrypted.pdf" << kUserPassword << false << true << 1 << own;
    QTest::newRow("one page, image only") << "one-page.pdf"
                                          << "" << false << true << 1 << own;
  }
  // Runs one signing or stamping through the window and judges the file with outside tools: qpdf
  // for its structure and encryption, pdfsig for the signature, and pdftoppm for what is seen on
  // the page. Then it checks the completion panel and that the source was left alone.
  void signs() {
    QFETCH(QString, source);
    QFETCH(QString, password);
    QFETCH(bool, withCertificate);
    QFETCH(bool, withImage);
    QFETCH(int, page);
    QFETCH(QRect, placed);
    RequireTools();
    const QString sourcePath = File(source);
    // Sources made with qpdf are missing when that tool is.
    if (!QFileInfo(sourcePath).isFile()) QSKIP("the source could not be made");
    ProgramFolder folder;
    auto window = OpenSignPage(folder, sourcePath, password);
    QVERIFY(window);
    const QString image = withImage ? File(QStringLiteral("signature.png")) : QString();
    // The certificate password is filled in even without a certificate, so the image-only rows
    // also show that a password alone does not turn the action into a signing.
    FillEdits(*window, withCertificate ? Certificate(QStringLiteral("signer.pfx")) : QString(),
              QString::fromLatin1(kCertificatePassword), QStringLiteral("Signatur"), image);
    PlacementPage* placement = (*window)->SignPlacementPage();
    placement->setSignPage(page);
    // Puts the rectangle in directly instead of dragging the image. For the empty one nothing is
    // set, so the workflow has to find the default place by itself.
    if (!placed.isEmpty())
      placement->setStoredRect({placed.x(), placed.y(), placed.width(), placed.height()});
    const QString output = File(QStringLiteral("signed-%1.pdf").arg(QTest::currentDataTag()));
    QFile::remove(output);
    window->Presenter->TaskAnswers.enqueue({kFirstButton + 1, QString()});  // do not remember
    PressSign(*window, output);

    // Success: the completion panel and the settings question, nothing else.
    FunctionPage* signPage = (*window)->Page(FunctionPageKind::Sign);
    QVERIFY(!signPage->ProgressPanel()->isHidden());
    // It lies over the options (the field name edit is under this point).
    QWidget* onTop = signPage->childAt(QPoint(400, 210));
    // childAt() gives the innermost widget, which may be a label on the panel, so a descendant of
    // the panel counts as well.
    QVERIFY(onTop == signPage->ProgressPanel() || signPage->ProgressPanel()->isAncestorOf(onTop));
    // One dialog also means that the password of an encrypted source was not asked for again.
    QCOMPARE(window->Presenter->TaskRequests.size(), 1);
    QCOMPARE(window->Presenter->TaskRequests.front().Instruction, (*window)->Msg(69));

    const ToolRun check = RunTool(QStringLiteral("qpdf"), {QStringLiteral("--password=") + password,
                                                           QStringLiteral("--check"), output});
    // qpdf ends with 3 when it has warnings but no errors, which is accepted here; 2 would mean a
    // damaged file.
    QVERIFY2(check.ExitCode == 0 || check.ExitCode == 3, qPrintable(check.Output));
    const ToolRun verdict = Pdfsig(output, password);
    if (withCertificate) {
      QVERIFY2(verdict.Output.contains(QStringLiteral("Signature is Valid.")),
               qPrintable(verdict.Output));
      // pdfsig says this when the signature covers the whole file, so nothing was written after
      // the signing.
      QVERIFY2(verdict.Output.contains(QStringLiteral("Total document signed")),
               qPrintable(verdict.Output));
      QVERIFY2(verdict.Output.contains(QStringLiteral("Signature Field Name: Signatur")) ||
                   verdict.Output.contains(QStringLiteral("Signatur")),
               qPrintable(verdict.Output));
    } else {
      QVERIFY2(verdict.Output.contains(QStringLiteral("does not contain any signatures")),
               qPrintable(verdict.Output));
    }

    // An encrypted source gives an encrypted output.
    const ToolRun encryption = RunTool(
        QStringLiteral("qpdf"),
        {QStringLiteral("--password=") + password, QStringLiteral("--show-encryption"), output});
    // Compares both ways: a source without a password must give an open output, and one with a
    // password may not lose its protection.
    QCOMPARE(encryption.Output.contains(QStringLiteral("File is not encrypted")),
             password.isEmpty());

    // The picture: the red block exactly where it was placed, on that page only.
    const QRect expected = placed.isEmpty() ? QRect(10, 10, kImageWidth, kImageHeight) : placed;
    const QImage picture = RenderPage(output, page, password);
    QVERIFY(!picture.isNull());
    const RedCount red = CountRed(picture, expected);
    if (withImage) {
      // Nine tenths of the area are enough, as edge pixels may be blended with the paper: for 80
      // by 40 that is 2880 of 3200. Red outside the place is not tolerated at all.
      QVERIFY2(red.Inside >= expected.width() * expected.height() * 9 / 10,
               qPrintable(QStringLiteral("%1 red pixels inside").arg(red.Inside)));
      QCOMPARE(red.Outside, 0);
    } else {
      QCOMPARE(red.Inside + red.Outside, 0);
    }
    // Any page but the signed one will do: page 2 when the first was signed, otherwise page 1.
    const int otherPage = page == 1 ? 2 : 1;
    const QImage other = RenderPage(output, otherPage, password);
    if (!other.isNull()) {
      const RedCount none = CountRed(other, expected);
      QCOMPARE(none.Inside + none.Outside, 0);
    }
    // The before/after pictures of the signature's page on the completion panel.
    const ResultPreview* preview = ResultPreview::Of(*window->Window);
    QVERIFY(preview);
    const QImage before = preview->Before(FunctionPageKind::Sign);
    const QImage after = preview->After(FunctionPageKind::Sign);
    QVERIFY(!before.isNull());
    QVERIFY(!after.isNull());
    // The picture from before must be free of red, so that red in the later picture can be put
    // down to this action.
    QVERIFY(!HasRed(before));
    QCOMPARE(HasRed(after), withImage);
    auto* afterCaption =
        signPage->ProgressPanel()->findChild<QLabel*>(QStringLiteral("LabelSignResultAfter"));
    // The caption names the page just when it is not the first one.
    QCOMPARE(afterCaption->text().contains(QString::number(page)), page != 1);
    // The output's name and folder, and another run with the same source.
    QVERIFY(signPage->OutputLabel()->text().contains(QFileInfo(output).fileName()));
    // Just the first 20 characters of the folder are compared, which still fits when a label
    // shortens a long path at its end.
    QVERIFY(signPage->OutputLabel()->text().contains(
        QDir::toNativeSeparators(QFileInfo(output).absolutePath()).left(20)));
    // Starting again hides the panel but keeps the source and leaves the button enabled, so the
    // same document can be signed once more without choosing it again.
    signPage->AgainLink()->click();
    QVERIFY(signPage->ProgressPanel()->isHidden());
    QCOMPARE((*window)->SourceFile(FunctionPageKind::Sign), sourcePath);
    QVERIFY(signPage->ActionButton()->isEnabled());

    // The source is untouched.
    QVERIFY(!Pdfsig(sourcePath, password).Output.contains(QStringLiteral("Signature is Valid.")));
  }

  // ---------------------------------------------------------------- failures

  void failures_data() {
    QTest::addColumn<QString>("certificate");  // a fixture name, or a path in the files folder
    QTest::addColumn<QString>("certificatePassword");
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("image");
    QTest::addColumn<QString>("output");  // "=source": the source itself
    QTest::addColumn<int>("instruction");
    // The expected message is described as a list of parts because paths known only at run time
    // stand between the numbered texts. The list 57, -1, 58 reads as text 57, the certificate's
    // path, then text 58.
    QTest::addColumn<QList<int>>("content");  // entries; -1 = the certificate, -2 = the output,
                                              // -3 = the image, -4 = the source
    QTest::addColumn<int>("footer");
    const QString image = QStringLiteral("signature.png");
    const QString out = QStringLiteral("out.pdf");
    // Neither a certificate nor an image is given, so there is nothing to do. The field name is
    // filled in to show that it does not count as input by itself.
    QTest::newRow("nothing to sign with") << ""
                                          << ""
                                          << "Signatur"
                                          << "" << out << 43 << QList<int>{44} << 45;
    QTest::newRow("wrong certificate password")
        << "signer.pfx"
        << "wrong"
        << "Signatur" << image << out << 43 << QList<int>{60} << 61;
    // This row and the next two differ in what is wrong with the file but expect the same message:
    // unusable content, no private key, no file at all.
    QTest::newRow("not a certificate") << "notpfx.pfx"
                                       << "secret"
                                       << "Signatur"
                                       << "" << out << 43 << QList<int>{57, -1, 58} << 59;
    QTest::newRow("certificate without key") << "certonly.pfx"
                                             << "secret"
                                             << "Signatur"
                                             << "" << out << 43 << QList<int>{57, -1, 58} << 59;
    QTest::newRow("missing certificate") << "missing.pfx"
                                         << "secret"
                                         << "Signatur"
                                         << "" << out << 43 << QList<int>{57, -1, 58} << 59;
    QTest::newRow("no field name") << "signer.pfx"
                                   << "secret"
                                   << ""
                                   << "" << out << 43 << QList<int>{62} << 63;
    // The marker is replaced by the source's path in failures(), which then also leaves out the
    // removal and the check that no output exists.
    QTest::newRow("output is the source") << "signer.pfx"
                                          << "secret"
                                          << "Signatur"
                                          << ""
                                          << "=source" << 43 << QList<int>{27, -2, 28} << 29;
    QTest::newRow("unwritable output, signing")
        << "signer.pfx"
        << "secret"
        << "Signatur"
        << ""
        << "a-file/out.pdf" << 43 << QList<int>{27, -2, 32} << 33;
    // Drawing just the image fails with its own instruction, 68 instead of 43, while content and
    // footer are the same as for signing.
    QTest::newRow("unwritable output, image only")
        << ""
        << ""
        << "" << image << "a-file/out.pdf" << 68 << QList<int>{27, -2, 32} << 33;
    QTest::newRow("wrong image, signing")
        << "signer.pfx"
        << "secret"
        << "Signatur"
        << "not-an-image.png" << out << 9 << QList<int>{64, -3, 11} << 65;
    QTest::newRow("wrong image, image only")
        << ""
        << ""
        << ""
        << "not-an-image.png" << out << 9 << QList<int>{64, -3, 11} << 65;
  }
  void failures() {
    QFETCH(QString, certificate);
    QFETCH(QString, certificatePassword);
    QFETCH(QString, field);
    QFETCH(QString, image);
    QFETCH(QString, output);
    QFETCH(int, instruction);
    QFETCH(QList<int>, content);
    QFETCH(int, footer);
    RequireTools();
    const QString source = File(QStringLiteral("plain.pdf"));
    ProgramFolder folder;
    auto window = OpenSignPage(folder, source);
    QVERIFY(window);
    const QString certificatePath = certificate.isEmpty() ? QString() : Certificate(certificate);
    const QString imagePath = image.isEmpty() ? QString() : File(image);
    const QString outputPath = output == QStringLiteral("=source") ? source : File(output);
    // Clears what an earlier row may have left under the shared name; the source itself must be
    // spared.
    if (outputPath != source) QFile::remove(outputPath);
    FillEdits(*window, certificatePath, certificatePassword, field, imagePath);
    PressSign(*window, outputPath);

    // Exactly one dialog: the error is reported once and no settings question follows it.
    QCOMPARE(window->Presenter->TaskRequests.size(), 1);
    // Refers into the presenter's list, so nothing may clear that list while the reference is in
    // use.
    const TaskDialogRequest& error = window->Presenter->TaskRequests.front();
    QString expected;
    for (int part : content) {
      if (part == -1)
        expected += certificatePath;
      else if (part == -2)
        expected += outputPath;
      else if (part == -3)
        expected += imagePath;
      else if (part == -4)
        expected += source;
      else
        expected += (*window)->Msg(part);
    }
    // The texts are looked up by number in the window's own language, so the test follows the
    // wording and pins down which message is chosen.
    QCOMPARE(error.Instruction, (*window)->Msg(instruction));
    QCOMPARE(error.Content, expected);
    QCOMPARE(error.Footer, (*window)->Msg(footer));
    QCOMPARE(error.Buttons, QStringList{QStringLiteral("OK")});
    QVERIFY((*window)->Page(FunctionPageKind::Sign)->ProgressPanel()->isHidden());
    if (outputPath != source) QVERIFY(!QFileInfo::exists(outputPath));
    // The source is unchanged by a failed action, and nothing was remembered.
    QVERIFY(!AppSettings().saveSignature().has_value());
  }

  // A source that carries a signature: a signature is appended to its bytes as they are,
  // so both verify and nothing is asked but the settings question; the image alone is
  // drawn on a rewritten copy, which breaks the signature, so the page asks first.
  void signedSource_data() {
    QTest::addColumn<bool>("withCertificate");
    // Index in the format box: 0 is the classic signature, 1 is PAdES.
    QTest::addColumn<int>("format");
    QTest::newRow("countersigned, classic") << true << 0;
    QTest::newRow("countersigned, PAdES") << true << 1;
    QTest::newRow("image only, Nein") << false << 0;
  }
  void signedSource() {
    QFETCH(bool, withCertificate);
    QFETCH(int, format);
    RequireTools();
    const QString signedSource = File(QStringLiteral("already-signed.pdf"));
    // The signed source is made by the first row that needs it and then shared. The field is
    // called "Erste", so both signatures can be told apart in pdfsig's report.
    if (!QFileInfo::exists(signedSource))
      QCOMPARE(SignWithEngine(File(QStringLiteral("plain.pdf")), signedSource, u"Erste"), 1);
    ProgramFolder folder;
    auto window = OpenSignPage(folder, signedSource);
    QVERIFY(window);
    FillEdits(*window, withCertificate ? Certificate(QStringLiteral("signer.pfx")) : QString(),
              QString::fromLatin1(kCertificatePassword), QStringLiteral("Zweite"),
              File(QStringLiteral("signature.png")));
    Workflow(*window)->FormatCombo()->setCurrentIndex(format);
    // Two rows have format 0 and so the same output name. Removing the file first keeps the
    // image-only row from finding the output of the classic one, which it expects not to exist.
    const QString output = File(QStringLiteral("signed-twice-%1.pdf").arg(format));
    QFile::remove(output);
    if (!withCertificate) {
      window->Presenter->TaskAnswers.enqueue({kFirstButton + 1, QString()});  // "Nein"
      PressSign(*window, output);
      // The warning is the only dialog: after "Nein" the action ends without output and without a
      // settings question.
      QCOMPARE(window->Presenter->TaskRequests.size(), 1);
      QCOMPARE(window->Presenter->TaskRequests.front().Instruction,
               LanguageText(*window->Window, QStringLiteral("TextSignatureBreakInstruction")));
      QVERIFY(!QFileInfo::exists(output));
      QVERIFY((*window)->Page(FunctionPageKind::Sign)->ProgressPanel()->isHidden());
      return;
    }
    window->Presenter->TaskAnswers.enqueue({kFirstButton + 1, QString()});  // do not remember
    PressSign(*window, output);
    QCOMPARE(window->Presenter->TaskRequests.size(), 1);  // the settings question only
    QCOMPARE(window->Presenter->TaskRequests.front().Instruction, (*window)->Msg(69));
    // The source's bytes are the output's first bytes: nothing was rewritten.
    QFile in(signedSource), out(output);
    QVERIFY(in.open(QIODevice::ReadOnly) && out.open(QIODevice::ReadOnly));
    const QByteArray original = in.readAll();
    // This is why the first signature survives: it covers bytes of the old file, and these stay at
    // their old offsets when the new part is appended behind them.
    QVERIFY(out.readAll().startsWith(original));
    const ToolRun verdict = Pdfsig(output, QString());
    // One line for each signature, so both the old and the new one must verify.
    QCOMPARE(verdict.Output.count(QStringLiteral("Signature is Valid.")), 2);
    QVERIFY2(verdict.Output.contains(QStringLiteral("Erste")), qPrintable(verdict.Output));
    QVERIFY2(verdict.Output.contains(QStringLiteral("Zweite")), qPrintable(verdict.Output));
    // Can come from the second signature alone, as the first one covers just the original part of
    // the longer file.
    QVERIFY2(verdict.Output.contains(QStringLiteral("Total document signed")),
             qPrintable(verdict.Output));
    // This type marks the PAdES form, so it has to be absent in the classic row. The first
    // signature shares the report, which means the engine's own default must be classic too.
    QCOMPARE(verdict.Output.contains(QStringLiteral("Signature Type: ETSI.CAdES.detached")),
             format == 1);
  }

  // A countersignature's picture lands where it was placed on the page as shown, on an
  // upright page and on a turned one, which are not made upright for it.
  void countersignatureLandsWherePlaced_data() {
    QTest::addColumn<QString>("source");
    QTest::addColumn<int>("page");
    QTest::addColumn<QRect>("placed");
    // Both rows place the image away from the default, so an ignored placement would show up as
    // red outside.
    QTest::newRow("upright page") << "plain.pdf" << 1 << QRect(200, 300, 120, 60);
    QTest::newRow("turned page") << "rotated.pdf" << 2 << QRect(600, 100, 80, 40);
  }
  void countersignatureLandsWherePlaced() {
    QFETCH(QString, source);
    QFETCH(int, page);
    QFETCH(QRect, placed);
    RequireTools();
    if (!QFileInfo(File(source)).isFile()) QSKIP("the source could not be made");
    const QString signedSource = File(QStringLiteral("first-") + source);
    // Makes the signed source anew in each run, as the engine is about to write to this name.
    QFile::remove(signedSource);
    QCOMPARE(SignWithEngine(File(source), signedSource, u"Erste"), 1);
    ProgramFolder folder;
    auto window = OpenSignPage(folder, signedSource);
    QVERIFY(window);
    FillEdits(*window, Certificate(QStringLiteral("signer.pfx")),
              QString::fromLatin1(kCertificatePassword), QStringLiteral("Zweite"),
              File(QStringLiteral("signature.png")));
    PlacementPage* placement = (*window)->SignPlacementPage();
    placement->setSignPage(page);
    placement->setStoredRect({placed.x(), placed.y(), placed.width(), placed.height()});
    const QString output = File(QStringLiteral("countersigned-%1.pdf").arg(page));
    QFile::remove(output);
    window->Presenter->TaskAnswers.enqueue({kFirstButton + 1, QString()});  // do not remember
    PressSign(*window, output);
    // The warning about breaking a signature must not appear, because a countersignature leaves
    // the first one intact.
    QCOMPARE(window->Presenter->TaskRequests.size(), 1);  // the settings question only
    const ToolRun verdict = Pdfsig(output, QString());
    QCOMPARE(verdict.Output.count(QStringLiteral("Signature is Valid.")), 2);
    const QImage picture = RenderPage(output, page, QString());
    QVERIFY(!picture.isNull());
    const RedCount red = CountRed(picture, placed);
    // Nine tenths of the area again: 6480 pixels for the 120 by 60 place, 2880 for the 80 by 40
    // one. The message gives both counts, which tells a shifted image from a missing one.
    QVERIFY2(
        red.Inside >= placed.width() * placed.height() * 9 / 10,
        qPrintable(
            QStringLiteral("%1 red pixels inside, %2 outside").arg(red.Inside).arg(red.Outside)));
    QCOMPARE(red.Outside, 0);
  }

  // The format: classic by default, PAdES when chosen, kept in the settings with the
  // time-stamp server (which has no built-in value).
  void formatIsOfferedAndRemembered() {
    RequireTools();
    ProgramFolder folder;
    {
      // The block closes this window before the next one is opened, so the second can know the
      // chosen format from the settings alone.
      auto window = OpenSignPage(folder, File(QStringLiteral("one-page.pdf")));
      QVERIFY(window);
      SignWorkflow* sign = Workflow(*window);
      QCOMPARE(sign->FormatCombo()->count(), 2);
      QCOMPARE(sign->FormatCombo()->currentIndex(), 0);
      QVERIFY(sign->FormatCombo()->toolTip().contains(QStringLiteral("PAdES")));
      QVERIFY(sign->TimestampServerEdit()->text().isEmpty());
      FillEdits(*window, Certificate(QStringLiteral("signer.pfx")),
                QString::fromLatin1(kCertificatePassword), QStringLiteral("Signatur"), QString());
      sign->FormatCombo()->setCurrentIndex(1);
      const QString output = File(QStringLiteral("pades.pdf"));
      QFile::remove(output);
      window->Presenter->TaskAnswers.enqueue({kFirstButton + 1, QString()});  // do not remember
      PressSign(*window, output);
      const ToolRun verdict = Pdfsig(output, QString());
      QVERIFY2(verdict.Output.contains(QStringLiteral("Signature is Valid.")),
               qPrintable(verdict.Output));
      QVERIFY2(verdict.Output.contains(QStringLiteral("Signature Type: ETSI.CAdES.detached")),
               qPrintable(verdict.Output));
      QVERIFY2(verdict.Output.contains(QStringLiteral("Signing Hash Algorithm: SHA-256")),
               qPrintable(verdict.Output));
    }
    // Stored although the question about the details was declined: the format does not depend on
    // that answer.
    QCOMPARE(AppSettings().readString(QStringLiteral("SignatureFormat")), QStringLiteral("pades"));
    auto again = OpenSignPage(folder, File(QStringLiteral("one-page.pdf")));
    QVERIFY(again);
    QCOMPARE(Workflow(*again)->FormatCombo()->currentIndex(), 1);
  }

  // The source went away after it was chosen: the load failure is reported, nothing is
  // written and no success is shown.
  void sourceGoneBeforeSigning_data() {
    QTest::addColumn<bool>("withCertificate");
    QTest::newRow("signing") << true;
    QTest::newRow("image only") << false;
  }
  void sourceGoneBeforeSigning() {
    QFETCH(bool, withCertificate);
    RequireTools();
    const QString source = File(QStringLiteral("going.pdf"));
    QFile::remove(source);
    // QFile::copy() does not overwrite, which is why an older file is removed first. The case
    // needs a copy of its own, as it is going to delete the source that the others share.
    QVERIFY(QFile::copy(File(QStringLiteral("plain.pdf")), source));
    ProgramFolder folder;
    auto window = OpenSignPage(folder, source);
    QVERIFY(window);
    FillEdits(*window, withCertificate ? Certificate(QStringLiteral("signer.pfx")) : QString(),
              QString::fromLatin1(kCertificatePassword), QStringLiteral("Signatur"),
              withCertificate ? QString() : File(QStringLiteral("signature.png")));
    // Deleted after the window has accepted it, so the failure can appear no earlier than during
    // the action itself.
    QVERIFY(QFile::remove(source));
    const QString output = File(QStringLiteral("gone-out.pdf"));
    QFile::remove(output);
    PressSign(*window, output);
    // One dialog, the load error; a settings question would mean that the action was taken for a
    // success.
    QCOMPARE(window->Presenter->TaskRequests.size(), 1);
    const TaskDialogRequest& error = window->Presenter->TaskRequests.front();
    QCOMPARE(error.Instruction, (*window)->Msg(9));
    // The path stands between two numbered texts, so the message names the file that could not be
    // loaded.
    QCOMPARE(error.Content, (*window)->Msg(10) + source + (*window)->Msg(11));
    QCOMPARE(error.Footer, (*window)->Msg(31));
    QVERIFY(!QFileInfo::exists(output));
    QVERIFY((*window)->Page(FunctionPageKind::Sign)->ProgressPanel()->isHidden());
  }

  // A certificate chosen before any document enables the button; pressing it says what
  // is missing instead of doing nothing.
  void certificateBeforeDocument() {
    RequireTools();
    ProgramFolder folder;
    WindowUnderTest window(folder.Path(), QLocale::German, FTemp.get());
    QVERIFY(window->Start());
    window->ShowFunctionPage(FunctionPageKind::Sign);
    FunctionPage* page = window->Page(FunctionPageKind::Sign);
    // With all inputs empty the button is disabled; the certificate chosen next is what enables
    // it.
    QVERIFY(!page->ActionButton()->isEnabled());
    window.Presenter->FileAnswers.enqueue(Certificate(QStringLiteral("signer.pfx")));
    QTest::mouseClick(window->findChild<QPushButton*>(QStringLiteral("RzBmpButtonSignPFXSelect")),
                      Qt::LeftButton);
    QCOMPARE(Workflow(window)->CertificateEdit()->text(),
             Certificate(QStringLiteral("signer.pfx")));
    QVERIFY(page->ActionButton()->isEnabled());
    QCOMPARE(window.Presenter->FileRequests.back().Filter, QStringLiteral("PFX|*.pfx"));
    QTest::mouseClick(page->ActionButton(), Qt::LeftButton);
    // The press is answered by a single message before any question about the output.
    QCOMPARE(window.Presenter->TaskRequests.size(), 1);
    QCOMPARE(window.Presenter->TaskRequests.front().Instruction, window->Msg(43));
    QCOMPARE(window.Presenter->TaskRequests.front().Content, window->Msg(73));
    // No save dialog was shown.
    QCOMPARE(window.Presenter->FileRequests.size(), 1);

    // The image button fills its edit and enables nothing more; the dialog starts with the
    // chosen file next time.
    window.Presenter->FileAnswers.enqueue(File(QStringLiteral("signature.png")));
    QTest::mouseClick(window->findChild<QPushButton*>(QStringLiteral("RzBmpButtonSignImageSelect")),
                      Qt::LeftButton);
    QCOMPARE(Workflow(window)->ImageEdit()->text(), File(QStringLiteral("signature.png")));
    // No answer is queued, which the presenter treats as a cancelled dialog. The request is still
    // recorded, so the file it proposed can be checked, and the edit must keep its old content.
    QTest::mouseClick(window->findChild<QPushButton*>(QStringLiteral("RzBmpButtonSignImageSelect")),
                      Qt::LeftButton);  // cancelled
    QCOMPARE(window.Presenter->FileRequests.back().FileName, File(QStringLiteral("signature.png")));
    QCOMPARE(Workflow(window)->ImageEdit()->text(), File(QStringLiteral("signature.png")));
    QTest::mouseClick(window->findChild<QPushButton*>(QStringLiteral("RzBmpButtonSignPFXSelect")),
                      Qt::LeftButton);  // cancelled
    QCOMPARE(window.Presenter->FileRequests.back().FileName,
             Certificate(QStringLiteral("signer.pfx")));
  }

  // ---------------------------------------------------------------- placement button

  void placementButton_data() {
    QTest::addColumn<bool>("withSource");
    QTest::addColumn<QString>("image");
    QTest::addColumn<int>("content");  // 0: the placement page opens
    QTest::newRow("opens") << true << "signature.png" << 0;
    QTest::newRow("no source") << false << "signature.png" << 73;
    QTest::newRow("no image") << true << "" << 74;
    // A file that is not there gives the same message as no image at all.
    QTest::newRow("missing image") << true << "missing.png" << 74;
  }
  void placementButton() {
    QFETCH(bool, withSource);
    QFETCH(QString, image);
    QFETCH(int, content);
    ProgramFolder folder;
    std::unique_ptr<WindowUnderTest> window;
    if (withSource) {
      window = OpenSignPage(folder, File(QStringLiteral("plain.pdf")));
    } else {
      // OpenSignPage() always chooses a document, so the row without a source starts its window by
      // hand.
      window = std::make_unique<WindowUnderTest>(folder.Path(), QLocale::German, FTemp.get());
      QVERIFY((*window)->Start());
      (*window)->ShowFunctionPage(FunctionPageKind::Sign);
    }
    QVERIFY(window);
    Workflow(*window)->ImageEdit()->setText(image.isEmpty() ? QString() : File(image));
    QTest::mouseClick(Workflow(*window)->PlacementButton(), Qt::LeftButton);
    PlacementPage* placement = (*window)->SignPlacementPage();
    if (content == 0) {
      QVERIFY(window->Presenter->TaskRequests.isEmpty());
      QCOMPARE((*window)->VisiblePage(), static_cast<QWidget*>(placement));
      // The image at its own size at 10, 10, stored; applying returns to the sign page.
      QCOMPARE(placement->storedRect(), (PlacementRect{10, 10, kImageWidth, kImageHeight}));
      placement->apply();
      QCOMPARE((*window)->VisiblePage(),
               static_cast<QWidget*>((*window)->Page(FunctionPageKind::Sign)));
    } else {
      QCOMPARE(window->Presenter->TaskRequests.size(), 1);
      QCOMPARE(window->Presenter->TaskRequests.front().Instruction, (*window)->Msg(9));
      QCOMPARE(window->Presenter->TaskRequests.front().Content, (*window)->Msg(content));
      // After a refusal the sign page stays in front.
      QCOMPARE((*window)->VisiblePage(),
               static_cast<QWidget*>((*window)->Page(FunctionPageKind::Sign)));
    }
  }

  // ---------------------------------------------------------------- back button

  void backEmptiesTheInputs() {
    ProgramFolder folder;
    auto window = OpenSignPage(folder, File(QStringLiteral("plain.pdf")));
    QVERIFY(window);
    FillEdits(*window, QStringLiteral("/x/signer.pfx"), QStringLiteral("pw"), QStringLiteral("F"),
              QStringLiteral("/x/image.png"));
    (*window)->SignPlacementPage()->setSignPage(3);
    QTest::mouseClick((*window)->Page(FunctionPageKind::Sign)->BackButton(), Qt::LeftButton);
    SignWorkflow* sign = Workflow(*window);
    for (QLineEdit* edit : {sign->FieldEdit(), sign->CertificateEdit(), sign->ReasonEdit(),
                            sign->LocationEdit(), sign->ContactEdit(), sign->ImageEdit()})
      QVERIFY2(edit->text().isEmpty(), qPrintable(edit->objectName()));
    // The password edit is the one input that the back button leaves filled.
    QCOMPARE(sign->CertificatePasswordEdit()->text(), QStringLiteral("pw"));
    // The chosen page goes back to the first one, since the next document may have fewer pages.
    QCOMPARE((*window)->SignPlacementPage()->signPage(), 1);
    // The source is dropped as well, and with no input left the action button is disabled again.
    QVERIFY((*window)->SourceFile(FunctionPageKind::Sign).isEmpty());
    QVERIFY(!(*window)->Page(FunctionPageKind::Sign)->ActionButton()->isEnabled());
  }

  // ---------------------------------------------------------------- remembered details

  void firstSuccessAsks_data() {
    QTest::addColumn<bool>("yes");
    QTest::newRow("Ja") << true;
    QTest::newRow("Nein") << false;
  }
  void firstSuccessAsks() {
    QFETCH(bool, yes);
    RequireTools();
    ProgramFolder folder;
    auto window = OpenSignPage(folder, File(QStringLiteral("plain.pdf")));
    QVERIFY(window);
    FillEdits(*window, Certificate(QStringLiteral("signer.pfx")),
              QString::fromLatin1(kCertificatePassword), QStringLiteral("Signatur"),
              File(QStringLiteral("signature.png")));
    // The first button is "Ja" and the one after it "Nein", the order that is checked further
    // down.
    window->Presenter->TaskAnswers.enqueue({yes ? kFirstButton : kFirstButton + 1, QString()});
    QFile::remove(File(QStringLiteral("remember.pdf")));  // no question about replacing it
    PressSign(*window, File(QStringLiteral("remember.pdf")));
    QCOMPARE(window->Presenter->TaskRequests.size(), 1);
    const TaskDialogRequest& question = window->Presenter->TaskRequests.front();
    QCOMPARE(question.Instruction, (*window)->Msg(69));
    QCOMPARE(question.Content, (*window)->Msg(70));
    QCOMPARE(question.Footer, (*window)->Msg(71));
    QCOMPARE(question.Buttons, (QStringList{QStringLiteral("Ja"), QStringLiteral("Nein")}));

    // Opened after the signing, to look at the stored keys themselves and not at what AppSettings
    // makes of them.
    QSettings raw(QStringLiteral("Brannock"), QStringLiteral("Tessaly"));
    QCOMPARE(raw.value(QStringLiteral("SaveSignature")).toInt(), yes ? 1 : 0);
    const QStringList strings = {
        QStringLiteral("SignatureFile"),     QStringLiteral("SignaturePassword"),
        QStringLiteral("SignatureLocation"), QStringLiteral("SignatureContact"),
        QStringLiteral("SignatureReason"),   QStringLiteral("SignatureField"),
        QStringLiteral("SignatureImage")};
    // After "Nein" none of the details may be stored; the keys must be absent and not merely
    // empty.
    if (!yes) {
      for (const QString& name : strings) QVERIFY2(!raw.contains(name), qPrintable(name));
      return;
    }
    const AppSettings settings;
    // The values are listed as file, password, location, contact, reason, field and image. They
    // repeat what FillEdits() has put into the page.
    const AppSettings::SignatureDetails expected{Certificate(QStringLiteral("signer.pfx")),
                                                 QString::fromLatin1(kCertificatePassword),
                                                 QStringLiteral("Köln"),
                                                 QStringLiteral("signer@example.invalid"),
                                                 QStringLiteral("Freigabe"),
                                                 QStringLiteral("Signatur"),
                                                 File(QStringLiteral("signature.png"))};
    QVERIFY(settings.signatureDetails() == expected);
    // The password is never stored in clear.
    QVERIFY(raw.contains(QStringLiteral("SignaturePassword")));
    // The raw value is searched, because AppSettings would return the readable password.
    QVERIFY(!raw.value(QStringLiteral("SignaturePassword"))
                 .toString()
                 .contains(QString::fromLatin1(kCertificatePassword)));
  }

  // Four signings in one window: the first stores the details, the second repeats them, and the
  // third and fourth each change the reason and answer the question differently. The list of
  // dialogs is cleared between them so that each step is counted alone.
  void laterSuccessAsksOnlyWhenChanged() {
    RequireTools();
    ProgramFolder folder;
    auto window = OpenSignPage(folder, File(QStringLiteral("plain.pdf")));
    QVERIFY(window);
    FillEdits(*window, Certificate(QStringLiteral("signer.pfx")),
              QString::fromLatin1(kCertificatePassword), QStringLiteral("Signatur"), QString());
    window->Presenter->TaskAnswers.enqueue({kFirstButton, QString()});
    PressSign(*window, File(QStringLiteral("first.pdf")));
    QCOMPARE(window->Presenter->TaskRequests.size(), 1);

    // Identical edits: no question.
    window->Presenter->TaskRequests.clear();
    PressSign(*window, File(QStringLiteral("second.pdf")));
    QVERIFY(QFileInfo::exists(File(QStringLiteral("second.pdf"))));
    // No answer was queued either, so a question appearing here would have had nothing to take.
    QVERIFY(window->Presenter->TaskRequests.isEmpty());

    // Only the reason changed: the question with content 72; "Ja" stores the new reason.
    Workflow(*window)->ReasonEdit()->setText(QStringLiteral("Prüfung"));
    window->Presenter->TaskAnswers.enqueue({kFirstButton, QString()});
    PressSign(*window, File(QStringLiteral("third.pdf")));
    QCOMPARE(window->Presenter->TaskRequests.size(), 1);
    QCOMPARE(window->Presenter->TaskRequests.front().Instruction, (*window)->Msg(69));
    // Text 72 replaces the text 70 of the first question; the instruction and footer stay the
    // same.
    QCOMPARE(window->Presenter->TaskRequests.front().Content, (*window)->Msg(72));
    QCOMPARE(window->Presenter->TaskRequests.front().Footer, (*window)->Msg(71));
    QCOMPARE(AppSettings().signatureReason(), QStringLiteral("Prüfung"));

    // "Nein" keeps the stored details.
    window->Presenter->TaskRequests.clear();
    Workflow(*window)->ReasonEdit()->setText(QStringLiteral("Anders"));
    window->Presenter->TaskAnswers.enqueue({kFirstButton + 1, QString()});
    PressSign(*window, File(QStringLiteral("fourth.pdf")));
    QCOMPARE(window->Presenter->TaskRequests.size(), 1);
    // "Anders" was used for the fourth signature but not stored, so the third answer still stands.
    QCOMPARE(AppSettings().signatureReason(), QStringLiteral("Prüfung"));
    // Declining a change keeps the switch on; it does not turn off remembering altogether.
    QCOMPARE(AppSettings().saveSignature(), std::optional<bool>(true));
  }

  void tileRestoresTheDetails_data() {
    QTest::addColumn<int>("saveSignature");   // -1: never asked
    QTest::addColumn<bool>("plainPassword");  // stored in clear by an earlier version
    QTest::newRow("remembered") << 1 << false;
    QTest::newRow("remembered, password in clear") << 1 << true;
    QTest::newRow("declined") << 0 << false;
    QTest::newRow("never asked") << -1 << false;
  }
  void tileRestoresTheDetails() {
    QFETCH(int, saveSignature);
    QFETCH(bool, plainPassword);
    AppSettings settings;
    const AppSettings::SignatureDetails stored{
        QStringLiteral("/certs/me.pfx"), QStringLiteral("p€ss"),
        QStringLiteral("Bonn"),          QStringLiteral("me@example.invalid"),
        QStringLiteral("Genehmigt"),     QStringLiteral("Unterschrift"),
        QStringLiteral("/images/me.png")};
    // The details are stored in all rows, also where remembering was declined or never asked.
    // Restoring them must therefore depend on the switch and not on whether details are found.
    QVERIFY(settings.setSignatureDetails(stored));
    // Overwrites the protected password with the readable one; restoring must then give the same
    // text as the protected row.
    if (plainPassword) settings.writeString(QStringLiteral("SignaturePassword"), stored.password);
    // For -1 the key is left out altogether, which is a different state from a stored "no".
    if (saveSignature >= 0) settings.setSaveSignature(saveSignature == 1);

    ProgramFolder folder;
    WindowUnderTest window(folder.Path(), QLocale::German, FTemp.get());
    QVERIFY(window->Start());
    // The details are filled in on the way through the tile, so the test has to click it instead
    // of showing the page directly.
    QTest::mouseClick(window->findChild<QWidget*>(QStringLiteral("AdvMetroTileSign")),
                      Qt::LeftButton);
    QCOMPARE(window->VisiblePage(), static_cast<QWidget*>(window->Page(FunctionPageKind::Sign)));
    SignWorkflow* sign = Workflow(window);
    const bool restored = saveSignature == 1;
    // Each edit is either the stored text or empty; a partly restored page fails in one of these
    // lines.
    QCOMPARE(sign->CertificateEdit()->text(), restored ? stored.file : QString());
    QCOMPARE(sign->CertificatePasswordEdit()->text(), restored ? stored.password : QString());
    QCOMPARE(sign->LocationEdit()->text(), restored ? stored.location : QString());
    QCOMPARE(sign->ContactEdit()->text(), restored ? stored.contact : QString());
    QCOMPARE(sign->ReasonEdit()->text(), restored ? stored.reason : QString());
    QCOMPARE(sign->FieldEdit()->text(), restored ? stored.field : QString());
    QCOMPARE(sign->ImageEdit()->text(), restored ? stored.image : QString());
    QCOMPARE(window->SignPlacementPage()->storedRect(),
             restored ? (PlacementRect{10, 10, 107, 107}) : PlacementRect{});
  }

  // ---------------------------------------------------------------- a long action

  void staysResponsiveWhileSigningALargeFile() {
    RequireTools();
    QString large = QStringLiteral("/work/main/build/bench-inputs/pages1000.pdf");
    if (!QFileInfo(large).isFile()) {
      large = File(QStringLiteral("pages1000.pdf"));
      // A thousand pages make the job long enough for the event loop to come round while it runs.
      QVERIFY(MakePdf(large, 1000, false));
    }
    ProgramFolder folder;
    auto window = OpenSignPage(folder, large);
    QVERIFY(window);
    FillEdits(*window, Certificate(QStringLiteral("signer.pfx")),
              QString::fromLatin1(kCertificatePassword), QStringLiteral("Signatur"),
              File(QStringLiteral("signature.png")));
    int firedWhileBusy = 0;
    QTimer timer;
    // With an interval of zero the timer fires whenever the event loop has nothing else to do, so
    // it shows whether the loop is being run at all.
    timer.setInterval(0);
    connect(&timer, &QTimer::timeout, this, [&] {
      // Counts just while the engine is at work; firings before and after the job would prove
      // nothing.
      if ((*window)->Engine().IsBusy()) ++firedWhileBusy;
    });
    timer.start();
    // The team's large file may carry a signature already: then the page asks first.
    const SourceSecurity* security = SourceSecurity::Of(*window->Window);
    QVERIFY(security);
    // The warning comes before the settings question, so its answer has to be queued first.
    if (security->State(FunctionPageKind::Sign).IsSigned())
      window->Presenter->TaskAnswers.enqueue({kFirstButton, QString()});
    window->Presenter->TaskAnswers.enqueue({kFirstButton + 1, QString()});
    const QString output = File(QStringLiteral("large-signed.pdf"));
    PressSign(*window, output);
    timer.stop();
    // A single firing is enough: with the window's thread blocked by the signing there would be
    // none.
    QVERIFY(firedWhileBusy > 0);
    QVERIFY(!(*window)->Page(FunctionPageKind::Sign)->ProgressPanel()->isHidden());
    // The file is checked as well, since staying responsive must not cost a complete and valid
    // signature.
    const ToolRun verdict = Pdfsig(output, QString());
    QVERIFY2(verdict.Output.contains(QStringLiteral("Signature is Valid.")),
             qPrintable(verdict.Output));
    QVERIFY2(verdict.Output.contains(QStringLiteral("Total document signed")),
             qPrintable(verdict.Output));
  }
};

QTEST_MAIN(TestSignWorkflow)
#include "test_sign_workflow.moc"
