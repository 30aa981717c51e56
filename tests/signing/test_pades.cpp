// PAdES baseline signatures made by tessaly-cli sign, judged by pdfsig and the openssl
// command line: every certificate kind of the fixtures, the digests, RSA-PSS, keys the
// engine cannot use, encrypted sources, and time stamps from a time-stamping authority
// on 127.0.0.1 that the test starts (openssl ts -reply behind a small HTTP server).
#include <gtest/gtest.h>
#include <openssl/cms.h>
#include <openssl/x509.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "SignOracle.h"
#include "SigningFixtures.h"
#include "TestSupport.h"
#include "platform/DerWriter.h"

namespace {

namespace fs = std::filesystem;
using signing_test::FixtureDir;
using signing_test::Openssl;
using tessaly_test::ReadFile;
using tessaly_test::RunCli;
using tessaly_test::ShellQuote;
using tessaly_test::WriteFile;

std::string Q(const fs::path& p) { return ShellQuote(p.string()); }
// The kind is the base name of a fixture file, so a new kind needs a PFX of that name in the
// fixture folder.
fs::path Pfx(const std::string& kind) { return FixtureDir() / (kind + ".pfx"); }

// The bodies are numbered by position from 1, which is what the references 2 0 R and 3 0 R rely
// on. The document has no form and no signature, so the signatures counted later come from the run
// under test.
std::string OnePage() {
  return tessaly_test::BuildPdf({
      "<< /Type /Catalog /Pages 2 0 R >>",
      "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] >>",
  });
}

// The last signature's value (its DER, without the zeros that pad its room) and the
// bytes its ranges sign.
struct SignedParts {
  // Empty when the ranges are unusable or the hex holds no complete DER element.
  std::string Value;
  std::string Ranges;
};
// Takes the signature apart from the file's bytes alone, without the engine's PDF reader, so the
// openssl checks do not depend on that reader.
SignedParts PartsOf(const std::string& bytes) {
  SignedParts parts;
  const std::array<int64_t, 4> r = signing_test::LastByteRange(bytes);
  // The ranges must start at byte 0 and end at the end of the file; otherwise both parts stay
  // empty and the openssl checks that follow fail.
  if (r[0] != 0 || r[2] + r[3] != int64_t(bytes.size())) return parts;
  parts.Ranges = bytes.substr(0, size_t(r[1])) + bytes.substr(size_t(r[2]), size_t(r[3]));
  // The gap includes both angle brackets. For ranges 0 100 120 50 it is 20 bytes long, the hex
  // starts at 101 and has 18 digits, giving 9 bytes.
  const std::string hex = bytes.substr(size_t(r[1]) + 1, size_t(r[2] - r[1] - 2));
  std::string der;
  for (size_t i = 0; i + 1 < hex.size(); i += 2)
    der += char(std::stoi(hex.substr(i, 2), nullptr, 16));
  tessaly::der::TElement element;
  // The DER header states the element's own length, so cutting at Size drops the zero padding
  // without mistaking a value that ends in zero for padding.
  if (tessaly::der::ReadElement(der, element)) parts.Value = der.substr(0, element.Size);
  return parts;
}

// Writes the value and ranges of `signedFile` beside it; answers the value's path.
fs::path WriteParts(const fs::path& signedFile) {
  // For out.pdf this gives out.pdf.der and out.pdf.ranges. Callers derive the second name from the
  // first by replacing the last four characters, so the two suffixes belong together.
  const SignedParts parts = PartsOf(ReadFile(signedFile));
  WriteFile(signedFile.string() + ".der", parts.Value);
  WriteFile(signedFile.string() + ".ranges", parts.Ranges);
  return signedFile.string() + ".der";
}

// The signer's signature value and the time-stamp token of its unsigned attribute (empty
// when there is none), read with OpenSSL's CMS parser.
struct StampParts {
  std::string SignatureValue;
  std::string Token;
};
// Walks the CMS structure down to the single signer and copies out what a time-stamp check needs:
// the signature value, which is the stamped data, and the token. A value that does not parse gives
// two empty strings.
StampParts StampOf(const std::string& value) {
  StampParts out;
  const auto* cursor = reinterpret_cast<const unsigned char*>(value.data());
  // The parser advances the pointer it is given, hence the separate cursor.
  CMS_ContentInfo* cms = d2i_CMS_ContentInfo(nullptr, &cursor, long(value.size()));
  if (!cms) return out;
  STACK_OF(CMS_SignerInfo)* signers = CMS_get0_SignerInfos(cms);
  // With no signer or several, it would be unclear which value the token belongs to, so nothing is
  // returned.
  if (signers && sk_CMS_SignerInfo_num(signers) == 1) {
    CMS_SignerInfo* si = sk_CMS_SignerInfo_value(signers, 0);
    const ASN1_OCTET_STRING* sig = CMS_SignerInfo_get0_signature(si);
    out.SignatureValue.assign(reinterpret_cast<const char*>(ASN1_STRING_get0_data(sig)),
                              size_t(ASN1_STRING_length(sig)));
    // Passing -1 starts the search at the first attribute; a negative answer means there is none,
    // and the token then stays empty.
    const int at = CMS_unsigned_get_attr_by_NID(si, NID_id_smime_aa_timeStampToken, -1);
    X509_ATTRIBUTE* attribute = at >= 0 ? CMS_unsigned_get_attr(si, at) : nullptr;
    ASN1_TYPE* type = attribute ? X509_ATTRIBUTE_get0_type(attribute, 0) : nullptr;
    // For a sequence, OpenSSL keeps the whole encoding with its header in the string, so the
    // copied token can go to openssl ts as it is.
    if (type && type->type == V_ASN1_SEQUENCE)
      out.Token.assign(reinterpret_cast<const char*>(ASN1_STRING_get0_data(type->value.sequence)),
                       size_t(ASN1_STRING_length(type->value.sequence)));
  }
  // The get0 calls lend pointers into this structure, so freeing it has to wait until both strings
  // are copied.
  CMS_ContentInfo_free(cms);
  return out;
}

// The time-stamping authority, started once for all tests and stopped at exit.
class TsaServer {
 public:
  // Without python3 or openssl the object stays idle: no process, no port, and Running answers
  // false.
  TsaServer() {
    if (!tessaly_test::HaveTool("python3") || !tessaly_test::HaveTool("openssl")) return;
    FDir = tessaly_test::TempDir() / "tsa";
    fs::create_directories(FDir);
    const std::string script = TESSALY_SOURCE_DIR "/tests/support/tsa_server.py";
    // The server runs in the background and its output is discarded, so the shell's echoed process
    // number is all that reaches Output.
    const tessaly_test::CommandResult started = tessaly_test::RunCommand(
        "python3 " + ShellQuote(script) + " " + Q(FDir) + " >/dev/null 2>&1 & echo $!");
    FPid = std::atoi(started.Output.c_str());
    // Making its certificates takes a moment; it writes its port when it listens.
    for (int i = 0; i < 600 && FPid > 0 && !fs::exists(FDir / "port"); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // The wait above lasts at most 600 times 50 ms, about 30 seconds. If no port file has appeared
    // by then, FPort stays empty and the tests skip.
    if (fs::exists(FDir / "port")) FPort = ReadFile(FDir / "port");
  }
  ~TsaServer() {
    // The guard matters because kill with process number 0 would signal the test's whole process
    // group.
    if (FPid > 0) ::kill(FPid, SIGTERM);
  }
  bool Running() const { return !FPort.empty(); }
  std::string Url(const std::string& path) const { return "http://127.0.0.1:" + FPort + path; }
  const fs::path& Dir() const { return FDir; }

 private:
  fs::path FDir;
  // Stays 0 when nothing was started; the wait and the destructor both test for a positive number.
  int FPid = 0;
  // Kept as text, since it goes straight into the URL; empty means the server is not available.
  std::string FPort;
};

const TsaServer& Tsa() {
  // A local static is built on the first call and destroyed at normal program exit, so runs that
  // need no authority do not start one.
  static const TsaServer server;
  return server;
}

// The oracle check comes first, so a machine without the signing tools skips before the server is
// started. This must be a macro: GTEST_SKIP returns from the function it stands in, which has to
// be the test itself.
#define SKIP_WITHOUT_TSA()                                                               \
  do {                                                                                   \
    SKIP_WITHOUT_SIGNING_ORACLES();                                                      \
    if (!Tsa().Running()) GTEST_SKIP() << "the test time-stamping server did not start"; \
  } while (0)

// Paths and the password are quoted here, but extra is pasted in unchanged: it can carry several
// options, and callers must quote any path inside it.
std::string SignArgs(const fs::path& in, const fs::path& out, const std::string& kind,
                     const std::string& extra = "") {
  // The nopass fixture is the one opened with an empty password; the others, and the files made by
  // MakePfx, use the same word.
  const std::string password = kind == "nopass" ? "" : "secret";
  return "sign " + Q(in) + " -o " + Q(out) + " --pfx " + Q(Pfx(kind)) + " --pfx-password " +
         ShellQuote(password) + " --quiet " + extra;
}

// `plain` encrypted with AES-256 (user password "u") by qpdf.
bool EncryptWithAes256(const fs::path& plain, const fs::path& encrypted) {
  // The first password opens the file as user, the second as owner; tests pass the user password
  // on to the signing command and the oracles.
  return tessaly_test::RunCommand("qpdf --encrypt u o 256 -- " + Q(plain) + " " + Q(encrypted))
             .ExitCode == 0;
}

// A PFX with a key made at test time: `keyArgs` are openssl req's -newkey arguments.
fs::path MakePfx(const fs::path& dir, const std::string& name, const std::string& keyArgs) {
  // Leaves the key, certificate and PFX side by side in dir, named after name, which is also the
  // certificate's common name. Both name and keyArgs enter the command unquoted. The certificate
  // is self-signed.
  const fs::path key = dir / (name + ".key"), crt = dir / (name + ".crt"),
                 pfx = dir / (name + ".pfx");
  // An empty path reports failure of either step, so a caller can fail the test or skip when this
  // openssl cannot make the kind of key.
  if (Openssl("req -x509 -new " + keyArgs + " -nodes -keyout " + Q(key) + " -out " + Q(crt) +
              " -days 30 -subj /CN=" + name + " 2>/dev/null")
              .ExitCode != 0 ||
      Openssl("pkcs12 -export -inkey " + Q(key) + " -in " + Q(crt) + " -passout pass:secret -out " +
              Q(pfx))
              .ExitCode != 0)
    return {};
  return pfx;
}

// The object numbers in the array `path` of `file` as mutool shows it ("[ 11 0 R 12 0 R ]").
std::vector<int> MutoolRefs(const fs::path& file, const std::string& path,
                            const std::string& password = "") {
  // Reads references by remembering the two words before each R. In [ 11 0 R 12 0 R ] the first R
  // has 0 and 11 before it, so 11 is taken, and the second gives 12.
  const std::string pw = password.empty() ? "" : " -p " + ShellQuote(password);
  const tessaly_test::CommandResult shown =
      tessaly_test::RunCommand("mutool show" + pw + " " + Q(file) + " " + path);
  std::vector<int> refs;
  std::istringstream in(shown.Output);
  std::string word, previous, beforePrevious;
  while (in >> word) {
    // The digit test keeps out a stray R that does not end a reference. Output without references
    // gives an empty list.
    if (word == "R" && !beforePrevious.empty() && std::isdigit(uint8_t(beforePrevious[0])))
      refs.push_back(std::atoi(beforePrevious.c_str()));
    beforePrevious = previous;
    previous = word;
  }
  return refs;
}

// Object `num`'s decoded stream, written to `to`.
void MutoolStream(const fs::path& file, int num, const fs::path& to,
                  const std::string& password = "") {
  // The -b option prints the bare stream data without the object's dictionary, so the redirected
  // file holds just the DER for openssl to read.
  const std::string pw = password.empty() ? "" : " -p " + ShellQuote(password);
  tessaly_test::RunCommand("mutool show -b" + pw + " " + Q(file) + " " + std::to_string(num) +
                           " > " + Q(to));
}

// A CRL of the fixtures' CA, made with openssl ca in `dir`.
fs::path FixtureCaCrl(const fs::path& dir) {
  // openssl ca insists on a database and a number file. An empty database yields a list that
  // revokes nothing but is still signed by the CA.
  WriteFile(dir / "index.txt", "");
  WriteFile(dir / "crlnumber", "01\n");
  WriteFile(dir / "ca.cnf",
            "[ca]\ndefault_ca = d\n[d]\ndatabase = " + (dir / "index.txt").string() +
                "\ncrlnumber = " + (dir / "crlnumber").string() +
                "\ndefault_md = sha256\ndefault_crl_days = 30\n");
  const fs::path crl = dir / "ca.crl";
  // Answers an empty path on failure; the settings make the list valid for 30 days from now.
  if (Openssl("ca -gencrl -config " + Q(dir / "ca.cnf") + " -keyfile " +
              Q(FixtureDir() / "ca.key") + " -cert " + Q(FixtureDir() / "ca.crt") + " -out " +
              Q(crl))
          .ExitCode != 0)
    return {};
  return crl;
}

// Runs one signing per fixture and asks independent tools about each result: pdfsig for the
// signature in the PDF, qpdf for the file's structure, and openssl for the CMS attributes and the
// signature over the extracted ranges.
TEST(PadesSign, EveryCertificateKindMakesAValidBaselineSignature) {
  SKIP_WITHOUT_SIGNING_ORACLES();
  const fs::path dir = tessaly_test::TempDir();
  WriteFile(dir / "in.pdf", OnePage());
  for (const std::string kind :
       {"signer", "aes", "legacy", "des3", "chain", "chain-lkid", "ec", "nopass", "selfca"}) {
    SCOPED_TRACE(kind);
    const fs::path out = dir / (kind + ".pdf");
    ASSERT_EQ(RunCli(SignArgs(dir / "in.pdf", out, kind)).ExitCode, 0);
    const signing_test::PdfsigVerdict verdict = signing_test::Pdfsig(out);
    EXPECT_EQ(verdict.Valid, 1) << verdict.Output;
    EXPECT_EQ(verdict.Total, 1) << verdict.Output;
    EXPECT_NE(verdict.Output.find("Signature Type: ETSI.CAdES.detached"), std::string::npos)
        << verdict.Output;
    // No digest is asked for, so this also fixes the default for these keys; another test covers a
    // key whose default differs.
    EXPECT_NE(verdict.Output.find("Signing Hash Algorithm: SHA-256"), std::string::npos)
        << verdict.Output;
    EXPECT_EQ(signing_test::QpdfCheck(out), 0);

    // From here on openssl judges the raw value, independent of any PDF reader.
    const fs::path value = WriteParts(out);
    const signing_test::OpensslResult printed =
        Openssl("cms -cmsout -print -inform DER -in " + Q(value));
    ASSERT_EQ(printed.ExitCode, 0) << printed.Output;
    EXPECT_NE(printed.Output.find("id-smime-aa-signingCertificateV2"), std::string::npos);
    EXPECT_NE(printed.Output.find("object: messageDigest"), std::string::npos);
    EXPECT_NE(printed.Output.find("object: contentType"), std::string::npos);
    // In PAdES the claimed signing time belongs in the signature dictionary, so the CMS attribute
    // must be missing.
    EXPECT_EQ(printed.Output.find("signingTime"), std::string::npos);
    // No authority was named, so there may be no time-stamp attribute. The expected text includes
    // openssl's line break and indentation.
    EXPECT_NE(printed.Output.find("unsignedAttrs:\n          <ABSENT>"), std::string::npos);
    // The signature verifies over the signed ranges; the chain files hold their CA too,
    // after the signer.
    const signing_test::OpensslResult verified = Openssl(
        "cms -verify -binary -noverify -inform DER -in " + Q(value) + " -content " +
        Q(value.string().substr(0, value.string().size() - 4) + ".ranges") + " -out /dev/null");
    // The -noverify option skips the trust check of the certificate but still checks the
    // signature, which is what the self-signed kinds need.
    EXPECT_EQ(verified.ExitCode, 0) << verified.Output;
    // Matches at position 0, so it covers both chain and chain-lkid.
    if (kind.rfind("chain", 0) == 0) {
      const size_t leaf = printed.Output.find("subject: CN=Test Leaf Signer");
      const size_t root = printed.Output.find("subject: CN=Test Root CA");
      EXPECT_NE(leaf, std::string::npos);
      EXPECT_NE(root, std::string::npos);
      // The signer's certificate has to be printed before the root, so a reader that takes the
      // first certificate finds the right one.
      EXPECT_LT(leaf, root);
      // Now the chain is checked up to the fixture CA, without -noverify. The -purpose any option
      // lifts openssl's default demand for an e-mail signing certificate.
      const signing_test::OpensslResult trusted =
          Openssl("cms -verify -binary -purpose any -inform DER -in " + Q(value) + " -content " +
                  Q(value.string().substr(0, value.string().size() - 4) + ".ranges") + " -CAfile " +
                  Q(FixtureDir() / "ca.crt") + " -out /dev/null");
      EXPECT_EQ(trusted.ExitCode, 0) << trusted.Output;
    }
  }
}

// A P-384 key brings SHA-384 by default, and an explicit digest overrides that in either
// direction. The four cases cover the default, a weaker request on the strong key, and stronger
// requests on the RSA and EC fixtures.
TEST(PadesSign, DigestFollowsTheKeyUnlessOneIsAsked) {
  SKIP_WITHOUT_SIGNING_ORACLES();
  const fs::path dir = tessaly_test::TempDir();
  WriteFile(dir / "in.pdf", OnePage());
  const fs::path p384 = MakePfx(dir, "p384", "-newkey ec -pkeyopt ec_paramgen_curve:P-384");
  ASSERT_FALSE(p384.empty());
  // Here Pfx is a full path, not a fixture kind, because one of the keys is made during the test;
  // that is why the command is not built with SignArgs.
  struct Case {
    std::string Pfx, Extra, Expected;
  };
  for (const Case& c :
       {Case{p384.string(), "", "SHA-384"}, Case{p384.string(), "--digest sha256", "SHA-256"},
        Case{Pfx("signer").string(), "--digest sha384", "SHA-384"},
        Case{Pfx("ec").string(), "--digest sha512", "SHA-512"}}) {
    SCOPED_TRACE(c.Pfx + " " + c.Extra);
    const fs::path out = dir / "out.pdf";
    // All cases share one output name, so the old file is removed to keep a run that writes
    // nothing from being judged by its predecessor's result.
    fs::remove(out);
    ASSERT_EQ(RunCli("sign " + Q(dir / "in.pdf") + " -o " + Q(out) + " --pfx " + ShellQuote(c.Pfx) +
                     " --pfx-password secret --quiet " + c.Extra)
                  .ExitCode,
              0);
    const signing_test::PdfsigVerdict verdict = signing_test::Pdfsig(out);
    EXPECT_EQ(verdict.Valid, 1) << verdict.Output;
    EXPECT_NE(verdict.Output.find("Signing Hash Algorithm: " + c.Expected), std::string::npos)
        << verdict.Output;
  }
  const tessaly_test::CommandResult bad =
      RunCli(SignArgs(dir / "in.pdf", dir / "bad.pdf", "signer", "--digest md5"));
  // An unsupported digest counts as a wrong command line, code 2, in contrast to the 1 expected
  // when a key or a reply turns out to be unusable.
  EXPECT_EQ(bad.ExitCode, 2);
  EXPECT_FALSE(fs::exists(dir / "bad.pdf"));
}

// pdfsig (NSS) checks no RSA-PSS signature in CMS, OpenSSL's own included, so openssl
// is the oracle of this one.
TEST(PadesSign, RsaPssKeySignsWithPssOrIsRefusedWithNoOutput) {
  SKIP_WITHOUT_SIGNING_ORACLES();
  const fs::path dir = tessaly_test::TempDir();
  WriteFile(dir / "in.pdf", OnePage());
  // The key type itself is RSA-PSS, not plain RSA with PSS chosen at signing, so the certificate
  // names the PSS algorithm for the key.
  const fs::path pss = MakePfx(dir, "pss", "-newkey rsa-pss -pkeyopt rsa_keygen_bits:2048");
  ASSERT_FALSE(pss.empty());
  // The output option is left out so that the runs below can add their own target.
  const std::string base =
      "sign " + Q(dir / "in.pdf") + " --pfx " + Q(pss) + " --pfx-password secret --quiet ";
  ASSERT_EQ(RunCli(base + "-o " + Q(dir / "pades.pdf")).ExitCode, 0);
  const fs::path value = WriteParts(dir / "pades.pdf");
  const signing_test::OpensslResult printed =
      Openssl("cms -cmsout -print -inform DER -in " + Q(value));
  // The algorithm name and its mask function must both appear in the CMS; verification alone would
  // not show which padding was declared.
  EXPECT_NE(printed.Output.find("algorithm: rsassaPss"), std::string::npos) << printed.Output;
  EXPECT_NE(printed.Output.find(":mgf1"), std::string::npos);
  const signing_test::OpensslResult verified =
      Openssl("cms -verify -binary -noverify -inform DER -in " + Q(value) + " -content " +
              Q(dir / "pades.pdf.ranges") + " -out /dev/null");
  EXPECT_EQ(verified.ExitCode, 0) << verified.Output;
  const signing_test::PdfsigVerdict verdict = signing_test::Pdfsig(dir / "pades.pdf");
  EXPECT_NE(verdict.Output.find("Signature Type: ETSI.CAdES.detached"), std::string::npos)
      << verdict.Output;
  // Just the type and the count are taken from pdfsig here, not its verdict on validity.
  EXPECT_EQ(verdict.Total, 1);
  // The older forms name plain RSA, which a PSS signature is not: refused, nothing written.
  for (const std::string form : {"sha1", "detached"}) {
    SCOPED_TRACE(form);
    const fs::path out = dir / (form + ".pdf");
    const tessaly_test::CommandResult run = RunCli(base + "--subfilter " + form + " -o " + Q(out));
    EXPECT_EQ(run.ExitCode, 1) << run.Output;
    EXPECT_NE(run.Output.find("RSA-PSS key, which the adbe.pkcs7 forms cannot name"),
              std::string::npos)
        << run.Output;
    EXPECT_FALSE(fs::exists(out));
  }
}

// Uses a well-formed PFX whose Ed25519 key has no support in the signing code, so the failure has
// to come from the check of the key and not from reading the file.
TEST(PadesSign, KeyTheEngineCannotUseIsRefusedBeforeWriting) {
  SKIP_WITHOUT_SIGNING_ORACLES();
  const fs::path dir = tessaly_test::TempDir();
  WriteFile(dir / "in.pdf", OnePage());
  const fs::path ed = MakePfx(dir, "ed25519", "-newkey ed25519");
  // An openssl that cannot make such a certificate is a limit of the test machine, hence a skip
  // and not a failure.
  if (ed.empty()) GTEST_SKIP() << "openssl makes no Ed25519 certificates";
  const tessaly_test::CommandResult run =
      RunCli("sign " + Q(dir / "in.pdf") + " -o " + Q(dir / "out.pdf") + " --pfx " + Q(ed) +
             " --pfx-password secret");
  EXPECT_EQ(run.ExitCode, 1);
  EXPECT_NE(run.Output.find("cannot make a PAdES signature with"), std::string::npos) << run.Output;
  EXPECT_FALSE(fs::exists(dir / "out.pdf"));
  // Standard output gets nothing either.
  const tessaly_test::CommandResult piped =
      RunCli("sign " + Q(dir / "in.pdf") + " -o - --pfx " + Q(ed) +
             " --pfx-password secret 2>/dev/null | wc -c");
  // The error text is dropped and wc counts what reached standard output. The exit code of this
  // pipeline would be that of wc, so it is not checked.
  EXPECT_EQ(std::atoi(piped.Output.c_str()), 0);
}

// Crosses three encryptions with four signature forms, twelve signings in all. The signature must
// remain readable in a document whose other strings are encrypted, which pdfsig and qpdf confirm
// after opening the result with the user password.
TEST(PadesSign, EncryptedSourcesSignInEveryForm) {
  SKIP_WITHOUT_TSA();
  const fs::path dir = tessaly_test::TempDir();
  WriteFile(dir / "plain.pdf", OnePage());
  struct Encryption {
    const char* Name;
    // The options end with the double dash that closes qpdf's encryption group; the file names
    // follow it. qpdf demands --allow-weak-crypto before it writes RC4.
    const char* Qpdf;
  };
  for (const Encryption& e :
       {Encryption{"rc4-128", "--allow-weak-crypto --encrypt u o 128 --use-aes=n --"},
        Encryption{"aes-128", "--encrypt u o 128 --use-aes=y --"},
        Encryption{"aes-256", "--encrypt u o 256 --"}}) {
    const fs::path in = dir / (std::string(e.Name) + ".pdf");
    ASSERT_EQ(tessaly_test::RunCommand("qpdf " + std::string(e.Qpdf) + " " + Q(dir / "plain.pdf") +
                                       " " + Q(in))
                  .ExitCode,
              0);
    // The empty entry is the default PAdES form; the last adds a time stamp to it.
    for (const std::string& form : std::vector<std::string>{
             "--subfilter sha1", "--subfilter detached", "", "--tsa " + Tsa().Url("/ok")}) {
      SCOPED_TRACE(std::string(e.Name) + " " + form);
      const fs::path out = dir / "out.pdf";
      // The same output name serves all twelve runs, so a leftover must not stand in for a missing
      // result.
      fs::remove(out);
      const tessaly_test::CommandResult run =
          RunCli(SignArgs(in, out, "chain", "--password u " + form));
      ASSERT_EQ(run.ExitCode, 0) << run.Output;
      const signing_test::PdfsigVerdict verdict = signing_test::Pdfsig(out, "u");
      EXPECT_EQ(verdict.Valid, 1) << verdict.Output;
      EXPECT_EQ(verdict.Total, 1) << verdict.Output;
      EXPECT_EQ(signing_test::QpdfCheck(out, "u"), 0);
    }
  }
}

// A signature time stamp covers the signer's signature value, not the document. The test pulls
// both out of the written file and lets openssl ts compare them, once over plain RSA, once over
// EC, and once through the path that asks for a user name and password.
TEST(PadesTimestamp, TokenOverTheSignatureValueVerifies) {
  SKIP_WITHOUT_TSA();
  const fs::path dir = tessaly_test::TempDir();
  WriteFile(dir / "in.pdf", OnePage());
  WriteFile(dir / "tsa-password", "pass\n");
  struct Case {
    std::string Kind, Extra;
  };
  for (const Case& c :
       {Case{"signer", "--tsa " + Tsa().Url("/ok")}, Case{"ec", "--tsa " + Tsa().Url("/ok")},
        Case{"chain", "--tsa " + Tsa().Url("/auth") + " --tsa-user stamp --tsa-password-file " +
                          Q(dir / "tsa-password")}}) {
    SCOPED_TRACE(c.Kind + " " + c.Extra);
    const fs::path out = dir / (c.Kind + ".pdf");
    const tessaly_test::CommandResult run = RunCli(SignArgs(dir / "in.pdf", out, c.Kind, c.Extra));
    ASSERT_EQ(run.ExitCode, 0) << run.Output;
    const signing_test::PdfsigVerdict verdict = signing_test::Pdfsig(out);
    EXPECT_EQ(verdict.Valid, 1) << verdict.Output;
    EXPECT_EQ(verdict.Total, 1) << verdict.Output;
    // Chains the helpers: the last value is cut from the PDF and saved, then parsed again for its
    // signer and token.
    const StampParts stamp = StampOf(ReadFile(WriteParts(out)));
    ASSERT_FALSE(stamp.Token.empty());
    WriteFile(dir / "token.der", stamp.Token);
    WriteFile(dir / "signature-value", stamp.SignatureValue);
    // The -token_in option tells openssl that the input is a bare token and not a full reply. The
    // CA is the trust anchor, and the authority's own certificate is offered as an untrusted
    // helper.
    const signing_test::OpensslResult verified =
        Openssl("ts -verify -data " + Q(dir / "signature-value") + " -in " + Q(dir / "token.der") +
                " -token_in -CAfile " + Q(Tsa().Dir() / "tsa-ca.crt") + " -untrusted " +
                Q(Tsa().Dir() / "tsa.crt"));
    EXPECT_EQ(verified.ExitCode, 0) << verified.Output;
    EXPECT_NE(verified.Output.find("Verification: OK"), std::string::npos) << verified.Output;
  }
}

// Each case names a way the authority can fail or be refused, and the message that must say so.
// All must end with exit code 1, a note that nothing was written, and no output file.
TEST(PadesTimestamp, UnusableRepliesFailClearlyWithNoOutput) {
  SKIP_WITHOUT_TSA();
  const fs::path dir = tessaly_test::TempDir();
  WriteFile(dir / "in.pdf", OnePage());
  struct Case {
    // Can hold more than the URL: the hanging case appends its shorter timeout, so the text is
    // pasted into the command without quoting.
    std::string Tsa, Expected;
  };
  for (const Case& c :
       {Case{Tsa().Url("/damaged"), "it is no time-stamp response"},
        Case{Tsa().Url("/imprint"), "over other data than the signature"},
        Case{Tsa().Url("/nonce"), "its nonce is not the request's"},
        Case{Tsa().Url("/hang") + " --tsa-timeout 2", "did not answer within 2 seconds"},
        Case{Tsa().Url("/auth"), "refused the user name or password"},
        // Refused before any connection is tried.
        Case{"http://192.0.2.1/tsa", "must be reached over https"},
        Case{"ftp://127.0.0.1/tsa", "must start with https://"}}) {
    SCOPED_TRACE(c.Tsa);
    // Both targets are tried because a file and standard output could differ in when the first
    // byte is written.
    for (const std::string output : {"file", "-"}) {
      const fs::path out = dir / "out.pdf";
      const std::string target = output == "-" ? "-" : Q(out);
      // The order of the redirections matters: errors go to the captured stream first, then normal
      // output is discarded, so Output holds the messages and not PDF bytes.
      const tessaly_test::CommandResult run = RunCli(
          "sign " + Q(dir / "in.pdf") + " -o " + target + " --pfx " + Q(Pfx("signer")) +
          " --pfx-password secret --tsa " + c.Tsa + (output == "-" ? " 2>&1 >/dev/null" : ""));
      EXPECT_EQ(run.ExitCode, 1) << run.Output;
      EXPECT_NE(run.Output.find(c.Expected), std::string::npos) << run.Output;
      EXPECT_NE(run.Output.find("nothing was written"), std::string::npos) << run.Output;
      EXPECT_FALSE(fs::exists(out));
    }
  }
  // A time stamp belongs to the PAdES form only.
  EXPECT_EQ(RunCli(SignArgs(dir / "in.pdf", dir / "out.pdf", "signer",
                            "--subfilter sha1 --tsa " + Tsa().Url("/ok")))
                .ExitCode,
            2);
}

// Signs with --ltv and then inspects the document security store: its certificates, CRLs and OCSP
// responses are extracted with mutool and verified by openssl. The three cases fetch the data,
// supply it by option with fetching turned off, and combine both on an encrypted source.
TEST(PadesLongTerm, SecurityStoreHoldsTheChainsAndCrlsThatVerify) {
  SKIP_WITHOUT_TSA();
  if (!tessaly_test::HaveTool("mutool")) GTEST_SKIP() << "mutool missing";
  const fs::path dir = tessaly_test::TempDir();
  WriteFile(dir / "plain.pdf", OnePage());
  // qpdf makes the encrypted source once; the last case opens it with the user password.
  ASSERT_TRUE(EncryptWithAes256(dir / "plain.pdf", dir / "aes.pdf"));
  const fs::path givenCrl = FixtureCaCrl(dir);
  ASSERT_FALSE(givenCrl.empty());
  // An OCSP response about the authority's certificate, fetched by openssl's own client.
  const fs::path givenOcsp = dir / "tsa.ocsp";
  // A stored response cannot answer a fresh nonce, so the request carries none, and the check of
  // the stored response below passes -no_nonce as well.
  ASSERT_EQ(Openssl("ocsp -issuer " + Q(Tsa().Dir() / "tsa-ca.crt") + " -cert " +
                    Q(Tsa().Dir() / "tsa.crt") + " -url " + Tsa().Url("/ocsp") +
                    " -no_nonce -respout " + Q(givenOcsp))
                .ExitCode,
            0);
  struct Case {
    std::string Name, Source, Password, Extra;
    size_t Certificates;  // the signer's chain and the authority's
    // The order counts: CRL number i in the store is verified against issuer number i. In the
    // combined case the given list comes first and the fetched one second.
    std::vector<fs::path> CrlIssuers;
    size_t Ocsps;  // responses about the authority's certificate
  };
  const fs::path tsaCa = Tsa().Dir() / "tsa-ca.crt", fixtureCa = FixtureDir() / "ca.crt";
  // Two certificates are the signer and its root; a time stamp adds the authority and its CA,
  // making four. The given case has no stamp, so it stays at two even though its OCSP response
  // concerns the authority.
  for (const Case& c : {
           // The authority's certificate names its CRL and OCSP responder on the test
           // server: both fetched.
           Case{"fetched", "plain.pdf", "", "--tsa " + Tsa().Url("/ok"), 4, {tsaCa}, 1},
           Case{"given",
                "plain.pdf",
                "",
                "--no-fetch --crl " + Q(givenCrl) + " --ocsp-response " + Q(givenOcsp),
                2,
                {fixtureCa},
                1},
           Case{"both, encrypted",
                "aes.pdf",
                "u",
                "--password u --tsa " + Tsa().Url("/ok") + " --crl " + Q(givenCrl),
                4,
                {fixtureCa, tsaCa},
                1},
       }) {
    SCOPED_TRACE(c.Name);
    const fs::path out = dir / "out.pdf";
    fs::remove(out);
    const tessaly_test::CommandResult run =
        RunCli(SignArgs(dir / c.Source, out, "chain", "--ltv " + c.Extra));
    ASSERT_EQ(run.ExitCode, 0) << run.Output;
    // The store is an update after the signature, which stays valid for what it signed.
    const signing_test::PdfsigVerdict verdict = signing_test::Pdfsig(out, c.Password);
    EXPECT_EQ(verdict.Valid, 1) << verdict.Output;
    EXPECT_EQ(signing_test::QpdfCheck(out, c.Password), 0);
    // The path names the array itself, so the numbers returned are those of the certificate
    // streams.
    const std::vector<int> certificates = MutoolRefs(out, "trailer/Root/DSS/Certs", c.Password);
    EXPECT_EQ(certificates.size(), c.Certificates);
    std::string subjects;
    // The subjects are gathered into one string because the test asks for the presence of both
    // names and not for their order.
    for (int num : certificates) {
      MutoolStream(out, num, dir / "cert.der", c.Password);
      subjects +=
          Openssl("x509 -inform DER -in " + Q(dir / "cert.der") + " -noout -subject").Output;
    }
    EXPECT_NE(subjects.find("Test Leaf Signer"), std::string::npos) << subjects;
    EXPECT_NE(subjects.find("Test Root CA"), std::string::npos) << subjects;
    const std::vector<int> crls = MutoolRefs(out, "trailer/Root/DSS/CRLs", c.Password);
    // This must stop the test on a mismatch, as the loop uses the same index for the list of
    // issuers.
    ASSERT_EQ(crls.size(), c.CrlIssuers.size());
    for (size_t i = 0; i < crls.size(); ++i) {
      MutoolStream(out, crls[i], dir / "crl.der", c.Password);
      const signing_test::OpensslResult verified =
          Openssl("crl -inform DER -in " + Q(dir / "crl.der") + " -CAfile " + Q(c.CrlIssuers[i]) +
                  " -noout");
      // The printed verdict is compared instead of the exit code, so a list that is readable but
      // signed by another CA is caught.
      EXPECT_NE(verified.Output.find("verify OK"), std::string::npos) << verified.Output;
    }
    const std::vector<int> ocsps = MutoolRefs(out, "trailer/Root/DSS/OCSPs", c.Password);
    ASSERT_EQ(ocsps.size(), c.Ocsps);
    for (int num : ocsps) {
      MutoolStream(out, num, dir / "ocsp.der", c.Password);
      const signing_test::OpensslResult checked =
          Openssl("ocsp -respin " + Q(dir / "ocsp.der") + " -CAfile " + Q(tsaCa) + " -issuer " +
                  Q(tsaCa) + " -cert " + Q(Tsa().Dir() / "tsa.crt") + " -no_nonce");
      // Two separate facts are checked: the response's signature leads to the authority's CA, and
      // the status it gives for the certificate is good. openssl prints that status after the path
      // passed with -cert.
      EXPECT_NE(checked.Output.find("Response verify OK"), std::string::npos) << checked.Output;
      EXPECT_NE(checked.Output.find("tsa.crt: good"), std::string::npos) << checked.Output;
    }
    // The signature's /VRI entry lists the same data.
    const tessaly_test::CommandResult vri =
        tessaly_test::RunCommand("mutool show" + std::string(c.Password.empty() ? "" : " -p u") +
                                 " " + Q(out) + " trailer/Root/DSS/VRI");
    EXPECT_NE(vri.Output.find("/Cert"), std::string::npos) << vri.Output;
    EXPECT_NE(vri.Output.find("/CRL"), std::string::npos) << vri.Output;
  }
  // A file that is no CRL: a clear message and nothing written.
  WriteFile(dir / "bad.crl", "no list");
  const tessaly_test::CommandResult bad = RunCli(
      SignArgs(dir / "plain.pdf", dir / "bad.pdf", "chain", "--ltv --crl " + Q(dir / "bad.crl")));
  // Supplying a wrong file counts as a failed signing, code 1, as with an unusable key or reply.
  EXPECT_EQ(bad.ExitCode, 1);
  EXPECT_NE(bad.Output.find("is no certificate revocation list"), std::string::npos) << bad.Output;
  EXPECT_FALSE(fs::exists(dir / "bad.pdf"));
}

// Adds a document time stamp to a signed, a signed and encrypted, and an unsigned file. Unlike a
// signature time stamp, its token covers the file's byte ranges, so it also covers the earlier
// signature and the validation data stored with it.
TEST(PadesDocumentTimestamp, StampVerifiesAndEarlierSignatureStaysValid) {
  SKIP_WITHOUT_TSA();
  if (!tessaly_test::HaveTool("mutool")) GTEST_SKIP() << "mutool missing";
  const fs::path dir = tessaly_test::TempDir();
  WriteFile(dir / "plain.pdf", OnePage());
  ASSERT_TRUE(EncryptWithAes256(dir / "plain.pdf", dir / "aes.pdf"));
  struct Case {
    std::string Name, Source, Password;
    // Decides whether the source is signed first, and with that the expected numbers of
    // signatures, certificates and CRLs.
    bool Signed;
  };
  for (const Case& c :
       {Case{"signed", "plain.pdf", "", true}, Case{"signed, encrypted", "aes.pdf", "u", true},
        Case{"unsigned", "plain.pdf", "", false}}) {
    SCOPED_TRACE(c.Name);
    const std::string password = c.Password.empty() ? "" : " --password " + c.Password;
    fs::path in = dir / c.Source;
    // The first signature carries a time stamp of its own, which is why the authority's chain is
    // expected in the store later.
    if (c.Signed) {
      ASSERT_EQ(
          RunCli(SignArgs(in, dir / "signed.pdf", "chain", "--tsa " + Tsa().Url("/ok") + password))
              .ExitCode,
          0);
      in = dir / "signed.pdf";
    }
    const fs::path out = dir / "stamped.pdf";
    fs::remove(out);
    const tessaly_test::CommandResult run =
        RunCli("timestamp " + Q(in) + " -o " + Q(out) + " --tsa " + Tsa().Url("/ok") + password);
    ASSERT_EQ(run.ExitCode, 0) << run.Output;
    // The command runs without --quiet here because its output has to name the new field.
    EXPECT_NE(run.Output.find("Timestamp1"), std::string::npos) << run.Output;
    EXPECT_EQ(signing_test::QpdfCheck(out, c.Password), 0);
    const std::string bytes = ReadFile(out);
    EXPECT_NE(bytes.find("/DocTimeStamp"), std::string::npos);
    EXPECT_NE(bytes.find("/ETSI.RFC3161"), std::string::npos);
    // The token is over the stamp's byte ranges, which reach the end of the file.
    EXPECT_EQ(signing_test::RangesProblem(bytes), "");
    // WriteParts takes the last byte range in the file, which is the stamp's. Its value is the
    // token itself, so no CMS attribute has to be unpacked as in the signature case.
    const fs::path token = WriteParts(out);
    const signing_test::OpensslResult verified =
        Openssl("ts -verify -data " + Q(out.string() + ".ranges") + " -in " + Q(token) +
                " -token_in -CAfile " + Q(Tsa().Dir() / "tsa-ca.crt") + " -untrusted " +
                Q(Tsa().Dir() / "tsa.crt"));
    EXPECT_NE(verified.Output.find("Verification: OK"), std::string::npos) << verified.Output;
    const signing_test::PdfsigVerdict verdict = signing_test::Pdfsig(out, c.Password);
    // pdfsig lists the stamp as a signature but does not count it as valid in this tally: a signed
    // file gives two listed and one valid, an unsigned one gives one and none.
    EXPECT_EQ(verdict.Signatures, c.Signed ? 2 : 1) << verdict.Output;
    EXPECT_EQ(verdict.Valid, c.Signed ? 1 : 0) << verdict.Output;
    // The store the stamp covers holds the signature's chains and the authority's CRL.
    const std::vector<int> certificates = MutoolRefs(out, "trailer/Root/DSS/Certs", c.Password);
    const std::vector<int> crls = MutoolRefs(out, "trailer/Root/DSS/CRLs", c.Password);
    // The four are the signer, its root, the authority and the authority's CA. Stamping an
    // unsigned file stores nothing, so both lists come back empty.
    EXPECT_EQ(certificates.size(), c.Signed ? 4u : 0u);
    ASSERT_EQ(crls.size(), c.Signed ? 1u : 0u);
    // Just the signed cases have an element 0 to read; the assertion on the size above protects
    // this access.
    if (c.Signed) {
      MutoolStream(out, crls[0], dir / "crl.der", c.Password);
      EXPECT_NE(Openssl("crl -inform DER -in " + Q(dir / "crl.der") + " -CAfile " +
                        Q(Tsa().Dir() / "tsa-ca.crt") + " -noout")
                    .Output.find("verify OK"),
                std::string::npos);
    }
  }
  // A reply that does not fit the request leaves nothing behind.
  const tessaly_test::CommandResult bad =
      RunCli("timestamp " + Q(dir / "plain.pdf") + " -o " + Q(dir / "bad.pdf") + " --tsa " +
             Tsa().Url("/nonce"));
  EXPECT_EQ(bad.ExitCode, 1);
  // The word alone is looked for, so the exact wording of the message may change.
  EXPECT_NE(bad.Output.find("nonce"), std::string::npos) << bad.Output;
  EXPECT_FALSE(fs::exists(dir / "bad.pdf"));
  // A time stamp cannot be made without an authority, so leaving out --tsa is a command line error
  // with code 2.
  EXPECT_EQ(RunCli("timestamp " + Q(dir / "plain.pdf") + " -o " + Q(dir / "bad.pdf")).ExitCode, 2);
}

}  // namespace
