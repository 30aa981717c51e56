// Sign processes through the facade, judged by pdfsig and qpdf: every certificate kind
// with a key and both sub-filters, every cross-reference form and encryption of the
// source, fields chosen or added, the source's bytes kept as a prefix, the byte ranges
// around the signature value, and every failure with its result and no file left behind.
#include <gtest/gtest.h>

#include <array>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "SignOracle.h"
#include "SigningFixtures.h"
#include "TestSupport.h"
#include "core/DovudiPDFLibraryText.h"
#include "facade/DovudiPDFLibrary1112.h"
#include "signing/DovudiPDFLibraryPFXFile.h"

namespace {

namespace fs = std::filesystem;
using signing_test::FixtureDir;
using signing_test::Pdfsig;
using signing_test::QpdfCheck;
using signing_test::RangesProblem;
using tessaly::TDovudiPDFLibrary1112;
using tessaly_test::ReadFile;
using tessaly_test::RunCommand;
using tessaly_test::ShellQuote;
using tessaly_test::WriteFile;

// Two pages; the catalog holds a string, so re-encrypting a changed object shows.
std::string TwoPages(const std::string& extraCatalog = "", const std::string& firstPageExtra = "",
                     const std::vector<std::string>& more = {}) {
  // Objects 1 to 4 are fixed, and the strings in more follow as 5, 6 and so on, which is why
  // callers refer to their first extra object as 5 0 R. The /ID is fixed too, so equal arguments
  // give equal bytes and a test can compare a file with a new call.
  std::vector<std::string> bodies = {
      "<< /Type /Catalog /Pages 2 0 R /Lang (en-GB) " + extraCatalog + " >>",
      "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] " + firstPageExtra + " >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] >>",
  };
  bodies.insert(bodies.end(), more.begin(), more.end());
  return tessaly_test::BuildPdf(
      bodies, "/ID [<0123456789ABCDEF0123456789ABCDEF> <0123456789ABCDEF0123456789ABCDEF>]");
}

fs::path Pfx(const std::string& kind) { return FixtureDir() / (kind + ".pfx"); }

// One run through the facade from file to file; answers the result code.
struct SignRun {
  // The defaults describe a run that succeeds on an unencrypted source, so a test sets just what
  // it varies. Sub-filter 1 is adbe.pkcs7.sha1 and 2 is adbe.pkcs7.detached. Page counts from 1.
  std::string Source;
  std::string Password;
  std::string PfxKind = "signer";
  std::string PfxPassword = "secret";
  std::string Field = "Signature1";
  int32_t SubFilter = 1;
  int32_t Page = 1;
  std::string Reason = "Approved";
};
// Opens a process, hands over the settings, ends it and reads its result. The answers of the
// setters are not looked at here, because a setting that cannot be used shows in the final result.
// 1 means signed.
int32_t SignFile(const SignRun& run, const fs::path& in, const fs::path& out) {
  TDovudiPDFLibrary1112 pdf;
  const int32_t id = pdf.NewSignProcessFromFile(tessaly::UTF8ToWide(in.string()),
                                                tessaly::UTF8ToWide(run.Password));
  // No process was created, so there is no result to ask for; -1 is none of the results that the
  // tests expect.
  if (id == 0) return -1;
  pdf.SetSignProcessPFXFromFile(id, tessaly::UTF8ToWide(Pfx(run.PfxKind).string()),
                                tessaly::UTF8ToWide(run.PfxPassword));
  pdf.SetSignProcessInfo(id, tessaly::UTF8ToWide(run.Reason), u"Berlin", u"signer@example.invalid");
  pdf.SetSignProcessField(id, tessaly::UTF8ToWide(run.Field));
  pdf.SetSignProcessFieldPage(id, run.Page);
  pdf.SetSignProcessSubFilter(id, run.SubFilter);
  pdf.EndSignProcessToFile(id, tessaly::UTF8ToWide(out.string()));
  return pdf.GetSignProcessResult(id);
}

int Count(const std::string& text, const std::string& what) {
  int n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// The signed file passes every outside check: pdfsig finds `signatures` valid ones, the
// newest covering the whole file; qpdf is clean; the source is an exact prefix.
void ExpectSigned(const fs::path& in, const fs::path& out, int signatures = 1,
                  const std::string& password = "") {
  // A failed ASSERT leaves this function but not the test that called it. The sizes are compared
  // first because the signed file must be the source plus an update, so it has to be longer.
  const std::string source = ReadFile(in), signedBytes = ReadFile(out);
  ASSERT_GT(signedBytes.size(), source.size());
  EXPECT_EQ(signedBytes.compare(0, source.size(), source), 0) << "the source is not a prefix";
  EXPECT_EQ(RangesProblem(signedBytes), "");
  const signing_test::PdfsigVerdict v = Pdfsig(out, password);
  EXPECT_EQ(v.Signatures, signatures) << v.Output;
  EXPECT_EQ(v.Valid, signatures) << v.Output;
  // However many signatures there are, one covers the whole file: the newest. The older ones end
  // where their own revision ended.
  EXPECT_EQ(v.Total, 1) << v.Output;
  EXPECT_EQ(QpdfCheck(out, password), 0);
  // Our own verifier agrees, with the fixtures' certificates as the anchors (SHA-1 is weak
  // but stands in the two PKCS #7 forms).
  std::string args = password.empty() ? "" : " --password " + ShellQuote(password);
  // The three anchors are passed whichever certificate signed; ca.crt stands for the keys that
  // come with a chain. --no-system-trust keeps the verdict independent of the machine's own
  // certificate store.
  for (const char* anchor : {"signer.crt", "ca.crt", "ec.crt"})
    args += " --trust " + ShellQuote((FixtureDir() / anchor).string());
  const tessaly_test::CommandResult verify =
      tessaly_test::RunCli("verify --no-system-trust " + ShellQuote(out.string()) + args);
  EXPECT_EQ(verify.ExitCode, 0) << verify.Output;
  // The verdict and the check of the signature value are counted once per signature, so a second
  // signature that fails cannot hide behind a valid first one.
  EXPECT_EQ(Count(verify.Output, "verdict: valid"), signatures) << verify.Output;
  EXPECT_EQ(Count(verify.Output, "signature: verifies"), signatures) << verify.Output;
  EXPECT_EQ(Count(verify.Output, "covers: the whole file"), 1) << verify.Output;
}

// The value of `key` in qpdf's JSON of the first object whose dictionary has `marker`.
std::string QpdfValue(const fs::path& file, const std::string& password, const std::string& marker,
                      const std::string& key) {
  // In qpdf's JSON the second item under qpdf maps object names to objects. Plain objects have a
  // value entry; streams have none, so they give None and are passed over. marker is pasted in as
  // a Python condition on the dictionary v, while key travels as an argument. If nothing matches,
  // nothing is printed and the function returns an empty string.
  const std::string script =
      "import json,sys\n"
      "d=json.load(sys.stdin)['qpdf'][1]\n"
      "for k,v in d.items():\n"
      "  v=v.get('value')\n"
      "  if isinstance(v,dict) and " +
      marker +
      ":\n"
      "    print(v.get(sys.argv[1]))\n"
      "    break\n";
  // The script goes into a file beside the PDF, so the quotes in marker need no escaping for the
  // shell.
  WriteFile(file.string() + ".py", script);
  const std::string pw = password.empty() ? "" : "--password=" + ShellQuote(password) + " ";
  const tessaly_test::CommandResult r =
      RunCommand("qpdf " + pw + "--json --json-key=qpdf " + ShellQuote(file.string()) +
                 " | python3 " + ShellQuote(file.string() + ".py") + " " + ShellQuote(key));
  std::string out = r.Output;
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

// Runs each certificate kind with both sub-filters on the same source. The outputs have names of
// their own, such as ec2.pdf, so a failing one can be looked at afterwards.
TEST(SignProcess, EveryKeyedCertificateKindAndSubFilterSigns) {
  SKIP_WITHOUT_SIGNING_ORACLES();
  const fs::path dir = tessaly_test::TempDir();
  const fs::path in = dir / "in.pdf";
  WriteFile(in, TwoPages());
  for (const std::string kind :
       {"signer", "aes", "legacy", "des3", "chain", "chain-lkid", "ec", "nopass"}) {
    for (int32_t subFilter : {1, 2}) {
      SCOPED_TRACE(kind + " sub-filter " + std::to_string(subFilter));
      SignRun run;
      run.PfxKind = kind;
      run.PfxPassword = kind == "nopass" ? "" : "secret";
      run.SubFilter = subFilter;
      const fs::path out = dir / (kind + std::to_string(subFilter) + ".pdf");
      ASSERT_EQ(SignFile(run, in, out), 1);
      ExpectSigned(in, out);
      const std::string bytes = ReadFile(out);
      // The sub-filter is searched for in the raw bytes, so this also needs the signature
      // dictionary to be written in the open and not inside a compressed object stream.
      EXPECT_NE(bytes.find(subFilter == 1 ? "/SubFilter /adbe.pkcs7.sha1"
                                          : "/SubFilter /adbe.pkcs7.detached"),
                std::string::npos);
    }
  }
}

// An update has to be written in the form of the source: a table after a table, a stream after a
// stream. Each case makes such a source from the same plain file, signs it, and examines the
// appended bytes and then the strings as qpdf decrypts them.
TEST(SignProcess, UpdateFollowsTheSourceCrossReferenceFormAndEncryption) {
  SKIP_WITHOUT_SIGNING_ORACLES();
  const fs::path dir = tessaly_test::TempDir();
  const fs::path plain = dir / "plain.pdf";
  WriteFile(plain, TwoPages());
  struct Case {
    const char* Name;
    const char* QpdfArgs;  // how the source is made from the plain one; empty: as it is
    const char* Password;
    // True where the update must bring a cross-reference stream. In the table this goes with the
    // sources that qpdf made with object streams, since those need such a stream themselves.
    bool StreamUpdate;
  };
  const Case cases[] = {
      {"classic", "", "", false},
      {"object streams", "--object-streams=generate", "", true},
      {"AES-256 with object streams", "--object-streams=generate --encrypt u o 256 --", "u", true},
      {"AES-128", "--encrypt u o 128 --use-aes=y --", "u", false},
      {"RC4-128 with object streams",
       "--object-streams=generate --allow-weak-crypto --encrypt u o 128 --use-aes=n --", "u", true},
      {"RC4-40", "--allow-weak-crypto --encrypt u o 40 --", "u", false},
      {"owner password only", "--encrypt '' o 256 --", "", false},
      {"no line end after %%EOF", "", "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    const fs::path in = dir / (std::string(c.Name) + ".pdf");
    if (*c.QpdfArgs) {
      ASSERT_EQ(RunCommand("qpdf " + std::string(c.QpdfArgs) + " " + ShellQuote(plain.string()) +
                           " " + ShellQuote(in.string()) + " 2>&1")
                    .ExitCode,
                0);
    } else {
      std::string bytes = ReadFile(plain);
      // The case is recognised by the words line end in its name, so renaming it would lose the
      // special treatment. Dropping the last byte leaves %%EOF as the end of the file.
      if (std::string(c.Name).find("line end") != std::string::npos) bytes.pop_back();
      WriteFile(in, bytes);
    }
    SignRun run;
    run.Password = c.Password;
    // The check mark has no place in PDFDocEncoding, so the text has to be stored as a Unicode
    // string and come back whole through each kind of encryption.
    run.Reason = "Geprüft ✓";
    const fs::path out = dir / (std::string(c.Name) + "-signed.pdf");
    ASSERT_EQ(SignFile(run, in, out), 1);
    ExpectSigned(in, out, 1, c.Password);
    // ExpectSigned has compared the prefix, so what follows the source's length is the appended
    // update; a search in it cannot hit the old revision.
    const std::string update = ReadFile(out).substr(fs::file_size(in));
    // The update starts on a line of its own.
    EXPECT_TRUE(ReadFile(in).back() == '\n' ? std::isdigit(static_cast<unsigned char>(update[0]))
                                            : update[0] == '\n');
    if (c.StreamUpdate) {
      EXPECT_NE(update.find("/Type /XRef"), std::string::npos);
    } else {
      EXPECT_EQ(update.find("/Type /XRef"), std::string::npos);
      // The table's first subsection starts at 0 with object 0's free entry.
      const size_t table = update.find("\nxref\n0 ");
      ASSERT_NE(table, std::string::npos);
      // table points at the line end before xref, and table + 6 is the 0 that starts the
      // subsection line. The next line end after that must be the one in front of the free entry,
      // so the entry stands directly below the subsection line.
      EXPECT_EQ(update.find("\n0000000000 65535 f", table + 6), update.find('\n', table + 6));
    }
    // New strings and the changed catalog's own string read back through the file's keys.
    EXPECT_EQ(QpdfValue(out, c.Password, "v.get('/Type')=='/Sig'", "/Reason"), "u:Geprüft ✓");
    EXPECT_EQ(QpdfValue(out, c.Password, "v.get('/FT')=='/Sig'", "/T"), "u:Signature1");
    EXPECT_EQ(QpdfValue(out, c.Password, "v.get('/Type')=='/Catalog'", "/Lang"), "u:en-GB");
  }
}

// Takes up to three suitable corpus files per class and compares pdfsig's findings before and
// after signing. Comparing, and not expecting fixed numbers, allows for files whose existing
// signatures pdfsig does not accept.
TEST(SignProcess, CorpusFilesOfEveryCrossReferenceFormAndAlreadySigned) {
  SKIP_WITHOUT_SIGNING_ORACLES();
  if (tessaly_test::CorpusDir().empty()) GTEST_SKIP() << "corpus not present";
  const fs::path dir = tessaly_test::TempDir();
  // Per class: a few files that are neither encrypted nor damaged, and the update form.
  struct Form {
    const char* Class;
    bool StreamUpdate;
  };
  for (const Form& form : {Form{"xref-classic", false}, Form{"xref-stream", true},
                           Form{"xref-hybrid", false}, Form{"signed", false}}) {
    int signedCount = 0;
    for (const tessaly_test::CorpusEntry& entry : tessaly_test::Corpus()) {
      if (signedCount == 3) break;
      // The class is looked for as a piece of text in the entry's list of classes, so one file can
      // serve several classes. Encrypted files would need a password that this loop does not have.
      if (entry.Encrypted == "yes" || entry.QpdfCheck != "ok" ||
          entry.Classes.find(form.Class) == std::string::npos ||
          entry.Classes.find("xref-broken") != std::string::npos)
        continue;
      // This pass expects a table in the update, so signed files that use cross-reference streams
      // are left to one side.
      if (std::string(form.Class) == "signed" &&
          entry.Classes.find("xref-stream") != std::string::npos)
        continue;
      SCOPED_TRACE(entry.RelPath);
      const fs::path out = dir / (std::string(form.Class) + std::to_string(signedCount) + ".pdf");
      SignRun run;
      // A name of its own, since a name that already holds a signature would end with result 13.
      run.Field = "TessalyCorpus";
      ASSERT_EQ(SignFile(run, entry.Path, out), 1);
      const std::string update = ReadFile(out).substr(fs::file_size(entry.Path));
      EXPECT_EQ(update.find("/Type /XRef") != std::string::npos, form.StreamUpdate);
      // The new signature is valid and covers the file; signatures already there keep
      // their verdict in pdfsig.
      const signing_test::PdfsigVerdict before = Pdfsig(entry.Path), after = Pdfsig(out);
      EXPECT_EQ(after.Signatures, before.Signatures + 1) << after.Output;
      EXPECT_EQ(after.Valid, before.Valid + 1) << after.Output;
      EXPECT_EQ(after.Total, 1) << after.Output;
      EXPECT_EQ(QpdfCheck(out), 0);
      ++signedCount;
    }
    // Without this, a class whose files were all filtered out would pass without having signed
    // anything.
    EXPECT_GT(signedCount, 0) << "no corpus file of class " << form.Class;
  }
}

// A second signature: another kind of key and sub-filter, in a field of its own.
SignRun SecondSignature() {
  SignRun run;
  run.PfxKind = "ec";
  run.SubFilter = 2;
  run.Field = "Signature2";
  return run;
}

TEST(SignProcess, SigningASignedFileKeepsBothSignaturesValid) {
  SKIP_WITHOUT_SIGNING_ORACLES();
  const fs::path dir = tessaly_test::TempDir();
  WriteFile(dir / "in.pdf", TwoPages());
  SignRun first;
  ASSERT_EQ(SignFile(first, dir / "in.pdf", dir / "once.pdf"), 1);
  ASSERT_EQ(SignFile(SecondSignature(), dir / "once.pdf", dir / "twice.pdf"), 1);
  ExpectSigned(dir / "once.pdf", dir / "twice.pdf", 2);
  // The first signature still verifies but now ends before the second update, so it is the one
  // that does not cover the whole file.
  EXPECT_EQ(Pdfsig(dir / "twice.pdf").NotTotal, 1);
  // The same name again is refused: the field holds a signature.
  EXPECT_EQ(SignFile(first, dir / "twice.pdf", dir / "thrice.pdf"), 13);
  EXPECT_FALSE(fs::exists(dir / "thrice.pdf"));
}

// The number of the last cross-reference stream in `text`, and whether its /Index lists it.
struct TXRefStreamListing {
  // Number stays 0 when no cross-reference stream was found; callers must check it before they
  // trust ListsItself.
  int Number = 0;
  bool ListsItself = false;
  std::string Index;
};
// Looks for the last /Type /XRef, goes back from there to the object header to get the number, and
// then reads the /Index pairs that follow the header.
TXRefStreamListing LastXRefStream(const std::string& text) {
  TXRefStreamListing out;
  const size_t type = text.rfind("/Type /XRef");
  if (type == std::string::npos) return out;
  // header is the space after the object number, and the loop below steps back over the digits.
  // For 12 0 obj it stops at the 1, and atoi then reads 12 and ends at the space. The search
  // expects generation 0.
  size_t header = text.rfind(" 0 obj", type);
  size_t start = header;
  while (start > 0 && std::isdigit(static_cast<unsigned char>(text[start - 1]))) --start;
  out.Number = std::atoi(text.c_str() + start);
  const size_t index = text.find("/Index [", header);
  if (index == std::string::npos) return out;
  out.Index = text.substr(index, text.find(']', index) - index + 1);
  // The first 8 characters are the text /Index and its opening bracket. The rest is read as pairs
  // of first number and count until the closing bracket stops the extraction. 1 4, for example,
  // covers objects 1 to 4, so a stream numbered 5 is not listed.
  std::istringstream numbers(out.Index.substr(8));
  long first = 0, count = 0;
  while (numbers >> first >> count)
    if (out.Number >= first && out.Number < first + count) out.ListsItself = true;
  return out;
}

TEST(SignProcess, RewrittenThenSignedTwiceNoStreamListsItself) {
  SKIP_WITHOUT_SIGNING_ORACLES();
  // The window's road: the source rewritten with a cross-reference stream, then signed;
  // then signed once more. No cross-reference stream lists itself, and every reader
  // still takes each revision.
  const fs::path dir = tessaly_test::TempDir();
  WriteFile(dir / "source.pdf", TwoPages());
  TDovudiPDFLibrary1112 pdf;
  ASSERT_EQ(pdf.TransformFile(tessaly::UTF8ToWide((dir / "source.pdf").string()), u"",
                              tessaly::UTF8ToWide((dir / "copy.pdf").string()), 2, 0),
            1);
  EXPECT_EQ(QpdfCheck(dir / "copy.pdf"), 0);
  SignRun first;
  ASSERT_EQ(SignFile(first, dir / "copy.pdf", dir / "once.pdf"), 1);
  ExpectSigned(dir / "copy.pdf", dir / "once.pdf", 1);
  ASSERT_EQ(SignFile(SecondSignature(), dir / "once.pdf", dir / "twice.pdf"), 1);
  // The expected prefix is once.pdf and not copy.pdf: the second signature must leave the whole
  // first revision, its signature included, untouched.
  ExpectSigned(dir / "once.pdf", dir / "twice.pdf", 2);
  for (const char* file : {"copy.pdf", "once.pdf", "twice.pdf"}) {
    const TXRefStreamListing listing = LastXRefStream(ReadFile(dir / file));
    EXPECT_GT(listing.Number, 0) << file;
    EXPECT_FALSE(listing.ListsItself)
        << file << ": stream " << listing.Number << " " << listing.Index;
  }
  // The source has four objects, and the copy's index covers just those.
  EXPECT_NE(ReadFile(dir / "copy.pdf").find("/Index [ 1 4 ]"), std::string::npos);
}

// Changes a signed file in two ways. A byte altered inside the signed ranges must make the
// signature fail, while bytes added behind it leave the signed part alone and must be reported as
// a later addition.
TEST(SignProcess, TamperingIsSeenByPdfsigAndOurVerifier) {
  SKIP_WITHOUT_SIGNING_ORACLES();
  const fs::path dir = tessaly_test::TempDir();
  WriteFile(dir / "in.pdf", TwoPages());
  for (int32_t subFilter : {1, 2}) {
    SignRun run;
    run.SubFilter = subFilter;
    ASSERT_EQ(SignFile(run, dir / "in.pdf", dir / "signed.pdf"), 1);
    const std::string bytes = ReadFile(dir / "signed.pdf");
    // One byte inside the first signed range: the catalog's language.
    std::string flipped = bytes;
    // en-GB becomes En-GB. The length stays the same, so the offsets in the file still hold and
    // the digest is what no longer fits.
    flipped[flipped.find("en-GB")] = 'E';
    WriteFile(dir / "flipped.pdf", flipped);
    const signing_test::PdfsigVerdict f = Pdfsig(dir / "flipped.pdf");
    EXPECT_EQ(f.Valid, 0) << f.Output;
    const auto verifyFlipped =
        tessaly_test::RunCli("verify " + ShellQuote((dir / "flipped.pdf").string()));
    EXPECT_EQ(verifyFlipped.ExitCode, 1);
    EXPECT_NE(verifyFlipped.Output.find("DOES NOT MATCH"), std::string::npos)
        << verifyFlipped.Output;
    // Bytes after the signed revision.
    WriteFile(dir / "appended.pdf", bytes + "% appended after signing\n");
    const signing_test::PdfsigVerdict a = Pdfsig(dir / "appended.pdf");
    // The signature is no longer counted as covering the whole file, because its ranges end before
    // the added line.
    EXPECT_EQ(a.NotTotal, 1) << a.Output;
    const auto verifyAppended =
        tessaly_test::RunCli("verify " + ShellQuote((dir / "appended.pdf").string()));
    EXPECT_NE(verifyAppended.Output.find("a later update follows"), std::string::npos)
        << verifyAppended.Output;
  }
}

TEST(SignProcess, AnEmptySignatureFieldIsFilledWhereItIs) {
  SKIP_WITHOUT_SIGNING_ORACLES();
  const fs::path dir = tessaly_test::TempDir();
  // Field 5 is an empty signature field on page 2 (object 4), listed in the form.
  WriteFile(dir / "in.pdf", TwoPages("/AcroForm << /Fields [5 0 R] >>", "",
                                     {"<< /FT /Sig /T (Approval) /Type /Annot /Subtype /Widget "
                                      "/Rect [10 10 110 60] /P 4 0 R /F 4 >>"}));
  const std::string text = ReadFile(dir / "in.pdf");
  SignRun run;
  run.Field = "Approval";
  run.Page = 1;  // not used: the field already has its page
  ASSERT_EQ(SignFile(run, dir / "in.pdf", dir / "out.pdf"), 1);
  ExpectSigned(dir / "in.pdf", dir / "out.pdf");
  const std::string update = ReadFile(dir / "out.pdf").substr(text.size());
  // The same first and last position means that the update holds no second object with this name.
  EXPECT_EQ(update.find("/T (Approval)"), update.rfind("/T (Approval)"));  // one field object
  EXPECT_NE(update.find("5 0 obj"), std::string::npos);                    // filled in place
  // The page and rectangle must still be those of the existing field: object 4 is page 2, although
  // the run asked for page 1.
  EXPECT_EQ(QpdfValue(dir / "out.pdf", "", "v.get('/FT')=='/Sig'", "/P"), "4 0 R");
  EXPECT_EQ(QpdfValue(dir / "out.pdf", "", "v.get('/FT')=='/Sig'", "/Rect"), "[10, 10, 110, 60]");
  // A field of that name that is no signature field is not taken over.
  WriteFile(dir / "text.pdf", TwoPages("/AcroForm << /Fields [5 0 R] >>", "",
                                       {"<< /FT /Tx /T (Approval) /Rect [0 0 0 0] >>"}));
  // A text field of the same name gives 13, the same result as a name whose field is already
  // signed.
  EXPECT_EQ(SignFile(run, dir / "text.pdf", dir / "text-out.pdf"), 13);
  EXPECT_FALSE(fs::exists(dir / "text-out.pdf"));
}

// Works in a subfolder of its own, because the end of the test counts the files in it. Most
// failures surface when the process is ended; the cases therefore go through the same calls and
// differ in the result alone.
TEST(SignProcess, FailuresGiveTheirResultAndLeaveNoFile) {
  SKIP_WITHOUT_FIXTURES();
  const fs::path dir = tessaly_test::TempDir() / "failures";
  fs::create_directories(dir);
  WriteFile(dir / "in.pdf", TwoPages());
  // Skips the ten bytes of startxref and its line end and overwrites the next three, where the
  // offset stands, so the file keeps its length. Through the facade such a source ends with result
  // 4 and is not repaired.
  WriteFile(dir / "broken.pdf", TwoPages().replace(TwoPages().rfind("startxref\n") + 10, 3, "999"));
  ASSERT_EQ(RunCommand("qpdf --encrypt u o 256 -- " + ShellQuote((dir / "in.pdf").string()) + " " +
                       ShellQuote((dir / "locked.pdf").string()))
                .ExitCode,
            0);
  // 3000 equal bytes, which form no certificate file.
  WriteFile(dir / "random.pfx", std::string(3000, '\x5a'));
  {
    // A certificate file far beyond any real one is refused unread.
    std::ofstream huge(dir / "huge.pfx", std::ios::binary);
    // Seeking to one byte before 100 MiB and writing a single byte gives a file of 104857600 bytes
    // without writing the rest. The enclosing block closes the stream, so the file is complete
    // before the cases use it.
    huge.seekp((int64_t(100) << 20) - 1);
    huge.put('\0');
  }
  struct Case {
    const char* Name;
    std::string Source;
    std::string Password;
    std::string Pfx;  // a fixture kind, or a path
    std::string PfxPassword;
    std::string Field;
    int32_t Page;
    int32_t Expected;
  };
  const std::string in = (dir / "in.pdf").string();
  // The results tell the stage that failed: 3 and 4 concern the source, 5 to 9 the certificate
  // file and its password, 12 the field name and 14 the page.
  const Case cases[] = {
      {"source is a folder", dir.string(), "", "signer", "secret", "S", 1, 3},
      {"damaged cross-reference section", (dir / "broken.pdf").string(), "", "signer", "secret",
       "S", 1, 4},
      {"no source password", (dir / "locked.pdf").string(), "", "signer", "secret", "S", 1, 4},
      {"wrong source password", (dir / "locked.pdf").string(), "x", "signer", "secret", "S", 1, 4},
      {"certificate missing", in, "", (dir / "none.pfx").string(), "secret", "S", 1, 5},
      {"certificate is a folder", in, "", dir.string(), "secret", "S", 1, 6},
      {"wrong certificate password", in, "", "signer", "wrong", "S", 1, 7},
      {"PEM text, not PFX", in, "", "notpfx", "secret", "S", 1, 8},
      {"random bytes", in, "", (dir / "random.pfx").string(), "secret", "S", 1, 8},
      {"100 MB certificate file", in, "", (dir / "huge.pfx").string(), "secret", "S", 1, 8},
      {"certificates only", in, "", "certonly", "secret", "S", 1, 9},
      {"no field name", in, "", "signer", "secret", "", 1, 12},
      {"page beyond the last", in, "", "signer", "secret", "S", 3, 14},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    TDovudiPDFLibrary1112 pdf;
    const int32_t id =
        pdf.NewSignProcessFromFile(tessaly::UTF8ToWide(c.Source), tessaly::UTF8ToWide(c.Password));
    // A source that exists but cannot be used still gets a process; the reason is found in its
    // result later. A missing source is different and gives 0, as checked after the loop.
    ASSERT_NE(id, 0);
    // A fixture kind contains no slash, so a slash marks a path that is used as it stands.
    const std::string pfx = c.Pfx.find('/') == std::string::npos ? Pfx(c.Pfx).string() : c.Pfx;
    pdf.SetSignProcessPFXFromFile(id, tessaly::UTF8ToWide(pfx), tessaly::UTF8ToWide(c.PfxPassword));
    pdf.SetSignProcessField(id, tessaly::UTF8ToWide(c.Field));
    pdf.SetSignProcessFieldPage(id, c.Page);
    EXPECT_EQ(pdf.EndSignProcessToFile(id, tessaly::UTF8ToWide((dir / "out.pdf").string())), 0);
    EXPECT_EQ(pdf.GetSignProcessResult(id), c.Expected);
    EXPECT_FALSE(fs::exists(dir / "out.pdf"));
  }
  // A missing source has no process; a target that is the source, or in no folder, is 10.
  TDovudiPDFLibrary1112 pdf;
  EXPECT_EQ(pdf.NewSignProcessFromFile(tessaly::UTF8ToWide((dir / "none.pdf").string()), u""), 0);
  // Neither target may be written: the first is the source itself, and the second is in a folder
  // that does not exist.
  for (const fs::path& target : {dir / "in.pdf", dir / "no" / "out.pdf"}) {
    const int32_t id = pdf.NewSignProcessFromFile(tessaly::UTF8ToWide(in), u"");
    pdf.SetSignProcessPFXFromFile(id, tessaly::UTF8ToWide(Pfx("signer").string()), u"secret");
    pdf.SetSignProcessField(id, u"S");
    pdf.EndSignProcessToFile(id, tessaly::UTF8ToWide(target.string()));
    EXPECT_EQ(pdf.GetSignProcessResult(id), 10) << target;
  }
  EXPECT_EQ(ReadFile(dir / "in.pdf"), TwoPages());
  // Nothing but the files made above: no temporary file was left behind.
  size_t files = 0;
  for (const auto& entry : fs::directory_iterator(dir)) files += entry.is_regular_file();
  // The five are in.pdf, broken.pdf, locked.pdf, random.pfx and huge.pfx.
  EXPECT_EQ(files, 5u);
}

// A run asked to stop during its copy of the source answers 26 and leaves an existing
// target as it was, with no temporary file; one not asked reports its copy to 100 %.
TEST(SignProcess, StopsWhenTheCallerAsks) {
  SKIP_WITHOUT_FIXTURES();
  const fs::path dir = tessaly_test::TempDir() / "stopped";
  fs::create_directories(dir);
  // Over 3 MB, so the copy goes in several pieces.
  const std::string filler(3 << 20, 'x');
  // The filler is a stream in object 5, to which nothing refers; it is there for its size, and
  // /Length is taken from the string so that the two agree.
  const std::string source = TwoPages(
      "", "",
      {"<< /Length " + std::to_string(filler.size()) + " >>\nstream\n" + filler + "\nendstream"});
  WriteFile(dir / "in.pdf", source);
  const std::string oldBytes = "the file that was there";
  for (const bool stop : {true, false}) {
    SCOPED_TRACE(stop ? "stopped" : "to the end");
    // Both passes start with an existing target. The stopped run must leave it alone, and the
    // finished run must replace it.
    WriteFile(dir / "out.pdf", oldBytes);
    TDovudiPDFLibrary1112 pdf;
    std::vector<int64_t> reports;
    pdf.FOnProgress = [&](int64_t done, int64_t total) {
      EXPECT_EQ(total, 100);
      reports.push_back(done);
    };
    // Asks for the stop once two reports have come in. The count must still be 2 at the end, so
    // the run may not report again after the request.
    pdf.FOnCancelRequested = [&] { return stop && reports.size() == 2; };
    const int32_t id =
        pdf.NewSignProcessFromFile(tessaly::UTF8ToWide((dir / "in.pdf").string()), u"");
    ASSERT_NE(id, 0);
    pdf.SetSignProcessPFXFromFile(id, tessaly::UTF8ToWide(Pfx("signer").string()), u"secret");
    pdf.SetSignProcessField(id, u"Signature1");
    pdf.EndSignProcessToFile(id, tessaly::UTF8ToWide((dir / "out.pdf").string()));
    if (stop) {
      EXPECT_EQ(pdf.GetSignProcessResult(id), 26);
      EXPECT_EQ(reports.size(), 2u);
      EXPECT_EQ(ReadFile(dir / "out.pdf"), oldBytes);
    } else {
      EXPECT_EQ(pdf.GetSignProcessResult(id), 1);
      ASSERT_GT(reports.size(), 2u);
      EXPECT_EQ(reports.back(), 100);
      // Progress may repeat a value but not go back, and it ends at 100.
      EXPECT_TRUE(std::is_sorted(reports.begin(), reports.end()));
      EXPECT_EQ(ReadFile(dir / "out.pdf").compare(0, source.size(), source), 0);
    }
    size_t files = 0;
    for (const auto& entry : fs::directory_iterator(dir)) files += entry.is_regular_file();
    // in.pdf and out.pdf are what may remain in either pass.
    EXPECT_EQ(files, 2u);
  }
}

TEST(SignProcess, SubFiltersTheEngineCannotSignAreRefused) {
  SKIP_WITHOUT_FIXTURES();
  const fs::path dir = tessaly_test::TempDir();
  WriteFile(dir / "in.pdf", TwoPages());
  TDovudiPDFLibrary1112 pdf;
  const int32_t id =
      pdf.NewSignProcessFromFile(tessaly::UTF8ToWide((dir / "in.pdf").string()), u"");
  // A number outside the known sub-filters is refused by the setter itself, which answers 0. A
  // custom name below is accepted with 1, and its failure shows when the process is ended.
  EXPECT_EQ(pdf.SetSignProcessSubFilter(id, 4), 0);
  EXPECT_EQ(pdf.SetSignProcessSubFilter(id + 1, 1), 0);  // no such process
  pdf.SetSignProcessPFXFromFile(id, tessaly::UTF8ToWide(Pfx("signer").string()), u"secret");
  pdf.SetSignProcessField(id, u"S");
  // A name the certificate cannot sign for would leave a signature of zeros: refused.
  EXPECT_EQ(pdf.SetSignProcessCustomSubFilter(id, "adbe.x509.rsa_sha1"), 1);
  pdf.EndSignProcessToFile(id, tessaly::UTF8ToWide((dir / "out.pdf").string()));
  EXPECT_EQ(pdf.GetSignProcessResult(id), 11);
  EXPECT_FALSE(fs::exists(dir / "out.pdf"));
  EXPECT_EQ(pdf.ReleaseSignProcess(id), 1);
  // A released process answers 0, so the result has to be read before the release.
  EXPECT_EQ(pdf.GetSignProcessResult(id), 0);
}

TEST(SignProcess, PlaceholderHasRoomForTheTestSignaturePlusSlack) {
  SKIP_WITHOUT_SIGNING_ORACLES();
  const fs::path dir = tessaly_test::TempDir();
  WriteFile(dir / "in.pdf", TwoPages());
  for (int32_t subFilter : {1, 2}) {
    SignRun run;
    // The chain file holds an RSA key, whose signatures have a fixed length. With an EC key the
    // length can differ from one signature to the next, and the exact comparison below would not
    // hold.
    run.PfxKind = "chain";
    run.SubFilter = subFilter;
    ASSERT_EQ(SignFile(run, dir / "in.pdf", dir / "out.pdf"), 1);
    tessaly::TRaruzUDIPFXFile pfx;
    ASSERT_EQ(pfx.Open(Pfx("chain").string(), u"secret", false), tessaly::srOkay);
    const size_t test = pfx.SignData("12345678901234567890",
                                     subFilter == 1 ? "adbe.pkcs7.sha1" : "adbe.pkcs7.detached")
                            .size();
    const std::array<int64_t, 4> r = signing_test::LastByteRange(ReadFile(dir / "out.pdf"));
    // The gap between the two ranges is the signature value, and 2 takes off its angle brackets. A
    // byte is written as two hex digits, so a signature of 1000 bytes would give 2 * 1000 + 512 =
    // 2512 digits.
    EXPECT_EQ(size_t(r[2] - r[1] - 2), 2 * test + 512);
  }
}

TEST(SignProcess, StreamAndStringSourcesAndTargets) {
  SKIP_WITHOUT_SIGNING_ORACLES();
  const fs::path dir = tessaly_test::TempDir();
  const std::string source = TwoPages();
  WriteFile(dir / "in.pdf", source);
  TDovudiPDFLibrary1112 pdf;
  // Gives a process the certificate and field name that the three sources below share; the source
  // and the target are what differ.
  auto configure = [&](int32_t id) {
    pdf.SetSignProcessPFXFromFile(id, tessaly::UTF8ToWide(Pfx("signer").string()), u"secret");
    pdf.SetSignProcessField(id, u"S");
  };
  const int32_t fromString = pdf.NewSignProcessFromString(source, u"");
  configure(fromString);
  const std::string toString = pdf.EndSignProcessToString(fromString);
  EXPECT_EQ(pdf.GetSignProcessResult(fromString), 1);
  WriteFile(dir / "string.pdf", toString);
  ExpectSigned(dir / "in.pdf", dir / "string.pdf");

  std::istringstream in(source);
  const int32_t fromStream = pdf.NewSignProcessFromStream(in, u"");
  configure(fromStream);
  std::ostringstream out;
  // The returned 0 does not mean failure here: the result read on the next line is 1. Success has
  // to be judged by GetSignProcessResult.
  EXPECT_EQ(pdf.EndSignProcessToStream(fromStream, out), 0);
  EXPECT_EQ(pdf.GetSignProcessResult(fromStream), 1);
  WriteFile(dir / "stream.pdf", out.str());
  ExpectSigned(dir / "in.pdf", dir / "stream.pdf");
  // Not a PDF: any opening failure of bytes is 4.
  const int32_t junk = pdf.NewSignProcessFromString("not a pdf", u"");
  configure(junk);
  EXPECT_EQ(pdf.EndSignProcessToString(junk), "");
  EXPECT_EQ(pdf.GetSignProcessResult(junk), 4);
}

// In pass-through mode no certificate is set. The file gets an empty signature value of the size
// asked for, and the caller learns the ranges over which the signature has to be made elsewhere.
TEST(SignProcess, PassthroughReservesRoomAndReportsTheRanges) {
  SKIP_WITHOUT_FIXTURES();
  const fs::path dir = tessaly_test::TempDir();
  WriteFile(dir / "in.pdf", TwoPages());
  TDovudiPDFLibrary1112 pdf;
  const int32_t id =
      pdf.NewSignProcessFromFile(tessaly::UTF8ToWide((dir / "in.pdf").string()), u"");
  pdf.SetSignProcessField(id, u"External");
  EXPECT_EQ(pdf.GetSignProcessByteRange(id, 1), 0);  // not in pass-through mode
  pdf.SetSignProcessPassthrough(id, 4000);
  pdf.EndSignProcessToFile(id, tessaly::UTF8ToWide((dir / "out.pdf").string()));
  ASSERT_EQ(pdf.GetSignProcessResult(id), 1);
  const std::string bytes = ReadFile(dir / "out.pdf");
  const std::array<int64_t, 4> r = signing_test::LastByteRange(bytes);
  for (int i = 0; i < 4; ++i) {
    // The index counts from 1, so 1 to 4 answer the four numbers of the range; from 5 on the
    // answer is 0.
    EXPECT_EQ(pdf.GetSignProcessByteRange(id, i + 1), int32_t(r[size_t(i)]));
    EXPECT_EQ(pdf.GetSignProcessByteRange(id, i + 5), 0);
  }
  EXPECT_EQ(pdf.GetSignProcessByteRange(id, 9), 0);
  EXPECT_EQ(RangesProblem(bytes), "");
  // 4000 bytes were reserved, which makes 8000 hex zeros; with the brackets the gap is 8002 bytes
  // long.
  EXPECT_EQ(bytes.substr(size_t(r[1]), size_t(r[2] - r[1])), "<" + std::string(8000, '0') + ">");
  // The /ByteRange value takes exactly the room of its placeholder (200 digits and two
  // angle brackets), padded with spaces.
  std::string value =
      "0 " + std::to_string(r[1]) + " " + std::to_string(r[2]) + " " + std::to_string(r[3]);
  // Rebuilds the padded value: the four numbers, then spaces up to 200 + 2 = 202 characters.
  value.resize(202, ' ');
  const size_t at = bytes.find(value, bytes.rfind("/ByteRange ["));
  ASSERT_NE(at, std::string::npos);
  // After these 202 bytes nothing but blanks may come before the closing bracket, so the value has
  // not spilled over and no remnant of the placeholder is left.
  EXPECT_EQ(bytes.find_first_not_of(" \r\n", at + 202), bytes.find(']', at));
}

}  // namespace
