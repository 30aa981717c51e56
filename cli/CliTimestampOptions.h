// The command-line options of time stamps and long-term validation data, shared by
// `sign` (B-T, B-LT) and `timestamp` (B-LTA), how they reach a signing process, and how
// both commands run that process to its end.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "CliSupport.h"
#include "facade/DovudiPDFLibrary1112.h"

namespace tessaly::cli {

// --tsa URL, --tsa-user U, --tsa-password P | --tsa-password-file F, --tsa-timeout S.
inline const std::vector<std::string> kTimestampValueOptions = {
    "--tsa", "--tsa-user", "--tsa-password", "--tsa-password-file", "--tsa-timeout"};
// --crl F... and --ocsp-response F... (repeatable), with the flag --no-fetch.
inline const std::vector<std::string> kValidationValueOptions = {"--crl...", "--ocsp-response..."};

struct TimestampOptions {
  std::string Url, User, Password;
  int32_t TimeoutSeconds = 30;
  bool Fetch = true;
  std::vector<std::string> Crls, OcspResponses;
};

// Reads both groups of options for `command`; answers an exit code when they cannot be
// used (a timeout out of range, authentication without --tsa, an unreadable password file).
// --tsa-timeout also bounds each fetch of revocation data, so it goes with --ltv too.
std::optional<int> ReadTimestampOptions(const std::string& command, const CommandLine& line,
                                        TimestampOptions& options);

// Hands the time-stamping authority to `process`.
void SetTimestampServer(TDovudiPDFLibrary1112& pdf, int32_t process,
                        const TimestampOptions& options);
// Hands the revocation files to `process`.
void AddRevocationFiles(TDovudiPDFLibrary1112& pdf, int32_t process,
                        const TimestampOptions& options);

// Runs the signing process `process` into `output` (a file, or "-": the signed bytes go
// into `bytes`) and releases it; answers its result, with its own words in `problem`.
int32_t FinishSignProcess(TDovudiPDFLibrary1112& pdf, int32_t process, const std::string& output,
                          std::string& bytes, std::string& problem);

}  // namespace tessaly::cli
