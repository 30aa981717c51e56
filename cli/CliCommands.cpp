#include "CliCommands.h"

#include <cstdio>
#include <string>

namespace tessaly::cli {

namespace {

const char* const kUsage =
    "Usage: tessaly-cli COMMAND [OPTIONS]\n"
    "\n"
    "Commands:\n"
    "  check FILE [--password P | --password-file F] [--json]\n"
    "  rewrite IN -o OUT [--password P | --password-file F]\n"
    "  info FILE [--password P | --password-file F] [--json]\n";

}  // namespace

int RunCli(int argc, char** argv) {
  if (argc < 2) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  std::string command = argv[1];
  if (command == "--help" || command == "-h" || command == "help") {
    std::fputs(kUsage, stdout);
    return 0;
  }
  std::fprintf(stderr, "tessaly-cli: unknown command \"%s\"\n%s", command.c_str(), kUsage);
  return 2;
}

}  // namespace tessaly::cli
