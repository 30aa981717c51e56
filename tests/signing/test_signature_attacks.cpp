// The published attacks on PDF signatures, each built here from a file Tessaly signed
// itself: changes made in a later update (new page content, a cover field emptied, a page
// pointed at signed but unused content, a redefined signature dictionary, a removed field),
// broken signature values and ranges, and what a signature permits after it (DocMDP and
// FieldMDP). Each case is judged by `tessaly-cli verify`'s exit code and the class it names;
// genuine later signatures and filled fields stay valid and are listed.
#include <gtest/gtest.h>
#include <openssl/cms.h>
#include <openssl/err.h>
#include <openssl/x509.h>

#include <ctime>
#include <filesystem>
#include <functional>
#include <regex>
#include <string>
#include <vector>

#include "SignedUpdates.h"
#include "SigningFixtures.h"
#include "TestSupport.h"
#include "core/DovudiPDFLibraryByteSource.h"
#include "signing/DovudiPDFLibrarySignatureCheck.h"

namespace {

namespace fs = std::filesystem;
using namespace signed_updates;
using signing_test::FixtureDir;
using tessaly_test::ShellQuote;

bool Has(const std::string& text, const std::string& what) {
  return text.find(what) != std::string::npos;
}

// The unsigned document: a page that says "Pay 100 EUR", a text field whose white
// appearance covers part of the page, and a stream that nothing uses (yet is signed).
std::string BaseDocument() {
  return tessaly_test::BuildPdf({
      "<< /Type /Catalog /Pages 2 0 R /AcroForm 9 0 R >>",
      "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R /Resources << /Font << "
      "/F1 5 0 R >> >> "
      "/Annots [6 0 R] >>",
      Stream("", "BT /F1 24 Tf 72 700 Td (Pay 100 EUR) Tj ET"),
      "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
      "<< /FT /Tx /T (amount) /V (100) /Type /Annot /Subtype /Widget /Rect [72 600 300 640] /P 3 0 "
      "R /F 4 "
      "/AP << /N 7 0 R >> >>",
      Stream("/Type /XObject /Subtype /Form /BBox [0 0 228 40]", "1 1 1 rg 0 0 228 40 re f"),
      Stream("", "BT /F1 24 Tf 72 700 Td (Pay 999 EUR) Tj ET"),
      "<< /Fields [6 0 R] >>",
  });
}

// `file` followed by a new signature field NAME signed by openssl with the fixture signer
// (SHA-256, detached); `dictExtra` goes into the signature dictionary.
std::string SignInUpdate(const std::string& file, const std::string& name,
                         const std::string& dictExtra) {
  return signed_updates::SignInUpdate(
      file, name, "/Type /Sig /Filter /Adobe.PPKLite /SubFilter /adbe.pkcs7.detached " + dictExtra,
      CmsSignature);
}

// A file signed by tessaly-cli with the fixture signer (adbe.pkcs7.sha1, its default).
std::string SignWithTessaly(const std::string& bytes, const std::string& pfx = "signer.pfx") {
  const fs::path dir = tessaly_test::TempDir();
  tessaly_test::WriteFile(dir / "in.pdf", bytes);
  const tessaly_test::CommandResult run = tessaly_test::RunCli(
      "sign " + ShellQuote((dir / "in.pdf").string()) + " -o " +
      ShellQuote((dir / "out.pdf").string()) + " --pfx " +
      ShellQuote((FixtureDir() / pfx).string()) + " --pfx-password secret --quiet");
  return run.ExitCode == 0 ? tessaly_test::ReadFile(dir / "out.pdf") : std::string();
}

tessaly_test::CommandResult Verify(const std::string& bytes, const std::string& options = "") {
  const fs::path path = tessaly_test::TempDir() / "verify.pdf";
  tessaly_test::WriteFile(path, bytes);
  return tessaly_test::RunCli("verify --no-system-trust --trust " +
                              ShellQuote((FixtureDir() / "signer.crt").string()) + " " + options +
                              " " + ShellQuote(path.string()));
}

// The number of the first signature dictionary of a file Tessaly signed.
int SignatureNumber(const std::string& file) {
  return std::stoi(LastMatch(file.substr(0, file.find("/Type /Sig") + 1), R"((\d+) 0 obj)"));
}

struct Case {
  const char* Name;
  std::function<std::string(const std::string& signedFile)> Make;
  int Exit;
  std::string Words;  // in the verify output
};

TEST(SignatureAttacks, EveryAttackClassFailsAndGenuineChangesPass) {
  SKIP_WITHOUT_FIXTURES();
  const std::string signedFile = SignWithTessaly(BaseDocument());
  ASSERT_FALSE(signedFile.empty());
  const int sig = SignatureNumber(signedFile);
  const size_t gapStart = signedFile.find("/Contents <", signedFile.find("/Type /Sig")) + 10;
  const size_t gapEnd = signedFile.find('>', gapStart) + 1;
  auto withGap = [&](const std::string& text) {
    std::string bytes = signedFile;
    std::string padded = text;
    padded.resize(gapEnd - gapStart, ' ');
    return bytes.replace(gapStart, gapEnd - gapStart, padded);
  };
  const std::string page = BodyOf(signedFile, 3);
  const std::vector<Case> cases = {
      {"intact", [](const std::string& f) { return f; }, 0, "verdict: valid"},
      {"content replaced in an update",
       [](const std::string& f) {
         return AppendUpdate(f, {{4, Stream("", "BT /F1 24 Tf 72 700 Td (Pay 999 EUR) Tj ET")}});
       },
       1, "other: object 4 changed, which no permitted change accounts for (NOT PERMITTED)"},
      {"a cover field's appearance emptied",
       [](const std::string& f) {
         return AppendUpdate(f,
                             {{7, Stream("/Type /XObject /Subtype /Form /BBox [0 0 228 40]", "")}});
       },
       1, "other: object 7 changed"},
      {"a page pointed at a signed but unused stream",
       [&](const std::string& f) {
         std::string body = page;
         body.replace(body.find("/Contents 4 0 R"), 15, "/Contents 8 0 R");
         return AppendUpdate(f, {{3, body}});
       },
       1, "/Contents changed (NOT PERMITTED)"},
      {"the signature dictionary redefined",
       [&](const std::string& f) {
         std::string body = BodyOf(f, sig);
         body.replace(body.find("/Reason ()"), 10, "/Reason (x)");
         return AppendUpdate(f, {{sig, body}});
       },
       1, "this signature's dictionary (object " + std::to_string(sig) + ") was redefined"},
      {"a form field removed",
       [&](const std::string& f) {
         std::string form = BodyOf(f, 9), body = BodyOf(f, 3);
         form.replace(form.find("6 0 R "), 6, "");
         body.replace(body.find("6 0 R "), 6, "");
         return AppendUpdate(f, {{9, form}, {3, body}});
       },
       1, "the form field \"amount\" was removed"},
      {"an object added that no permitted change accounts for",
       [&](const std::string& f) {
         return AppendUpdate(f, {{NextNumber(f), Stream("", "BT (999) Tj ET")}});
       },
       1, "added, which no permitted change accounts for"},
      {"/Contents zeros",
       [&](const std::string&) {
         return withGap("<" + std::string(gapEnd - gapStart - 2, '0') + ">");
       },
       1, "verdict: FAILS: the signature is broken"},
      {"/Contents empty", [&](const std::string&) { return withGap("<>"); }, 1,
       "byte range: NOT WELL FORMED"},
      {"/Contents null", [&](const std::string&) { return withGap("null"); }, 1,
       "byte range: NOT WELL FORMED"},
      {"/Contents missing",
       [&](const std::string& f) {
         std::string body = BodyOf(f, sig);
         const size_t at = body.find("/Contents <");
         body.erase(at, body.find('>', at) + 1 - at);
         return AppendUpdate(f, {{sig, body}});
       },
       1, "no /Contents string"},
      {"a moved second range",
       [&](const std::string& f) {
         // The numbers are rewritten in the room the signer left after them.
         std::string bytes = f;
         const size_t at = f.find("/ByteRange [", f.find("/Type /Sig")) + 12;
         const size_t end = f.find(']', at);
         long a, b, c, d;
         std::sscanf(f.c_str() + at, "%ld %ld %ld %ld", &a, &b, &c, &d);
         std::string moved = " " + std::to_string(a) + " " + std::to_string(b) + " " +
                             std::to_string(c + 10) + " " + std::to_string(d - 10);
         moved.resize(end - at, ' ');
         return bytes.replace(at, end - at, moved);
       },
       1, "byte range: NOT WELL FORMED"},
      {"a transplanted signature value",
       [&](const std::string&) {
         std::string other = BaseDocument();
         other.replace(other.find("Pay 100"), 7, "Pay 990");
         const std::string donor = SignWithTessaly(other);
         const size_t at = donor.find("/Contents <", donor.find("/Type /Sig")) + 10;
         return withGap(donor.substr(at, donor.find('>', at) + 1 - at));
       },
       1, "digest: DOES NOT MATCH"},
      {"a /ByteRange by reference, read through it",
       [&](const std::string&) {
         return signed_updates::SignInUpdate(
             BaseDocument(), "Referenced",
             "/Type /Sig /Filter /Adobe.PPKLite /SubFilter /adbe.pkcs7.detached", CmsSignature,
             true);
       },
       0, "byte range: well formed"},
      {"two /ByteRange keys",
       [&](const std::string&) {
         return SignInUpdate(BaseDocument(), "Twice", "/ByteRange [0 10 20 30]");
       },
       1, "more than one /ByteRange entry"},
      {"a genuine second signature", [](const std::string& f) { return SignWithTessaly(f); }, 0,
       "signature added: the signature field \"Signature2\" signed (permitted)"},
      {"a filled form field",
       [&](const std::string& f) {
         const int ap = NextNumber(f);
         std::string field = BodyOf(f, 6);
         field.replace(field.find("/V (100)"), 8, "/V (250)");
         field.replace(field.find("/N 7 0 R"), 8, "/N " + std::to_string(ap) + " 0 R");
         return AppendUpdate(f, {{6, field},
                                 {ap, Stream("/Type /XObject /Subtype /Form /BBox [0 0 228 40] "
                                             "/Resources << /Font << /F1 5 0 R >> >>",
                                             "BT /F1 12 Tf 2 12 Td (250) Tj ET")}});
       },
       0, "form filled: the field \"amount\" filled: \"100\" -> \"250\" (permitted)"},
      {"an annotation added without a certification",
       [&](const std::string& f) {
         const int note = NextNumber(f);
         std::string body = page;
         body.insert(body.find("/Annots [") + 9, std::to_string(note) + " 0 R ");
         return AppendUpdate(
             f, {{3, body},
                 {note, "<< /Type /Annot /Subtype /Text /Rect [0 0 20 20] /Contents (hi) >>"}});
       },
       1, "annotation: a /Text annotation"},
      {"new document information",
       [&](const std::string& f) {
         return AppendUpdate(f, {{NextNumber(f), "<< /Title (Later) >>"}},
                             " /Info " + std::to_string(NextNumber(f)) + " 0 R");
       },
       0, "metadata: the document information dictionary was replaced (permitted)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    const std::string bytes = c.Make(signedFile);
    ASSERT_FALSE(bytes.empty());
    const tessaly_test::CommandResult run = Verify(bytes);
    EXPECT_EQ(run.ExitCode, c.Exit) << run.Output;
    EXPECT_TRUE(Has(run.Output, c.Words)) << run.Output;
    if (c.Exit == 0) {
      EXPECT_FALSE(Has(run.Output, "NOT PERMITTED")) << run.Output;
    }
    const tessaly_test::CommandResult json = Verify(bytes, "--json");
    EXPECT_EQ(json.ExitCode, c.Exit);
    EXPECT_TRUE(tessaly_test::IsValidJson(json.Output)) << json.Output;
  }
}

// Whether the first certificate of the CMS signature `der` is the one in `pem`.
bool FirstCertificateIs(const std::string& der, const fs::path& pem) {
  const std::string want = signing_test::CertificateDerOf(pem);
  const unsigned char* cursor = reinterpret_cast<const unsigned char*>(der.data());
  CMS_ContentInfo* message = d2i_CMS_ContentInfo(nullptr, &cursor, long(der.size()));
  STACK_OF(X509)* certificates = message ? CMS_get1_certs(message) : nullptr;
  bool first = false;
  if (certificates && sk_X509_num(certificates) > 0) {
    unsigned char* bytes = nullptr;
    const int length = i2d_X509(sk_X509_value(certificates, 0), &bytes);
    first = length > 0 && std::string(reinterpret_cast<char*>(bytes), size_t(length)) == want;
    OPENSSL_free(bytes);
  }
  sk_X509_pop_free(certificates, X509_free);
  CMS_ContentInfo_free(message);
  ERR_clear_error();
  return first;
}

// A forger adds a certificate with the signer's issuer and serial number but another key,
// ahead of the real one: the certificate whose key verifies the value is the signer's.
TEST(SignatureAttacks, ACertificateThatPosesAsTheSigners) {
  SKIP_WITHOUT_FIXTURES();
  const fs::path dir = tessaly_test::TempDir();
  const std::string serial =
      LastMatch(signing_test::Openssl("x509 -noout -serial -in " +
                                      ShellQuote((FixtureDir() / "signer.crt").string()))
                    .Output,
                "serial=([0-9A-F]+)");
  ASSERT_FALSE(serial.empty());
  const fs::path forged = dir / "forged.crt";
  auto sign = [&](const fs::path& ranges) {
    const fs::path value = ranges.parent_path() / "value";
    if (signing_test::Openssl("cms -sign -binary -outform DER -md sha256 -nosmimecap -in " +
                              ShellQuote(ranges.string()) + " -out " + ShellQuote(value.string()) +
                              " -signer " + ShellQuote((FixtureDir() / "signer.crt").string()) +
                              " -inkey " + ShellQuote((FixtureDir() / "signer.key").string()) +
                              " -certfile " + ShellQuote(forged.string()))
            .ExitCode != 0)
      return std::string();
    return tessaly_test::ReadFile(value);
  };
  // The certificates are stored sorted by their encoding: new forgeries until one comes first.
  bool first = false;
  tessaly_test::WriteFile(dir / "data", "data");
  for (int attempt = 0; attempt < 16 && !first; ++attempt) {
    ASSERT_EQ(
        signing_test::Openssl("req -x509 -newkey rsa:2048 -nodes -keyout " +
                              ShellQuote((dir / "forged.key").string()) + " -out " +
                              ShellQuote(forged.string()) + " -days 30 -set_serial 0x" + serial +
                              " -subj /CN=Test\\ Signer\\ RSA/O=PDF\\ Engine\\ Fixtures/C=DE/"
                              "emailAddress=signer@example.invalid")
            .ExitCode,
        0);
    first = FirstCertificateIs(sign(dir / "data"), forged);
  }
  ASSERT_TRUE(first) << "no forgery sorted first";
  const std::string bytes = signed_updates::SignInUpdate(
      BaseDocument(), "Wrapped",
      "/Type /Sig /Filter /Adobe.PPKLite /SubFilter /adbe.pkcs7.detached", sign);
  ASSERT_FALSE(bytes.empty());
  const tessaly_test::CommandResult run = Verify(bytes);
  EXPECT_EQ(run.ExitCode, 0) << run.Output;
  EXPECT_TRUE(Has(run.Output, "signature: verifies")) << run.Output;
  EXPECT_TRUE(Has(run.Output, "trust: trusted")) << run.Output;
}

// Updates in cross-reference streams, with their objects in object streams: the streams
// that carry an update are its structure, not a change.
TEST(SignatureAttacks, UpdatesInCrossReferenceAndObjectStreams) {
  SKIP_WITHOUT_FIXTURES();
  if (!tessaly_test::HaveTool("qpdf")) GTEST_SKIP() << "qpdf missing";
  const fs::path dir = tessaly_test::TempDir();
  tessaly_test::WriteFile(dir / "classic.pdf", BaseDocument());
  ASSERT_EQ(tessaly_test::RunCommand("qpdf --object-streams=generate " +
                                     ShellQuote((dir / "classic.pdf").string()) + " " +
                                     ShellQuote((dir / "streams.pdf").string()))
                .ExitCode,
            0);
  const std::string twice =
      SignWithTessaly(SignWithTessaly(tessaly_test::ReadFile(dir / "streams.pdf")));
  ASSERT_FALSE(twice.empty());
  const tessaly_test::CommandResult run = Verify(twice);
  EXPECT_EQ(run.ExitCode, 0) << run.Output;
  EXPECT_TRUE(
      Has(run.Output, "signature added: the signature field \"Signature2\" signed (permitted)"))
      << run.Output;
  EXPECT_FALSE(Has(run.Output, "NOT PERMITTED")) << run.Output;
}

// What a certification signature (DocMDP) or a field lock (FieldMDP) permits after it.
TEST(SignatureAttacks, CertificationLevelsAndFieldLocks) {
  SKIP_WITHOUT_FIXTURES();
  auto certified = [](const std::string& transform) {
    return SignInUpdate(BaseDocument(), "Certification",
                        "/Reference [<< /Type /SigRef /TransformMethod /" + transform + " >>]");
  };
  auto fill = [](const std::string& f) {
    std::string field = BodyOf(f, 6);
    field.replace(field.find("/V (100)"), 8, "/V (250)");
    return AppendUpdate(f, {{6, field}});
  };
  auto annotate = [](const std::string& f) {
    const int note = NextNumber(f);
    std::string body = BodyOf(f, 3);
    body.replace(body.find("/Annots [6 0 R"), 14,
                 "/Annots [6 0 R " + std::to_string(note) + " 0 R");
    return AppendUpdate(
        f,
        {{3, body}, {note, "<< /Type /Annot /Subtype /Text /Rect [0 0 20 20] /Contents (hi) >>"}});
  };
  struct Level {
    const char* Transform;
    bool FillPermitted;
    bool AnnotationPermitted;
    const char* Words;
  };
  const std::vector<Level> levels = {
      {"DocMDP /TransformParams << /Type /TransformParams /P 1 /V /1.2 >>", false, false,
       "certification: level 1"},
      {"DocMDP /TransformParams << /Type /TransformParams /P 2 /V /1.2 >>", true, false,
       "certification: level 2"},
      {"DocMDP /TransformParams << /Type /TransformParams /P 3 /V /1.2 >>", true, true,
       "certification: level 3"},
      {"DocMDP", true, false, "certification: level 2"},  // P defaults to 2
      {"FieldMDP /TransformParams << /Type /TransformParams /Action /Include /Fields [(amount)] /V "
       "/1.2 >>",
       false, false, "locks: Include: amount"},
      {"FieldMDP /TransformParams << /Type /TransformParams /Action /Exclude /Fields [(amount)] /V "
       "/1.2 >>",
       true, false, "locks: Exclude: amount"},
  };
  for (const Level& level : levels) {
    SCOPED_TRACE(level.Transform);
    const std::string base = certified(level.Transform);
    ASSERT_FALSE(base.empty());
    const tessaly_test::CommandResult plain = Verify(base);
    EXPECT_EQ(plain.ExitCode, 0) << plain.Output;
    EXPECT_TRUE(Has(plain.Output, level.Words)) << plain.Output;
    EXPECT_EQ(Verify(fill(base)).ExitCode, level.FillPermitted ? 0 : 1)
        << Verify(fill(base)).Output;
    EXPECT_EQ(Verify(annotate(base)).ExitCode, level.AnnotationPermitted ? 0 : 1)
        << Verify(annotate(base)).Output;
  }
}

}  // namespace
