// The program's own crash handler. Fatal signals leave a report file that the next start
// offers; an exception that reaches the event loop (see GuardedApplication) is reported
// at once, and the user chooses to continue, restart or close. The texts are entries
// 47 to 56 of the message table. Sending a report is offered only when a recipient is
// configured in the settings ("CrashReportMailTo"); there is no built-in address.
#pragma once

#include <QApplication>
#include <QPointer>
#include <QString>

#include "crash/CrashReport.h"

namespace tessaly::app {

class TFormMain;

class CrashHandler {
 public:
  enum class Choice { Continue, Restart, Close };

  // Installs the fatal-signal reports for `folder` (the application folder when empty).
  explicit CrashHandler(const QString& folder = QString());
  ~CrashHandler();
  CrashHandler(const CrashHandler&) = delete;
  CrashHandler& operator=(const CrashHandler&) = delete;

  // The window whose message table and dialogs are used. Offers reports that earlier
  // runs left after a fatal signal.
  void Attach(TFormMain* window);

  // An exception reached the event loop: writes a report and asks. Without a window
  // the answer is Close.
  Choice HandleException(const QString& what);

  // Offers one report: the send (when configured), save and show buttons act and ask
  // again; continue, restart and close end the offer.
  Choice OfferReport(const QString& reportPath, const QString& cause);

  QString Folder() const { return FFolder; }

 private:
  CrashTexts Texts() const;

  QString FFolder;
  QPointer<TFormMain> FWindow;
};

// A QApplication that hands exceptions escaping an event handler to the crash handler
// instead of letting them end the program unannounced.
class GuardedApplication : public QApplication {
 public:
  GuardedApplication(int& argc, char** argv) : QApplication(argc, argv) {}
  void SetCrashHandler(CrashHandler* handler) { FHandler = handler; }
  bool notify(QObject* receiver, QEvent* event) override;

 private:
  CrashHandler* FHandler = nullptr;
};

}  // namespace tessaly::app
