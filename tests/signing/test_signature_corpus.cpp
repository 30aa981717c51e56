// The signed files of the corpus, checked by Tessaly and by pdfsig: both must find the
// same signatures and agree on intact or broken. Where Tessaly fails an intact signature
// (a weak algorithm, a change after signing it does not permit) it is stricter, and the
// test lists those cases.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "core/DovudiPDFLibraryByteSource.h"
#include "core/DovudiPDFLibraryText.h"
#include "signing/DovudiPDFLibrarySignatureCheck.h"

namespace {

using tessaly_test::ShellQuote;

// pdfsig's verdict per signature, in its order: whether it calls the value valid.
std::vector<bool> PdfsigValid(const std::string& output) {
  std::vector<bool> valid;
  for (size_t at = output.find("Signature #"); at != std::string::npos;) {
    const size_t next = output.find("Signature #", at + 1);
    valid.push_back(output.substr(at, next - at).find("Signature is Valid.") != std::string::npos);
    at = next;
  }
  return valid;
}

TEST(SignatureCorpus, AgreesWithPdfsigOnIntactAndBroken) {
  if (tessaly_test::Corpus().empty()) GTEST_SKIP() << "corpus absent";
  if (!tessaly_test::HaveTool("pdfsig")) GTEST_SKIP() << "pdfsig missing";
  int files = 0, signatures = 0;
  std::vector<std::string> stricter;
  for (const tessaly_test::CorpusEntry& entry : tessaly_test::Corpus()) {
    const std::string count = entry.Column("signatures");
    if (count.empty() || count == "0") continue;
    SCOPED_TRACE(entry.RelPath);
    std::vector<std::string> passwords = entry.Passwords;
    passwords.insert(passwords.begin(), "");
    tessaly::TPDFSignatureCheck check;
    std::string password;
    for (const std::string& p : passwords) {
      tessaly::TPDFFileSource source(entry.Path.string());
      check = tessaly::CheckSignatures(source, tessaly::UTF8ToWide(p));
      password = p;
      if (check.Status != tessaly::scWrongPassword) break;
    }
    ASSERT_EQ(check.Status, tessaly::scChecked);
    const std::string pdfsig =
        tessaly_test::RunCommand("pdfsig " +
                                 (password.empty() ? ""
                                                   : "-opw " + ShellQuote(password) + " -upw " +
                                                         ShellQuote(password) + " ") +
                                 ShellQuote(entry.Path.string()))
            .Output;
    const std::vector<bool> oracle = PdfsigValid(pdfsig);
    ASSERT_EQ(check.Signatures.size(), oracle.size()) << pdfsig;
    ++files;
    for (size_t i = 0; i < oracle.size(); ++i) {
      const tessaly::TPDFSignatureReport& s = check.Signatures[i];
      ++signatures;
      EXPECT_EQ(s.Intact(), oracle[i]) << "signature " << i + 1 << ": " << s.Problem << "\n"
                                       << pdfsig;
      if (oracle[i] && s.Fails())
        stricter.push_back(entry.RelPath + " signature " + std::to_string(i + 1));
    }
  }
  std::printf("signature corpus: %d files, %d signatures agree with pdfsig on intact/broken\n",
              files, signatures);
  for (const std::string& line : stricter)
    std::printf("  stricter than pdfsig: %s\n", line.c_str());
}

}  // namespace
