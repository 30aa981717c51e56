#include "CliBatch.h"

#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <condition_variable>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>
#include <system_error>
#include <thread>
#include <utility>

#include "CliInput.h"
#include "CliMessages.h"
#include "CliProgress.h"
#include "CliUsage.h"

namespace tessaly::cli {

namespace {

namespace fs = std::filesystem;

// The cores this process may run on (a cpuset or taskset may allow fewer than the machine has).
unsigned CoresAvailable() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0)
    return unsigned(CPU_COUNT(&set));
  return std::max(1u, std::thread::hardware_concurrency());
}

std::optional<unsigned> ParseJobs(const std::string& text) {
  unsigned value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || value < 1 || value > kMaxJobs)
    return std::nullopt;
  return value;
}

// DIR/NAME for every input, NAME being the input's own file name. Two inputs that would
// land on the same output are refused rather than renamed: a user would not find a
// renamed result where they expect it, and overwriting would lose one of them.
std::optional<int> PlanOutputs(const std::string& command, const std::vector<std::string>& inputs,
                               const std::string& dir, std::vector<std::string>& outputs) {
  std::map<std::string, std::string> firstWithName;
  for (const std::string& in : inputs) {
    const std::string name = fs::path(in).filename().string();
    if (name.empty() || name == "." || name == "..")
      return UsageError(command,
                        "\"" + Printable(in) + "\" names no file to write into " + Printable(dir));
    auto [first, isNew] = firstWithName.emplace(name, in);
    if (!isNew)
      return UsageError(
          command, "\"" + Printable(first->second) + "\" and \"" + Printable(in) +
                       "\" would both be written as " + Printable((fs::path(dir) / name).string()) +
                       "; nothing written. Run them in separate batches or rename one");
    outputs.push_back((fs::path(dir) / name).string());
  }
  return std::nullopt;
}

// An output that is one of the inputs under another name (a hard link, a link to the
// folder) would be replaced while it is still to be read. Refused before anything starts.
std::optional<int> RefuseInputsAsOutputs(const std::vector<std::string>& inputs,
                                         const std::vector<std::string>& outputs) {
  std::map<std::pair<dev_t, ino_t>, std::string> inputFiles;
  for (const std::string& in : inputs) {
    struct stat status {};
    if (::stat(in.c_str(), &status) == 0)
      inputFiles.emplace(std::make_pair(status.st_dev, status.st_ino), in);
  }
  for (const std::string& out : outputs) {
    struct stat status {};
    if (::stat(out.c_str(), &status) != 0) continue;
    auto found = inputFiles.find({status.st_dev, status.st_ino});
    if (found != inputFiles.end())
      return Fail(out, "is the input file " + Printable(found->second) +
                           "; write the results to another folder; nothing written");
  }
  return std::nullopt;
}

// "LABEL [####      ] 12/100" on standard error, only when it is a terminal.
class BatchBar {
 public:
  BatchBar(std::string label, size_t total)
      : FLabel(std::move(label)), FTotal(total), FActive(ProgressWanted()) {}
  ~BatchBar() { Clear(); }
  BatchBar(const BatchBar&) = delete;
  BatchBar& operator=(const BatchBar&) = delete;

  void Show(size_t done) {
    if (!FActive || FTotal == 0) return;
    const std::string tail = std::to_string(done) + "/" + std::to_string(FTotal);
    std::fprintf(stderr, "\r%s",
                 ProgressLine(FLabel, int64_t(done), int64_t(FTotal), tail).c_str());
    std::fflush(stderr);
    FShown = true;
  }
  void Clear() {
    if (FShown) std::fputs("\r\033[K", stderr);
    FShown = false;
  }

 private:
  std::string FLabel;
  size_t FTotal;
  bool FActive;
  bool FShown = false;
};

// What became of one file.
struct FileOutcome {
  FileMessages Messages;
  int Code = kExitOkay;
  bool Finished = false;
};

// One file on the calling worker thread, its messages collected. An exception ends this
// file only, with the message a single run would print for it.
int RunOne(const std::string& command, const FileRun& run, const std::string& inputName,
           const std::string& output, FileMessages& messages) {
  MessageCapture capture(messages);
  try {
    Input input(inputName);
    return run(input, output);
  } catch (const std::exception& e) {
    return Fail(command, e.what());
  } catch (...) {
    return Fail(command, "an unexpected failure");
  }
}

// The line of one finished file. Standard output is flushed first so that the two
// streams keep the order of the inputs when they go to the same place.
void Report(const std::string& input, const std::string& output, const FileOutcome& outcome,
            bool quiet) {
  if (outcome.Code == kExitOkay) {
    if (quiet) return;
    const std::string& details = outcome.Messages.Details;
    std::fprintf(stdout, "%s -> %s%s%s\n", Printable(input).c_str(), Printable(output).c_str(),
                 details.empty() ? "" : ": ", details.c_str());
    std::fflush(stdout);
    return;
  }
  std::fflush(stdout);
  const std::string& errors = outcome.Messages.Errors;
  if (errors.empty())
    std::fprintf(stderr, "tessaly-cli: %s: failed\n", Printable(input).c_str());
  else
    std::fputs(errors.c_str(), stderr);
}

}  // namespace

std::optional<int> ParseSingleOrBatch(const std::string& command, int argc, char** argv,
                                      std::vector<std::string> valueOptions,
                                      const std::vector<std::string>& flags, bool needsOutput,
                                      CommandLine& line) {
  valueOptions.push_back("--output-dir");
  valueOptions.push_back("--jobs");
  std::vector<std::string> withRecursive = flags;
  withRecursive.push_back("--recursive");
  if (auto code = ScanCommand(command, argc, argv, valueOptions, withRecursive, line)) return *code;
  if (line.Has("--recursive") && !IsBatch(line))
    return UsageError(command, "--recursive goes with --output-dir DIR");
  if (auto message = ExpandFolders(line)) return UsageError(command, *message);
  if (!IsBatch(line)) {
    if (line.Has("--jobs")) return UsageError(command, "--jobs goes with --output-dir DIR");
    if (line.Files.size() != 1)
      return UsageError(command,
                        "expected exactly one input file (several go with --output-dir DIR)");
    if (needsOutput && !line.Has("-o")) return UsageError(command, "missing -o OUT");
    return std::nullopt;
  }
  if (line.Has("-o"))
    return UsageError(command, "give either -o OUT (one input) or --output-dir DIR, not both");
  if (line.Files.empty()) return UsageError(command, "expected one or more input files");
  for (const std::string& file : line.Files)
    if (file == "-")
      return UsageError(command,
                        "standard input (-) cannot be one of several inputs; name the files");
  if (auto jobs = line.Value("--jobs"); jobs && !ParseJobs(*jobs))
    return UsageError(command, "--jobs takes a number from 1 to " + std::to_string(kMaxJobs));
  return std::nullopt;
}

std::optional<int> ParseSingleOrBatch(const std::string& command, int argc, char** argv,
                                      bool needsOutput, CommandLine& line) {
  const CommandOptions& options = OptionsOf(command);
  return ParseSingleOrBatch(command, argc, argv, options.Values, options.Flags, needsOutput, line);
}

bool IsBatch(const CommandLine& line) { return line.Has("--output-dir"); }

int RunBatch(const std::string& command, const CommandLine& line, const FileRun& run) {
  const std::string dir = *line.Value("--output-dir");
  std::error_code ec;
  if (!fs::exists(dir, ec)) return Fail(dir, "no such folder; create it first");
  if (!fs::is_directory(dir, ec)) return Fail(dir, "is not a folder");
  const std::vector<std::string>& inputs = line.Files;
  std::vector<std::string> outputs;
  if (auto code = PlanOutputs(command, inputs, dir, outputs)) return *code;
  if (auto code = RefuseInputsAsOutputs(inputs, outputs)) return *code;

  const size_t count = inputs.size();
  const unsigned asked = line.Has("--jobs") ? *ParseJobs(*line.Value("--jobs")) : CoresAvailable();
  const size_t workerCount = std::min<size_t>(asked, count);

  std::vector<FileOutcome> outcomes(count);
  std::mutex lock;  // guards `next`, `finishedCount` and each outcome's Code and Finished
  std::condition_variable changed;
  size_t next = 0;
  size_t finishedCount = 0;
  auto work = [&] {
    while (true) {
      size_t i = 0;
      {
        std::lock_guard<std::mutex> guard(lock);
        if (next == count) return;
        i = next++;
      }
      // Messages are written by this worker only, and read only after Finished is seen.
      const int code = RunOne(command, run, inputs[i], outputs[i], outcomes[i].Messages);
      {
        std::lock_guard<std::mutex> guard(lock);
        outcomes[i].Code = code;
        outcomes[i].Finished = true;
        ++finishedCount;
      }
      changed.notify_one();
    }
  };

  std::vector<std::jthread> workers;
  for (size_t w = 0; w < workerCount; ++w) {
    try {
      workers.emplace_back(work);
    } catch (const std::system_error&) {
      break;  // fewer workers than asked: the ones started take all files
    }
  }
  if (workers.empty()) return Fail(command, "no worker thread can be started");

  BatchBar bar(command, count);
  const bool quiet = line.Has("--quiet");
  size_t failed = 0;
  size_t shown = 0;
  for (size_t i = 0; i < count; ++i) {
    // Redraw the bar whenever any file finishes; report file i once it has.
    while (true) {
      std::unique_lock<std::mutex> guard(lock);
      changed.wait(guard, [&] { return outcomes[i].Finished || finishedCount != shown; });
      shown = finishedCount;
      const bool ready = outcomes[i].Finished;
      guard.unlock();
      if (ready) break;
      bar.Show(shown);
    }
    bar.Clear();
    Report(inputs[i], outputs[i], outcomes[i], quiet);
    if (outcomes[i].Code != kExitOkay) ++failed;
    bar.Show(shown);
  }
  bar.Clear();
  if (failed == 0) return kExitOkay;
  std::fprintf(stderr, "tessaly-cli: %s: %zu of %zu files failed\n", command.c_str(), failed,
               count);
  return kExitFailure;
}

}  // namespace tessaly::cli
