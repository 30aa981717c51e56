// Where the messages about one file go. A single run prints them at once; a batch runs
// each file on a worker thread and collects its messages instead, so that every file's
// lines come out whole and in the order of the inputs.
#pragma once

#include <cstdio>
#include <string>

namespace tessaly::cli {

// What the run of one file said.
struct FileMessages {
  std::string Errors;   // complete "tessaly-cli: ..." lines, exactly as a single run prints them
  std::string Details;  // the result line's details ("3 pages, AES-256 (R6)"); may be empty
};

// While alive, the messages of the calling thread go into `into` instead of standard output
// and standard error. Scoped to one thread: the workers of a batch never share one.
class MessageCapture {
 public:
  explicit MessageCapture(FileMessages& into);
  ~MessageCapture();
  MessageCapture(const MessageCapture&) = delete;
  MessageCapture& operator=(const MessageCapture&) = delete;

 private:
  FileMessages* FPrevious;
};

// Whether the calling thread's messages are being collected (then no progress is drawn).
bool CapturingMessages();

// One line of failure (given without its line end), to standard error or the capture.
void PrintError(const std::string& line);

// The result line "VERB SHOWN: DETAILS" ("wrote out.pdf: 3 pages, not encrypted") to `to`;
// a capture keeps only the details, as a batch names the input and output itself.
void PrintResult(std::FILE* to, const std::string& verb, const std::string& shown,
                 const std::string& details);

}  // namespace tessaly::cli
