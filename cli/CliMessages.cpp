#include "CliMessages.h"

namespace tessaly::cli {

namespace {

// The capture of this thread; none on the main thread of a single run.
thread_local FileMessages* tCapture = nullptr;

}  // namespace

MessageCapture::MessageCapture(FileMessages& into) : FPrevious(tCapture) { tCapture = &into; }

MessageCapture::~MessageCapture() { tCapture = FPrevious; }

bool CapturingMessages() { return tCapture != nullptr; }

void PrintError(const std::string& line) {
  if (tCapture) {
    tCapture->Errors += line + "\n";
    return;
  }
  std::fprintf(stderr, "%s\n", line.c_str());
}

void PrintResult(std::FILE* to, const std::string& verb, const std::string& shown,
                 const std::string& details) {
  if (tCapture) {
    tCapture->Details = details;
    return;
  }
  std::fprintf(to, "%s %s%s%s\n", verb.c_str(), shown.c_str(), details.empty() ? "" : ": ",
               details.c_str());
}

}  // namespace tessaly::cli
