// tessaly-cli tokens: what a smart card's or token's PKCS #11 module offers.
#pragma once

namespace tessaly::cli {

// `tessaly-cli tokens --pkcs11-module PATH [--pin P | --pin-file F] [--json]` (argv[1] is
// the command name). Lists each token present (label, serial, maker, model, PIN state),
// its certificates (label, id, subject, issuer, validity) and, with a PIN, its private
// keys. Answers 0 when the module loaded (and, given a PIN, a token accepted it), 1
// otherwise, 2 for a usage error.
int RunTokens(int argc, char** argv);

}  // namespace tessaly::cli
