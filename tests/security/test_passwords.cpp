// Passwords as bytes: Windows-1252 for RC4 and AES-128 with no character turned
// into "?", SASLprep for AES-256, the spellings tried when opening, code 105 for a
// password a strength cannot hold, and interoperability with qpdf both ways.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "TestSupport.h"
#include "core/DovudiPDFLibraryText.h"
#include "facade/DovudiPDFLibrary1112.h"
#include "security/DovudiPDFLibraryEncrypt.h"
#include "security/DovudiPDFLibraryEncryptKeys.h"
#include "security/DovudiPDFLibrarySecurityInstall.h"

namespace tessaly {
namespace {

namespace fs = std::filesystem;
using tessaly_test::HaveTool;
using tessaly_test::RunCommand;
using tessaly_test::ShellQuote;

const char16_t kDecomposed[] =
    u"caf"
    u"e\u0301";  // "e" and a combining acute accent
const char kComposedUTF8[] = "caf\xC3\xA9";
const char kDecomposedUTF8[] = "cafe\xCC\x81";

std::string Plain() {
  TDovudiPDFLibrary1112 pdf;
  TPDFDocument& doc = *pdf.SelectedDocumentObject();
  doc.RootDict()->Add("TessalyProbe", doc.FStructure->NewString("password probe"));
  return pdf.SaveToString();
}

TPDFLoadResult Open(const std::string& source, std::u16string_view password) {
  TPDFDocument doc;
  InstallSecurityHandler(doc);
  TPDFLoadResult result = doc.LoadFromString(source, password);
  if (result == lrOkay) {
    EXPECT_EQ(doc.RootDict()->StringValue("TessalyProbe"), "password probe");
  }
  return result;
}

TEST(Passwords, BytesForEncryption) {
  struct Case {
    std::u16string Password;
    bool AES256;
    std::optional<std::string> Bytes;
  } cases[] = {
      {u"abc", false, "abc"},
      {u"a?b", false, "a?b"},  // a real question mark is kept
      {u"\u00E9\u20AC", false, "\xE9\x80"},
      {u"\u043F\u0430\u0440\u043E\u043B\u044C", false, std::nullopt},  // no Windows-1252 byte
      {u"x\U0001F600", false, std::nullopt},
      {u"\u043F\u0430\u0440\u043E\u043B\u044C", true,
       "\xD0\xBF\xD0\xB0\xD1\x80\xD0\xBE\xD0\xBB\xD1\x8C"},
      {kDecomposed, true, kComposedUTF8},  // normalised to the composed form
      {u"I\u00ADX", true, "IX"},           // soft hyphen maps to nothing
      {u"\u00A0pw", true, " pw"},          // a non-ASCII space becomes a space
      {u"a\u0007b", true, std::nullopt},   // control characters are prohibited
      {u"", true, ""},
      {std::u16string(200, u'z'), true, std::string(127, 'z')},  // cut to 127 bytes
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(WideToUTF8(c.Password) + (c.AES256 ? " AES-256" : " RC4/AES-128"));
    EXPECT_EQ(PasswordBytesOrNone(c.Password, c.AES256), c.Bytes);
  }
}

TEST(Passwords, SpellingsTriedWhenOpening) {
  struct Case {
    std::u16string Password;
    bool AES256;
    std::vector<std::string> Spellings;
  } cases[] = {
      {u"\u00E9t\u00E9", false, {"\xE9t\xE9"}},
      {u"\u043F\u0430", false, {"\xD0\xBF\xD0\xB0"}},  // UTF-8, never "??"
      {kDecomposed, true, {kComposedUTF8, kDecomposedUTF8}},
      {u"plain", true, {"plain"}},
      {u"a\u0007b",
       true,
       {"a\x07"
        "b"}},  // SASLprep refuses: the raw form alone
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(WideToUTF8(c.Password));
    EXPECT_EQ(PasswordCandidates(c.Password, c.AES256), c.Spellings);
  }
}

// Code 105 from the facade's Encrypt and from EncryptFile, for either password;
// passwords a strength holds are taken and open what they protect.
TEST(Passwords, StrengthThatCannotHoldThePasswordAnswers105) {
  const std::u16string cyrillic = u"\u043F\u0430\u0440\u043E\u043B\u044C";
  struct Case {
    std::u16string Owner, User;
    int32_t Strength;
    int32_t Code;
  } cases[] = {
      {u"owner", cyrillic, 0, 105},
      {cyrillic, u"user", 1, 105},
      {u"owner", cyrillic, 2, 105},
      {u"owner", cyrillic, 3, 0},
      {cyrillic, u"", 4, 0},
      {u"o\u0007", u"user", 4, 105},
      {u"owner", u"\u00E9t\u00E9", 2, 0},
      {u"owner", u"u\u200E\u05D0", 3, 105},  // bidirectional check fails
  };
  auto dir = tessaly_test::TempDir();
  const std::string plain = Plain();
  tessaly_test::WriteFile(dir / "plain.pdf", plain);
  for (const Case& c : cases) {
    SCOPED_TRACE(WideToUTF8(c.Owner) + " / " + WideToUTF8(c.User) + " strength " +
                 std::to_string(c.Strength));
    TDovudiPDFLibrary1112 pdf;
    ASSERT_EQ(pdf.LoadFromString(plain, u""), 1);
    const int32_t perms = pdf.EncodePermissions(1, 1, 1, 1, 1, 1, 1, 1);
    EXPECT_EQ(pdf.Encrypt(c.Owner, c.User, c.Strength, perms), c.Code == 0 ? 1 : 0);
    EXPECT_EQ(pdf.LastErrorCode(), c.Code);
    EXPECT_EQ(pdf.EncryptionStatus(), c.Code == 0 ? 1 : 0);
    if (c.Code == 0) {
      const std::string saved = pdf.SaveToString();
      EXPECT_EQ(Open(saved, c.User), lrOkay);
      EXPECT_EQ(Open(saved, c.Owner), lrOkay);
    }

    TDovudiPDFLibrary1112 files;
    fs::path out = dir / "out.pdf";
    fs::remove(out);
    EXPECT_EQ(files.EncryptFile(UTF8ToWide((dir / "plain.pdf").string()), UTF8ToWide(out.string()),
                                c.Owner, c.User, c.Strength, perms),
              c.Code == 0 ? 1 : 0);
    EXPECT_EQ(files.LastErrorCode(), c.Code);
    EXPECT_EQ(fs::exists(out), c.Code == 0);
    if (c.Code == 0) {
      EXPECT_EQ(Open(tessaly_test::ReadFile(out), c.User), lrOkay);
    }
  }
}

// We prepare AES-256 passwords with SASLprep; qpdf does not. A file we protect with
// the decomposed spelling opens in qpdf with the composed bytes, and in ours with
// either spelling; a file qpdf protects with the decomposed bytes opens in ours
// with that spelling through the raw UTF-8 fallback.
TEST(Passwords, PreparedPasswordsInteroperateWithQpdf) {
  if (!HaveTool("qpdf")) GTEST_SKIP() << "qpdf not installed";
  auto dir = tessaly_test::TempDir();
  const std::string plain = Plain();
  for (int32_t strength : {3, 4}) {
    SCOPED_TRACE("strength " + std::to_string(strength));
    TDovudiPDFLibrary1112 pdf;
    ASSERT_EQ(pdf.LoadFromString(plain, u""), 1);
    ASSERT_EQ(
        pdf.Encrypt(u"owner", kDecomposed, strength, pdf.EncodePermissions(1, 1, 1, 1, 1, 1, 1, 1)),
        1);
    fs::path ours = dir / "ours.pdf";
    const std::string saved = pdf.SaveToString();
    tessaly_test::WriteFile(ours, saved);
    auto check = RunCommand("qpdf --check --password=" + ShellQuote(kComposedUTF8) + " " +
                            ShellQuote(ours.string()));
    EXPECT_EQ(check.ExitCode, 0) << check.Output;
    EXPECT_NE(check.Output.find("Supplied password is user password"), std::string::npos)
        << check.Output;
    EXPECT_EQ(Open(saved, u"caf\u00E9"), lrOkay);
    EXPECT_EQ(Open(saved, kDecomposed), lrOkay);
    EXPECT_EQ(Open(saved, u"cafe"), lrWrongPassword);
  }
  fs::path in = dir / "plain.pdf", theirs = dir / "theirs.pdf";
  tessaly_test::WriteFile(in, plain);
  ASSERT_EQ(RunCommand("qpdf --encrypt " + ShellQuote(kDecomposedUTF8) + " owner 256 -- " +
                       ShellQuote(in.string()) + " " + ShellQuote(theirs.string()))
                .ExitCode,
            0);
  const std::string source = tessaly_test::ReadFile(theirs);
  EXPECT_EQ(Open(source, kDecomposed), lrOkay);
  // The bytes qpdf hashed are the decomposed ones; the composed spelling differs.
  EXPECT_EQ(Open(source, u"caf\u00E9"), lrWrongPassword);
}

// Passwords outside Windows-1252 on RC4 and AES-128 files are tried as their UTF-8
// bytes, which is what qpdf stores for them; "?" in their place opens nothing.
TEST(Passwords, UnicodePasswordsOfOlderRevisionsOpenAsUTF8) {
  if (!HaveTool("qpdf")) GTEST_SKIP() << "qpdf not installed";
  auto dir = tessaly_test::TempDir();
  fs::path in = dir / "plain.pdf";
  tessaly_test::WriteFile(in, Plain());
  const char* kArgs[] = {"40", "128 --use-aes=n", "128 --use-aes=y"};
  for (const char* args : kArgs) {
    SCOPED_TRACE(args);
    fs::path out = dir / "theirs.pdf";
    auto made =
        RunCommand("qpdf --allow-weak-crypto --encrypt " +
                   ShellQuote("\xD0\xBF\xD0\xB0\xD1\x80\xD0\xBE\xD0\xBB\xD1\x8C") + " owner " +
                   args + " -- " + ShellQuote(in.string()) + " " + ShellQuote(out.string()));
    ASSERT_TRUE(made.ExitCode == 0 || made.ExitCode == 3) << made.Output;
    const std::string source = tessaly_test::ReadFile(out);
    EXPECT_EQ(Open(source, u"\u043F\u0430\u0440\u043E\u043B\u044C"), lrOkay);
    EXPECT_EQ(Open(source, u"??????"), lrWrongPassword);
    EXPECT_EQ(Open(source, u"owner"), lrOkay);
  }
}

}  // namespace
}  // namespace tessaly
