// tessaly-cli info: show a document's information, or set its six text entries into a new file.
#pragma once

namespace tessaly::cli {

// `tessaly-cli info FILE [--password P | --password-file F] [--json]` prints the version, the
// pages found in the page tree (and the root's /Count when it differs), the media box size of
// page 1, the six text entries, the two dates (completed) and whether the document has an
// XMP packet.
//
// `tessaly-cli info IN -o OUT [--password P | --password-file F] [--title T] [--author A]
// [--subject S] [--keywords K] [--creator C] [--producer P] [--incremental]` sets the given
// entries the way the application's information page does (keys 2, 1, 3, 4, 5, 6 in this
// order), then saves OUT (with a one-line result unless --quiet). Each entry that the engine
// does not take is reported; if any fails, nothing is saved. OUT naming the same file as IN
// is refused. The document is saved whole unless --incremental, which writes IN's bytes
// unchanged followed by an update of the changed objects (OUT must then be a file). A signed
// IN is refused without --incremental, as a rewrite would break its signatures.
// `tessaly-cli info IN... --output-dir DIR [--jobs N] ...` sets the entries of each input
// the same way into DIR (CliBatch.h).
// Arguments are UTF-8; FILE and IN may be "-" (standard input), OUT "-" (standard output).
//
// argv[1] is "info". Answers the exit code: 0 success, 1 failure, 2 usage error.
int RunInfoCommand(int argc, char** argv);

}  // namespace tessaly::cli
