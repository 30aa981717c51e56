// Smart cards and tokens through PKCS #11, against a SoftHSM2 token of the test's own
// whose keys were made on the token: signatures made on it verify with the certificate's
// public key (checked by OpenSSL), the failures a user meets say what happened, and
// `tessaly-cli tokens` lists what the token holds.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <memory>
#include <string>

#include "SignOracle.h"
#include "SoftToken.h"
#include "TestSupport.h"
#include "platform/Pkcs11Token.h"

namespace {

using namespace tessaly;
using tessaly_test::SoftToken;

// GTEST_SKIP returns from the function it stands in, so this belongs directly in a test body;
// inside a helper it would leave the helper and let the test run on. The do/while makes the macro
// one statement that takes its semicolon, also under an unbraced if.
#define REQUIRE_TOKEN()                                                    \
  do {                                                                     \
    if (!SoftToken::Get().Ready()) GTEST_SKIP() << SoftToken::Get().Why(); \
  } while (0)

// Members are destroyed in reverse order of declaration, so Session goes before the Module it was
// opened from. Keep Module first.
struct OpenToken {
  std::unique_ptr<TPkcs11Module> Module;
  std::unique_ptr<TPkcs11Session> Session;
  std::string Error;
};

// Asserts nothing itself. On failure Session stays null and Error holds the reason, so a caller
// tests Session before using it and prints Error when the test fails.
OpenToken Open(const std::string& label = SoftToken::kLabel) {
  OpenToken open;
  open.Module = TPkcs11Module::Load(SoftToken::Get().Module(), open.Error);
  // Skipped when loading failed, which leaves Load's reason in Error.
  if (open.Module) open.Module->Open(label, open.Session, open.Error);
  return open;
}

// Verifies `signature` over `digest` with the public key of `certificateDer`.
bool Verifies(const std::string& certificateDer, const std::string& digest,
              const std::string& signature, const EVP_MD* md, bool pss) {
  // d2i_X509 moves the pointer it is given past the bytes it has read, so it gets this local copy.
  const auto* bytes = reinterpret_cast<const unsigned char*>(certificateDer.data());
  std::unique_ptr<X509, decltype(&X509_free)> certificate(
      d2i_X509(nullptr, &bytes, long(certificateDer.size())), X509_free);
  if (!certificate) return false;
  // X509_get_pubkey hands out a reference of its own, which is released separately from the
  // certificate.
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(X509_get_pubkey(certificate.get()),
                                                          EVP_PKEY_free);
  std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> context(
      EVP_PKEY_CTX_new(key.get(), nullptr), EVP_PKEY_CTX_free);
  // The digest and padding settings below act on an initialised verify operation, so this call has
  // to come before them.
  if (!context || EVP_PKEY_verify_init(context.get()) != 1) return false;
  // EVP_PKEY_verify does no hashing: it takes a finished digest. For RSA with PKCS #1 v1.5
  // padding, md names the algorithm expected inside the signature, so a wrong one fails even when
  // the digest bytes match.
  if (EVP_PKEY_CTX_set_signature_md(context.get(), md) != 1) return false;
  // An ordinary RSA key verifies with PKCS #1 v1.5 padding unless told otherwise. For PSS the salt
  // must be exactly as long as the digest, 48 bytes for SHA-384; a signature made with another
  // salt length does not verify.
  if (pss && (EVP_PKEY_CTX_set_rsa_padding(context.get(), RSA_PKCS1_PSS_PADDING) != 1 ||
              EVP_PKEY_CTX_set_rsa_pss_saltlen(context.get(), RSA_PSS_SALTLEN_DIGEST) != 1))
    return false;
  // The result is 1 for a match, 0 for a mismatch and may be negative on an error, so comparing
  // with 1 turns both of the latter into false.
  return EVP_PKEY_verify(context.get(), reinterpret_cast<const unsigned char*>(signature.data()),
                         signature.size(), reinterpret_cast<const unsigned char*>(digest.data()),
                         digest.size()) == 1;
}

// Digest, DigestBytes and Md describe the same algorithm, once for the token and once for OpenSSL,
// and must be changed together. Md is the getter itself and is called when the test runs. Name
// becomes the end of the test's name, so it must be unique and made of letters, digits or
// underscores.
struct SignCase {
  const char* Name;
  const char* KeyLabel;
  TPkcs11Digest Digest;
  TPkcs11Padding Padding;
  size_t DigestBytes;
  const EVP_MD* (*Md)();
};

class TokenSigning : public testing::TestWithParam<SignCase> {};

TEST_P(TokenSigning, SignatureMadeOnTheTokenVerifiesWithItsCertificate) {
  REQUIRE_TOKEN();
  const SignCase& c = GetParam();
  OpenToken open = Open();
  ASSERT_TRUE(open.Session) << open.Error;
  // Login comes before SelectKey, because private keys cannot be found on the token without it.
  ASSERT_EQ(open.Session->Login(SoftToken::kPin, open.Error), TPkcs11Status::Okay) << open.Error;
  // The empty second argument is the key's id: here the label alone picks the key. TokenFailures
  // does the reverse, with an empty label and an id.
  ASSERT_EQ(open.Session->SelectKey(c.KeyLabel, "", open.Error), TPkcs11Status::Okay) << open.Error;
  ASSERT_FALSE(open.Session->Certificate().empty())
      << "the key's certificate was not found by its id";
  // Not the hash of anything. Neither the token nor Verifies hashes its input, so filler of the
  // right length will do, such as 32 bytes of 0x5a for SHA-256.
  const std::string digest(c.DigestBytes, '\x5a');
  std::string signature;
  ASSERT_EQ(open.Session->SignDigest(c.Digest, c.Padding, digest, signature, open.Error),
            TPkcs11Status::Okay)
      << open.Error;
  EXPECT_TRUE(Verifies(open.Session->Certificate(), digest, signature, c.Md(),
                       c.Padding == TPkcs11Padding::Pss));
  // A different digest must not verify: the check above can fail.
  EXPECT_FALSE(Verifies(open.Session->Certificate(), std::string(c.DigestBytes, '\x5b'), signature,
                        c.Md(), c.Padding == TPkcs11Padding::Pss));
}

// ECDSA has no padding, so Pkcs1 in the last row merely means "not Pss": with Pss, Verifies would
// try to set RSA padding on an EC key and return false. The lambda ends each test's name with the
// case's Name, as in RsaPssSha384.
INSTANTIATE_TEST_SUITE_P(
    Keys, TokenSigning,
    testing::Values(SignCase{"RsaPkcs1Sha256", SoftToken::kRsaKeyLabel, TPkcs11Digest::Sha256,
                             TPkcs11Padding::Pkcs1, 32, EVP_sha256},
                    SignCase{"RsaPkcs1Sha1", SoftToken::kRsaKeyLabel, TPkcs11Digest::Sha1,
                             TPkcs11Padding::Pkcs1, 20, EVP_sha1},
                    SignCase{"RsaPssSha384", SoftToken::kRsaKeyLabel, TPkcs11Digest::Sha384,
                             TPkcs11Padding::Pss, 48, EVP_sha384},
                    SignCase{"EcdsaSha256", SoftToken::kEcKeyLabel, TPkcs11Digest::Sha256,
                             TPkcs11Padding::Pkcs1, 32, EVP_sha256}),
    [](const testing::TestParamInfo<SignCase>& info) { return info.param.Name; });

// Goes through the stages in the order a user meets them: loading the module, finding the token,
// logging in, choosing a key, signing. Each stage gets past the ones before it, so that the
// failure checked is its own.
TEST(TokenFailures, EachSaysWhatHappened) {
  REQUIRE_TOKEN();
  std::string error;
  EXPECT_FALSE(TPkcs11Module::Load("/nonexistent/module.so", error));
  EXPECT_NE(error.find("cannot be loaded"), std::string::npos) << error;
  // A path to something other than a shared library, so being an absolute path is not enough to
  // load.
  EXPECT_FALSE(TPkcs11Module::Load("/etc/hostname", error));
  EXPECT_FALSE(TPkcs11Module::Load("libsofthsm2.so", error))
      << "a bare name would search the library path";

  // The module loads here and it is the label that matches nothing, so the error has to speak of
  // the token and not of the module.
  OpenToken missing = Open("no such token");
  EXPECT_FALSE(missing.Session);
  EXPECT_NE(missing.Error.find("no token"), std::string::npos) << missing.Error;

  OpenToken wrong = Open();
  ASSERT_TRUE(wrong.Session) << wrong.Error;
  // The session outlives the refused PIN: it is used again below for a key search without a login.
  EXPECT_EQ(wrong.Session->Login("0000", wrong.Error), TPkcs11Status::WrongPin);
  EXPECT_NE(wrong.Error.find("PIN is wrong"), std::string::npos) << wrong.Error;
  // Without a login, no private key is visible.
  EXPECT_EQ(wrong.Session->SelectKey(SoftToken::kRsaKeyLabel, "", wrong.Error),
            TPkcs11Status::NoSuchKey);

  // Opened after the checks that need a session without a login. PKCS #11 shares the login state
  // among an application's sessions on one token, so logging in here any earlier could make the
  // private key visible to `wrong` as well.
  OpenToken right = Open();
  ASSERT_TRUE(right.Session);
  ASSERT_EQ(right.Session->Login(SoftToken::kPin, right.Error), TPkcs11Status::Okay) << right.Error;
  EXPECT_EQ(right.Session->SelectKey("nobody", "", right.Error), TPkcs11Status::NoSuchKey);
  // Pkcs11IdFromHex yields raw bytes, so "7f" is the single byte 0x7f. The label is left empty to
  // search by id alone.
  EXPECT_EQ(right.Session->SelectKey("", Pkcs11IdFromHex("7f"), right.Error),
            TPkcs11Status::NoSuchKey);
  // Id 02 is the EC key, as the KeyType check confirms. It also shows that the session still finds
  // keys after two searches without a match.
  EXPECT_EQ(right.Session->SelectKey("", Pkcs11IdFromHex("02"), right.Error), TPkcs11Status::Okay)
      << right.Error;
  EXPECT_EQ(right.Session->KeyType(), TPkcs11KeyType::Ec);
  std::string signature;
  // Five bytes where SHA-256 needs 32. A key has been selected by now, so a missing key cannot be
  // the reason for Failed.
  EXPECT_EQ(right.Session->SignDigest(TPkcs11Digest::Sha256, TPkcs11Padding::Pkcs1, "short",
                                      signature, right.Error),
            TPkcs11Status::Failed)
      << "a digest of the wrong length must be refused";
}

TEST(TokenIds, HexBothWays) {
  // The explicit length 2 fixes the id at two bytes. Ids are written in lower case and read in
  // either case, so "01AB" on the next line gives the same bytes.
  EXPECT_EQ(Pkcs11IdToHex(std::string("\x01\xab", 2)), "01ab");
  EXPECT_EQ(Pkcs11IdFromHex("01AB"), std::string("\x01\xab", 2));
  // Nothing at all, an odd number of digits, a character that is no hex digit, and a space between
  // pairs. Each gives an empty id, so an empty result is how a caller learns that the text was
  // malformed.
  for (const char* bad : {"", "1", "0g", "01 02"}) EXPECT_EQ(Pkcs11IdFromHex(bad), "") << bad;
}

TEST(CliTokens, ListsTokensCertificatesAndWithThePinKeys) {
  REQUIRE_TOKEN();
  const SoftToken& token = SoftToken::Get();
  // Holds no environment setting, because an assignment has to stand at the very front of a shell
  // command. Each run that reaches the token therefore puts Environment() before it.
  const std::string cli = tessaly_test::ShellQuote(TESSALY_CLI_PATH) + " tokens --pkcs11-module " +
                          tessaly_test::ShellQuote(token.Module());
  // Without a PIN the token and its certificates are listed, but no keys.
  const tessaly_test::CommandResult plain = tessaly_test::RunCommand(token.Environment() + cli);
  EXPECT_EQ(plain.ExitCode, 0) << plain.Output;
  EXPECT_NE(plain.Output.find("token 1: tessaly-test"), std::string::npos) << plain.Output;
  EXPECT_NE(plain.Output.find("subject: CN=rsa-signer, O=Token Tests"), std::string::npos)
      << plain.Output;
  EXPECT_NE(plain.Output.find("issuer: CN=Token Test CA"), std::string::npos) << plain.Output;
  EXPECT_EQ(plain.Output.find("key: "), std::string::npos) << "private keys need the PIN";

  const tessaly_test::CommandResult withPin =
      tessaly_test::RunCommand(token.Environment() + cli + " --json --pin-file " +
                               tessaly_test::ShellQuote(token.PinFile().string()));
  EXPECT_EQ(withPin.ExitCode, 0) << withPin.Output;
  // Compared as literal text, so the order of the fields and the spacing of the JSON count too.
  EXPECT_NE(
      withPin.Output.find(
          "{\"label\": \"rsa-signer\", \"id\": \"01\", \"type\": \"RSA\", \"can_sign\": true}"),
      std::string::npos)
      << withPin.Output;
  // Stops after the type, so can_sign is left unchecked for the EC key.
  EXPECT_NE(withPin.Output.find("{\"label\": \"ec-signer\", \"id\": \"02\", \"type\": \"EC\""),
            std::string::npos)
      << withPin.Output;

  const tessaly_test::CommandResult wrongPin =
      tessaly_test::RunCommand(token.Environment() + cli + " --pin 9999");
  EXPECT_EQ(wrongPin.ExitCode, 1) << wrongPin.Output;
  EXPECT_NE(wrongPin.Output.find("PIN is wrong"), std::string::npos) << wrongPin.Output;

  const tessaly_test::CommandResult noModule = tessaly_test::RunCommand(
      tessaly_test::ShellQuote(TESSALY_CLI_PATH) + " tokens --pkcs11-module /nonexistent.so");
  EXPECT_EQ(noModule.ExitCode, 1);
  EXPECT_NE(noModule.Output.find("cannot be loaded"), std::string::npos) << noModule.Output;
  // Leaving out --pkcs11-module is a mistake in the command line and exits with 2, while the runs
  // above that failed at their work exit with 1.
  EXPECT_EQ(
      tessaly_test::RunCommand(tessaly_test::ShellQuote(TESSALY_CLI_PATH) + " tokens").ExitCode, 2);
}

}  // namespace

namespace {

// SubFilter and KeyChoice go into the shell command unquoted. KeyChoice is an option together with
// its value and relies on the shell splitting it at the space.
struct TokenSignCase {
  const char* Name;
  const char* SubFilter;
  const char* KeyChoice;  // --key-label or --key-id
  const char* Type;       // what pdfsig calls the signature
};

class TokenSignsFile : public testing::TestWithParam<TokenSignCase> {};

// Leaves out the key and the PIN, which callers append, so one command serves both the successful
// and the failing runs. The label is not quoted and so has to be a single shell word.
std::string TokenSignCommand(const std::filesystem::path& in, const std::filesystem::path& out) {
  const SoftToken& token = SoftToken::Get();
  return token.Environment() + tessaly_test::ShellQuote(TESSALY_CLI_PATH) + " sign " +
         tessaly_test::ShellQuote(in.string()) + " -o " + tessaly_test::ShellQuote(out.string()) +
         " --pkcs11-module " + tessaly_test::ShellQuote(token.Module()) + " --token " +
         SoftToken::kLabel;
}

// One empty page. The references 2 0 R and 3 0 R count on the objects being numbered from 1 in the
// order given: catalog, page tree, page.
std::filesystem::path PlainPdf() {
  const std::filesystem::path in = tessaly_test::TempDir() / "token-source.pdf";
  tessaly_test::WriteFile(
      in, tessaly_test::BuildPdf({"<</Type/Catalog/Pages 2 0 R>>",
                                  "<</Type/Pages/Kids[3 0 R]/Count 1>>",
                                  "<</Type/Page/Parent 2 0 R/MediaBox[0 0 300 300]>>"}));
  return in;
}

// The key never leaves the token: no PFX or key file takes part, and pdfsig accepts the
// signature of every form.
TEST_P(TokenSignsFile, PdfsigCallsItValid) {
  REQUIRE_TOKEN();
  if (!tessaly_test::HaveTool("pdfsig")) GTEST_SKIP() << "pdfsig is not installed";
  const TokenSignCase& c = GetParam();
  // Named after the case, so the six forms do not write over each other's output.
  const std::filesystem::path out =
      tessaly_test::TempDir() / (std::string("token-") + c.Name + ".pdf");
  const tessaly_test::CommandResult signing = tessaly_test::RunCommand(
      TokenSignCommand(PlainPdf(), out) + " --subfilter " + c.SubFilter + " " + c.KeyChoice +
      " --pin-file " + tessaly_test::ShellQuote(SoftToken::Get().PinFile().string()));
  ASSERT_EQ(signing.ExitCode, 0) << signing.Output;
  const signing_test::PdfsigVerdict verdict = signing_test::Pdfsig(out);
  // Three counts of one: a single signature, judged valid, and covering the whole document. A file
  // with a second signature fails the first check even if both are valid.
  EXPECT_EQ(verdict.Signatures, 1) << verdict.Output;
  EXPECT_EQ(verdict.Valid, 1) << verdict.Output;
  EXPECT_EQ(verdict.Total, 1) << verdict.Output;
  // Ties the --subfilter word to what was written into the file: "pades", for instance, must come
  // out as ETSI.CAdES.detached.
  EXPECT_NE(verdict.Output.find(std::string("Signature Type: ") + c.Type), std::string::npos)
      << verdict.Output;
}

// Each of the three forms is signed with both the RSA and the EC key. Ids 01 and 02 are the keys
// labelled rsa-signer and ec-signer, so choosing by label and by id are both exercised.
INSTANTIATE_TEST_SUITE_P(
    Forms, TokenSignsFile,
    testing::Values(
        TokenSignCase{"PadesRsa", "pades", "--key-label rsa-signer", "ETSI.CAdES.detached"},
        TokenSignCase{"PadesEc", "pades", "--key-id 02", "ETSI.CAdES.detached"},
        TokenSignCase{"Sha1Rsa", "sha1", "--key-label rsa-signer", "adbe.pkcs7.sha1"},
        TokenSignCase{"Sha1Ec", "sha1", "--key-id 02", "adbe.pkcs7.sha1"},
        TokenSignCase{"DetachedRsa", "detached", "--key-id 01", "adbe.pkcs7.detached"},
        TokenSignCase{"DetachedEc", "detached", "--key-label ec-signer", "adbe.pkcs7.detached"}),
    [](const testing::TestParamInfo<TokenSignCase>& info) { return info.param.Name; });

// A wrong PIN, a token that is not there and a key taken off the token each fail with
// their reason, and no output file is left.
TEST(TokenSignFailures, EachSaysWhyAndWritesNothing) {
  REQUIRE_TOKEN();
  const SoftToken& token = SoftToken::Get();
  // A key made and then deleted, with its certificate left behind.
  const std::string tool = token.Environment() + "pkcs11-tool --module " +
                           tessaly_test::ShellQuote(token.Module()) + " --login --pin " +
                           SoftToken::kPin + " ";
  // This changes the token that the whole test program shares, so the id 09 and the label must
  // stay clear of the signers' 01 and 02.
  ASSERT_EQ(tessaly_test::RunCommand(
                tool + "--keypairgen --key-type rsa:2048 --id 09 --label removed --usage-sign")
                .ExitCode,
            0);
  ASSERT_EQ(tessaly_test::RunCommand(tool + "--delete-object --type privkey --id 09").ExitCode, 0);

  const std::filesystem::path wrongPin = tessaly_test::TempDir() / "wrong-pin.txt";
  tessaly_test::WriteFile(wrongPin, "0000\n");
  const std::string rightPin = " --pin-file " + tessaly_test::ShellQuote(token.PinFile().string());
  // Options is a std::string because it is put together at run time from quoted paths; the other
  // two point at literals.
  struct Case {
    const char* Name;
    std::string Options;
    const char* Says;
  };
  const Case cases[] = {
      {"wrong PIN",
       "--key-label rsa-signer --pin-file " + tessaly_test::ShellQuote(wrongPin.string()),
       "PIN is wrong"},
      {"removed key", "--key-label removed" + rightPin, "no private key labelled \"removed\""},
      {"unknown id", "--key-id 7f" + rightPin, "no private key of id 7f"},
  };
  const std::filesystem::path in = PlainPdf();
  for (const Case& c : cases) {
    const std::filesystem::path out = tessaly_test::TempDir() / "token-failure.pdf";
    const tessaly_test::CommandResult run =
        tessaly_test::RunCommand(TokenSignCommand(in, out) + " " + c.Options);
    EXPECT_EQ(run.ExitCode, 1) << c.Name << ": " << run.Output;
    EXPECT_NE(run.Output.find(c.Says), std::string::npos) << c.Name << ": " << run.Output;
    EXPECT_FALSE(std::filesystem::exists(out)) << c.Name;
  }
  // No such token: named on the command line, not found among the slots.
  const std::filesystem::path out = tessaly_test::TempDir() / "token-missing.pdf";
  // Written out in full because TokenSignCommand names the real token's label. The PIN is right
  // and no key is named, so the missing token is what has to be reported.
  const tessaly_test::CommandResult missing = tessaly_test::RunCommand(
      token.Environment() + tessaly_test::ShellQuote(TESSALY_CLI_PATH) + " sign " +
      tessaly_test::ShellQuote(in.string()) + " -o " + tessaly_test::ShellQuote(out.string()) +
      " --pkcs11-module " + tessaly_test::ShellQuote(token.Module()) + " --token absent" +
      rightPin);
  EXPECT_EQ(missing.ExitCode, 1) << missing.Output;
  EXPECT_NE(missing.Output.find("no token labelled or numbered \"absent\""), std::string::npos)
      << missing.Output;
  EXPECT_FALSE(std::filesystem::exists(out));
  // Without a PIN and without a terminal to ask on, the command says what it needs.
  const tessaly_test::CommandResult noPin =
      tessaly_test::RunCommand(TokenSignCommand(in, out) + " --key-label rsa-signer < /dev/null");
  // Status 2, as for a missing --pkcs11-module: something was not supplied. The runs above had
  // what they asked for and failed with 1.
  EXPECT_EQ(noPin.ExitCode, 2) << noPin.Output;
  EXPECT_NE(noPin.Output.find("PIN is needed"), std::string::npos) << noPin.Output;
}

}  // namespace
