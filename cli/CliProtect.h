// tessaly-cli protect and unprotect: direct file encryption and decryption.
#pragma once

namespace tessaly::cli {

// `tessaly-cli protect IN -o OUT ...` (argv[1] is the command name). Answers the exit code:
// 0 success, 1 failure, 2 usage error.
int RunProtect(int argc, char** argv);
// `tessaly-cli unprotect IN -o OUT --password P` (or --password-file F).
int RunUnprotect(int argc, char** argv);

}  // namespace tessaly::cli
