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
  if (!Make()) FModule.clear();
}

std::string SoftToken::Environment() const {
  return "SOFTHSM2_CONF=" + ShellQuote(FConfig.string()) + " ";
}

bool SoftToken::Make() {
  for (const char* candidate : kModuleCandidates)
    if (fs::is_regular_file(candidate)) FModule = candidate;
  if (FModule.empty() || !HaveTool("softhsm2-util") || !HaveTool("pkcs11-tool") ||
      !HaveTool("openssl")) {
    FWhy = "softhsm2, opensc (pkcs11-tool) or openssl is not installed";
    return false;
  }
  FDir = TempDir() / "softtoken";
  fs::create_directories(FDir / "tokens");
  FConfig = FDir / "softhsm2.conf";
  WriteFile(FConfig, "directories.tokendir = " + (FDir / "tokens").string() +
                         "\nobjectstore.backend = file\nlog.level = ERROR\n");
  // The module reads its configuration from the environment of whoever loads it:
  // this process (engine tests) and the commands it starts.
  setenv("SOFTHSM2_CONF", FConfig.c_str(), 1);
  FPinFile = FDir / "pin.txt";
  WriteFile(FPinFile, std::string(kPin) + "\n");

  const std::string env = Environment() + "HOME=" + ShellQuote(FDir.string()) + " ";
  const std::string tool = env + "pkcs11-tool --module " + ShellQuote(FModule) + " ";
  const std::string login = tool + "--login --pin " + kPin + " ";
  const std::string dir = ShellQuote(FDir.string());
  auto run = [&](const std::string& what, const std::string& command) {
    const CommandResult result = RunCommand(command, 120);
    if (result.ExitCode != 0) FWhy = what + " failed: " + result.Output;
    return result.ExitCode == 0;
  };
  // A certificate from the test CA for the public key the token made: the CA's request
  // form needs some key, so the CA's own stands in and -force_pubkey puts the token's in.
  auto certify = [&](const std::string& id, const std::string& name, const fs::path& out) {
    const std::string pub = dir + "/" + id + ".pub";
    return run("reading public key " + id,
               login + "--read-object --type pubkey --id " + id + " -o " + pub + ".der") &&
           run("converting public key " + id,
               env + "openssl pkey -pubin -inform DER -in " + pub + ".der -out " + pub + ".pem") &&
           run("issuing certificate " + id,
               env + "openssl req -new -key " + dir + "/ca.key -subj " +
                   ShellQuote("/O=Token Tests/CN=" + name) + " -out " + dir + "/" + id +
                   ".csr && " + env + "openssl x509 -req -in " + dir + "/" + id + ".csr -CA " +
                   dir + "/ca.crt -CAkey " + dir + "/ca.key -CAcreateserial -days 3650 -sha256" +
                   " -force_pubkey " + pub + ".pem -extfile " + dir +
                   "/ca.cnf -extensions leaf -out " + ShellQuote(out.string())) &&
           run("converting certificate " + id,
               env + "openssl x509 -in " + ShellQuote(out.string()) + " -outform DER -out " + dir +
                   "/" + id + ".crt.der") &&
           run("storing certificate " + id, login + "--write-object " + dir + "/" + id +
                                                ".crt.der --type cert --id " + id + " --label " +
                                                name);
  };
  WriteFile(FDir / "ca.cnf",
            "[req]\ndistinguished_name = dn\nprompt = no\nx509_extensions = ca\n[dn]\nCN = Token "
            "Test CA\n"
            "[ca]\nbasicConstraints = critical,CA:TRUE\nkeyUsage = critical,keyCertSign,cRLSign\n"
            "subjectKeyIdentifier = hash\n"
            "[leaf]\nbasicConstraints = critical,CA:FALSE\nkeyUsage = "
            "critical,digitalSignature,nonRepudiation\n"
            "subjectKeyIdentifier = hash\nauthorityKeyIdentifier = keyid\n");
  FCaCertificate = FDir / "ca.crt";
  FRsaCertificate = FDir / "rsa.crt";
  FEcCertificate = FDir / "ec.crt";
  return run("initialising the token", env + "softhsm2-util --init-token --free --label " + kLabel +
                                           " --pin " + kPin + " --so-pin 5678") &&
         run("making the CA", env + "openssl req -x509 -new -newkey rsa:2048 -nodes -keyout " +
                                  dir + "/ca.key -out " + dir +
                                  "/ca.crt -days 3650 -sha256 -config " + dir + "/ca.cnf") &&
         run("making the RSA key", login + "--keypairgen --key-type rsa:2048 --id 01 --label " +
                                       kRsaKeyLabel + " --usage-sign") &&
         run("making the EC key", login + "--keypairgen --key-type EC:prime256v1 --id 02 --label " +
                                      kEcKeyLabel + " --usage-sign") &&
         certify("01", kRsaKeyLabel, FRsaCertificate) && certify("02", kEcKeyLabel, FEcCertificate);
}

}  // namespace tessaly_test
