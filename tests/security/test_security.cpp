// The standard security handler: permission values, key derivation against
// files qpdf encrypts, the facade's Encrypt checked by qpdf, saving a loaded
// encrypted document again, files without identifier and malformed dictionaries.
#include <gtest/gtest.h>

#include <string>

#include "TestSupport.h"
#include "core/DovudiPDFLibraryText.h"
#include "facade/DovudiPDFLibrary1112.h"
#include "security/DovudiPDFLibraryAES.h"
#include "security/DovudiPDFLibraryEncrypt.h"
#include "security/DovudiPDFLibraryFileCrypt.h"
#include "security/DovudiPDFLibrarySecurityInstall.h"

namespace tessaly {
namespace {

using tessaly_test::HaveTool;
using tessaly_test::RunCommand;
using tessaly_test::ShellQuote;

// Lowercase hex with two digits per byte, so "\xE9" becomes "e9". The loop variable is unsigned
// char on purpose: with a signed char a byte above 0x7F would be negative and c >> 4 would index
// before the table. The lowercase form matters where the result is searched for in qpdf's key
// output; the same helper builds the <...> strings of MalformedDictionaries.
std::string Hex(std::string_view bytes) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out.push_back(digits[c >> 4]);
    out.push_back(digits[c & 15]);
  }
  return out;
}

// A one-page document with a probe string in the catalog and a probe stream,
// so that encryption of both kinds of data can be seen after a round trip.
std::string PlainFixture() {
  TDovudiPDFLibrary1112 pdf;
  TPDFDocument& doc = *pdf.SelectedDocumentObject();
  TPDFStructure& arena = *doc.FStructure;
  // The \xE9 byte lies outside ASCII, so a round trip that re-encodes the string as text instead
  // of keeping its bytes shows up in the comparison.
  doc.RootDict()->Add("TessalyProbe", arena.NewString("probe (string) \xE9"));
  doc.RootDict()->Add("TessalyStream",
                      arena.NewObjRef(arena.NewStream("probe stream data", false)));
  return pdf.SaveToString();
}

// The probe values of a loaded document, "" when missing.
std::string ProbeString(TPDFDocument& doc) { return doc.RootDict()->StringValue("TessalyProbe"); }
// A missing entry, an entry that is not a stream and an empty stream give the same "", so callers
// compare with the full probe text rather than test for emptiness. The IsStream check must stay
// before the cast, which does no check of its own.
std::string ProbeStream(TPDFDocument& doc) {
  TPDFObject* s = doc.RootDict()->FindValueByKeyName("TessalyStream", true);
  return s && s->IsStream() ? static_cast<TPDFStream*>(s)->GetDecodedStream() : std::string();
}

// Covers two number formats: the facade's value, with the eight yes/no flags in its low byte, and
// the signed P of the encryption dictionary, which ComputePermKey builds and DecodePermKey takes
// apart.
TEST(SecurityKeys, PermissionValues) {
  TDovudiPDFLibrary1112 pdf;
  int32_t printOnly = pdf.EncodePermissions(1, 0, 0, 0, 0, 0, 0, 0);
  EXPECT_EQ(printOnly & 0xFF, 1);
  EXPECT_TRUE(PermissionCheckByteValid(printOnly));
  // Bit 16 lies above the flag byte, so flipping it leaves the eight permissions as they were; the
  // value is refused purely because its check no longer fits. ErrorCodes uses the same flip to
  // provoke code 102.
  EXPECT_FALSE(PermissionCheckByteValid(printOnly ^ 0x10000));
  EXPECT_EQ(pdf.EncodePermissions(1, 1, 1, 1, 1, 1, 1, 1) & 0xFF, 255);
  EXPECT_EQ(pdf.EncodePermissions(2, -1, 0, 0, 0, 0, 0, 0) & 0xFF, 0);  // only 1 means yes
  // Perm is added at bit 2 and Extra at bit 8. With es128Bit, nothing granted is -3904; granting
  // the four extras adds 15 * 256 = 3840 and gives -64. With esAES128Bit, granting the four basic
  // ones adds 15 * 4 = 60 and gives -3844. At esStd the extra bits stay set even when Extra is 0,
  // so nothing granted is -64 and printing alone is -60.
  struct Case {
    uint8_t Perm, Extra;
    TPDFEncryptionStrength Strength;
    int32_t P;
  } cases[] = {{0, 0, esStd, -64}, {0, 0, es128Bit, -3904},     {15, 15, esAES256Bit, -4},
               {1, 0, esStd, -60}, {15, 0, esAES128Bit, -3844}, {0, 15, es128Bit, -64}};
  for (const Case& c : cases) EXPECT_EQ(ComputePermKey(c.Perm, c.Extra, c.Strength), c.P);
  uint8_t perm = 0, extra = 0;
  // The way back: 4 is bit 2, the lowest of the basic group, and 256 is bit 8, the lowest of the
  // extra group, so one flag must come out in each output and the neighbours must stay clear.
  DecodePermKey(uint32_t(-3904 | 4 | 256), perm, extra);
  EXPECT_EQ(perm, ppCanPrint);
  EXPECT_EQ(extra, ppCanFillFields);
}

TEST(SecurityKeys, RoundTripsWithoutOracle) {
  // O recovers the padded user password; the user value matches the file key.
  std::string id = "0123456789abcdef";
  // The flag and the key length go together here: 5 bytes without iteration for the 40-bit form,
  // 16 bytes with it for the 128-bit form. The same n and iterated must be handed to the calls
  // that derive, recover and compare, or the values do not meet.
  for (bool iterated : {false, true}) {
    int32_t n = iterated ? 16 : 5;
    TRC4Keys keys = ComputeRC4Keys("owner", "user", uint32_t(-4), id, n, iterated);
    EXPECT_EQ(keys.O.size(), 32u);
    EXPECT_EQ(keys.U.size(), 32u);
    // What comes back from O is the padded password, not the typed one, so the expected value has
    // to go through PadPassword as well.
    EXPECT_EQ(RecoverUserPassword("owner", keys.O, n, iterated), PadPassword("user"));
    EXPECT_TRUE(
        UserValueMatches(ComputeUserValue(keys.FileKey, id, iterated), keys.U, n, iterated));
    // The identifier enters the file key, so another one gives another U.
    TRC4Keys other = ComputeRC4Keys("owner", "user", uint32_t(-4), "other", n, iterated);
    EXPECT_FALSE(UserValueMatches(other.U, keys.U, n, iterated));
  }
  for (int revision : {5, 6}) {
    // The user and the owner password unlock the same file key by separate routes, U with UE and O
    // with OE. The bool argument of CheckAES256Password picks the route: false for user, true for
    // owner.
    TAES256Keys keys = ComputeAES256Keys(revision, "own", "usr", uint32_t(-3904));
    std::string key;
    EXPECT_TRUE(CheckAES256Password(revision, "usr", false, keys.O, keys.U, keys.OE, keys.UE, key));
    EXPECT_EQ(key, keys.FileKey);
    // Without this the key left by the user check would satisfy the next comparison even if the
    // owner route wrote nothing.
    key.clear();
    EXPECT_TRUE(CheckAES256Password(revision, "own", true, keys.O, keys.U, keys.OE, keys.UE, key));
    EXPECT_EQ(key, keys.FileKey);
    // A correct password in the wrong role must fail, otherwise a user could be reported as owner.
    EXPECT_FALSE(CheckAES256Password(revision, "usr", true, keys.O, keys.U, keys.OE, keys.UE, key));
    // Here the password is not the user's and U is cut to 40 bytes as well; the check has to
    // answer false for a value of the wrong size instead of relying on its full length.
    EXPECT_FALSE(CheckAES256Password(revision, "own", false, keys.O, keys.U.substr(0, 40), keys.OE,
                                     keys.UE, key));
    uint32_t p = 0;
    // Perms is bound to the file key, so P can be read back from it and compared with the number
    // that went into ComputeAES256Keys.
    EXPECT_TRUE(DecodePermsValue(keys.FileKey, keys.Perms, p));
    EXPECT_EQ(p, uint32_t(-3904));
  }
  // The object key is five bytes longer than the file key but at most 16: 5 + 5 = 10, while 16 + 5
  // is capped at 16. With the same file key, object 7 and generation 0, the last argument alone
  // must change the result; false is the form used for RC4 data.
  EXPECT_EQ(ObjectKey(std::string(5, 'k'), 7, 0, false).size(), 10u);
  EXPECT_EQ(ObjectKey(std::string(16, 'k'), 7, 0, true).size(), 16u);
  EXPECT_NE(ObjectKey(std::string(16, 'k'), 7, 0, true),
            ObjectKey(std::string(16, 'k'), 7, 0, false));
}

// What qpdf is told and what our reader must then report. Args goes into the shell command without
// quoting, so a row such as "128 --use-aes=n" splits into separate arguments; a value with shell
// characters would need different handling.
struct QpdfCase {
  const char* Args;  // qpdf --encrypt arguments after the two passwords
  int R;
  int Algorithm;  // facade EncryptionAlgorithm
  int Bits;
};
// One row for each revision from 2 to 6. Key length alone does not identify a revision: the two
// 128-bit rows differ in RC4 against AES, and the two 256-bit rows share the algorithm and differ
// in R.
const QpdfCase kQpdfCases[] = {
    {"40", 2, 1, 40},
    {"128 --use-aes=n", 3, 1, 128},
    {"128 --use-aes=y", 4, 2, 128},
    {"256 --force-R5", 5, 3, 256},
    {"256", 6, 3, 256},
};

// Files qpdf encrypts open with the user and the owner password; the file key we
// derive equals the one qpdf reports; a wrong password answers 404.
TEST(SecurityQpdf, OpensFilesQpdfEncrypted) {
  if (!HaveTool("qpdf")) GTEST_SKIP() << "qpdf not installed";
  auto dir = tessaly_test::TempDir();
  tessaly_test::WriteFile(dir / "in.pdf", PlainFixture());
  for (const QpdfCase& c : kQpdfCases) {
    SCOPED_TRACE(c.Args);
    // The empty user password is a case of its own: such a file opens without asking,
    // FUserPasswordBlank must be true, and CheckPassword(u"") must answer 1 instead of 0.
    for (std::string user : {"userpw", ""}) {
      std::string out = (dir / ("r" + std::to_string(c.R) + user + ".pdf")).string();
      auto made = RunCommand("qpdf --allow-weak-crypto --encrypt " + ShellQuote(user) +
                             " ownerpw " + c.Args + " -- " + ShellQuote((dir / "in.pdf").string()) +
                             " " + ShellQuote(out));
      ASSERT_EQ(made.ExitCode, 0) << made.Output;
      // The key is asked for once, with the owner password, and serves as reference for both loads
      // below: whichever password opens the file, the derivation must end at the same file key.
      auto key = RunCommand("qpdf --show-encryption-key --show-encryption --password=ownerpw " +
                            ShellQuote(out));
      std::string source = tessaly_test::ReadFile(out);

      for (std::string password : {user, std::string("ownerpw")}) {
        TPDFDocument doc;
        // Has to come before the load, since the loader reaches encrypted data through this
        // handler; EncryptedFileNeedsAnInstalledHandler shows the load failing without it.
        InstallSecurityHandler(doc);
        ASSERT_EQ(doc.LoadFromString(source, UTF8ToWide(password)), lrOkay) << password;
        TPDFSecurity* security = TPDFSecurity::Of(doc);
        ASSERT_NE(security, nullptr);
        EXPECT_EQ(security->FEncryption.R, c.R);
        EXPECT_EQ(security->EncryptionAlgorithm(), c.Algorithm);
        EXPECT_EQ(security->EncryptionStrength(), c.Bits);
        EXPECT_EQ(security->FUserPasswordBlank, user.empty());
        EXPECT_NE(key.Output.find("Encryption key = " + Hex(security->FSource.FileKey)),
                  std::string::npos)
            << key.Output;
        EXPECT_EQ(ProbeString(doc), "probe (string) \xE9");
        EXPECT_EQ(ProbeStream(doc), "probe stream data");
      }
      TDovudiPDFLibrary1112 pdf;
      // A wrong password is refused even when the empty one would open the file.
      EXPECT_EQ(pdf.LoadFromString(source, u"wrong"), 0);
      EXPECT_EQ(pdf.LastErrorCode(), 404);
      // The same object is used again after the refused load, so a failed attempt must leave the
      // facade able to open the file with the right password.
      ASSERT_EQ(pdf.LoadFromString(source, u"ownerpw"), 1);
      EXPECT_EQ(pdf.EncryptionStatus(), 1);
      // CheckPassword answers 2 for the owner password, 1 for the user password and 0 for neither.
      // It judges the password it is given, not the one the document was opened with: this
      // document was opened as owner, yet the user password still gives 1.
      EXPECT_EQ(pdf.CheckPassword(u"ownerpw"), 2);
      EXPECT_EQ(pdf.CheckPassword(u"nothing"), 0);
      EXPECT_EQ(pdf.CheckPassword(u""), user.empty() ? 1 : 0);
      if (!user.empty()) {
        EXPECT_EQ(pdf.CheckPassword(u"userpw"), 1);
      }
    }
  }
}

// One facade strength and what qpdf must read back from the saved file. Method is spelled as qpdf
// prints it, which differs from the /CFM names in the dictionary itself: "AESv2" here, /AESV2
// there.
struct StrengthCase {
  int Strength;
  int R, Bits;
  const char* Method;
  int PAll, PNone;  // P with every permission granted / denied
};
// Strength 0 is the one row where denying everything gives -64 and not -3904. Its revision 2
// leaves the four extra bits set, and those are worth 3840, exactly the difference.
const StrengthCase kStrengths[] = {
    {0, 2, 40, "RC4", -4, -64},      {1, 3, 128, "RC4", -4, -3904},
    {2, 4, 128, "AESv2", -4, -3904}, {3, 5, 256, "AESv3", -4, -3904},
    {4, 6, 256, "AESv3", -4, -3904},
};

// Flattens qpdf's JSON into one line with a fixed field order, so a caller can test a prefix.
// Python prints booleans as True and False, hence searches such as "owner=True". The exit code is
// dropped: if a key is missing or qpdf gives no JSON, the script prints no such line and the
// caller's comparison fails. The script sits in single quotes for the shell, so it must not
// contain any itself.
std::string QpdfEncryptJson(const std::string& file, const std::string& password) {
  return RunCommand("qpdf --json --json-key=encrypt --password=" + ShellQuote(password) + " " +
                    ShellQuote(file) +
                    " | python3 -c 'import json,sys; e=json.load(sys.stdin)[\"encrypt\"]; "
                    "p=e[\"parameters\"]; "
                    "print(\"R=%s bits=%s P=%s method=%s user=%s owner=%s\" % (p[\"R\"], "
                    "p[\"bits\"], p[\"P\"], "
                    "p[\"method\"], e[\"userpasswordmatched\"], e[\"ownerpasswordmatched\"]))'")
      .Output;
}

// The facade encrypts with each strength; qpdf reads back the revision, key length,
// method and P, both passwords work, decryption with either gives a clean file,
// and our own loader reads the probes back.
TEST(SecurityQpdf, FacadeEncryptCheckedByQpdf) {
  if (!HaveTool("qpdf") || !HaveTool("python3")) GTEST_SKIP() << "qpdf or python3 not installed";
  auto dir = tessaly_test::TempDir();
  std::string plain = PlainFixture();
  for (const StrengthCase& c : kStrengths) {
    for (std::u16string user : {std::u16string(u"us\u00e9r"), std::u16string()}) {
      for (bool all : {true, false}) {
        if (!all && user.empty())
          continue;  // P alone is what changes; one case per strength serves
        SCOPED_TRACE("strength " + std::to_string(c.Strength) + " user " + WideToUTF8(user) +
                     (all ? " all" : " none"));
        TDovudiPDFLibrary1112 pdf;
        ASSERT_EQ(pdf.LoadFromString(plain, u""), 1);
        int32_t perms = all ? pdf.EncodePermissions(1, 1, 1, 1, 1, 1, 1, 1)
                            : pdf.EncodePermissions(0, 0, 0, 0, 0, 0, 0, 0);
        ASSERT_EQ(pdf.Encrypt(u"\u00f6wner", user, c.Strength, perms), 1);
        EXPECT_EQ(pdf.EncryptionStatus(), 1);
        EXPECT_EQ(pdf.EncryptionStrength(), c.Bits);
        std::string file = (dir / ("s" + std::to_string(c.Strength) + (user.empty() ? "e" : "u") +
                                   (all ? "a" : "n") + ".pdf"))
                               .string();
        ASSERT_EQ(pdf.SaveToFile(UTF8ToWide(file)), 1);

        // The qpdf command line takes bytes, so they must be the ones our side hashed: UTF-8 from
        // strength 3 on, Windows-1252 below. The o with diaeresis in the owner password is C3 B6
        // in the first form and F6 in the second; the wrong form would be refused as a wrong
        // password.
        bool aes256 = c.Strength >= 3;
        std::string ownerArg = aes256 ? WideToUTF8(u"\u00f6wner") : WideToAnsi(u"\u00f6wner");
        std::string userArg = aes256 ? WideToUTF8(user) : WideToAnsi(user);
        std::string want = "R=" + std::to_string(c.R) + " bits=" + std::to_string(c.Bits) +
                           " P=" + std::to_string(all ? c.PAll : c.PNone) + " method=" + c.Method;
        std::string asOwner = QpdfEncryptJson(file, ownerArg);
        // rfind with start 0 finds a match at the very beginning or nowhere, which makes it a
        // prefix test. The appended " user=" closes the method field, so a longer method name
        // starting with the same letters does not pass.
        EXPECT_EQ(asOwner.rfind(want + " user=", 0), 0u) << asOwner;
        EXPECT_NE(asOwner.find("owner=True"), std::string::npos) << asOwner;
        // With everything denied P is the value of interest and has just been compared. The
        // password, decryption and reading checks below run for the fully granted file.
        if (!all) continue;
        EXPECT_NE(QpdfEncryptJson(file, userArg).find("user=True"), std::string::npos);
        for (const std::string& pw : {userArg, ownerArg}) {
          auto check =
              RunCommand("qpdf --check --password=" + ShellQuote(pw) + " " + ShellQuote(file));
          EXPECT_EQ(check.ExitCode, 0) << check.Output;
          std::string dec = file + ".dec.pdf";
          auto decrypt = RunCommand("qpdf --decrypt --password=" + ShellQuote(pw) + " " +
                                    ShellQuote(file) + " " + ShellQuote(dec));
          // qpdf exits with 3 when it merely has warnings, so demanding 0 here and in the two
          // checks around it also rules out damage that qpdf could repair.
          EXPECT_EQ(decrypt.ExitCode, 0) << decrypt.Output;
          auto clean = RunCommand("qpdf --check " + ShellQuote(dec));
          EXPECT_EQ(clean.ExitCode, 0) << clean.Output;
        }
        if (!user.empty()) {
          auto wrong = RunCommand("qpdf --check --password=wrong " + ShellQuote(file));
          // 2 is qpdf's exit code for errors, as distinct from 3 for warnings: the file must be
          // refused, not opened with complaints.
          EXPECT_EQ(wrong.ExitCode, 2);
        }
        // Our own reader, with either password.
        std::string bytes = tessaly_test::ReadFile(file);
        for (const std::u16string& pw : {user, std::u16string(u"\u00f6wner")}) {
          TPDFDocument doc;
          InstallSecurityHandler(doc);
          ASSERT_EQ(doc.LoadFromString(bytes, pw), lrOkay);
          EXPECT_EQ(ProbeString(doc), "probe (string) \xE9");
          EXPECT_EQ(ProbeStream(doc), "probe stream data");
        }
        // Revision 6 is announced in the file by extension level 8, because the header version
        // alone, 1.7, is shared with strength 3.
        if (c.Strength == 4) {
          EXPECT_NE(bytes.find("/ExtensionLevel 8"), std::string::npos);
        }
        // The header version follows the cipher: RC4 is content with 1.4, AES-128 asks for 1.6 and
        // both AES-256 forms for 1.7. Eight characters cover "%PDF-" and the version.
        EXPECT_EQ(bytes.compare(0, 8,
                                c.Strength >= 3   ? "%PDF-1.7"
                                : c.Strength == 2 ? "%PDF-1.6"
                                                  : "%PDF-1.4"),
                  0);
        // The probe string is not in the file in clear.
        EXPECT_EQ(bytes.find("probe stream data"), std::string::npos);
      }
    }
  }
}

// Loads an encrypted file and saves it without calling Encrypt, so the save has to reuse the
// loaded keys and entries. The second half takes the same file through Decrypt and then through a
// fresh Encrypt.
TEST(SecurityQpdf, ResavedEncryptedDocumentKeepsItsDictionary) {
  if (!HaveTool("qpdf")) GTEST_SKIP() << "qpdf not installed";
  auto dir = tessaly_test::TempDir();
  tessaly_test::WriteFile(dir / "in.pdf", PlainFixture());
  for (const QpdfCase& c : kQpdfCases) {
    SCOPED_TRACE(c.Args);
    std::string enc = (dir / ("e" + std::to_string(c.R) + ".pdf")).string();
    // Object streams put the probes into compressed objects, which must come out encrypted.
    ASSERT_EQ(RunCommand("qpdf --allow-weak-crypto --object-streams=generate --encrypt u o " +
                         std::string(c.Args) + " -- " + ShellQuote((dir / "in.pdf").string()) +
                         " " + ShellQuote(enc))
                  .ExitCode,
              0);
    TPDFDocument doc;
    InstallSecurityHandler(doc);
    ASSERT_EQ(doc.LoadFromString(tessaly_test::ReadFile(enc), u"u"), lrOkay);
    // Taken before the save, so the values compared below are those of the loaded file and not
    // something the save may have set.
    TPDFEncryption before = TPDFSecurity::Of(doc)->FEncryption;
    std::string again = doc.SaveToString();
    std::string file = enc + ".again.pdf";
    tessaly_test::WriteFile(file, again);
    // The command in the message runs again only if the check fails, since gtest evaluates the
    // streamed part on failure alone.
    EXPECT_EQ(RunCommand("qpdf --check --password=u " + ShellQuote(file)).ExitCode, 0)
        << RunCommand("qpdf --check --password=u " + ShellQuote(file)).Output;
    // The document was opened as user, so the owner password was not known at the save. It can
    // still work only because O was carried over; a newly computed O would lock the owner out.
    EXPECT_EQ(RunCommand("qpdf --check --password=o " + ShellQuote(file)).ExitCode, 0);
    EXPECT_EQ(again.find("probe stream data"), std::string::npos);
    for (std::u16string pw : {u"u", u"o"}) {
      TPDFDocument reread;
      InstallSecurityHandler(reread);
      ASSERT_EQ(reread.LoadFromString(again, pw), lrOkay);
      TPDFEncryption after = TPDFSecurity::Of(reread)->FEncryption;
      EXPECT_EQ(after.O, before.O);
      EXPECT_EQ(after.U, before.U);
      EXPECT_EQ(after.P, before.P);
      EXPECT_EQ(after.R, before.R);
      EXPECT_EQ(ProbeString(reread), "probe (string) \xE9");
      EXPECT_EQ(ProbeStream(reread), "probe stream data");
    }
    // Decrypt through the facade: the next save is plain and readable by qpdf without a password.
    TDovudiPDFLibrary1112 pdf;
    ASSERT_EQ(pdf.LoadFromString(tessaly_test::ReadFile(enc), u"o"), 1);
    // Decrypt answers 1 when there was encryption to remove; on a plain document it answers 0, as
    // ErrorCodes checks.
    ASSERT_EQ(pdf.Decrypt(), 1);
    EXPECT_EQ(pdf.EncryptionStatus(), 0);
    std::string plain = pdf.SaveToString();
    TPDFDocument plainDoc;
    // No handler is installed in plainDoc on purpose: if the save had left an encryption
    // dictionary behind, this load would fail.
    ASSERT_EQ(plainDoc.LoadFromString(plain, u""), lrOkay);
    EXPECT_FALSE(plainDoc.IsEncrypted());
    EXPECT_EQ(ProbeString(plainDoc), "probe (string) \xE9");
    EXPECT_EQ(ProbeStream(plainDoc), "probe stream data");
    tessaly_test::WriteFile(enc + ".plain.pdf", plain);
    EXPECT_EQ(RunCommand("qpdf --check " + ShellQuote(enc + ".plain.pdf")).ExitCode, 0);
    // ... and it may be encrypted again with new passwords.
    ASSERT_EQ(pdf.Encrypt(u"o2", u"u2", 1, pdf.EncodePermissions(1, 1, 1, 1, 1, 1, 1, 1)), 1);
    TPDFDocument third;
    InstallSecurityHandler(third);
    // The new encryption uses strength 1 whatever the source had, so nothing of the old revision,
    // key or passwords may survive in the document after Decrypt. Reading the stream with the new
    // user password proves the new key was used.
    ASSERT_EQ(third.LoadFromString(pdf.SaveToString(), u"u2"), lrOkay);
    EXPECT_EQ(ProbeStream(third), "probe stream data");
  }
}

TEST(SecurityFacade, ErrorCodes) {
  TDovudiPDFLibrary1112 pdf;
  int32_t perms = pdf.EncodePermissions(1, 0, 0, 0, 0, 0, 0, 0);
  // Strengths run from 0 to 4; 5 and -1 are the nearest values outside on either side.
  EXPECT_EQ(pdf.Encrypt(u"o", u"u", 5, perms), 0);
  EXPECT_EQ(pdf.LastErrorCode(), 101);
  EXPECT_EQ(pdf.Encrypt(u"o", u"u", -1, perms), 0);
  EXPECT_EQ(pdf.LastErrorCode(), 101);
  EXPECT_EQ(pdf.Encrypt(u"o", u"u", 0, perms ^ 0x10000), 0);
  EXPECT_EQ(pdf.LastErrorCode(), 102);
  // Three refused calls must leave the document as it was. If one had encrypted it halfway, the
  // valid call further down would be answered with 103 instead of 1.
  EXPECT_EQ(pdf.EncryptionStatus(), 0);
  EXPECT_EQ(pdf.EncryptionAlgorithm(), 0);
  // On a plain document the empty password gives 0, not 1: there is no user password it could
  // match. That keeps this case apart from an encrypted file with a blank user password.
  EXPECT_EQ(pdf.CheckPassword(u""), 0);
  EXPECT_EQ(pdf.Decrypt(), 0);
  ASSERT_EQ(pdf.Encrypt(u"o", u"u", 0, perms), 1);
  EXPECT_EQ(pdf.EncryptionAlgorithm(), 1);
  // Both passwords can be checked straight after Encrypt, with no save or reload in between.
  EXPECT_EQ(pdf.CheckPassword(u"u"), 1);
  EXPECT_EQ(pdf.CheckPassword(u"o"), 2);
  // Same valid arguments as the successful call, so the existing encryption is the sole reason for
  // 103. To change passwords, Decrypt has to come first.
  EXPECT_EQ(pdf.Encrypt(u"o", u"u", 0, perms), 0);
  EXPECT_EQ(pdf.LastErrorCode(), 103);
  // P -60 with strength 0 and print only: the four extra bits stay set.
  EXPECT_NE(pdf.SaveToString().find("/P -60"), std::string::npos);

  TDovudiPDFLibrary1112 pdfa;
  // Set before Encrypt, whose arguments are the valid ones from above; the mode alone causes 601.
  pdfa.SelectedDocumentObject()->FPDFAMode = true;
  EXPECT_EQ(pdfa.Encrypt(u"o", u"u", 0, perms), 0);
  EXPECT_EQ(pdfa.LastErrorCode(), 601);
}

// Encryption dictionary as written by the facade, entry by entry.
TEST(SecurityFacade, EncryptionDictionaryText) {
  // Start is a piece of the dictionary's text in which order and line breaks count. It ends at "/O
  // <" or earlier because the password values that follow are not fixed.
  struct Case {
    int Strength;
    const char* Start;
  } cases[] = {
      {0, "/Filter /Standard\n/V 1\n/R 2\n/O <"},
      {1, "/Filter /Standard\n/V 2\n/R 3\n/Length 128\n/O <"},
      {2,
       "/Filter /Standard\n/V 4\n/R 4\n/Length 128\n/StrF /StdCF\n/StmF /StdCF\n/CF <<\n/StdCF "
       "<<\n/AuthEvent /DocOpen\n/Length 16\n/CFM /AESV2\n>>\n>>\n/O <"},
      {3,
       "/Filter /Standard\n/V 5\n/R 5\n/Length 256\n/StrF /StdCF\n/StmF /StdCF\n/CF <<\n/StdCF "
       "<<\n/AuthEvent /DocOpen\n/Length 32\n/CFM /AESV3\n>>\n>>\n/O <"},
      {4, "/Filter /Standard\n/V 5\n/R 6\n/Length 256\n"},
  };
  for (const Case& c : cases) {
    TDovudiPDFLibrary1112 pdf;
    ASSERT_EQ(pdf.Encrypt(u"o", u"", c.Strength, pdf.EncodePermissions(1, 1, 1, 1, 1, 1, 1, 1)), 1);
    TPDFDocument& doc = *pdf.SelectedDocumentObject();
    TPDFSecurity* security = TPDFSecurity::Of(doc);
    // The dictionary is fetched by its object number right after Encrypt, so it must already exist
    // as an object of the document before any save.
    std::string text = doc.GetObject(security->FOutput.DictObjNum)->Output();
    std::string start = c.Start;
    std::string flat = text;
    EXPECT_NE(flat.find(start), std::string::npos) << text;
    EXPECT_NE(text.find("/P -4"), std::string::npos) << text;
    EXPECT_EQ(text.find("EncryptMetadata"), std::string::npos);
    // Both sides are booleans: /OE must be present for strengths 3 and 4 and absent for 0 to 2,
    // which have no wrapped file key to store.
    EXPECT_EQ(text.find("/OE <") != std::string::npos, c.Strength >= 3) << text;
  }
}

// The loader reads encrypted files only through a handler installed into the document:
// without one, loading fails rather than reading encrypted bytes as plain text.
TEST(SecurityLoad, EncryptedFileNeedsAnInstalledHandler) {
  TDovudiPDFLibrary1112 pdf;
  ASSERT_EQ(pdf.LoadFromString(PlainFixture(), u""), 1);
  ASSERT_EQ(pdf.Encrypt(u"o", u"", 2, pdf.EncodePermissions(1, 1, 1, 1, 1, 1, 1, 1)), 1);
  const std::string encrypted = pdf.SaveToString();
  ASSERT_EQ(encrypted.find("probe stream data"), std::string::npos);

  TPDFDocument bare;
  // The user password is empty and would open the file, so the failure comes from the absent
  // handler. It is reported as lrError, not lrWrongPassword, since no password could help.
  EXPECT_EQ(bare.LoadFromString(encrypted, u""), lrError);
  EXPECT_FALSE(bare.IsEncrypted());
  // After this failed load there is no catalog, so callers must look at the load result before
  // they use RootDict.
  EXPECT_EQ(bare.RootDict(), nullptr);

  TPDFDocument installed;
  InstallSecurityHandler(installed);
  ASSERT_EQ(installed.LoadFromString(encrypted, u""), lrOkay);
  EXPECT_TRUE(installed.IsEncrypted());
  EXPECT_EQ(ProbeStream(installed), "probe stream data");

  // Plain files need no handler.
  TPDFDocument plain;
  ASSERT_EQ(plain.LoadFromString(PlainFixture(), u""), lrOkay);
  EXPECT_EQ(ProbeStream(plain), "probe stream data");
}

// A file without "ID" opened with its password is decrypted completely and
// gets an identifier of its own; its next save is plain.
TEST(SecurityLoad, FileWithoutIdentifierIsDecryptedAtLoad) {
  TDovudiPDFLibrary1112 pdf;
  TPDFDocument& doc = *pdf.SelectedDocumentObject();
  TPDFStructure& arena = *doc.FStructure;
  // The identifier must go before the save and the keys below must be made with an empty one: it
  // enters the file key, and a reader of this file has none to put in.
  doc.FTrailer->DeleteEntryByKeyName("ID");
  // These arguments have to agree with the dictionary built below: 16 bytes is /Length 128,
  // iterated is /R 3, and -4 is /P, which also enters the key. If one side changes alone, the
  // password "u" no longer opens the file.
  TRC4Keys keys = ComputeRC4Keys("o", "u", uint32_t(-4), "", 16, true);
  TPDFDictionary* dict = arena.NewDictionary();
  dict->Add("Filter", arena.NewName("Standard"));
  dict->Add("V", arena.NewNumeric(2));
  dict->Add("R", arena.NewNumeric(3));
  dict->Add("Length", arena.NewNumeric(128));
  dict->Add("O", arena.NewString(keys.O, smHex));
  dict->Add("U", arena.NewString(keys.U, smHex));
  dict->Add("P", arena.NewNumeric(-4));
  // The key for a string depends on the number of the object that holds it. The probe sits
  // directly in the catalog, so the catalog's number with generation 0 is used; it must still be
  // the same number in the saved file.
  int32_t rootNum = doc.RootDict()->FIndObjNum;
  doc.RootDict()->Add(
      "TessalyProbe",
      arena.NewString(RC4Crypt(ObjectKey(keys.FileKey, rootNum, 0, false), "secret text")));
  // The entry is added by hand instead of through Encrypt, so the save writes strings as they
  // stand. That is why the probe was encrypted beforehand.
  doc.FTrailer->Add("Encrypt", arena.NewObjRef(dict));
  std::string source = pdf.SaveToString();
  ASSERT_EQ(source.find("/ID"), std::string::npos);

  TDovudiPDFLibrary1112 reader;
  EXPECT_EQ(reader.LoadFromString(source, u"x"), 0);
  EXPECT_EQ(reader.LastErrorCode(), 404);
  ASSERT_EQ(reader.LoadFromString(source, u"u"), 1);
  TPDFDocument& loaded = *reader.SelectedDocumentObject();
  EXPECT_EQ(ProbeString(loaded), "secret text");
  // Status 0 although a password was needed: once loaded, the document counts as plain, unlike
  // files with an identifier, which keep their encryption.
  EXPECT_EQ(reader.EncryptionStatus(), 0);
  std::string saved = reader.SaveToString();
  EXPECT_EQ(saved.find("/Encrypt"), std::string::npos);
  EXPECT_NE(saved.find("/ID"), std::string::npos);
  EXPECT_NE(saved.find("secret text"), std::string::npos);
}

// Encryption dictionaries no password can satisfy answer 401 (cannot open), never
// 404, which would have the user asked for a password forever; each names what
// it asks for. A sound dictionary answers 404 for a wrong password and opens with
// the right one.
TEST(SecurityLoad, MalformedDictionaries) {
  // Matches the sound rows: 5 bytes, no iteration and no identifier for /V 1 /R 2, P -4, an empty
  // user password and "o" as owner. Most broken rows borrow the same O and U, so what is wrong
  // with them is the entry that differs.
  TRC4Keys good = ComputeRC4Keys("o", "", uint32_t(-4), "", 5, false);
  std::string O = "<" + Hex(good.O) + ">", U = "<" + Hex(good.U) + ">";
  // The template is 56 characters and the methods used have four or five, so the 128-byte buffer
  // is ample; snprintf would cut a much longer name without notice.
  const char* kCF = "/StrF/StdCF/StmF/StdCF/CF<</StdCF<</CFM/%s/Length 16>>>>";
  auto cf = [&](const char* method) {
    char buf[128];
    std::snprintf(buf, sizeof buf, kCF, method);
    return std::string(buf);
  };
  // An empty Unsupported goes with code 0 or 404, a filled one with 401, whatever the password.
  // The rows with "o" show it: that is the genuine owner password, yet a key length of -77 still
  // gives 401. The method must also suit V: /AESV3 is refused by name under V 4, while under V 5
  // it passes and the complaint moves on to the password entries, since 32-byte values are too
  // short for R 6.
  struct Case {
    std::string Encrypt;
    const char16_t* Password;
    int32_t Code;             // 0: opens
    const char* Unsupported;  // UnsupportedMethod of a document that has this dictionary
  } cases[] = {
      {"<</Filter/Standard/V 1/R 2/O " + O + "/U " + U + "/P -4>>", u"", 0, ""},
      {"<</Filter/Standard/V 1/R 2/O " + O + "/U " + U + "/P -4>>", u"x", 404, ""},
      {"<</Filter/Standard/V 1/R 2/P -4>>", u"", 401,
       "/Standard V 1 R 2 with malformed password entries"},
      {"<</Filter/Standard/V 1/R 2/O <00>/U <00>/P -4>>", u"", 401,
       "/Standard V 1 R 2 with malformed password entries"},
      {"<</Filter/Standard/V 1/R 2/O 5/U [1]/P /x>>", u"o", 401,
       "/Standard V 1 R 2 with malformed password entries"},
      {"<</Filter/Other/V 1/R 2/O " + O + "/U " + U + "/P -4>>", u"", 401, "/Other"},
      {"<</Filter/Adobe.PubSec/V 4/SubFilter/adbe.pkcs7.s5/Recipients[<00>]>>", u"", 401,
       "/Adobe.PubSec"},
      {"<</V 1/R 2/O " + O + "/U " + U + "/P -4>>", u"", 401,
       "encryption dictionary without /Filter"},
      {"<</Filter/Standard/V 2/R 3/Length 99999999/O " + O + "/U " + U + "/P -4>>", u"", 401,
       "/Standard V 2 key length 99999999"},
      {"<</Filter/Standard/V 2/R 3/Length -77/O " + O + "/U " + U + "/P -4>>", u"o", 401,
       "/Standard V 2 key length -77"},
      {"<</Filter/Standard/V 4/R 4/O " + O + "/U " + U + "/P -4" + cf("None") + ">>", u"", 401,
       "/Standard V 4 crypt method /None"},
      {"<</Filter/Standard/V 4/R 4/O " + O + "/U " + U +
           "/P -4/StrF/StdCF/StmF/StdCF/CF<</StdCF<</Length 16>>>>>>",
       u"", 401, "/Standard V 4 crypt method /None"},
      {"<</Filter/Standard/V 4/R 4/O " + O + "/U " + U + "/P -4" + cf("AESV3") + ">>", u"", 401,
       "/Standard V 4 crypt method /AESV3"},
      {"<</Filter/Standard/V 4/R 4/O " + O + "/U " + U + "/P -4/CF 7/StrF/StdCF/StmF/StdCF>>", u"",
       401, "/Standard V 4 crypt filter /StdCF missing"},
      {"<</Filter/Standard/V 5/R 6/O " + O + "/U " + U + "/UE <00>/OE <>/P -4" + cf("AESV3") + ">>",
       u"", 401, "/Standard V 5 R 6 with malformed password entries"},
      {"<</Filter/Standard/V 5/R 6/P 1e30" + cf("AESV3") + ">>", u"", 401,
       "/Standard V 5 R 6 with malformed password entries"},
      {"<</Filter/Standard/V 9/R 9/O " + O + "/U " + U + "/P -4>>", u"", 401, "/Standard V 9 R 9"},
      {"[/Standard]", u"", 401, "encryption dictionary unreadable"},
      {"99 0 R", u"", 401, "encryption dictionary unreadable"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Encrypt + " password '" + WideToUTF8(c.Password) + "'");
    TDovudiPDFLibrary1112 maker;
    TPDFDocument& doc = *maker.SelectedDocumentObject();
    doc.FTrailer->DeleteEntryByKeyName("ID");  // the keys above were made without one
    doc.FTrailer->Add("Encrypt", doc.FStructure->NewObjRef(doc.FStructure->Decode(c.Encrypt)));
    // Asked of a handler made directly over the unsaved document, so the verdict comes from the
    // dictionary alone, with no load and no password involved.
    EXPECT_EQ(TPDFSecurity(doc).UnsupportedMethod(), c.Unsupported);
    std::string source = maker.SaveToString();
    TDovudiPDFLibrary1112 pdf;
    EXPECT_EQ(pdf.LoadFromString(source, c.Password), c.Code == 0 ? 1 : 0);
    EXPECT_EQ(pdf.LastErrorCode(), c.Code);
    TPDFDocument bare;
    InstallSecurityHandler(bare);
    EXPECT_EQ(bare.LoadFromString(source, c.Password), c.Code == 0     ? lrOkay
                                                       : c.Code == 404 ? lrWrongPassword
                                                                       : lrError);
    // The streaming path reads the same dictionary the same way.
    TPDFMemorySource input(source);
    TRevadIZOReader reader(input);
    // A malformed encryption dictionary is no error for the reader itself; the file opens at this
    // level and the verdict is left to info.
    ASSERT_EQ(reader.FErrorCode, ecNone);
    TRevadIZOInfo info(reader, c.Password);
    EXPECT_EQ(info.Handler().UnsupportedMethod(), c.Unsupported);
    // Depends on the dictionary and not on the password: the row with the wrong password "x" is
    // peEncrypted too, and the difference shows only in CheckPassword below.
    EXPECT_EQ(info.Encrypted(),
              std::string(c.Unsupported).empty() ? peEncrypted : peUnknownEncryption);
    EXPECT_EQ(info.CheckPassword(c.Password), c.Code == 0);
  }
}

}  // namespace
}  // namespace tessaly
