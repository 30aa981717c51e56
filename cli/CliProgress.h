// A progress bar on standard error while the facade reports progress, shown only on a
// terminal.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <string>

#include "facade/DovudiPDFLibrary1112.h"

namespace tessaly::cli {

// The bar; it hooks the facade's progress report for its lifetime.
class ProgressBar {
 public:
  ProgressBar(TRaruzUDI& pdf, std::string label) : FFacade(pdf), FLabel(std::move(label)) {
    if (!::isatty(2)) return;
    pdf.FOnProgress = [this](int64_t done, int64_t total) { Show(total > 0 ? int(done * 100 / total) : 0); };
  }
  ~ProgressBar() {
    FFacade.FOnProgress = nullptr;
    Clear();
  }
  // Takes the bar off the line, so the next message starts clean.
  void Clear() {
    if (FShown) std::fputs("\r\033[K", stderr);
    FShown = false;
  }

 private:
  void Show(int percent) {
    if (percent == FLast) return;
    FLast = percent;
    FShown = true;
    int filled = percent * 30 / 100;
    std::string bar(size_t(filled), '#');
    bar.resize(30, ' ');
    std::fprintf(stderr, "\r%s [%s] %3d%%", FLabel.c_str(), bar.c_str(), percent);
    std::fflush(stderr);
  }
  TRaruzUDI& FFacade;
  std::string FLabel;
  bool FShown = false;
  int FLast = -1;
};

}  // namespace tessaly::cli
