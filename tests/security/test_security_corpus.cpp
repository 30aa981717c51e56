// Every encrypted file of the shared corpus: known passwords open it (user and
// owner), a wrong one answers lrWrongPassword, unknown passwords never crash.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <string>

#include "TestSupport.h"
#include "core/DovudiPDFLibraryText.h"
#include "security/DovudiPDFLibraryEncrypt.h"
#include "security/DovudiPDFLibrarySecurityInstall.h"

namespace tessaly {
namespace {

// The revision group a catalogue row belongs to.
std::string GroupOf(const tessaly_test::CorpusEntry& e) {
  std::string r = e.Column("enc_R"), method = e.Column("enc_method");
  if (method == "mixed") return "mixed crypt filters";
  if (r == "4") return method == "RC4" ? "R4 RC4" : "R4 AES";
  return "R" + r;
}

TEST(SecurityCorpus, EncryptedFilesOpenWithTheirPasswords) {
  if (tessaly_test::CorpusDir().empty()) GTEST_SKIP() << "corpus folder absent";
  struct Counts {
    int Files = 0, User = 0, Owner = 0, Wrong = 0;
  };
  std::map<std::string, Counts> counts;
  int unknown = 0, unknownRefused = 0;
  for (const auto& e : tessaly_test::Corpus()) {
    if (e.Encrypted != "yes") continue;
    SCOPED_TRACE(e.RelPath);
    std::string source = tessaly_test::ReadFile(e.Path);
    std::string group = GroupOf(e);
    bool aes256 = e.Column("enc_R") == "5" || e.Column("enc_R") == "6";
    // Embedded files alone encrypted, asked for when one is opened: the document
    // opens whatever password is given.
    bool embeddedFilesOnly = false;
    if (e.PasswordKnown != "yes") {
      ++unknown;
      for (std::u16string pw : {u"", u"x"}) {
        TPDFDocument doc;
        InstallSecurityHandler(doc);
        TPDFLoadResult result = doc.LoadFromString(source, pw);
        EXPECT_NE(result, lrOkay);
        if (result != lrOkay && pw.empty()) ++unknownRefused;
      }
      continue;
    }
    Counts& c = counts[group];
    ++c.Files;
    bool emptyUser = false;
    for (size_t i = 0; i < e.Passwords.size(); ++i)
      if (e.PasswordKinds[i] == "user" && e.Passwords[i].empty()) emptyUser = true;
    bool userOpened = false, ownerOpened = false;
    for (size_t i = 0; i < e.Passwords.size(); ++i) {
      const std::string& pw = e.Passwords[i];
      bool owner = i < e.PasswordKinds.size() && e.PasswordKinds[i] == "owner";
      // Files with crypt filters beyond the standard one open like the rest.
      TPDFLoadResult want = lrOkay;
      // An empty password never counts as the owner password of an AES-256 file.
      if (want == lrOkay && owner && aes256 && pw.empty() && !emptyUser) want = lrWrongPassword;
      TPDFDocument doc;
      InstallSecurityHandler(doc);
      // Passwords are listed as UTF-8; AES-256 takes them so, the older
      // revisions in Windows-1252 (the conversion is the handler's).
      TPDFLoadResult result = doc.LoadFromString(source, UTF8ToWide(pw));
      EXPECT_EQ(result, want) << (owner ? "owner" : "user") << " password of " << pw.size()
                              << " bytes";
      if (result != lrOkay) continue;
      EXPECT_NE(doc.RootDict(), nullptr);
      TPDFSecurity* security = TPDFSecurity::Of(doc);
      ASSERT_NE(security, nullptr);
      EXPECT_EQ(std::to_string(security->FEncryption.R), e.Column("enc_R"));
      EXPECT_EQ(security->UnsupportedMethod(), "");
      embeddedFilesOnly = security->FEncryption.EmbeddedFilesOnly;
      if (owner)
        ownerOpened = true;
      else
        userOpened = true;
    }
    c.User += userOpened;
    c.Owner += ownerOpened;
    TPDFDocument wrong;
    InstallSecurityHandler(wrong);
    TPDFLoadResult result = wrong.LoadFromString(source, u"wrong-pw-xyz");
    EXPECT_EQ(result, embeddedFilesOnly ? lrOkay : lrWrongPassword);
    c.Wrong += result == lrWrongPassword;
  }
  std::printf("%-20s %6s %12s %13s %12s\n", "group", "files", "user opens", "owner opens",
              "wrong->404");
  for (const auto& [group, c] : counts)
    std::printf("%-20s %6d %12d %13d %12d\n", group.c_str(), c.Files, c.User, c.Owner, c.Wrong);
  std::printf("unknown passwords: %d files, %d refused without a password\n", unknown,
              unknownRefused);
}

}  // namespace
}  // namespace tessaly
