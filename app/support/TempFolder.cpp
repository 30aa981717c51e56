/*
 * Creates a private folder whose name carries the process id and a random part, hands out empty
 * files in it, and deletes it with the object. Construction first clears folders whose process no
 * longer runs, so leftovers of a crash go at a later start. Failures show as empty names, not
 * exceptions.
 */
#include "support/TempFolder.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cerrno>

namespace tessaly::app {

namespace {

constexpr char kAlphabet[] = "0123456789abcdefghijklmnopqrstuvwxyz";
// Must equal the number of characters in kAlphabet, and the 252 in RandomName() must stay a
// multiple of it.
constexpr int kAlphabetSize = 36;
// Bounded attempts at a free name; a collision of ten random characters is already rare.
constexpr int kNameAttempts = 16;

bool ProcessRuns(qint64 pid) {
  // kill() with 0 or a negative pid addresses process groups, and a larger value would not survive
  // the cast. Signal 0 only probes; EPERM means the process exists but may not be signalled.
  if (pid <= 0 || pid > 0x7FFFFFFF) return false;
  return ::kill(pid_t(pid), 0) == 0 || errno == EPERM;
}

// The pid in "tessaly-<pid>-<random>", or -1.
qint64 PidOfFolderName(const QString& name) {
  const QString prefix = QString::fromLatin1(TempFolder::kPrefix);
  if (!name.startsWith(prefix)) return -1;
  const int dash = name.indexOf(QLatin1Char('-'), prefix.size());
  if (dash < 0) return -1;
  bool ok = false;
  const qint64 pid = name.mid(prefix.size(), dash - prefix.size()).toLongLong(&ok);
  return ok ? pid : -1;
}

}  // namespace

QString RandomName(int length) {
  QString name;
  name.reserve(length);
  while (name.size() < length) {
    unsigned char bytes[32];
    const ssize_t got = ::getrandom(bytes, sizeof bytes, 0);
    if (got <= 0) {
      if (errno == EINTR) continue;
      return {};
    }
    // Bytes map by remainder: 35 and 71 both give 'z', 36 gives '0'. A rejected byte adds nothing,
    // so the outer loop draws again until the name is full.
    for (ssize_t i = 0; i < got && name.size() < length; ++i) {
      // 252 = 7 x 36: rejecting the rest keeps every character equally likely.
      if (bytes[i] < 252) name += QLatin1Char(kAlphabet[bytes[i] % kAlphabetSize]);
    }
  }
  return name;
}

TempFolder::TempFolder(const QString& parent) {
  PurgeStale(parent);
  for (int attempt = 0; attempt < kNameAttempts && !FCreated; ++attempt) {
    const QString random = RandomName(10);
    if (random.isEmpty()) return;
    FPath = QDir(parent).absoluteFilePath(QString::fromLatin1(kPrefix) +
                                          QString::number(::getpid()) + QLatin1Char('-') + random);
    // The path is known before the folder exists, so Remove() never misses it.
    if (::mkdir(QFile::encodeName(FPath).constData(), 0700) == 0)
      FCreated = true;
    else if (errno != EEXIST)
      break;
  }
  if (!FCreated) FPath.clear();
}

TempFolder::~TempFolder() { Remove(); }

QString TempFolder::MakeTempFileName() {
  if (!FCreated) return {};
  for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
    const QString random = RandomName(10);
    if (random.isEmpty()) return {};
    const QString path = FPath + QLatin1Char('/') + random + QStringLiteral(".tmp");
    // O_EXCL makes the test for a free name and the creation one step; the empty file then holds
    // the name for the caller.
    const int fd =
        ::open(QFile::encodeName(path).constData(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0600);
    if (fd >= 0) {
      ::close(fd);
      return path;
    }
    if (errno != EEXIST) return {};
  }
  return {};
}

void TempFolder::Remove() {
  if (FPath.isEmpty()) return;
  // The path is forgotten even if some entries could not be deleted; PurgeStale() can try again
  // once this process has ended.
  QDir(FPath).removeRecursively();
  FPath.clear();
  FCreated = false;
}

int TempFolder::PurgeStale(const QString& parent) {
  const QDir folder(parent);
  const QStringList names = folder.entryList({QString::fromLatin1(kPrefix) + QLatin1Char('*')},
                                             QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden);
  int removed = 0;
  for (const QString& name : names) {
    const qint64 pid = PidOfFolderName(name);
    // A running pid also keeps this process's own folders, and a reused pid merely postpones the
    // removal.
    if (pid < 0 || ProcessRuns(pid)) continue;
    const QString path = folder.absoluteFilePath(name);
    struct stat status {};
    // Only real folders of this user: a link or someone else's folder is left alone.
    if (::lstat(QFile::encodeName(path).constData(), &status) != 0) continue;
    if (!S_ISDIR(status.st_mode) || status.st_uid != ::getuid()) continue;
    if (QDir(path).removeRecursively()) ++removed;
  }
  return removed;
}

}  // namespace tessaly::app
