// TransformFile over the real-world corpus: every file we are expected to open
// (unencrypted, or with a known password) is rewritten in both cross-reference forms, and
// qpdf judges each output (structure, page count, encryption kept). The rates may not drop
// below the floors kept in corpus_floors.txt.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>

#include "CorpusSweep.h"
#include "TestSupport.h"
#include "core/DovudiPDFLibraryText.h"
#include "facade/DovudiPDFLibrary1112.h"

namespace {

namespace fs = std::filesystem;
using tessaly::UTF8ToWide;

TEST(TransformCorpus, BothFormsPassQpdfWithThePagesAndEncryptionOfTheSource) {
  if (tessaly_test::CorpusDir().empty()) GTEST_SKIP() << "corpus not present";
  if (!tessaly_test::HaveTool("qpdf")) GTEST_SKIP() << "qpdf not installed";
  const fs::path out = tessaly_test::TempDir() / "transformed.pdf";
  sweep::Stage table("transform_table"), stream("transform_stream");
  for (const auto& entry : tessaly_test::Corpus()) {
    if (entry.Encrypted == "yes" && entry.PasswordKnown != "yes") continue;
    const std::string& name = entry.RelPath;
    // Files that load are the ones judged, with the password that opened them.
    tessaly::TDovudiPDFLibrary1112 pdf;
    const std::optional<std::string> opened =
        sweep::LoadWithFirstPassword(pdf, entry, sweep::PasswordsToTry(entry));
    if (!opened) continue;
    const std::string password = *opened;
    const int pages = entry.Pages >= 0 ? entry.Pages : pdf.PageCount();
    // The source's encryption stays (the catalogue says which files have one: qpdf cannot
    // tell for the sources it fails to read).
    const bool encrypted = entry.Encrypted == "yes";
    for (sweep::Stage* stage : {&table, &stream}) {
      const int32_t type = stage == &table ? 1 : 2;
      fs::remove(out);
      const int32_t result = pdf.TransformFile(
          UTF8ToWide(entry.Path.string()), UTF8ToWide(password), UTF8ToWide(out.string()), type, 0);
      stage->Record(name, result == 1 ? sweep::Judge(sweep::AskQpdf(out, password), entry, pages,
                                                     encrypted, password)
                                      : "TransformFile answered " + std::to_string(result));
    }
  }
  table.Print();
  stream.Print();
  sweep::ExpectFloors({&table, &stream});
}

}  // namespace
