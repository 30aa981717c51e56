// How far the running engine job is, and the user's wish to stop it. The job reports
// from the engine thread and asks whether to stop between its steps; the window reads
// both from the user-interface thread (its status line polls while the engine works).
// The window resets it to "not cancellable" after every job.
//
//   JobProgress& progress = window.Progress();
//   progress.Reset(true);                         // this job stops when asked
//   window.Engine().Run([&] {
//     for (int p = 1; p <= pages; ++p) {
//       if (progress.CancelRequested()) return;   // nothing written yet
//       ...; progress.Report(p, pages);
//     }
//   });
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <utility>

namespace tessaly::app {

class JobProgress {
 public:
  // What done and total count: pages, or percent of the whole (total 100).
  enum class Unit { Pages, Percent };

  // A new job: nothing done, no total known, no cancel asked, not cancellable.
  void Reset(bool cancellable) {
    FDone = 0;
    FTotal = 0;
    FCancel = false;
    FCancellable = cancellable;
    FUnit = Unit::Pages;
  }
  void Report(int64_t done, int64_t total, Unit unit = Unit::Pages) {
    FUnit = unit;
    FTotal = total;
    FDone = done;
    if (FAfterReport) FAfterReport(done);
  }
  // Called on the job's thread after each report; set while no job runs (the window's
  // tests hold a job at a chosen step there, to act on it while it runs).
  void SetAfterReport(std::function<void(int64_t done)> hook) { FAfterReport = std::move(hook); }
  Unit Counted() const { return FUnit; }
  // Done and total; a total of 0: not known (yet).
  std::pair<int64_t, int64_t> Done() const { return {FDone.load(), FTotal.load()}; }

  bool Cancellable() const { return FCancellable; }
  void RequestCancel() { FCancel = true; }
  bool CancelRequested() const { return FCancel; }

 private:
  std::atomic<int64_t> FDone{0};
  std::atomic<int64_t> FTotal{0};
  std::atomic<bool> FCancel{false};
  std::atomic<bool> FCancellable{false};
  std::atomic<Unit> FUnit{Unit::Pages};
  std::function<void(int64_t)> FAfterReport;
};

}  // namespace tessaly::app
