#include "engine/EngineRunner.h"

#include <malloc.h>

#include <QEventLoop>
#include <QThread>
#include <memory>

namespace tessaly::app {

EngineRunner::EngineRunner(QObject* parent) : QObject(parent) {}

EngineRunner::~EngineRunner() = default;

bool EngineRunner::Run(const std::function<void()>& job) {
  if (FBusy) return false;
  FBusy = true;
  emit busyChanged(true);
  bool finished = false;
  std::unique_ptr<QThread> worker(QThread::create(job));
  {
    QEventLoop loop;
    connect(worker.get(), &QThread::finished, &loop, [&finished, &loop] {
      finished = true;
      loop.quit();
    });
    worker->start();
    // QCoreApplication::exit() ends every running event loop, this one too: a loop that
    // returns before the job's end means the program is quitting.
    loop.exec();
  }
  // The facade's work is bounded and must not be torn down half-way.
  worker->wait();
  worker.reset();
  // The job's facade and documents are gone with its thread; the memory they took is
  // handed back to the system, so the idle window does not keep a big document's size.
  ::malloc_trim(0);
  FBusy = false;
  emit busyChanged(false);
  return finished;
}

}  // namespace tessaly::app
