/*
 * Moves the update settings between the store and a plain value, and decides which addresses may
 * be used. load() accepts whatever it finds and leaves the judgement to isComplete(), which relies
 * on isAllowedUpdateUrl().
 */
#include "update/UpdateSettings.h"

#include <QHostAddress>

#include "settings/AppSettings.h"
#include "settings/ProtectedText.h"

const QString UpdateSettings::ServerKey = QStringLiteral("UpdateServer");
const QString UpdateSettings::UserKey = QStringLiteral("UpdateUser");
const QString UpdateSettings::PasswordKey = QStringLiteral("UpdatePassword");
const QString UpdateSettings::SignerKey = QStringLiteral("UpdateSigner");
const QString UpdateSettings::CaFileKey = QStringLiteral("UpdateCaFile");

UpdateSettings UpdateSettings::load(const AppSettings &store) {
  UpdateSettings settings;
  // Strict parsing makes a malformed address an invalid QUrl instead of a repaired one, and
  // isAllowedUpdateUrl() then refuses it.
  settings.server = QUrl(store.readString(ServerKey).trimmed(), QUrl::StrictMode);
  settings.user = store.readString(UserKey);
  const ProtectedText protector(store.keyFilePath());
  settings.password = protector.unprotect(store.readString(PasswordKey)).value_or(QString());
  settings.expectedSigner = store.readString(SignerKey);
  settings.caFile = store.readString(CaFileKey);
  return settings;
}

UpdateSettings UpdateSettings::load() { return load(AppSettings()); }

bool UpdateSettings::save(AppSettings &store) const {
  store.writeString(ServerKey, server.toString());
  store.writeString(UserKey, user);
  store.writeString(SignerKey, expectedSigner);
  store.writeString(CaFileKey, caFile);
  // Written last, so a false result concerns the password alone; the four values above have
  // already been handed to the store.
  return store.writeProtectedString(PasswordKey, password);
}

bool UpdateSettings::isComplete() const {
  return isAllowedUpdateUrl(server) && !user.isEmpty() && !password.isEmpty() &&
         !expectedSigner.isEmpty();
}

bool isAllowedUpdateUrl(const QUrl &url) {
  if (!url.isValid() || url.host().isEmpty() || !url.userInfo().isEmpty()) return false;
  const QString scheme = url.scheme().toLower();
  if (scheme == QLatin1String("https")) return true;
  if (scheme != QLatin1String("http")) return false;
  // Only an address literal counts as loopback: a name could be made to resolve anywhere.
  const QHostAddress host(url.host());
  return !host.isNull() && host.isLoopback();
}
