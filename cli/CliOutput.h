// The output of a command: checked before any work, written as a file or to standard
// output ("-"), and reported in one line.
#pragma once

#include <optional>
#include <string>

namespace tessaly {
class TDovudiPDFLibrary1112;
}  // namespace tessaly

namespace tessaly::cli {

class Input;

// Whether `output` can take the result of `input`, told before any work: it must not be the
// input, nor a folder, and its folder must exist. Prints why not and answers the exit code.
std::optional<int> CheckOutput(const Input& input, const std::string& output);

// Saves the selected document of `pdf` as `output`. An existing file is replaced only by a
// complete new one (the facade's save is atomic), so a failure leaves it as it was. Prints
// the cause of a failure, or the result line (ending in `note`, if any) unless `quiet`;
// answers the exit code.
int SaveDocument(TDovudiPDFLibrary1112& pdf, const Input& input, const std::string& output,
                 const std::string& password, bool quiet, const std::string& note = {});

// Writes `output` as the input's bytes unchanged followed by an incremental update of what
// changed in the selected document of `pdf` (loaded from `input`): the bytes are streamed
// from the input file to a temporary file beside `output`, the update is appended, and only
// then does it replace `output`, so a failure (the input changing meanwhile included)
// leaves no partial file. Prints the cause of a failure, or the result line unless `quiet`;
// answers the exit code.
int AppendUpdate(TDovudiPDFLibrary1112& pdf, const Input& input, const std::string& output,
                 const std::string& password, bool quiet);

// Why `output` could not be written, as far as can be told afterwards ("cannot be written:
// no program reads from the pipe"), for a failure message about it.
std::string WriteFailure(const std::string& output);

// Prints "wrote OUT: N pages, ENCRYPTION" (then `note`, if any) for the file just written,
// read back from disk; answers kExitOkay. A target that is no regular file (a pipe, a
// device) cannot be read back: the line says so instead. The line goes to standard error
// when OUT is standard output under another name (/dev/stdout). Nothing is printed when
// `quiet`.
int ReportWritten(const std::string& output, bool quiet, const std::string& note = {});

}  // namespace tessaly::cli
