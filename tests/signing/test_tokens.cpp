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

#include "SoftToken.h"
#include "TestSupport.h"
#include "platform/Pkcs11Token.h"

namespace {

using namespace tessaly;
using tessaly_test::SoftToken;

#define REQUIRE_TOKEN()                                                    \
  do {                                                                     \
    if (!SoftToken::Get().Ready()) GTEST_SKIP() << SoftToken::Get().Why(); \
  } while (0)

struct OpenToken {
  std::unique_ptr<TPkcs11Module> Module;
  std::unique_ptr<TPkcs11Session> Session;
  std::string Error;
};

OpenToken Open(const std::string& label = SoftToken::kLabel) {
  OpenToken open;
  open.Module = TPkcs11Module::Load(SoftToken::Get().Module(), open.Error);
  if (open.Module) open.Module->Open(label, open.Session, open.Error);
  return open;
}

// Verifies `signature` over `digest` with the public key of `certificateDer`.
bool Verifies(const std::string& certificateDer, const std::string& digest,
              const std::string& signature, const EVP_MD* md, bool pss) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(certificateDer.data());
  std::unique_ptr<X509, decltype(&X509_free)> certificate(
      d2i_X509(nullptr, &bytes, long(certificateDer.size())), X509_free);
  if (!certificate) return false;
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(X509_get_pubkey(certificate.get()),
                                                          EVP_PKEY_free);
  std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> context(
      EVP_PKEY_CTX_new(key.get(), nullptr), EVP_PKEY_CTX_free);
  if (!context || EVP_PKEY_verify_init(context.get()) != 1) return false;
  if (EVP_PKEY_CTX_set_signature_md(context.get(), md) != 1) return false;
  if (pss && (EVP_PKEY_CTX_set_rsa_padding(context.get(), RSA_PKCS1_PSS_PADDING) != 1 ||
              EVP_PKEY_CTX_set_rsa_pss_saltlen(context.get(), RSA_PSS_SALTLEN_DIGEST) != 1))
    return false;
  return EVP_PKEY_verify(context.get(), reinterpret_cast<const unsigned char*>(signature.data()),
                         signature.size(), reinterpret_cast<const unsigned char*>(digest.data()),
                         digest.size()) == 1;
}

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
  ASSERT_EQ(open.Session->Login(SoftToken::kPin, open.Error), TPkcs11Status::Okay) << open.Error;
  ASSERT_EQ(open.Session->SelectKey(c.KeyLabel, "", open.Error), TPkcs11Status::Okay) << open.Error;
  ASSERT_FALSE(open.Session->Certificate().empty())
      << "the key's certificate was not found by its id";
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

TEST(TokenFailures, EachSaysWhatHappened) {
  REQUIRE_TOKEN();
  std::string error;
  EXPECT_FALSE(TPkcs11Module::Load("/nonexistent/module.so", error));
  EXPECT_NE(error.find("cannot be loaded"), std::string::npos) << error;
  EXPECT_FALSE(TPkcs11Module::Load("/etc/hostname", error));
  EXPECT_FALSE(TPkcs11Module::Load("libsofthsm2.so", error))
      << "a bare name would search the library path";

  OpenToken missing = Open("no such token");
  EXPECT_FALSE(missing.Session);
  EXPECT_NE(missing.Error.find("no token"), std::string::npos) << missing.Error;

  OpenToken wrong = Open();
  ASSERT_TRUE(wrong.Session) << wrong.Error;
  EXPECT_EQ(wrong.Session->Login("0000", wrong.Error), TPkcs11Status::WrongPin);
  EXPECT_NE(wrong.Error.find("PIN is wrong"), std::string::npos) << wrong.Error;
  // Without a login, no private key is visible.
  EXPECT_EQ(wrong.Session->SelectKey(SoftToken::kRsaKeyLabel, "", wrong.Error),
            TPkcs11Status::NoSuchKey);

  OpenToken right = Open();
  ASSERT_TRUE(right.Session);
  ASSERT_EQ(right.Session->Login(SoftToken::kPin, right.Error), TPkcs11Status::Okay) << right.Error;
  EXPECT_EQ(right.Session->SelectKey("nobody", "", right.Error), TPkcs11Status::NoSuchKey);
  EXPECT_EQ(right.Session->SelectKey("", Pkcs11IdFromHex("7f"), right.Error),
            TPkcs11Status::NoSuchKey);
  EXPECT_EQ(right.Session->SelectKey("", Pkcs11IdFromHex("02"), right.Error), TPkcs11Status::Okay)
      << right.Error;
  EXPECT_EQ(right.Session->KeyType(), TPkcs11KeyType::Ec);
  std::string signature;
  EXPECT_EQ(right.Session->SignDigest(TPkcs11Digest::Sha256, TPkcs11Padding::Pkcs1, "short",
                                      signature, right.Error),
            TPkcs11Status::Failed)
      << "a digest of the wrong length must be refused";
}

TEST(TokenIds, HexBothWays) {
  EXPECT_EQ(Pkcs11IdToHex(std::string("\x01\xab", 2)), "01ab");
  EXPECT_EQ(Pkcs11IdFromHex("01AB"), std::string("\x01\xab", 2));
  for (const char* bad : {"", "1", "0g", "01 02"}) EXPECT_EQ(Pkcs11IdFromHex(bad), "") << bad;
}

TEST(CliTokens, ListsTokensCertificatesAndWithThePinKeys) {
  REQUIRE_TOKEN();
  const SoftToken& token = SoftToken::Get();
  const std::string cli = tessaly_test::ShellQuote(TESSALY_CLI_PATH) + " tokens --pkcs11-module " +
                          tessaly_test::ShellQuote(token.Module());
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
  EXPECT_NE(
      withPin.Output.find(
          "{\"label\": \"rsa-signer\", \"id\": \"01\", \"type\": \"RSA\", \"can_sign\": true}"),
      std::string::npos)
      << withPin.Output;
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
  EXPECT_EQ(
      tessaly_test::RunCommand(tessaly_test::ShellQuote(TESSALY_CLI_PATH) + " tokens").ExitCode, 2);
}

}  // namespace
