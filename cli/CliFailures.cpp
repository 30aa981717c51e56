#include "CliFailures.h"

#include "CliInput.h"
#include "CliOutput.h"
#include "CliSupport.h"
#include "facade/DovudiPDFLibrary1112.h"

namespace tessaly::cli {

int SourceChanged(const Input& input) {
  return Fail(input.Shown(),
              "changed while it was being read (truncated or rewritten by another program); "
              "nothing written");
}

int ReportFailure(TRaruzUDI& pdf, int32_t code, const Input& input, const std::string& output,
                  const std::string& password) {
  const std::string in = input.Shown();
  const std::string out = output == "-" ? "standard output" : output;
  const std::string method = pdf.UnsupportedEncryption();
  if (!method.empty())
    return Fail(in, "encrypted with a method Tessaly does not support: " + method);
  switch (code) {
    case 404:
      return Fail(in, password.empty()
                          ? "a password is required: give --password or --password-file"
                          : "the password is wrong");
    case 405:
      return Fail(in, "is not encrypted");
    case 402:
      return Fail(out,
                  "is in the way and cannot be replaced (a folder or a read-only file; code 402)");
    case 403:
      return Fail(out, (output == "-" ? std::string("cannot be written") : WriteFailure(output)) +
                           " (code 403)");
    case 410:
      return SourceChanged(input);
    case 412:
      return Fail(
          in, "has no pages that can be found: its page tree is damaged beyond repair (code 412)");
    case 999:
      return Fail(out, "the engine produced no file (code 999)");
    case 0:
    case 401:
    case 409: {
      const std::string problem = input.Problem();
      if (!problem.empty()) return Fail(in, problem);
      std::string cause = "is damaged beyond repair: no usable cross-reference data or catalog";
      if (code != 0) cause += " (code " + std::to_string(code) + ")";
      return Fail(in, cause);
    }
    default:
      return Fail(in, "the engine failed (code " + std::to_string(code) + ")");
  }
}

}  // namespace tessaly::cli
