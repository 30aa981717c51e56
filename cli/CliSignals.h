// What tessaly-cli does when it is interrupted (SIGINT, SIGTERM, SIGHUP, SIGPIPE): the
// temporary file of any write in progress is removed, an existing target stays as it
// was, and the process exits with 128 + the signal's number. SIGKILL cannot be caught: a
// hidden ".NAME.<hex>.part" file beside the target may then stay behind.
#pragma once

#include <termios.h>

namespace tessaly::cli {

// Installs the handlers for the whole process; call once, before any work.
void InstallInterruptHandlers();

// While a password is read with echo off: the terminal state an interrupt puts back
// (none to forget it). `state` must stay alive until it is forgotten.
void RestoreTerminalOnInterrupt(const termios* state);

}  // namespace tessaly::cli
