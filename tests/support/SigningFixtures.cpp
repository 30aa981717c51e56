/*
 * Makes the certificate fixtures by running a shell script and wraps the openssl command line. The
 * fixture folder and the private home are function-local statics, so each is set up on first use
 * and then shared for the rest of the process.
 */
#include "SigningFixtures.h"

#include "TestSupport.h"

namespace signing_test {

namespace fs = std::filesystem;
using tessaly_test::ShellQuote;

namespace {

const fs::path& PrivateHome() {
  static const fs::path home = tessaly_test::TempDir();
  return home;
}

fs::path MakeFixtures() {
  const fs::path script = fs::path(TESSALY_SOURCE_DIR "/tests/support/make-certificates.sh");
  if (!fs::is_regular_file(script) || !tessaly_test::HaveTool("openssl")) return {};
  const fs::path dir = tessaly_test::TempDir() / "pfx";
  const tessaly_test::CommandResult made =
      tessaly_test::RunCommand("HOME=" + ShellQuote(PrivateHome().string()) + " sh " +
                                   ShellQuote(script.string()) + " " + ShellQuote(dir.string()),
                               300);
  // A zero exit status is not enough: signer.pfx must be there as well.
  if (made.ExitCode != 0 || !fs::is_regular_file(dir / "signer.pfx")) return {};
  return dir;
}

}  // namespace

const fs::path& FixtureDir() {
  // A failed attempt is remembered too, as an empty path, so the script is not run again for each
  // test.
  static const fs::path dir = MakeFixtures();
  return dir;
}

OpensslResult Openssl(const std::string& args) {
  const tessaly_test::CommandResult run =
      tessaly_test::RunCommand("HOME=" + ShellQuote(PrivateHome().string()) + " openssl " + args);
  return {run.ExitCode, run.Output};
}

std::string CertificateDerOf(const fs::path& pem) {
  const fs::path der = tessaly_test::TempDir() / "certificate.der";
  if (Openssl("x509 -in " + ShellQuote(pem.string()) + " -outform DER -out " +
              ShellQuote(der.string()))
          .ExitCode != 0)
    return {};
  return tessaly_test::ReadFile(der);
}

}  // namespace signing_test
