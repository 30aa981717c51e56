#include "CliProtect.h"

#include "CliSupport.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "facade/DovudiPDFLibrary1112.h"
#include "core/DovudiPDFLibraryText.h"
#include "platform/SecureRandom.h"

namespace tessaly::cli {

namespace {

const char* const kProtectUsage =
    "Usage: tessaly-cli protect IN -o OUT (--owner O | --owner-file F) [--user U | --user-file F]\n"
    "           [--strength 0-4] [--allow LIST | --allow all | --allow none]\n"
    "           [--password P | --password-file F]\n"
    "  Strength: 0 RC4 40-bit, 1 RC4 128-bit, 2 AES-128, 3 AES-256 (default), 4 AES-256 R6.\n"
    "  LIST: comma-separated print,copy,change,notes,fill,access,assemble,printhigh\n"
    "        (default all). An encrypted IN is opened with --password first.\n"
    "       tessaly-cli unprotect IN -o OUT (--password P | --password-file F)\n"
    "  Password files: the first line is the password.\n";

int Usage(const std::string& message) {
  std::fprintf(stderr, "tessaly-cli: %s\n%s", message.c_str(), kProtectUsage);
  return kExitUsage;
}

// Reads the command line; answers an exit code when it is not usable.
std::optional<int> Parse(int argc, char** argv, const std::vector<std::string>& allowed, CommandLine& o) {
  if (auto message = ScanCommandLine(argc, argv, allowed, {}, o)) return Usage(*message);
  if (o.Files.size() != 1) return Usage("expected exactly one input file");
  if (!o.Values.count("-o")) return Usage("missing -o OUT");
  return std::nullopt;
}

// A secret from `option` or the first line of `fileOption`'s file. Answers false (with a
// message that never holds the secret) when the file cannot be read or both are given.
bool Secret(const CommandLine& o, const std::string& option, const std::string& fileOption,
            std::optional<std::string>& secret, int& exitCode) {
  auto direct = o.Values.find(option);
  auto file = o.Values.find(fileOption);
  if (direct != o.Values.end() && file != o.Values.end()) {
    exitCode = Usage(option + " and " + fileOption + " exclude each other");
    return false;
  }
  if (direct != o.Values.end()) secret = direct->second;
  if (file == o.Values.end()) return true;
  std::string line;
  if (!ReadFirstLine(file->second, line)) {
    exitCode = kExitFailure;
    return false;
  }
  secret = line;
  return true;
}

// A bar on standard error while the facade reports progress, only on a terminal.
class ProgressBar {
 public:
  explicit ProgressBar(TRaruzUDI& pdf, std::string label) : FLabel(std::move(label)) {
    if (!::isatty(2)) return;
    FActive = true;
    pdf.FOnProgress = [this](int64_t done, int64_t total) { Show(total > 0 ? int(done * 100 / total) : 0); };
  }
  ~ProgressBar() {
    if (FActive && FShown) std::fputs("\r\033[K", stderr);
  }

 private:
  void Show(int percent) {
    if (percent == FLast) return;
    FLast = percent;
    FShown = true;
    int filled = percent * 30 / 100;
    std::string bar(size_t(filled), '#');
    bar.resize(30, ' ');
    std::fprintf(stderr, "\r%s [%s] %3d%%", FLabel.c_str(), bar.c_str(), percent);
    std::fflush(stderr);
  }
  std::string FLabel;
  bool FActive = false;
  bool FShown = false;
  int FLast = -1;
};

// A private folder for this process's temporary files (mode 0700, random name, made
// exclusively); removed with everything in it when the object goes.
class PrivateTempFolder {
 public:
  PrivateTempFolder() {
    const char* base = std::getenv("TMPDIR");
    std::string root = base && *base ? base : "/tmp";
    for (int attempt = 0; attempt < 16; ++attempt) {
      std::string candidate = root + "/tessaly-" + RandomName(12);
      if (::mkdir(candidate.c_str(), 0700) == 0) {
        FPath = candidate;
        return;
      }
      if (errno != EEXIST) break;
    }
    throw std::runtime_error("cannot create a private temporary folder");
  }
  ~PrivateTempFolder() {
    for (const std::string& f : FFiles) ::unlink(f.c_str());
    ::rmdir(FPath.c_str());
  }
  // A new file name inside the folder (ten random characters); the file is not created.
  std::string NewFile() {
    FFiles.push_back(FPath + "/" + RandomName(10) + ".pdf");
    return FFiles.back();
  }

 private:
  static std::string RandomName(size_t length) {
    static const char kChars[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    std::string bytes = SecureRandomBytes(length);
    std::string name;
    for (unsigned char c : bytes) name += kChars[c % 36];
    return name;
  }
  std::string FPath;
  std::vector<std::string> FFiles;
};

bool ParsePermissions(const std::string& text, int32_t (&ticks)[8]) {
  static const char* const kNames[8] = {"print", "copy", "change", "notes", "fill", "access", "assemble", "printhigh"};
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

}  // namespace

int RunProtect(int argc, char** argv) {
  CommandLine o;
  if (auto code = Parse(argc, argv,
                        {"-o", "--owner", "--owner-file", "--user", "--user-file", "--password", "--password-file",
                         "--strength", "--allow"},
                        o))
    return *code;
  int exitCode = kExitOkay;
  std::optional<std::string> owner, user, password;
  if (!Secret(o, "--owner", "--owner-file", owner, exitCode) || !Secret(o, "--user", "--user-file", user, exitCode) ||
      !Secret(o, "--password", "--password-file", password, exitCode))
    return exitCode;
  if (!owner) return Usage("missing --owner or --owner-file");
  int32_t strength = 3;
  if (auto s = o.Values.find("--strength"); s != o.Values.end()) {
    if (s->second.size() != 1 || s->second[0] < '0' || s->second[0] > '4') return Usage("--strength must be 0 to 4");
    strength = s->second[0] - '0';
  }
  int32_t ticks[8];
  if (!ParsePermissions(o.Values.count("--allow") ? o.Values["--allow"] : "all", ticks))
    return Usage("--allow takes all, none or a list of print,copy,change,notes,fill,access,assemble,printhigh");
  const std::string& input = o.Files.front();
  const std::string& output = o.Values["-o"];
  try {
    TDovudiPDFLibrary1112 pdf;
    int32_t permissions =
        pdf.EncodePermissions(ticks[0], ticks[1], ticks[2], ticks[3], ticks[4], ticks[5], ticks[6], ticks[7]);
    ProgressBar bar(pdf, "protect");
    std::u16string in16 = UTF8ToWide(input), out16 = UTF8ToWide(output);
    std::u16string owner16 = UTF8ToWide(*owner), user16 = UTF8ToWide(user.value_or(""));
    if (pdf.EncryptFile(in16, out16, owner16, user16, strength, permissions) == 1) return kExitOkay;
    int32_t code = pdf.LastErrorCode();
    if (code != 406) return EngineFailure("protect", input, code);
    // Already encrypted: a decrypted copy in a private folder becomes the source.
    if (!password) {
      std::fprintf(stderr, "tessaly-cli: protect %s: the input is encrypted; give --password or --password-file\n",
                   input.c_str());
      return kExitFailure;
    }
    PrivateTempFolder folder;
    std::string plain = folder.NewFile();
    if (pdf.DecryptFile(in16, UTF8ToWide(plain), UTF8ToWide(*password)) != 1)
      return EngineFailure("protect", input, pdf.LastErrorCode());
    if (pdf.EncryptFile(UTF8ToWide(plain), out16, owner16, user16, strength, permissions) != 1)
      return EngineFailure("protect", input, pdf.LastErrorCode());
    return kExitOkay;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "tessaly-cli: protect %s: %s\n", input.c_str(), e.what());
    return kExitFailure;
  }
}

int RunUnprotect(int argc, char** argv) {
  CommandLine o;
  if (auto code = Parse(argc, argv, {"-o", "--password", "--password-file"}, o)) return *code;
  int exitCode = kExitOkay;
  std::optional<std::string> password;
  if (!Secret(o, "--password", "--password-file", password, exitCode)) return exitCode;
  if (!password) return Usage("missing --password or --password-file");
  const std::string& input = o.Files.front();
  try {
    TDovudiPDFLibrary1112 pdf;
    ProgressBar bar(pdf, "unprotect");
    if (pdf.DecryptFile(UTF8ToWide(input), UTF8ToWide(o.Values["-o"]), UTF8ToWide(*password)) == 1) return kExitOkay;
    return EngineFailure("unprotect", input, pdf.LastErrorCode());
  } catch (const std::exception& e) {
    std::fprintf(stderr, "tessaly-cli: unprotect %s: %s\n", input.c_str(), e.what());
    return kExitFailure;
  }
}

}  // namespace tessaly::cli
