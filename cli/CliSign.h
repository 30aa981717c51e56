// tessaly-cli sign: a PDF signed with a certificate from a PFX file, as an incremental
// update that leaves the input's bytes (and any earlier signatures) as they were.
#pragma once

namespace tessaly::cli {

// `tessaly-cli sign IN -o OUT --pfx F [--pfx-password P | --pfx-password-file F]
// [--field NAME] [--reason R] [--location L] [--contact C] [--image IMG] [--page N]
// [--rect X,Y,W,H] [--subfilter sha1|detached] [--password P | --password-file F] [--quiet]`
// (argv[1] is "sign"). Without --field the first free name of "Signature1", "Signature2"
// ... is used. --rect is the field's lower-left corner and size in points on the page as
// viewed (crop box, /Rotate); without it an --image field takes the image's size in the
// viewed page's top-left corner. A damaged source without signatures is signed through a
// repaired full copy. IN may be "-" (standard input), OUT "-" (standard output).
// `sign IN... --output-dir DIR [--jobs N] ...` signs each input the same way into DIR
// (CliBatch.h), each in its own signing process.
// Answers the exit code: 0 signed, 1 failure, 2 usage error.
int RunSign(int argc, char** argv);

}  // namespace tessaly::cli
