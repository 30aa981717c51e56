/*
 * Judges PDF outputs with the external qpdf tool and holds the pass rates against stored floors.
 * AskQpdf turns the exit status and printed text into a verdict, and Judge turns the verdict into
 * a reason, empty for a pass, which is the form Stage::Record takes. ExpectFloors comes last, once
 * the stages hold their tallies.
 */
#include "CorpusSweep.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "core/DovudiPDFLibraryText.h"

namespace sweep {

namespace fs = std::filesystem;
using tessaly_test::RunCommand;
using tessaly_test::ShellQuote;

std::map<std::string, double> Floors() {
  std::map<std::string, double> floors;
  std::ifstream in(fs::path(TESSALY_SOURCE_DIR) / "tests" / "cli" / "corpus_floors.txt");
  std::string line, name;
  double value;
  while (std::getline(in, line)) {
    // Only a # in the first column marks a comment.
    if (line.empty() || line[0] == '#') continue;
    std::istringstream fields(line);
    // A line without both a name and a number is skipped, and a repeated name keeps its last
    // value.
    if (fields >> name >> value) floors[name] = value;
  }
  return floors;
}

QpdfVerdict AskQpdf(const fs::path& file, const std::string& password) {
  const auto r = RunCommand("qpdf --password=" + ShellQuote(password) + " --show-npages --check " +
                                ShellQuote(file.string()) + " 2>/dev/null",
                            120);
  QpdfVerdict verdict;
  verdict.ExitCode = r.ExitCode;
  // Inferred from a missing phrase, so a run that printed nothing also reads as encrypted. Judge
  // looks at the exit status first for that reason.
  verdict.Encrypted = r.Output.find("File is not encrypted") == std::string::npos;
  // The search starts before the final newline. For "ok\n12\n", 6 characters, it starts at index
  // 4, finds the newline at 2 and leaves "12\n" as the tail.
  const size_t lastLine =
      r.Output.find_last_of('\n', r.Output.size() >= 2 ? r.Output.size() - 2 : 0);
  const std::string tail = lastLine == std::string::npos ? r.Output : r.Output.substr(lastLine + 1);
  // Without a leading digit Pages keeps its -1.
  if (!tail.empty() && std::isdigit(static_cast<unsigned char>(tail[0])))
    verdict.Pages = std::atoi(tail.c_str());
  return verdict;
}

int QpdfPagesWalked(const fs::path& file, const std::string& password) {
  const auto r =
      RunCommand("qpdf --password=" + ShellQuote(password) + " --json --json-key=pages " +
                     ShellQuote(file.string()) + " 2>/dev/null",
                 120);
  int pages = 0;
  for (size_t at = r.Output.find("\"object\""); at != std::string::npos;
       at = r.Output.find("\"object\"", at + 1))
    ++pages;
  return r.ExitCode == 0 || r.ExitCode == 3 ? pages : -1;
}

std::string Judge(const QpdfVerdict& v, const tessaly_test::CorpusEntry& source, int expectedPages,
                  bool expectEncrypted, const std::string& sourcePassword) {
  // A shell reports death by a signal as 128 plus its number, so 139 means signal 11. This must
  // come before the general exit test, which would hide the cause.
  if (v.ExitCode > 128) return "qpdf crashed (signal " + std::to_string(v.ExitCode - 128) + ")";
  if (v.ExitCode != 0 && !(v.ExitCode == 3 && source.QpdfCheck != "ok"))
    return "qpdf --check exit " + std::to_string(v.ExitCode);
  // The second qpdf run happens only when the counts differ.
  if (v.Pages != expectedPages && v.Pages != QpdfPagesWalked(source.Path, sourcePassword))
    return std::to_string(expectedPages) + " pages became " + std::to_string(v.Pages);
  if (v.Encrypted != expectEncrypted) return expectEncrypted ? "not encrypted" : "still encrypted";
  return {};
}

bool Stage::Record(const std::string& file, const std::string& reason) {
  ++Tried;
  if (reason.empty())
    ++Passed;
  else
    Failures.push_back(file + ": " + reason);
  return reason.empty();
}

void Stage::Print() const {
  std::printf("corpus sweep: %-9s %4d of %4d passed (%.2f%%)\n", Name, Passed, Tried, Rate());
  for (const auto& failure : Failures) std::printf("    %s\n", failure.c_str());
  std::fflush(stdout);
}

std::vector<std::string> PasswordsToTry(const tessaly_test::CorpusEntry& entry) {
  if (entry.Encrypted != "yes") return {""};
  std::vector<std::string> owners, users;
  // The two lists may differ in length; a password without a kind goes with the users.
  for (size_t i = 0; i < entry.Passwords.size(); ++i)
    (i < entry.PasswordKinds.size() && entry.PasswordKinds[i] == "owner" ? owners : users)
        .push_back(entry.Passwords[i]);
  owners.insert(owners.end(), users.begin(), users.end());
  return owners;
}

std::optional<std::string> LoadWithFirstPassword(tessaly::TDovudiPDFLibrary1112& pdf,
                                                 const tessaly_test::CorpusEntry& entry,
                                                 const std::vector<std::string>& passwords) {
  for (const std::string& candidate : passwords)
    if (pdf.LoadFromFile(tessaly::UTF8ToWide(entry.Path.string()), tessaly::UTF8ToWide(candidate)))
      return candidate;
  return std::nullopt;
}

void ExpectFloors(const std::vector<const Stage*>& stages) {
  const auto floors = Floors();
  for (const Stage* stage : stages) {
    const std::string key = "sweep_" + std::string(stage->Name);
    ASSERT_TRUE(floors.count(key)) << "tests/cli/corpus_floors.txt lacks " << key;
    // A stage that tried nothing has rate 0.0, which would pass a floor of 0.
    ASSERT_GT(stage->Tried, 0) << stage->Name;
    EXPECT_GE(stage->Rate(), floors.at(key)) << stage->Name;
  }
}

}  // namespace sweep
