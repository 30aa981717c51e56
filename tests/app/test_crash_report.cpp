// Crash reports: the report file, the report a fatal signal leaves, and the offer with
// the texts of the message table.
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QtTest>

#include "WindowTestSupport.h"
#include "crash/CrashHandler.h"
#include "crash/CrashReport.h"

using namespace tessaly::app;

namespace {

// Reports are produced in temporary folders, either by a direct call or by a forked child that
// dies of a real signal, and are then read back from disk. The offer is driven through a
// CrashHandler attached to a started window. That window's ScriptedPresenter hands out queued
// answers in the order the dialogs open, so a test queues them before it calls the handler, and
// afterwards checks the recorded requests.
QString ReadAll(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

}  // namespace

class TestCrashReport : public QObject {
  Q_OBJECT
 private slots:
  void initTestCase() { QStandardPaths::setTestModeEnabled(true); }
  // Runs before each test function and each data row, so a CrashReportMailTo stored by one row
  // cannot add a button to a later offer.
  void init() { ClearSettings(); }

  void reportFile() {
    QTemporaryDir dir;
    const QString folder = dir.filePath(QStringLiteral("app/data"));
    // Neither app nor app/data exists yet, so a returned path means both levels were created.
    const QString path = WriteCrashReport(folder, QStringLiteral("unhandled exception"),
                                          QStringLiteral("bad_alloc"));
    QVERIFY(!path.isEmpty());
    QVERIFY(QFileInfo(path).fileName().startsWith(QStringLiteral("crash-")));
    const QString text = ReadAll(path);
    QVERIFY(text.contains(QStringLiteral("Cause: unhandled exception")));
    QVERIFY(text.contains(QStringLiteral("bad_alloc")));
    QVERIFY(text.contains(QStringLiteral("Tessaly ")));
    struct stat status {};
    QCOMPARE(::stat(QFile::encodeName(path).constData(), &status), 0);
    // The mask drops the file type bits that st_mode also carries: 0100600 becomes 0600, readable
    // and writable by the owner alone.
    QCOMPARE(status.st_mode & 0777, 0600u);
    // A report written by a direct call is not pending, unlike one that a fatal signal leaves.
    QVERIFY(PendingCrashReports(folder).isEmpty());
  }

  void fatalSignalLeavesAPendingReport_data() {
    QTest::addColumn<int>("signalNumber");
    QTest::newRow("segmentation fault") << int(SIGSEGV);
    QTest::newRow("abort") << int(SIGABRT);
    QTest::newRow("floating point") << int(SIGFPE);
  }
  void fatalSignalLeavesAPendingReport() {
    QFETCH(int, signalNumber);
    QTemporaryDir dir;
    // The signal has to end a process of its own, or it would end the test run.
    const pid_t child = ::fork();
    QVERIFY(child >= 0);
    if (child == 0) {
      // Installed in the child alone, so the test process keeps its own signal handling.
      InstallFatalSignalReports(dir.path());
      ::raise(signalNumber);
      ::_exit(0);  // not reached: the signal ends the child
    }
    int status = 0;
    // Blocks until the child is gone, so the folder is read only after the report has been
    // written.
    QCOMPARE(::waitpid(child, &status, 0), child);
    // The signal takes its normal course after the report.
    QVERIFY(WIFSIGNALED(status));
    QCOMPARE(WTERMSIG(status), signalNumber);
    const QStringList pending = PendingCrashReports(dir.path());
    QCOMPARE(pending.size(), 1);
    const QString text = ReadAll(pending.front());
    QVERIFY(text.contains(QStringLiteral("Cause: fatal signal %1").arg(signalNumber)));
    QVERIFY(text.contains(QStringLiteral("Stack:")));
    // Marking returns the report's path, now under a crash- name, and takes it off the pending
    // list.
    const QString offered = MarkCrashReportOffered(pending.front());
    QVERIFY(QFileInfo(offered).fileName().startsWith(QStringLiteral("crash-")));
    QVERIFY(PendingCrashReports(dir.path()).isEmpty());
  }

  void offerUsesTheMessageTable_data() {
    QTest::addColumn<QString>("mailTo");
    QTest::addColumn<QList<int>>("buttons");
    // The numbers are message table entries in button order. A recipient puts entry 50 in front
    // and moves the others up by one.
    QTest::newRow("no recipient configured") << "" << QList<int>{51, 53, 54, 55, 56};
    QTest::newRow("recipient configured")
        << "reports@example.org" << QList<int>{50, 51, 53, 54, 55, 56};
  }
  void offerUsesTheMessageTable() {
    QFETCH(QString, mailTo);
    QFETCH(QList<int>, buttons);
    if (!mailTo.isEmpty()) AppSettings().writeString(QStringLiteral("CrashReportMailTo"), mailTo);
    QTemporaryDir reports;
    ProgramFolder folder;
    WindowUnderTest window(folder.Path());
    QVERIFY(window->Start());
    QVERIFY(window->SetLanguage(QStringLiteral("en")));
    CrashHandler handler(reports.path());
    handler.Attach(window.Window.get());

    // Positions among the buttons: show is 1 and proceed 2 without a recipient, 2 and 3 with one.
    const int show = buttons.indexOf(53);
    const int proceed = buttons.indexOf(54);
    ScriptedPresenter& presenter = *window.Presenter;
    // Sending and showing both lead back to the offer, so three answers are used up without a
    // recipient and four with one.
    if (!mailTo.isEmpty()) presenter.TaskAnswers.enqueue({kFirstButton, {}});  // send
    presenter.TaskAnswers.enqueue({kFirstButton + show, {}});
    presenter.TaskAnswers.enqueue({kFirstButton, {}});  // the report's own window
    presenter.TaskAnswers.enqueue({kFirstButton + proceed, {}});
    QCOMPARE(handler.HandleException(QStringLiteral("std::bad_alloc")),
             CrashHandler::Choice::Continue);

    const TaskDialogRequest& offer = presenter.TaskRequests.front();
    QStringList captions;
    for (int entry : buttons) captions << window->Msg(entry);
    QCOMPARE(offer.Buttons, captions);
    QCOMPARE(offer.Instruction, window->Msg(48));
    QCOMPARE(offer.Content, QStringLiteral("std::bad_alloc"));
    const QString report = offer.Footer;
    QVERIFY(QFileInfo(report).absolutePath() == QFileInfo(reports.path()).absoluteFilePath());
    // "Show" shows the report itself, as plain text.
    const TaskDialogRequest& shown = presenter.TaskRequests[mailTo.isEmpty() ? 1 : 2];
    // Request 0 is the first offer. With a recipient, request 1 is the offer repeated after
    // sending, which moves the report's window from 1 to 2.
    QCOMPARE(shown.Content, ReadAll(report));
    if (mailTo.isEmpty()) {
      QVERIFY(presenter.OpenedUrls.isEmpty());
    } else {
      QCOMPARE(presenter.OpenedUrls.size(), 1);
      const QUrl mail = presenter.OpenedUrls.front();
      QCOMPARE(mail.scheme(), QStringLiteral("mailto"));
      QCOMPARE(mail.path(), mailTo);
      QCOMPARE(QUrlQuery(mail).queryItemValue(QStringLiteral("subject"), QUrl::FullyDecoded),
               window->Msg(47));
    }
    // Closing the offer, or the close button, ends the program.
    presenter.TaskAnswers.enqueue({0, {}});
    QCOMPARE(handler.OfferReport(report, QString()), CrashHandler::Choice::Close);
    // The last button is entry 56 in both rows, at index 4 or 5.
    presenter.TaskAnswers.enqueue({kFirstButton + int(buttons.size()) - 1, {}});
    QCOMPARE(handler.OfferReport(report, QString()), CrashHandler::Choice::Close);
  }

  void savingACopy() {
    QTemporaryDir reports;
    ProgramFolder folder;
    WindowUnderTest window(folder.Path());
    QVERIFY(window->Start());
    CrashHandler handler(reports.path());
    handler.Attach(window.Window.get());
    const QString report =
        WriteCrashReport(reports.path(), QStringLiteral("test"), QStringLiteral("details"));
    const QString copy = reports.filePath(QStringLiteral("copy.txt"));
    // No recipient is stored here, so button 0 is entry 51 and button 2 is entry 54.
    window.Presenter->TaskAnswers.enqueue({kFirstButton, {}});  // save
    window.Presenter->FileAnswers.enqueue(copy);
    window.Presenter->TaskAnswers.enqueue({kFirstButton + 2, {}});  // continue
    QCOMPARE(handler.OfferReport(report, QString()), CrashHandler::Choice::Continue);
    QCOMPARE(ReadAll(copy), ReadAll(report));
  }

  void earlierCrashIsOfferedAtStart() {
    QTemporaryDir reports;
    const pid_t child = ::fork();
    QVERIFY(child >= 0);
    if (child == 0) {
      InstallFatalSignalReports(reports.path());
      ::raise(SIGBUS);
      ::_exit(0);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    ProgramFolder folder;
    WindowUnderTest window(folder.Path());
    QVERIFY(window->Start());
    window->show();
    CrashHandler handler(reports.path());
    // Queued before Attach, because attaching is what brings up the offer.
    window.Presenter->TaskAnswers.enqueue({kFirstButton + 2, {}});  // continue
    handler.Attach(window.Window.get());
    // Keeps the event loop running until the offer appears, since it need not be there when Attach
    // returns.
    QTRY_COMPARE(window.Presenter->TaskRequests.size(), 1);
    QVERIFY(PendingCrashReports(reports.path()).isEmpty());
    QVERIFY(window->isVisible());
  }
};

// Supplies a main with the QApplication that widgets need. The moc output is included below
// because the Q_OBJECT class is defined in this source file.
QTEST_MAIN(TestCrashReport)
#include "test_crash_report.moc"
