#include "CliTransform.h"

#include <optional>
#include <string>

#include "CliFailures.h"
#include "CliInput.h"
#include "CliOutput.h"
#include "CliPasswords.h"
#include "CliProgress.h"
#include "CliSupport.h"
#include "CliUsage.h"
#include "core/DovudiPDFLibraryText.h"
#include "facade/DovudiPDFLibrary1112.h"

namespace tessaly::cli {

namespace {

// The facade's transform types.
constexpr int32_t kXRefTable = 1;
constexpr int32_t kXRefStream = 2;

// Why TransformFile answered `code` (its own codes, not the facade's error table).
int TransformFailure(TRaruzUDI& pdf, int32_t code, const Input& input, const std::string& output,
                     const std::string& password) {
  const std::string in = input.Shown();
  switch (code) {
    case 2:
      return Fail(in, "no such file");
    case 3: {
      const std::string method = pdf.UnsupportedEncryption();
      if (!method.empty()) return Fail(in, "encrypted with a method Tessaly does not support: " + method);
      const std::string problem = input.Problem();
      if (!problem.empty()) return Fail(in, problem);
      return Fail(in, "is damaged beyond repair: no usable cross-reference data or catalog");
    }
    case 4:
      return Fail(in, password.empty() ? "a password is required: give --password or --password-file"
                                       : "the password is wrong");
    case 5:
      return Fail(output, WriteFailure(output));
    case 6:
      return SourceChanged(input);
    default:
      return Fail(in, "the engine failed (transform answered " + std::to_string(code) + ")");
  }
}

}  // namespace

int RunTransform(int argc, char** argv) {
  CommandLine line;
  if (auto code = ParseCommand("transform", argc, argv, {"-o", "--password", "--password-file"},
                               {"--xref-stream", "--xref-table", "--quiet"}, true, line))
    return *code;
  if (line.Has("--xref-stream") && line.Has("--xref-table"))
    return UsageError("transform", "give --xref-stream or --xref-table, not both");
  std::optional<std::string> given;
  if (auto code = ReadSecret("transform", line, "--password", "--password-file", given)) return *code;
  Input input(line.Files.front());
  const std::string output = *line.Value("-o");
  if (input.IsStandardInput() || output == "-")
    return UsageError("transform", "transform reads and writes named files, not standard input or output");
  if (auto code = CheckOutput(input, output)) return *code;
  // A cross-reference stream is what signing appends its update to, so it is the default.
  const int32_t type = line.Has("--xref-table") ? kXRefTable : kXRefStream;
  TDovudiPDFLibrary1112 pdf;
  int32_t code = 0;
  int asked = 0;
  do {
    ProgressBar bar(pdf, "transform");
    code = pdf.TransformFile(FileNameToWide(input.Name()), UTF8ToWide(given.value_or("")), FileNameToWide(output),
                             type, 0);
    // TransformFile answers 4 for a wrong password.
  } while (code == 4 && AskAfterRefusal(kCodeWrongPassword, input, given, asked));
  if (code != 1) return TransformFailure(pdf, code, input, output, given.value_or(""));
  return ReportWritten(output, line.Has("--quiet"));
}

}  // namespace tessaly::cli
