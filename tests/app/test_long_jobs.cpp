// A long job shows how far it is in the status line, and its cancel stops it and leaves
// no output behind: the watermark and the protection of a 1,000-page document.
#include <QCheckBox>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QtTest>

#include "HandWrittenPdf.h"
#include "HeldJob.h"
#include "WindowTestSupport.h"
#include "engine/EngineRunner.h"
#include "facade/DovudiPDFLibrary1112.h"
#include "support/TempFolder.h"
#include "window/ClickableLabel.h"
#include "window/FunctionPage.h"
#include "workflows/LanguageText.h"

using namespace tessaly::app;

class TestLongJobs : public QObject {
  Q_OBJECT
 private slots:
  void initTestCase() { QStandardPaths::setTestModeEnabled(true); }
  void init() { ClearSettings(); }

  void cancelLeavesNothing_data() {
    QTest::addColumn<bool>("cancel");
    QTest::newRow("cancelled") << true;
    QTest::newRow("to the end") << false;
  }
  void cancelLeavesNothing() {
    QFETCH(bool, cancel);
    QTemporaryDir files;
    const QString source = files.filePath(QStringLiteral("thousand.pdf"));
    QFile pdf(source);
    QVERIFY(pdf.open(QIODevice::WriteOnly));
    pdf.write(HandWrittenPages(1000));
    pdf.close();
    const QString image = files.filePath(QStringLiteral("red.png"));
    QImage red(40, 40, QImage::Format_RGB32);
    red.fill(Qt::red);
    QVERIFY(red.save(image));

    ProgramFolder folder;
    WindowUnderTest window(folder.Path());
    QVERIFY(window->Start());
    window->show();
    window->ShowFunctionPage(FunctionPageKind::Watermark);
    window->OpenSourceFile(FunctionPageKind::Watermark, source);
    FunctionPage* page = window->Page(FunctionPageKind::Watermark);
    QVERIFY(page->ActionButton()->isEnabled());
    page->findChild<QLineEdit*>(QStringLiteral("CurvyEditWatermarkImage"))->setText(image);
    // Behind the content: every page is captured and rebuilt, the longer kind of job.
    page->findChild<QCheckBox*>(QStringLiteral("RzCheckBoxWatermarkImageBackground"))
        ->setChecked(true);

    const QString output = files.filePath(QStringLiteral("stamped.pdf"));
    window.Presenter->FileAnswers.enqueue(output);
    window.Presenter->TaskAnswers.enqueue({kFirstButton + 1, QString()});  // settings: "Nein"
    // The job waits after its second page until the window's status line has been read
    // (and, in the first case, its cancel link clicked).
    QString line;
    bool cancelShown = false;
    HeldJob held(*window.Window, 2, [&] {
      window->ShowProgress();  // as the status line's timer does
      line = window->ProgressLabel()->text();
      cancelShown = window->CancelLink()->isVisible();
      if (cancel) window->CancelLink()->click();
    });
    page->ActionButton()->click();

    QVERIFY(held.Acted());
    QVERIFY(cancelShown);
    const QString pages = LanguageText(*window.Window, QStringLiteral("TextBusyPages"));
    QCOMPARE(line, pages.arg(QLocale().toString(2), QLocale().toString(1000)));
    // Cancelled after page 2: the job stopped before page 3.
    QCOMPARE(int(held.LastDone()), cancel ? 2 : 1000);
    QCOMPARE(QFileInfo::exists(output), !cancel);
    QCOMPARE(page->ProgressPanel()->isHidden(), cancel);
    // No message for the user's own cancel; the status line is quiet again.
    if (cancel) QVERIFY(window.Presenter->TaskRequests.isEmpty());
    QVERIFY(!window->CancelLink()->isVisible());
    QVERIFY(!window->Progress().Cancellable());
    QVERIFY(QDir(files.path()).entryList(QDir::Files).size() == (cancel ? 2 : 3));
  }

  // Protecting counts in percent; its cancel leaves no output, no temporary file, and an
  // existing file the user agreed to replace as it was.
  void protectCancelLeavesNothing_data() {
    QTest::addColumn<bool>("cancel");
    QTest::addColumn<bool>("replacing");
    // An encrypted source is decrypted into a temporary copy first: held (and cancelled)
    // there.
    QTest::addColumn<bool>("encrypted");
    QTest::newRow("cancelled, new file") << true << false << false;
    QTest::newRow("cancelled, replacing") << true << true << false;
    QTest::newRow("cancelled while decrypting") << true << false << true;
    QTest::newRow("to the end, replacing") << false << true << false;
    QTest::newRow("to the end, encrypted source") << false << false << true;
  }
  void protectCancelLeavesNothing() {
    QFETCH(bool, cancel);
    QFETCH(bool, replacing);
    QFETCH(bool, encrypted);
    QTemporaryDir files;
    QString source = files.filePath(QStringLiteral("thousand.pdf"));
    QFile pdf(source);
    QVERIFY(pdf.open(QIODevice::WriteOnly));
    pdf.write(HandWrittenPages(1000));
    pdf.close();
    if (encrypted) {
      const QString plain = source;
      source = files.filePath(QStringLiteral("locked.pdf"));
      tessaly::TDovudiPDFLibrary1112 engine;
      QCOMPARE(engine.EncryptFile(plain.toStdU16String(), source.toStdU16String(), u"old-owner",
                                  u"", 4, engine.EncodePermissions(1, 1, 1, 1, 1, 1, 1, 1)),
               1);
      QVERIFY(QFile::remove(plain));
    }
    const QString output = files.filePath(QStringLiteral("protected.pdf"));
    const QByteArray oldBytes("the file that was there");
    if (replacing) {
      QFile old(output);
      QVERIFY(old.open(QIODevice::WriteOnly));
      old.write(oldBytes);
    }

    // The window's own temporary folder, where a decrypted copy goes.
    QTemporaryDir temporaries;
    TempFolder temp(temporaries.path());
    QVERIFY(temp.IsValid());
    ProgramFolder folder;
    WindowUnderTest window(folder.Path(), QLocale::German, &temp);
    QVERIFY(window->Start());
    window->show();
    window->ShowFunctionPage(FunctionPageKind::Encrypt);
    window->OpenSourceFile(FunctionPageKind::Encrypt, source);
    FunctionPage* page = window->Page(FunctionPageKind::Encrypt);
    QVERIFY(page->ActionButton()->isEnabled());
    window.Presenter->TaskRequests.clear();
    page->findChild<QLineEdit*>(QStringLiteral("CurvyEditEncryptMaster"))
        ->setText(QStringLiteral("owner"));
    window.Presenter->FileAnswers.enqueue(output);
    if (replacing) window.Presenter->TaskAnswers.enqueue({kFirstButton, QString()});  // "Ja"

    // The job waits at its first report of 10 % or more until the status line was read.
    QString line;
    bool cancelShown = false;
    HeldJob held(*window.Window, 10, [&] {
      window->ShowProgress();  // as the status line's timer does
      line = window->ProgressLabel()->text();
      cancelShown = window->CancelLink()->isVisible();
      if (cancel) window->CancelLink()->click();
    });
    page->ActionButton()->click();
    const int64_t shownDone = held.HeldDone();

    QVERIFY(held.Acted());
    QVERIFY(cancelShown);
    QVERIFY(shownDone < 100);
    QCOMPARE(line, LanguageText(*window.Window, QStringLiteral("TextBusyPercent"))
                       .arg(QLocale().toString(qlonglong(shownDone))));
    // Cancelled: no report after the one that was held.
    QCOMPARE(int(held.LastDone()), cancel ? int(shownDone) : 100);
    QFile result(output);
    if (cancel && !replacing) {
      QVERIFY(!result.exists());
    } else {
      QVERIFY(result.open(QIODevice::ReadOnly));
      const QByteArray written = result.readAll();
      if (cancel)
        QCOMPARE(written, oldBytes);
      else
        QVERIFY(written.startsWith("%PDF-") && written.contains("/Encrypt"));
    }
    QCOMPARE(page->ProgressPanel()->isHidden(), cancel);
    // No message for the user's own cancel (only the replace question was asked).
    QCOMPARE(window.Presenter->TaskRequests.size(), replacing ? 1 : 0);
    QVERIFY(!window->CancelLink()->isVisible());
    QVERIFY(!window->Progress().Cancellable());
    // No temporary file beside the target.
    QCOMPARE(QDir(files.path()).entryList(QDir::Files | QDir::Hidden).size(),
             (cancel && !replacing) ? 1 : 2);
    // The decrypted copy stays for another run only after a finished one.
    QCOMPARE(window->TmpFileList.isEmpty(), cancel || !encrypted);
    for (const QString& copy : window->TmpFileList) QVERIFY(QFileInfo::exists(copy));
    if (cancel) QVERIFY(QDir(temp.Path()).entryList(QDir::Files | QDir::Hidden).isEmpty());
  }

  void statusLineCounts_data() {
    QTest::addColumn<QString>("code");
    QTest::addColumn<bool>("percent");
    QTest::addColumn<QString>("shown");
    QTest::newRow("pages de") << "de" << false << "Seite 7 von 12";
    QTest::newRow("pages en") << "en" << false << "Page 7 of 12";
    QTest::newRow("percent de") << "de" << true << "7 %";
    QTest::newRow("percent en") << "en" << true << "7%";
  }
  void statusLineCounts() {
    QFETCH(QString, code);
    QFETCH(bool, percent);
    QFETCH(QString, shown);
    ProgramFolder folder;
    WindowUnderTest window(folder.Path());
    QVERIFY(window->Start());
    QVERIFY(window->SetLanguage(code));
    window->Progress().Report(7, percent ? 100 : 12,
                              percent ? JobProgress::Unit::Percent : JobProgress::Unit::Pages);
    window->ShowProgress();
    QCOMPARE(window->ProgressLabel()->text(), shown);
    QCOMPARE(window->findChild<QProgressBar*>(QStringLiteral("ProgressBarBusy"))->maximum(),
             percent ? 100 : 12);
  }
};

QTEST_MAIN(TestLongJobs)
#include "test_long_jobs.moc"
