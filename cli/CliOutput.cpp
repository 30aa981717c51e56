#include "CliOutput.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <exception>
#include <filesystem>

#include "CliFailures.h"
#include "CliFileSummary.h"
#include "CliInput.h"
#include "CliMessages.h"
#include "CliSupport.h"
#include "core/DovudiPDFLibraryByteSource.h"
#include "core/DovudiPDFLibraryText.h"
#include "facade/DovudiPDFLibrary1112.h"

namespace tessaly::cli {

namespace {

namespace fs = std::filesystem;

std::string Describe(const FileSummary& summary) {
  return std::to_string(summary.Pages) + (summary.Pages == 1 ? " page, " : " pages, ") +
         summary.Encryption;
}

// The result line goes to standard error when standard output carries the document.
void PrintWritten(std::FILE* to, const std::string& shown, const std::string& details) {
  PrintResult(to, "wrote", Printable(shown), details);
}

}  // namespace

std::optional<int> CheckOutput(const Input& input, const std::string& output) {
  if (output == "-") return std::nullopt;
  if (!input.IsStandardInput() && SameFile(input.Name(), output))
    return Fail(output, "is the input file; write the result to another file");
  std::error_code ec;
  if (fs::is_directory(output, ec))
    return Fail(output, "is a folder; give a file name for the result");
  fs::path folder = fs::path(output).parent_path();
  if (folder.empty()) folder = ".";
  if (!fs::is_directory(folder, ec))
    return Fail(output, "cannot be written: the folder " + folder.string() + " does not exist");
  return std::nullopt;
}

int SaveDocument(TDovudiPDFLibrary1112& pdf, const Input& input, const std::string& output,
                 const std::string& password, bool quiet, const std::string& note) {
  if (output != "-") {
    if (pdf.SaveToFile(FileNameToWide(output)) != 1)
      return ReportFailure(pdf, pdf.LastErrorCode(), input, output, password);
    return ReportWritten(output, quiet, note);
  }
  const std::string bytes = pdf.SaveToString();
  if (bytes.empty()) return ReportFailure(pdf, pdf.LastErrorCode(), input, output, password);
  if (std::fwrite(bytes.data(), 1, bytes.size(), stdout) != bytes.size() ||
      std::fflush(stdout) != 0)
    return Fail("standard output", "cannot be written");
  if (quiet) return kExitOkay;
  TPDFMemorySource source(bytes);
  PrintWritten(stderr, "standard output",
               Describe(SummarizeFile(source)) + (note.empty() ? "" : ", " + note));
  return kExitOkay;
}

int AppendUpdate(TDovudiPDFLibrary1112& pdf, const Input& input, const std::string& output,
                 const std::string& password, bool quiet) {
  // An update points back to the file's newest cross-reference section; a file whose
  // sections could not be read has none to point to.
  if (pdf.SelectedDocumentObject()->FXRefPos < 0)
    return Fail(
        input.Shown(),
        "cannot take an incremental update: its cross-reference data is damaged; nothing written");
  const std::u16string keep =
      input.IsStandardInput() ? std::u16string() : FileNameToWide(input.Name());
  if (pdf.SaveUpdateToFile(FileNameToWide(output), keep) != 1) {
    const int32_t code = pdf.LastErrorCode();
    if (code == 402)
      return Fail(output, "cannot be replaced: it is a folder, read-only, or the input file");
    return ReportFailure(pdf, code, input, output, password);
  }
  return ReportWritten(output, quiet);
}

std::string WriteFailure(const std::string& output) {
  struct stat status {};
  if (output != "-" && ::stat(output.c_str(), &status) == 0) {
    if (S_ISFIFO(status.st_mode))
      return "cannot be written: no program reads from the pipe, or it stopped reading";
    if (S_ISSOCK(status.st_mode))
      return "cannot be written: no program accepts connections on the socket";
    if (!S_ISREG(status.st_mode)) return "cannot be written: the device does not take the data";
  }
  return "cannot be written (no permission, the folder is missing, or the disk is full)";
}

int ReportWritten(const std::string& output, bool quiet, const std::string& note) {
  if (quiet) return kExitOkay;
  struct stat written {};
  const bool regular = ::stat(output.c_str(), &written) == 0 && S_ISREG(written.st_mode);
  // Standard output under another name carries the document: the line must not join it.
  struct stat out {};
  const bool isStdout = ::fstat(1, &out) == 0 && ::stat(output.c_str(), &written) == 0 &&
                        out.st_dev == written.st_dev && out.st_ino == written.st_ino;
  std::string details;
  if (!regular) {
    // Reading a pipe or a device back would take (or wait for) data that is not ours.
    details = "written straight into it (no regular file, so not read back)";
  } else {
    try {
      TPDFFileSource source(output);
      details = Describe(SummarizeFile(source));
    } catch (const std::exception&) {
      // The file is written; only the details of the line are missing.
    }
  }
  if (!note.empty()) details += (details.empty() ? "" : ", ") + note;
  PrintWritten(isStdout ? stderr : stdout, output, details);
  return kExitOkay;
}

}  // namespace tessaly::cli
