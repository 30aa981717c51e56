/*
 * Turns the program's folder, say /usr/bin, into /usr/share/tessaly, and returns the former unless
 * the latter is a directory.
 */
#include "lang/DataFolder.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

QString programDataFolder() {
  const QString programDir = QCoreApplication::applicationDirPath();
  const QString installed = QDir::cleanPath(programDir + QStringLiteral("/../share/tessaly"));
  return QFileInfo(installed).isDir() ? installed : programDir;
}
