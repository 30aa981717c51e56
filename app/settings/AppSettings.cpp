/*
 * Reads and writes named settings as text, 0/1 flags, protected secrets and line-separated recent
 * lists, and gives the program's data folder. The typed getters and setters pair a key name with
 * one of the generic read or write methods, and these open a store for that one call through
 * openStore. Writes pass isWritable first and end with sync; secrets take the same string path
 * after going through ProtectedText. The objects hold just two paths, so the shared state is the
 * store itself.
 */
#include "app/settings/AppSettings.h"

#include <QDir>
#include <QFileInfo>
#include <QSettings>
#include <QStandardPaths>
#include <memory>
#include <utility>

#include "app/settings/ProtectedText.h"

namespace {

// These texts are the keys in the user's saved store: after renaming one, the value saved under
// the old key reads as missing.
const QString LanguageName = QStringLiteral("Language");
const QString SaveSignatureName = QStringLiteral("SaveSignature");
const QString SignatureFileName = QStringLiteral("SignatureFile");
const QString SignaturePasswordName = QStringLiteral("SignaturePassword");
const QString SignatureLocationName = QStringLiteral("SignatureLocation");
const QString SignatureContactName = QStringLiteral("SignatureContact");
const QString SignatureReasonName = QStringLiteral("SignatureReason");
const QString SignatureFieldName = QStringLiteral("SignatureField");
const QString SignatureImageName = QStringLiteral("SignatureImage");
const QString SaveWatermarkName = QStringLiteral("SaveWatermark");
const QString WatermarkImageName = QStringLiteral("WatermarkImage");
const QString WatermarkOnBackgroundName = QStringLiteral("WatermarkOnBackground");
const QString RecentFilesName = QStringLiteral("RecentFiles");
const QString RecentFoldersName = QStringLiteral("RecentFolders");

// One path a line; a path holding a line break is never stored.
QStringList splitPaths(const QString& stored) {
  // Skipping empty parts makes a missing or empty setting an empty list instead of a list holding
  // one empty path.
  return stored.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

// Removing the path before prepending it moves a known entry to the front without a repeat: a, b,
// c with b added gives b, a, c. With ten entries stored, an eleventh path pushes out the last.
// Paths are compared as exact text, so two spellings of one file are two entries.
QString withNewest(const QString& stored, const QString& path) {
  QStringList paths = splitPaths(stored);
  paths.removeAll(path);
  paths.prepend(path);
  return paths.mid(0, AppSettings::kMaxRecent).join(QLatin1Char('\n'));
}

// Filters just the returned list. The stored entries stay, so a file on an unmounted drive shows
// up again once it is back, and until then it still takes one of the kMaxRecent places.
QStringList existing(const QStringList& paths, bool folders) {
  QStringList kept;
  for (const QString& path : paths) {
    const QFileInfo info(path);
    if (folders ? info.isDir() : info.isFile()) kept.append(path);
  }
  return kept;
}

// A store that exists but cannot be read, or does not parse, is left alone: writing to
// it would replace everything it holds with the one value written.
bool isWritable(const QSettings& settings) {
  if (settings.status() != QSettings::NoError) return false;
  QFileInfo store(settings.fileName());
  // A store that does not exist yet passes, so that the first write can create it.
  return !store.exists() || store.isReadable();
}

}  // namespace

AppSettings::AppSettings() = default;

AppSettings::AppSettings(QString storeFile, QString keyFilePath)
    : m_storeFile(std::move(storeFile)), m_keyFilePath(std::move(keyFilePath)) {}

namespace {

std::unique_ptr<QSettings> openStore(const QString& storeFile) {
  // This form of QSettings also falls back to organization-wide and system-wide settings when
  // reading, while writes go to the user's own store. The INI form below uses its one file alone.
  if (storeFile.isEmpty())
    return std::make_unique<QSettings>(QStringLiteral("Brannock"), QStringLiteral("Tessaly"));
  return std::make_unique<QSettings>(storeFile, QSettings::IniFormat);
}

}  // namespace

// Tells a stored empty text from a missing one, which readString returns alike as "".
bool AppSettings::contains(const QString& name) const {
  return openStore(m_storeFile)->contains(name);
}

QString AppSettings::readString(const QString& name) const {
  QVariant value = openStore(m_storeFile)->value(name);
  // QSettings reads an unquoted INI value with commas as a list, for which toString would lose the
  // text. Joining restores it: Paris, France comes back as "Paris, France".
  return value.typeId() == QMetaType::QStringList ? value.toStringList().join(QStringLiteral(", "))
                                                  : value.toString();
}

void AppSettings::writeString(const QString& name, const QString& value) {
  std::unique_ptr<QSettings> store = openStore(m_storeFile);
  if (!isWritable(*store)) return;
  store->setValue(name, value);
  store->sync();
}

// None means that the key is absent; a value that is present but empty gives false. Numbers are
// tried first, so " 1 " and "-1" are true and "0" is false; of other texts just "true" in any
// letter case counts, so "yes" is false.
std::optional<bool> AppSettings::readBool(const QString& name) const {
  QVariant value = openStore(m_storeFile)->value(name);
  if (!value.isValid()) return std::nullopt;
  const QString text = value.toString().trimmed();
  bool isNumber = false;
  qlonglong number = text.toLongLong(&isNumber);
  if (isNumber) return number != 0;
  return text.compare(QStringLiteral("true"), Qt::CaseInsensitive) == 0;
}

void AppSettings::writeBool(const QString& name, bool value) {
  std::unique_ptr<QSettings> store = openStore(m_storeFile);
  if (!isWritable(*store)) return;
  store->setValue(name, value ? 1 : 0);
  store->sync();
}

// QSettings also removes the keys below the given name, and an empty name clears every key, so
// callers must pass a real one.
void AppSettings::remove(const QString& name) {
  std::unique_ptr<QSettings> store = openStore(m_storeFile);
  if (!isWritable(*store)) return;
  store->remove(name);
  store->sync();
}

QString AppSettings::readProtectedString(const QString& name) const {
  return ProtectedText(m_keyFilePath).readStored(readString(name));
}

bool AppSettings::writeProtectedString(const QString& name, const QString& secret) {
  std::optional<QString> stored = ProtectedText(m_keyFilePath).protect(secret);
  if (!stored) return false;
  writeString(name, *stored);
  // writeString reports nothing when it skips an unwritable store, so the value is read back. Each
  // protected text has a fresh nonce, so an older value left in place differs even for the same
  // password and gives false.
  return readString(name) == *stored;
}

QStringList AppSettings::recentFiles() const {
  return existing(splitPaths(readString(RecentFilesName)), false);
}

void AppSettings::addRecentFile(const QString& path) {
  // The line break separates the stored entries, so a path containing one would come back as two.
  if (path.isEmpty() || path.contains(QLatin1Char('\n'))) return;
  writeString(RecentFilesName, withNewest(readString(RecentFilesName), path));
  // The file's path is stored as given, but its folder is made absolute: "docs/a.pdf" opened from
  // /work adds the folder "/work/docs".
  addRecentFolder(QFileInfo(path).absolutePath());
}

QStringList AppSettings::recentFolders() const {
  return existing(splitPaths(readString(RecentFoldersName)), true);
}

void AppSettings::addRecentFolder(const QString& path) {
  if (path.isEmpty() || path.contains(QLatin1Char('\n'))) return;
  writeString(RecentFoldersName, withNewest(readString(RecentFoldersName), path));
}

QString AppSettings::language() const { return readString(LanguageName); }
void AppSettings::setLanguage(const QString& code) { writeString(LanguageName, code); }

std::optional<bool> AppSettings::saveSignature() const { return readBool(SaveSignatureName); }
void AppSettings::setSaveSignature(bool save) { writeBool(SaveSignatureName, save); }
QString AppSettings::signatureFile() const { return readString(SignatureFileName); }
void AppSettings::setSignatureFile(const QString& path) { writeString(SignatureFileName, path); }
QString AppSettings::signaturePassword() const {
  return readProtectedString(SignaturePasswordName);
}
bool AppSettings::setSignaturePassword(const QString& password) {
  return writeProtectedString(SignaturePasswordName, password);
}
QString AppSettings::signatureLocation() const { return readString(SignatureLocationName); }
void AppSettings::setSignatureLocation(const QString& text) {
  writeString(SignatureLocationName, text);
}
QString AppSettings::signatureContact() const { return readString(SignatureContactName); }
void AppSettings::setSignatureContact(const QString& text) {
  writeString(SignatureContactName, text);
}
QString AppSettings::signatureReason() const { return readString(SignatureReasonName); }
void AppSettings::setSignatureReason(const QString& text) {
  writeString(SignatureReasonName, text);
}
QString AppSettings::signatureField() const { return readString(SignatureFieldName); }
void AppSettings::setSignatureField(const QString& text) { writeString(SignatureFieldName, text); }
QString AppSettings::signatureImage() const { return readString(SignatureImageName); }
void AppSettings::setSignatureImage(const QString& path) { writeString(SignatureImageName, path); }

AppSettings::SignatureDetails AppSettings::signatureDetails() const {
  // The order must match the members of SignatureDetails; all are strings, so a swapped pair would
  // still compile.
  return {signatureFile(),   signaturePassword(), signatureLocation(), signatureContact(),
          signatureReason(), signatureField(),    signatureImage()};
}

// Each field is a write of its own, not one transaction. When the password cannot be protected,
// the other six are still written and the password stored earlier stays.
bool AppSettings::setSignatureDetails(const SignatureDetails& details) {
  setSignatureFile(details.file);
  bool passwordStored = setSignaturePassword(details.password);
  setSignatureLocation(details.location);
  setSignatureContact(details.contact);
  setSignatureReason(details.reason);
  setSignatureField(details.field);
  setSignatureImage(details.image);
  return passwordStored;
}

std::optional<bool> AppSettings::saveWatermark() const { return readBool(SaveWatermarkName); }
void AppSettings::setSaveWatermark(bool save) { writeBool(SaveWatermarkName, save); }
QString AppSettings::watermarkImage() const { return readString(WatermarkImageName); }
void AppSettings::setWatermarkImage(const QString& path) { writeString(WatermarkImageName, path); }
std::optional<bool> AppSettings::watermarkOnBackground() const {
  return readBool(WatermarkOnBackgroundName);
}
void AppSettings::setWatermarkOnBackground(bool onBackground) {
  writeBool(WatermarkOnBackgroundName, onBackground);
}

AppSettings::WatermarkDetails AppSettings::watermarkDetails() const {
  return {watermarkImage(), watermarkOnBackground()};
}

void AppSettings::setWatermarkDetails(const WatermarkDetails& details) {
  setWatermarkImage(details.image);
  // None leaves the stored flag untouched: with 1 stored, watermarkDetails still returns true
  // afterwards.
  if (details.onBackground) setWatermarkOnBackground(*details.onBackground);
}

QString AppDataDir() {
  const QString base = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
  // filePath adds no slash at the end, and callers append a file name directly to the result, so
  // the slash is added here.
  const QString folder =
      QDir(base).filePath(QStringLiteral("Brannock Software/Tessaly")) + QLatin1Char('/');
  // mkpath also succeeds when the folder already exists, so repeated calls do no harm.
  QDir().mkpath(folder);
  return folder;
}
