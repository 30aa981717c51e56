#include "CliSignals.h"

#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <csignal>

#include "platform/AtomicFileRegistry.h"

namespace tessaly::cli {

namespace {

constexpr int kInterrupts[] = {SIGINT, SIGTERM, SIGHUP, SIGPIPE};

std::atomic<const termios*> gTerminalState{nullptr};

// Only async-signal-safe calls: tcsetattr, unlink (inside the registry) and _exit.
void OnInterrupt(int signal) {
  if (const termios* state = gTerminalState.load()) ::tcsetattr(0, TCSANOW, state);
  RemoveRegisteredTemporaryFiles();
  ::_exit(128 + signal);
}

}  // namespace

void RestoreTerminalOnInterrupt(const termios* state) { gTerminalState.store(state); }

void InstallInterruptHandlers() {
  struct sigaction action {};
  action.sa_handler = OnInterrupt;
  // A second interrupt waits until the first has cleaned up.
  sigemptyset(&action.sa_mask);
  for (int signal : kInterrupts) sigaddset(&action.sa_mask, signal);
  for (int signal : kInterrupts) {
    struct sigaction previous {};
    // An interrupt the caller chose to ignore (nohup, a shell's background job) stays ignored.
    if (::sigaction(signal, nullptr, &previous) == 0 && previous.sa_handler == SIG_IGN) continue;
    ::sigaction(signal, &action, nullptr);
  }
}

}  // namespace tessaly::cli
