// Signing over the real-world corpus: every file we are expected to open (unencrypted, or
// with a known password) is signed with the fixture certificate, and pdfsig must call the
// signature valid and covering the whole file while qpdf judges the structure. The rate
// may not drop below its floor in corpus_floors.txt.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "CorpusSweep.h"
#include "SignOracle.h"
#include "SigningFixtures.h"
#include "TestSupport.h"
#include "core/DovudiPDFLibraryText.h"
#include "facade/DovudiPDFLibrary1112.h"

namespace {

namespace fs = std::filesystem;
using tessaly::UTF8ToWide;

// Whether pdfsig can read `file` at all (some sources make it fail or hang whatever is
// appended to them).
bool PdfsigReads(const fs::path& file, const std::string& userPassword,
                 const std::string& ownerPassword) {
  const signing_test::PdfsigVerdict v = signing_test::Pdfsig(file, userPassword, ownerPassword);
  return v.Signatures > 0 || v.Output.find("does not contain any signatures") != std::string::npos;
}

// qpdf's judgement of a signed file. An update only appends, so it cannot mend the errors
// of its source: the source's own verdict of errors is taken as the bar.
std::string JudgeSigned(const fs::path& out, const tessaly_test::CorpusEntry& entry, int pages,
                        const std::string& password) {
  sweep::QpdfVerdict v = sweep::AskQpdf(out, password);
  if (v.ExitCode == 2) {
    const sweep::QpdfVerdict source = sweep::AskQpdf(entry.Path, password);
    if (source.ExitCode == 2) {
      v.ExitCode = 3;
      // qpdf counts no pages of a file it finds errors in; the source shows the same.
      if (v.Pages == source.Pages) v.Pages = pages;
    }
  }
  return sweep::Judge(v, entry, pages, entry.Encrypted == "yes", password);
}

TEST(SignCorpus, SignedFilesVerifyInPdfsigAndPassQpdf) {
  if (tessaly_test::CorpusDir().empty()) GTEST_SKIP() << "corpus not present";
  SKIP_WITHOUT_FIXTURES();
  if (!signing_test::HaveOracles()) GTEST_SKIP() << "pdfsig or qpdf missing";
  const std::string pfx = (signing_test::FixtureDir() / "signer.pfx").string();
  const fs::path out = tessaly_test::TempDir() / "signed.pdf";
  sweep::Stage stage("sign");
  for (const auto& entry : tessaly_test::Corpus()) {
    if (entry.Encrypted == "yes" && entry.PasswordKnown != "yes") continue;
    tessaly::TDovudiPDFLibrary1112 pdf;
    pdf.FLoadUntouched = true;
    // Users sign with the password they have; the user's opens the file for pdfsig too.
    std::vector<std::string> candidates = sweep::PasswordsToTry(entry);
    std::reverse(candidates.begin(), candidates.end());
    const std::optional<std::string> opened = sweep::LoadWithFirstPassword(pdf, entry, candidates);
    if (!opened) continue;
    const std::string password = *opened;
    const int pages = entry.Pages >= 0 ? entry.Pages : pdf.PageCount();
    fs::remove(out);
    const int32_t id =
        pdf.NewSignProcessFromFile(UTF8ToWide(entry.Path.string()), UTF8ToWide(password));
    pdf.SetSignProcessPFXFromFile(id, UTF8ToWide(pfx), u"secret");
    pdf.SetSignProcessField(id, u"TessalySweep");
    pdf.SetSignProcessInfo(id, u"corpus sweep", u"", u"");
    pdf.EndSignProcessToFile(id, UTF8ToWide(out.string()));
    const int32_t result = pdf.GetSignProcessResult(id);
    std::string reason;
    if (result != 1) {
      reason = "signing answered " + std::to_string(result);
    } else {
      // pdfsig takes an owner password as -opw.
      bool owner = false;
      for (size_t i = 0; i < entry.Passwords.size() && i < entry.PasswordKinds.size(); ++i)
        if (entry.Passwords[i] == password) owner = entry.PasswordKinds[i] == "owner";
      const std::string user = owner ? "" : password, ownerPassword = owner ? password : "";
      const signing_test::PdfsigVerdict v = signing_test::Pdfsig(out, user, ownerPassword);
      if ((v.Valid < 1 || v.Total != 1) && PdfsigReads(entry.Path, user, ownerPassword))
        reason = "pdfsig: " + v.Output.substr(0, 300);
      else
        reason = JudgeSigned(out, entry, pages, password);
      // Our verifier must find the new signature intact and covering the whole file.
      if (reason.empty()) {
        const auto verify =
            tessaly_test::RunCli("verify " + tessaly_test::ShellQuote(out.string()) +
                                 " --password " + tessaly_test::ShellQuote(password));
        const size_t last = verify.Output.rfind("signature ");
        if (last == std::string::npos ||
            verify.Output.find("covers: the whole file", last) == std::string::npos ||
            verify.Output.find("signature: verifies", last) == std::string::npos)
          reason = "verify: " + verify.Output.substr(0, 300);
      }
    }
    stage.Record(entry.RelPath, reason);
  }
  stage.Print();
  sweep::ExpectFloors({&stage});
}

}  // namespace
