// tessaly-cli verify: the signatures of a file, each checked against the bytes it signs,
// the changes made after it, its algorithms and the trust in its signer.
#pragma once

namespace tessaly::cli {

// The exit code for a file whose signatures are all intact and unchanged beyond what they
// permit, but whose signer is not trusted (validity unknown).
constexpr int kExitNotTrusted = 3;

// `tessaly-cli verify FILE [--password P | --password-file F] [--trust FILE]...
// [--no-system-trust] [--json]` (argv[1] is the command name). Answers 0 when every
// signature is intact, trusted and followed by nothing it does not permit; 1 when one is
// broken, forged, weak, revoked or followed by a change it does not permit (also for a file
// without signatures or one that cannot be read); 2 for a usage error; 3 when all are
// intact and unchanged but a signer is not trusted.
int RunVerify(int argc, char** argv);

}  // namespace tessaly::cli
