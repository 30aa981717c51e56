// A SoftHSM2 token of the test's own (tests/support/make-soft-token.sh: its configuration
// and token folder in a private temporary folder, named by SOFTHSM2_CONF): keys made on
// the token itself, so no key file ever exists, and certificates for them issued by a
// test CA made at test time.
#pragma once

#include <filesystem>
#include <string>

namespace tessaly_test {

class SoftToken {
 public:
  static constexpr const char* kLabel = "tessaly-test";
  static constexpr const char* kPin = "1234";
  static constexpr const char* kRsaKeyLabel = "rsa-signer";
  static constexpr const char* kEcKeyLabel = "ec-signer";

  // Makes the token (once per test binary); Ready() says whether softhsm2, pkcs11-tool
  // and openssl were there and every step worked.
  static const SoftToken& Get();

  bool Ready() const { return !FModule.empty(); }
  const std::string& Why() const { return FWhy; }
  // The module's path and the configuration file the module must be started with.
  const std::string& Module() const { return FModule; }
  const std::filesystem::path& Config() const { return FConfig; }
  // "SOFTHSM2_CONF=... " to put in front of a shell command.
  std::string Environment() const;
  const std::filesystem::path& CaCertificate() const { return FCaCertificate; }  // PEM
  const std::filesystem::path& RsaCertificate() const { return FRsaCertificate; }
  const std::filesystem::path& EcCertificate() const { return FEcCertificate; }
  const std::filesystem::path& PinFile() const { return FPinFile; }

 private:
  SoftToken();
  bool Make();
  std::string FModule;
  std::string FWhy;
  std::filesystem::path FDir, FConfig, FCaCertificate, FRsaCertificate, FEcCertificate, FPinFile;
};

}  // namespace tessaly_test
