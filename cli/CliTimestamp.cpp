/*
 * Checks the command line, then runs signing processes until one stamps the document or fails for
 * a reason other than a taken field name. Everything read only once (passwords, standard input) is
 * read before that loop, and each attempt builds a new process from it. The settings go into the
 * process first, then FinishSignProcess runs and releases it. The last result code chooses between
 * the success line and TimestampFailure's message.
 */
#include "CliTimestamp.h"

#include <cstdio>
#include <string>
#include <vector>

#include "CliInput.h"
#include "CliMessages.h"
#include "CliOutput.h"
#include "CliPasswords.h"
#include "CliSupport.h"
#include "CliTimestampOptions.h"
#include "CliUsage.h"
#include "core/DovudiPDFLibraryText.h"
#include "facade/DovudiPDFLibrary1112.h"

namespace tessaly::cli {

namespace {

// Names tried for the new field when none is given.
constexpr int kMaxDefaultFieldNames = 100;

// Turns a result code other than 1 into one printed line and answers kExitFailure. The password is
// only tested for being empty, to choose the wording of case 4, and is not printed.
int TimestampFailure(int32_t code, const Input& input, const std::string& output,
                     const std::string& field, const std::string& password,
                     const std::string& problem) {
  const std::string in = input.Shown();
  switch (code) {
    case 2:
      return Fail(in, "no such file");
    case 3:
      return Fail(in, input.Problem().empty() ? "cannot be read" : input.Problem());
    case 4:
      return Fail(in,
                  "cannot be stamped as it stands: its cross-reference data is damaged, it is "
                  "encrypted with a "
                  "method Tessaly does not support, or it is encrypted and " +
                      std::string(password.empty() ? "needs --password or --password-file"
                                                   : "the password is wrong"));
    case 10:
      return Fail(output,
                  "cannot be written (no permission, the disk is full, or it is the input)");
    // Without --field this is reached only after all default names were taken, so the message then
    // names "Timestamp100".
    case 13:
      return Fail(in, "the field \"" + field + "\" is taken; choose another --field");
    case 16:
      return Fail(in, "no time stamp: " + problem + "; nothing was written");
    case 17:
      return Fail(in, "no long-term validation data: " + problem + "; nothing was written");
    default:
      return Fail(in, "the engine failed (timestamp answered " + std::to_string(code) + ")");
  }
}

}  // namespace

int RunTimestamp(int argc, char** argv) {
  std::vector<std::string> valueOptions = {"-o", "--field", "--password", "--password-file"};
  valueOptions.insert(valueOptions.end(), kTimestampValueOptions.begin(),
                      kTimestampValueOptions.end());
  valueOptions.insert(valueOptions.end(), kValidationValueOptions.begin(),
                      kValidationValueOptions.end());
  CommandLine line;
  if (auto code = ParseCommand("timestamp", argc, argv, valueOptions, {"--quiet", "--no-fetch"},
                               true, line))
    return *code;
  if (!line.Has("--tsa"))
    return UsageError("timestamp", "give the time-stamping authority with --tsa URL");
  TimestampOptions options;
  if (auto code = ReadTimestampOptions("timestamp", line, options)) return *code;
  std::optional<std::string> password;
  if (auto code = ReadSecret("timestamp", line, "--password", "--password-file", password))
    return *code;

  Input input(line.Files.front());
  // ParseCommand was called with needsOutput true, so -o is known to have a value here.
  const std::string output = *line.Value("-o");
  if (auto code = CheckOutput(input, output)) return *code;
  // Standard input can be read only once; the bytes are kept in `input`, and each attempt below
  // starts from them.
  if (input.IsStandardInput() && !input.ReadStandardInput()) return kExitFailure;
  TDovudiPDFLibrary1112 pdf;
  const std::u16string sourcePassword = UTF8ToWide(password.value_or(""));
  const std::optional<std::string> givenField = line.Value("--field");
  std::string field, problem, stamped;
  int32_t code = 0;
  // A given name gets one attempt. Default names go on only while the result is 13: with
  // "Timestamp1" and "Timestamp2" taken, the third pass stamps "Timestamp3". A new process is
  // needed each time because FinishSignProcess has released the previous one.
  for (int n = 1; n <= (givenField ? 1 : kMaxDefaultFieldNames); ++n) {
    field = givenField ? *givenField : "Timestamp" + std::to_string(n);
    const int32_t process =
        input.IsStandardInput()
            ? pdf.NewSignProcessFromString(input.Bytes(), sourcePassword)
            : pdf.NewSignProcessFromFile(FileNameToWide(input.Name()), sourcePassword);
    if (process == 0) return Fail(input.Shown(), "no such file");
    pdf.SetSignProcessDocumentTimestamp(process, options.Fetch ? 1 : 0);
    SetTimestampServer(pdf, process, options);
    AddRevocationFiles(pdf, process, options);
    pdf.SetSignProcessField(process, UTF8ToWide(field));
    code = FinishSignProcess(pdf, process, output, stamped, problem);
    if (code != 13 || givenField) break;
  }
  if (code != 1)
    return TimestampFailure(code, input, output, field, password.value_or(""), problem);
  if (output == "-") {
    // The flush is checked as well, since fwrite may only have filled the buffer and a full disk
    // can show up at the flush. No result line follows, as it would mix with the PDF on standard
    // output.
    if (std::fwrite(stamped.data(), 1, stamped.size(), stdout) != stamped.size() ||
        std::fflush(stdout) != 0)
      return Fail("standard output", "cannot be written");
    return kExitOkay;
  }
  if (!line.Has("--quiet")) PrintResult(stdout, "time-stamped", output, "field \"" + field + "\"");
  return kExitOkay;
}

}  // namespace tessaly::cli
