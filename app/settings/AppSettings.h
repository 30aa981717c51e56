// The program's persistent settings, kept per user with QSettings("Brannock", "Tessaly").
//
// Every call opens the store, reads or writes one value and closes it again; nothing
// is cached, so two AppSettings objects always agree. A store that cannot be read
// reads as empty, and writes to it do nothing; no call throws or shows a message.
//
//   AppSettings settings;
//   QString code = settings.language();                    // "" when never stored
//   if (std::optional<bool> save = settings.saveSignature(); save && *save) {
//     AppSettings::SignatureDetails d = settings.signatureDetails();
//   }
//   settings.setSaveSignature(false);                      // the "Nein" answer
//
// Booleans are stored as 0 or 1 and read as true for any number but 0. A missing
// string reads as empty. The certificate password is stored protected (see
// ProtectedText.h); a value that does not unprotect is read as the password in clear.
#pragma once

#include <QString>
#include <QStringList>
#include <optional>

class AppSettings {
 public:
  // The details the sign page remembers.
  struct SignatureDetails {
    QString file;
    QString password;
    QString location;
    QString contact;
    QString reason;
    QString field;
    QString image;
    bool operator==(const SignatureDetails&) const = default;
  };

  // The details the watermark page remembers.
  struct WatermarkDetails {
    QString image;
    std::optional<bool> onBackground;  // none: the box keeps its state
    bool operator==(const WatermarkDetails&) const = default;
  };

  // The user's store: QSettings("Brannock", "Tessaly"); protected values use the key
  // file in AppDataDir().
  AppSettings();
  // A store in an INI file of its own and a key file of its own (tests, tools).
  AppSettings(QString storeFile, QString keyFilePath);

  // Generic access, also for settings of other parts of the program.
  bool contains(const QString& name) const;
  QString readString(const QString& name) const;  // "" when missing
  void writeString(const QString& name, const QString& value);
  std::optional<bool> readBool(const QString& name) const;  // none when missing
  void writeBool(const QString& name, bool value);          // stored as 0 or 1
  void remove(const QString& name);
  // A secret: unprotected when it was stored protected, else the stored text itself.
  QString readProtectedString(const QString& name) const;
  // Stores a secret protected. False (and nothing written) when it cannot be protected:
  // a secret is never stored in clear.
  bool writeProtectedString(const QString& name, const QString& secret);

  // "Language": the two-letter code of the chosen language file.
  QString language() const;
  void setLanguage(const QString& code);

  // "SaveSignature": none when the sign page has never asked.
  std::optional<bool> saveSignature() const;
  void setSaveSignature(bool save);
  QString signatureFile() const;
  void setSignatureFile(const QString& path);
  QString signaturePassword() const;
  bool setSignaturePassword(const QString& password);  // false: not stored (see above)
  QString signatureLocation() const;
  void setSignatureLocation(const QString& text);
  QString signatureContact() const;
  void setSignatureContact(const QString& text);
  QString signatureReason() const;
  void setSignatureReason(const QString& text);
  QString signatureField() const;
  void setSignatureField(const QString& text);
  QString signatureImage() const;
  void setSignatureImage(const QString& path);
  // All seven strings at once; writing returns false when the password was not stored.
  SignatureDetails signatureDetails() const;
  bool setSignatureDetails(const SignatureDetails& details);

  // "SaveWatermark": none when the watermark page has never asked.
  std::optional<bool> saveWatermark() const;
  void setSaveWatermark(bool save);
  QString watermarkImage() const;
  void setWatermarkImage(const QString& path);
  std::optional<bool> watermarkOnBackground() const;
  void setWatermarkOnBackground(bool onBackground);
  WatermarkDetails watermarkDetails() const;
  void setWatermarkDetails(const WatermarkDetails& details);

  // "RecentFiles" and "RecentFolders": the source documents opened and the folders
  // written to, newest first, at most kMaxRecent each, without repeats. Adding a file
  // adds its folder too. Entries that no longer exist are dropped when read.
  static constexpr int kMaxRecent = 10;
  QStringList recentFiles() const;
  void addRecentFile(const QString& path);
  QStringList recentFolders() const;
  void addRecentFolder(const QString& path);

  const QString& keyFilePath() const { return m_keyFilePath; }

 private:
  QString m_storeFile;    // empty: the user's store
  QString m_keyFilePath;  // empty: the default key file
};

// The program's folder for its own files (downloaded installers, the key file):
// QStandardPaths::GenericDataLocation + "/Brannock Software/Tessaly/", with a trailing
// slash. Created with all missing parents when it does not exist; the path is returned
// even when creating fails.
QString AppDataDir();
