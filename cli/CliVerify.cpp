/*
 * Checks the signatures of one input and turns the result into a report and an exit code. The
 * input becomes a byte source, in memory for standard input and on disk otherwise, and
 * CheckSignatures answers one result that the rest only reads. A status other than checked ends
 * with a failure message and no report. Otherwise the report goes to standard output first, as
 * JSON or as text, and the exit code is worked out after it, so a failing check still shows its
 * details.
 */
#include "CliVerify.h"

#include <cstdio>
#include <memory>
#include <optional>
#include <string>

#include "CliInput.h"
#include "CliPasswords.h"
#include "CliSupport.h"
#include "core/DovudiPDFLibraryByteSource.h"
#include "core/DovudiPDFLibraryText.h"
#include "signing/DovudiPDFLibrarySignatureCheck.h"

namespace tessaly::cli {

namespace {

std::string Bool(bool value) { return value ? "true" : "false"; }

// BytesAfter is used only when the signature stops short of the end: 512 bytes behind it give "a
// later update follows (512 bytes after the signed revision)".
std::string CoverageText(const TPDFSignatureReport& s) {
  if (s.CoversWholeFile) return "the whole file";
  return "a later update follows (" + std::to_string(s.BytesAfter) + " bytes after the signed revision)";
}

// Builds an array with one object per line, the separator going before each element but the first.
// Unlike Text, it puts out every field even when empty, so a reader can rely on the keys.
std::string Json(const std::string& file, const TPDFSignatureCheck& check) {
  std::string out = "[";
  for (size_t i = 0; i < check.Signatures.size(); ++i) {
    const TPDFSignatureReport& s = check.Signatures[i];
    out += i ? ",\n " : "";
    out += "{\"file\": " + JsonString(file);
    out += ", \"field\": " + JsonString(s.FieldName);
    out += ", \"signer\": " + JsonString(s.SignerSubject);
    out += ", \"sub_filter\": " + JsonString(s.SubFilter);
    out += ", \"signing_time\": " + JsonString(s.SigningTime);
    out += ", \"signed_attribute_time\": " + JsonString(s.SignedAttributeTime);
    out += ", \"digest_algorithm\": " + JsonString(s.DigestAlgorithm);
    out += ", \"byte_range\": [";
    // Values such as 0, 840, 960 and 240 become [0, 840, 960, 240]; an empty range becomes [].
    for (size_t k = 0; k < s.ByteRange.size(); ++k) out += (k ? ", " : "") + std::to_string(s.ByteRange[k]);
    out += "], \"byte_range_well_formed\": " + Bool(s.ByteRangeWellFormed);
    out += ", \"verifiable\": " + Bool(s.Verifiable);
    out += ", \"digest_matches\": " + Bool(s.DigestMatches);
    out += ", \"signature_verifies\": " + Bool(s.SignatureVerifies);
    out += ", \"covers_whole_file\": " + Bool(s.CoversWholeFile);
    out += ", \"bytes_after\": " + std::to_string(s.BytesAfter);
    out += ", \"intact\": " + Bool(s.Intact());
    out += ", \"problem\": " + JsonString(s.Problem) + "}";
  }
  return out + "]\n";
}

std::string Text(const std::string& file, const TPDFSignatureCheck& check) {
  std::string out;
  for (size_t i = 0; i < check.Signatures.size(); ++i) {
    const TPDFSignatureReport& s = check.Signatures[i];
    out += i ? "\n" : "";
    out += "signature " + std::to_string(i + 1) + " of " + Printable(file) + "\n";
    out += "  field: " + Printable(s.FieldName.empty() ? "(no name)" : s.FieldName) + "\n";
    out += "  signer: " + Printable(s.SignerSubject.empty() ? "(unknown)" : s.SignerSubject) + "\n";
    out += "  sub-filter: " + Printable(s.SubFilter.empty() ? "(none)" : s.SubFilter) + "\n";
    out += "  signing time: " + Printable(s.SigningTime.empty() ? "(none)" : s.SigningTime);
    if (!s.SignedAttributeTime.empty()) out += " (signed attribute: " + s.SignedAttributeTime + ")";
    out += "\n  byte range: " + std::string(s.ByteRangeWellFormed ? "well formed" : "NOT WELL FORMED") + "\n";
    out += "  digest: " + std::string(s.DigestMatches ? "matches" : "DOES NOT MATCH");
    if (!s.DigestAlgorithm.empty()) out += " (" + Printable(s.DigestAlgorithm) + ")";
    out += "\n  signature: " + std::string(s.SignatureVerifies ? "verifies" : "DOES NOT VERIFY") + "\n";
    // With a malformed byte range no statement about coverage is made, although the JSON form
    // still gives its coverage fields.
    if (s.ByteRangeWellFormed) out += "  covers: " + CoverageText(s) + "\n";
    if (!s.Problem.empty()) out += "  problem: " + Printable(s.Problem) + "\n";
  }
  return out;
}

}  // namespace

int RunVerify(int argc, char** argv) {
  CommandLine line;
  if (auto code = ParseCommand("verify", argc, argv, {"--password", "--password-file"}, {"--json"}, false, line))
    return *code;
  std::optional<std::string> password;
  if (auto code = ReadSecret("verify", line, "--password", "--password-file", password)) return *code;
  Input input(line.Files.front());
  if (!input.ReadStandardInput()) return kExitFailure;
  // A named file is read in pieces as the check goes; only standard input is held whole.
  if (const std::string problem = input.Problem(); !problem.empty()) return Fail(input.Shown(), problem);
  std::unique_ptr<TPDFByteSource> source;
  // input is declared before source and so outlives it, which matters if the source only refers to
  // the bytes.
  if (input.IsStandardInput()) source = std::make_unique<TPDFMemorySource>(input.Bytes());
  else source = std::make_unique<TPDFFileSource>(input.Name());
  const TPDFSignatureCheck check = CheckSignatures(*source, UTF8ToWide(password.value_or("")));
  switch (check.Status) {
    case scChecked:
      break;
    case scWrongPassword:
      // Tests whether a password was given, not whether it is empty: an empty one that was given
      // counts as wrong.
      return Fail(input.Shown(), password ? "the password is wrong"
                                          : "a password is required: give --password or --password-file");
    case scUnsupportedEncryption:
      return Fail(input.Shown(), "encrypted with a method Tessaly does not support: " + check.UnsupportedEncryption);
    case scUnreadable:
    default:
      return Fail(input.Shown(), "is damaged beyond repair: no usable cross-reference data or catalog");
  }
  const bool json = line.Has("--json");
  // A file without signatures fails, yet with --json standard output still gets a valid empty
  // array.
  if (check.Signatures.empty()) {
    if (json) std::fputs("[]\n", stdout);
    else std::printf("%s: no signatures\n", Printable(input.Shown()).c_str());
    return kExitFailure;
  }
  const std::string out = json ? Json(input.Shown(), check) : Text(input.Shown(), check);
  std::fputs(out.c_str(), stdout);
  // Unchecked signatures cannot count as intact.
  if (check.MoreSignatures) return Fail(input.Shown(), "holds more signatures than are checked; the later ones were left out");
  // The list is not empty here, so success means at least one signature, and a single one that is
  // not intact is enough for exit code 1.
  for (const TPDFSignatureReport& s : check.Signatures)
    if (!s.Intact()) return kExitFailure;
  return kExitOkay;
}

}  // namespace tessaly::cli
