/*
 * Builds one software token per process by running a shell script, then records where its
 * configuration, certificates and PIN file lie. The first call of Get does the work and later
 * calls return the same object, whether or not it succeeded.
 */
#include "SoftToken.h"

#include <cstdlib>

#include "TestSupport.h"

namespace tessaly_test {

namespace fs = std::filesystem;

namespace {

const char* const kModuleCandidates[] = {"/usr/lib/softhsm/libsofthsm2.so",
                                         "/usr/lib/x86_64-linux-gnu/softhsm/libsofthsm2.so"};

}  // namespace

const SoftToken& SoftToken::Get() {
  static const SoftToken token;
  return token;
}

SoftToken::SoftToken() {
  // Make sets FModule before its later steps can fail, so a failure has to empty it again.
  if (!Make()) FModule.clear();
}

std::string SoftToken::Environment() const {
  // Ends in a space so that a command can follow directly.
  return "SOFTHSM2_CONF=" + ShellQuote(FConfig.string()) + " ";
}

bool SoftToken::Make() {
  // There is no break, so the last candidate that exists wins.
  for (const char* candidate : kModuleCandidates)
    if (fs::is_regular_file(candidate)) FModule = candidate;
  if (FModule.empty() || !HaveTool("softhsm2-util") || !HaveTool("pkcs11-tool") ||
      !HaveTool("openssl")) {
    FWhy = "softhsm2, opensc (pkcs11-tool) or openssl is not installed";
    return false;
  }
  FDir = TempDir() / "softtoken";
  const CommandResult made =
      RunCommand("HOME=" + ShellQuote(FDir.string()) + " sh " +
                     ShellQuote(TESSALY_SOURCE_DIR "/tests/support/make-soft-token.sh") + " " +
                     ShellQuote(FDir.string()) + " " + ShellQuote(FModule),
                 120);
  if (made.ExitCode != 0) {
    FWhy = "the token could not be made: " + made.Output;
    return false;
  }
  FConfig = FDir / "softhsm2.conf";
  FCaCertificate = FDir / "ca.crt";
  FRsaCertificate = FDir / "rsa.crt";
  FEcCertificate = FDir / "ec.crt";
  FPinFile = FDir / "pin.txt";
  // The module reads its configuration from the environment of whoever loads it: this
  // process (engine tests) and the commands it starts.
  setenv("SOFTHSM2_CONF", FConfig.c_str(), 1);
  return true;
}

}  // namespace tessaly_test
