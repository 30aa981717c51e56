// The window's small units: version text, edge snapping, file-dialog filters, the
// same-file check and the private temporary folder.
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include "DeadProcess.h"
#include "dialogs/FileDialogRequest.h"
#include "support/SameFile.h"
#include "support/TempFolder.h"
#include "support/VersionText.h"
#include "support/WindowSnap.h"

using namespace tessaly::app;

namespace {

// True when the file opened and took the whole array; a short write compares unequal to the size.
// Opening with WriteOnly empties an existing file first, so a second call on a path replaces its
// contents. The QFile closes as it leaves scope, before the caller looks at the path.
bool WriteFile(const QString& path, const QByteArray& bytes) {
  QFile file(path);
  return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

}  // namespace

// Qt Test runs the private slots as tests. A slot ending in _data fills a table, and the slot of
// the same name without that ending runs once for each row, taking its columns with QFETCH by name
// and type.
class TestWindowSupport : public QObject {
  Q_OBJECT
 private slots:
  void versionText_data() {
    QTest::addColumn<QString>("dotted");
    QTest::addColumn<QString>("text");
    // The first part stands before the dot and the rest are joined without separators: 3, then 0,
    // 1 and 12, gives 3.0112.
    QTest::newRow("four parts") << "3.0.1.12"
                                << "3.0112";
    QTest::newRow("1.2.3.4") << "1.2.3.4"
                             << "1.234";
    // Parts that are absent count as 0, so three parts still give three digits after the dot.
    QTest::newRow("three parts") << "0.1.0"
                                 << "0.100";
    QTest::newRow("two parts") << "2.5"
                               << "2.500";
    QTest::newRow("not numbers") << "x.y"
                                 << "0.000";
    // 70000 does not fit in 16 bits (at most 65535). That part becomes 0 while the others keep
    // their values.
    QTest::newRow("too large for a word") << "70000.1.2.3"
                                          << "0.123";
  }
  void versionText() {
    QFETCH(QString, dotted);
    QFETCH(QString, text);
    QCOMPARE(VersionText(dotted), text);
  }

  void programVersionComesFromTheBuild() {
    // TESSALY_VERSION is a string literal set at compile time, so the expected text follows the
    // build and needs no edit for a new version.
    QCOMPARE(ProgramVersionText(), VersionText(QStringLiteral(TESSALY_VERSION)));
  }

  void snap_data() {
    QTest::addColumn<QPoint>("wanted");
    QTest::addColumn<QPoint>("expected");
    // Screen 0,0 1920x1080; window 800x600.
    QTest::newRow("free") << QPoint(300, 200) << QPoint(300, 200);
    // An offset of 4 or 5 pixels snaps, on either side of the edge, and the next row shows that 6
    // does not. Both axes are settled in one call.
    QTest::newRow("near left and top") << QPoint(4, -5) << QPoint(0, 0);
    QTest::newRow("just too far") << QPoint(6, 6) << QPoint(6, 6);
    // The right-hand snap position is 1920 - 800 = 1120, so 1124 is 4 pixels off. For the bottom
    // it is 1080 - 600 = 480, and 483 is 3 off.
    QTest::newRow("near right") << QPoint(1124, 300) << QPoint(1120, 300);
    QTest::newRow("near bottom") << QPoint(300, 483) << QPoint(300, 480);
    QTest::newRow("past the right edge") << QPoint(1125, 300) << QPoint(1120, 300);
  }
  void snap() {
    QFETCH(QPoint, wanted);
    QFETCH(QPoint, expected);
    QCOMPARE(SnapToScreenEdges(wanted, QSize(800, 600), QRect(0, 0, 1920, 1080)), expected);
  }

  void nameFilters_data() {
    QTest::addColumn<QString>("filter");
    QTest::addColumn<QString>("qt");
    QTest::newRow("pdf") << "PDF|*.pdf"
                         << "PDF (*.pdf)";
    // The input alternates descriptions and patterns, parted by bars. Semicolons between patterns
    // become spaces, and the finished pairs are joined with Qt's double semicolon.
    QTest::newRow("images") << "Alle|*.bmp;*.jpg|BMP|*.bmp"
                            << "Alle (*.bmp *.jpg);;BMP (*.bmp)";
    // A last description without a pattern is dropped and the pairs before it stay.
    QTest::newRow("unpaired") << "PDF|*.pdf|Rest"
                              << "PDF (*.pdf)";
    // Qt reads the patterns from the brackets in a name filter, so brackets in the description
    // itself have to go.
    QTest::newRow("brackets in a description") << "A (b)|*.x"
                                               << "A b (*.x)";
    QTest::newRow("empty") << ""
                           << "";
  }
  void nameFilters() {
    QFETCH(QString, filter);
    QFETCH(QString, qt);
    QCOMPARE(QtNameFilters(filter), qt);
  }

  void sameFile() {
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString source = dir.filePath(QStringLiteral("Source.pdf"));
    QVERIFY(WriteFile(source, "%PDF-1.4\n"));
    // The folder must exist for the path through sub/.. below to resolve.
    QVERIFY(QDir().mkpath(dir.filePath(QStringLiteral("sub"))));
    const QString link = dir.filePath(QStringLiteral("link.pdf"));
    QVERIFY(QFile::link(source, link));
    const QString hard = dir.filePath(QStringLiteral("hard.pdf"));
    // A hard link is a second name for the same inode, with no link to follow, so comparing
    // resolved paths alone would not match it. encodeName gives the bytes the system call needs.
    QCOMPARE(::link(QFile::encodeName(source).constData(), QFile::encodeName(hard).constData()), 0);
    const QString other = dir.filePath(QStringLiteral("other.pdf"));
    // The same bytes as the source, so the check below fails if files are compared by content.
    QVERIFY(WriteFile(other, "%PDF-1.4\n"));

    QVERIFY(IsSameFile(source, source));
    QVERIFY(IsSameFile(source, dir.filePath(QStringLiteral("sub/../Source.pdf"))));
    QVERIFY(IsSameFile(source, link));
    QVERIFY(IsSameFile(hard, source));
    QVERIFY(!IsSameFile(source, other));
    // Letter case is the file system's business: here these are two names.
    QVERIFY(!IsSameFile(source, dir.filePath(QStringLiteral("source.pdf"))));
    QVERIFY(!IsSameFile(source, dir.filePath(QStringLiteral("new.pdf"))));
    QVERIFY(!IsSameFile(source, QString()));
    // A folder link in front of a name that does not exist yet still resolves.
    const QString folderLink = dir.filePath(QStringLiteral("folderlink"));
    QVERIFY(QFile::link(dir.path(), folderLink));
    QVERIFY(IsSameFile(folderLink + QStringLiteral("/Source.pdf"), source));
    // Neither path exists here, so there is no file to compare: the folder part has to be resolved
    // and the last name compared with it.
    QVERIFY(IsSameFile(folderLink + QStringLiteral("/new.pdf"),
                       dir.filePath(QStringLiteral("new.pdf"))));
  }

  void tempFolderIsPrivateAndRemoved() {
    QTemporaryDir parent;
    QString path;
    QString file;
    {
      // The inner block ends the object's life before the last two checks, which look at what its
      // destructor leaves behind.
      TempFolder temp(parent.path());
      QVERIFY(temp.IsValid());
      path = temp.Path();
      // The process id in the name is what lets a later run tell a left-over folder from one in
      // use; staleFoldersArePurged relies on the same pattern.
      QVERIFY(QFileInfo(path).fileName().startsWith(QStringLiteral("tessaly-%1-").arg(::getpid())));
      struct stat status {};
      QCOMPARE(::stat(QFile::encodeName(path).constData(), &status), 0);
      // The mask removes the file type bits. What remains must be access for the owner and none
      // for group or others.
      QCOMPARE(status.st_mode & 0777, 0700u);
      file = temp.MakeTempFileName();
      QVERIFY(QRegularExpression(QStringLiteral("^[0-9a-z]{10}\\.tmp$"))
                  .match(QFileInfo(file).fileName())
                  .hasMatch());
      QCOMPARE(QFileInfo(file).absolutePath(), path);
      // The call creates the file as well as naming it.
      QVERIFY(QFileInfo::exists(file));
      QVERIFY(temp.MakeTempFileName() != file);
      // Gives the file some contents, so the removal is tested on a folder that is not empty.
      QVERIFY(WriteFile(file, "decrypted copy"));
    }
    QVERIFY(!QFileInfo::exists(file));
    QVERIFY(!QFileInfo::exists(path));
  }

  void staleFoldersArePurged() {
    QTemporaryDir parent;
    const QDir dir(parent.path());
    const QString dead = dir.filePath(QStringLiteral("tessaly-%1-abcdefghij").arg(DeadPid()));
    // The parent process started this test and is still running, and its id differs from the
    // test's own, so the folder stands for another live instance.
    const QString alive = dir.filePath(QStringLiteral("tessaly-%1-abcdefghij").arg(::getppid()));
    const QString foreign = dir.filePath(QStringLiteral("other-1-abc"));
    for (const QString& folder : {dead, alive, foreign}) QVERIFY(QDir().mkpath(folder));
    QVERIFY(WriteFile(dead + QStringLiteral("/left.tmp"), "x"));
    // A link named like a stale folder is not followed.
    QTemporaryDir victim;
    QVERIFY(WriteFile(victim.filePath(QStringLiteral("keep")), "x"));
    // The name fits the pattern and carries a dead process id, so the purge does consider it.
    // Following the link would delete the keep file in the victim folder.
    const QString link = dir.filePath(QStringLiteral("tessaly-%1-linklinkli").arg(DeadPid()));
    QVERIFY(QFile::link(victim.path(), link));

    // Constructing the object is what triggers the purge; the checks below need no further call.
    TempFolder temp(parent.path());
    QVERIFY(!QFileInfo::exists(dead));
    QVERIFY(QFileInfo::exists(alive));
    QVERIFY(QFileInfo::exists(foreign));
    QVERIFY(QFileInfo::exists(victim.filePath(QStringLiteral("keep"))));
    QVERIFY(QFileInfo::exists(temp.Path()));
  }

  void randomNamesUseTheAlphabet() {
    // With 36 characters drawn evenly, the chance that a given one is absent from 2000 draws is
    // (35/36)^2000, about 3e-25, so the test does not fail by bad luck.
    const QString name = RandomName(2000);
    QCOMPARE(name.size(), 2000);
    QVERIFY(QRegularExpression(QStringLiteral("^[0-9a-z]+$")).match(name).hasMatch());
    // Every character of the alphabet turns up in 2000 draws.
    for (QChar c : QStringLiteral("0123456789abcdefghijklmnopqrstuvwxyz"))
      QVERIFY(name.contains(c));
  }
};

// Supplies main with a Qt application object. The .moc include after it is needed because a
// Q_OBJECT class is declared in a .cpp file.
QTEST_MAIN(TestWindowSupport)
#include "test_window_support.moc"
