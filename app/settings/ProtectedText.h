// Protects short secrets (passwords) for the current user before they are stored.
//
// A per-user random key (32 bytes) lives in a key file in the application folder,
// created on first use with mode 0600. Each value is sealed with AES-256-GCM under a
// fresh random nonce and stored as Base64 text of: version byte, nonce, ciphertext, tag.
// A key file that is not a regular file owned by the user with mode 0600 (no group or
// other bits) is refused: then nothing is protected or unprotected.
//
//   ProtectedText protector;                       // key file in AppDataDir()
//   std::optional<QString> stored = protector.protect(password);
//   if (stored) settings.writeString("UpdatePassword", *stored);
//   QString password = protector.readStored(settings.readString("UpdatePassword"));
//
// Secrets are never logged.
#pragma once

#include <QByteArray>
#include <QString>
#include <optional>

class ProtectedText {
 public:
  static constexpr int KeySize = 32;
  static constexpr int NonceSize = 12;
  static constexpr int TagSize = 16;
  static constexpr char FormatVersion = 1;

  // keyFilePath: the key file; defaultKeyFilePath() when empty.
  explicit ProtectedText(QString keyFilePath = QString());

  // AppDataDir() + "protect.key".
  static QString defaultKeyFilePath();

  const QString& keyFilePath() const { return m_keyFilePath; }

  // The protected form of a text, creating the key file when it does not exist yet.
  // None when the key cannot be created or is refused, or encryption fails.
  std::optional<QString> protect(const QString& plainText) const;

  // The text a protected value holds. None when the value is not one of ours, was
  // changed, was made with another key, or the key file is missing or refused.
  // Never creates the key file.
  std::optional<QString> unprotect(const QString& storedValue) const;

  // A stored value as text: its unprotected form, or the value itself when it does not
  // unprotect (values stored in clear by earlier versions).
  QString readStored(const QString& storedValue) const;

 private:
  enum class KeyAccess { ExistingOnly, CreateWhenMissing };
  std::optional<QByteArray> loadKey(KeyAccess access) const;

  QString m_keyFilePath;
};
