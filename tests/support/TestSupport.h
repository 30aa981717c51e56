// Helpers shared by the test binaries: fixtures, the shared corpus, temporary
// folders and running outside tools (qpdf and friends) as oracles.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace tessaly_test {

// Folder of the real-world corpus beside the checkout, or empty when it is absent.
std::filesystem::path CorpusDir();

struct CorpusEntry {
  std::filesystem::path Path;              // absolute path of the file
  std::string RelPath;                     // path as listed in catalogue.tsv
  std::string QpdfCheck;                   // ok / warnings / errors / crash
  std::string Encrypted;                   // yes / no
  std::string PasswordKnown;               // yes / no / empty
  std::vector<std::string> Passwords;      // known passwords (may hold the empty one)
  std::vector<std::string> PasswordKinds;  // "user" or "owner", one per entry of Passwords
  int Pages = -1;                          // page count as the catalogue gives it, -1 unknown
  std::string Classes;                     // feature classes
  std::string Column(const std::string& name) const;
  std::vector<std::string> Header;
  std::vector<std::string> Fields;
};

// Every row of catalogue.tsv (empty when the corpus is absent).
const std::vector<CorpusEntry>& Corpus();

// A fresh private folder for one test; removed at process exit.
std::filesystem::path TempDir();

std::string ReadFile(const std::filesystem::path& path);
void WriteFile(const std::filesystem::path& path, const std::string& data);

struct CommandResult {
  int ExitCode = -1;
  std::string Output;  // stdout and stderr together
};
// Runs a command through /bin/sh with a time limit in seconds.
CommandResult RunCommand(const std::string& command, int timeoutSeconds = 60);
bool HaveTool(const std::string& name);
// The first `"key": number` in a JSON text (qpdf's --json output), INT64_MIN when absent.
int64_t JsonInt(const std::string& json, const std::string& key);
// The first `"key": "text"` in a JSON text, empty when absent.
std::string JsonString(const std::string& json, const std::string& key);
// Whether `text` is one well-formed JSON document (judged by Python's json module).
bool IsValidJson(const std::string& text);
// Runs tessaly-cli with `args` (shell syntax), output and errors together.
CommandResult RunCli(const std::string& args);
std::string ShellQuote(const std::string& text);

// Runs `job` in a child process without a superuser's rights (which pass every permission
// check), and answers its exit status.
int AsUnprivilegedUser(const std::function<int()>& job);

// A folder every user can enter, for an unprivileged child; removed at the end.
struct SharedFolder {
  SharedFolder();
  ~SharedFolder();
  SharedFolder(const SharedFolder&) = delete;
  SharedFolder& operator=(const SharedFolder&) = delete;
  std::filesystem::path Path;
};

// A well-formed PDF text whose object i + 1 is bodies[i] (a body ending in
// "stream...endstream" is written as given), with a correct classic cross-reference table;
// object 1 is the catalog. `trailerExtra` adds trailer entries.
std::string BuildPdf(const std::vector<std::string>& bodies, const std::string& trailerExtra = "");

}  // namespace tessaly_test
