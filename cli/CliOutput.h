// The output of a command: checked before any work, written as a file or to standard
// output ("-"), and reported in one line.
#pragma once

#include <optional>
#include <string>

namespace tessaly {
class TDovudiPDFLibrary1112;
}

namespace tessaly::cli {

class Input;

// Whether `output` can take the result of `input`, told before any work: it must not be the
// input, nor a folder, and its folder must exist. Prints why not and answers the exit code.
std::optional<int> CheckOutput(const Input& input, const std::string& output);

// Saves the selected document of `pdf` as `output`. An existing file is replaced only by a
// complete new one (the facade's save is atomic), so a failure leaves it as it was. Prints
// the cause of a failure, or the result line unless `quiet`; answers the exit code.
int SaveDocument(TDovudiPDFLibrary1112& pdf, const Input& input, const std::string& output,
                 const std::string& password, bool quiet);

// Writes `output` as the input's bytes unchanged followed by an incremental update of what
// changed in the selected document of `pdf` (loaded from `input`): the bytes are streamed
// from the input file to a temporary file beside `output`, the update is appended, and only
// then does it replace `output`, so a failure (the input changing meanwhile included)
// leaves no partial file. Prints the cause of a failure, or the result line unless `quiet`;
// answers the exit code.
int AppendUpdate(TDovudiPDFLibrary1112& pdf, const Input& input, const std::string& output,
                 const std::string& password, bool quiet);

// Prints "wrote OUT: N pages, ENCRYPTION" for the file just written, read back from disk;
// answers kExitOkay. Nothing is printed when `quiet`.
int ReportWritten(const std::string& output, bool quiet);

}  // namespace tessaly::cli
