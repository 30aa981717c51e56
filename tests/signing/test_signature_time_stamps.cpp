// Time stamps: a signature time stamp (an unsigned attribute of the signer) and a document
// time stamp (ETSI.RFC3161), each made by `openssl ts` with a time stamp authority
// certified at test time by the fixtures' CA. Both are verified (imprint, signature,
// the authority's chain and purpose), their times shown, and a stamp over other data fails.
#include <gtest/gtest.h>
#include <openssl/cms.h>
#include <openssl/err.h>

#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "SignedUpdates.h"
#include "SigningFixtures.h"
#include "TestSupport.h"

namespace {

namespace fs = std::filesystem;
using namespace signed_updates;
using signing_test::FixtureDir;
using tessaly_test::ShellQuote;

bool Has(const std::string& text, const std::string& what) {
  return text.find(what) != std::string::npos;
}
// The openssl and CLI helpers take one command line that a shell splits, so a path has to be
// quoted before it is joined in.
std::string Quoted(const fs::path& path) { return ShellQuote(path.string()); }

// The authority's key, certificate (signed by the fixtures' CA, time stamping only) and
// the configuration of `openssl ts -reply`, made once.
const fs::path& AuthorityDir() {
  // The authority is made on the first call and shared by the later ones. A failure is kept as
  // well: the path then stays empty for the whole run, which is why the tests assert that it is
  // not empty before they ask for a token.
  static const fs::path dir = [] {
    const fs::path d = tessaly_test::TempDir();
    // A time stamp signer must carry the time stamping purpose as its sole extended key usage,
    // marked critical. Without that, `openssl ts` refuses the certificate as a signer.
    tessaly_test::WriteFile(d / "ext.cnf",
                            "extendedKeyUsage = critical,timeStamping\n"
                            "keyUsage = critical,digitalSignature\nbasicConstraints = CA:FALSE\n");
    // `openssl ts` reads the serial number of the next token from this file and writes back the
    // following one, so tokens from the one authority get different serials.
    tessaly_test::WriteFile(d / "serial", "01\n");
    // The query names no policy, so the reply takes default_policy. The digests entry has to
    // include the hash used by the query in TokenOver, SHA-256, or the request is rejected.
    tessaly_test::WriteFile(d / "ts.cnf",
                            "[tsa]\ndefault_tsa = t\n[t]\nserial = " + (d / "serial").string() +
                                "\nsigner_digest = sha256\ndefault_policy = 1.2.3.4.1\n"
                                "digests = sha256\naccuracy = secs:1\ness_cert_id_alg = sha256\n");
    // The steps are joined with && because the second one reads the request written by the first.
    // The backslash keeps the space of the name inside one shell argument. The resulting subject,
    // CN=Test TSA, is what the document time stamp case looks for in the output.
    const bool made =
        signing_test::Openssl("req -new -newkey rsa:2048 -nodes -keyout " + Quoted(d / "tsa.key") +
                              " -out " + Quoted(d / "tsa.csr") + " -subj /CN=Test\\ TSA")
                .ExitCode == 0 &&
        signing_test::Openssl("x509 -req -in " + Quoted(d / "tsa.csr") + " -CA " +
                              Quoted(FixtureDir() / "ca.crt") + " -CAkey " +
                              Quoted(FixtureDir() / "ca.key") + " -set_serial 4242 -days 30 -out " +
                              Quoted(d / "tsa.crt") + " -extfile " + Quoted(d / "ext.cnf"))
                .ExitCode == 0;
    return made ? d : fs::path();
  }();
  return dir;
}

// A time stamp token (DER) over the bytes of `data`.
std::string TokenOver(const fs::path& data) {
  const fs::path d = AuthorityDir();
  // Both files lie beside the data under fixed names, so a second call in the same directory
  // overwrites the first call's query and token.
  const fs::path query = data.parent_path() / "q.tsq", token = data.parent_path() / "token.der";
  // The query holds just the SHA-256 digest of the data. With -cert it asks the authority to put
  // its certificate into the token, which lets a verifier build the chain from the token itself.
  if (signing_test::Openssl("ts -query -data " + Quoted(data) + " -sha256 -cert -out " +
                            Quoted(query))
          .ExitCode != 0)
    return {};
  // With -token_out the bare token is written, a CMS structure, instead of the whole response with
  // its status. The bare token is the form that both the signer's attribute and an ETSI.RFC3161
  // signature field hold.
  if (signing_test::Openssl("ts -reply -config " + Quoted(d / "ts.cnf") + " -queryfile " +
                            Quoted(query) + " -signer " + Quoted(d / "tsa.crt") + " -inkey " +
                            Quoted(d / "tsa.key") + " -token_out -out " + Quoted(token))
          .ExitCode != 0)
    return {};
  return tessaly_test::ReadFile(token);
}

// A CMS signature over `ranges` with a signature time stamp over its value (or, with
// `overOtherData`, over bytes that are not its value).
std::string StampedSignature(const fs::path& ranges, bool overOtherData, const std::string& der) {
  // d2i_CMS_ContentInfo moves the pointer it is given past the parsed bytes, so it gets a cursor
  // of its own.
  const unsigned char* cursor = reinterpret_cast<const unsigned char*>(der.data());
  CMS_ContentInfo* message = d2i_CMS_ContentInfo(nullptr, &cursor, long(der.size()));
  // Empty or unreadable DER ends here, so a failed signing step passes through as an empty string
  // and the test's assertion on the finished file reports it.
  if (!message) return {};
  // The signer and its value belong to the message (get0), so they are not freed here and must not
  // be used after the message is freed.
  CMS_SignerInfo* signer = sk_CMS_SignerInfo_value(CMS_get0_SignerInfos(message), 0);
  const ASN1_OCTET_STRING* value = CMS_SignerInfo_get0_signature(signer);
  const fs::path stamped = ranges.parent_path() / "signature-value";
  // A signature time stamp covers the octets of the signature value, not the document. With
  // `overOtherData` the token is still well formed and properly signed, but its imprint is that of
  // the ten bytes "other data", so just the comparison with the value can fail.
  tessaly_test::WriteFile(
      stamped, overOtherData
                   ? std::string("other data")
                   : std::string(reinterpret_cast<const char*>(ASN1_STRING_get0_data(value)),
                                 size_t(ASN1_STRING_length(value))));
  const std::string token = TokenOver(stamped);
  std::string out;
  // An unsigned attribute lies outside what the signer signed, so adding it afterwards leaves the
  // signature value intact. The token is already a complete DER sequence and goes in as it is. If
  // there is no token or the call fails, `out` stays empty.
  if (!token.empty() &&
      CMS_unsigned_add1_attr_by_NID(signer, NID_id_smime_aa_timeStampToken, V_ASN1_SEQUENCE,
                                    token.data(), int(token.size())) == 1) {
    // Given a null pointer, i2d allocates the buffer itself, so it has to be released with
    // OPENSSL_free, which accepts null if the encoding failed.
    unsigned char* bytes = nullptr;
    const int length = i2d_CMS_ContentInfo(message, &bytes);
    if (length > 0) out.assign(reinterpret_cast<char*>(bytes), size_t(length));
    OPENSSL_free(bytes);
  }
  CMS_ContentInfo_free(message);
  // Errors left by a failed OpenSSL call would otherwise stay in this thread's queue and could be
  // taken for errors of a later call.
  ERR_clear_error();
  return out;
}

std::string StampedSignature(const fs::path& ranges, bool overOtherData) {
  return StampedSignature(ranges, overOtherData, CmsSignature(ranges));
}

// A signature already made into the file `value`, time-stamped.
std::string StampedSignature(const fs::path& value, const fs::path& ranges, bool overOtherData) {
  // `ranges` is not read on this path. It just names the directory that receives the signature
  // value, the query and the token.
  return StampedSignature(ranges, overOtherData, tessaly_test::ReadFile(value));
}

std::string BaseDocument() {
  return tessaly_test::BuildPdf({"<< /Type /Catalog /Pages 2 0 R /AcroForm 4 0 R >>",
                                 "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                                 "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] >>",
                                 "<< /Fields [] >>"});
}

TEST(SignatureTimeStamps, SignatureAndDocumentTimeStampsAreVerified) {
  SKIP_WITHOUT_FIXTURES();
  ASSERT_FALSE(AuthorityDir().empty());
  // SignInUpdate adds its field to object 9's /Fields: the base's form is object 4 here.
  std::string base = BaseDocument();
  // The update adds a form as object 9 and redefines object 1 to point to it. The later definition
  // of an object wins, so the form in object 4 is no longer reached from the catalog.
  base = AppendUpdate(
      base, {{9, "<< /Fields [] >>"}, {1, "<< /Type /Catalog /Pages 2 0 R /AcroForm 9 0 R >>"}});
  const std::string head = "/Type /Sig /Filter /Adobe.PPKLite /SubFilter /ETSI.CAdES.detached";
  // The callback gets the path of a file with the bytes to be signed and returns the DER for the
  // signature field, or an empty string on failure.
  const std::string stamped = SignInUpdate(
      base, "Stamped", head, [](const fs::path& r) { return StampedSignature(r, false); });
  const std::string wrongStamp = SignInUpdate(
      base, "Stamped", head, [](const fs::path& r) { return StampedSignature(r, true); });
  const std::string plain = SignInUpdate(base, "Plain", head, CmsSignature);
  // The stamp is a second update on top of `plain`, so it also covers the first signature, and the
  // output counts it as number 2. TokenOver serves directly as the callback, because here the
  // imprint is taken over the byte ranges themselves.
  const std::string docStamp =
      SignInUpdate(plain, "Archive", "/Type /DocTimeStamp /SubFilter /ETSI.RFC3161", TokenOver);
  ASSERT_FALSE(stamped.empty());
  ASSERT_FALSE(wrongStamp.empty());
  ASSERT_FALSE(docStamp.empty());
  std::string docStampChanged = docStamp;
  // The first match lies in the base revision, whose catalog later updates replace, so the
  // document still opens through the newer one. Overwriting one character keeps the length, and
  // with it the offsets and byte ranges.
  docStampChanged[docStampChanged.find("/Type /Catalog")] = ' ';  // a byte the time stamp covers
  // The authority's certificate is issued by the fixtures' CA, so ca.crt is the anchor for the
  // time stamps. Leaving out the system store makes the result independent of the machine.
  const std::string anchors = " --no-system-trust --trust " + Quoted(FixtureDir() / "signer.crt") +
                              " --trust " + Quoted(FixtureDir() / "ca.crt");
  struct Case {
    const char* Name;
    std::string Bytes;
    int Exit;
    std::vector<std::string> Words;
  };
  const std::vector<Case> cases = {
      {"a signature time stamp",
       stamped,
       0,
       {" (verifies)\n", "(the time stamp's time)", "verdict: valid"}},
      {"a signature time stamp over other data",
       wrongStamp,
       1,
       {"(DOES NOT VERIFY): the time stamp is not over this signature's value",
        "FAILS: the time stamp does not verify"}},
      {"a document time stamp",
       docStamp,
       0,
       {"validation data: a document time stamp in the field \"Archive\" (permitted)",
        "document time stamp 2 of", "signer: CN=Test TSA",
        "trust: trusted (anchor: O=PDF Engine Fixtures, CN=Test Root CA)"}},
      {"a document time stamp over changed bytes", docStampChanged, 1, {"digest: DOES NOT MATCH"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    const fs::path path = tessaly_test::TempDir() / "stamped.pdf";
    tessaly_test::WriteFile(path, c.Bytes);
    const tessaly_test::CommandResult run =
        tessaly_test::RunCli("verify" + anchors + " " + Quoted(path));
    EXPECT_EQ(run.ExitCode, c.Exit) << run.Output;
    for (const std::string& words : c.Words)
      EXPECT_TRUE(Has(run.Output, words)) << words << "\n" << run.Output;
    const tessaly_test::CommandResult json =
        tessaly_test::RunCli("verify --json" + anchors + " " + Quoted(path));
    // This holds in the failing cases too: a stamp that does not verify is still reported as
    // present.
    EXPECT_TRUE(Has(json.Output, "\"time_stamp\": {\"present\": true")) << json.Output;
  }
}

// A CRL of the test CA that revokes the fixtures' leaf at `when` (seconds from now), made by
// `openssl ca` from an index written here.
std::string CrlRevokingTheLeafAt(long when) {
  const fs::path dir = tessaly_test::TempDir();
  // openssl prints the serial as serial= followed by upper-case hex digits, the same form in which
  // the index lists it.
  const std::string serial = LastMatch(
      signing_test::Openssl("x509 -noout -serial -in " + Quoted(FixtureDir() / "leaf.crt")).Output,
      "serial=([0-9A-F]+)");
  const std::time_t at = std::time(nullptr) + when;
  std::tm parts{};
  gmtime_r(&at, &parts);
  char date[32];
  // The index wants UTC times as two-digit year, month, day, hour, minute, second and Z: 3:04:05
  // on 2 January 2030 becomes 300102030405Z.
  std::strftime(date, sizeof date, "%y%m%d%H%M%SZ", &parts);
  // The columns are separated by tabs: status (R for revoked), expiry, revocation time, serial,
  // file name and subject. The line is written by hand because `openssl ca -revoke` would record
  // the present moment, and the test needs a time before or after the stamp.
  tessaly_test::WriteFile(dir / "index.txt", "R\t491231235959Z\t" + std::string(date) + "\t" +
                                                 serial + "\tunknown\t/CN=Test Leaf Signer\n");
  tessaly_test::WriteFile(dir / "crlnumber", "01\n");
  tessaly_test::WriteFile(dir / "ca.cnf",
                          "[ca]\ndefault_ca = d\n[d]\ndatabase = " + (dir / "index.txt").string() +
                              "\ncrlnumber = " + (dir / "crlnumber").string() +
                              "\ndefault_md = sha256\ndefault_crl_days = 30\n");
  // The CRL comes out as PEM, while the document security store holds DER, hence the second
  // command.
  if (signing_test::Openssl(
          "ca -config " + Quoted(dir / "ca.cnf") + " -keyfile " + Quoted(FixtureDir() / "ca.key") +
          " -cert " + Quoted(FixtureDir() / "ca.crt") + " -gencrl -out " + Quoted(dir / "crl.pem"))
              .ExitCode != 0 ||
      signing_test::Openssl("crl -in " + Quoted(dir / "crl.pem") + " -outform DER -out " +
                            Quoted(dir / "crl.der"))
              .ExitCode != 0)
    return {};
  return tessaly_test::ReadFile(dir / "crl.der");
}

// With a verified time stamp, a revocation after the stamped time leaves the signature
// standing; a revocation before it does not. The CRL comes in a later validation update.
TEST(SignatureTimeStamps, ARevocationAfterTheStampedTimeLeavesTheSignatureStanding) {
  SKIP_WITHOUT_FIXTURES();
  ASSERT_FALSE(AuthorityDir().empty());
  std::string base = BaseDocument();
  base = AppendUpdate(
      base, {{9, "<< /Fields [] >>"}, {1, "<< /Type /Catalog /Pages 2 0 R /AcroForm 9 0 R >>"}});
  const std::string byLeaf = SignInUpdate(
      base, "Leaf", "/Type /Sig /Filter /Adobe.PPKLite /SubFilter /ETSI.CAdES.detached",
      [](const fs::path& ranges) {
        const fs::path value = ranges.parent_path() / "leaf-value";
        // With -binary the bytes are signed without any change of line endings, which would alter
        // the digest. The content is left out of the result, as a detached signature needs, and
        // -certfile adds the CA certificate to it.
        if (signing_test::Openssl("cms -sign -binary -outform DER -md sha256 -nosmimecap -in " +
                                  Quoted(ranges) + " -out " + Quoted(value) + " -signer " +
                                  Quoted(FixtureDir() / "leaf.crt") + " -inkey " +
                                  Quoted(FixtureDir() / "leaf.key") + " -certfile " +
                                  Quoted(FixtureDir() / "ca.crt"))
                .ExitCode != 0)
          return std::string();
        return StampedSignature(value, ranges, false);
      });
  ASSERT_FALSE(byLeaf.empty());
  // The stamp is made at about the present time. With 3600 the leaf is revoked an hour after it
  // and the expected exit code is 0; with -3600 it is revoked an hour before and the code is 1.
  // The hour is far more than the seconds that the test needs.
  for (const long when : {3600L, -3600L}) {
    SCOPED_TRACE(when);
    const std::string crl = CrlRevokingTheLeafAt(when);
    ASSERT_FALSE(crl.empty());
    // Two new objects follow the existing ones: if the next free number is 12, the store is object
    // 12 and the CRL stream object 13. The new catalog replaces the old one as a whole, so it has
    // to repeat /AcroForm, or the signature field would no longer be reachable.
    const int store = NextNumber(byLeaf);
    const std::string withCrl =
        AppendUpdate(byLeaf, {{1, "<< /Type /Catalog /Pages 2 0 R /AcroForm 9 0 R /DSS " +
                                      std::to_string(store) + " 0 R >>"},
                              {store, "<< /CRLs [" + std::to_string(store + 1) + " 0 R] >>"},
                              {store + 1, Stream("", crl)}});
    const fs::path path = tessaly_test::TempDir() / "revoked.pdf";
    tessaly_test::WriteFile(path, withCrl);
    const tessaly_test::CommandResult run = tessaly_test::RunCli(
        "verify --no-system-trust --trust " + Quoted(FixtureDir() / "ca.crt") + " " + Quoted(path));
    EXPECT_EQ(run.ExitCode, when > 0 ? 0 : 1) << run.Output;
    EXPECT_TRUE(
        Has(run.Output, when > 0 ? "after the time-stamped signing time" : "trust: REVOKED since"))
        << run.Output;
  }
}

}  // namespace
