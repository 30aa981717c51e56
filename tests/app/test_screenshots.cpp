// Pictures of every page of the window in German and English. Each picture must be the
// whole window and show more than a blank area. Each function page is shown with a chosen
// source, its preview and its security line (protect: an encrypted source, information: a
// signed one when the certificate script can run), the details of that line, and one page
// with the before/after pictures of a finished action. With TESSALY_SCREENSHOT_DIR set (see
// tools/screenshots.sh) the pictures are kept there as <language>-<page>.png.
#include <QLabel>
#include <QPainter>
#include <QProcess>
#include <QtTest>

#include "WindowTestSupport.h"
#include "dialogs/TaskDialog.h"
#include "facade/DovudiPDFLibrary1112.h"
#include "placement/PlacementPage.h"
#include "workflows/ResultPreview.h"
#include "workflows/SourceSecurity.h"

using namespace tessaly::app;

namespace {

// Distinct colours in a picture, counted up to `enough`.
int ColourCount(const QImage& image, int enough) {
  QSet<QRgb> colours;
  for (int y = 0; y < image.height() && colours.size() < enough; y += 3) {
    for (int x = 0; x < image.width() && colours.size() < enough; x += 3)
      colours.insert(image.pixel(x, y));
  }
  return int(colours.size());
}

// A letter page with the sample image drawn on it.
bool MakeSamplePdf(const QString& path, const QString& image) {
  tessaly::TDovudiPDFLibrary1112 pdf;
  if (pdf.AddImageFromFile(image.toStdU16String(), 6) == 0) return false;
  for (int row = 0; row < 5; ++row) {
    if (pdf.DrawImage(72, 720 - row * 130, 468, 110) != 1) return false;
  }
  return pdf.SaveToFile(path.toStdU16String()) == 1;
}

constexpr char kUserPassword[] = "Lesen-2026";

// The sample encrypted with AES-256 for opening and printing only.
bool MakeEncryptedSample(const QString& sample, const QString& path) {
  tessaly::TDovudiPDFLibrary1112 pdf;
  const int32_t permissions = pdf.EncodePermissions(1, 0, 0, 0, 0, 1, 0, 1);
  return pdf.EncryptFile(sample.toStdU16String(), path.toStdU16String(), u"Besitzer-2026",
                         QString::fromLatin1(kUserPassword).toStdU16String(), 4,
                         permissions) == 1;
}

// The sample with the image stamped once more, large, across the middle of the page.
bool MakeStampedSample(const QString& sample, const QString& image, const QString& path) {
  tessaly::TDovudiPDFLibrary1112 pdf;
  if (pdf.LoadFromFile(sample.toStdU16String(), u"") != 1) return false;
  if (pdf.AddImageFromFile(image.toStdU16String(), 6) == 0) return false;
  if (pdf.DrawImage(106, 520, 400, 150) != 1) return false;
  return pdf.SaveToFile(path.toStdU16String()) == 1;
}

// The sample signed with the test certificate, made by the team's certificate script into
// `folder`; false when openssl or the script is missing.
bool MakeSignedSample(const QString& sample, const QString& folder, const QString& path) {
  const QString script = QStringLiteral(TESSALY_SOURCE_DIR "/tests/support/make-certificates.sh");
  if (!QFileInfo::exists(script) ||
      QStandardPaths::findExecutable(QStringLiteral("openssl")).isEmpty())
    return false;
  QProcess fixtures;
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  environment.insert(QStringLiteral("HOME"), folder);
  fixtures.setProcessEnvironment(environment);
  fixtures.start(QStringLiteral("sh"), {script, folder + QStringLiteral("/pfx")});
  if (!fixtures.waitForFinished(300000) || fixtures.exitCode() != 0) return false;
  tessaly::TDovudiPDFLibrary1112 pdf;
  const int32_t process = pdf.NewSignProcessFromFile(sample.toStdU16String(), u"");
  if (process == 0) return false;
  const QString pfx = folder + QStringLiteral("/pfx/signer.pfx");
  pdf.SetSignProcessPFXFromFile(process, pfx.toStdU16String(), u"secret");
  pdf.SetSignProcessField(process, u"Signature1");
  pdf.EndSignProcessToFile(process, path.toStdU16String());
  const bool signedOkay = pdf.GetSignProcessResult(process) == 1;
  pdf.ReleaseSignProcess(process);
  return signedOkay;
}

bool MakeSampleImage(const QString& path) {
  QImage image(160, 60, QImage::Format_ARGB32);
  image.fill(Qt::transparent);
  QPainter painter(&image);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(QPen(QColor(43, 123, 213), 3));
  painter.drawRoundedRect(QRectF(2, 2, 156, 56), 8, 8);
  painter.drawText(image.rect(), Qt::AlignCenter, QStringLiteral("Tessaly"));
  painter.end();
  return image.save(path, "PNG");
}

}  // namespace

class TestScreenshots : public QObject {
  Q_OBJECT
 private slots:
  void initTestCase() {
    QStandardPaths::setTestModeEnabled(true);
    ClearSettings();
    QVERIFY(FFiles.isValid());
    QVERIFY(MakeSampleImage(FFiles.filePath(QStringLiteral("image.png"))));
    QVERIFY(MakeSamplePdf(FFiles.filePath(QStringLiteral("sample.pdf")),
                          FFiles.filePath(QStringLiteral("image.png"))));
    QVERIFY(MakeEncryptedSample(FFiles.filePath(QStringLiteral("sample.pdf")),
                                FFiles.filePath(QStringLiteral("encrypted.pdf"))));
    QVERIFY(MakeStampedSample(FFiles.filePath(QStringLiteral("sample.pdf")),
                              FFiles.filePath(QStringLiteral("image.png")),
                              FFiles.filePath(QStringLiteral("stamped.pdf"))));
    FSigned = MakeSignedSample(FFiles.filePath(QStringLiteral("sample.pdf")), FFiles.path(),
                               FFiles.filePath(QStringLiteral("signed.pdf")));
    FTarget = qEnvironmentVariable("TESSALY_SCREENSHOT_DIR");
    if (FTarget.isEmpty()) FTarget = FFiles.filePath(QStringLiteral("pictures"));
    QVERIFY(QDir().mkpath(FTarget));
  }

  void pages_data() {
    QTest::addColumn<QString>("language");
    for (const char* language : {"de", "en"}) QTest::newRow(language) << language;
  }
  void pages() {
    QFETCH(QString, language);
    WindowUnderTest window(QStringLiteral(TESSALY_APP_DIR));
    QVERIFY(window->Start());
    QVERIFY(window->SetLanguage(language));
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.Window.get()));

    const QString sample = FFiles.filePath(QStringLiteral("sample.pdf"));
    const QString image = FFiles.filePath(QStringLiteral("image.png"));
    const auto shoot = [&](const QString& page) {
      QCoreApplication::processEvents();
      const QImage picture = window->grab().toImage();
      QCOMPARE(picture.deviceIndependentSize().toSize(), QSize(800, 600));
      QVERIFY2(ColourCount(picture, 50) >= 50, qPrintable(page));
      const QString path =
          FTarget + QLatin1Char('/') + language + QLatin1Char('-') + page + QStringLiteral(".png");
      QVERIFY(picture.save(path, "PNG"));
    };

    shoot(QStringLiteral("main"));
    const QPair<FunctionPageKind, QString> pages[] = {
        {FunctionPageKind::Encrypt, QStringLiteral("protect")},
        {FunctionPageKind::Sign, QStringLiteral("sign")},
        {FunctionPageKind::Watermark, QStringLiteral("watermark")},
        {FunctionPageKind::Info, QStringLiteral("info")}};
    const SourceSecurity* security = SourceSecurity::Of(*window.Window);
    QVERIFY(security);
    for (const auto& [kind, name] : pages) {
      window->ShowFunctionPage(kind);
      QString source = sample;
      if (kind == FunctionPageKind::Encrypt) {
        source = FFiles.filePath(QStringLiteral("encrypted.pdf"));
        window.Presenter->TaskAnswers.enqueue({kFirstButton, QString::fromLatin1(kUserPassword)});
      }
      if (kind == FunctionPageKind::Info && FSigned)
        source = FFiles.filePath(QStringLiteral("signed.pdf"));
      window.Presenter->FileAnswers.enqueue(source);
      window->ChooseSourceDocument(kind);
      QVERIFY(!window->Page(kind)->PreviewImage()->pixmap().isNull());
      QLabel* line = security->Line(kind);
      QVERIFY(line->isVisible());
      QVERIFY(!line->text().isEmpty());
      shoot(name);
      // The line's details, as its tooltip shows them.
      QLabel details(line->toolTip());
      details.setTextFormat(Qt::PlainText);
      details.setMargin(6);
      details.setStyleSheet(
          QStringLiteral("QLabel { background: #ffffe1; border: 1px solid #767676; }"));
      details.adjustSize();
      const QString detailsPath = FTarget + QLatin1Char('/') + language + QLatin1Char('-') +
                                  name + QStringLiteral("-security.png");
      QVERIFY(details.grab().toImage().save(detailsPath, "PNG"));
    }
    // Each page after its action: the completion panel with the before/after pictures of
    // a result of that kind (an encrypted copy, a stamped copy, the same pages).
    struct Done {
      FunctionPageKind Kind;
      QString Name, Result, Password;
    };
    const Done done[] = {
        {FunctionPageKind::Encrypt, QStringLiteral("protect-done"),
         FFiles.filePath(QStringLiteral("encrypted.pdf")), QString::fromLatin1(kUserPassword)},
        {FunctionPageKind::Sign, QStringLiteral("sign-done"),
         FFiles.filePath(QStringLiteral("stamped.pdf")), QString()},
        {FunctionPageKind::Watermark, QStringLiteral("watermark-done"),
         FFiles.filePath(QStringLiteral("stamped.pdf")), QString()},
        {FunctionPageKind::Info, QStringLiteral("info-done"), sample, QString()}};
    for (const Done& page : done) {
      window->ShowFunctionPage(page.Kind);
      window->Page(page.Kind)->ProgressPanel()->show();
      window->Page(page.Kind)->ProgressPanel()->raise();  // as the actions show it, over the options
      QVERIFY(ShowResultPreview(*window.Window, page.Kind, page.Result, page.Password));
      QVERIFY(!ResultPreview::Of(*window.Window)->After(page.Kind).isNull());
      shoot(page.Name);
    }

    const QPair<PlacementPage*, QString> placements[] = {
        {window->SignPlacementPage(), QStringLiteral("sign-placement")},
        {window->WatermarkPlacementPage(), QStringLiteral("watermark-placement")}};
    for (const auto& [placement, name] : placements) {
      QCOMPARE(placement->open(sample, QString(), image), PlacementOutcome::Filled);
      window->HideAllPages();
      placement->show();
      shoot(name);
    }

    // The error dialog and the password prompt with the texts of the message table.
    const TaskDialogRequest dialogs[] = {
        {QStringLiteral("Tessaly"), window->Msg(9),
         window->Msg(10) + QStringLiteral("/home/user/Report.pdf") + window->Msg(11), QString(),
         window->findChild<QObject*>(QStringLiteral("AdvMetroTaskDialogError"))
             ->property("CustomButtons")
             .toStringList(),
         false},
        {QStringLiteral("Tessaly"), window->Msg(22), window->Msg(23), window->Msg(24),
         window->findChild<QObject*>(QStringLiteral("AdvInputMetroTaskDialogInput"))
             ->property("CustomButtons")
             .toStringList(),
         true}};
    const QString dialogNames[] = {QStringLiteral("dialog-error"),
                                   QStringLiteral("dialog-password")};
    for (int i = 0; i < 2; ++i) {
      TaskDialog dialog(dialogs[i], window.Window.get());
      dialog.open();
      QVERIFY(QTest::qWaitForWindowExposed(&dialog));
      QCoreApplication::processEvents();
      const QImage picture = dialog.grab().toImage();
      QVERIFY(picture.width() >= TaskDialog::kMinimumWidth);
      QVERIFY(picture.save(FTarget + QLatin1Char('/') + language + QLatin1Char('-') +
                               dialogNames[i] + QStringLiteral(".png"),
                           "PNG"));
      dialog.reject();
    }
  }

 private:
  QTemporaryDir FFiles;
  QString FTarget;
  bool FSigned = false;
};

QTEST_MAIN(TestScreenshots)
#include "test_screenshots.moc"
