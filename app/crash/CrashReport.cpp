/*
 * Writes reports in two ways: through Qt while the program can still run normally, and through
 * low-level calls once a fatal signal has struck. InstallFatalSignalReports prepares the second
 * way, because OnFatalSignal takes its path and heading from two global buffers filled there. File
 * names carry the state between runs: PendingCrashReports finds the pending prefix, and
 * MarkCrashReportOffered strips it.
 */
#include "crash/CrashReport.h"

#include <execinfo.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <cstring>

#include "support/VersionText.h"

namespace tessaly::app {

namespace {

constexpr int kFatalSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};
constexpr int kStackDepth = 64;

// Prepared before any crash: a signal handler may not allocate.
char gPendingPath[4096] = {};
char gReportHead[512] = {};

// A single write may take only part of the text, so the rest is sent again; an error or zero ends
// the loop and leaves the report short.
void WriteAll(int fd, const char* text, size_t length) {
  while (length > 0) {
    const ssize_t written = ::write(fd, text, length);
    if (written <= 0) return;
    text += written;
    length -= size_t(written);
  }
}

void WriteText(int fd, const char* text) { WriteAll(fd, text, std::strlen(text)); }

// The decimal digits of a small number, without the C library.
void WriteNumber(int fd, long value) {
  // Filled from the back: -12 puts down 2, then 1, then the sign. Stopping at index 1 leaves index
  // 0 for the sign.
  char digits[24];
  int at = int(sizeof digits);
  const bool negative = value < 0;
  unsigned long rest =
      negative ? 0UL - static_cast<unsigned long>(value) : static_cast<unsigned long>(value);
  do {
    digits[--at] = char('0' + rest % 10);
    rest /= 10;
  } while (rest > 0 && at > 1);
  if (negative) digits[--at] = '-';
  WriteAll(fd, digits + at, sizeof digits - size_t(at));
}

// The signal is blocked while its handler runs, so the raise at the end takes effect on return,
// when the default action is already in place.
extern "C" void OnFatalSignal(int signalNumber) {
  const int fd = ::open(gPendingPath, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd >= 0) {
    WriteText(fd, gReportHead);
    WriteText(fd, "Cause: fatal signal ");
    WriteNumber(fd, signalNumber);
    WriteText(fd, "\n\nStack:\n");
    void* frames[kStackDepth];
    const int depth = ::backtrace(frames, kStackDepth);
    ::backtrace_symbols_fd(frames, depth, fd);
    ::close(fd);
  }
  // The signal's own course: the default action ends the program (and leaves a core).
  ::signal(signalNumber, SIG_DFL);
  ::raise(signalNumber);
}

QString ReportName(const QString& prefix) {
  return prefix + QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss")) +
         QLatin1Char('-') + QString::number(::getpid()) + QStringLiteral(".txt");
}

}  // namespace

QString CrashReportText(const QString& cause, const QString& details) {
  // The three-argument arg fills all places in one pass, so a %1 inside the cause stays as it is.
  QString text =
      QStringLiteral("Tessaly %1 crash report\nTime: %2\nCause: %3\n")
          .arg(ProgramVersionText(), QDateTime::currentDateTime().toString(Qt::ISODate), cause);
  if (!details.isEmpty()) text += QStringLiteral("\n") + details + QLatin1Char('\n');
  return text;
}

QString WriteCrashReport(const QString& folder, const QString& cause, const QString& details) {
  if (!QDir().mkpath(folder)) return {};
  const QString path = QDir(folder).filePath(ReportName(QStringLiteral("crash-")));
  QSaveFile file(path);
  if (!file.open(QIODevice::WriteOnly)) return {};
  file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
  // A failed write makes commit fail, so the result is checked there; until commit, no
  // half-written file appears under the final name.
  file.write(CrashReportText(cause, details).toUtf8());
  return file.commit() ? path : QString();
}

void InstallFatalSignalReports(const QString& folder) {
  QDir().mkpath(folder);
  // The name is fixed here, so its time is that of installing, not of the crash.
  const QByteArray path =
      QFile::encodeName(QDir(folder).filePath(ReportName(QStringLiteral("pending-crash-"))));
  const QByteArray head =
      QStringLiteral("Tessaly %1 crash report\nStarted: %2\n")
          .arg(ProgramVersionText(), QDateTime::currentDateTime().toString(Qt::ISODate))
          .toUtf8();
  // The terminating zero needs a byte too: a path of 4095 bytes fits, one of 4096 does not, and
  // then no handler is installed.
  if (size_t(path.size()) >= sizeof gPendingPath || size_t(head.size()) >= sizeof gReportHead)
    return;
  std::memcpy(gPendingPath, path.constData(), size_t(path.size()) + 1);
  std::memcpy(gReportHead, head.constData(), size_t(head.size()) + 1);
  // backtrace() loads its helper library on first use; do that now, not in the handler.
  void* frame[1];
  ::backtrace(frame, 1);
  struct sigaction action {};
  action.sa_handler = OnFatalSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESETHAND;
  for (int signalNumber : kFatalSignals) ::sigaction(signalNumber, &action, nullptr);
}

void RemoveFatalSignalReports() {
  for (int signalNumber : kFatalSignals) ::signal(signalNumber, SIG_DFL);
}

QStringList PendingCrashReports(const QString& folder) {
  const QDir dir(folder);
  QStringList paths;
  // QDir::Time alone would list the newest first.
  const QStringList names = dir.entryList({QStringLiteral("pending-crash-*.txt")}, QDir::Files,
                                          QDir::Time | QDir::Reversed);
  for (const QString& name : names) paths << dir.filePath(name);
  return paths;
}

QString MarkCrashReportOffered(const QString& path) {
  const QFileInfo info(path);
  // Drops eight characters: pending-crash-x.txt becomes crash-x.txt. If the rename fails, the old
  // path is returned and the report stays pending.
  const QString offered = info.dir().filePath(info.fileName().mid(int(std::strlen("pending-"))));
  return QFile::rename(path, offered) ? offered : path;
}

}  // namespace tessaly::app
