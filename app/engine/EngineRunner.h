// Runs engine work off the user-interface thread. A job creates, uses and frees its own
// facade on the worker thread (a facade belongs to the thread that made it); once it
// has finished, the memory freed is given back to the system. While it
// runs, the event loop keeps going, so the window repaints and shows its busy sign;
// only one job runs at a time. The window keeps its pages disabled meanwhile (see
// busyChanged), so no second action can start.
#pragma once

#include <QObject>
#include <functional>

namespace tessaly::app {

class EngineRunner : public QObject {
  Q_OBJECT
 public:
  explicit EngineRunner(QObject* parent = nullptr);
  // Waits for a job that is still running.
  ~EngineRunner() override;

  bool IsBusy() const { return FBusy; }

  // Runs `job` on a worker thread and returns when it has finished, processing events
  // meanwhile. Answers false without running it when another job is running, and false
  // when the program was asked to quit meanwhile (the job has then still finished, but
  // its caller should stop).
  bool Run(const std::function<void()>& job);

 signals:
  void busyChanged(bool busy);

 private:
  bool FBusy = false;
};

}  // namespace tessaly::app
