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
#include "CliPrompt.h"
#include "CliSupport.h"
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

// The options of a PAdES signature: its digest and time stamp.
struct PadesOptions {
  std::string Digest;  // empty for the key's default
  std::string TsaUrl, TsaUser, TsaPassword;
  int32_t TsaTimeout = 30;
};

std::optional<int> ReadPadesOptions(const CommandLine& line, int32_t subFilter, PadesOptions& options) {
  if (auto value = line.Value("--digest")) {
    if (*value != "sha256" && *value != "sha384" && *value != "sha512")
      return UsageError("sign", "--digest takes sha256, sha384 or sha512");
    options.Digest = *value;
  }
  options.TsaUrl = line.Value("--tsa").value_or("");
  options.TsaUser = line.Value("--tsa-user").value_or("");
  if (auto value = line.Value("--tsa-timeout")) {
    try {
      size_t used = 0;
      options.TsaTimeout = std::stoi(*value, &used);
      if (used != value->size() || options.TsaTimeout < 1 || options.TsaTimeout > 600)
        throw std::invalid_argument("timeout");
    } catch (const std::exception&) {
      return UsageError("sign", "--tsa-timeout takes seconds from 1 to 600");
    }
  }
  std::optional<std::string> tsaPassword;
  if (auto code = ReadSecret("sign", line, "--tsa-password", "--tsa-password-file", tsaPassword)) return code;
  options.TsaPassword = tsaPassword.value_or("");
  if (subFilter != 3 && (line.Has("--digest") || line.Has("--tsa")))
    return UsageError("sign", "--digest and --tsa belong to PAdES signatures; leave out --subfilter");
  if (options.TsaUrl.empty() && (line.Has("--tsa-user") || tsaPassword || line.Has("--tsa-timeout")))
    return UsageError("sign", "--tsa-user, --tsa-password-file and --tsa-timeout need --tsa URL");
  return std::nullopt;
}

// A key on a smart card or token instead of a PFX file.
struct TokenOptions {
  std::string Module, Token, KeyLabel, KeyId, Pin;
};

std::optional<int> ReadTokenOptions(const CommandLine& line, std::optional<TokenOptions>& token) {
  const std::optional<std::string> module = line.Value("--pkcs11-module");
  const bool pfx = line.Has("--pfx");
  if (!module) {
    if (!pfx) return UsageError("sign", "give the certificate with --pfx FILE or --pkcs11-module PATH");
    for (const char* option : {"--token", "--key-label", "--key-id", "--pin", "--pin-file"})
      if (line.Has(option)) return UsageError("sign", std::string(option) + " belongs to --pkcs11-module");
    return std::nullopt;
  }
  if (pfx) return UsageError("sign", "--pfx and --pkcs11-module cannot be given together");
  TokenOptions options;
  options.Module = *module;
  options.Token = line.Value("--token").value_or("");
  options.KeyLabel = line.Value("--key-label").value_or("");
  options.KeyId = line.Value("--key-id").value_or("");
  if (!options.KeyId.empty() && Pkcs11IdFromHex(options.KeyId).empty())
    return UsageError("sign", "--key-id takes the key's id in hex digits (tessaly-cli tokens lists them)");
  std::optional<std::string> pin;
  if (auto code = ReadSecret("sign", line, "--pin", "--pin-file", pin)) return code;
  if (!pin && CanPrompt()) pin = PromptSecret("PIN of the token" + (options.Token.empty() ? "" : " " + options.Token) + ": ");
  if (!pin) return UsageError("sign", "the token's PIN is needed: give --pin-file F (or --pin P)");
  options.Pin = std::move(*pin);
  token = std::move(options);
  return std::nullopt;
}

int SignFailure(int32_t code, const Input& input, const std::string& output, const std::string& pfx,
                const std::string& field, int32_t page, const std::string& password, const std::string& problem) {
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
    case 15: return Fail(pfx, "holds a key of a kind Tessaly cannot make a PAdES signature with (RSA, RSA-PSS and "
                              "ECDSA keys can); nothing was written");
    case 16: return Fail(in, "no time stamp: " + problem + "; nothing was written");
    case 18: case 19: case 20: case 21: case 22: case 23: case 24:
      return Fail(pfx, problem + "; nothing was written");
    default: return Fail(in, "the engine failed (sign answered " + std::to_string(code) + ")");
  }
}

}  // namespace

int RunSign(int argc, char** argv) {
  CommandLine line;
  if (auto code = ParseSingleOrBatch("sign", argc, argv,
                               {"-o", "--pfx", "--pfx-password", "--pfx-password-file", "--field", "--reason",
                                "--location", "--contact", "--image", "--page", "--rect", "--subfilter",
                                "--password", "--password-file", "--digest", "--tsa", "--tsa-user",
                                "--tsa-password", "--tsa-password-file", "--tsa-timeout", "--pkcs11-module",
                                "--token", "--key-label", "--key-id", "--pin", "--pin-file"},
                               {"--quiet"}, true, line))
    return *code;
  std::optional<TokenOptions> token;
  if (auto code = ReadTokenOptions(line, token)) return *code;
  // What failures name: the certificate file, or the token's module.
  const std::string signer = token ? token->Module : *line.Value("--pfx");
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
      if (token)
        pdf.SetSignProcessToken(process, UTF8ToWide(token->Module), UTF8ToWide(token->Token),
                                UTF8ToWide(token->KeyLabel), token->KeyId, UTF8ToWide(token->Pin));
      else
        pdf.SetSignProcessPFXFromFile(process, UTF8ToWide(signer), UTF8ToWide(pfxPassword.value_or("")));
      pdf.SetSignProcessInfo(process, UTF8ToWide(line.Value("--reason").value_or("")),
                             UTF8ToWide(line.Value("--location").value_or("")),
                             UTF8ToWide(line.Value("--contact").value_or("")));
      pdf.SetSignProcessField(process, UTF8ToWide(field));
      pdf.SetSignProcessFieldPage(process, page);
      pdf.SetSignProcessSubFilter(process, subFilter);
      if (subFilter == 3) {
        pdf.SetSignProcessDigest(process, pades.Digest);
        if (!pades.TsaUrl.empty())
        {
          pdf.SetSignProcessTimestampServer(process, pades.TsaUrl, pades.TsaUser, pades.TsaPassword);
          pdf.SetSignProcessTimestampTimeout(process, pades.TsaTimeout);
        }
      }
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
      return SignFailure(code, input, output, signer, field, page, password.value_or(""), problem);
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
