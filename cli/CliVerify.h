// tessaly-cli verify: the signatures of a file, each checked against the bytes it signs.
#pragma once

namespace tessaly::cli {

// `tessaly-cli verify FILE [--password P | --password-file F] [--json]` (argv[1] is the
// command name). Answers 0 when the file has at least one signature and every one is
// intact, 1 otherwise (no signature, a changed or unverifiable one, an unreadable file),
// 2 for a usage error.
int RunVerify(int argc, char** argv);

}  // namespace tessaly::cli
