/*
 * Asks a PKCS #11 module for its tokens and prints the report as text or JSON. RunTokens gets one
 * TPDFTokenReport from the library, and Json or Text builds the whole answer as a string before
 * anything is written. A module that does not load ends the command with no listing. A PIN that no
 * token accepts is reported only after the listing, so the certificates are still shown.
 */
#include "CliTokens.h"

#include <cstdio>
#include <optional>
#include <string>

#include "CliPasswords.h"
#include "CliSupport.h"
#include "CliUsage.h"
#include "core/DovudiPDFLibraryText.h"
#include "facade/DovudiPDFLibrary1112.h"

namespace tessaly::cli {

namespace {

// There is no default case, so compiler warnings can point out a new enumerator; Other and
// unlisted values share the return at the end.
const char* KeyTypeName(TPkcs11KeyType type) {
  switch (type) {
    case TPkcs11KeyType::Rsa:
      return "RSA";
    case TPkcs11KeyType::Ec:
      return "EC";
    case TPkcs11KeyType::Other:
      break;
  }
  return "other";
}

// The most serious state is tested first because several flags may be set at once: a token with
// both PinFinalTry and PinCountLow shows "one try left".
std::string PinState(const TPkcs11TokenInfo& token) {
  if (token.PinLocked) return "blocked";
  if (token.PinFinalTry) return "one try left";
  if (token.PinCountLow) return "few tries left";
  return "usable";
}

std::string Bool(bool value) { return value ? "true" : "false"; }

// Builds an array with one object per token. Separators go in front of each item but the first, so
// empty lists come out as "[]" and no comma trails.
std::string Json(const TPDFTokenReport& report) {
  std::string out = "[";
  for (size_t i = 0; i < report.Tokens.size(); ++i) {
    const TPDFTokenEntry& entry = report.Tokens[i];
    out += i ? ",\n " : "";
    out += "{\"label\": " + JsonString(entry.Token.Label);
    out += ", \"serial\": " + JsonString(entry.Token.Serial);
    out += ", \"manufacturer\": " + JsonString(entry.Token.Manufacturer);
    out += ", \"model\": " + JsonString(entry.Token.Model);
    out += ", \"login_required\": " + Bool(entry.Token.LoginRequired);
    out += ", \"pin\": " + JsonString(PinState(entry.Token));
    // No problem is written as a bare null, which a reader can tell from a string.
    out += ", \"problem\": " +
           (entry.Problem.empty() ? std::string("null") : JsonString(entry.Problem));
    out += ", \"keys\": [";
    for (size_t k = 0; k < entry.Keys.size(); ++k) {
      const TPkcs11Key& key = entry.Keys[k];
      out += k ? ", " : "";
      out += "{\"label\": " + JsonString(key.Label) +
             ", \"id\": " + JsonString(Pkcs11IdToHex(key.Id)) +
             ", \"type\": " + JsonString(KeyTypeName(key.Type)) +
             ", \"can_sign\": " + Bool(key.CanSign) + "}";
    }
    out += "], \"certificates\": [";
    for (size_t c = 0; c < entry.Certificates.size(); ++c) {
      const TPDFTokenCertificate& certificate = entry.Certificates[c];
      out += c ? ", " : "";
      out += "{\"label\": " + JsonString(certificate.Object.Label) +
             ", \"id\": " + JsonString(Pkcs11IdToHex(certificate.Object.Id)) +
             ", \"subject\": " + JsonString(certificate.Text.Subject) +
             ", \"issuer\": " + JsonString(certificate.Text.Issuer) +
             ", \"not_before\": " + JsonString(certificate.Text.NotBefore) +
             ", \"not_after\": " + JsonString(certificate.Text.NotAfter) + "}";
    }
    out += "]}";
  }
  return out + "]\n";
}

// Tokens are numbered from 1 by their position in the report, with a blank line between them.
// Names and problems read from the token go through Printable, so control bytes in them do not
// reach the terminal.
std::string Text(const TPDFTokenReport& report) {
  if (report.Tokens.empty()) return "no token is present\n";
  std::string out;
  for (size_t i = 0; i < report.Tokens.size(); ++i) {
    const TPDFTokenEntry& entry = report.Tokens[i];
    out += i ? "\n" : "";
    out += "token " + std::to_string(i + 1) + ": " + Printable(entry.Token.Label) + "\n";
    out += "  serial: " + Printable(entry.Token.Serial) + "\n";
    out += "  maker: " + Printable(entry.Token.Manufacturer) +
           ", model: " + Printable(entry.Token.Model) + "\n";
    out += "  PIN: " + PinState(entry.Token) + "\n";
    if (!entry.Problem.empty()) out += "  problem: " + Printable(entry.Problem) + "\n";
    for (const TPkcs11Key& key : entry.Keys) {
      // The id is shown in hex, as for certificates below, so a key and a certificate with equal
      // ids can be matched by eye.
      out += "  key: " + Printable(key.Label) + " (id " + Pkcs11IdToHex(key.Id) + ", " +
             KeyTypeName(key.Type) + (key.CanSign ? ", signs" : ", does not sign") + ")\n";
    }
    for (const TPDFTokenCertificate& certificate : entry.Certificates) {
      out += "  certificate: " + Printable(certificate.Object.Label) + " (id " +
             Pkcs11IdToHex(certificate.Object.Id) + ")\n";
      out += "    subject: " + Printable(certificate.Text.Subject) + "\n";
      out += "    issuer: " + Printable(certificate.Text.Issuer) + "\n";
      out += "    valid: " + certificate.Text.NotBefore + " to " + certificate.Text.NotAfter + "\n";
    }
  }
  return out;
}

}  // namespace

int RunTokens(int argc, char** argv) {
  CommandLine line;
  // ScanCommand is used instead of ParseCommand because the latter insists on one input file; here
  // even "-" is refused.
  if (auto code = ScanCommand("tokens", argc, argv, {"--pkcs11-module", "--pin", "--pin-file"},
                              {"--json"}, line))
    return *code;
  if (!line.Files.empty()) return UsageError("tokens", "tokens takes no input file");
  const std::optional<std::string> module = line.Value("--pkcs11-module");
  if (!module) return UsageError("tokens", "missing --pkcs11-module PATH");
  std::optional<std::string> pin;
  // `pin` stays empty when neither option is given; the library then gets an empty string, but the
  // check at the end still knows that no PIN was asked for.
  if (auto code = ReadSecret("tokens", line, "--pin", "--pin-file", pin)) return *code;

  TDovudiPDFLibrary1112 pdf;
  const TPDFTokenReport report =
      pdf.ListTokens(FileNameToWide(*module), UTF8ToWide(pin.value_or("")));
  if (!report.Loaded) return Fail(*module, report.Problem);
  const std::string out = line.Has("--json") ? Json(report) : Text(report);
  // fputs stops at a zero byte; JsonString and Printable turn one inside a label into an escape or
  // '?', so it cannot cut the listing short.
  std::fputs(out.c_str(), stdout);
  // The keys were asked for: a PIN no token accepted leaves the answer incomplete.
  if (pin) {
    // One entry without a problem is enough: with two tokens of which one refuses the PIN, the
    // answer is 0. With no token present nothing accepted it, so the command fails after printing
    // the empty listing.
    bool accepted = false;
    for (const TPDFTokenEntry& entry : report.Tokens) accepted = accepted || entry.Problem.empty();
    if (!accepted) return Fail(*module, "no token accepted the PIN");
  }
  return kExitOkay;
}

}  // namespace tessaly::cli
