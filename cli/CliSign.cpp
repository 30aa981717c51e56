#include "CliSign.h"

#include <cmath>
#include <cstdio>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "CliBatch.h"
#include "CliImage.h"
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

// Names tried for a new field when none is given.
constexpr int kMaxDefaultFieldNames = 100;

// "X,Y,W,H" as four finite numbers, the size positive.
bool ParseRect(const std::string& text, double (&out)[4]) {
  std::istringstream in(text);
  in.imbue(std::locale::classic());
  for (int i = 0; i < 4; ++i) {
    if (i > 0 && in.get() != ',') return false;
    if (!(in >> out[i]) || !std::isfinite(out[i])) return false;
  }
  return in.peek() == std::char_traits<char>::eof() && out[2] > 0 && out[3] > 0;
}

// The options of a PAdES signature: its digest, time stamp and validation data.
struct PadesOptions {
  std::string Digest;  // empty for the key's default
  bool Ltv = false;
  TimestampOptions Timestamp;
};

std::optional<int> ReadPadesOptions(const CommandLine& line, int32_t subFilter, PadesOptions& options) {
  if (auto value = line.Value("--digest")) {
    if (*value != "sha256" && *value != "sha384" && *value != "sha512")
      return UsageError("sign", "--digest takes sha256, sha384 or sha512");
    options.Digest = *value;
  }
  if (auto code = ReadTimestampOptions("sign", line, options.Timestamp)) return code;
  options.Ltv = line.Has("--ltv");
  if (!options.Ltv && (line.Has("--crl") || line.Has("--ocsp-response") || line.Has("--no-fetch")))
    return UsageError("sign", "--crl, --ocsp-response and --no-fetch go with --ltv");
  if (subFilter != 3 && (line.Has("--digest") || line.Has("--tsa") || options.Ltv))
    return UsageError("sign", "--digest, --tsa and --ltv belong to PAdES signatures; leave out --subfilter");
  return std::nullopt;
}

// The PAdES options handed to the signing process.
void ApplyPadesOptions(TDovudiPDFLibrary1112& pdf, int32_t process, const PadesOptions& options) {
  pdf.SetSignProcessDigest(process, options.Digest);
  SetTimestampServer(pdf, process, options.Timestamp);
  if (options.Ltv) {
    pdf.SetSignProcessLongTermValidation(process, options.Timestamp.Fetch ? 1 : 0);
    AddRevocationFiles(pdf, process, options.Timestamp);
  }
}

int SignFailure(int32_t code, const Input& input, const std::string& output, const std::string& pfx,
                const std::string& field, int32_t page, const std::string& password, const std::string& problem,
                int32_t subFilter) {
  const std::string in = input.Shown();
  switch (code) {
    case 2: return Fail(in, "no such file");
    case 3: {
      const std::string problem = input.Problem();
      return Fail(in, problem.empty() ? "cannot be read" : problem);
    }
    case 4: {
      const std::string problem = input.IsStandardInput() ? std::string() : input.Problem();
      if (!problem.empty()) return Fail(in, problem);
      return Fail(in, "cannot be signed as it stands: its cross-reference data is damaged (tessaly-cli rewrite "
                      "repairs it), it is encrypted with a method Tessaly does not support, or it is encrypted "
                      "and " + std::string(password.empty() ? "needs --password or --password-file"
                                                            : "the password is wrong"));
    }
    case 5: return Fail(pfx, "no such certificate file");
    case 6: return Fail(pfx, "cannot be read");
    case 7: return Fail(pfx, "the certificate password is wrong");
    case 8: return Fail(pfx, "is not a PFX (PKCS #12) certificate file");
    case 9: return Fail(pfx, "holds no certificate together with its private key");
    case 10: return Fail(output, "cannot be written (no permission, the disk is full, or it is the input)");
    case 11: return Fail(in, "the certificate could not make a signature that fits the file");
    case 13: return Fail(in, "the field \"" + field + "\" already holds a signature or is no signature field; "
                             "choose another --field");
    case 14: return Fail(in, "has no page " + std::to_string(page));
    case 15:
      if (subFilter != 3)
        return Fail(pfx, "holds an RSA-PSS key, which the adbe.pkcs7 forms cannot name; sign without --subfilter "
                         "(PAdES); nothing was written");
      return Fail(pfx, "holds a key of a kind Tessaly cannot make a PAdES signature with (RSA, RSA-PSS and "
                       "ECDSA keys can); nothing was written");
    case 16: return Fail(in, "no time stamp: " + problem + "; nothing was written");
    case 17: return Fail(in, "no long-term validation data: " + problem + "; nothing was written");
    default: return Fail(in, "the engine failed (sign answered " + std::to_string(code) + ")");
  }
}

}  // namespace

int RunSign(int argc, char** argv) {
  CommandLine line;
  std::vector<std::string> valueOptions = {"-o", "--pfx", "--pfx-password", "--pfx-password-file", "--field",
                                           "--reason", "--location", "--contact", "--image", "--page", "--rect",
                                           "--subfilter", "--password", "--password-file", "--digest"};
  valueOptions.insert(valueOptions.end(), kTimestampValueOptions.begin(), kTimestampValueOptions.end());
  valueOptions.insert(valueOptions.end(), kValidationValueOptions.begin(), kValidationValueOptions.end());
  if (auto code = ParseSingleOrBatch("sign", argc, argv, valueOptions, {"--quiet", "--ltv", "--no-fetch"}, true, line))
    return *code;
  const std::optional<std::string> pfx = line.Value("--pfx");
  if (!pfx) return UsageError("sign", "give the certificate with --pfx FILE");
  std::optional<std::string> pfxPassword, password;
  if (auto code = ReadSecret("sign", line, "--pfx-password", "--pfx-password-file", pfxPassword)) return *code;
  if (auto code = ReadSecret("sign", line, "--password", "--password-file", password)) return *code;
  // PAdES baseline unless one of the two older forms is asked for.
  int32_t subFilter = 3;
  if (auto value = line.Value("--subfilter")) {
    if (*value == "sha1") subFilter = 1;
    else if (*value == "detached") subFilter = 2;
    else if (*value == "pades") subFilter = 3;
    else return UsageError("sign", "--subfilter takes pades, sha1 or detached");
  }
  PadesOptions pades;
  if (auto code = ReadPadesOptions(line, subFilter, pades)) return *code;
  int32_t page = 1;
  if (auto value = line.Value("--page")) {
    try {
      size_t used = 0;
      page = std::stoi(*value, &used);
      if (used != value->size() || page < 1) throw std::invalid_argument("page");
    } catch (const std::exception&) {
      return UsageError("sign", "--page takes a page number from 1");
    }
  }
  double rect[4] = {0, 0, 0, 0};
  const bool hasRect = line.Has("--rect");
  if (hasRect && !ParseRect(*line.Value("--rect"), rect))
    return UsageError("sign", "--rect takes X,Y,W,H in points, the size above 0");

  // Each file gets its own facade and signing process: nothing is shared between workers.
  auto signOne = [&](Input& input, const std::string& output) {
    if (auto code = CheckOutput(input, output)) return *code;
    TDovudiPDFLibrary1112 pdf;
    // The engine signs invisibly when the image cannot be used; someone who asked for one
    // would rather hear why.
    if (auto image = line.Value("--image")) {
      const std::string problem = ImageFileProblem(*image);
      if (!problem.empty()) return Fail(*image, problem);
      if (pdf.GetImagePageCount(UTF8ToWide(*image)) < 1) return Fail(*image, "is no image Tessaly can import");
    }
    if (input.IsStandardInput() && !input.ReadStandardInput()) return kExitFailure;

    const std::u16string sourcePassword = UTF8ToWide(password.value_or(""));
    const std::optional<std::string> givenField = line.Value("--field");
    std::string field;
    int32_t code = 0;
    std::string problem;
    std::string signedBytes;
    for (int n = 1; n <= (givenField ? 1 : kMaxDefaultFieldNames); ++n) {
      field = givenField ? *givenField : "Signature" + std::to_string(n);
      const int32_t process = input.IsStandardInput()
                                  ? pdf.NewSignProcessFromString(input.Bytes(), sourcePassword)
                                  : pdf.NewSignProcessFromFile(UTF8ToWide(input.Name()), sourcePassword);
      if (process == 0) return Fail(input.Shown(), "no such file");
      pdf.SetSignProcessPFXFromFile(process, UTF8ToWide(*pfx), UTF8ToWide(pfxPassword.value_or("")));
      pdf.SetSignProcessInfo(process, UTF8ToWide(line.Value("--reason").value_or("")),
                             UTF8ToWide(line.Value("--location").value_or("")),
                             UTF8ToWide(line.Value("--contact").value_or("")));
      pdf.SetSignProcessField(process, UTF8ToWide(field));
      pdf.SetSignProcessFieldPage(process, page);
      pdf.SetSignProcessSubFilter(process, subFilter);
      if (subFilter == 3) ApplyPadesOptions(pdf, process, pades);
      if (hasRect) pdf.SetSignProcessFieldBounds(process, rect[0], rect[1] + rect[3], rect[2], rect[3]);
      // Option 6 keeps a PNG's transparency, so the page shows through the signature image.
      if (auto image = line.Value("--image")) pdf.SetSignProcessFieldImageFromFile(process, UTF8ToWide(*image), 6);
      if (output == "-") signedBytes = pdf.EndSignProcessToString(process);
      else pdf.EndSignProcessToFile(process, UTF8ToWide(output));
      code = pdf.GetSignProcessResult(process);
      problem = pdf.GetSignProcessProblem(process);
      pdf.ReleaseSignProcess(process);
      if (code != 13 || givenField) break;
    }
    if (code != 1)
      return SignFailure(code, input, output, *pfx, field, page, password.value_or(""), problem, subFilter);
    if (output == "-") {
      if (std::fwrite(signedBytes.data(), 1, signedBytes.size(), stdout) != signedBytes.size() || std::fflush(stdout) != 0)
        return Fail("standard output", "cannot be written");
      return kExitOkay;
    }
    if (!line.Has("--quiet")) PrintResult(stdout, "signed", output, "field \"" + field + "\"");
    return kExitOkay;
  };
  if (IsBatch(line)) return RunBatch("sign", line, signOne);
  Input input(line.Files.front());
  return signOne(input, *line.Value("-o"));
}

}  // namespace tessaly::cli
