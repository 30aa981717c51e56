// The certificate files of the signing tests, made once per test run by the team's
// fixture script into a private folder, and the openssl command line as the oracle.
#pragma once

#include <filesystem>
#include <string>

namespace signing_test {

// Folder holding the fixtures (signer.pfx, chain.pfx, ... and their PEM copies), or
// empty when openssl or the script is missing or the script failed; tests then skip.
const std::filesystem::path& FixtureDir();

// The DER form of a PEM certificate, converted by openssl; empty on failure.
std::string CertificateDerOf(const std::filesystem::path& pem);

// Runs `openssl <args>` with HOME pointing at a private folder, so no test touches the
// user's home.
struct OpensslResult {
  int ExitCode = -1;
  std::string Output;
};
OpensslResult Openssl(const std::string& args);

}  // namespace signing_test

#define SKIP_WITHOUT_FIXTURES()                                                         \
  do {                                                                                  \
    if (signing_test::FixtureDir().empty()) GTEST_SKIP() << "openssl is not available"; \
  } while (0)
