// The update description, the order of versions, the addresses the program may fetch
// from, and how the update settings are stored.
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include "settings/AppSettings.h"
#include "update/UpdateInfo.h"
#include "update/UpdateSettings.h"

class TestUpdateInfo : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() { QStandardPaths::setTestModeEnabled(true); }

  void parseDescription_data() {
    QTest::addColumn<QByteArray>("description");
    QTest::addColumn<QString>("netVersion");
    QTest::addColumn<QString>("netVersionSize");

    QTest::newRow("block") << QByteArray("[data full]\nVersion=2.014\nSize=1234\n") << "2.014"
                           << "1234";
    QTest::newRow("block after other lines")
        << QByteArray(
               "; comment\n[data lite]\nVersion=9.999\nSize=1\n[data full]\n"
               "Version=2.014\nSize=77\n")
        << "2.014"
        << "77";
    QTest::newRow("marker inside a line")
        << QByteArray("xx[data full]yy\nVersion=2.020\nSize=5\n") << "2.020"
        << "5";
    QTest::newRow("first block counts")
        << QByteArray("[data full]\nVersion=2.014\nSize=1\n[data full]\nVersion=3.000\nSize=2\n")
        << "2.014"
        << "1";
    QTest::newRow("windows line ends")
        << QByteArray("[data full]\r\nVersion=2.014\r\nSize=9\r\n") << "2.014"
        << "9";
    QTest::newRow("blanks around values")
        << QByteArray("[data full]\nVersion= 2.014 \nSize= 9\n") << "2.014"
        << "9";
    // The last line has no line feed, so the description has only two lines.
    QTest::newRow("unterminated last line")
        << QByteArray("[data full]\nVersion=2.014\nSize=9") << "2.013"
        << "0";
    QTest::newRow("two lines") << QByteArray("[data full]\nVersion=2.014\n") << "2.013"
                               << "0";
    QTest::newRow("block ends the file")
        << QByteArray("a\nb\nc\n[data full]\nVersion=2.014\n") << "2.013"
        << "0";
    QTest::newRow("no block") << QByteArray("a\nb\nc\nd\n") << "2.013"
                              << "0";
    QTest::newRow("empty") << QByteArray() << "2.013"
                           << "0";
    QTest::newRow("short version line") << QByteArray("[data full]\nV=2\nSize=9\n") << ""
                                        << "9";
  }
  void parseDescription() {
    QFETCH(QByteArray, description);
    QFETCH(QString, netVersion);
    QFETCH(QString, netVersionSize);
    const TUpdateInfo info = ParseUpdateInfo(QStringLiteral("2.013"), description);
    QCOMPARE(info.ThisVersion, QStringLiteral("2.013"));
    QCOMPARE(info.NetVersion, netVersion);
    QCOMPARE(info.NetVersionSize, netVersionSize);
  }

  void versionOrder_data() {
    QTest::addColumn<QString>("left");
    QTest::addColumn<QString>("right");
    QTest::addColumn<int>("order");  // -2: not comparable
    QTest::newRow("newer build") << "2.014"
                                 << "2.013" << 1;
    QTest::newRow("same") << "2.013"
                          << "2.013" << 0;
    QTest::newRow("older") << "1.999"
                           << "2.013" << -1;
    QTest::newRow("two digits is smaller") << "2.10"
                                           << "2.013" << -1;
    QTest::newRow("leading zeros") << "2.010"
                                   << "2.10" << 0;
    QTest::newRow("missing part is zero") << "2.10"
                                          << "2.10.0" << 0;
    QTest::newRow("three parts newer") << "3.0.1"
                                       << "2.013" << 1;
    QTest::newRow("three parts older") << "2.0.1"
                                       << "2.013" << -1;
    QTest::newRow("long build number") << "3.013"
                                       << "3.0112" << -1;
    QTest::newRow("large numbers") << "999999999.1"
                                   << "999999999.0" << 1;
    QTest::newRow("letters") << "2.x14"
                             << "2.013" << -2;
    QTest::newRow("empty") << ""
                           << "2.013" << -2;
    QTest::newRow("empty part") << "2..1"
                                << "2.013" << -2;
    QTest::newRow("trailing point") << "2.013."
                                    << "2.013" << -2;
    QTest::newRow("sign") << "-2.013"
                          << "2.013" << -2;
    QTest::newRow("other digits") << QString::fromUtf8("٢.٠١٤") << "2.013" << -2;
    QTest::newRow("too many digits") << "2.0000000001"
                                     << "2.013" << -2;
    QTest::newRow("too many parts") << "1.2.3.4.5.6.7.8.9"
                                    << "2.013" << -2;
    QTest::newRow("path") << "../../x"
                          << "2.013" << -2;
  }
  void versionOrder() {
    QFETCH(QString, left);
    QFETCH(QString, right);
    QFETCH(int, order);
    const std::optional<int> answer = compareVersions(left, right);
    QCOMPARE(answer.value_or(-2), order);
    QCOMPARE(isNewerVersion(left, right), order == 1);
    if (order != -2) QCOMPARE(compareVersions(right, left).value_or(-2), -order);
  }

  void allowedUrls_data() {
    QTest::addColumn<QString>("url");
    QTest::addColumn<bool>("allowed");
    QTest::newRow("https") << "https://updates.example.org" << true;
    QTest::newRow("https with path") << "https://updates.example.org/tessaly/" << true;
    QTest::newRow("http remote") << "http://updates.example.org" << false;
    QTest::newRow("http loopback v4") << "http://127.0.0.1:8080" << true;
    QTest::newRow("http loopback v6") << "http://[::1]:8080" << true;
    QTest::newRow("http name") << "http://localhost:8080" << false;
    QTest::newRow("ftp") << "ftp://updates.example.org" << false;
    QTest::newRow("file") << "file:///etc/passwd" << false;
    QTest::newRow("user in address") << "https://user:secret@updates.example.org" << false;
    QTest::newRow("empty") << "" << false;
    QTest::newRow("no host") << "https://" << false;
  }
  void allowedUrls() {
    QFETCH(QString, url);
    QFETCH(bool, allowed);
    QCOMPARE(isAllowedUpdateUrl(QUrl(url)), allowed);
  }

  void settingsHaveNoBuiltInValues() {
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const AppSettings store(dir.filePath("settings.ini"), dir.filePath("protect.key"));
    const UpdateSettings settings = UpdateSettings::load(store);
    QVERIFY(settings.server.isEmpty());
    QVERIFY(settings.user.isEmpty());
    QVERIFY(settings.password.isEmpty());
    QVERIFY(settings.expectedSigner.isEmpty());
    QVERIFY(!settings.isComplete());
  }

  void passwordIsStoredProtected() {
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    AppSettings store(dir.filePath("settings.ini"), dir.filePath("protect.key"));
    UpdateSettings settings;
    settings.server = QUrl("https://updates.example.org");
    settings.user = "downloader";
    settings.password = "s3cret-Passw0rd";
    settings.expectedSigner = "Brannock Software";
    QVERIFY(settings.save(store));

    const QString stored = store.readString(UpdateSettings::PasswordKey);
    QVERIFY(!stored.isEmpty());
    QVERIFY(!stored.contains(settings.password));
    QFile file(dir.filePath("settings.ini"));
    QVERIFY(file.open(QIODevice::ReadOnly));
    QVERIFY(!file.readAll().contains(settings.password.toUtf8()));

    const UpdateSettings loaded = UpdateSettings::load(store);
    QCOMPARE(loaded.server, settings.server);
    QCOMPARE(loaded.user, settings.user);
    QCOMPARE(loaded.password, settings.password);
    QCOMPARE(loaded.expectedSigner, settings.expectedSigner);
    QVERIFY(loaded.isComplete());
  }

  void passwordInClearIsNotUsed() {
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    AppSettings store(dir.filePath("settings.ini"), dir.filePath("protect.key"));
    store.writeString(UpdateSettings::ServerKey, "https://updates.example.org");
    store.writeString(UpdateSettings::UserKey, "downloader");
    store.writeString(UpdateSettings::PasswordKey, "plain-text");
    store.writeString(UpdateSettings::SignerKey, "Brannock Software");
    const UpdateSettings loaded = UpdateSettings::load(store);
    QVERIFY(loaded.password.isEmpty());
    QVERIFY(!loaded.isComplete());
  }
};

QTEST_MAIN(TestUpdateInfo)
#include "test_update_info.moc"
