// tessaly-cli sign: a PDF signed with a certificate from a PFX file, as an incremental
// update that leaves the input's bytes (and any earlier signatures) as they were.
#pragma once

namespace tessaly::cli {

// `tessaly-cli sign IN -o OUT --pfx F [--pfx-password P | --pfx-password-file F]
// [--field NAME] [--reason R] [--location L] [--contact C] [--image IMG] [--page N]
// [--rect X,Y,W,H] [--subfilter sha1|detached] [--password P | --password-file F] [--quiet]`
// (argv[1] is "sign"). Without --field the first free name of "Signature1", "Signature2"
// ... is used. --rect is the field's lower-left corner and size in points of the page's
// default user space. IN may be "-" (standard input), OUT "-" (standard output).
// `sign IN... --output-dir DIR [--jobs N] ...` signs each input the same way into DIR
// (CliBatch.h), each in its own signing process.
// Answers the exit code: 0 signed, 1 failure, 2 usage error.
int RunSign(int argc, char** argv);

}  // namespace tessaly::cli
