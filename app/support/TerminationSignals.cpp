/*
 * Carries a termination signal out of handler context: the handler sends its number as one byte
 * through a global socket pair, and a notifier lets the event loop read it and emit it as a Qt
 * signal.
 */
#include "support/TerminationSignals.h"

#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QSocketNotifier>
#include <cerrno>

namespace tessaly::app {

namespace {

// Global because the handler receives only the signal number; end 0 is read, end 1 written.
int gSignalPipe[2] = {-1, -1};

extern "C" void OnTerminationSignal(int signalNumber) {
  // The write may change errno, which the interrupted code might still check.
  const int savedErrno = errno;
  const unsigned char byte = static_cast<unsigned char>(signalNumber);
  // Only async-signal-safe work here: one write into the pipe.
  [[maybe_unused]] const ssize_t written = ::write(gSignalPipe[1], &byte, 1);
  errno = savedErrno;
}

}  // namespace

TerminationSignals::TerminationSignals(QObject* parent) : QObject(parent) {
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, gSignalPipe) != 0) return;
  FNotifier = new QSocketNotifier(gSignalPipe[0], QSocketNotifier::Read, this);
  connect(FNotifier, &QSocketNotifier::activated, this, &TerminationSignals::ReadSignal);
  struct sigaction action {};
  action.sa_handler = OnTerminationSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  ::sigaction(SIGINT, &action, nullptr);
  ::sigaction(SIGTERM, &action, nullptr);
}

// The handlers go first, so that no signal writes to a closed descriptor.
TerminationSignals::~TerminationSignals() {
  ::signal(SIGINT, SIG_DFL);
  ::signal(SIGTERM, SIG_DFL);
  delete FNotifier;
  for (int& fd : gSignalPipe) {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
}

void TerminationSignals::ReadSignal() {
  unsigned char byte = 0;
  if (::read(gSignalPipe[0], &byte, 1) == 1) emit terminationRequested(byte);
}

}  // namespace tessaly::app
