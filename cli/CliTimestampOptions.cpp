/*
 * Carries the time-stamp and revocation options from a scanned command line to a signing process,
 * then runs that process. ReadTimestampOptions comes first and rejects combinations that make no
 * sense; the two setters then copy its result into the process. FinishSignProcess comes last, as
 * the process handle is no longer usable after it.
 */
#include "CliTimestampOptions.h"

#include <stdexcept>

#include "CliPasswords.h"
#include "CliUsage.h"
#include "core/DovudiPDFLibraryText.h"

namespace tessaly::cli {

std::optional<int> ReadTimestampOptions(const std::string& command, const CommandLine& line,
                                        TimestampOptions& options) {
  options.Url = line.Value("--tsa").value_or("");
  options.User = line.Value("--tsa-user").value_or("");
  if (auto value = line.Value("--tsa-timeout")) {
    try {
      size_t used = 0;
      // std::stoi stops at the first non-digit, so "30s" gives 30 with `used` 2 of 3 characters
      // and is refused. The throw joins stoi's own exceptions for text without a number and for
      // overflow, giving one message for all.
      options.TimeoutSeconds = std::stoi(*value, &used);
      if (used != value->size() || options.TimeoutSeconds < 1 || options.TimeoutSeconds > 600)
        throw std::invalid_argument("timeout");
    } catch (const std::exception&) {
      return UsageError(command, "--tsa-timeout takes seconds from 1 to 600");
    }
  }
  std::optional<std::string> password;
  if (auto code = ReadSecret(command, line, "--tsa-password", "--tsa-password-file", password))
    return code;
  options.Password = password.value_or("");
  // `password` is tested as an optional, so an empty password that was given still counts as
  // given.
  if (options.Url.empty() && (line.Has("--tsa-user") || password))
    return UsageError(command, "--tsa-user and --tsa-password-file need --tsa URL");
  // The timeout also bounds each fetch of revocation data.
  if (options.Url.empty() && !line.Has("--ltv") && line.Has("--tsa-timeout"))
    return UsageError(command, "--tsa-timeout needs --tsa URL or --ltv");
  options.Fetch = !line.Has("--no-fetch");
  options.Crls = line.AllValues("--crl");
  options.OcspResponses = line.AllValues("--ocsp-response");
  return std::nullopt;
}

void SetTimestampServer(TDovudiPDFLibrary1112& pdf, int32_t process,
                        const TimestampOptions& options) {
  // Without a URL the process is left untouched, so callers need not check for --tsa themselves.
  if (options.Url.empty()) return;
  pdf.SetSignProcessTimestampServer(process, options.Url, options.User, options.Password);
  pdf.SetSignProcessTimestampTimeout(process, options.TimeoutSeconds);
}

void AddRevocationFiles(TDovudiPDFLibrary1112& pdf, int32_t process,
                        const TimestampOptions& options) {
  for (const std::string& crl : options.Crls) pdf.AddSignProcessCrlFile(process, crl);
  for (const std::string& ocsp : options.OcspResponses)
    pdf.AddSignProcessOcspResponseFile(process, ocsp);
}

// `bytes` is assigned only when `output` is "-"; for a file it keeps its old content.
int32_t FinishSignProcess(TDovudiPDFLibrary1112& pdf, int32_t process, const std::string& output,
                          std::string& bytes, std::string& problem) {
  if (output == "-")
    bytes = pdf.EndSignProcessToString(process);
  else
    pdf.EndSignProcessToFile(process, FileNameToWide(output));
  // The result and its words must be fetched before the release, which gives up the process.
  const int32_t code = pdf.GetSignProcessResult(process);
  problem = pdf.GetSignProcessProblem(process);
  pdf.ReleaseSignProcess(process);
  return code;
}

}  // namespace tessaly::cli
