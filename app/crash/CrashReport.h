// Crash reports: what the program writes when it meets a fatal signal or an exception
// nobody caught, and the dialog that offers the report to the user.
//
// Reports are text files "crash-<time>-<pid>.txt" in the application folder. A report
// written by a fatal signal is named "pending-crash-..." and offered at the next start,
// since nothing but writing a file is safe inside a signal handler. A report never holds
// passwords or document contents: only the version, the time, the cause and a stack.
#pragma once

#include <QString>
#include <QStringList>
#include <array>

namespace tessaly::app {

// The crash texts of the message table, entries 47 to 56: mail subject, exception
// message, frozen-program message, then the captions of the send, save, print, show,
// continue, restart and close buttons.
struct CrashTexts {
  std::array<QString, 10> Entries;
  QString Subject() const { return Entries[0]; }
  QString ExceptionMessage() const { return Entries[1]; }
  QString SendCaption() const { return Entries[3]; }
  QString SaveCaption() const { return Entries[4]; }
  QString ShowCaption() const { return Entries[6]; }
  QString ContinueCaption() const { return Entries[7]; }
  QString RestartCaption() const { return Entries[8]; }
  QString CloseCaption() const { return Entries[9]; }
};

// Writes a report into `folder` (made when missing) and answers its path; empty when it
// cannot be written.
QString WriteCrashReport(const QString& folder, const QString& cause, const QString& details);

// The text of a report: program and version, time, cause, details.
QString CrashReportText(const QString& cause, const QString& details);

// Installs handlers for SIGSEGV, SIGBUS, SIGILL, SIGFPE and SIGABRT that write a pending
// report into `folder` and then let the signal take its normal course. Plain POSIX: it
// may be called in any process.
void InstallFatalSignalReports(const QString& folder);
// Restores the default handlers.
void RemoveFatalSignalReports();

// Reports written by fatal signals and not yet offered, oldest first.
QStringList PendingCrashReports(const QString& folder);
// Marks a pending report as offered (renames it); answers the new path.
QString MarkCrashReportOffered(const QString& path);

}  // namespace tessaly::app
