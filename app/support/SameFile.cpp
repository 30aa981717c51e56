#include "support/SameFile.h"

#include <sys/stat.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace tessaly::app {

namespace {

// The canonical form of a path whose file may not exist yet: its folder resolved, its
// name kept.
QString CanonicalOf(const QString& path) {
  const QFileInfo info(path);
  if (info.exists()) return info.canonicalFilePath();
  const QString folder = info.absoluteDir().canonicalPath();
  if (folder.isEmpty()) return QDir::cleanPath(info.absoluteFilePath());
  return folder + QLatin1Char('/') + info.fileName();
}

}  // namespace

bool IsSameFile(const QString& first, const QString& second) {
  if (first.isEmpty() || second.isEmpty()) return false;
  if (CanonicalOf(first) == CanonicalOf(second)) return true;
  struct stat a {};
  struct stat b {};
  if (::stat(QFile::encodeName(first).constData(), &a) != 0) return false;
  if (::stat(QFile::encodeName(second).constData(), &b) != 0) return false;
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

}  // namespace tessaly::app
