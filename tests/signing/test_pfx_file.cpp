// Opening certificate files: which result each kind of file gives, which certificate is
// chosen, and the bounds on what a file may cost. The fixtures come from the team's
// openssl script; the chosen certificate is compared with the PEM copies it writes.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "SigningFixtures.h"
#include "TestSupport.h"
#include "signing/DovudiPDFLibraryPFXFile.h"

namespace {

namespace fs = std::filesystem;
using signing_test::CertificateDerOf;
using signing_test::FixtureDir;
using signing_test::Openssl;
using tessaly::TPDFLimits;
using tessaly::TRaruzUDIPFXFile;
using tessaly::TRaruzUDISignerResult;
using tessaly_test::ShellQuote;

std::string Fixture(const std::string& name) { return (FixtureDir() / name).string(); }

TEST(PFXFile, EveryKindWithAKeyOpensAndChoosesTheCertificatePairedWithIt) {
  SKIP_WITHOUT_FIXTURES();
  struct Case {
    const char* File;
    std::u16string Password;
    const char* Certificate;  // PEM copy of the certificate that belongs to the key
  };
  const std::vector<Case> cases = {
      {"signer.pfx", u"secret", "signer.crt"}, {"aes.pfx", u"secret", "signer.crt"},
      {"legacy.pfx", u"secret", "signer.crt"}, {"des3.pfx", u"secret", "signer.crt"},
      {"chain.pfx", u"secret", "leaf.crt"},    {"chain-lkid.pfx", u"secret", "leaf.crt"},
      {"ec.pfx", u"secret", "ec.crt"},         {"nopass.pfx", u"", "signer.crt"},
      {"selfca.pfx", u"secret", "selfca.crt"},
  };
  // Read once for the whole table. The assertion after it matters because the inequality check at
  // the end of each round would hold for an empty string too, and so prove nothing.
  const std::string caCertificate = CertificateDerOf(FixtureDir() / "ca.crt");
  ASSERT_FALSE(caCertificate.empty());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.File);
    TRaruzUDIPFXFile pfx;
    EXPECT_EQ(pfx.Open(Fixture(c.File), c.Password, false), tessaly::srOkay);
    // An assertion rather than an expectation: the first file that yields no certificate ends the
    // test, and the later rows are not tried.
    ASSERT_TRUE(pfx.HasCertificate());
    const std::string expected = CertificateDerOf(FixtureDir() / c.Certificate);
    // Without this, a PEM copy that could not be read would compare equal to an empty
    // CertificateDER.
    ASSERT_FALSE(expected.empty());
    EXPECT_EQ(pfx.CertificateDER(), expected);
    // In chain.pfx the CA certificate comes first but has no key in the file.
    EXPECT_NE(pfx.CertificateDER(), caCertificate);
  }
}

TEST(PFXFile, FilesThatDoNotOpenGiveTheirResult) {
  SKIP_WITHOUT_FIXTURES();
  const fs::path dir = tessaly_test::TempDir();
  const std::string signer = tessaly_test::ReadFile(FixtureDir() / "signer.pfx");
  tessaly_test::WriteFile(dir / "empty.pfx", "");
  tessaly_test::WriteFile(dir / "truncated.pfx", signer.substr(0, signer.size() / 2));
  // Byte 0x30 is both the DER sequence tag and, as a length, 48. The data thus starts as a
  // sequence of 48 bytes holding another header that again claims 48, while only 46 bytes are left
  // inside the outer one.
  tessaly_test::WriteFile(dir / "noise.pfx", std::string(3000, '\x30'));
  fs::create_directory(dir / "folder.pfx");
  // Opening a FIFO for reading normally waits for a writer, and none comes here. An Open that did
  // so would hang the test instead of failing it.
  ASSERT_EQ(::mkfifo((dir / "pipe.pfx").c_str(), 0600), 0);

  struct Case {
    std::string File;
    std::u16string Password;
    TRaruzUDISignerResult Expected;
  };
  // The password rows differ from the real one by a letter's case, a trailing space, a cut to the
  // first letter or by being empty, so trimming or folding would show. The certonly row has the
  // right password, which keeps a missing key apart from a wrong password. A missing folder gives
  // the same result as a missing file.
  const std::vector<Case> cases = {
      {Fixture("certonly.pfx"), u"secret", tessaly::srNoPrivateKey},
      {Fixture("notpfx.pfx"), u"secret", tessaly::srBadFormat},
      {(dir / "truncated.pfx").string(), u"secret", tessaly::srBadFormat},
      {(dir / "noise.pfx").string(), u"secret", tessaly::srBadFormat},
      {Fixture("signer.pfx"), u"wrong", tessaly::srWrongPassword},
      {Fixture("signer.pfx"), u"Secret", tessaly::srWrongPassword},
      {Fixture("signer.pfx"), u"", tessaly::srWrongPassword},
      {Fixture("legacy.pfx"), u"secreT", tessaly::srWrongPassword},
      {Fixture("chain.pfx"), u"secret ", tessaly::srWrongPassword},
      {Fixture("ec.pfx"), u"s", tessaly::srWrongPassword},
      {Fixture("nopass.pfx"), u"secret", tessaly::srWrongPassword},
      {(dir / "missing.pfx").string(), u"secret", tessaly::srFileNotFound},
      {(dir / "missing" / "signer.pfx").string(), u"secret", tessaly::srFileNotFound},
      {(dir / "empty.pfx").string(), u"secret", tessaly::srCannotRead},
      {(dir / "folder.pfx").string(), u"secret", tessaly::srCannotRead},
      {(dir / "pipe.pfx").string(), u"secret", tessaly::srCannotRead},
  };
  for (const Case& c : cases) {
    // The length stands in for the UTF-16 text and still tells rows on one file apart: the three
    // for signer.pfx show 5, 6 and 0 units.
    SCOPED_TRACE(c.File + " / password of " + std::to_string(c.Password.size()) + " units");
    TRaruzUDIPFXFile pfx;
    // A certificate chosen earlier does not survive a failed opening.
    ASSERT_EQ(pfx.Open(Fixture("signer.pfx"), u"secret", false), tessaly::srOkay);
    // The same object is opened a second time on purpose. A fresh one would hold no certificate
    // anyway, and the two checks below would pass without any clearing.
    EXPECT_EQ(pfx.Open(c.File, c.Password, false), c.Expected);
    EXPECT_FALSE(pfx.HasCertificate());
    EXPECT_EQ(pfx.CertificateDER(), "");
  }
}

TEST(PFXFile, AFileThatCannotBeOpenedForReadingCannotBeRead) {
  SKIP_WITHOUT_FIXTURES();
  // Run without a superuser's rights, which pass every permission check.
  tessaly_test::SharedFolder shared;
  const fs::path locked = shared.Path / "locked.pfx";
  // Permissions are taken from a copy, so the fixture stays readable for the other tests.
  fs::copy_file(FixtureDir() / "signer.pfx", locked);
  fs::permissions(locked, fs::perms::none);
  // The callback hands its result back as an int, hence the casts on both sides of the comparison.
  EXPECT_EQ(tessaly_test::AsUnprivilegedUser([&] {
              TRaruzUDIPFXFile pfx;
              return int(pfx.Open(locked.string(), u"secret", false));
            }),
            int(tessaly::srCannotRead));
}

// Passwords with characters outside any 8-bit code page reach the file as UTF-8, in both
// the modern and the legacy protection.
TEST(PFXFile, PasswordsBeyondAnyCodePageOpenTheFile) {
  SKIP_WITHOUT_FIXTURES();
  const fs::path dir = tessaly_test::TempDir();
  // The same text twice, as UTF-8 for the openssl command line and as UTF-16 for Open; change both
  // together. The last character lies above U+FFFF, so it takes two UTF-16 units but four UTF-8
  // bytes, and a conversion working unit by unit would produce different bytes.
  const std::string utf8Password =
      "P\xC3\xA4sswort \xD0\xBF\xD0\xB0\xD1\x80\xD0\xBE\xD0\xBB\xD1\x8C "
      "\xE5\xAF\x86\xE7\xA0\x81 \xF0\x9F\x94\x91";
  const std::u16string password =
      u"P\u00e4sswort \u043f\u0430\u0440\u043e\u043b\u044c \u5bc6\u7801 \U0001F511";
  for (const std::string options : {"", "-legacy"}) {
    SCOPED_TRACE(options);
    // The option is part of the name, giving unicode.pfx and unicode-legacy.pfx, so the second
    // round does not overwrite the first file.
    const fs::path file = dir / ("unicode" + options + ".pfx");
    ASSERT_EQ(Openssl("pkcs12 -export " + options + " -inkey " + ShellQuote(Fixture("signer.key")) +
                      " -in " + ShellQuote(Fixture("signer.crt")) + " -passout " +
                      ShellQuote("pass:" + utf8Password) + " -out " + ShellQuote(file.string()))
                  .ExitCode,
              0);
    TRaruzUDIPFXFile pfx;
    EXPECT_EQ(pfx.Open(file.string(), password, false), tessaly::srOkay);
    EXPECT_EQ(pfx.CertificateDER(), CertificateDerOf(FixtureDir() / "signer.crt"));
    // The same text cut to its code-page part is another password.
    EXPECT_EQ(pfx.Open(file.string(), u"P\u00e4sswort ", false), tessaly::srWrongPassword);
  }
}

// Bytes read by this process so far, as the kernel counts them.
int64_t BytesReadByProcess() {
  std::ifstream io("/proc/self/io");
  std::string key;
  int64_t value = 0;
  // The kernel writes one "name: number" pair per line, so the key read here keeps its colon. The
  // count covers bytes returned by read calls even when they come from the page cache, but not
  // memory-mapped access.
  while (io >> key >> value)
    if (key == "rchar:") return value;
  // Reached when the file cannot be opened or has no such line; callers must check for it before
  // subtracting.
  return -1;
}

TEST(PFXFile, AHugeFileIsRefusedUnread) {
  const fs::path huge = tessaly_test::TempDir() / "huge.pfx";
  { std::ofstream(huge.string()) << "0"; }
  // Grows the one-byte file to 104,857,600 bytes, the rest reading as zeros. The byte already
  // written is "0", or 0x30, a valid DER sequence tag, so the start of the file alone does not
  // rule out a PFX.
  fs::resize_file(huge, uint64_t(100) << 20);  // sparse: takes no disk space
  const int64_t before = BytesReadByProcess();
  TRaruzUDIPFXFile pfx;
  EXPECT_EQ(pfx.Open(huge.string(), u"secret", false), tessaly::srBadFormat);
  const int64_t after = BytesReadByProcess();
  // Two failed readings of -1 would differ by 0 and pass the comparison below, so both are checked
  // first.
  ASSERT_GE(before, 0);
  ASSERT_GE(after, 0);
  // The margin of 1,048,576 bytes is about a hundredth of the file. It leaves room for small reads
  // by the process, including those of the counter itself.
  EXPECT_LT(after - before, 1 << 20);
}

// What openssl says the file asks for: the sum of the iteration counts of its MAC and
// encrypted parts, and the number of parts and bags.
struct PFXWork {
  uint64_t Iterations = 0;
  int Bags = 0;
};
// Works only for files whose password is "secret". The exit code is not examined: a failed run
// simply finds no matches and gives zeros, which the caller has to reject.
PFXWork WorkOf(const std::string& file) {
  const signing_test::OpensslResult info =
      Openssl("pkcs12 -info -noout -legacy -passin pass:secret -in " + ShellQuote(file));
  PFXWork work;
  // Each match adds its number to the sum, so a MAC and two encrypted parts of 2048 iterations
  // each would give 6144.
  const std::regex iteration("Iteration ([0-9]+)");
  for (auto it = std::sregex_iterator(info.Output.begin(), info.Output.end(), iteration);
       it != std::sregex_iterator(); ++it)
    work.Iterations += std::stoull((*it)[1]);
  // The multiline flag lets ^ match at the start of each output line, so a name is counted only
  // where a line begins with it. Parts and the bags inside them go into one total, the quantity
  // compared with MaxPFXBags.
  const std::regex bag("^(Certificate bag|Shrouded Keybag|Key bag|PKCS7 Data|PKCS7 Encrypted data)",
                       std::regex::multiline);
  work.Bags = int(std::distance(std::sregex_iterator(info.Output.begin(), info.Output.end(), bag),
                                std::sregex_iterator()));
  return work;
}

TEST(PFXFile, LimitsOnSizeKeyDerivationAndBagsTrip) {
  SKIP_WITHOUT_FIXTURES();
  for (const char* name : {"signer.pfx", "legacy.pfx", "chain.pfx"}) {
    SCOPED_TRACE(name);
    const std::string file = Fixture(name);
    const PFXWork work = WorkOf(file);
    // Zero must not get past here: Iterations is unsigned, so taking 1 from it below would wrap to
    // a huge limit.
    ASSERT_GT(work.Iterations, 0u);
    ASSERT_GT(work.Bags, 0);
    struct Case {
      const char* What;
      TPDFLimits Limits;
      TRaruzUDISignerResult Expected;
    };
    // Each row starts from the default limits and changes a single field, so a refusal can be put
    // down to that field. The pairs pin the boundary: the exact amount is accepted, and a limit
    // one lower refuses the same file with the same password.
    std::vector<Case> cases(6);
    cases[0] = {"size at the limit", {}, tessaly::srOkay};
    cases[0].Limits.MaxPFXFileSize = fs::file_size(file);
    cases[1] = {"size over the limit", {}, tessaly::srBadFormat};
    cases[1].Limits.MaxPFXFileSize = fs::file_size(file) - 1;
    cases[2] = {"iterations at the limit", {}, tessaly::srOkay};
    cases[2].Limits.MaxPFXKeyDerivationIterations = work.Iterations;
    cases[3] = {"iterations over the limit", {}, tessaly::srBadFormat};
    cases[3].Limits.MaxPFXKeyDerivationIterations = work.Iterations - 1;
    cases[4] = {"bags at the limit", {}, tessaly::srOkay};
    cases[4].Limits.MaxPFXBags = work.Bags;
    cases[5] = {"bags over the limit", {}, tessaly::srBadFormat};
    cases[5].Limits.MaxPFXBags = work.Bags - 1;
    for (const Case& c : cases) {
      SCOPED_TRACE(c.What);
      TRaruzUDIPFXFile pfx(c.Limits);
      EXPECT_EQ(pfx.Open(file, u"secret", false), c.Expected);
    }
  }
}

// A hand-built PFX (no MAC, no encryption) whose key bag comes before its certificate
// bag, both inside `depth` safe-contents bags, and without local key identifiers.
std::string Tlv(unsigned char tag, const std::string& body) {
  std::string out(1, char(tag));
  // DER writes lengths below 128 in one byte. Longer ones get a byte of 0x80 plus the number of
  // length bytes, then the length with its high byte first: for 300 the loop puts 2C, then 01
  // before it, giving 82 01 2C.
  if (body.size() < 0x80) {
    out += char(body.size());
  } else {
    std::string length;
    for (size_t n = body.size(); n > 0; n >>= 8) length.insert(length.begin(), char(n & 0xFF));
    out += char(0x80 | length.size());
    out += length;
  }
  return out + body;
}
const std::string kDataOid = "\x06\x09\x2A\x86\x48\x86\xF7\x0D\x01\x07\x01";
std::string BagOid(char kind) {
  // The length byte 0x0B announces 11 bytes: the ten written here and the kind appended as the
  // last.
  return std::string("\x06\x0B\x2A\x86\x48\x86\xF7\x0D\x01\x0C\x0A\x01", 12) + kind;
}
std::string Bag(char kind, const std::string& value) {
  // The bag ends after its value, with no attribute set, which is where a local key identifier
  // would be.
  return Tlv(0x30, BagOid(kind) + Tlv(0xA0, value));
}
std::string NestedPFX(const std::string& pkcs8Key, const std::string& certificate, int depth) {
  const std::string x509CertificateOid = "\x06\x0A\x2A\x86\x48\x86\xF7\x0D\x01\x09\x16\x01";
  // With the key first and no identifiers, a reader cannot pair the two until it has gone on to
  // the certificate.
  std::string safeContents =
      Tlv(0x30, Bag('\x01', pkcs8Key) +
                    Bag('\x03', Tlv(0x30, x509CertificateOid + Tlv(0xA0, Tlv(0x04, certificate)))));
  // Each round makes the whole content so far the value of a single bag in a new sequence. Depth 0
  // leaves key and certificate at the top; depth 3 puts three wrappers around them.
  for (int i = 0; i < depth; ++i) safeContents = Tlv(0x30, Bag('\x06', safeContents));
  const std::string authenticatedSafe =
      Tlv(0x30, Tlv(0x30, kDataOid + Tlv(0xA0, Tlv(0x04, safeContents))));
  // The version number 3 and the content are the only members. No MAC follows, so no password can
  // be verified against this file.
  return Tlv(0x30, std::string("\x02\x01\x03", 3) +
                       Tlv(0x30, kDataOid + Tlv(0xA0, Tlv(0x04, authenticatedSafe))));
}

TEST(PFXFile, BagsNestedWithinTheLimitOpenAndDeeperOnesAreRefused) {
  SKIP_WITHOUT_FIXTURES();
  const fs::path dir = tessaly_test::TempDir();
  const fs::path keyFile = dir / "key.p8";
  ASSERT_EQ(Openssl("pkcs8 -topk8 -nocrypt -outform DER -in " + ShellQuote(Fixture("signer.key")) +
                    " -out " + ShellQuote(keyFile.string()))
                .ExitCode,
            0);
  const std::string key = tessaly_test::ReadFile(keyFile);
  const std::string certificate = CertificateDerOf(FixtureDir() / "signer.crt");
  ASSERT_FALSE(key.empty());
  ASSERT_FALSE(certificate.empty());

  // Taken from the defaults so that the rows follow a changed limit. The row with depth 3 needs
  // the default to be at least 3.
  const int maxNesting = TPDFLimits().MaxPFXBagNesting;
  struct Case {
    int Depth;
    int MaxNesting;
    TRaruzUDISignerResult Expected;
  };
  // The last two rows use the same depth, refused under the default and accepted with the limit
  // raised by one. That shows the limit causes the refusal, not a flaw in the deeper file.
  const std::vector<Case> cases = {
      {0, maxNesting, tessaly::srOkay},
      {3, maxNesting, tessaly::srOkay},
      {maxNesting, maxNesting, tessaly::srOkay},
      {maxNesting + 1, maxNesting, tessaly::srBadFormat},
      {maxNesting + 1, maxNesting + 1, tessaly::srOkay},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("depth " + std::to_string(c.Depth) + ", limit " + std::to_string(c.MaxNesting));
    const fs::path file = dir / ("nested" + std::to_string(c.Depth) + ".pfx");
    tessaly_test::WriteFile(file, NestedPFX(key, certificate, c.Depth));
    // This checks the builder rather than Open: badly built nesting could also end in srBadFormat
    // and pass for a tripped limit.
    if (c.Depth == 3) {
      // openssl reads the hand-built file the same way: one key, one certificate.
      const signing_test::OpensslResult info =
          Openssl("pkcs12 -info -noout -passin pass: -in " + ShellQuote(file.string()));
      EXPECT_EQ(info.ExitCode, 0) << info.Output;
      EXPECT_NE(info.Output.find("Key bag"), std::string::npos) << info.Output;
      EXPECT_NE(info.Output.find("Certificate bag"), std::string::npos) << info.Output;
    }
    TPDFLimits limits;
    limits.MaxPFXBagNesting = c.MaxNesting;
    TRaruzUDIPFXFile pfx(limits);
    EXPECT_EQ(pfx.Open(file.string(), u"", false), c.Expected);
    if (c.Expected == tessaly::srOkay) {
      EXPECT_EQ(pfx.CertificateDER(), certificate);
    }
  }
}

}  // namespace
