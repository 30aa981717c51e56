// The watermark sweep: every corpus file that loads (unencrypted, or with its known
// password) is stamped by tessaly-cli over and behind its content. Each run either writes
// a file that qpdf checks clean with the source's page count and encryption, or refuses
// with a message naming the cause and writes nothing; no rate may drop below its floor.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>

#include "CorpusSweep.h"
#include "ImageOracle.h"
#include "TestSupport.h"
#include "core/DovudiPDFLibraryText.h"
#include "facade/DovudiPDFLibrary1112.h"

namespace {

namespace fs = std::filesystem;
using tessaly::UTF8ToWide;
using tessaly_test::ShellQuote;

TEST(WatermarkCorpus, EveryLoadableFileIsStampedOrRefusedClearly) {
  if (tessaly_test::CorpusDir().empty()) GTEST_SKIP() << "corpus not present";
  if (!tessaly_test::HaveImageOracle()) GTEST_SKIP() << "needs qpdf and python3 with PIL";
  const fs::path dir = tessaly_test::TempDir();
  const fs::path image = dir / "stamp.png";
  ASSERT_TRUE(tessaly_test::MakeImageWithPIL(
      "Image.new('RGBA', (60, 30), (200, 0, 0, 128)).save(path)", image));
  const fs::path output = dir / "stamped.pdf";

  sweep::Stage over("watermark"), behind("underlay");
  int refused = 0;
  for (const auto& entry : tessaly_test::Corpus()) {
    if (entry.Encrypted == "yes" && entry.PasswordKnown != "yes") continue;
    tessaly::TDovudiPDFLibrary1112 pdf;
    pdf.FLoadUntouched = true;
    const std::optional<std::string> opened =
        sweep::LoadWithFirstPassword(pdf, entry, sweep::PasswordsToTry(entry));
    if (!opened) continue;
    const std::string password = *opened;
    const int pages = entry.Pages >= 0 ? entry.Pages : pdf.PageCount();
    const bool encrypted = pdf.EncryptionStatus() != 0;
    for (sweep::Stage* stage : {&over, &behind}) {
      fs::remove(output);
      const auto run = tessaly_test::RunCli(
          "watermark " + ShellQuote(entry.Path.string()) + " -o " + ShellQuote(output.string()) +
          " --image " + ShellQuote(image.string()) + " --password " + ShellQuote(password) +
          " --quiet" + (stage == &behind ? " --behind" : ""));
      std::string reason;
      if (run.ExitCode == 0) {
        reason = sweep::Judge(sweep::AskQpdf(output, password), entry, pages, encrypted, password);
      } else if (run.ExitCode == 1 && run.Output.rfind("tessaly-cli: ", 0) == 0 &&
                 !fs::exists(output)) {
        ++refused;  // a clear refusal: counted as not stamped
        reason = "refused: " + run.Output.substr(0, run.Output.find('\n'));
      } else {
        reason = "exit " + std::to_string(run.ExitCode) + ": " + run.Output.substr(0, 200);
        ADD_FAILURE() << entry.RelPath << ": " << reason;
      }
      stage->Record(entry.RelPath, reason);
    }
  }
  std::printf("corpus sweep: %d watermark runs refused with a message\n", refused);
  over.Print();
  behind.Print();
  sweep::ExpectFloors({&over, &behind});
}

}  // namespace
