// tessaly-cli: the command-line front end over the engine facade.
#pragma once

namespace tessaly::cli {

// Runs one command line; answers the process exit code (0 success, 1 failure, 2 usage).
int RunCli(int argc, char** argv);

}  // namespace tessaly::cli
