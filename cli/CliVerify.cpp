/*
 * Checks the signatures of one or more files and shows the outcome in full, as one line per file
 * or as JSON. RunVerify takes the trust files and options from the arguments, then calls VerifyOne
 * for each file in the order given. VerifyOne opens the source, runs CheckSignatures once and
 * passes the finished result to functions that only build strings. The files share the password,
 * the trust settings and a list of JSON objects, which VerifyOne fills and RunVerify prints as one
 * array at the end; of their exit codes the worst is kept.
 */
#include "CliVerify.h"

#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "CliInput.h"
#include "CliPasswords.h"
#include "CliSupport.h"
#include "CliUsage.h"
#include "core/DovudiPDFLibraryByteSource.h"
#include "core/DovudiPDFLibraryText.h"
#include "signing/DovudiPDFLibrarySignatureCheck.h"

namespace tessaly::cli {

namespace {

// Spelled as JSON literals, so the result goes into an object without quotes.
std::string Bool(bool value) { return value ? "true" : "false"; }

// Text of the file (names, reasons, field values) made safe to show: control characters
// and the characters that turn the direction of text are written as escapes, so a name
// cannot pose as other text on a terminal; bytes that are not UTF-8 become \xNN.
std::string Escaped(std::string_view text) {
  std::string out;
  char escape[16];
  for (size_t i = 0; i < text.size();) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    // The first byte tells the length of the UTF-8 sequence; 0 stands for a byte that cannot begin
    // one, such as 0x80 to 0xBF. For 0xC3, shifting right by 5 gives 6, so two bytes are expected.
    size_t length = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    // Keeps the bits of the first byte that belong to the code point; each further byte adds six.
    // C3 A9 gives 3, then 3 << 6 | 0x29 = 0xE9.
    uint32_t point = length == 1 ? c : length == 2 ? c & 0x1F : length == 3 ? c & 0x0F : c & 0x07;
    // A sequence cut off by the end of the text is refused here, before the loop could read past
    // it.
    bool valid = length > 0 && i + length <= text.size();
    for (size_t k = 1; valid && k < length; ++k) {
      const unsigned char next = static_cast<unsigned char>(text[i + k]);
      valid = (next & 0xC0) == 0x80;
      point = point << 6 | (next & 0x3F);
    }
    if (!valid) {
      std::snprintf(escape, sizeof escape, "\\x%02X", unsigned(c));
      out += escape;
      // Only this one byte is consumed, so those after it are judged afresh: C3 28 becomes \xC3
      // followed by a plain "(".
      ++i;
      continue;
    }
    const bool control = point < 0x20 || (point >= 0x7F && point < 0xA0);
    const bool turning = point == 0x061C || point == 0x200E || point == 0x200F ||
                         (point >= 0x202A && point <= 0x202E) ||
                         (point >= 0x2066 && point <= 0x2069);
    if (control || turning) {
      std::snprintf(escape, sizeof escape, "\\u%04X", unsigned(point));
      out += escape;
    } else if (c == '\\') {
      out += "\\\\";
    } else {
      out.append(text.substr(i, length));
    }
    i += length;
  }
  return out;
}

std::string JsonText(std::string_view text) { return JsonString(Escaped(text)); }

std::string CoverageText(const TPDFSignatureReport& s) {
  if (s.CoversWholeFile) return "the whole file";
  return "a later update follows (" + std::to_string(s.BytesAfter) +
         " bytes after the signed revision)";
}

const char* TrustWord(const TPDFSignatureReport& s) {
  switch (s.Trust) {
    case TPDFSignatureReport::tsTrusted:
      return "trusted";
    case TPDFSignatureReport::tsNotTrusted:
      return "not trusted";
    case TPDFSignatureReport::tsRevoked:
      return "revoked";
    case TPDFSignatureReport::tsNotJudged:
      break;
  }
  return "not judged";
}

// One line for the verdict on a signature, the reason first that fails it.
std::string Verdict(const TPDFSignatureReport& s) {
  // The order decides which reason is told when several hold: a weak signature with a revoked
  // certificate reads as weak. Missing trust comes after all the failures, since it leaves the
  // signature intact. The tests have to stay in step with Fails(), by which OneLine and VerifyOne
  // count a signature as failed.
  if (!s.Intact()) return "FAILS: the signature is broken or cannot be checked";
  if (s.WeakFails) return "FAILS: weak algorithm (" + s.Weakness + ")";
  if (s.Trust == TPDFSignatureReport::tsRevoked)
    return "FAILS: the signer's certificate is revoked";
  // An absent time stamp is no failure; only one that is present and does not verify counts.
  if (s.HasTimeStamp && !s.TimeStampVerifies) return "FAILS: the time stamp does not verify";
  if (!s.ChangesPermitted())
    return "FAILS: changed after signing in a way the signature does not permit";
  if (s.Trust == TPDFSignatureReport::tsNotTrusted)
    return "intact, but the signer is not trusted (validity unknown)";
  return "valid";
}

std::string AlgorithmText(const TPDFSignatureReport& s) {
  std::string text = s.DigestAlgorithm.empty() ? "(unknown digest)" : s.DigestAlgorithm;
  if (!s.KeyAlgorithm.empty())
    text += " with " + s.KeyAlgorithm + " " + std::to_string(s.KeyBits) + " bits";
  // Capitals mark a weakness that fails the signature, small letters one that is only noted.
  if (!s.Weakness.empty()) text += std::string(s.WeakFails ? "; WEAK: " : "; weak: ") + s.Weakness;
  return text;
}

// One JSON object for each signature, joined by commas (the elements of an array).
std::string JsonObjects(const std::string& file, const TPDFSignatureCheck& check) {
  std::string out;
  for (size_t i = 0; i < check.Signatures.size(); ++i) {
    const TPDFSignatureReport& s = check.Signatures[i];
    // The space after the line break lines the object up behind the opening bracket, which the
    // callers add: VerifyOne for a single file, RunVerify for several.
    out += i ? ",\n " : "";
    out += "{\"file\": " + JsonText(file);
    out += ", \"field\": " + JsonText(s.FieldName);
    out += ", \"signer\": " + JsonText(s.SignerSubject);
    out += ", \"sub_filter\": " + JsonText(s.SubFilter);
    out += ", \"signing_time\": " + JsonText(s.SigningTime);
    out += ", \"signed_attribute_time\": " + JsonText(s.SignedAttributeTime);
    out += ", \"digest_algorithm\": " + JsonText(s.DigestAlgorithm);
    out += ", \"key_algorithm\": " + JsonText(s.KeyAlgorithm);
    out += ", \"key_bits\": " + std::to_string(s.KeyBits);
    out += ", \"weakness\": " + JsonText(s.Weakness);
    out += ", \"weak_fails\": " + Bool(s.WeakFails);
    out += ", \"byte_range\": [";
    for (size_t k = 0; k < s.ByteRange.size(); ++k)
      out += (k ? ", " : "") + std::to_string(s.ByteRange[k]);
    out += "], \"byte_range_well_formed\": " + Bool(s.ByteRangeWellFormed);
    out += ", \"verifiable\": " + Bool(s.Verifiable);
    out += ", \"digest_matches\": " + Bool(s.DigestMatches);
    out += ", \"signature_verifies\": " + Bool(s.SignatureVerifies);
    out += ", \"covers_whole_file\": " + Bool(s.CoversWholeFile);
    out += ", \"bytes_after\": " + std::to_string(s.BytesAfter);
    out += ", \"intact\": " + Bool(s.Intact());
    out += ", \"certification_level\": " + std::to_string(s.CertificationLevel);
    out += ", \"field_lock\": " + JsonText(s.FieldLock);
    out += ", \"changes\": [";
    for (size_t k = 0; k < s.Changes.size(); ++k) {
      const TPDFLaterChange& c = s.Changes[k];
      out += std::string(k ? ", " : "") + "{\"class\": " + JsonString(ChangeClassName(c.Class)) +
             ", \"what\": " + JsonText(c.What) + ", \"permitted\": " + Bool(c.Permitted) + "}";
    }
    out += "], \"changes_permitted\": " + Bool(s.ChangesPermitted());
    out += ", \"trusted\": " + JsonString(TrustWord(s));
    out += ", \"trust_anchor\": " + JsonText(s.TrustAnchor);
    out += ", \"trust_reason\": " + JsonText(s.TrustReason);
    out += ", \"revoked_at\": " + JsonText(s.RevokedAt);
    out += ", \"checked_at\": " + JsonText(s.CheckedAt);
    out += ", \"document_time_stamp\": " + Bool(s.IsDocumentTimeStamp);
    out += ", \"time_stamp\": {\"present\": " + Bool(s.HasTimeStamp) +
           ", \"verifies\": " + Bool(s.TimeStampVerifies) +
           ", \"time\": " + JsonText(s.TimeStampTime) +
           ", \"problem\": " + JsonText(s.TimeStampProblem) + "}";
    out += ", \"fails\": " + Bool(s.Fails());
    out += ", \"verdict\": " + JsonText(Verdict(s));
    out += ", \"problem\": " + JsonText(s.Problem) + "}";
  }
  return out;
}

std::string Text(const std::string& file, const TPDFSignatureCheck& check) {
  std::string out;
  for (size_t i = 0; i < check.Signatures.size(); ++i) {
    const TPDFSignatureReport& s = check.Signatures[i];
    // Each block ends with a line break, so one more makes the blank line between two signatures.
    out += i ? "\n" : "";
    out += std::string(s.IsDocumentTimeStamp ? "document time stamp " : "signature ") +
           std::to_string(i + 1) + " of " + Escaped(file) + "\n";
    out += "  field: " + Escaped(s.FieldName.empty() ? "(no name)" : s.FieldName) + "\n";
    out += "  signer: " + Escaped(s.SignerSubject.empty() ? "(unknown)" : s.SignerSubject) + "\n";
    out += "  sub-filter: " + Escaped(s.SubFilter.empty() ? "(none)" : s.SubFilter) + "\n";
    out += "  signing time: " + Escaped(s.SigningTime.empty() ? "(none)" : s.SigningTime);
    if (!s.SignedAttributeTime.empty()) out += " (signed attribute: " + s.SignedAttributeTime + ")";
    out += "\n  byte range: " +
           std::string(s.ByteRangeWellFormed ? "well formed" : "NOT WELL FORMED") + "\n";
    out += "  digest: " + std::string(s.DigestMatches ? "matches" : "DOES NOT MATCH");
    if (!s.DigestAlgorithm.empty()) out += " (" + Escaped(s.DigestAlgorithm) + ")";
    out += "\n  signature: " + std::string(s.SignatureVerifies ? "verifies" : "DOES NOT VERIFY") +
           "\n";
    if (s.Verifiable) out += "  algorithm: " + Escaped(AlgorithmText(s)) + "\n";
    if (s.HasTimeStamp) {
      out +=
          "  time stamp: " + (s.TimeStampTime.empty() ? std::string("(no time)") : s.TimeStampTime);
      out += s.TimeStampVerifies ? " (verifies)" : " (DOES NOT VERIFY)";
      if (!s.TimeStampProblem.empty()) out += ": " + Escaped(s.TimeStampProblem);
      out += "\n";
    }
    if (s.ByteRangeWellFormed) out += "  covers: " + CoverageText(s) + "\n";
    if (s.CertificationLevel > 0) {
      // Indexed by the level itself; the empty first entry only fills place 0, which the condition
      // above keeps out. Level 2 prints "level 2 (filling forms and signing permitted)".
      static const char* const kLevels[] = {"", "no changes", "filling forms and signing",
                                            "filling forms, signing and annotating"};
      out += "  certification: level " + std::to_string(s.CertificationLevel) + " (" +
             kLevels[s.CertificationLevel] + " permitted)\n";
    }
    if (!s.FieldLock.empty()) out += "  locks: " + Escaped(s.FieldLock) + "\n";
    // When the signature covers the whole file nothing follows it that could be a change, and
    // without a well-formed byte range there is no signed revision to compare with, so the list is
    // left out in both cases.
    if (!s.CoversWholeFile && s.ByteRangeWellFormed) {
      out += "  changes after signing:";
      if (s.Changes.empty()) out += " none";
      out += "\n";
      for (const TPDFLaterChange& c : s.Changes)
        out += "    - " + std::string(ChangeClassName(c.Class)) + ": " + Escaped(c.What) +
               (c.Permitted ? " (permitted)" : " (NOT PERMITTED)") + "\n";
    }
    if (s.Trust != TPDFSignatureReport::tsNotJudged) {
      out += "  trust: ";
      if (s.Trust == TPDFSignatureReport::tsTrusted)
        out += "trusted (anchor: " + Escaped(s.TrustAnchor) + ")";
      else if (s.Trust == TPDFSignatureReport::tsRevoked)
        out += "REVOKED since " + s.RevokedAt;
      else
        out += "NOT TRUSTED: " + Escaped(s.TrustReason);
      out += "\n";
      // A trusted signer can still come with a reason, shown as a note; for one not trusted the
      // line above already holds it.
      if (s.Trust == TPDFSignatureReport::tsTrusted && !s.TrustReason.empty())
        out += "  note: " + Escaped(s.TrustReason) + "\n";
      out += "  judged at: " + s.CheckedAt + "\n";
    }
    if (!s.Problem.empty()) out += "  problem: " + Escaped(s.Problem) + "\n";
    out += "  verdict: " + Escaped(Verdict(s)) + "\n";
  }
  return out;
}

// Takes every "--trust FILE" (or "--trust=FILE") out of the arguments, since the option may
// be given several times. False, with the message, for a --trust without a file.
bool TakeTrustFiles(std::vector<char*>& args, std::vector<std::string>& files,
                    std::string& problem) {
  // args is replaced only on success. After a false answer it is as it came, though files may
  // already hold some names.
  std::vector<char*> rest;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string arg = args[i];
    if (arg == "--") {
      // Everything from -- on is copied unread, the -- included, so an input named --trust can
      // follow it and ScanCommand still sees where the options end.
      rest.insert(rest.end(), args.begin() + long(i), args.end());
      break;
    }
    if (arg == "--trust") {
      if (i + 1 >= args.size()) {
        problem = "--trust needs a certificate file";
        return false;
      }
      files.emplace_back(args[++i]);
    } else if (arg.rfind("--trust=", 0) == 0) {
      // 8 is the length of "--trust=".
      files.push_back(arg.substr(8));
    } else {
      rest.push_back(args[i]);
    }
  }
  args = std::move(rest);
  return true;
}

// How the result of one file is shown: in full, as JSON, or among several files in one line
// or as the JSON objects of its signatures for one array of them all.
enum class VerifyReport { Full, Json, OneLine, JsonObjects };

// "FILE: N signatures, verdict ..." with the verdict of the whole file: the first failing
// signature's, else "intact, but ... not trusted" when any signer is not trusted, else valid.
std::string OneLine(const std::string& file, const TPDFSignatureCheck& check) {
  const size_t count = check.Signatures.size();
  std::string verdict = "valid";
  for (const TPDFSignatureReport& s : check.Signatures) {
    // A failure ends the search, while missing trust does not, as a later signature may still
    // fail: of trusted, not trusted and failing, the third gives the verdict.
    if (s.Fails()) {
      verdict = Verdict(s);
      break;
    }
    if (s.Trust != TPDFSignatureReport::tsTrusted)
      verdict = "intact, but a signer is not trusted (validity unknown)";
  }
  // Stands after the loop so that it replaces whatever verdict was found there.
  if (check.MoreSignatures) verdict = "FAILS: more signatures than are checked";
  return Escaped(file) + ": " + std::to_string(count) +
         (count == 1 ? " signature" : " signatures") + ", verdict " + Escaped(verdict) + "\n";
}

// Checks the signatures of one file and shows them as `report` says; answers verify's exit
// code for it.
int VerifyOne(const std::string& file, const std::optional<std::string>& password,
              const TPDFTrustSettings& trust, VerifyReport report,
              std::vector<std::string>& jsonObjects) {
  Input input(file);
  if (!input.ReadStandardInput()) return kExitFailure;
  // A named file is read in pieces as the check goes; only standard input is held whole.
  if (const std::string problem = input.Problem(); !problem.empty())
    return Fail(input.Shown(), problem);
  std::unique_ptr<TPDFByteSource> source;
  if (input.IsStandardInput())
    source = std::make_unique<TPDFMemorySource>(input.Bytes());
  else
    source = std::make_unique<TPDFFileSource>(input.Name());
  const TPDFSignatureCheck check =
      CheckSignatures(*source, UTF8ToWide(password.value_or("")), TPDFLimits(), trust);
  // Tested before the status, since the trust file is at fault and not the input. The text is
  // expected as FILE: REASON and split at the first colon and space: "ca.pem: not a certificate"
  // names "--trust ca.pem" and gives the rest as the reason.
  if (!check.TrustProblem.empty())
    return Fail("--trust " + check.TrustProblem.substr(0, check.TrustProblem.find(": ")),
                check.TrustProblem.substr(check.TrustProblem.find(": ") + 2));
  switch (check.Status) {
    case scChecked:
      break;
    // There is no second try here as in transform; whether a password was given only chooses the
    // message.
    case scWrongPassword:
      return Fail(input.Shown(),
                  password ? "the password is wrong"
                           : "a password is required: give --password or --password-file");
    case scUnsupportedEncryption:
      return Fail(input.Shown(), "encrypted with a method Tessaly does not support: " +
                                     check.UnsupportedEncryption);
    case scUnreadable:
    default:
      return Fail(input.Shown(),
                  "is damaged beyond repair: no usable cross-reference data or catalog");
  }
  if (check.Signatures.empty()) {
    // Nothing joins the list, because an empty string between two others would leave two commas in
    // a row in RunVerify's array.
    if (report == VerifyReport::JsonObjects) return kExitFailure;
    if (report == VerifyReport::Json)
      std::fputs("[]\n", stdout);
    else
      std::printf("%s: no signatures\n", Escaped(input.Shown()).c_str());
    std::fflush(stdout);
    return kExitFailure;
  }
  if (report == VerifyReport::JsonObjects) {
    jsonObjects.push_back(JsonObjects(input.Shown(), check));
  } else {
    const std::string out = report == VerifyReport::Json
                                ? "[" + JsonObjects(input.Shown(), check) + "]\n"
                            : report == VerifyReport::Full ? Text(input.Shown(), check)
                                                           : OneLine(input.Shown(), check);
    std::fputs(out.c_str(), stdout);
    // Flushed for each file, so its result is out before the next, perhaps slow, check begins.
    std::fflush(stdout);
  }
  // Unchecked signatures cannot count as intact.
  if (check.MoreSignatures) {
    // OneLine has already put this into its verdict; for the JSON array the exit code alone
    // carries it.
    if (report == VerifyReport::OneLine || report == VerifyReport::JsonObjects) return kExitFailure;
    return Fail(input.Shown(),
                "holds more signatures than are checked; the later ones were left out");
  }
  bool trusted = true;
  // One failing signature settles the file at once. Missing trust is only collected, so that a
  // later failure still wins over it.
  for (const TPDFSignatureReport& s : check.Signatures) {
    if (s.Fails()) return kExitFailure;
    trusted = trusted && s.Trust == TPDFSignatureReport::tsTrusted;
  }
  return trusted ? kExitOkay : kExitNotTrusted;
}

}  // namespace

int RunVerify(int argc, char** argv) {
  // A copy of the pointers, which TakeTrustFiles can shorten while argv stays as it is.
  std::vector<char*> args(argv, argv + argc);
  TPDFTrustSettings trust;
  trust.Judge = true;
  std::string trustProblem;
  // Has to come before ScanCommand, whose options below do not include --trust.
  if (!TakeTrustFiles(args, trust.AnchorFiles, trustProblem)) {
    std::fprintf(stderr, "tessaly-cli verify: %s\n", trustProblem.c_str());
    return kExitUsage;
  }
  CommandLine line;
  // The options are named here because OptionsOf has none for verify, whose usage is written by
  // hand; a new one must be added both here and in that text.
  if (auto code =
          ScanCommand("verify", int(args.size()), args.data(), {"--password", "--password-file"},
                      {"--json", "--no-system-trust", "--online"}, line))
    return *code;
  if (line.Files.empty()) return UsageError("verify", "expected one or more input files");
  const bool several = line.Files.size() > 1;
  for (const std::string& file : line.Files)
    if (several && file == "-")
      return UsageError("verify", "standard input (-) cannot be one of several inputs");
  trust.SystemStore = !line.Has("--no-system-trust");
  trust.Online = line.Has("--online");
  std::optional<std::string> password;
  if (auto code = ReadSecret("verify", line, "--password", "--password-file", password))
    return *code;
  const bool json = line.Has("--json");
  // With --json a single file prints its own array in VerifyOne, while several only collect their
  // objects for the array at the end.
  const VerifyReport report = several ? (json ? VerifyReport::JsonObjects : VerifyReport::OneLine)
                              : json  ? VerifyReport::Json
                                      : VerifyReport::Full;
  // The worst answer wins: a broken signature or an unreadable file, then a signer not trusted.
  auto rank = [](int code) { return code == kExitFailure ? 2 : code == kExitNotTrusted ? 1 : 0; };
  int worst = kExitOkay;
  std::vector<std::string> jsonObjects;  // with --json over several files: one array of all
  for (const std::string& file : line.Files) {
    const int code = VerifyOne(file, password, trust, report, jsonObjects);
    // Compared by rank, as the codes do not rise with severity: files answering 3, 1 and 0 leave 1
    // in the end.
    if (rank(code) > rank(worst)) worst = code;
  }
  if (report == VerifyReport::JsonObjects) {
    // When no file added an object the result is "[]", which is still valid JSON.
    std::string out = "[";
    for (size_t i = 0; i < jsonObjects.size(); ++i) out += (i ? ",\n " : "") + jsonObjects[i];
    std::fputs((out + "]\n").c_str(), stdout);
  }
  return worst;
}

}  // namespace tessaly::cli
