// Crypt filters beyond the standard one: Identity for strings or streams, named
// filters with methods of their own, a stream's own Crypt filter and the filter of
// embedded files. Each fixture is built here from our key primitives, proved valid
// by qpdf decrypting it to the expected plain text, and then opened, saved,
// decrypted and protected again through the loaded document and the streaming
// path, every output checked by qpdf.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "TestSupport.h"
#include "core/DovudiPDFLibraryFilterPipeline.h"
#include "core/DovudiPDFLibraryFilters.h"
#include "core/DovudiPDFLibraryText.h"
#include "facade/DovudiPDFLibrary1112.h"
#include "security/DovudiPDFLibraryAES.h"
#include "security/DovudiPDFLibraryEncrypt.h"
#include "security/DovudiPDFLibraryEncryptKeys.h"
#include "security/DovudiPDFLibrarySecurityInstall.h"

namespace tessaly {
namespace {

namespace fs = std::filesystem;
using tessaly_test::HaveTool;
using tessaly_test::ReadFile;
using tessaly_test::RunCommand;
using tessaly_test::ShellQuote;

const char kProbeString[] = "probe string in clear";
const char kContent[] = "BT /F1 12 Tf 20 100 Td (content stream text) Tj ET";
const char kOwnStream[] = "stream under a crypt filter of its own";
const char kAttachment[] = "attached file text";
const char kUser[] = "user-pw";
const char kOwner[] = "owner-pw";
const char kFileID[] = "0123456789ABCDEF";

// Objects of the fixture: 1 catalog (with the probe string), 2 pages, 3 page,
// 4 content stream, 5 a stream naming its own crypt filter, 6 the attachment's file dictionary,
// 7 embedded file, 8 encryption dictionary.
enum : int32_t {
  kCatalog = 1,
  kContentObj = 4,
  kOwnStreamObj = 5,
  kEmbeddedObj = 7,
  kEncryptObj = 8
};

struct FilterCase {
  const char* Label;
  int V, R;
  // Named filters of /CF: name, method ("V2", "AESV2", "AESV3"), AuthEvent.
  std::vector<std::vector<std::string>> Named;
  const char* StrF;  // nullptr: entry absent (Identity)
  const char* StmF;
  const char* EFF;
  // Stream 5's Crypt filter: nullptr none, "" without /Name, else the name.
  const char* OwnFilter;
  // The embedded file's Crypt filter, as writers of such files name it: nullptr
  // none (EFF, or StmF without EFF, applies).
  const char* EmbeddedOwnFilter;
  bool OpensWithoutPassword;  // only embedded files need the key
  // qpdf reads two things otherwise than the standard: a Crypt filter without
  // /Name (it takes the streams' filter, not Identity) and an embedded file
  // without a Crypt filter of its own (it takes StmF, not EFF). Those fixtures are
  // ours alone; our outputs of them are still judged by qpdf.
  bool QpdfReadsFixture;
};

const FilterCase kCases[] = {
    {"strings in clear, streams AES-128",
     4,
     4,
     {{"StdCF", "AESV2", "DocOpen"}},
     "Identity",
     "StdCF",
     nullptr,
     nullptr,
     nullptr,
     false,
     true},
    {"named filters, RC4 strings, AES streams, own filter RC4",
     4,
     4,
     {{"StrCF", "V2", "DocOpen"}, {"StmCF", "AESV2", "DocOpen"}},
     "StrCF",
     "StmCF",
     nullptr,
     "StrCF",
     nullptr,
     false,
     true},
    {"StrF and StmF absent, one stream under its own AES filter",
     4,
     4,
     {{"Mine", "AESV2", "DocOpen"}},
     nullptr,
     nullptr,
     nullptr,
     "Mine",
     nullptr,
     false,
     true},
    {"own Crypt filter without a name in an AES-128 file",
     4,
     4,
     {{"StdCF", "AESV2", "DocOpen"}},
     "StdCF",
     "StdCF",
     nullptr,
     "",
     nullptr,
     false,
     false},
    {"AES-256, strings in clear, own Identity filter",
     5,
     6,
     {{"StdCF", "AESV3", "DocOpen"}},
     "Identity",
     "StdCF",
     nullptr,
     "Identity",
     nullptr,
     false,
     true},
    {"AES-256, embedded files only (EFOpen)",
     5,
     6,
     {{"StdCF", "AESV3", "DocOpen"}, {"EFF", "AESV3", "EFOpen"}},
     "Identity",
     "Identity",
     "EFF",
     nullptr,
     "EFF",
     true,
     true},
    {"AES-256, embedded files only, EFF without own filter",
     5,
     6,
     {{"EFF", "AESV3", "EFOpen"}},
     "Identity",
     "Identity",
     "EFF",
     nullptr,
     nullptr,
     true,
     false},
    {"AES-128 streams, RC4 embedded files",
     4,
     4,
     {{"StdCF", "AESV2", "DocOpen"}, {"Att", "V2", "DocOpen"}},
     "StdCF",
     "StdCF",
     "Att",
     nullptr,
     "Att",
     false,
     true},
};

std::string Hex(std::string_view bytes) {
  static const char* digits = "0123456789ABCDEF";
  std::string out = "<";
  for (unsigned char c : bytes) {
    out.push_back(digits[c >> 4]);
    out.push_back(digits[c & 15]);
  }
  return out + ">";
}

// Encrypts data of object `num` with the method named (empty: Identity).
class FixtureCipher {
 public:
  explicit FixtureCipher(std::string fileKey) : FKey(std::move(fileKey)) {}
  std::string Encrypt(const std::string& method, int32_t num, const std::string& data) const {
    if (method.empty()) return data;
    if (method == "AESV3") return AESEncryptWithIV(FKey, data);
    std::string key = ObjectKey(FKey, num, 0, method == "AESV2");
    return method == "AESV2" ? AESEncryptWithIV(key, data) : RC4Crypt(key, data);
  }

 private:
  std::string FKey;
};

// The method of a filter name under a case: "" for Identity or an absent entry.
std::string MethodOf(const FilterCase& c, const char* name) {
  if (!name) return {};
  for (const auto& f : c.Named)
    if (f[0] == name) return f[1];
  return {};
}

std::string BuildFixture(const FilterCase& c) {
  const uint32_t p = uint32_t(-4);
  std::string o, u, oe, ue, perms, fileKey;
  if (c.V == 5) {
    TAES256Keys keys = ComputeAES256Keys(c.R, kOwner, kUser, p);
    o = keys.O, u = keys.U, oe = keys.OE, ue = keys.UE, perms = keys.Perms, fileKey = keys.FileKey;
  } else {
    TRC4Keys keys = ComputeRC4Keys(kOwner, kUser, p, kFileID, 16, true);
    o = keys.O, u = keys.U, fileKey = keys.FileKey;
  }
  FixtureCipher cipher(fileKey);
  const std::string strMethod = MethodOf(c, c.StrF), stmMethod = MethodOf(c, c.StmF);
  const std::string effMethod = c.EFF ? MethodOf(c, c.EFF) : stmMethod;
  auto str = [&](int32_t num, const std::string& text) {
    return Hex(cipher.Encrypt(strMethod, num, text));
  };
  auto stream = [](const std::string& dict, const std::string& data) {
    return "<<" + dict + "/Length " + std::to_string(data.size()) + ">>\nstream\n" + data +
           "\nendstream";
  };

  std::vector<std::string> bodies(9);
  bodies[1] = "<</Type/Catalog/Pages 2 0 R/TessalyProbe " + str(1, kProbeString) +
              "/Names<</EmbeddedFiles<</Names[" + str(1, "a.txt") +
              " 6 0 R]>>>>/TessalyOwn 5 0 R>>";
  bodies[2] = "<</Type/Pages/Kids[3 0 R]/Count 1>>";
  bodies[3] = "<</Type/Page/Parent 2 0 R/MediaBox[0 0 200 200]/Contents 4 0 R>>";
  bodies[4] = stream("", cipher.Encrypt(stmMethod, 4, kContent));
  const std::string flated = FlateCompress(kOwnStream);
  if (!c.OwnFilter) {
    bodies[5] = stream("/Filter/FlateDecode", cipher.Encrypt(stmMethod, 5, flated));
  } else {
    std::string own = *c.OwnFilter ? std::string("/Name/") + c.OwnFilter : std::string();
    std::string method = *c.OwnFilter ? MethodOf(c, c.OwnFilter) : std::string();
    bodies[5] = stream(
        "/Filter[/Crypt/FlateDecode]/DecodeParms[<</Type/CryptFilterDecodeParms" + own + ">>null]",
        cipher.Encrypt(method, 5, flated));
  }
  bodies[6] = "<</Type/Filespec/F " + str(6, "a.txt") + "/EF<</F 7 0 R>>>>";
  if (c.EmbeddedOwnFilter) {
    bodies[7] = stream(std::string("/Type/EmbeddedFile/Filter[/Crypt]/DecodeParms[<</Name/") +
                           c.EmbeddedOwnFilter + ">>]",
                       cipher.Encrypt(MethodOf(c, c.EmbeddedOwnFilter), 7, kAttachment));
  } else {
    bodies[7] = stream("/Type/EmbeddedFile", cipher.Encrypt(effMethod, 7, kAttachment));
  }

  std::string cf;
  for (const auto& f : c.Named) {
    std::string length = f[1] == "AESV3" ? "32" : "16";
    cf += "/" + f[0] + "<</CFM/" + f[1] + "/AuthEvent/" + f[2] + "/Length " + length + ">>";
  }
  std::string enc = "<</Filter/Standard/V " + std::to_string(c.V) + "/R " + std::to_string(c.R) +
                    "/Length " + (c.V == 5 ? "256" : "128") + "/CF<<" + cf + ">>";
  if (c.StrF) enc += std::string("/StrF/") + c.StrF;
  if (c.StmF) enc += std::string("/StmF/") + c.StmF;
  if (c.EFF) enc += std::string("/EFF/") + c.EFF;
  enc += "/O " + Hex(o) + "/U " + Hex(u) + "/P -4";
  if (c.V == 5) enc += "/OE " + Hex(oe) + "/UE " + Hex(ue) + "/Perms " + Hex(perms);
  bodies[8] = enc + ">>";

  std::string out = "%PDF-1.7\n%\xE2\xE3\xCF\xD3\n";
  std::vector<size_t> offsets(bodies.size(), 0);
  for (size_t n = 1; n < bodies.size(); ++n) {
    offsets[n] = out.size();
    out += std::to_string(n) + " 0 obj\n" + bodies[n] + "\nendobj\n";
  }
  size_t xref = out.size();
  out += "xref\n0 " + std::to_string(bodies.size()) + "\n0000000000 65535 f \n";
  for (size_t n = 1; n < bodies.size(); ++n) {
    char entry[32];
    std::snprintf(entry, sizeof entry, "%010zu 00000 n \n", offsets[n]);
    out += entry;
  }
  out += "trailer\n<</Size " + std::to_string(bodies.size()) + "/Root 1 0 R/Encrypt 8 0 R/ID[" +
         Hex(kFileID) + Hex(kFileID) + "]>>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
  return out;
}

// What qpdf makes of a file: its decrypted copy with every stream uncompressed,
// empty when qpdf refuses it.
std::string QpdfPlain(const fs::path& file, const std::string& password) {
  fs::path out = file;
  out += ".qpdf-plain.pdf";
  auto r = RunCommand("qpdf --password=" + ShellQuote(password) +
                      " --decrypt --stream-data=uncompress --object-streams=disable " +
                      ShellQuote(file.string()) + " " + ShellQuote(out.string()));
  if (r.ExitCode != 0 && r.ExitCode != 3) return {};
  return ReadFile(out);
}

// Every probe in clear in qpdf's decrypted copy, and the copy passes qpdf's check.
void ExpectQpdfReadsProbes(const fs::path& file, const std::string& password) {
  SCOPED_TRACE(file.filename().string() + " password '" + password + "'");
  auto check = RunCommand("qpdf --check --password=" + ShellQuote(password) + " " +
                          ShellQuote(file.string()));
  EXPECT_EQ(check.ExitCode, 0) << check.Output;
  std::string plain = QpdfPlain(file, password);
  ASSERT_FALSE(plain.empty());
  for (const char* probe : {kProbeString, kContent, kOwnStream, kAttachment})
    EXPECT_NE(plain.find(probe), std::string::npos) << probe;
}

std::string StreamText(TPDFDocument& doc, int32_t num) {
  TPDFObject* obj = doc.GetObject(num);
  return obj && obj->IsStream() ? static_cast<TPDFStream*>(obj)->GetDecodedStream() : std::string();
}

// The probes as our loaded document reads them; `attachment` false when the
// embedded file is expected to stay encrypted (opened without its key).
void ExpectWeReadProbes(TPDFDocument& doc, bool attachment = true) {
  EXPECT_EQ(doc.RootDict()->StringValue("TessalyProbe"), kProbeString);
  EXPECT_EQ(StreamText(doc, kContentObj), kContent);
  EXPECT_EQ(StreamText(doc, kOwnStreamObj), kOwnStream);
  EXPECT_EQ(StreamText(doc, kEmbeddedObj) == kAttachment, attachment);
}

std::u16string W(const fs::path& path) { return UTF8ToWide(path.string()); }

TEST(CryptFilters, HandMadeFixturesAreValidForQpdf) {
  if (!HaveTool("qpdf")) GTEST_SKIP() << "qpdf not installed";
  auto dir = tessaly_test::TempDir();
  for (const FilterCase& c : kCases) {
    SCOPED_TRACE(c.Label);
    fs::path file = dir / "fixture.pdf";
    tessaly_test::WriteFile(file, BuildFixture(c));
    if (c.QpdfReadsFixture) {
      ExpectQpdfReadsProbes(file, kUser);
      ExpectQpdfReadsProbes(file, kOwner);
    }
    // The probes stored under a filter other than Identity are not in the file in clear.
    std::string raw = ReadFile(file);
    EXPECT_EQ(raw.find(Hex(kProbeString)) != std::string::npos, MethodOf(c, c.StrF).empty());
    EXPECT_EQ(raw.find(kContent) != std::string::npos, MethodOf(c, c.StmF).empty());
  }
}

// Loading with either password reads every probe; the wrong password answers 404
// unless only embedded files are encrypted; a save keeps the dictionary and its
// filters and reads back in qpdf.
TEST(CryptFilters, LoadedDocumentOpensAndSavesWithItsOwnFilters) {
  if (!HaveTool("qpdf")) GTEST_SKIP() << "qpdf not installed";
  auto dir = tessaly_test::TempDir();
  for (const FilterCase& c : kCases) {
    SCOPED_TRACE(c.Label);
    const std::string source = BuildFixture(c);
    for (const char16_t* pw : {u"user-pw", u"owner-pw"}) {
      TPDFDocument doc;
      InstallSecurityHandler(doc);
      ASSERT_EQ(doc.LoadFromString(source, pw), lrOkay);
      ExpectWeReadProbes(doc);
      EXPECT_EQ(TPDFSecurity::Of(doc)->UnsupportedMethod(), "");
      // Every V 4 fixture has an AES-128 filter that streams use or may name.
      EXPECT_EQ(TPDFSecurity::Of(doc)->EncryptionAlgorithm(), c.V == 5 ? 3 : 2);
    }
    TDovudiPDFLibrary1112 wrong;
    EXPECT_EQ(wrong.LoadFromString(source, u"wrong"), c.OpensWithoutPassword ? 1 : 0);
    EXPECT_EQ(wrong.LastErrorCode(), c.OpensWithoutPassword ? 0 : 404);
    if (c.OpensWithoutPassword) {
      ExpectWeReadProbes(*wrong.SelectedDocumentObject(), false);
      EXPECT_EQ(wrong.Decrypt(), 0);  // without the key the attachment cannot be decrypted
    }

    TDovudiPDFLibrary1112 pdf;
    ASSERT_EQ(pdf.LoadFromString(source, u"user-pw"), 1);
    const std::string again = pdf.SaveToString();
    fs::path file = dir / "resaved.pdf";
    tessaly_test::WriteFile(file, again);
    EXPECT_NE(again.find("/CF"), std::string::npos);
    // A stream's own filter stays with the dictionary that defines it.
    EXPECT_EQ(again.find("/Crypt") != std::string::npos, c.OwnFilter || c.EmbeddedOwnFilter);
    if (c.QpdfReadsFixture) ExpectQpdfReadsProbes(file, kUser);
    TPDFDocument reread;
    InstallSecurityHandler(reread);
    ASSERT_EQ(reread.LoadFromString(again, u"owner-pw"), lrOkay);
    ExpectWeReadProbes(reread);
  }
}

// Decrypting (the loaded document, or the file directly) writes no crypt filter,
// and protecting the plain result again with the standard filter reads back in qpdf.
TEST(CryptFilters, DecryptedAndProtectedAgainInBothPaths) {
  if (!HaveTool("qpdf")) GTEST_SKIP() << "qpdf not installed";
  auto dir = tessaly_test::TempDir();
  for (const FilterCase& c : kCases) {
    SCOPED_TRACE(c.Label);
    fs::path fixture = dir / "fixture.pdf";
    tessaly_test::WriteFile(fixture, BuildFixture(c));

    // In memory: Decrypt, save plain; Encrypt again, save protected.
    TDovudiPDFLibrary1112 pdf;
    ASSERT_EQ(pdf.LoadFromFile(W(fixture), u"owner-pw"), 1);
    ASSERT_EQ(pdf.Decrypt(), 1);
    fs::path plain = dir / "plain.pdf";
    tessaly_test::WriteFile(plain, pdf.SaveToString());
    std::string plainText = ReadFile(plain);
    EXPECT_EQ(plainText.find("/Crypt"), std::string::npos);
    EXPECT_EQ(plainText.find("/Encrypt"), std::string::npos);
    ExpectQpdfReadsProbes(plain, "");
    ASSERT_EQ(pdf.Encrypt(u"o2", u"u2", 2, pdf.EncodePermissions(1, 1, 1, 1, 1, 1, 1, 1)), 1);
    fs::path again = dir / "again.pdf";
    tessaly_test::WriteFile(again, pdf.SaveToString());
    EXPECT_EQ(ReadFile(again).find("/Crypt"), std::string::npos);
    ExpectQpdfReadsProbes(again, "u2");

    // Streaming: DecryptFile, then EncryptFile of the plain copy.
    TDovudiPDFLibrary1112 files;
    fs::path decrypted = dir / "decrypted.pdf", protectedFile = dir / "protected.pdf";
    ASSERT_EQ(files.DecryptFile(W(fixture), W(decrypted), u"user-pw"), 1) << files.LastErrorCode();
    std::string decryptedText = ReadFile(decrypted);
    EXPECT_EQ(decryptedText.find("/Crypt"), std::string::npos);
    ExpectQpdfReadsProbes(decrypted, "");
    ASSERT_EQ(files.EncryptFile(W(decrypted), W(protectedFile), u"o3", u"u3", 4,
                                files.EncodePermissions(1, 1, 1, 1, 1, 1, 1, 1)),
              1)
        << files.LastErrorCode();
    EXPECT_EQ(ReadFile(protectedFile).find("/Crypt"), std::string::npos);
    ExpectQpdfReadsProbes(protectedFile, "u3");
    if (c.OpensWithoutPassword) {
      // The attachment's key is needed to make a plain copy.
      EXPECT_EQ(files.DecryptFile(W(fixture), W(decrypted), u"wrong"), 0);
      EXPECT_EQ(files.LastErrorCode(), 404);
    }
  }
}

// The decode pipeline passes over Crypt filters: the security layer has decrypted
// the data, and the filters that encode it are what users of the list see.
TEST(CryptFilters, DecodePipelineSkipsCryptSteps) {
  TPDFStructure arena;
  auto* dict =
      arena.Decode("<</Filter[/Crypt/FlateDecode]/DecodeParms[<</Name/X>><</Predictor 1>>]>>")
          ->AsDictionary();
  ASSERT_NE(dict, nullptr);
  std::vector<TPDFFilterStep> steps = StreamFilterSteps(*dict, nullptr);
  ASSERT_EQ(steps.size(), 1u);
  EXPECT_EQ(steps[0].Name, "FlateDecode");
  EXPECT_TRUE(steps[0].HasParms);
  TPDFStream* stream = arena.NewStream(FlateCompress("inside"), false);
  stream->FDictionary->Add("Filter", arena.Decode("[/Crypt/FlateDecode]"));
  EXPECT_EQ(stream->GetDecodedStream(), "inside");
}

// Dropping Crypt filters keeps the other filters aligned with their parameters.
TEST(CryptFilters, DroppingCryptFiltersKeepsTheRest) {
  auto squeeze = [](std::string text) {
    std::erase_if(text, [](char ch) { return ch == ' ' || ch == '\n'; });
    return text;
  };
  struct Case {
    const char* Dict;
    const char* Expected;  // the dictionary after the drop, white space aside
  } cases[] = {
      {"<</Filter/Crypt/DecodeParms<</Name/A>>>>", "<<>>"},
      {"<</Filter[/Crypt/FlateDecode]/DecodeParms[<</Name/A>> <</Predictor 12/Columns 4>>]>>",
       "<</Filter[/FlateDecode]/DecodeParms[<</Predictor 12/Columns 4>>]>>"},
      {"<</Filter[/Crypt/FlateDecode]/DecodeParms[<</Name/A>> null]>>",
       "<</Filter[/FlateDecode]>>"},
      {"<</Filter[/Crypt/ASCIIHexDecode/FlateDecode]>>",
       "<</Filter[/ASCIIHexDecode/FlateDecode]>>"},
      {"<</Filter[/ASCIIHexDecode/Crypt]/DP[null<</Name/A>>]>>", "<</Filter[/ASCIIHexDecode]>>"},
      {"<</Filter/FlateDecode>>", "<</Filter/FlateDecode>>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Dict);
    TPDFStructure arena;
    TPDFStream* stream = arena.NewStream("", false);
    TPDFDictionary* parsed = arena.Decode(c.Dict)->AsDictionary();
    ASSERT_NE(parsed, nullptr);
    stream->FDictionary->Clear();
    for (const auto& entry : parsed->Entries)
      stream->FDictionary->Add(entry.Key->FValue, arena.Decode(entry.Value->Output()));
    EXPECT_EQ(DropCryptFilters(*stream), std::string(c.Dict).find("Crypt") != std::string::npos);
    EXPECT_EQ(squeeze(stream->FDictionary->Output()), squeeze(c.Expected));
  }
}

}  // namespace
}  // namespace tessaly
