// The batch form of the commands that turn one file into another (protect, info -o,
// watermark, sign): several inputs, each written under its own name into one folder by a
// bounded pool of worker threads.
//
//   tessaly-cli COMMAND IN... --output-dir DIR [--jobs N] [the command's options]
//
// Each file runs exactly as a single run of the command would (the same function, with its
// own facade), so every option applies to every file and a failure reads the same.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "CliSupport.h"

namespace tessaly::cli {

class Input;

// The most worker threads --jobs may ask for.
constexpr unsigned kMaxJobs = 256;

// ParseCommand (CliSupport.h) that also takes the batch form. With --output-dir DIR: one or
// more named input files (standard input cannot be one) and no -o; --jobs N (1 to kMaxJobs)
// only goes with it. Without --output-dir the line must be the single form: exactly one
// input and, when `needsOutput`, -o OUT. Answers the exit code of a usage error.
std::optional<int> ParseSingleOrBatch(const std::string& command, int argc, char** argv,
                                      std::vector<std::string> valueOptions,
                                      const std::vector<std::string>& flags, bool needsOutput,
                                      CommandLine& line);

// ParseSingleOrBatch with the options of `command`'s table (OptionsOf, CliUsage.h).
std::optional<int> ParseSingleOrBatch(const std::string& command, int argc, char** argv,
                                      bool needsOutput, CommandLine& line);

// Whether `line` (from ParseSingleOrBatch) asks for the batch form.
bool IsBatch(const CommandLine& line);

// Runs one file into `output` as the single form does; prints what it has to say and
// answers the exit code (0 success, 1 failure).
using FileRun = std::function<int(Input& input, const std::string& output)>;

// Runs `run` for every input of `line` into DIR/BASENAME-OF-INPUT. Refused before any file
// is touched: DIR missing or no folder (exit 1), two inputs of the same base name (exit 2,
// neither would be safe to overwrite the other), an output that is an input under another
// name (same device and inode; exit 1). Then N workers (--jobs, default: the number of
// cores, never more than the files) take the files in turn. One line per file in the
// order of the inputs: "IN -> OUT[: DETAILS]" on standard output (not with --quiet), or the
// failure exactly as a single run prints it on standard error. A progress bar counts the
// finished files when standard error is a terminal. Answers 0 when every file succeeded,
// otherwise 1.
int RunBatch(const std::string& command, const CommandLine& line, const FileRun& run);

}  // namespace tessaly::cli
