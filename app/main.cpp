// Starts the desktop application: the crash handler, the private temporary folder, the
// termination signals, then the main window.
#include <QApplication>
#include <QDir>

#include "crash/CrashHandler.h"
#include "support/TempFolder.h"
#include "support/TerminationSignals.h"
#include "window/TFormMain.h"

int main(int argc, char* argv[]) {
  tessaly::app::GuardedApplication application(argc, argv);
  QApplication::setApplicationName(QStringLiteral("Tessaly"));
  QApplication::setOrganizationName(QStringLiteral("Brannock"));
  QApplication::setApplicationDisplayName(QStringLiteral("Tessaly"));

  tessaly::app::CrashHandler crashHandler;
  application.SetCrashHandler(&crashHandler);
  tessaly::app::TempFolder temp(QDir::tempPath());
  tessaly::app::TerminationSignals termination;
  QObject::connect(&termination, &tessaly::app::TerminationSignals::terminationRequested,
                   &application, [&temp] {
                     // The folder goes first: the event loop may still be busy for a moment.
                     temp.Remove();
                     QCoreApplication::exit(0);
                   });

  tessaly::app::FormMainOptions options;
  options.Temp = &temp;
  tessaly::app::TFormMain window(std::move(options));
  crashHandler.Attach(&window);
  int status = 1;  // no language file: the warning was shown
  if (window.Start()) {
    window.show();
    status = QApplication::exec();
  }
  // The handler goes before the application does.
  application.SetCrashHandler(nullptr);
  return status;
}
