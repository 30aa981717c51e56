// Checking the signatures of PDF files signed by the team's independent signer
// (handsign.py, openssl underneath), judged against pdfsig: intact files verify, changed
// bytes and appended updates are told apart, broken signature dictionaries are reported.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "SigningFixtures.h"
#include "TestSupport.h"
#include "core/DovudiPDFLibraryByteSource.h"
#include "platform/CmsVerifier.h"
#include "signing/DovudiPDFLibrarySignatureCheck.h"

namespace {

namespace fs = std::filesystem;
using signing_test::FixtureDir;
using tessaly::CheckSignatures;
using tessaly::TPDFSignatureCheck;
using tessaly::TPDFSignatureReport;
using tessaly_test::ShellQuote;

// The path is glued together from adjacent string literals, so TESSALY_SOURCE_DIR has to be a
// string literal macro; the signer lives beside the source directory, under shared/tools.
const fs::path kSigner = TESSALY_SOURCE_DIR "/../shared/tools/handsign.py";

// Runs handsign.py with a private HOME (openssl reads its settings from there).
bool Handsign(const std::string& args) {
  // The arguments go into a shell command line as they stand, so callers must quote each path in
  // them with ShellQuote. Any exit code other than 0 counts as failure, and the output is dropped.
  const tessaly_test::CommandResult run =
      tessaly_test::RunCommand("HOME=" + ShellQuote(tessaly_test::TempDir().string()) +
                                   " python3 " + ShellQuote(kSigner.string()) + " " + args,
                               120);
  return run.ExitCode == 0;
}

// One way of signing the base file, with the values the checker is expected to report for it. Name
// is also the key in SignedFiles() and the stem of the file written.
struct SignedFile {
  const char* Name;
  // Certificate and key files appear here as bare names, which SignedFiles() swaps for quoted full
  // paths. The test of intact files also searches this text for --attrs to know whether a signed
  // time is expected.
  const char* Options;  // after `sign IN OUT`
  const char* SubFilter;
  const char* Digest;
  const char* Signer;  // the common name
};

// The rows differ in what the signature value covers: the bytes directly, a set of signed
// attributes, or an embedded SHA-1 digest. The last two change the key type and digest, and put a
// CA between the signer and the anchor.
const std::vector<SignedFile> kSignedFiles = {
    {"detached", "--mode detached --cert signer.crt --key signer.key", "adbe.pkcs7.detached",
     "SHA-256", "CN=Test Signer RSA"},
    {"detached-attrs", "--mode detached --attrs --cert signer.crt --key signer.key",
     "adbe.pkcs7.detached", "SHA-256", "CN=Test Signer RSA"},
    {"sha1", "--mode sha1 --cert signer.crt --key signer.key", "adbe.pkcs7.sha1", "SHA-1",
     "CN=Test Signer RSA"},
    {"ec-attrs", "--mode detached --attrs --md sha384 --cert ec.crt --key ec.key",
     "adbe.pkcs7.detached", "SHA-384", "CN=Test Signer ECDSA P-256"},
    {"chain", "--mode detached --cert leaf.crt --key leaf.key --certfile ca.crt",
     "adbe.pkcs7.detached", "SHA-256", "CN=Test Leaf Signer"},
};

// The signed files, made once: name -> path. Empty when python3, openssl or the
// certificates are missing.
const std::map<std::string, fs::path>& SignedFiles() {
  // A function-local static runs the lambda on first use and keeps its result, failures included,
  // for the rest of the process. The tests share these files, so they change copies in memory and
  // write those under other names.
  static const std::map<std::string, fs::path> files = [] {
    std::map<std::string, fs::path> made;
    // An empty map is the signal SKIP_WITHOUT_SIGNED_FILES looks for, so nothing may be added
    // before these checks pass.
    if (FixtureDir().empty() || !tessaly_test::HaveTool("python3") || !fs::is_regular_file(kSigner))
      return made;
    const fs::path dir = tessaly_test::TempDir();
    const fs::path base = dir / "base.pdf";
    if (!Handsign("base " + ShellQuote(base.string()))) return made;
    // The unsigned file is kept in the map too: it is the input of each signing below, the file
    // the encryption test encrypts, and the example of a PDF without signatures.
    made["base"] = base;
    for (const SignedFile& f : kSignedFiles) {
      std::string options = f.Options;
      for (const char* file :
           {"signer.crt", "signer.key", "ec.crt", "ec.key", "leaf.crt", "leaf.key", "ca.crt"}) {
        // Replacing the first match is enough because a file name stands at most once in an option
        // string. For "chain", leaf.crt, leaf.key and ca.crt are replaced and the other four names
        // are not found.
        const size_t at = options.find(file);
        if (at != std::string::npos)
          options.replace(at, std::string(file).size(), ShellQuote((FixtureDir() / file).string()));
      }
      const fs::path out = dir / (std::string(f.Name) + ".pdf");
      // One failed signing gives up the whole set. A new empty map is returned because made
      // already holds "base" and would not look empty; so a test that gets past the skip can use
      // at() with any name from the table.
      if (!Handsign("sign " + ShellQuote(base.string()) + " " + ShellQuote(out.string()) + " " +
                    options))
        return std::map<std::string, fs::path>();
      made[f.Name] = out;
    }
    return made;
  }();
  return files;
}

// This has to be a macro: GTEST_SKIP returns from the function it stands in, so inside a helper it
// would leave the helper and let the test run on. The do/while wrapper makes it a single statement
// that takes a semicolon.
#define SKIP_WITHOUT_SIGNED_FILES()                                                        \
  do {                                                                                     \
    if (SignedFiles().empty()) GTEST_SKIP() << "python3, openssl or the fixtures missing"; \
  } while (0)

// Checks a file held in memory, which lets the tests patch bytes without writing them to disk
// first. The password defaults to none.
TPDFSignatureCheck CheckBytes(const std::string& bytes, std::u16string_view password = {}) {
  tessaly::TPDFMemorySource source(bytes);
  return CheckSignatures(source, password);
}

// Returns the printed text alone and ignores the exit code, so callers look for phrases in it and
// first make sure that pdfsig is installed.
std::string Pdfsig(const fs::path& file) {
  return tessaly_test::RunCommand("pdfsig " + ShellQuote(file.string())).Output;
}

// The search is case-sensitive, and an empty `what` is found in every text, so an expected problem
// of "" accepts whatever was reported.
bool Has(const std::string& text, const std::string& what) {
  return text.find(what) != std::string::npos;
}

// The fixtures' certificates as the only anchors, for `verify`.
std::string Anchors() {
  // The leading space lets callers append the result directly to "verify" or "verify --json".
  std::string args = " --no-system-trust";
  // signer.crt and ec.crt are anchors for the files they signed themselves; the leaf certificate
  // is reached through ca.crt and is deliberately not listed.
  for (const char* anchor : {"signer.crt", "ca.crt", "ec.crt"})
    args += " --trust " + ShellQuote((FixtureDir() / anchor).string());
  return args;
}

size_t Count(const std::string& text, const std::string& what) {
  size_t n = 0;
  // The search resumes one character after each match, so overlapping matches count as well: "aa"
  // is found twice in "aaa".
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// Each file is judged three times: by the library through a file-backed source, by the command
// line tool, and by pdfsig where it is installed. Intact and trusted are separate verdicts here,
// since these files are the first but not the second.
TEST(SignatureCheck, IntactFilesVerifyAndAgreeWithPdfsig) {
  SKIP_WITHOUT_SIGNED_FILES();
  const bool pdfsig = tessaly_test::HaveTool("pdfsig");
  for (const SignedFile& f : kSignedFiles) {
    SCOPED_TRACE(f.Name);
    const fs::path path = SignedFiles().at(f.Name);
    tessaly::TPDFFileSource source(path.string());
    const TPDFSignatureCheck check = CheckSignatures(source);
    ASSERT_EQ(check.Status, tessaly::scChecked);
    // An ASSERT, not an EXPECT, because the next line indexes the first report.
    ASSERT_EQ(check.Signatures.size(), 1u);
    const TPDFSignatureReport& s = check.Signatures[0];
    EXPECT_EQ(s.FieldName, "Signature1");
    EXPECT_EQ(s.SubFilter, f.SubFilter);
    EXPECT_EQ(s.SigningTime, "D:20240101120000Z");
    EXPECT_EQ(s.DigestAlgorithm, f.Digest);
    EXPECT_TRUE(Has(s.SignerSubject, f.Signer)) << s.SignerSubject;
    EXPECT_TRUE(s.ByteRangeWellFormed);
    EXPECT_TRUE(s.DigestMatches);
    EXPECT_TRUE(s.SignatureVerifies);
    EXPECT_TRUE(s.CoversWholeFile);
    EXPECT_TRUE(s.Intact()) << s.Problem;
    // SigningTime is expected for each file, but a time among the signed attributes exists just
    // for the files made with --attrs; the others must leave it empty.
    EXPECT_EQ(s.SignedAttributeTime.empty(), !Has(f.Options, "--attrs"));
    // Intact but self-made: not trusted (3) until the fixtures' anchors are given.
    const tessaly_test::CommandResult cli =
        tessaly_test::RunCli("verify --no-system-trust " + ShellQuote(path.string()));
    // Exit code 3 stands for a signature that is intact but not trusted; the tests of changed
    // files expect 1 where the signature itself fails.
    EXPECT_EQ(cli.ExitCode, 3) << cli.Output;
    EXPECT_TRUE(Has(cli.Output, "digest: matches")) << cli.Output;
    EXPECT_TRUE(Has(cli.Output, "trust: NOT TRUSTED")) << cli.Output;
    // With the anchors the chain is built, but the fixtures are made today while the signer
    // claims to have signed in 2024: the certificate was not valid then.
    const tessaly_test::CommandResult json =
        tessaly_test::RunCli("verify --json" + Anchors() + " " + ShellQuote(path.string()));
    EXPECT_EQ(json.ExitCode, 3) << json.Output;
    EXPECT_TRUE(Has(json.Output, "\"trusted\": \"not trusted\"")) << json.Output;
    EXPECT_TRUE(Has(json.Output, "certificate is not yet valid")) << json.Output;
    EXPECT_TRUE(Has(json.Output, "2024-01-01 12:00:00 UTC (the signing time, as claimed)"))
        << json.Output;
    EXPECT_TRUE(tessaly_test::IsValidJson(json.Output)) << json.Output;
    EXPECT_TRUE(Has(json.Output, "\"intact\": true")) << json.Output;
    if (pdfsig) {
      const std::string oracle = Pdfsig(path);
      EXPECT_TRUE(Has(oracle, "Signature is Valid.")) << oracle;
      // The capital T matters: pdfsig's opposite verdict reads "Not total document signed", which
      // this case-sensitive search does not match.
      EXPECT_TRUE(Has(oracle, "Total document signed")) << oracle;
    }
  }
}

// Changed bytes inside a signed range, and bytes appended after the signed revision.
TEST(SignatureCheck, TamperingAndLaterUpdatesAreToldApart) {
  SKIP_WITHOUT_SIGNED_FILES();
  const bool pdfsig = tessaly_test::HaveTool("pdfsig");
  // A PDF comment line of exactly 17 bytes, newline included. The expected command line texts
  // below spell out that 17, so they must change together with this string.
  const std::string appended = "% a later update\n";
  // One change to one signed file, with the verdicts expected from the library, the command line
  // tool and pdfsig.
  struct Case {
    const char* File;
    bool Append;  // otherwise one byte of the page content is flipped
    bool DigestMatches;
    bool SignatureVerifies;
    const char* CliWords;
    const char* PdfsigWords;
  };
  // In "detached-attrs" the signature covers the attributes, which hold the digest, and in "sha1"
  // it covers an embedded digest. A flipped page byte therefore breaks the comparison with the
  // file while the signature over the stored digest still verifies. Appended bytes lie outside the
  // signed range and spoil neither.
  const std::vector<Case> cases = {
      // Without signed attributes the value signs the digest itself: both fail together.
      {"detached", false, false, false, "digest: DOES NOT MATCH", "Signature is Invalid."},
      {"detached-attrs", false, false, true, "signature: verifies", "Digest Mismatch."},
      {"sha1", false, false, true, "digest: DOES NOT MATCH", "Digest Mismatch."},
      {"detached", true, true, true, "a later update follows (17 bytes after the signed revision)",
       "Not total document signed"},
      {"sha1", true, true, true, "a later update follows (17 bytes", "Not total document signed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.File) + (c.Append ? " appended" : " flipped"));
    std::string bytes = tessaly_test::ReadFile(SignedFiles().at(c.File));
    if (c.Append) {
      bytes += appended;
    } else {
      const size_t at = bytes.find("Hello, signed world");
      // Finding the text also confirms that the page content is stored uncompressed; otherwise
      // there would be no known byte to flip.
      ASSERT_NE(at, std::string::npos);
      // Flipping the lowest bit turns 'H' (0x48) into 'I' (0x49). The length stays the same, so
      // the cross-reference offsets and /ByteRange still fit and the digest is the one thing that
      // goes wrong.
      bytes[at] ^= 1;
    }
    const fs::path path = tessaly_test::TempDir() / "changed.pdf";
    // The library reads the bytes from memory, while the command line tool and pdfsig need the
    // same bytes as a file.
    tessaly_test::WriteFile(path, bytes);
    const TPDFSignatureCheck check = CheckBytes(bytes);
    ASSERT_EQ(check.Signatures.size(), 1u);
    const TPDFSignatureReport& s = check.Signatures[0];
    EXPECT_TRUE(s.ByteRangeWellFormed);
    EXPECT_EQ(s.DigestMatches, c.DigestMatches);
    EXPECT_EQ(s.SignatureVerifies, c.SignatureVerifies);
    EXPECT_EQ(s.CoversWholeFile, !c.Append);
    EXPECT_EQ(s.BytesAfter, c.Append ? int64_t(appended.size()) : 0);
    // Bytes after the last revision change nothing a reader shows: reported, permitted.
    const tessaly_test::CommandResult cli =
        tessaly_test::RunCli("verify" + Anchors() + " " + ShellQuote(path.string()));
    // Appended bytes leave the signature intact, so the missing trust decides the code (3); a
    // flipped byte breaks the signature, and that gives 1 even with anchors.
    EXPECT_EQ(cli.ExitCode, c.Append ? 3 : 1) << cli.Output;
    if (c.Append) {
      EXPECT_TRUE(Has(cli.Output, "unattached bytes: 17 bytes after the last revision"))
          << cli.Output;
    }
    EXPECT_TRUE(Has(cli.Output, c.CliWords)) << cli.Output;
    if (pdfsig) {
      const std::string oracle = Pdfsig(path);
      EXPECT_TRUE(Has(oracle, c.PdfsigWords)) << oracle;
      // pdfsig still calls the signature valid when bytes were merely appended, so the phrase must
      // be present in exactly those cases.
      EXPECT_EQ(Has(oracle, "Signature is Valid."), c.Append) << oracle;
    }
  }
}

// Broken /ByteRange and /Contents forms: reported as such, never intact, never a crash.
TEST(SignatureCheck, BrokenByteRangesAndContentsAreReported) {
  SKIP_WITHOUT_SIGNED_FILES();
  const std::string good = tessaly_test::ReadFile(SignedFiles().at("detached"));
  const size_t range = good.find("/ByteRange [");
  // "/Contents <" has 11 characters, so adding 10 lands on the '<' itself. Starting the search at
  // the range finds the /Contents that follows it.
  const size_t contents = good.find("/Contents <", range) + 10;
  ASSERT_NE(range, std::string::npos);
  // The /ByteRange text (and the spaces the signer reserved after it) replaced, padded to
  // keep every offset in place.
  const size_t rangeEnd = contents - 10;
  // Builds a copy of the good file with another range text. The text is filled with spaces up to
  // /Contents, so nothing after it moves; resize would also cut a longer text, so replacements
  // must fit the reserved room.
  auto withRange = [&](const std::string& text) {
    std::string bytes = good;
    std::string padded = text;
    padded.resize(rangeEnd - range, ' ');
    return bytes.replace(range, rangeEnd - range, padded);
  };
  // c0 is the offset of '<' and c1 the offset just past '>', so the correct range would be [0 c0
  // c1 size-c1]. The cases below are small departures from these four numbers.
  const int64_t c0 = int64_t(contents), c1 = int64_t(good.find('>', contents) + 1);
  const int64_t size = int64_t(good.size());
  auto numbers = [&](int64_t a, int64_t b, int64_t c, int64_t d) {
    return "/ByteRange [" + std::to_string(a) + " " + std::to_string(b) + " " + std::to_string(c) +
           " " + std::to_string(d) + "]";
  };
  // A damaged copy of the good file and a phrase the report must give as the reason, so that a
  // case cannot pass by failing for some other cause.
  struct Case {
    const char* Name;
    std::string Bytes;
    const char* Problem;  // part of the report's problem
  };
  std::string notHex = good;
  // Replaces the fifth digit after '<' with a character that is not a hex digit.
  notHex[size_t(c0) + 5] = 'x';
  std::string dirtyPadding = good;
  // c1 - 1 is the '>', so c1 - 3 is the first digit of the last byte. That byte is padding behind
  // the signature, and it becomes nonzero without touching the signature itself.
  dirtyPadding[size_t(c1) - 3] = '7';
  std::string unknownFilter = good;
  // The new name is 18 characters plus a space, matching the 19 it replaces, so all later offsets
  // stay valid.
  unknownFilter.replace(unknownFilter.find("adbe.pkcs7.detached"), 19, "adbe.x509.rsa_sha1 ");
  std::string garbage = good;
  // Overwrites the first four bytes of the signature with other valid hex digits: the string still
  // decodes, and the failure has to come from parsing the message.
  garbage.replace(size_t(c0) + 1, 8, "DEADBEEF");
  // In "overlapping" the first part ends at c1 and the second starts at c0, before it. In "past
  // the end" the second part starts at c1 yet claims the whole file's length. In "gap without
  // delimiters" both parts grow by one byte, taking in '<' and '>', so the gap holds bare digits.
  const std::vector<Case> cases = {
      {"three numbers",
       withRange("/ByteRange [0 " + std::to_string(c0) + " " + std::to_string(c1) + "]"),
       "3 numbers, not 4"},
      {"not integers", withRange("/ByteRange [0 1.5 " + std::to_string(c1) + " 2]"),
       "other than integers"},
      {"negative", withRange(numbers(0, c0, c1, -5)), "negative"},
      {"first not 0", withRange(numbers(1, c0 - 1, c1, size - c1)), "does not start at 0"},
      {"past the end", withRange(numbers(0, c0, c1, size)), "past the end"},
      {"overlapping", withRange(numbers(0, c1, c0, size - c0)), "overlap"},
      {"gap without delimiters", withRange(numbers(0, c0 + 1, c1 - 1, size - c1 + 1)),
       "not one hex string"},
      {"not hex", notHex, "not one hex string"},
      {"dirty padding", dirtyPadding, "zero padding"},
      {"unknown sub-filter", unknownFilter, "adbe.x509.rsa_sha1 is not one Tessaly verifies"},
      {"not a signature", garbage, "not a PKCS #7"},
      {"not an array", withRange("/ByteRange 17"), "not an array"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    const TPDFSignatureCheck check = CheckBytes(c.Bytes);
    // A broken signature is a finding, not a failure to read: the check completes and still lists
    // the one signature.
    ASSERT_EQ(check.Status, tessaly::scChecked);
    ASSERT_EQ(check.Signatures.size(), 1u);
    const TPDFSignatureReport& s = check.Signatures[0];
    EXPECT_FALSE(s.Intact());
    EXPECT_TRUE(Has(s.Problem, c.Problem)) << s.Problem;
  }
  // handsign's own negative form: the delimiters of the hex string are signed too.
  const fs::path wrongGap = tessaly_test::TempDir() / "wrong-gap.pdf";
  // Unlike the patched copies above, this file is signed with the wrong range in place, so the
  // flaw does not come from a later edit.
  ASSERT_TRUE(Handsign("sign " + ShellQuote(SignedFiles().at("base").string()) + " " +
                       ShellQuote(wrongGap.string()) + " --wrong-gap --mode detached --cert " +
                       ShellQuote((FixtureDir() / "signer.crt").string()) + " --key " +
                       ShellQuote((FixtureDir() / "signer.key").string())));
  const TPDFSignatureCheck check = CheckBytes(tessaly_test::ReadFile(wrongGap));
  ASSERT_EQ(check.Signatures.size(), 1u);
  EXPECT_FALSE(check.Signatures[0].ByteRangeWellFormed);
  EXPECT_FALSE(check.Signatures[0].Intact());
  const tessaly_test::CommandResult cli =
      tessaly_test::RunCli("verify " + ShellQuote(wrongGap.string()));
  // No anchors are given, yet the code is 1 and not 3: a malformed range outranks missing trust.
  EXPECT_EQ(cli.ExitCode, 1) << cli.Output;
  EXPECT_TRUE(Has(cli.Output, "byte range: NOT WELL FORMED")) << cli.Output;
}

// A second signature in an incremental update over a signed file, written here field by
// field and signed by openssl as CAdES (signingCertificate attribute included).
std::string AppendCadesSignature(const std::string& signedFile) {
  // The last startxref belongs to the newest revision. "startxref" has 9 characters, and stoll
  // skips the line break after it and stops at the end of the number, which becomes /Prev in the
  // new trailer.
  const size_t startxref = signedFile.rfind("startxref");
  const std::string prev = std::to_string(std::stoll(signedFile.substr(startxref + 9)));
  // /Size is one more than the highest object number in use, so it is the first free number; the
  // new signature takes it and the new field takes the next.
  const size_t sizeAt = signedFile.rfind("/Size ");
  const int size = std::stoi(signedFile.substr(sizeAt + 6));
  // Keeps the references already in /Fields, since the catalog written below replaces the old one
  // and would otherwise drop the first signature's field.
  const size_t fieldsAt = signedFile.find("/Fields [");
  const std::string firstField =
      signedFile.substr(fieldsAt + 9, signedFile.find(']', fieldsAt) - fieldsAt - 9);
  const std::string sigNum = std::to_string(size), fieldNum = std::to_string(size + 1);
  // Three zero-filled numbers of ten digits hold the place until the offsets are known. The final
  // text is printed at the same width, so filling it in moves nothing.
  const std::string placeholder = "/ByteRange [0 0000000000 0000000000 0000000000]";
  std::string out = signedFile;
  // Object numbers with their offsets, in the order written. Entry 1 is the signature dictionary,
  // which the searches below rely on.
  std::vector<std::pair<std::string, size_t>> offsets;
  // The offset has to be noted before the object is appended, because the cross-reference entry
  // points at its first byte.
  auto add = [&](const std::string& num, const std::string& body) {
    offsets.emplace_back(num, out.size());
    out += num + " 0 obj\n" + body + "\nendobj\n";
  };
  // Object 1 is written again under its own number, which replaces the catalog in this update. It
  // names object 2 as the page tree, so the input must be numbered that way, as the signer's base
  // file is.
  add("1", "<< /Type /Catalog /Pages 2 0 R /AcroForm << /Fields [" + firstField + " " + fieldNum +
               " 0 R] /SigFlags 3 >> >>");
  // The 8192 zeros reserve room for a signature of up to 4096 bytes; digits not needed stay as
  // zero padding.
  add(sigNum, "<< /Type /Sig /Filter /Adobe.PPKLite /SubFilter /ETSI.CAdES.detached " +
                  placeholder + " /Contents <" + std::string(8192, '0') +
                  "> /M (D:20250202020202Z) >>");
  add(fieldNum, "<< /FT /Sig /T (Second) /V " + sigNum + " 0 R >>");
  const size_t xref = out.size();
  out += "xref\n0 1\n0000000000 65535 f \n";
  for (const auto& [num, offset] : offsets) {
    const std::string digits = std::to_string(offset);
    // Each object gets a subsection of its own. An entry must be exactly 20 bytes, hence the
    // offset padded to ten digits and the space before the newline.
    out += num + " 1\n" + std::string(10 - digits.size(), '0') + digits + " 00000 n \n";
  }
  // /Size grows by the two new objects, while object 1 is reused and adds none. /Prev links to the
  // older table, where readers find the objects not rewritten here.
  out += "trailer\n<< /Size " + std::to_string(size + 2) + " /Root 1 0 R /Prev " + prev +
         " >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
  // Searching from the new dictionary's offset skips the first signature, whose /Contents comes
  // earlier in the file. The gap runs from '<' to just past '>'.
  const size_t gapStart = out.find("/Contents <", offsets[1].second) + 10;
  const size_t gapEnd = out.find('>', gapStart) + 1;
  char range[64];
  // The last number is the length from the gap to the end of the file, so this must wait until the
  // trailer has been written.
  std::snprintf(range, sizeof range, "/ByteRange [0 %010zu %010zu %010zu]", gapStart, gapEnd,
                out.size() - gapEnd);
  out.replace(out.find(placeholder, offsets[1].second), placeholder.size(), range);
  const fs::path dir = tessaly_test::TempDir();
  // The signed bytes are everything outside the gap. They include the /ByteRange text, so it has
  // to be filled in before they are written out; changing it later would break the digest.
  tessaly_test::WriteFile(dir / "ranges", out.substr(0, gapStart) + out.substr(gapEnd));
  // -binary keeps openssl from converting line endings, which would change the digest. Without
  // -nodetach the content stays out of the message, as a detached signature requires. On failure
  // the empty string tells the caller that nothing was signed.
  if (signing_test::Openssl("cms -sign -cades -binary -outform DER -md sha256 -nosmimecap -in " +
                            ShellQuote((dir / "ranges").string()) + " -out " +
                            ShellQuote((dir / "value").string()) + " -signer " +
                            ShellQuote((FixtureDir() / "signer.crt").string()) + " -inkey " +
                            ShellQuote((FixtureDir() / "signer.key").string()))
          .ExitCode != 0)
    return {};
  static const char* digits = "0123456789abcdef";
  // Writing starts after the '<' and overwrites reserved zeros two digits per byte: the leading
  // DER byte 0x30 becomes "30". The file's length does not change, so the range stays right.
  size_t at = gapStart + 1;
  for (unsigned char b : tessaly_test::ReadFile(dir / "value")) {
    out[at++] = digits[b >> 4];
    out[at++] = digits[b & 15];
  }
  return out;
}

// An update that adds a signature must leave the earlier one intact: the first then covers just
// its own revision, and the second the whole file.
TEST(SignatureCheck, ASecondSignatureInALaterUpdate) {
  SKIP_WITHOUT_SIGNED_FILES();
  const std::string both =
      AppendCadesSignature(tessaly_test::ReadFile(SignedFiles().at("detached-attrs")));
  ASSERT_FALSE(both.empty());
  const fs::path path = tessaly_test::TempDir() / "two.pdf";
  tessaly_test::WriteFile(path, both);
  const TPDFSignatureCheck check = CheckBytes(both);
  ASSERT_EQ(check.Signatures.size(), 2u);
  const TPDFSignatureReport& first = check.Signatures[0];
  const TPDFSignatureReport& second = check.Signatures[1];
  EXPECT_EQ(first.FieldName, "Signature1");
  EXPECT_TRUE(first.Intact()) << first.Problem;
  EXPECT_FALSE(first.CoversWholeFile);
  // What follows the first signed revision is exactly the appended update, so the count is the
  // difference between the two file sizes.
  EXPECT_EQ(
      first.BytesAfter,
      int64_t(both.size() - tessaly_test::ReadFile(SignedFiles().at("detached-attrs")).size()));
  EXPECT_EQ(second.FieldName, "Second");
  EXPECT_EQ(second.SubFilter, "ETSI.CAdES.detached");
  EXPECT_EQ(second.SigningTime, "D:20250202020202Z");
  EXPECT_TRUE(second.Intact()) << second.Problem;
  EXPECT_TRUE(second.CoversWholeFile);
  // The second signature is the one change after the first, and a permitted one.
  ASSERT_EQ(first.Changes.size(), 1u);
  EXPECT_EQ(first.Changes[0].Class, tessaly::ccSignatureAdded);
  EXPECT_TRUE(first.Changes[0].Permitted);
  // Intact and permitted; not trusted, since both claim times before the fixtures were made.
  const tessaly_test::CommandResult cli =
      tessaly_test::RunCli("verify" + Anchors() + " " + ShellQuote(path.string()));
  EXPECT_EQ(cli.ExitCode, 3) << cli.Output;
  EXPECT_TRUE(Has(cli.Output, "signature 2 of")) << cli.Output;
  EXPECT_TRUE(Has(cli.Output, "signature added: the signature field \"Second\" signed (permitted)"))
      << cli.Output;
  if (tessaly_test::HaveTool("pdfsig")) {
    const std::string oracle = Pdfsig(path);
    const size_t split = oracle.find("Signature #2");
    // The output is cut at the second signature's heading so that each verdict is looked for in
    // its own half; searched as a whole, the text could not show which signature covers the file.
    ASSERT_NE(split, std::string::npos) << oracle;
    EXPECT_TRUE(Has(oracle.substr(0, split), "Not total document signed")) << oracle;
    EXPECT_TRUE(Has(oracle.substr(split), "Total document signed")) << oracle;
    EXPECT_EQ(Count(oracle, "Signature is Valid."), 2u) << oracle;
  }
}

// Strings of an encrypted file are read decrypted; /Contents, never encrypted, still checks.
TEST(SignatureCheck, EncryptedFilesOpenWithTheirPassword) {
  SKIP_WITHOUT_SIGNED_FILES();
  if (!tessaly_test::HaveTool("qpdf")) GTEST_SKIP() << "qpdf missing";
  for (const std::string user : {"", "user"}) {
    SCOPED_TRACE("user password \"" + user + "\"");
    const fs::path dir = tessaly_test::TempDir();
    const fs::path encrypted = dir / "encrypted.pdf", signedFile = dir / "signed.pdf";
    // With object streams disabled, qpdf writes each object out plainly instead of packing it into
    // a compressed stream. The 256 selects a 256-bit key, which the signer's --aes256-key option
    // goes with.
    ASSERT_EQ(
        tessaly_test::RunCommand("qpdf --object-streams=disable --encrypt " + ShellQuote(user) +
                                 " owner 256 -- " + ShellQuote(SignedFiles().at("base").string()) +
                                 " " + ShellQuote(encrypted.string()))
            .ExitCode,
        0);
    // The signer adds strings to an encrypted file and needs the file's own key for them, not the
    // password, so qpdf is asked to print it.
    const std::string shown =
        tessaly_test::RunCommand("qpdf --show-encryption-key --show-encryption --password=" +
                                 ShellQuote(user) + " " + ShellQuote(encrypted.string()))
            .Output;
    const size_t at = shown.find("Encryption key = ");
    ASSERT_NE(at, std::string::npos) << shown;
    // The label is 17 characters long, and a 256-bit key is 32 bytes, printed as 64 hex digits.
    const std::string key = shown.substr(at + 17, 64);
    ASSERT_TRUE(Handsign("sign " + ShellQuote(encrypted.string()) + " " +
                         ShellQuote(signedFile.string()) + " --mode sha1 --aes256-key " + key +
                         " --cert " + ShellQuote((FixtureDir() / "signer.crt").string()) +
                         " --key " + ShellQuote((FixtureDir() / "signer.key").string())));
    const std::string bytes = tessaly_test::ReadFile(signedFile);
    // Without this the date check below would prove little: a date readable in the raw bytes could
    // be reported without any decryption.
    ASSERT_EQ(bytes.find("D:20240101120000Z"), std::string::npos);  // the date is stored encrypted
    // Copies each char into a UTF-16 unit, which is correct for ASCII passwords like these.
    const TPDFSignatureCheck check = CheckBytes(bytes, std::u16string(user.begin(), user.end()));
    ASSERT_EQ(check.Status, tessaly::scChecked);
    ASSERT_EQ(check.Signatures.size(), 1u);
    EXPECT_EQ(check.Signatures[0].FieldName, "Signature1");
    EXPECT_EQ(check.Signatures[0].SigningTime, "D:20240101120000Z");
    EXPECT_TRUE(check.Signatures[0].Intact()) << check.Signatures[0].Problem;
    // A wrong password has a status of its own, distinct from both a finished check and an
    // unreadable file.
    EXPECT_EQ(CheckBytes(bytes, u"wrong").Status, tessaly::scWrongPassword);
  }
}

// Having no signatures is a completed check with an empty list, so callers must look at Status to
// tell it from a file that could not be read.
TEST(SignatureCheck, UnsignedAndUnreadableFiles) {
  SKIP_WITHOUT_SIGNED_FILES();
  const TPDFSignatureCheck unsigned_ = CheckBytes(tessaly_test::ReadFile(SignedFiles().at("base")));
  EXPECT_EQ(unsigned_.Status, tessaly::scChecked);
  EXPECT_TRUE(unsigned_.Signatures.empty());
  EXPECT_EQ(CheckBytes("not a PDF at all").Status, tessaly::scUnreadable);
}

// The field tree: names joined through parents, /FT inherited, a dictionary with
// /ByteRange and /Contents taken without /FT, loops and shared signatures visited once, and
// the bound on signatures. The signature values are dummies: only finding them is judged.
TEST(SignatureCheck, FindsSignatureFieldsThroughTheFieldTree) {
  // The range has four integers in order but does not fit the file around it, so each signature is
  // found and then reported as malformed.
  const std::string sig =
      "<< /Type /Sig /SubFilter /adbe.pkcs7.detached /ByteRange [0 1 2 3] /Contents <00> >>";
  // The references count the objects from 1 in list order, so inserting one shifts all later
  // numbers. The walk goes from 3 to 4, which claims signature 6 as "form.a", then to 5, whose /V
  // is that same 6 and adds nothing. Its first kid leads back to 3 and is not followed again; its
  // second, 10, gives signature 11. Field 7 adds signature 8, and text field 9 none: three in all.
  const std::string bytes = tessaly_test::BuildPdf({
      "<< /Type /Catalog /Pages 2 0 R /AcroForm << /Fields [3 0 R 7 0 R 9 0 R] >> >>",
      "<< /Type /Pages /Kids [] /Count 0 >>",
      "<< /T (form) /FT /Sig /Kids [4 0 R 5 0 R] >>",  // 3: the parent names the type
      "<< /T (a) /Parent 3 0 R /V 6 0 R >>",           // 4: inherits /FT /Sig
      "<< /T <FEFF00E9> /Parent 3 0 R /Kids [3 0 R 10 0 R] /V 6 0 R >>",  // 5: loops back, shares 6
      sig,                                                                // 6
      "<< /T (untyped) /V 8 0 R >>",                                      // 7: no /FT, but signed
      sig,                                                                // 8
      "<< /T (text) /FT /Tx /V (hello) >>",                               // 9: not a signature
      "<< /T (c) /Parent 5 0 R /V 11 0 R >>",                             // 10
      sig,                                                                // 11
  });
  const TPDFSignatureCheck check = CheckBytes(bytes);
  ASSERT_EQ(check.Status, tessaly::scChecked);
  ASSERT_EQ(check.Signatures.size(), 3u);
  EXPECT_EQ(check.Signatures[0].FieldName, "form.a");
  // The partial name <FEFF00E9> is UTF-16 with a byte order mark; the report gives it in UTF-8,
  // where U+00E9 is the bytes C3 A9.
  EXPECT_EQ(check.Signatures[1].FieldName, "form.\xC3\xA9.c");
  EXPECT_EQ(check.Signatures[2].FieldName, "untyped");
  EXPECT_FALSE(check.MoreSignatures);
  for (const TPDFSignatureReport& s : check.Signatures) {
    EXPECT_FALSE(s.ByteRangeWellFormed);
    EXPECT_FALSE(s.Intact());
    // The numbers are reported as read even though the range is rejected.
    EXPECT_EQ(s.ByteRange, (std::vector<int64_t>{0, 1, 2, 3}));
  }
  tessaly::TPDFLimits limits;
  limits.MaxSignaturesPerFile = 1;
  tessaly::TPDFMemorySource source(bytes);
  // Calls CheckSignatures directly because CheckBytes takes no limits. With room for one of the
  // three signatures, the list stops there and MoreSignatures says that it is incomplete.
  const TPDFSignatureCheck bounded = CheckSignatures(source, {}, limits);
  EXPECT_EQ(bounded.Signatures.size(), 1u);
  EXPECT_TRUE(bounded.MoreSignatures);
}

// Exercises the message parser alone, without a PDF around it.
TEST(CmsSignedData, RefusesOversizedAndForeignInput) {
  SKIP_WITHOUT_SIGNED_FILES();
  // The DER of a real signature, cut from the file by the signer's own extract command.
  const fs::path prefix = tessaly_test::TempDir() / "sig";
  ASSERT_TRUE(Handsign("extract " + ShellQuote(SignedFiles().at("sha1").string()) + " " +
                       ShellQuote(prefix.string())));
  const std::string der = tessaly_test::ReadFile(prefix.string() + ".der");
  // Limit is the largest input size Parse accepts, and it is inclusive: a message of exactly that
  // size parses, while a limit one byte smaller refuses the same message.
  struct Case {
    std::string Bytes;
    uint64_t Limit;
    bool Parses;
    const char* Problem;
  };
  const std::vector<Case> cases = {
      {der, der.size(), true, ""},
      {der, der.size() - 1, false, "larger than"},
      {der.substr(0, der.size() / 2), der.size(), false, "not a PKCS #7"},
      {"", 100, false, "empty"},
  };
  for (const Case& c : cases) {
    tessaly::TCmsSignedData message;
    EXPECT_EQ(message.Parse(c.Bytes, c.Limit), c.Parses);
    EXPECT_TRUE(Has(message.Problem(), c.Problem)) << message.Problem();
    // The remaining checks read the parsed message, so the refused inputs stop here.
    if (!c.Parses) continue;
    EXPECT_TRUE(message.ContentEmbedded());
    // An adbe.pkcs7.sha1 signature embeds the SHA-1 digest of the signed ranges instead of the
    // bytes themselves, and a SHA-1 digest is 20 bytes long. That is why VerifyEmbedded can check
    // the signature without the PDF.
    EXPECT_EQ(message.EmbeddedContent().size(), 20u);
    EXPECT_TRUE(message.VerifyEmbedded());
  }
}

}  // namespace
