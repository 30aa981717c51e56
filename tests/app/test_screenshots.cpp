// Pictures of every page of the window in German and English. Each picture must be the
// whole window and show more than a blank area. With TESSALY_SCREENSHOT_DIR set (see
// tools/screenshots.sh) the pictures are kept there as <language>-<page>.png.
#include <QLabel>
#include <QPainter>
#include <QtTest>

#include "WindowTestSupport.h"
#include "dialogs/TaskDialog.h"
#include "facade/DovudiPDFLibrary1112.h"
#include "placement/PlacementPage.h"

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
    for (const auto& [kind, name] : pages) {
      window->ShowFunctionPage(kind);
      window.Presenter->FileAnswers.enqueue(sample);
      window->ChooseSourceDocument(kind);
      QVERIFY(!window->Page(kind)->PreviewImage()->pixmap().isNull());
      shoot(name);
    }
    // The completion panel, once.
    window->Page(FunctionPageKind::Info)->ProgressPanel()->show();
    shoot(QStringLiteral("info-done"));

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
};

QTEST_MAIN(TestScreenshots)
#include "test_screenshots.moc"
