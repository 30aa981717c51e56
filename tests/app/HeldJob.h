// Holds the window's running engine job at a chosen report until the test has acted on
// the window (read the status line, clicked Cancel), so a test of a long job runs the
// same on a fast or a busy machine.
//
//   HeldJob held(*window.Window, 10, [&] { window->CancelLink()->click(); });
//   page->ActionButton()->click();   // returns when the job has ended
//   QVERIFY(held.Acted());
#pragma once

#include <QThread>
#include <QTimer>
#include <atomic>
#include <cstdint>
#include <functional>

#include "engine/EngineRunner.h"
#include "window/TFormMain.h"

class HeldJob {
 public:
  // `act` runs on the window's thread while the job waits at its first report of
  // `heldAt` or more; the job goes on (or stops, when `act` cancelled it) afterwards.
  HeldJob(tessaly::app::TFormMain& window, int64_t heldAt, std::function<void()> act)
      : FWindow(window), FHeldAt(heldAt), FAct(std::move(act)) {
    window.Progress().SetAfterReport([this](int64_t done) {
      FLastDone = done;
      constexpr int kLongestWaitMs = 60000;
      for (int waited = 0; done >= FHeldAt && !FActed && waited < kLongestWaitMs; ++waited)
        QThread::msleep(1);
    });
    FWatcher.setInterval(1);
    QObject::connect(&FWatcher, &QTimer::timeout, [this] {
      if (!FWindow.Engine().IsBusy() || FLastDone < FHeldAt || FActed) return;
      FHeldDone = FLastDone;
      FAct();
      FActed = true;
    });
    FWatcher.start();
  }
  ~HeldJob() {
    FWatcher.stop();
    FWindow.Progress().SetAfterReport(nullptr);
  }
  HeldJob(const HeldJob&) = delete;
  HeldJob& operator=(const HeldJob&) = delete;

  bool Acted() const { return FActed; }
  // The report the job was held at, and the last one it made.
  int64_t HeldDone() const { return FHeldDone; }
  int64_t LastDone() const { return FLastDone; }

 private:
  tessaly::app::TFormMain& FWindow;
  const int64_t FHeldAt;
  std::function<void()> FAct;
  QTimer FWatcher;
  std::atomic<bool> FActed{false};
  std::atomic<int64_t> FLastDone{0};
  int64_t FHeldDone = 0;
};
