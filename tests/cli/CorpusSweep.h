// Shared parts of the corpus sweeps: the floors kept in corpus_floors.txt, qpdf's verdict
// on an output, the judgement of a verdict against the source, a stage's tally, and the
// passwords to try on a corpus file.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "facade/DovudiPDFLibrary1112.h"

namespace sweep {

// "name value" lines of corpus_floors.txt ('#' starts a comment).
std::map<std::string, double> Floors();

// What qpdf makes of one output: one run checks the structure (decrypting with the password
// when there is one) and prints the page count as its last line.
struct QpdfVerdict {
  int ExitCode = -1;
  int Pages = -1;
  bool Encrypted = false;
};
QpdfVerdict AskQpdf(const std::filesystem::path& file, const std::string& password);

// The page objects qpdf finds by walking the source's page tree. The catalogue's count
// comes from /Count, which damaged files can get wrong in either direction; an output
// carries the count of the pages really found.
int QpdfPagesWalked(const std::filesystem::path& file, const std::string& password);

// qpdf exit status 0 is clean, 3 warnings only, 2 errors. Warnings pass only where the
// source itself was not clean, so damage we add is caught. Where the output's count
// differs from the catalogue's, qpdf's walk of the source's page tree settles it rather
// than the source's /Count. Empty when the output passes, else why not.
std::string Judge(const QpdfVerdict& v, const tessaly_test::CorpusEntry& source, int expectedPages,
                  bool expectEncrypted, const std::string& sourcePassword);

struct Stage {
  explicit Stage(const char* name) : Name(name) {}
  const char* Name;
  int Tried = 0;
  int Passed = 0;
  std::vector<std::string> Failures;
  // Records the outcome (an empty reason is a pass) and answers whether it passed.
  bool Record(const std::string& file, const std::string& reason);
  double Rate() const { return Tried ? 100.0 * Passed / Tried : 0.0; }
  // Prints "corpus sweep: NAME  P of T passed (R%)" and the failures.
  void Print() const;
};

// Passwords to try, the owner's first: it allows removing the encryption for the next stage.
std::vector<std::string> PasswordsToTry(const tessaly_test::CorpusEntry& entry);

// Loads `entry` into `pdf` with the first of `passwords` that opens it; that password, or
// none when the file does not load.
std::optional<std::string> LoadWithFirstPassword(tessaly::TDovudiPDFLibrary1112& pdf,
                                                 const tessaly_test::CorpusEntry& entry,
                                                 const std::vector<std::string>& passwords);

// Expects every stage's rate to reach its floor "sweep_NAME".
void ExpectFloors(const std::vector<const Stage*>& stages);

}  // namespace sweep
