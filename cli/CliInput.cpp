#include "CliInput.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <fstream>

#include "CliFailures.h"
#include "CliLimits.h"
#include "CliPasswords.h"
#include "CliSupport.h"
#include "core/DovudiPDFLibraryPageTree.h"
#include "core/DovudiPDFLibraryText.h"
#include "facade/DovudiPDFLibrary1112.h"

namespace tessaly::cli {

namespace {

constexpr std::string_view kHeader = "%PDF-";

// Whether a "%PDF-" header occurs anywhere in the file: the engine accepts one after
// leading junk too. Read in chunks, so memory stays small for files of any size.
bool FileHasHeader(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::string window;
  std::string chunk(size_t(1) << 16, '\0');
  while (in) {
    in.read(chunk.data(), std::streamsize(chunk.size()));
    window.append(chunk.data(), size_t(in.gcount()));
    if (window.find(kHeader) != std::string::npos) return true;
    // Keep the bytes a header cut by the chunk boundary may start with.
    if (window.size() > kHeader.size()) window.erase(0, window.size() - (kHeader.size() - 1));
  }
  return false;
}

}  // namespace

bool Input::ReadStandardInput() {
  if (!IsStandardInput()) return true;
  FBytes.clear();
  std::string chunk(size_t(1) << 16, '\0');
  while (true) {
    ssize_t n = ::read(0, chunk.data(), chunk.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      Fail(Shown(), std::string("cannot be read: ") + ErrorText(errno));
      return false;
    }
    if (n == 0) return true;
    if (FBytes.size() + size_t(n) > kMaxStandardInputBytes) {
      FBytes.clear();
      Fail(Shown(), "holds more than " + std::to_string(kMaxStandardInputBytes >> 20) +
                        " MiB; give the document by its file name");
      return false;
    }
    FBytes.append(chunk.data(), size_t(n));
  }
}

std::string Input::Problem() const {
  if (IsStandardInput()) {
    if (FBytes.empty()) return "is empty";
    if (FBytes.find(kHeader) == std::string::npos) return "is not a PDF (no %PDF header in it)";
    return {};
  }
  struct stat status {};
  if (::stat(FName.c_str(), &status) != 0) {
    if (errno == ENOENT || errno == ENOTDIR) return "no such file";
    return std::string("cannot be read: ") + ErrorText(errno);
  }
  if (S_ISDIR(status.st_mode)) return "is a folder, not a file";
  // Devices and pipes are not probed: reading them would take what the engine reads.
  if (!S_ISREG(status.st_mode)) return {};
  if (::access(FName.c_str(), R_OK) != 0) return std::string("cannot be read: ") + ErrorText(errno);
  if (status.st_size == 0) return "is empty";
  if (!FileHasHeader(FName)) return "is not a PDF (no %PDF header in it)";
  return {};
}

std::optional<int> LoadInput(TDovudiPDFLibrary1112& pdf, const Input& input,
                             const std::string& password, PageUse use) {
  // Given (even empty): never asked for.
  std::optional<std::string> given = password;
  return LoadInputAsking(pdf, input, given, use);
}

bool AskAfterRefusal(int32_t code, const Input& input, std::optional<std::string>& password,
                     int& asked) {
  constexpr int kTries = 3;
  if (code != kCodeWrongPassword || input.IsStandardInput() || asked >= kTries) return false;
  if (password && asked == 0) return false;  // given on the command line: its failure is final
  std::string typed;
  if (!AskForPassword(input.Shown(), asked > 0, typed)) return false;
  password = std::move(typed);
  ++asked;
  return true;
}

std::optional<int> LoadInputAsking(TDovudiPDFLibrary1112& pdf, const Input& input,
                                   std::optional<std::string>& password, PageUse use) {
  int asked = 0;
  while (true) {
    pdf.FLoadUntouched = use == PageUse::Untouched;
    const std::u16string password16 = UTF8ToWide(password.value_or(""));
    const int32_t loaded = input.IsStandardInput()
                               ? pdf.LoadFromString(input.Bytes(), password16)
                               : pdf.LoadFromFile(FileNameToWide(input.Name()), password16);
    if (loaded == 1) return std::nullopt;
    const int32_t code = pdf.LastErrorCode();
    if (!pdf.UnsupportedEncryption().empty() || !AskAfterRefusal(code, input, password, asked))
      return ReportFailure(pdf, code, input, "", password.value_or(""));
  }
}

int32_t PagesFound(TPDFDocument& doc) {
  if (!doc.FPageTree) return 0;
  // Each Kids entry is a page, so a page listed twice counts twice; the engine's bound on
  // pages stops a tree whose nodes are shared many times over from seeming endless.
  const size_t bound = size_t(std::clamp<int64_t>(doc.FLimits.MaxPages, 0, INT32_MAX));
  int32_t found = 0;
  while (size_t(found) < bound && doc.FPageTree->GetPage(found + 1)) ++found;
  return found;
}

}  // namespace tessaly::cli
