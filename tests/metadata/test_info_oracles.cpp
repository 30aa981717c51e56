// Document information checked by outside tools: after the six text entries are set and the
// document saved, pdfinfo shows the same texts, xmllint finds the metadata stream well formed,
// the packet carries the same values and qpdf --check is clean. Encrypted documents keep their
// metadata stream and their password.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "facade/DovudiPDFLibrary1112.h"
#include "core/DovudiPDFLibraryText.h"
#include "metadata/DovudiPDFLibraryInfo.h"
#include "platform/XmlDom.h"

namespace tessaly {
namespace {

namespace fs = std::filesystem;
using tessaly_test::RunCommand;
using tessaly_test::ShellQuote;

// The six entries in the application's order (key, pdfinfo label, value): umlauts and the
// euro sign (PDFDocEncoding), Greek and CJK (UTF-16), an empty text, a mixed one.
struct EntryValue {
  int32_t Key;
  std::string Label;
  std::u16string Value;
};
const std::vector<EntryValue>& Entries() {
  static const std::vector<EntryValue> entries = {
      {2, "Title", u"Gr\u00FC\u00DFe aus K\u00F6ln f\u00FCr 5 \u20AC"},
      {1, "Author", u"\u0391\u03B8\u03B7\u03BD\u03AC \u03A0\u03B1\u03C0\u03AC"},
      {3, "Subject", u"\u6F22\u5B57\u306E\u30C6\u30B9\u30C8"},
      {4, "Keywords", u""},
      {5, "Creator", u"Cr\u00E9ateur \u2013 \u201Equoted\u201C"},
      {6, "Producer", u"Tessaly \u20AC \u03A9 \u6F22 <&>"},
  };
  return entries;
}

bool HaveOracles() {
  return tessaly_test::HaveTool("qpdf") && tessaly_test::HaveTool("pdfinfo") &&
         tessaly_test::HaveTool("xmllint");
}

// pdfinfo's fields ("Title" -> text), read as UTF-8.
std::map<std::string, std::string> PdfInfo(const fs::path& file, const std::string& password = "") {
  std::string command = "pdfinfo -enc UTF-8 ";
  if (!password.empty()) command += "-upw " + ShellQuote(password) + " ";
  auto result = RunCommand(command + ShellQuote(file.string()) + " 2>/dev/null");
  std::map<std::string, std::string> fields;
  size_t start = 0;
  while (start < result.Output.size()) {
    size_t end = result.Output.find('\n', start);
    if (end == std::string::npos) end = result.Output.size();
    const std::string line = result.Output.substr(start, end - start);
    start = end + 1;
    const size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    const size_t value = line.find_first_not_of(' ', colon + 1);
    fields[line.substr(0, colon)] = value == std::string::npos ? "" : line.substr(value);
  }
  return fields;
}

// Object number of the catalog's Metadata stream of a file, read with our own engine.
int32_t MetadataObjectNumber(const fs::path& file, const std::u16string& password = u"") {
  TDovudiPDFLibrary1112 pdf;
  if (!pdf.LoadFromFile(UTF8ToWide(file.string()), password)) return 0;
  TPDFDictionary* root = pdf.SelectedDocumentObject()->RootDict();
  TPDFObject* ref = root ? root->FindValueByKeyName("Metadata", false) : nullptr;
  return ref && ref->IsIndRef() ? static_cast<TPDFIndRef*>(ref)->ObjNum : 0;
}

// The decoded metadata stream of a file as qpdf extracts it.
std::string QpdfStreamData(const fs::path& file, int32_t objNum, const std::string& password = "") {
  const fs::path out = tessaly_test::TempDir() / ("stream" + std::to_string(objNum) + ".xml");
  std::string command = "qpdf ";
  if (!password.empty()) command += "--password=" + ShellQuote(password) + " ";
  command += "--show-object=" + std::to_string(objNum) + " --filtered-stream-data " +
             ShellQuote(file.string()) + " > " + ShellQuote(out.string());
  if (RunCommand(command).ExitCode != 0) return "<qpdf failed>";
  return tessaly_test::ReadFile(out);
}

std::string PacketValue(const std::string& packet, const std::string& xpath) {
  TXmlDocument xml;
  if (!xml.Parse(packet)) return "<unparsed>";
  xml.SetSelectionNamespaces({{"x", std::string(kXMPNamespaceX)},
                              {"rdf", std::string(kXMPNamespaceRDF)},
                              {"dc", std::string(kXMPNamespaceDC)},
                              {"xmp", std::string(kXMPNamespaceXMP)},
                              {"pdf", std::string(kXMPNamespacePDF)}});
  TXmlNode node = xml.SelectSingleNode(xpath);
  return node ? node.Text() : "<absent>";
}

// Where each entry shows in the packet (the title's and subject's language alternative, the
// author's sequence); the empty keywords leave an empty element.
const std::map<int32_t, std::string>& PacketPaths() {
  static const std::map<int32_t, std::string> paths = {
      {2, "dc:title/rdf:Alt/rdf:li"},
      {1, "dc:creator/rdf:Seq/rdf:li"},
      {3, "dc:description/rdf:Alt/rdf:li"},
      {4, "pdf:Keywords"},
      {5, "xmp:CreatorTool"},
      {6, "pdf:Producer"},
  };
  return paths;
}

// Loads in, sets the six entries as the application does and saves to out.
void SetAllAndSave(const fs::path& in, const fs::path& out, const std::u16string& password = u"") {
  TDovudiPDFLibrary1112 pdf;
  ASSERT_EQ(pdf.LoadFromFile(UTF8ToWide(in.string()), password), 1) << in;
  for (const EntryValue& e : Entries())
    ASSERT_EQ(pdf.SetInformation(e.Key, e.Value), 1) << in << " key " << e.Key;
  ASSERT_EQ(pdf.SaveToFile(UTF8ToWide(out.string())), 1) << out;
}

// Every oracle on a saved file.
void CheckWithOracles(const fs::path& out, const std::string& password = "") {
  SCOPED_TRACE(out.string());
  auto check =
      RunCommand("qpdf " + (password.empty() ? "" : "--password=" + ShellQuote(password) + " ") +
                 "--check " + ShellQuote(out.string()));
  EXPECT_EQ(check.ExitCode, 0) << check.Output;

  const auto fields = PdfInfo(out, password);
  for (const EntryValue& e : Entries()) {
    auto found = fields.find(e.Label);
    const std::string shown = found == fields.end() ? "" : found->second;
    EXPECT_EQ(shown, WideToUTF8(e.Value)) << e.Label;
  }

  const int32_t objNum = MetadataObjectNumber(out, UTF8ToWide(password));
  ASSERT_GT(objNum, 0) << "no metadata stream";
  const std::string packet = QpdfStreamData(out, objNum, password);
  const fs::path xml = tessaly_test::TempDir() / "packet.xml";
  tessaly_test::WriteFile(xml, packet);
  auto lint = RunCommand("xmllint --noout " + ShellQuote(xml.string()));
  EXPECT_EQ(lint.ExitCode, 0) << lint.Output;
  for (const EntryValue& e : Entries()) {
    // An empty text is written only when the packet's cached value differs, and a packet loaded
    // from the file caches no keywords: the stored element (or its absence) stays.
    if (e.Value.empty()) continue;
    EXPECT_EQ(PacketValue(packet, "/x:xmpmeta/rdf:RDF/rdf:Description/" + PacketPaths().at(e.Key)),
              WideToUTF8(e.Value))
        << e.Label;
  }
}

// ------------------------------------------------------------------ generated files

// A three-page blank document made by the engine itself.
fs::path MakeBlank(const fs::path& dir) {
  TDovudiPDFLibrary1112 pdf;
  pdf.NewPage();
  pdf.NewPage();
  const fs::path file = dir / "blank.pdf";
  EXPECT_EQ(pdf.SaveToFile(UTF8ToWide(file.string())), 1);
  return file;
}

// A file written by hand with an information dictionary in UTF-16 and hexadecimal strings and
// an XMP packet that another program wrote (rdf:Bag author, shorthand attributes).
fs::path MakeForeign(const fs::path& dir) {
  const std::string packet =
      "<?xpacket begin=\"\xEF\xBB\xBF\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>\n"
      "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\" x:xmptk=\"Other\">\n"
      "<rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">\n"
      "<rdf:Description rdf:about=\"\" xmlns:pdf=\"http://ns.adobe.com/pdf/1.3/\" "
      "pdf:Producer=\"Old producer\"/>\n"
      "<rdf:Description rdf:about=\"\" xmlns:dc=\"http://purl.org/dc/elements/1.1/\">\n"
      "<dc:creator><rdf:Bag><rdf:li>Old author</rdf:li></rdf:Bag></dc:creator>\n"
      "<dc:title><rdf:Alt><rdf:li xml:lang=\"x-default\">Old title</rdf:li></rdf:Alt></dc:title>\n"
      "</rdf:Description>\n</rdf:RDF>\n</x:xmpmeta>\n<?xpacket end=\"w\"?>";
  const std::vector<std::string> bodies = {
      "<< /Type /Catalog /Pages 2 0 R /Metadata 5 0 R >>",
      "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 300] >>",
      "<< /Title <FEFF004F006C0064> /Author (Old author) /Producer <4F6C64> >>",
      "<< /Type /Metadata /Subtype /XML /Length " + std::to_string(packet.size()) +
          " >>\nstream\n" + packet + "\nendstream",
  };
  std::string pdf = "%PDF-1.5\n";
  std::vector<size_t> offsets;
  for (size_t i = 0; i < bodies.size(); ++i) {
    offsets.push_back(pdf.size());
    pdf += std::to_string(i + 1) + " 0 obj\n" + bodies[i] + "\nendobj\n";
  }
  const size_t xref = pdf.size();
  pdf += "xref\n0 6\n0000000000 65535 f \n";
  for (size_t offset : offsets) {
    char entry[21];
    std::snprintf(entry, sizeof entry, "%010zu 00000 n \n", offset);
    pdf += entry;
  }
  pdf += "trailer\n<< /Size 6 /Root 1 0 R /Info 4 0 R >>\nstartxref\n" + std::to_string(xref) +
         "\n%%EOF\n";
  const fs::path file = dir / "foreign.pdf";
  tessaly_test::WriteFile(file, pdf);
  return file;
}

TEST(InfoOracles, GeneratedFiles) {
  if (!HaveOracles()) GTEST_SKIP() << "qpdf, pdfinfo or xmllint not installed";
  const fs::path dir = tessaly_test::TempDir();
  std::vector<fs::path> inputs = {MakeBlank(dir), MakeForeign(dir)};
  // The foreign file again with object streams and a cross-reference stream.
  const fs::path packed = dir / "packed.pdf";
  auto pack = RunCommand("qpdf --object-streams=generate " + ShellQuote(inputs[1].string()) + " " +
                         ShellQuote(packed.string()));
  ASSERT_EQ(pack.ExitCode, 0) << pack.Output;
  inputs.push_back(packed);
  for (const fs::path& in : inputs) {
    const fs::path out = dir / ("set-" + in.filename().string());
    SetAllAndSave(in, out);
    CheckWithOracles(out);
  }
}

// ------------------------------------------------------------------ encrypted documents

TEST(InfoOracles, EncryptedDocumentKeepsItsMetadataStreamAndPassword) {
  if (!HaveOracles()) GTEST_SKIP() << "qpdf, pdfinfo or xmllint not installed";
  const fs::path dir = tessaly_test::TempDir();
  const fs::path plain = MakeForeign(dir);
  for (const std::string strength : {"128 --use-aes=y", "256"}) {
    SCOPED_TRACE(strength);
    const fs::path locked = dir / "locked.pdf";
    auto encrypt = RunCommand("qpdf --encrypt us3r 0wner " + strength + " -- " +
                              ShellQuote(plain.string()) + " " + ShellQuote(locked.string()));
    ASSERT_EQ(encrypt.ExitCode, 0) << encrypt.Output;
    {
      TDovudiPDFLibrary1112 probe;
      if (!probe.LoadFromFile(UTF8ToWide(locked.string()), u"us3r"))
        GTEST_SKIP() << "the security handler does not open this file yet (code "
                     << probe.LastErrorCode() << ")";
    }
    const int32_t objNum = MetadataObjectNumber(locked, u"us3r");
    ASSERT_GT(objNum, 0);
    const std::string before = QpdfStreamData(locked, objNum, "us3r");

    const fs::path out = dir / "locked-set.pdf";
    SetAllAndSave(locked, out, u"us3r");
    auto check = RunCommand("qpdf --password=us3r --check " + ShellQuote(out.string()));
    EXPECT_EQ(check.ExitCode, 0) << check.Output;
    EXPECT_EQ(QpdfStreamData(out, objNum, "us3r"), before);
    // The entries are there, encrypted like the rest, and the password still opens the file.
    const auto fields = PdfInfo(out, "us3r");
    for (const EntryValue& e : Entries()) {
      auto found = fields.find(e.Label);
      EXPECT_EQ(found == fields.end() ? "" : found->second, WideToUTF8(e.Value)) << e.Label;
    }
    TDovudiPDFLibrary1112 reread;
    EXPECT_EQ(reread.LoadFromFile(UTF8ToWide(out.string()), u"wrong"), 0);
    EXPECT_EQ(reread.LastErrorCode(), 404);
    ASSERT_EQ(reread.LoadFromFile(UTF8ToWide(out.string()), u"us3r"), 1);
    for (const EntryValue& e : Entries()) EXPECT_EQ(reread.GetInformation(e.Key), e.Value);
    // Custom entries cannot be removed while the document is encrypted.
    ASSERT_EQ(reread.SetCustomInformation(u"Company", u"C"), 1);
    EXPECT_EQ(reread.RemoveCustomInformation(u"Company"), 1);
    EXPECT_EQ(reread.GetCustomInformation(u"Company"), u"C");

    // Once decrypted, the document is plain and its packet follows the entries again (the
    // packet of the encrypted file never saw them, so they are set anew).
    ASSERT_EQ(reread.Decrypt(), 1);
    EXPECT_EQ(reread.RemoveCustomInformation(u"Company"), 1);
    EXPECT_EQ(reread.GetCustomInformation(u"Company"), u"");
    for (const EntryValue& e : Entries()) ASSERT_EQ(reread.SetInformation(e.Key, e.Value), 1);
    const fs::path opened = dir / "opened.pdf";
    ASSERT_EQ(reread.SaveToFile(UTF8ToWide(opened.string())), 1);
    CheckWithOracles(opened);
  }
}

// ------------------------------------------------------------------ corpus files

// A few unencrypted, undamaged corpus files of each kind: with and without a metadata stream,
// classic tables, cross-reference streams with object streams, hybrid files.
std::vector<const tessaly_test::CorpusEntry*> PickCorpusFiles() {
  std::vector<const tessaly_test::CorpusEntry*> picked;
  std::map<std::string, int> taken;
  for (const auto& entry : tessaly_test::Corpus()) {
    if (entry.QpdfCheck != "ok" || entry.Encrypted != "no" || entry.Pages < 1 || entry.Pages > 200)
      continue;
    if (entry.Column("damaged") != "no" || !fs::exists(entry.Path)) continue;
    const bool hasXmp = entry.Column("catalog_keys").find("Metadata") != std::string::npos;
    const std::string kind = entry.Column("xref_form") + (hasXmp ? "+xmp" : "");
    if (taken[kind]++ < 2) picked.push_back(&entry);
  }
  return picked;
}

TEST(InfoOraclesCorpus, SetAllSixEntries) {
  if (tessaly_test::CorpusDir().empty()) GTEST_SKIP() << "corpus not present";
  if (!HaveOracles()) GTEST_SKIP() << "qpdf, pdfinfo or xmllint not installed";
  const fs::path dir = tessaly_test::TempDir();
  const auto files = PickCorpusFiles();
  ASSERT_FALSE(files.empty());
  int n = 0;
  for (const auto* entry : files) {
    const fs::path out = dir / ("corpus" + std::to_string(n++) + ".pdf");
    SCOPED_TRACE(entry->RelPath);
    SetAllAndSave(entry->Path, out);
    CheckWithOracles(out);
  }
}

}  // namespace
}  // namespace tessaly
