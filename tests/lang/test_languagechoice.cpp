/*
 * Checks how a language code is chosen at start, listed in a menu and turned into a file name.
 * Each case gets a fresh folder of tiny ini files, and a LanguageChoice built on that folder
 * answers from the names it finds there. The start language comes from a stored code or the system
 * language, whereas resolve() takes a code from the menu and falls back to German.
 */
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>
#include <algorithm>

#include "lang/LanguageChoice.h"

// Lets the enum travel through the QVariant-based test table. It must stand at global scope,
// before the first addColumn or QFETCH of this type.
Q_DECLARE_METATYPE(LanguageChoice::Outcome)

namespace {

// A fresh folder holding the named files (names ending in "/" become folders).
QString makeFolder(QTemporaryDir& parent, const QStringList& names) {
  // Counts across all calls, giving folders f1, f2 and so on, so no row sees the files of an
  // earlier one.
  static int counter = 0;
  const QString folder = parent.filePath(QStringLiteral("f%1").arg(++counter));
  QDir().mkpath(folder);
  for (const QString& name : names) {
    if (name.endsWith(QLatin1Char('/'))) {
      QDir().mkpath(folder + QLatin1Char('/') + name);
      continue;
    }
    QFile file(folder + QLatin1Char('/') + name);
    if (file.open(QIODevice::WriteOnly)) file.write("[FormMain]\n");
  }
  return folder;
}

// Takes a copy to sort, so the menu test compares contents without fixing an order.
QStringList sorted(QStringList list) {
  std::sort(list.begin(), list.end());
  return list;
}

}  // namespace

class TestLanguageChoice : public QObject {
  Q_OBJECT

 private slots:
  void startLanguage_data();
  void startLanguage();
  void menuListsIniFiles();
  void menuIsBounded();
  void resolve_data();
  void resolve();
  void menuCaptionLosesAccelerators();
  void defaultFolderIsTheProgramFolder();

 private:
  QTemporaryDir m_dir;
};

void TestLanguageChoice::startLanguage_data() {
  QTest::addColumn<QStringList>("files");
  QTest::addColumn<QString>("stored");
  QTest::addColumn<int>("system");
  QTest::addColumn<QString>("expected");
  const QStringList deEnFr = {"de.ini", "en.ini", "fr.ini"};
  QTest::newRow("nothing stored, German system") << deEnFr << "" << int(QLocale::German) << "de";
  QTest::newRow("nothing stored, French system") << deEnFr << "" << int(QLocale::French) << "en";
  QTest::newRow("stored fr") << deEnFr << "fr" << int(QLocale::German) << "fr";
  QTest::newRow("stored en on a German system") << deEnFr << "en" << int(QLocale::German) << "en";
  QTest::newRow("stored path") << deEnFr << "../x" << int(QLocale::English) << "en";
  QTest::newRow("stored path to a file") << deEnFr << "./fr" << int(QLocale::German) << "de";
  QTest::newRow("stored upper case") << deEnFr << "DE" << int(QLocale::English) << "en";
  QTest::newRow("stored fr without file")
      << QStringList{"de.ini"} << "fr" << int(QLocale::German) << "de";
  // The file deu.ini exists, so only the length rules the code out. The result is en although
  // there is no en.ini: the system default is not checked against the folder.
  QTest::newRow("stored three letters")
      << QStringList{"deu.ini"} << "deu" << int(QLocale::English) << "en";
  QTest::newRow("stored one letter")
      << QStringList{"d.ini"} << "d" << int(QLocale::English) << "en";
  QTest::newRow("stored non-ASCII letters")
      << QStringList{"éé.ini"} << "éé" << int(QLocale::English) << "en";
  QTest::newRow("stored code of a folder")
      << QStringList{"fr.ini/"} << "fr" << int(QLocale::German) << "de";
}

void TestLanguageChoice::startLanguage() {
  QFETCH(QStringList, files);
  QFETCH(QString, stored);
  QFETCH(int, system);
  QFETCH(QString, expected);
  LanguageChoice choice(makeFolder(m_dir, files));
  QCOMPARE(choice.startLanguage(stored, QLocale::Language(system)), expected);
}

void TestLanguageChoice::menuListsIniFiles() {
  // A caption is the first two characters of the file name in upper case, so fr_extra.ini gives FR
  // and x.ini gives "X.". Duplicates stay; the two EN entries need a file system that tells en.ini
  // from EN.INI.
  LanguageChoice choice(makeFolder(
      m_dir, {"de.ini", "en.ini", "fr_extra.ini", "readme.txt", "zz.ini/", "x.ini", "EN.INI"}));
  QCOMPARE(sorted(choice.menuEntries()), (QStringList{"DE", "EN", "EN", "FR", "X."}));
}

void TestLanguageChoice::menuIsBounded() {
  QStringList names;
  // Names run from l000.ini to l149.ini and yield only the captions L0 and L1. The limit is
  // reached because repeated captions are counted separately.
  for (int i = 0; i < 150; ++i) names.append(QStringLiteral("l%1.ini").arg(i, 3, 10, QChar('0')));
  LanguageChoice choice(makeFolder(m_dir, names));
  QCOMPARE(choice.menuEntries().size(), LanguageChoice::MaxMenuEntries);
}

// Unlike a stored code, a menu code may be upper case: EN finds en.ini. The fallback is always
// de.ini, so a folder with just en.ini has nothing to offer when fr is asked for.
void TestLanguageChoice::resolve_data() {
  QTest::addColumn<QStringList>("files");
  QTest::addColumn<QString>("code");
  QTest::addColumn<LanguageChoice::Outcome>("outcome");
  QTest::addColumn<QString>("resolvedCode");
  QTest::addColumn<QString>("fileName");
  using O = LanguageChoice::Outcome;
  QTest::newRow("own file") << QStringList{"de.ini", "en.ini"} << "en" << O::Found << "en"
                            << "en.ini";
  QTest::newRow("upper case from the menu")
      << QStringList{"de.ini", "en.ini"} << "EN" << O::Found << "en"
      << "en.ini";
  // The menu shows FR for fr_extra.ini, but resolving needs a file named exactly fr.ini.
  QTest::newRow("fr_extra gives FR, which falls back")
      << QStringList{"de.ini", "fr_extra.ini"} << "FR" << O::FellBackToGerman << "de"
      << "de.ini";
  QTest::newRow("FR with fr.ini") << QStringList{"de.ini", "fr.ini", "fr_extra.ini"} << "FR"
                                  << O::Found << "fr"
                                  << "fr.ini";
  QTest::newRow("path falls back")
      << QStringList{"de.ini"} << "../de" << O::FellBackToGerman << "de"
      << "de.ini";
  QTest::newRow("empty falls back") << QStringList{"de.ini"} << "" << O::FellBackToGerman << "de"
                                    << "de.ini";
  QTest::newRow("no files at all") << QStringList{} << "en" << O::NoLanguageFiles << ""
                                   << "";
  QTest::newRow("only en, asked for fr")
      << QStringList{"en.ini"} << "fr" << O::NoLanguageFiles << ""
      << "";
  QTest::newRow("de is a folder") << QStringList{"de.ini/"} << "de" << O::NoLanguageFiles << ""
                                  << "";
}

void TestLanguageChoice::resolve() {
  QFETCH(QStringList, files);
  QFETCH(QString, code);
  QFETCH(LanguageChoice::Outcome, outcome);
  QFETCH(QString, resolvedCode);
  QFETCH(QString, fileName);
  LanguageChoice::Resolution result = LanguageChoice(makeFolder(m_dir, files)).resolve(code);
  QCOMPARE(result.outcome, outcome);
  QCOMPARE(result.code, resolvedCode);
  QCOMPARE(result.fileName, fileName);
}

void TestLanguageChoice::menuCaptionLosesAccelerators() {
  QCOMPARE(LanguageChoice::codeFromMenuCaption(QStringLiteral("&FR")), QStringLiteral("FR"));
  // Every ampersand is dropped, even a doubled one, which Qt would display as a literal ampersand.
  QCOMPARE(LanguageChoice::codeFromMenuCaption(QStringLiteral("E&&N")), QStringLiteral("EN"));
  QCOMPARE(LanguageChoice::codeFromMenuCaption(QStringLiteral("DE")), QStringLiteral("DE"));
}

void TestLanguageChoice::defaultFolderIsTheProgramFolder() {
  // Without a folder argument the program's own folder is used, which requires the application
  // object created by QTEST_MAIN.
  QCOMPARE(LanguageChoice().folder(), QCoreApplication::applicationDirPath());
  QVERIFY(LanguageChoice::missingFilesText().startsWith(
      QStringLiteral("Sprachdateien nicht gefunden, bitte nehmen Sie")));
}

QTEST_MAIN(TestLanguageChoice)
#include "test_languagechoice.moc"
