// Where the update check looks and whom it trusts. None of these has a built-in value:
// until an administrator stores them, the program checks for nothing.
//
//   UpdateSettings settings = UpdateSettings::load();
//   if (settings.isComplete()) { ... }
//
// Keys in the user's settings (QSettings("Brannock", "Tessaly")):
//   "UpdateServer"    base address, e.g. "https://updates.example.org" (https only;
//                     plain http only to this machine's loopback address)
//   "UpdateUser"      user name of the download
//   "UpdatePassword"  password of the download, stored protected (never in clear)
//   "UpdateSigner"    subject common name the installer's signing certificate must carry
//   "UpdateCaFile"    optional PEM file of trusted certificates; empty: the system's
//                     trust store
#pragma once

#include <QString>
#include <QUrl>

class AppSettings;

struct UpdateSettings {
  static const QString ServerKey;
  static const QString UserKey;
  static const QString PasswordKey;
  static const QString SignerKey;
  static const QString CaFileKey;

  QUrl server;
  QString user;
  QString password;
  QString expectedSigner;
  QString caFile;

  // Reads the keys above. The password is used only when it unprotects: a value stored
  // in clear is ignored, which leaves the settings incomplete.
  static UpdateSettings load(const AppSettings &store);
  static UpdateSettings load();

  // Writes the keys; false (and the password not written) when it cannot be protected.
  bool save(AppSettings &store) const;

  // Everything the check needs is there and the server address is acceptable.
  bool isComplete() const;
};

// An address the program may fetch from: https with a host, or http to the loopback
// address (for local testing), with no user name or password inside the address.
bool isAllowedUpdateUrl(const QUrl &url);
