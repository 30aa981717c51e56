// tessaly-cli timestamp: a document time stamp (PAdES B-LTA) appended as an incremental
// update, with the newest signature's validation data in the store before it.
#pragma once

namespace tessaly::cli {

// `tessaly-cli timestamp IN -o OUT --tsa URL [--tsa-user U] [--tsa-password-file F]
// [--tsa-timeout S] [--crl F]... [--ocsp-response F]... [--no-fetch] [--field NAME]
// [--password P | --password-file F] [--quiet]` (argv[1] is "timestamp"). Without --field
// the first free name of "Timestamp1", "Timestamp2" ... is used. IN may be "-", OUT "-".
// Answers the exit code: 0 stamped, 1 failure, 2 usage error.
int RunTimestamp(int argc, char** argv);

}  // namespace tessaly::cli
