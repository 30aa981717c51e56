// A progress bar on standard error for the facade's long file jobs.
#pragma once

#include <cstdint>
#include <string>

namespace tessaly {
class TRaruzUDI;
}

namespace tessaly::cli {

// Leaves every progress bar of this process out (--quiet).
void HideProgress();
// Whether a bar may be drawn: standard error is a terminal and progress is not hidden.
bool ProgressWanted();
// "LABEL [####    ] TAIL" for `done` of `total`, fitted to the terminal's width so that it
// never wraps (a wrapped line would scroll with every update): the bar shrinks, and goes
// when it no longer fits; then the label is cut.
std::string ProgressLine(const std::string& label, int64_t done, int64_t total,
                         const std::string& tail);

// Shows "LABEL [####    ]  42%" while the facade reports progress, only when standard error
// is a terminal; takes the bar off the line again when destroyed.
class ProgressBar {
 public:
  ProgressBar(TRaruzUDI& pdf, std::string label);
  ~ProgressBar();
  ProgressBar(const ProgressBar&) = delete;
  ProgressBar& operator=(const ProgressBar&) = delete;
  // Takes the bar off the line, so the next message starts clean.
  void Clear();

 private:
  void Show(int percent);
  TRaruzUDI& FFacade;
  std::string FLabel;
  bool FShown = false;
  int FLast = -1;
};

}  // namespace tessaly::cli
