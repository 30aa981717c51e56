// Trust in the signer: a chain to a test CA made at test time (trusted only when the CA is
// given with --trust, as PEM or DER), and revocation through a CRL made by that CA and put
// in the document security store by a later update.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "SignedUpdates.h"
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
  // A failed run gives an empty string instead of a file, so the caller has to check for that
  // before it builds cases on the result.
  const tessaly_test::CommandResult run = tessaly_test::RunCli(
      "sign " + Quoted(dir / "in.pdf") + " -o " + Quoted(dir / "out.pdf") + " --pfx " +
      Quoted(FixtureDir() / "chain.pfx") + " --pfx-password secret --quiet");
  return run.ExitCode == 0 ? tessaly_test::ReadFile(dir / "out.pdf") : std::string();
}

// What the test CA says of its leaf (DER each): a CRL made by `openssl ca`, and an OCSP
// response made by `openssl ocsp` from the same index; revoked when `revokeLeaf`.
struct RevocationData {
  // Both are empty if any step failed, and both are read together at the end, so a test that
  // checks one of them for content has covered the failure of the commands for both.
  std::string Crl, Ocsp;
};
// The index is the one source for both answers. The revocation has to be entered before the CRL
// and the OCSP response are made, or neither would show it.
RevocationData MakeRevocationData(bool revokeLeaf) {
  const fs::path dir = tessaly_test::TempDir();
  // `openssl ca` needs the index to exist, even if it is empty. Without a revocation it stays
  // empty, and the CRL lists no certificate.
  tessaly_test::WriteFile(dir / "index.txt", "");
  tessaly_test::WriteFile(dir / "crlnumber", "01\n");
  tessaly_test::WriteFile(dir / "ca.cnf",
                          "[ca]\ndefault_ca = d\n[d]\ndatabase = " + (dir / "index.txt").string() +
                              "\ncrlnumber = " + (dir / "crlnumber").string() +
                              "\ndefault_md = sha256\ndefault_crl_days = 30\n");
  const fs::path caCrt = FixtureDir() / "ca.crt", caKey = FixtureDir() / "ca.key",
                 leaf = FixtureDir() / "leaf.crt";
  const std::string ca = " -config " + Quoted(dir / "ca.cnf") + " -keyfile " + Quoted(caKey) +
                         " -cert " + Quoted(caCrt);
  // This adds the leaf to the index as revoked at the present time, although the index did not
  // know the certificate before.
  if (revokeLeaf && signing_test::Openssl("ca" + ca + " -revoke " + Quoted(leaf)).ExitCode != 0)
    return {};
  // The OCSP part needs no server: the first call just writes the request to a file, and the
  // second answers it from the index. The request has no nonce, since the response is stored and
  // read later by someone who did not send that request. The CA signs the response itself, so no
  // separate responder certificate is involved.
  const bool made =
      signing_test::Openssl("ca" + ca + " -gencrl -out " + Quoted(dir / "crl.pem")).ExitCode == 0 &&
      signing_test::Openssl("crl -in " + Quoted(dir / "crl.pem") + " -outform DER -out " +
                            Quoted(dir / "crl.der"))
              .ExitCode == 0 &&
      signing_test::Openssl("ocsp -issuer " + Quoted(caCrt) + " -cert " + Quoted(leaf) +
                            " -no_nonce -reqout " + Quoted(dir / "req.der"))
              .ExitCode == 0 &&
      signing_test::Openssl("ocsp -index " + Quoted(dir / "index.txt") + " -rsigner " +
                            Quoted(caCrt) + " -rkey " + Quoted(caKey) + " -CA " + Quoted(caCrt) +
                            " -reqin " + Quoted(dir / "req.der") + " -respout " +
                            Quoted(dir / "resp.der"))
              .ExitCode == 0;
  if (!made) return {};
  return {tessaly_test::ReadFile(dir / "crl.der"), tessaly_test::ReadFile(dir / "resp.der")};
}

// `file` followed by an update that gives the catalog a document security store holding
// `der` in its list `key` (CRLs, OCSPs), as a validation-data writer does.
std::string WithStore(const std::string& file, const std::string& key, const std::string& der) {
  // The store takes the first free object number and the stream with the data takes the one after
  // it.
  const int store = signed_updates::NextNumber(file);
  std::string catalog = signed_updates::BodyOf(file, 1);
  // The entry goes before the last >>, the end of the outer dictionary, so inner dictionaries are
  // not hit. With store 9, "/Pages 2 0 R >>" becomes "/Pages 2 0 R  /DSS 9 0 R >>". The rest of
  // the catalog, including the form with the signature, is carried over. A body without >> would
  // make insert throw.
  catalog.insert(catalog.rfind(">>"), " /DSS " + std::to_string(store) + " 0 R ");
  // The update is appended after the signed bytes, so the signature's digest still matches and the
  // cases test the revocation data alone.
  return signed_updates::AppendUpdate(
      file, {{1, catalog},
             {store, "<< /" + key + " [" + std::to_string(store + 1) + " 0 R] >>"},
             {store + 1, signed_updates::Stream("", der)}});
}

TEST(SignatureTrust, AChainToATestCaAndItsRevocation) {
  SKIP_WITHOUT_FIXTURES();
  const std::string signedFile = SignedByTheLeaf();
  ASSERT_FALSE(signedFile.empty());
  const fs::path dir = tessaly_test::TempDir();
  const fs::path caDer = dir / "ca.der";
  tessaly_test::WriteFile(caDer, signing_test::CertificateDerOf(FixtureDir() / "ca.crt"));
  // Both sets come from the same CA and concern the same leaf; they differ in whether the leaf was
  // revoked first.
  const RevocationData revoking = MakeRevocationData(true), clean = MakeRevocationData(false);
  ASSERT_FALSE(revoking.Ocsp.empty());
  ASSERT_FALSE(clean.Ocsp.empty());
  const std::string trustCa = " --no-system-trust --trust " + Quoted(FixtureDir() / "ca.crt");
  struct Case {
    const char* Name;
    std::string Bytes;
    // The text is joined directly behind "verify", so options that are not empty start with a
    // space.
    std::string Options;
    // In these cases 0 stands for a valid signature, 1 for one that fails, and 3 for one that is
    // intact but whose signer no given anchor vouches for. A missing anchor therefore must not be
    // reported as a broken signature.
    int Exit;
    std::vector<std::string> Words;
  };
  // The cases share one signed file. The first five vary the anchors, the others keep the CA as
  // anchor and vary what a later update puts into the store. One case also passes the second
  // anchor as --trust=, so both spellings of the option are covered.
  const std::vector<Case> cases = {
      {"no anchor",
       signedFile,
       " --no-system-trust",
       3,
       // The signature carries the whole chain, up to the test CA that nothing trusts.
       {"trust: NOT TRUSTED: self-signed certificate in certificate chain", "validity unknown"}},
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
       WithStore(signedFile, "CRLs", revoking.Crl),
       trustCa,
       1,
       {"trust: REVOKED since", "validation data: the document security store set (permitted)",
        "FAILS: the signer's certificate is revoked"}},
      {"a CRL in the store that does not list it",
       WithStore(signedFile, "CRLs", clean.Crl),
       trustCa,
       0,
       {"trust: trusted", "validation data: the document security store set (permitted)"}},
      {"revoked by an OCSP response in the store",
       WithStore(signedFile, "OCSPs", revoking.Ocsp),
       trustCa,
       1,
       {"trust: REVOKED since"}},
      {"a good OCSP response in the store",
       WithStore(signedFile, "OCSPs", clean.Ocsp),
       trustCa,
       0,
       {"trust: trusted"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    // Each case overwrites the same file. The last one stays on disk and serves the checks of
    // wrong options after the loop.
    const fs::path path = dir / "signed.pdf";
    tessaly_test::WriteFile(path, c.Bytes);
    const tessaly_test::CommandResult run =
        tessaly_test::RunCli("verify" + c.Options + " " + Quoted(path));
    EXPECT_EQ(run.ExitCode, c.Exit) << run.Output;
    for (const std::string& words : c.Words)
      EXPECT_TRUE(Has(run.Output, words)) << words << "\n" << run.Output;
    // The name is a plain character pointer, so one side is made a std::string to compare the text
    // and not the addresses. The texts must match the names in the table: renaming a case there
    // without changing it here would drop this check unnoticed.
    if (c.Name == std::string("a CRL in the store that does not list it") ||
        c.Name == std::string("a good OCSP response in the store")) {
      EXPECT_FALSE(Has(run.Output, "revocation not checked")) << run.Output;
    }
  }
  // An anchor file that is not a certificate is refused before any check.
  const fs::path path = dir / "signed.pdf";
  tessaly_test::WriteFile(dir / "not-a-cert.pem", "hello\n");
  const tessaly_test::CommandResult bad =
      tessaly_test::RunCli("verify --trust " + Quoted(dir / "not-a-cert.pem") + " " + Quoted(path));
  // An unusable anchor file ends with 1, while the next run, where --trust comes last and has no
  // value after it, ends with 2 as a wrong command line.
  EXPECT_EQ(bad.ExitCode, 1) << bad.Output;
  EXPECT_TRUE(Has(bad.Output, "holds no certificate")) << bad.Output;
  const tessaly_test::CommandResult missing =
      tessaly_test::RunCli("verify " + Quoted(path) + " --trust");
  EXPECT_EQ(missing.ExitCode, 2) << missing.Output;
}

// A web server on the loopback address serving `dir` (GET) and answering OCSP requests
// (POST) with `openssl ocsp` over the CA's index in `dir`; stopped by its process id.
struct LoopbackServer {
  // The constructor writes the script, starts it in the background and waits until it has reported
  // its port. It does not throw if the server fails to come up; Port then stays empty and the test
  // has to check it.
  explicit LoopbackServer(const fs::path& dir) {
    // Port 0 lets the system pick a free port. The script writes the number to a .part file and
    // renames it, so a reader that sees the port file finds it complete. The script changes into
    // `dir` and runs `openssl ocsp` anew for each POST, so it sees the index as it is at that
    // moment. It expects index.txt, ca.crt and ca.key there under these names.
    tessaly_test::WriteFile(dir / "server.py",
                            R"(import http.server, os, socketserver, subprocess, sys
os.chdir(sys.argv[1])
class Handler(http.server.SimpleHTTPRequestHandler):
    def log_message(self, *args): pass
    def do_POST(self):
        with open('ocsp.req', 'wb') as f: f.write(self.rfile.read(int(self.headers['Content-Length'])))
        subprocess.run(['openssl', 'ocsp', '-index', 'index.txt', '-rsigner', 'ca.crt', '-rkey', 'ca.key',
                        '-CA', 'ca.crt', '-reqin', 'ocsp.req', '-respout', 'ocsp.der'], capture_output=True)
        body = open('ocsp.der', 'rb').read()
        self.send_response(200); self.send_header('Content-Type', 'application/ocsp-response')
        self.send_header('Content-Length', str(len(body))); self.end_headers(); self.wfile.write(body)
server = socketserver.TCPServer(('127.0.0.1', 0), Handler)
open(sys.argv[2] + '.part', 'w').write(str(server.server_address[1])); os.rename(sys.argv[2] + '.part', sys.argv[2])
server.serve_forever()
)");
    const fs::path portFile = dir / "port";
    // The shell puts the server in the background and prints its process id with $!. The server's
    // own output goes to /dev/null, so the captured text is just that number and a line end.
    Pid = tessaly_test::RunCommand("HOME=" + Quoted(dir) + " python3 " + Quoted(dir / "server.py") +
                                   " " + Quoted(dir) + " " + Quoted(portFile) +
                                   " >/dev/null 2>&1 & echo $!")
              .Output;
    // Waits at most 100 times 50 milliseconds, about five seconds, and stops as soon as the port
    // file exists.
    for (int i = 0; i < 100 && !fs::exists(portFile); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    if (fs::exists(portFile)) Port = tessaly_test::ReadFile(portFile);
  }
  ~LoopbackServer() {
    // The conversion to a number drops the line end that echo added.
    if (!Pid.empty()) tessaly_test::RunCommand("kill " + std::to_string(std::stol(Pid)));
  }
  std::string Pid, Port;
};

// Revocation fetched only with --online: from the CRL distribution point, and from the OCSP
// responder, of a leaf the test CA issues here.
TEST(SignatureTrust, OnlineRevocationFromDistributionPointsAndResponders) {
  SKIP_WITHOUT_FIXTURES();
  const fs::path dir = tessaly_test::TempDir();
  // The server script and the openssl commands below look for the CA's files in this directory.
  for (const char* file : {"ca.crt", "ca.key"}) fs::copy_file(FixtureDir() / file, dir / file);
  // As a local object the server is stopped when the test returns, also when an ASSERT ends it
  // early.
  LoopbackServer server(dir);
  ASSERT_FALSE(server.Port.empty());
  // The port is known only now, and the leaf's certificate has to contain the address, so the leaf
  // is issued here and not taken from the fixtures.
  const std::string base = "http://127.0.0.1:" + server.Port;
  struct Case {
    const char* Name;
    std::string Extension;
  };
  // Each leaf names a single source of revocation, so the two ways of fetching are tested apart: a
  // GET of ca.crl and a POST to the responder.
  const std::vector<Case> cases = {
      {"a CRL distribution point", "crlDistributionPoints = URI:" + base + "/ca.crl\n"},
      {"an OCSP responder", "authorityInfoAccess = OCSP;URI:" + base + "/ocsp\n"},
  };
  // The leaves get the serials 701 and 702, so the CA does not issue two certificates with the
  // same number.
  int serial = 700;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    const std::string n = std::to_string(++serial);
    tessaly_test::WriteFile(dir / "ext.cnf",
                            "keyUsage = critical,digitalSignature,nonRepudiation\n"
                            "extendedKeyUsage = emailProtection\n" +
                                c.Extension);
    ASSERT_EQ(signing_test::Openssl("req -new -newkey rsa:2048 -nodes -keyout " +
                                    Quoted(dir / "leaf.key") + " -out " + Quoted(dir / "leaf.csr") +
                                    " -subj /CN=Online\\ Leaf")
                  .ExitCode,
              0);
    ASSERT_EQ(signing_test::Openssl(
                  "x509 -req -in " + Quoted(dir / "leaf.csr") + " -CA " + Quoted(dir / "ca.crt") +
                  " -CAkey " + Quoted(dir / "ca.key") + " -set_serial " + n + " -days 30 -out " +
                  Quoted(dir / "leaf.crt") + " -extfile " + Quoted(dir / "ext.cnf"))
                  .ExitCode,
              0);
    // The CA certificate goes into the PKCS #12 file next to the leaf and its key, so the signing
    // command has the issuer at hand.
    ASSERT_EQ(
        signing_test::Openssl("pkcs12 -export -inkey " + Quoted(dir / "leaf.key") + " -in " +
                              Quoted(dir / "leaf.crt") + " -certfile " + Quoted(dir / "ca.crt") +
                              " -passout pass:secret -out " + Quoted(dir / "leaf.pfx"))
            .ExitCode,
        0);
    tessaly_test::WriteFile(
        dir / "in.pdf",
        tessaly_test::BuildPdf({"<< /Type /Catalog /Pages 2 0 R >>",
                                "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                                "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 9 9] >>"}));
    ASSERT_EQ(tessaly_test::RunCli("sign " + Quoted(dir / "in.pdf") + " -o " +
                                   Quoted(dir / "signed.pdf") + " --pfx " +
                                   Quoted(dir / "leaf.pfx") + " --pfx-password secret --quiet")
                  .ExitCode,
              0);
    // The CA's index (read by the OCSP responder) and CRL list this leaf as revoked.
    tessaly_test::WriteFile(dir / "index.txt", "");
    tessaly_test::WriteFile(dir / "crlnumber", "01\n");
    tessaly_test::WriteFile(
        dir / "ca.cnf", "[ca]\ndefault_ca = d\n[d]\ndatabase = " + (dir / "index.txt").string() +
                            "\ncrlnumber = " + (dir / "crlnumber").string() +
                            "\ndefault_md = sha256\ndefault_crl_days = 30\n");
    const std::string ca = " -config " + Quoted(dir / "ca.cnf") + " -keyfile " +
                           Quoted(dir / "ca.key") + " -cert " + Quoted(dir / "ca.crt");
    // The leaf is revoked after the document was signed with it. The responder reads this entry
    // from index.txt when it is asked.
    ASSERT_EQ(signing_test::Openssl("ca" + ca + " -revoke " + Quoted(dir / "leaf.crt")).ExitCode,
              0);
    ASSERT_EQ(signing_test::Openssl("ca" + ca + " -gencrl -out " + Quoted(dir / "ca.pem")).ExitCode,
              0);
    // The name ca.crl has to match the address in the distribution point, because the server hands
    // out the files of this directory by name.
    ASSERT_EQ(signing_test::Openssl("crl -in " + Quoted(dir / "ca.pem") + " -outform DER -out " +
                                    Quoted(dir / "ca.crl"))
                  .ExitCode,
              0);
    const std::string verify = "verify --no-system-trust --trust " + Quoted(dir / "ca.crt") + " ";
    // The server is running and the leaf is already revoked, yet without --online the signature
    // has to pass with the note that revocation was not checked. This shows that the address in
    // the certificate alone does not cause a fetch.
    const tessaly_test::CommandResult offline =
        tessaly_test::RunCli(verify + Quoted(dir / "signed.pdf"));
    EXPECT_EQ(offline.ExitCode, 0) << offline.Output;
    EXPECT_TRUE(Has(offline.Output, "revocation not checked")) << offline.Output;
    // The same file and anchor again, with --online as the one difference, so the change from 0 to
    // 1 can come only from the fetched revocation data.
    const tessaly_test::CommandResult online =
        tessaly_test::RunCli(verify + "--online " + Quoted(dir / "signed.pdf"));
    EXPECT_EQ(online.ExitCode, 1) << online.Output;
    EXPECT_TRUE(Has(online.Output, "trust: REVOKED since")) << online.Output;
  }
}

}  // namespace
