/*
 * Hands the arguments to RunCli and returns its answer as the exit code.
 */
#include "CliCommands.h"

int main(int argc, char** argv) { return tessaly::cli::RunCli(argc, argv); }
