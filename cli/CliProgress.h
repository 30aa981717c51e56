// A progress bar on standard error for the facade's long file jobs.
#pragma once

#include <string>

namespace tessaly {
class TRaruzUDI;
}

namespace tessaly::cli {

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
