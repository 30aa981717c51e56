/*
 * Gives the tests their fixtures and their way of running outside programs. Corpus data flows from
 * CorpusDir through SplitTabs into Corpus, which joins catalogue and password rows by path once
 * and keeps the result for the whole process. Shell work goes through RunCommand, which RunCli,
 * HaveTool and IsValidJson build on, with ShellQuote guarding text placed in a command line.
 * Scratch folders from TempDir share one root that lives until process exit, while a SharedFolder
 * lasts only as long as its object.
 */
#include "TestSupport.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <random>
#include <regex>
#include <sstream>

namespace fs = std::filesystem;

namespace tessaly_test {

// TESSALY_CORPUS wins if it names a folder; otherwise the lookup falls through to the folder
// beside the checkout, which counts only if it holds catalogue.tsv.
fs::path CorpusDir() {
  if (const char* env = std::getenv("TESSALY_CORPUS")) {
    if (fs::is_directory(env)) return fs::path(env);
  }
  fs::path candidate = fs::path(TESSALY_SOURCE_DIR) / ".." / "shared" / "corpus";
  if (fs::is_regular_file(candidate / "catalogue.tsv")) return fs::canonical(candidate);
  return {};
}

static std::vector<std::string> SplitTabs(const std::string& line) {
  std::vector<std::string> out;
  std::string field;
  std::istringstream in(line);
  while (std::getline(in, field, '\t')) out.push_back(field);
  // getline yields no field after a final tab, so the last empty column is added here: "a\t" gives
  // {"a", ""}, not {"a"}.
  if (!line.empty() && line.back() == '\t') out.emplace_back();
  return out;
}

// Header and Fields are matched by position; a row shorter than the header yields an empty string
// for its missing columns, the same as for an unknown name.
std::string CorpusEntry::Column(const std::string& name) const {
  for (size_t i = 0; i < Header.size() && i < Fields.size(); ++i)
    if (Header[i] == name) return Fields[i];
  return {};
}

const std::vector<CorpusEntry>& Corpus() {
  static const std::vector<CorpusEntry> entries = [] {
    std::vector<CorpusEntry> result;
    fs::path dir = CorpusDir();
    if (dir.empty()) return result;
    std::ifstream in(dir / "catalogue.tsv");
    std::string line;
    std::getline(in, line);
    std::vector<std::string> header = SplitTabs(line);
    std::map<std::string, std::vector<std::string>> passwords;
    std::map<std::string, std::vector<std::string>> passwordKinds;
    {
      std::ifstream pw(dir / "passwords.tsv");
      std::string row;
      std::getline(pw, row);
      std::vector<std::string> pwHeader = SplitTabs(row);
      while (std::getline(pw, row)) {
        auto f = SplitTabs(row);
        // An empty password still passes, since "path" plus a tab splits into two fields.
        if (f.size() < 2) continue;
        // Prefer the hex column when present: passwords may hold any byte.
        std::string password = f[1];
        for (size_t i = 0; i < pwHeader.size() && i < f.size(); ++i) {
          if (pwHeader[i].find("hex") != std::string::npos) {
            std::string hex = f[i], bytes;
            // Two digits make one byte, so "6162" becomes "ab"; an odd last digit is dropped, and
            // stoi throws on a pair that doesn't start with a hex digit.
            for (size_t k = 0; k + 1 < hex.size(); k += 2)
              bytes.push_back(static_cast<char>(std::stoi(hex.substr(k, 2), nullptr, 16)));
            password = bytes;
          }
        }
        passwords[f[0]].push_back(password);
        std::string kind;
        for (size_t i = 0; i < pwHeader.size() && i < f.size(); ++i)
          if (pwHeader[i] == "kind") kind = f[i];
        // Pushed even when empty, so that kinds and passwords stay the same length and share
        // indexes.
        passwordKinds[f[0]].push_back(kind);
      }
    }
    while (std::getline(in, line)) {
      CorpusEntry e;
      e.Header = header;
      e.Fields = SplitTabs(line);
      e.RelPath = e.Column("path");
      e.Path = dir / e.RelPath;
      e.QpdfCheck = e.Column("qpdf_check");
      e.Encrypted = e.Column("encrypted");
      e.PasswordKnown = e.Column("password_known");
      e.Classes = e.Column("classes");
      std::string pages = e.Column("pages");
      e.Pages = pages.empty() ? -1 : std::atoi(pages.c_str());
      auto it = passwords.find(e.RelPath);
      if (it != passwords.end()) e.Passwords = it->second;
      auto kinds = passwordKinds.find(e.RelPath);
      if (kinds != passwordKinds.end()) e.PasswordKinds = kinds->second;
      result.push_back(std::move(e));
    }
    return result;
  }();
  return entries;
}

namespace {
struct TempRoot {
  fs::path Path;
  TempRoot() {
    std::string pattern = (fs::temp_directory_path() / "tessaly-test-XXXXXX").string();
    // mkdtemp overwrites the X characters in place, so it needs a writable, null-terminated copy.
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back('\0');
    if (mkdtemp(buf.data())) Path = buf.data();
  }
  ~TempRoot() {
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ec;
    if (!Path.empty()) fs::remove_all(Path, ec);
  }
};
}  // namespace

fs::path TempDir() {
  static TempRoot root;
  static int counter = 0;
  fs::path dir = root.Path / std::to_string(++counter);
  fs::create_directories(dir);
  return dir;
}

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

void WriteFile(const fs::path& path, const std::string& data) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(data.data(), static_cast<std::streamsize>(data.size()));
}

// A single quote can't be escaped inside single quotes, so each one closes the string, adds an
// escaped quote and reopens it: it's becomes 'it'\''s'.
std::string ShellQuote(const std::string& text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\'')
      out += "'\\''";
    else
      out += c;
  }
  return out + "'";
}

CommandResult RunCommand(const std::string& command, int timeoutSeconds) {
  CommandResult result;
  // The command is quoted once for popen's shell and unwrapped by the inner sh, so timeout covers
  // a whole pipeline or list, not just its first program.
  std::string full =
      "timeout " + std::to_string(timeoutSeconds) + " sh -c " + ShellQuote(command) + " 2>&1";
  FILE* pipe = popen(full.c_str(), "r");
  if (!pipe) return result;
  std::array<char, 4096> buf{};
  size_t n;
  while ((n = fread(buf.data(), 1, buf.size(), pipe)) > 0) result.Output.append(buf.data(), n);
  int status = pclose(pipe);
  // -1 stands for a shell ended by a signal, and also for a popen that failed above.
  result.ExitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

// The pattern wants exactly one space after the colon, and the key enters it unescaped, so regex
// characters in a key keep their special meaning.
int64_t JsonInt(const std::string& json, const std::string& key) {
  std::smatch m;
  if (!std::regex_search(json, m, std::regex("\"" + key + "\": (-?[0-9]+)"))) return INT64_MIN;
  return std::stoll(m[1]);
}

std::string JsonString(const std::string& json, const std::string& key) {
  std::smatch m;
  if (!std::regex_search(json, m, std::regex("\"" + key + "\": \"([^\"]*)\""))) return {};
  return m[1];
}

bool IsValidJson(const std::string& text) {
  // Passing the text through a file spares it shell quoting and command-line length limits.
  const std::filesystem::path file = TempDir() / "judged.json";
  WriteFile(file, text);
  return RunCommand("python3 -c 'import json,sys; json.load(sys.stdin)' < " +
                    ShellQuote(file.string()))
             .ExitCode == 0;
}

CommandResult RunCli(const std::string& args) {
  return RunCommand(ShellQuote(TESSALY_CLI_PATH) + " " + args);
}

bool HaveTool(const std::string& name) {
  return RunCommand("command -v " + name + " >/dev/null").ExitCode == 0;
}

std::string BuildPdf(const std::vector<std::string>& bodies, const std::string& trailerExtra) {
  std::string out = "%PDF-1.4\n";
  std::vector<size_t> offsets;
  for (size_t i = 0; i < bodies.size(); ++i) {
    // Taken before the object is appended, so it points at the object's number: the first is 9,
    // the length of the header line.
    offsets.push_back(out.size());
    out += std::to_string(i + 1) + " 0 obj\n" + bodies[i] + "\nendobj\n";
  }
  const size_t xref = out.size();
  out += "xref\n0 " + std::to_string(bodies.size() + 1) + "\n0000000000 65535 f \n";
  for (size_t offset : offsets) {
    char entry[32];
    // Each entry must be exactly 20 bytes, including the space before the newline, because readers
    // find entries by multiplying.
    std::snprintf(entry, sizeof entry, "%010zu 00000 n \n", offset);
    out += entry;
  }
  out += "trailer\n<< /Size " + std::to_string(bodies.size() + 1) + " /Root 1 0 R " + trailerExtra +
         " >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
  return out;
}

int AsUnprivilegedUser(const std::function<int()>& job) {
  pid_t child = fork();
  if (child == 0) {
    // The group goes first, as setgid would be refused once setuid has given up root. A failed
    // drop exits with 90 without running the job.
    if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(90);
    // _exit skips static destructors, so the child doesn't delete the temporary root its parent
    // still uses.
    _exit(job());
  }
  int status = 0;
  waitpid(child, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 99;
}

SharedFolder::SharedFolder() {
  char name[] = "/tmp/tessaly-shared-XXXXXX";
  Path = mkdtemp(name);
  // mkdtemp creates the folder for its owner alone; this lets other users list and enter it.
  chmod(Path.c_str(), 0755);
}

SharedFolder::~SharedFolder() {
  // A test may have taken away permissions, and without them the contents couldn't be removed.
  chmod(Path.c_str(), 0755);
  std::error_code ignored;
  fs::remove_all(Path, ignored);
}

}  // namespace tessaly_test
