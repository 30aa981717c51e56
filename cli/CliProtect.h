// tessaly-cli protect and unprotect: encryption and decryption of a whole file.
#pragma once

namespace tessaly::cli {

// `tessaly-cli protect IN -o OUT (--owner O | --owner-file F) ...` (argv[1] is the command
// name). File to file, the facade copies object by object in one pass (an encrypted input is
// re-encrypted with its --password, never decrypted to disk); with standard input or output
// the document is re-encrypted in memory. `protect IN... --output-dir DIR [--jobs N] ...`
// protects each input the same way into DIR (CliBatch.h). Answers the exit code: 0
// success, 1 failure, 2 usage.
int RunProtect(int argc, char** argv);
// `tessaly-cli unprotect IN -o OUT [--password P | --password-file F]`, the same two ways.
int RunUnprotect(int argc, char** argv);

}  // namespace tessaly::cli
