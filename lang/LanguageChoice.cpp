#include "lang/LanguageChoice.h"

#include <QCoreApplication>
#include <QDirIterator>
#include <QFileInfo>
#include <utility>

#include "lang/DataFolder.h"

namespace {

bool isLowerCaseCode(const QString& code) {
  if (code.size() != 2) return false;
  for (QChar c : code) {
    if (c < QLatin1Char('a') || c > QLatin1Char('z')) return false;
  }
  return true;
}

}  // namespace

LanguageChoice::LanguageChoice(QString folder) : m_folder(std::move(folder)) {
  if (m_folder.isEmpty()) m_folder = programDataFolder();
}

QString LanguageChoice::startLanguage(const QString& storedCode) const {
  return startLanguage(storedCode, QLocale::system().language());
}

QString LanguageChoice::startLanguage(const QString& storedCode,
                                      QLocale::Language systemLanguage) const {
  // A stored "DE" is refused here, though resolve would accept it. The system default is returned
  // without a look for its file; resolve does that.
  if (isUsableStoredCode(storedCode)) return storedCode;
  return systemDefaultLanguage(systemLanguage);
}

QString LanguageChoice::systemDefaultLanguage(QLocale::Language systemLanguage) {
  return systemLanguage == QLocale::German ? QStringLiteral("de") : QStringLiteral("en");
}

bool LanguageChoice::isUsableStoredCode(const QString& code) const {
  return isLowerCaseCode(code) && hasFile(code);
}

QStringList LanguageChoice::menuEntries() const {
  QStringList captions;
  QDirIterator files(m_folder, {QStringLiteral("*.ini")}, QDir::Files | QDir::Hidden);
  while (files.hasNext() && captions.size() < MaxMenuEntries) {
    // next() must come before fileName(), which names the entry last stepped to. "de.ini" gives
    // "DE".
    files.next();
    captions.append(files.fileName().left(2).toUpper());
  }
  return captions;
}

LanguageChoice::Resolution LanguageChoice::resolve(const QString& code) const {
  const QString lowered = code.toLower();
  if (isLowerCaseCode(lowered) && hasFile(lowered))
    return {Outcome::Found, lowered, lowered + QStringLiteral(".ini")};
  if (hasFile(QStringLiteral("de")))
    return {Outcome::FellBackToGerman, QStringLiteral("de"), QStringLiteral("de.ini")};
  return {Outcome::NoLanguageFiles, QString(), QString()};
}

QString LanguageChoice::codeFromMenuCaption(const QString& caption) {
  QString code = caption;
  code.remove(QLatin1Char('&'));
  return code;
}

QString LanguageChoice::missingFilesText() {
  return QStringLiteral(
      "Sprachdateien nicht gefunden, bitte nehmen Sie\neine Neuinstallation der Software vor!");
}

bool LanguageChoice::hasFile(const QString& code) const {
  QFileInfo file(m_folder + QLatin1Char('/') + code + QStringLiteral(".ini"));
  return file.isFile();
}
