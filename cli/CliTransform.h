// tessaly-cli transform: a file rewritten with compact object numbers and a chosen
// cross-reference form.
#pragma once

namespace tessaly::cli {

// `tessaly-cli transform IN -o OUT [--xref-stream | --xref-table] [--password P |
// --password-file F] [--quiet]` (argv[1] is the command name). File to file only: the facade
// copies object by object. Answers the exit code: 0 success, 1 failure, 2 usage.
int RunTransform(int argc, char** argv);

}  // namespace tessaly::cli
