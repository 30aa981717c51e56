// The program itself: started on the offscreen platform, its private temporary folder
// exists while it runs and is gone after it ends on SIGTERM or SIGINT; a folder left by
// a run that died is removed at the next start.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QProcess>
#include <QtTest>

#include "DeadProcess.h"

namespace {

QString TempFolderOf(const QString& tmp, qint64 pid) {
  const QStringList found = QDir(tmp).entryList({QStringLiteral("tessaly-%1-*").arg(pid)},
                                                QDir::Dirs | QDir::NoDotAndDotDot);
  return found.isEmpty() ? QString() : QDir(tmp).filePath(found.front());
}

}  // namespace

class TestProgramExit : public QObject {
  Q_OBJECT
 private slots:
  void temporaryFolderGoesAtTheEnd_data() {
    QTest::addColumn<int>("signalNumber");
    QTest::newRow("SIGTERM") << int(SIGTERM);
    QTest::newRow("SIGINT") << int(SIGINT);
  }
  void temporaryFolderGoesAtTheEnd() {
    QFETCH(int, signalNumber);
    QTemporaryDir tmp;
    QTemporaryDir home;
    const QString stale =
        QDir(tmp.path()).filePath(QStringLiteral("tessaly-%1-0123456789").arg(DeadPid()));
    QVERIFY(QDir().mkpath(stale));

    QProcess program;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    environment.insert(QStringLiteral("TMPDIR"), tmp.path());
    environment.insert(QStringLiteral("HOME"), home.path());
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral(".config")));
    environment.insert(QStringLiteral("XDG_DATA_HOME"),
                       home.filePath(QStringLiteral(".local/share")));
    program.setProcessEnvironment(environment);
    program.setProcessChannelMode(QProcess::ForwardedChannels);
    program.start(QStringLiteral(TESSALY_APP_DIR "/tessaly"), {});
    QVERIFY(program.waitForStarted());
    const qint64 pid = program.processId();
    // The folder exists once the program has started; the stale one is gone by then.
    QTRY_VERIFY_WITH_TIMEOUT(!TempFolderOf(tmp.path(), pid).isEmpty(), 60000);
    const QString folder = TempFolderOf(tmp.path(), pid);
    QVERIFY(!QFileInfo::exists(stale));
    QVERIFY(QFile(folder + QStringLiteral("/left.tmp")).open(QIODevice::WriteOnly));

    QCOMPARE(::kill(pid_t(pid), signalNumber), 0);
    QVERIFY(program.waitForFinished(60000));
    QCOMPARE(program.exitStatus(), QProcess::NormalExit);
    QCOMPARE(program.exitCode(), 0);
    QVERIFY(!QFileInfo::exists(folder));
  }
};

QTEST_MAIN(TestProgramExit)
#include "test_program_exit.moc"
