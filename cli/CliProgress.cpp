/*
 * Draws a percentage bar on standard error by hanging a callback on the facade for as long as the
 * bar object lives, so the facade must outlive it.
 */
#include "CliProgress.h"

#include <unistd.h>

#include <cstdio>

#include "CliMessages.h"
#include "facade/DovudiPDFLibrary1112.h"

namespace tessaly::cli {

ProgressBar::ProgressBar(TRaruzUDI& pdf, std::string label) : FFacade(pdf), FLabel(std::move(label)) {
  // A batch draws one bar for all its files; its workers draw none.
  if (!::isatty(2) || CapturingMessages()) return;
  pdf.FOnProgress = [this](int64_t done, int64_t total) { Show(total > 0 ? int(done * 100 / total) : 0); };
}

ProgressBar::~ProgressBar() {
  // The callback holds this object's address, so it goes before the object does.
  FFacade.FOnProgress = nullptr;
  Clear();
}

void ProgressBar::Clear() {
  if (FShown) std::fputs("\r\033[K", stderr);
  FShown = false;
}

void ProgressBar::Show(int percent) {
  if (percent == FLast) return;
  FLast = percent;
  FShown = true;
  // 42 percent fills 42 * 30 / 100 = 12 cells.
  int filled = percent * 30 / 100;
  std::string bar(size_t(filled), '#');
  bar.resize(30, ' ');
  std::fprintf(stderr, "\r%s [%s] %3d%%", FLabel.c_str(), bar.c_str(), percent);
  std::fflush(stderr);
}

}  // namespace tessaly::cli
