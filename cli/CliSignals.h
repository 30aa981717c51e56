// What tessaly-cli does when it is interrupted (SIGINT, SIGTERM, SIGHUP, SIGPIPE): the
// temporary file of any write in progress is removed, an existing target stays as it
// was, and the process exits with 128 + the signal's number. SIGKILL cannot be caught: a
// hidden ".NAME.<hex>.part" file beside the target may then stay behind.
#pragma once

namespace tessaly::cli {

// Installs the handlers for the whole process; call once, before any work.
void InstallInterruptHandlers();

}  // namespace tessaly::cli
