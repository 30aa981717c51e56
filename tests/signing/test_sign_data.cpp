// Signatures made with a certificate file, judged by openssl: they verify over the data
// (detached) or carry exactly the data (embedded digest), name SHA-1, hold the signing
// certificate as their only certificate and have no signed attributes.
#include <gtest/gtest.h>

#include <filesystem>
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
using tessaly::TRaruzUDIPFXFile;
using tessaly_test::ShellQuote;

// The search resumes one character after the last hit, so overlapping matches count too. Callers
// pass fixed, non-empty text.
size_t Count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// Data with every byte value, line ends and NULs, so a text-mode signer would differ.
std::string BinaryData(size_t size) {
  std::string data(size, '\0');
  // The term i / 7 shifts the pattern every seven bytes, so it does not simply repeat after 256.
  // Byte 7, for example, is (917 + 1) & 0xFF = 150. The result depends on the size alone, so a
  // failure can be repeated.
  for (size_t i = 0; i < size; ++i) data[i] = char((i * 131 + i / 7) & 0xFF);
  return data;
}

// Signs with each key and form, lets openssl verify the signature and name the signer, reads the
// printed structure, and then changes one bit to show that the same command can fail.
TEST(SignData, OpensslVerifiesEachFormForRsaAndEcKeys) {
  SKIP_WITHOUT_FIXTURES();
  struct Case {
    const char* File;
    // The certificate that openssl must find as the signer. For chain.pfx this is the leaf and not
    // the authority above it.
    const char* Certificate;
    const char* SubFilter;
    const char* SignatureAlgorithm;  // as openssl prints it
  };
  const std::vector<Case> cases = {
      {"signer.pfx", "signer.crt", "adbe.pkcs7.sha1", "sha1WithRSAEncryption"},
      {"signer.pfx", "signer.crt", "adbe.pkcs7.detached", "rsaEncryption"},
      {"ec.pfx", "ec.crt", "adbe.pkcs7.sha1", "ecdsa-with-SHA1"},
      {"ec.pfx", "ec.crt", "adbe.pkcs7.detached", "ecdsa-with-SHA1"},
      {"chain.pfx", "leaf.crt", "adbe.pkcs7.sha1", "sha1WithRSAEncryption"},
      {"chain.pfx", "leaf.crt", "adbe.pkcs7.detached", "rsaEncryption"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.File) + " " + c.SubFilter);
    const bool detached = std::string(c.SubFilter) == "adbe.pkcs7.detached";
    // The embedded form signs the 20-byte digest of the signed ranges; the detached one
    // the ranges themselves.
    const std::string data = detached ? BinaryData(70001) : std::string("12345678901234567890");
    TRaruzUDIPFXFile pfx;
    ASSERT_EQ(pfx.Open((FixtureDir() / c.File).string(), u"secret", false), tessaly::srOkay);
    const std::string signature = pfx.SignData(data, c.SubFilter);
    ASSERT_FALSE(signature.empty());

    const fs::path dir = tessaly_test::TempDir();
    const std::string sig = ShellQuote((dir / "signature.der").string());
    const std::string content = ShellQuote((dir / "data.bin").string());
    const std::string out = ShellQuote((dir / "out.bin").string());
    const std::string signer = ShellQuote((dir / "signer.pem").string());
    tessaly_test::WriteFile(dir / "signature.der", signature);
    tessaly_test::WriteFile(dir / "data.bin", data);
    // -binary keeps openssl from translating line ends, and -noverify leaves out the certificate
    // chain, so what is judged is the signature itself. -signer and -out are files that openssl
    // writes: the signer's certificate and the signed content. The same command is run again after
    // the change below.
    const std::string verify = "cms -verify -binary -noverify -inform DER -in " + sig +
                               (detached ? " -content " + content : std::string()) + " -signer " +
                               signer + " -out " + out;
    const signing_test::OpensslResult verified = Openssl(verify);
    EXPECT_EQ(verified.ExitCode, 0) << verified.Output;
    // In the embedded form this content comes out of the signature, so the comparison shows what
    // the signature carries.
    EXPECT_EQ(tessaly_test::ReadFile(dir / "out.bin"), data);
    EXPECT_EQ(CertificateDerOf(dir / "signer.pem"), CertificateDerOf(FixtureDir() / c.Certificate));

    const signing_test::OpensslResult printed =
        Openssl("cms -cmsout -print -inform DER -in " + sig);
    ASSERT_EQ(printed.ExitCode, 0) << printed.Output;
    const std::string& p = printed.Output;
    // For chain.pfx a count of 1 also means that the authority's certificate was left out.
    EXPECT_EQ(Count(p, "d.certificate:"), 1u) << p;
    EXPECT_EQ(Count(p, "d.issuerAndSerialNumber:"), 1u) << p;         // one signer
    EXPECT_EQ(Count(p, "algorithm: sha1 (1.3.14.3.2.26)"), 2u) << p;  // message and signer
    EXPECT_EQ(Count(p, "eContent: <ABSENT>"), detached ? 1u : 0u) << p;
    // The searched text includes openssl's own line breaks and indentation, so these checks depend
    // on its print layout.
    EXPECT_NE(p.find("signedAttrs:\n          <ABSENT>"), std::string::npos) << p;
    EXPECT_NE(p.find("unsignedAttrs:\n          <ABSENT>"), std::string::npos) << p;
    EXPECT_NE(p.find(std::string("signatureAlgorithm: \n          algorithm: ") +
                     c.SignatureAlgorithm + " ("),
              std::string::npos)
        << p;

    // The oracle can fail: changed data no longer verifies.
    if (detached) {
      std::string changed = data;
      changed[changed.size() / 2] ^= 1;
      tessaly_test::WriteFile(dir / "data.bin", changed);
    } else {
      std::string changed = signature;
      const size_t at = changed.find(data);
      ASSERT_NE(at, std::string::npos);
      // The content lies in the signature as plain bytes, so it can be found by searching. Byte 5
      // turns from 6 into 7; the length stays the same, so the structure still parses and the
      // digest check is what fails.
      changed[at + 5] ^= 1;
      tessaly_test::WriteFile(dir / "signature.der", changed);
    }
    EXPECT_NE(Openssl(verify).ExitCode, 0);
  }
}

// SignData reports a refusal as an empty string. The cases use a file that opened, one whose
// opening failed for lack of a private key, and one that was not opened at all.
TEST(SignData, NoSignatureForOtherSubFiltersEmptyDataOrNoCertificate) {
  SKIP_WITHOUT_FIXTURES();
  TRaruzUDIPFXFile opened;
  ASSERT_EQ(opened.Open((FixtureDir() / "signer.pfx").string(), u"secret", false), tessaly::srOkay);
  TRaruzUDIPFXFile failed;
  ASSERT_EQ(failed.Open((FixtureDir() / "certonly.pfx").string(), u"secret", false),
            tessaly::srNoPrivateKey);
  const TRaruzUDIPFXFile never;
  struct Case {
    // Points at the local objects above, which outlive the list.
    const TRaruzUDIPFXFile* File;
    std::string Data;
    std::string SubFilter;
  };
  // The third case differs from a known name in capitals alone, so names are compared exactly.
  const std::vector<Case> cases = {
      {&opened, "12345678901234567890", "adbe.x509.rsa_sha1"},
      {&opened, "12345678901234567890", "ETSI.CAdES.detached"},
      {&opened, "12345678901234567890", "adbe.pkcs7.SHA1"},
      {&opened, "12345678901234567890", ""},
      {&opened, "", "adbe.pkcs7.sha1"},
      {&opened, "", "adbe.pkcs7.detached"},
      {&failed, "12345678901234567890", "adbe.pkcs7.sha1"},
      {&never, "12345678901234567890", "adbe.pkcs7.detached"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("'" + c.SubFilter + "' over " + std::to_string(c.Data.size()) + " bytes");
    EXPECT_EQ(c.File->SignData(c.Data, c.SubFilter), "");
  }
  // The same file signs once the sub-filter is one it knows.
  EXPECT_FALSE(opened.SignData("12345678901234567890", "adbe.pkcs7.sha1").empty());
}

}  // namespace
