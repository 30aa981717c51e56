// SIGINT and SIGTERM end the program the normal way, so that its temporary files are
// removed: the signal only writes a byte into a pipe, and the event loop does the rest.
#pragma once

#include <QObject>

class QSocketNotifier;

namespace tessaly::app {

class TerminationSignals : public QObject {
  Q_OBJECT
 public:
  // Installs the handlers; one instance per program.
  explicit TerminationSignals(QObject* parent = nullptr);
  ~TerminationSignals() override;

 signals:
  // Delivered on the thread that created this object.
  void terminationRequested(int signalNumber);

 private:
  void ReadSignal();
  QSocketNotifier* FNotifier = nullptr;
};

}  // namespace tessaly::app
