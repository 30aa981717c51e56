#include "CliProgress.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>

#include "CliMessages.h"
#include "facade/DovudiPDFLibrary1112.h"

namespace tessaly::cli {

namespace {

std::atomic<bool> gProgressHidden{false};
constexpr size_t kBarWidth = 30;
constexpr size_t kNarrowestBar = 5;  // narrower says nothing the percentage does not

// Columns of the terminal on standard error; 80 when it does not say.
size_t TerminalColumns() {
  winsize size{};
  if (::ioctl(2, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
  return 80;
}

}  // namespace

void HideProgress() { gProgressHidden = true; }

bool ProgressWanted() { return !gProgressHidden && ::isatty(2); }

std::string ProgressLine(const std::string& label, int64_t done, int64_t total,
                         const std::string& tail) {
  // The last column stays free: some terminals wrap once a line fills it.
  const size_t room = TerminalColumns() - 1;
  const size_t fixed = label.size() + tail.size() + 4;  // " [" and "] "
  if (fixed + kNarrowestBar <= room) {
    const size_t width = std::min(kBarWidth, room - fixed);
    std::string bar(total > 0 ? size_t(done * int64_t(width) / total) : 0, '#');
    bar.resize(width, ' ');
    return label + " [" + bar + "] " + tail;
  }
  const std::string line = label + " " + tail;
  return line.size() <= room ? line : line.substr(line.size() - room);
}

ProgressBar::ProgressBar(TRaruzUDI& pdf, std::string label)
    : FFacade(pdf), FLabel(std::move(label)) {
  // A batch draws one bar for all its files; its workers draw none.
  if (!ProgressWanted() || CapturingMessages()) return;
  pdf.FOnProgress = [this](int64_t done, int64_t total) {
    Show(total > 0 ? int(done * 100 / total) : 0);
  };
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
  char tail[8];
  std::snprintf(tail, sizeof tail, "%3d%%", percent);
  std::fprintf(stderr, "\r%s", ProgressLine(FLabel, percent, 100, tail).c_str());
  std::fflush(stderr);
}

}  // namespace tessaly::cli
