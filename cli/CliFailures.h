// What a failed engine operation means to the user: one message naming the cause.
#pragma once

#include <cstdint>
#include <string>

namespace tessaly {
class TRaruzUDI;
}

namespace tessaly::cli {

class Input;

// Prints the cause of a load, save or file job on `input` and `output` ("" when there is
// none, "-" for standard output) that answered `code`, and answers kExitFailure. `password`
// is the input password tried (it tells "required" from "wrong"; it is never printed).
// Code 0 is never shown: the cause is then looked for in the input itself.
int ReportFailure(TRaruzUDI& pdf, int32_t code, const Input& input, const std::string& output,
                  const std::string& password);

// Prints that `input` changed while the job read it (so nothing was written) and answers
// kExitFailure.
int SourceChanged(const Input& input);

}  // namespace tessaly::cli
