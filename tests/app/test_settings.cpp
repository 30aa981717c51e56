/*
 * Checks the settings store and the protection of secrets against real files. Most cases work on
 * an INI file and a key file in a temporary folder that init() replaces before each run, so
 * neither exists until the code under test or the case itself makes it. A value usually goes in
 * through AppSettings or ProtectedText and is then read both through the same interface and raw,
 * which checks the stored form as well as the round trip. Two cases use the locations of the user
 * instead, and initTestCase() refuses to go on unless the home folder is a private one.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>
#include <memory>

#include "app/settings/AppSettings.h"
#include "app/settings/ProtectedText.h"

namespace {

// A file that cannot be opened gives the same empty array as an empty one, so a check that some
// text is not in the file also holds when no file was written.
QByteArray readAll(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Gives the permission bits without the file type: a regular file with st_mode 0100600 comes out
// as 0600. When stat fails the result is 0, which cannot be mistaken for the 0600 that
// keyFileIsPrivate() expects.
mode_t modeOf(const QString& path) {
  struct stat status {};
  if (::stat(QFile::encodeName(path).constData(), &status) != 0) return 0;
  return status.st_mode & 07777;
}

}  // namespace

// Qt Test runs the private slots in the order they are declared. A slot whose name ends in _data
// fills the table for the slot of the same name, and init() runs again before each row of such a
// table.
class TestSettings : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase();
  void init();
  void userStoreRoundTrip();
  void absentValues();
  void booleansReadAnyNonZeroNumberAsTrue_data();
  void booleansReadAnyNonZeroNumberAsTrue();
  void answeringNoStoresOnlyTheSwitch();
  void watermarkDetailsKeepTheBoxWhenAbsent();
  void passwordIsStoredProtected();
  void plainTextPasswordIsStillRead();
  void tamperedValueReadsAsPlainText_data();
  void tamperedValueReadsAsPlainText();
  void keyFileIsPrivate();
  void refusedKeyFileProtectsNothing_data();
  void refusedKeyFileProtectsNothing();
  void valueOfAnotherKeyDoesNotUnprotect();
  void unreadableStoreReadsNothingAndWritesNothing();
  void appDataDirIsCreated();

 private:
  QString storeFile() const { return m_dir->filePath(QStringLiteral("settings.ini")); }
  // The folder "app" is not made by the fixture, so the first protect() has to create the folder
  // as well as the key.
  QString keyFile() const { return m_dir->filePath(QStringLiteral("app/protect.key")); }
  // Replaced in init(); dropping the old object deletes its folder with the store and key in it,
  // so no case sees files of the case before.
  std::unique_ptr<QTemporaryDir> m_dir;
};

void TestSettings::initTestCase() {
  QStandardPaths::setTestModeEnabled(true);
  // The user store is only touched inside the private home the test runner gives.
  QVERIFY2(QDir::homePath().contains(QStringLiteral("home-")),
           "run through ctest, which provides a private home");
}

void TestSettings::init() {
  m_dir = std::make_unique<QTemporaryDir>();
  QVERIFY(m_dir->isValid());
}

// Uses the default constructor, and with it the user's own store and key file, instead of the
// temporary folder.
void TestSettings::userStoreRoundTrip() {
  AppSettings settings;
  settings.setLanguage(QStringLiteral("de"));
  settings.setSaveSignature(true);
  // The texts are picked to strain the INI format: letters outside ASCII, a leading "@Variant("
  // that QSettings itself uses to mark serialised values, and a semicolon and quotes, which have a
  // meaning in INI files. All must come back as plain text.
  const AppSettings::SignatureDetails details{QStringLiteral("/tmp/ich.pfx"),
                                              QStringLiteral("gEh3im!ß"),
                                              QStringLiteral("Berlin"),
                                              QStringLiteral("@Variant(ich@example.org)"),
                                              QStringLiteral("Freigabe, geprüft; \"ok\""),
                                              QStringLiteral("Sig1"),
                                              QStringLiteral("/tmp/bild.png")};
  QVERIFY(settings.setSignatureDetails(details));
  settings.setSaveWatermark(false);
  settings.setWatermarkDetails({QStringLiteral("/tmp/wz.png"), true});

  // A second object reads what the first wrote: nothing is cached.
  AppSettings again;
  QCOMPARE(again.language(), QStringLiteral("de"));
  QCOMPARE(again.saveSignature(), std::optional<bool>(true));
  QCOMPARE(again.signatureDetails(), details);
  QCOMPARE(again.saveWatermark(), std::optional<bool>(false));
  QCOMPARE(again.watermarkImage(), QStringLiteral("/tmp/wz.png"));
  QCOMPARE(again.watermarkOnBackground(), std::optional<bool>(true));

  QSettings raw(QStringLiteral("Brannock"), QStringLiteral("Tessaly"));
  // Must hold before raw.clear() below empties this store.
  QVERIFY(raw.fileName().startsWith(QDir::homePath()));
  QCOMPARE(raw.value(QStringLiteral("SaveSignature")).toString(), QStringLiteral("1"));
  QCOMPARE(raw.value(QStringLiteral("WatermarkOnBackground")).toString(), QStringLiteral("1"));
  // Only the ASCII part of the password is searched for, since the "ß" may be written in the file
  // in an escaped form.
  QVERIFY(!readAll(raw.fileName()).contains("gEh3im"));
  QCOMPARE(QFileInfo(ProtectedText::defaultKeyFilePath()).absolutePath() + QLatin1Char('/'),
           AppDataDir());
  QVERIFY(QFile::exists(ProtectedText::defaultKeyFilePath()));
  // Unlike the temporary folder this store outlives the case, so it is emptied here.
  raw.clear();
}

// An absent switch reads as nullopt and not as false, which lets a caller tell "never answered"
// from "answered no".
void TestSettings::absentValues() {
  AppSettings settings(storeFile(), keyFile());
  QCOMPARE(settings.language(), QString());
  QCOMPARE(settings.saveSignature(), std::nullopt);
  QCOMPARE(settings.saveWatermark(), std::nullopt);
  QCOMPARE(settings.watermarkOnBackground(), std::nullopt);
  QCOMPARE(settings.signaturePassword(), QString());
  QCOMPARE(settings.signatureDetails(), AppSettings::SignatureDetails{});
  QVERIFY(!settings.contains(QStringLiteral("SaveSignature")));
  QVERIFY(!QFile::exists(keyFile()));  // reading never creates the key
}

void TestSettings::booleansReadAnyNonZeroNumberAsTrue_data() {
  QTest::addColumn<QString>("stored");
  QTest::addColumn<bool>("expected");
  QTest::newRow("0") << "0" << false;
  QTest::newRow("1") << "1" << true;
  QTest::newRow("2") << "2" << true;
  QTest::newRow("-1") << "-1" << true;
  // QVariant::toBool() would call this text true, because it takes just the empty text, "0" and
  // "false" as false. Expecting false here, and for "ja" below, pins down that the text is read as
  // a number or as the word true.
  QTest::newRow("blank-padded 0") << " 0 " << false;
  QTest::newRow("true") << "true" << true;
  QTest::newRow("false") << "false" << false;
  QTest::newRow("text") << "ja" << false;
  QTest::newRow("empty") << "" << false;
}

void TestSettings::booleansReadAnyNonZeroNumberAsTrue() {
  QFETCH(QString, stored);
  QFETCH(bool, expected);
  {
    // The inner scope destroys this object, which writes the value to the file before AppSettings
    // opens it.
    QSettings raw(storeFile(), QSettings::IniFormat);
    raw.setValue(QStringLiteral("SaveWatermark"), stored);
  }
  // The expected optional is filled in each row, even for the empty text: a key that is present is
  // never reported as absent.
  QCOMPARE(AppSettings(storeFile(), keyFile()).saveWatermark(), std::optional<bool>(expected));
}

void TestSettings::answeringNoStoresOnlyTheSwitch() {
  AppSettings settings(storeFile(), keyFile());
  settings.setSaveSignature(false);
  QSettings raw(storeFile(), QSettings::IniFormat);
  // The whole key list is compared, so a detail stored by mistake next to the switch would fail
  // here.
  QCOMPARE(raw.allKeys(), QStringList{QStringLiteral("SaveSignature")});
  QCOMPARE(raw.value(QStringLiteral("SaveSignature")).toString(), QStringLiteral("0"));
  QCOMPARE(settings.saveSignature(), std::optional<bool>(false));
  // No secret was written, so no key may have been made.
  QVERIFY(!QFile::exists(keyFile()));
}

// The nullopt step comes first, while the store holds nothing for the box. The second step shows
// that false is kept as a value of its own and does not read back as absent.
void TestSettings::watermarkDetailsKeepTheBoxWhenAbsent() {
  AppSettings settings(storeFile(), keyFile());
  settings.setWatermarkDetails({QStringLiteral("/tmp/a.png"), std::nullopt});
  QCOMPARE(settings.watermarkDetails(),
           (AppSettings::WatermarkDetails{QStringLiteral("/tmp/a.png"), std::nullopt}));
  settings.setWatermarkDetails({QStringLiteral("/tmp/b.png"), false});
  QCOMPARE(settings.watermarkDetails(),
           (AppSettings::WatermarkDetails{QStringLiteral("/tmp/b.png"), false}));
}

void TestSettings::passwordIsStoredProtected() {
  AppSettings settings(storeFile(), keyFile());
  const QString password = QStringLiteral("Pa55wört mit Leerzeichen");
  QVERIFY(settings.setSignaturePassword(password));
  const QString stored = QSettings(storeFile(), QSettings::IniFormat)
                             .value(QStringLiteral("SignaturePassword"))
                             .toString();
  QVERIFY(!stored.isEmpty());
  QVERIFY(!stored.contains(QStringLiteral("Pa55")));
  QVERIFY(!readAll(storeFile()).contains("Pa55"));
  const QByteArray sealed = QByteArray::fromBase64(stored.toLatin1());
  // The sealed bytes are the version byte, the nonce, the ciphertext and the tag. The ciphertext
  // is as long as the UTF-8 text: this password has 24 characters but 25 bytes, because "ö" takes
  // two.
  QCOMPARE(sealed.size(),
           1 + ProtectedText::NonceSize + password.toUtf8().size() + ProtectedText::TagSize);
  QCOMPARE(sealed[0], ProtectedText::FormatVersion);
  QCOMPARE(settings.signaturePassword(), password);

  // A fresh nonce each time: the same secret never gives the same text twice.
  QVERIFY(settings.setSignaturePassword(password));
  const QString storedAgain = QSettings(storeFile(), QSettings::IniFormat)
                                  .value(QStringLiteral("SignaturePassword"))
                                  .toString();
  QVERIFY(storedAgain != stored);
  QCOMPARE(settings.signaturePassword(), password);

  // The generic form, as other settings use it.
  QVERIFY(settings.writeProtectedString(QStringLiteral("UpdatePassword"), QString()));
  QCOMPARE(settings.readProtectedString(QStringLiteral("UpdatePassword")), QString());
  QVERIFY(settings.contains(QStringLiteral("UpdatePassword")));
}

// A stored text that cannot be unprotected is returned as it stands, which is how a password
// written in clear stays usable. The first read runs without a key file, the second with one, so
// neither state may change the answer.
void TestSettings::plainTextPasswordIsStillRead() {
  {
    QSettings raw(storeFile(), QSettings::IniFormat);
    raw.setValue(QStringLiteral("SignaturePassword"), QStringLiteral("altesPasswort"));
  }
  AppSettings settings(storeFile(), keyFile());
  QCOMPARE(settings.signaturePassword(), QStringLiteral("altesPasswort"));
  // With a key present, too.
  QVERIFY(ProtectedText(keyFile()).protect(QStringLiteral("x")).has_value());
  QCOMPARE(settings.signaturePassword(), QStringLiteral("altesPasswort"));
}

void TestSettings::tamperedValueReadsAsPlainText_data() {
  QTest::addColumn<int>("position");
  QTest::newRow("version byte") << 0;
  QTest::newRow("nonce") << 5;
  // The ciphertext starts at index 1 + NonceSize, so this is its second byte.
  QTest::newRow("ciphertext") << 1 + ProtectedText::NonceSize + 1;
  // A negative position means the last byte, which belongs to the tag.
  QTest::newRow("tag") << -1;
}

void TestSettings::tamperedValueReadsAsPlainText() {
  QFETCH(int, position);
  ProtectedText protector(keyFile());
  std::optional<QString> stored = protector.protect(QStringLiteral("geheim123"));
  QVERIFY(stored);
  QByteArray sealed = QByteArray::fromBase64(stored->toLatin1());
  const int at = position < 0 ? int(sealed.size()) - 1 : position;
  // Flipping one bit makes the byte differ whatever its value was, and the result is encoded as
  // valid Base64 again, so the refusal has to come from the check of the content.
  sealed[at] = char(sealed[at] ^ 0x01);
  const QString tampered = QString::fromLatin1(sealed.toBase64());
  QCOMPARE(protector.unprotect(tampered), std::nullopt);
  QCOMPARE(protector.readStored(tampered), tampered);
  // Shortened and non-Base64 values are not ours either.
  QCOMPARE(protector.unprotect(stored->left(8)), std::nullopt);
  QCOMPARE(protector.unprotect(QStringLiteral("kein Base64!")), std::nullopt);
  // The untouched value must still open, which shows that the refusals above did not replace the
  // key.
  QCOMPARE(protector.unprotect(*stored), std::optional<QString>(QStringLiteral("geheim123")));
}

void TestSettings::keyFileIsPrivate() {
  ProtectedText protector(keyFile());
  // Constructing the protector does not touch the disk; the first protect() makes the key.
  QVERIFY(!QFile::exists(keyFile()));
  QVERIFY(protector.protect(QStringLiteral("a")).has_value());
  QCOMPARE(modeOf(keyFile()), mode_t(0600));
  QCOMPARE(QFileInfo(keyFile()).size(), qint64(ProtectedText::KeySize));
  const QByteArray key = readAll(keyFile());
  QVERIFY(protector.protect(QStringLiteral("b")).has_value());
  QCOMPARE(readAll(keyFile()), key);  // made once, then reused
  // Hidden files are listed too, so a leftover temporary file with a leading dot would be noticed.
  QCOMPARE(QDir(QFileInfo(keyFile()).absolutePath()).entryList(QDir::Files | QDir::Hidden),
           QStringList{QStringLiteral("protect.key")});  // no temporary file left
}

void TestSettings::refusedKeyFileProtectsNothing_data() {
  QTest::addColumn<QString>("kind");
  QTest::newRow("readable by the group") << "0640";
  QTest::newRow("readable by all") << "0644";
  QTest::newRow("wrong size") << "short";
  QTest::newRow("symbolic link") << "link";
  QTest::newRow("directory") << "directory";
  QTest::newRow("owned by another user") << "owner";
}

// A good key is made first and then spoiled in one way per row. Both directions must refuse it:
// protect() may not quietly make a new key in its place, since values sealed with the old key
// could then no longer be opened.
void TestSettings::refusedKeyFileProtectsNothing() {
  QFETCH(QString, kind);
  const QString path = keyFile();
  ProtectedText protector(path);
  std::optional<QString> stored = protector.protect(QStringLiteral("geheim"));
  QVERIFY(stored);
  const QByteArray path8 = QFile::encodeName(path);
  if (kind == QLatin1String("0640")) {
    QCOMPARE(::chmod(path8.constData(), 0640), 0);
  } else if (kind == QLatin1String("0644")) {
    QCOMPARE(::chmod(path8.constData(), 0644), 0);
  } else if (kind == QLatin1String("short")) {
    QVERIFY(QFile::resize(path, 16));
  } else if (kind == QLatin1String("link")) {
    // The link leads to the genuine key with its right size and mode, so the link itself is the
    // sole reason to refuse it.
    const QString target = m_dir->filePath(QStringLiteral("real.key"));
    QVERIFY(QFile::rename(path, target));
    QVERIFY(QFile::link(target, path));
  } else if (kind == QLatin1String("directory")) {
    QVERIFY(QFile::remove(path));
    QVERIFY(QDir().mkpath(path));
  } else if (kind == QLatin1String("owner")) {
    // Root could still read the file after it is given away, so the refusal in this row has to
    // come from the owner and not from a failed open.
    if (::geteuid() != 0) QSKIP("needs to run as root to give the key file away");
    QCOMPARE(::chown(path8.constData(), 65534, 65534), 0);
  }
  QCOMPARE(protector.unprotect(*stored), std::nullopt);
  QCOMPARE(protector.protect(QStringLiteral("geheim")), std::nullopt);

  AppSettings settings(storeFile(), path);
  // When nothing can be protected the password is not stored at all, rather than stored in clear.
  QVERIFY(!settings.setSignaturePassword(QStringLiteral("geheim")));
  QVERIFY(!settings.contains(QStringLiteral("SignaturePassword")));
  QVERIFY(!readAll(storeFile()).contains("geheim"));
}

void TestSettings::valueOfAnotherKeyDoesNotUnprotect() {
  ProtectedText first(m_dir->filePath(QStringLiteral("one/protect.key")));
  ProtectedText second(m_dir->filePath(QStringLiteral("two/protect.key")));
  std::optional<QString> stored = first.protect(QStringLiteral("geheim"));
  QVERIFY(stored);
  // Gives the second protector a key of its own; without this the next check would pass merely
  // because no key exists.
  QVERIFY(second.protect(QStringLiteral("x")).has_value());
  QCOMPARE(second.unprotect(*stored), std::nullopt);
  QCOMPARE(second.readStored(*stored), *stored);
}

void TestSettings::unreadableStoreReadsNothingAndWritesNothing() {
  // A folder where the store file should be: it can be neither read nor written.
  const QString store = m_dir->filePath(QStringLiteral("store-is-a-folder"));
  QVERIFY(QDir().mkpath(store));
  AppSettings settings(store, keyFile());
  // The setters report nothing here; the reads below show that no value was kept, not even within
  // this object.
  settings.setLanguage(QStringLiteral("en"));
  settings.setSaveSignature(true);
  settings.remove(QStringLiteral("Language"));
  QCOMPARE(settings.language(), QString());
  QCOMPARE(settings.saveSignature(), std::nullopt);
  QVERIFY(QFileInfo(store).isDir());
}

void TestSettings::appDataDirIsCreated() {
  const QString base = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
  // Removed first so that AppDataDir() has to create both folder levels again.
  QDir(base + QStringLiteral("/Brannock Software")).removeRecursively();
  const QString folder = AppDataDir();
  QCOMPARE(folder, base + QStringLiteral("/Brannock Software/Tessaly/"));
  QVERIFY(QFileInfo(folder).isDir());
  // The folder already ends in a slash, so the file name is appended without one.
  QCOMPARE(ProtectedText::defaultKeyFilePath(), folder + QStringLiteral("protect.key"));
}

QTEST_MAIN(TestSettings)
#include "test_settings.moc"
