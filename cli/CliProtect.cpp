#include "CliProtect.h"

#include <cstdio>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "CliBatch.h"
#include "CliFailures.h"
#include "CliInput.h"
#include "CliOutput.h"
#include "CliPasswords.h"
#include "CliProgress.h"
#include "CliPrompt.h"
#include "CliSupport.h"
#include "CliUsage.h"
#include "core/DovudiPDFLibraryText.h"
#include "facade/DovudiPDFLibrary1112.h"

namespace tessaly::cli {

namespace {

// Strengths by name and by the engine's number. AES-256 revision 6 is the default: revision 5
// is deprecated.
struct StrengthName {
  const char* Name;
  int32_t Value;
};
constexpr StrengthName kStrengthNames[] = {
    {"rc4-40", 0}, {"rc4-128", 1}, {"aes-128", 2}, {"aes-256-r5", 3}, {"aes-256", 4},
};
constexpr int32_t kDefaultStrength = 4;

// A single digit from 0 to 4 is taken as the number itself, other text must match a name exactly,
// case included: "aes-128" gives 2, while "5", "04" and "AES-128" give none.
std::optional<int32_t> ParseStrength(const std::string& text) {
  if (text.size() == 1 && text[0] >= '0' && text[0] <= '4') return text[0] - '0';
  for (const StrengthName& s : kStrengthNames)
    if (text == s.Name) return s.Value;
  return std::nullopt;
}

bool ParsePermissions(const std::string& text, int32_t (&ticks)[8]) {
  static const char* const kNames[8] = {"print", "copy",   "change",   "notes",
                                        "fill",  "access", "assemble", "printhigh"};
  for (int32_t& t : ticks) t = text == "all" ? 1 : 0;
  if (text == "all" || text == "none") return true;
  std::stringstream list(text);
  std::string item;
  while (std::getline(list, item, ',')) {
    bool found = false;
    for (int k = 0; k < 8; ++k)
      if (item == kNames[k]) ticks[k] = 1, found = true;
    if (!found) return false;
  }
  return true;
}

// What protect was asked for.
struct ProtectJob {
  std::string Owner;
  std::string User;
  std::optional<std::string> Password;  // of the input, when given (none: asked for when needed)
  int32_t Strength = kDefaultStrength;
  int32_t Permissions = 0;
  bool Quiet = false;
  std::string Note;  // added to the result line
};

// A user password that was given but is empty (an empty --user-file, or one holding only a
// line end) lets anyone open the file: the result line says so, as the caller may have
// meant otherwise.
std::string UserPasswordNote(const CommandLine& line, const std::string& user) {
  if (!user.empty() || (!line.Has("--user") && !line.Has("--user-file"))) return {};
  return "no open password (the user password given is empty)";
}

// Why protect failed: a password the strength cannot hold, or as any other job.
int ProtectFailure(TRaruzUDI& pdf, int32_t code, const ProtectJob& job, const Input& input,
                   const std::string& output) {
  if (code == 105) {
    // RC4 and AES-128 keys are made from Windows-1252 bytes of the password; AES-256 takes
    // UTF-8 prepared by SASLprep, which refuses control characters and a few others.
    if (job.Strength >= 3)
      return Fail(input.Shown(),
                  "the password has characters that AES-256 passwords may not hold "
                  "(such as control characters)");
    const std::string bits = job.Strength == 0 ? "40-bit strength" : "128-bit strengths";
    return Fail(input.Shown(),
                "the password has characters that " + bits + " cannot hold; use --strength 3 or 4");
  }
  return ReportFailure(pdf, code, input, output, job.Password.value_or(""));
}

// File to file: one streaming pass, never a decrypted copy anywhere. An encrypted input is
// encrypted anew object by object with its own password.
int ProtectFile(const Input& input, const std::string& output, const ProtectJob& job) {
  TDovudiPDFLibrary1112 pdf;
  const std::u16string in = FileNameToWide(input.Name()), out = FileNameToWide(output);
  const std::u16string owner = UTF8ToWide(job.Owner), user = UTF8ToWide(job.User);
  int32_t code = 0;
  {
    ProgressBar bar(pdf, "protect");
    if (pdf.EncryptFile(in, out, owner, user, job.Strength, job.Permissions) != 1)
      code = pdf.LastErrorCode();
  }
  std::optional<std::string> password = job.Password;
  int asked = 0;
  while (code == 406 ||
         (code == kCodeWrongPassword && AskAfterRefusal(code, input, password, asked))) {
    ProgressBar bar(pdf, "protect");
    code = 0;
    if (pdf.ReEncryptFile(in, out, UTF8ToWide(password.value_or("")), owner, user, job.Strength,
                          job.Permissions) != 1)
      code = pdf.LastErrorCode();
  }
  if (code != 0) {
    ProtectJob asJob = job;
    asJob.Password = password;
    return ProtectFailure(pdf, code, asJob, input, output);
  }
  return ReportWritten(output, job.Quiet, job.Note);
}

// Standard input or output: the document is loaded into memory, its encryption (if any)
// removed there and the new one set, so nothing decrypted reaches the disk.
int ProtectInMemory(Input& input, const std::string& output, const ProtectJob& job) {
  if (!input.ReadStandardInput()) return kExitFailure;
  TDovudiPDFLibrary1112 pdf;
  std::optional<std::string> password = job.Password;
  if (auto failed = LoadInputAsking(pdf, input, password)) return *failed;
  if (pdf.EncryptionStatus() != 0 && pdf.Decrypt() != 1)
    return Fail(input.Shown(), "its encryption cannot be removed to encrypt it anew");
  if (pdf.Encrypt(UTF8ToWide(job.Owner), UTF8ToWide(job.User), job.Strength, job.Permissions) != 1)
    return ProtectFailure(pdf, pdf.LastErrorCode(), job, input, output);
  return SaveDocument(pdf, input, output, password.value_or(""), job.Quiet, job.Note);
}

// Said after the result line of unprotect for a file that had no encryption to remove.
constexpr const char* kNotEncryptedNote = "a copy (the input has no encryption)";
// DecryptFile's answer for an input without encryption.
constexpr int32_t kCodeNotEncrypted = 405;

// unprotect of a file without encryption: there is nothing to remove, so OUT is IN's
// document saved whole, as for an encrypted one, and the result line says it was a copy.
// Byte for byte, so that nothing changes, signatures included.
int CopyUnencrypted(TDovudiPDFLibrary1112& pdf, Input& input, const std::string& output,
                    bool quiet) {
  if (pdf.CopyFileUnchanged(FileNameToWide(input.Name()), FileNameToWide(output)) != 1)
    return ReportFailure(pdf, pdf.LastErrorCode(), input, output, "");
  return ReportWritten(output, quiet, kNotEncryptedNote);
}

}  // namespace

int RunProtect(int argc, char** argv) {
  CommandLine line;
  if (auto code = ParseSingleOrBatch("protect", argc, argv, true, line)) return *code;
  ProtectJob job;
  job.Quiet = line.Has("--quiet");
  if (auto text = line.Value("--strength")) {
    std::optional<int32_t> strength = ParseStrength(*text);
    if (!strength)
      return UsageError("protect",
                        "--strength takes 0 to 4 or rc4-40, rc4-128, aes-128, aes-256-r5, aes-256");
    job.Strength = *strength;
  }
  int32_t ticks[8];
  if (!ParsePermissions(line.Value("--allow").value_or("all"), ticks))
    return UsageError("protect",
                      "--allow takes all, none or a list of "
                      "print,copy,change,notes,fill,access,assemble,printhigh");
  const bool ownerGiven = line.Has("--owner") || line.Has("--owner-file");
  if (!ownerGiven && !CanPrompt()) return UsageError("protect", "missing --owner or --owner-file");
  std::optional<std::string> owner, user, password;
  if (auto code = ReadSecret("protect", line, "--owner", "--owner-file", owner)) return *code;
  if (!ownerGiven)
    if (auto code = AskForNewSecret("Owner password", owner)) return *code;
  if (auto code = ReadSecret("protect", line, "--user", "--user-file", user)) return *code;
  if (auto code = ReadSecret("protect", line, "--password", "--password-file", password))
    return *code;
  if (owner->empty())
    return Fail(
        line.Has("--owner")        ? "--owner"
        : line.Has("--owner-file") ? "--owner-file"
                                   : "Owner password",
        "the owner password is empty: any password would then open the file with owner rights");
  job.Owner = *owner;
  job.User = user.value_or("");
  job.Note = UserPasswordNote(line, job.User);
  job.Password = password;
  {
    TDovudiPDFLibrary1112 encoder;
    job.Permissions = encoder.EncodePermissions(ticks[0], ticks[1], ticks[2], ticks[3], ticks[4],
                                                ticks[5], ticks[6], ticks[7]);
  }
  auto protectOne = [&job](Input& input, const std::string& output) {
    if (auto code = CheckOutput(input, output)) return *code;
    if (input.IsStandardInput() || output == "-") return ProtectInMemory(input, output, job);
    return ProtectFile(input, output, job);
  };
  if (IsBatch(line)) return RunBatch("protect", line, protectOne);
  Input input(line.Files.front());
  return protectOne(input, *line.Value("-o"));
}

int RunUnprotect(int argc, char** argv) {
  CommandLine line;
  if (auto code = ParseSingleOrBatch("unprotect", argc, argv, true, line)) return *code;
  std::optional<std::string> password;
  if (auto code = ReadSecret("unprotect", line, "--password", "--password-file", password))
    return *code;
  const bool quiet = line.Has("--quiet");
  auto unprotectOne = [&password, quiet](Input& input, const std::string& output) {
    if (auto code = CheckOutput(input, output)) return *code;
    std::optional<std::string> given = password;  // each file may ask for its own
    TDovudiPDFLibrary1112 pdf;
    if (input.IsStandardInput() || output == "-") {
      // In memory, as protect does, so the decrypted document reaches only OUT.
      if (!input.ReadStandardInput()) return kExitFailure;
      if (auto failed = LoadInputAsking(pdf, input, given)) return *failed;
      const bool encrypted = pdf.EncryptionStatus() != 0;
      if (encrypted && pdf.Decrypt() != 1)
        return Fail(input.Shown(), "its encryption cannot be removed");
      return SaveDocument(pdf, input, output, given.value_or(""), quiet,
                          encrypted ? "" : kNotEncryptedNote);
    }
    int32_t code = 0;
    int asked = 0;
    do {
      ProgressBar bar(pdf, "unprotect");
      code = 0;
      if (pdf.DecryptFile(FileNameToWide(input.Name()), FileNameToWide(output),
                          UTF8ToWide(given.value_or(""))) != 1)
        code = pdf.LastErrorCode();
    } while (AskAfterRefusal(code, input, given, asked));
    if (code == kCodeNotEncrypted) return CopyUnencrypted(pdf, input, output, quiet);
    if (code != 0) return ReportFailure(pdf, code, input, output, given.value_or(""));
    return ReportWritten(output, quiet);
  };
  if (IsBatch(line)) return RunBatch("unprotect", line, unprotectOne);
  Input input(line.Files.front());
  return unprotectOne(input, *line.Value("-o"));
}

}  // namespace tessaly::cli
