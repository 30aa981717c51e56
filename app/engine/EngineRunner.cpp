#include "engine/EngineRunner.h"

#include <memory>

#include <QCoreApplication>
#include <QEventLoop>
#include <QThread>

namespace tessaly::app {

EngineRunner::EngineRunner(QObject* parent) : QObject(parent) {}

EngineRunner::~EngineRunner() = default;

bool EngineRunner::Run(const std::function<void()>& job) {
  if (FBusy) return false;
  FBusy = true;
  emit busyChanged(true);
  bool quitting = false;
  std::unique_ptr<QThread> worker(QThread::create(job));
  {
    QEventLoop loop;
    connect(worker.get(), &QThread::finished, &loop, &QEventLoop::quit);
    // QCoreApplication::exit() ends every running event loop, this one too.
    connect(qApp, &QCoreApplication::aboutToQuit, &loop, [&quitting] { quitting = true; });
    worker->start();
    if (!worker->isFinished()) loop.exec();
  }
  // A loop that ended early (the program is quitting) still waits for the job: the
  // facade's work is bounded and must not be torn down half-way.
  worker->wait();
  FBusy = false;
  emit busyChanged(false);
  return !quitting;
}

}  // namespace tessaly::app
