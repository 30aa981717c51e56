// Trust in the signer: a chain to a test CA made at test time (trusted only when the CA is
// given with --trust, as PEM or DER), and revocation through a CRL made by that CA and put
// in the document security store by a later update.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "SigningFixtures.h"
#include "TestSupport.h"

namespace {

namespace fs = std::filesystem;
using signing_test::FixtureDir;
using tessaly_test::ShellQuote;

bool Has(const std::string& text, const std::string& what) {
  return text.find(what) != std::string::npos;
}

std::string Quoted(const fs::path& path) { return ShellQuote(path.string()); }

// A one-page document signed by tessaly-cli with the leaf of the fixtures' test CA.
std::string SignedByTheLeaf() {
  const fs::path dir = tessaly_test::TempDir();
  tessaly_test::WriteFile(
      dir / "in.pdf",
      tessaly_test::BuildPdf({"<< /Type /Catalog /Pages 2 0 R >>",
                              "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                              "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] >>"}));
  const tessaly_test::CommandResult run = tessaly_test::RunCli(
      "sign " + Quoted(dir / "in.pdf") + " -o " + Quoted(dir / "out.pdf") + " --pfx " +
      Quoted(FixtureDir() / "chain.pfx") + " --pfx-password secret --quiet");
  return run.ExitCode == 0 ? tessaly_test::ReadFile(dir / "out.pdf") : std::string();
}

// A CRL of the test CA (DER) that revokes the leaf when `revokeLeaf`, made by `openssl ca`.
std::string MakeCrl(bool revokeLeaf) {
  const fs::path dir = tessaly_test::TempDir();
  tessaly_test::WriteFile(dir / "index.txt", "");
  tessaly_test::WriteFile(dir / "crlnumber", "01\n");
  tessaly_test::WriteFile(dir / "ca.cnf",
                          "[ca]\ndefault_ca = d\n[d]\ndatabase = " + (dir / "index.txt").string() +
                              "\ncrlnumber = " + (dir / "crlnumber").string() +
                              "\ndefault_md = sha256\ndefault_crl_days = 30\n");
  const std::string ca = " -config " + Quoted(dir / "ca.cnf") + " -keyfile " +
                         Quoted(FixtureDir() / "ca.key") + " -cert " +
                         Quoted(FixtureDir() / "ca.crt");
  if (revokeLeaf &&
      signing_test::Openssl("ca" + ca + " -revoke " + Quoted(FixtureDir() / "leaf.crt")).ExitCode !=
          0)
    return {};
  if (signing_test::Openssl("ca" + ca + " -gencrl -out " + Quoted(dir / "crl.pem")).ExitCode != 0)
    return {};
  if (signing_test::Openssl("crl -in " + Quoted(dir / "crl.pem") + " -outform DER -out " +
                            Quoted(dir / "crl.der"))
          .ExitCode != 0)
    return {};
  return tessaly_test::ReadFile(dir / "crl.der");
}

// `file` followed by an update that gives the catalog a document security store holding
// `crl`, as a validation-data writer does.
std::string WithCrlInStore(const std::string& file, const std::string& crl) {
  const size_t sizeAt = file.rfind("/Size ");
  const int size = std::stoi(file.substr(sizeAt + 6));
  const size_t catalogAt = file.rfind("\n1 0 obj");
  const size_t bodyStart = file.find("<<", catalogAt);
  const size_t bodyEnd = file.find("\nendobj", bodyStart);
  std::string catalog = file.substr(bodyStart, bodyEnd - bodyStart);
  catalog.insert(catalog.rfind(">>"), " /DSS " + std::to_string(size) + " 0 R ");
  const size_t startxref = file.rfind("startxref");
  const std::string prev = std::to_string(std::stoll(file.substr(startxref + 9)));
  std::string out = file;
  std::vector<std::pair<int, size_t>> offsets;
  auto add = [&](int num, const std::string& body) {
    offsets.emplace_back(num, out.size());
    out += std::to_string(num) + " 0 obj\n" + body + "\nendobj\n";
  };
  add(1, catalog);
  add(size, "<< /CRLs [" + std::to_string(size + 1) + " 0 R] >>");
  add(size + 1, "<< /Length " + std::to_string(crl.size()) + " >>\nstream\n" + crl + "\nendstream");
  const size_t xref = out.size();
  out += "xref\n0 1\n0000000000 65535 f \n";
  for (const auto& [num, offset] : offsets) {
    char line[32];
    std::snprintf(line, sizeof line, "%010zu 00000 n \n", offset);
    out += std::to_string(num) + " 1\n" + line;
  }
  out += "trailer\n<< /Size " + std::to_string(size + 2) + " /Root 1 0 R /Prev " + prev +
         " >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
  return out;
}

TEST(SignatureTrust, AChainToATestCaAndItsRevocation) {
  SKIP_WITHOUT_FIXTURES();
  const std::string signedFile = SignedByTheLeaf();
  ASSERT_FALSE(signedFile.empty());
  const fs::path dir = tessaly_test::TempDir();
  const fs::path caDer = dir / "ca.der";
  tessaly_test::WriteFile(caDer, signing_test::CertificateDerOf(FixtureDir() / "ca.crt"));
  const std::string revoking = MakeCrl(true), clean = MakeCrl(false);
  ASSERT_FALSE(revoking.empty());
  ASSERT_FALSE(clean.empty());
  const std::string trustCa = " --no-system-trust --trust " + Quoted(FixtureDir() / "ca.crt");
  struct Case {
    const char* Name;
    std::string Bytes;
    std::string Options;
    int Exit;
    std::vector<std::string> Words;
  };
  const std::vector<Case> cases = {
      {"no anchor",
       signedFile,
       " --no-system-trust",
       3,
       {"trust: NOT TRUSTED: unable to get local issuer certificate", "validity unknown"}},
      {"the system store only", signedFile, "", 3, {"trust: NOT TRUSTED"}},
      {"the CA as PEM",
       signedFile,
       trustCa,
       0,
       {"trust: trusted (anchor: O=PDF Engine Fixtures, CN=Test Root CA)", "revocation not checked",
        "(the signing time, as claimed)", "verdict: valid"}},
      {"the CA as DER",
       signedFile,
       " --no-system-trust --trust " + Quoted(caDer),
       0,
       {"trust: trusted"}},
      {"the CA among other anchors",
       signedFile,
       " --no-system-trust --trust " + Quoted(FixtureDir() / "signer.crt") +
           " --trust=" + Quoted(FixtureDir() / "ca.crt"),
       0,
       {"trust: trusted"}},
      {"revoked by a CRL in the store",
       WithCrlInStore(signedFile, revoking),
       trustCa,
       1,
       {"trust: REVOKED since", "validation data: the document security store set (permitted)",
        "FAILS: the signer's certificate is revoked"}},
      {"a CRL in the store that does not list it",
       WithCrlInStore(signedFile, clean),
       trustCa,
       0,
       {"trust: trusted", "validation data: the document security store set (permitted)"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    const fs::path path = dir / "signed.pdf";
    tessaly_test::WriteFile(path, c.Bytes);
    const tessaly_test::CommandResult run =
        tessaly_test::RunCli("verify" + c.Options + " " + Quoted(path));
    EXPECT_EQ(run.ExitCode, c.Exit) << run.Output;
    for (const std::string& words : c.Words)
      EXPECT_TRUE(Has(run.Output, words)) << words << "\n" << run.Output;
    if (c.Name == std::string("a CRL in the store that does not list it")) {
      EXPECT_FALSE(Has(run.Output, "revocation not checked")) << run.Output;
    }
  }
  // An anchor file that is not a certificate is refused before any check.
  const fs::path path = dir / "signed.pdf";
  tessaly_test::WriteFile(dir / "not-a-cert.pem", "hello\n");
  const tessaly_test::CommandResult bad =
      tessaly_test::RunCli("verify --trust " + Quoted(dir / "not-a-cert.pem") + " " + Quoted(path));
  EXPECT_EQ(bad.ExitCode, 1) << bad.Output;
  EXPECT_TRUE(Has(bad.Output, "holds no certificate")) << bad.Output;
  const tessaly_test::CommandResult missing =
      tessaly_test::RunCli("verify " + Quoted(path) + " --trust");
  EXPECT_EQ(missing.ExitCode, 2) << missing.Output;
}

}  // namespace
