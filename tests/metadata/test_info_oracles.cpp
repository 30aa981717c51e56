// Document information checked by outside tools: after the six text entries and the two dates
// are set and the document saved, pdfinfo shows the same texts, xmllint finds the metadata
// stream well formed, exiftool reads every field exactly once in the information dictionary
// and once in the packet, with the same value, and qpdf --check is clean. Encrypted documents
// get the new packet too, encrypted with the rest unless their encryption dictionary keeps
// metadata in clear, and keep their password.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "core/DovudiPDFLibraryText.h"
#include "facade/DovudiPDFLibrary1112.h"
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

// The two dates, full (a partial date reads back completed, so SetInformation answers 0 for
// it; partial dates have their own test below).
const std::vector<EntryValue>& Dates() {
  static const std::vector<EntryValue> dates = {
      {7, "CreationDate", u"D:20210304050607+01'00'"},
      {8, "ModDate", u"D:20221231235959-08'00'"},
  };
  return dates;
}

bool HaveOracles() {
  return tessaly_test::HaveTool("qpdf") && tessaly_test::HaveTool("pdfinfo") &&
         tessaly_test::HaveTool("xmllint") && tessaly_test::HaveTool("exiftool");
}

// Where exiftool shows each information entry: its tag in the information dictionary and the
// tag of the XMP property that mirrors it.
struct MirroredTag {
  int32_t Key;
  std::string InfoTag;
  std::string XmpTag;
  bool IsDate;
};
const std::vector<MirroredTag>& MirroredTags() {
  static const std::vector<MirroredTag> tags = {
      {2, "PDF:Title", "XMP-dc:Title", false},
      {1, "PDF:Author", "XMP-dc:Creator", false},
      {3, "PDF:Subject", "XMP-dc:Description", false},
      {4, "PDF:Keywords", "XMP-pdf:Keywords", false},
      {5, "PDF:Creator", "XMP-xmp:CreatorTool", false},
      {6, "PDF:Producer", "XMP-pdf:Producer", false},
      {7, "PDF:CreateDate", "XMP-xmp:CreateDate", true},
      {8, "PDF:ModifyDate", "XMP-xmp:ModifyDate", true},
  };
  return tags;
}

// Every tag exiftool shows for an unencrypted file ("Group:Tag"), each with all its values
// in order: -a keeps duplicates, so a property written twice shows twice.
std::map<std::string, std::vector<std::string>> ExifTool(const fs::path& file) {
  auto result = RunCommand("exiftool -a -G1 -args " + ShellQuote(file.string()) + " 2>/dev/null");
  std::map<std::string, std::vector<std::string>> tags;
  size_t start = 0;
  while (start < result.Output.size()) {
    size_t end = result.Output.find('\n', start);
    if (end == std::string::npos) end = result.Output.size();
    const std::string line = result.Output.substr(start, end - start);
    start = end + 1;
    const size_t equals = line.find('=');
    if (line.empty() || line[0] != '-' || equals == std::string::npos) continue;
    tags[line.substr(1, equals - 1)].push_back(line.substr(equals + 1));
  }
  return tags;
}

// exiftool reads each mirrored entry once from the dictionary and once from the packet, with
// the value that was set. An empty text is an empty entry and no XMP property. exiftool shows
// both dates in its own form and completes only the dictionary's, so the packet's date must
// read as the dictionary's or as the start of it (a partial date).
void ExpectEachFieldOnce(const fs::path& plain, const std::map<int32_t, std::u16string>& values) {
  const auto tags = ExifTool(plain);
  const auto shown = [&](const std::string& tag) {
    auto found = tags.find(tag);
    return found == tags.end() ? std::vector<std::string>() : found->second;
  };
  for (const MirroredTag& tag : MirroredTags()) {
    auto value = values.find(tag.Key);
    if (value == values.end()) continue;
    const std::string text = WideToUTF8(value->second);
    const std::vector<std::string> info = shown(tag.InfoTag);
    const std::vector<std::string> xmp = shown(tag.XmpTag);
    if (tag.IsDate) {
      ASSERT_EQ(info.size(), 1u) << tag.InfoTag;
      ASSERT_EQ(xmp.size(), 1u) << tag.XmpTag << " for " << text;
      EXPECT_TRUE(xmp[0].size() >= 4 && info[0].rfind(xmp[0], 0) == 0)
          << tag.XmpTag << " " << xmp[0] << " against " << tag.InfoTag << " " << info[0];
    } else {
      // exiftool leaves out empty keywords (it reads them as a list) and shows other empty
      // entries as empty.
      if (text.empty()) {
        EXPECT_LE(info.size(), 1u) << tag.InfoTag;
        EXPECT_EQ(info.empty() ? "" : info[0], "") << tag.InfoTag;
      } else {
        EXPECT_EQ(info, std::vector<std::string>{text}) << tag.InfoTag;
      }
      EXPECT_EQ(xmp, text.empty() ? std::vector<std::string>() : std::vector<std::string>{text})
          << tag.XmpTag;
    }
  }
}

// An unencrypted copy of an encrypted file, for exiftool.
fs::path Decrypted(const fs::path& file, const std::string& password) {
  const fs::path out = tessaly_test::TempDir() / ("plain-" + file.filename().string());
  auto result = RunCommand("qpdf --password=" + ShellQuote(password) + " --decrypt " +
                           ShellQuote(file.string()) + " " + ShellQuote(out.string()));
  EXPECT_TRUE(result.ExitCode == 0 || result.ExitCode == 3) << result.Output;
  return out;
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
// author's sequence); the empty keywords leave no element.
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

// Every value SetAllAndSave sets, by key.
std::map<int32_t, std::u16string> AllValues() {
  std::map<int32_t, std::u16string> values;
  for (const EntryValue& e : Entries()) values[e.Key] = e.Value;
  for (const EntryValue& e : Dates()) values[e.Key] = e.Value;
  return values;
}

// Loads in, sets the six entries as the application does and the two dates, and saves to out.
// Answers false (with the failure recorded) when any step fails.
bool SetAllAndSave(const fs::path& in, const fs::path& out, const std::u16string& password = u"") {
  TDovudiPDFLibrary1112 pdf;
  if (pdf.LoadFromFile(UTF8ToWide(in.string()), password) != 1) {
    ADD_FAILURE() << "cannot load " << in << " (code " << pdf.LastErrorCode() << ")";
    return false;
  }
  bool okay = true;
  for (const auto& [key, value] : AllValues()) {
    if (pdf.SetInformation(key, value) != 1) {
      ADD_FAILURE() << in << " key " << key;
      okay = false;
    }
  }
  if (pdf.SaveToFile(UTF8ToWide(out.string())) != 1) {
    ADD_FAILURE() << "cannot save " << out << " (code " << pdf.LastErrorCode() << ")";
    return false;
  }
  return okay;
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
    const std::string path = "//rdf:RDF/rdf:Description/" + PacketPaths().at(e.Key);
    EXPECT_EQ(PacketValue(packet, path), e.Value.empty() ? "<absent>" : WideToUTF8(e.Value))
        << e.Label;
  }
  ExpectEachFieldOnce(password.empty() ? out : Decrypted(out, password), AllValues());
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

// The packets other programs write, one per form a property can take: elements and
// shorthand attributes, the old xap: prefix of the XMP basic schema and the current xmp:, the
// namespace declared on the description or on x:xmpmeta, a property held twice.
struct ForeignPacket {
  std::string Name;
  std::string RootDeclares;  // declarations on x:xmpmeta
  std::string Descriptions;
};
const std::vector<ForeignPacket>& ForeignPackets() {
  static const std::vector<ForeignPacket> packets = {
      {"attributes-and-bag", "",
       "<rdf:Description rdf:about=\"\" xmlns:pdf=\"http://ns.adobe.com/pdf/1.3/\" "
       "pdf:Producer=\"Old producer\" pdf:Keywords=\"old\"/>\n"
       "<rdf:Description rdf:about=\"\" xmlns:dc=\"http://purl.org/dc/elements/1.1/\">\n"
       "<dc:creator><rdf:Bag><rdf:li>Old author</rdf:li></rdf:Bag></dc:creator>\n"
       "<dc:title><rdf:Alt><rdf:li xml:lang=\"x-default\">Old title</rdf:li>"
       "<rdf:li xml:lang=\"de\">Alter Titel</rdf:li></rdf:Alt></dc:title>\n"
       "</rdf:Description>\n"},
      {"xap-attributes", "",
       "<rdf:Description rdf:about=\"\" xmlns:xap=\"http://ns.adobe.com/xap/1.0/\" "
       "xap:ModifyDate=\"2001-02-03T04:05:06Z\" xap:CreateDate=\"2001-02-03T04:05:06Z\" "
       "xap:CreatorTool=\"Old tool\"/>\n"},
      {"xmp-attributes-declared-on-the-root",
       "xmlns:xmp=\"http://ns.adobe.com/xap/1.0/\" xmlns:pdf=\"http://ns.adobe.com/pdf/1.3/\"",
       "<rdf:Description rdf:about=\"\" xmp:ModifyDate=\"2001-02-03\" pdf:Producer=\"Old\"/>\n"},
      {"xap-elements-and-a-second-copy", "",
       "<rdf:Description rdf:about=\"\" xmlns:xap=\"http://ns.adobe.com/xap/1.0/\">\n"
       "<xap:ModifyDate>2001-02-03T04:05:06+01:00</xap:ModifyDate>"
       "<xap:CreatorTool>Old tool</xap:CreatorTool></rdf:Description>\n"
       "<rdf:Description rdf:about=\"\" xmlns:xmp=\"http://ns.adobe.com/xap/1.0/\" "
       "xmp:ModifyDate=\"2002\"/>\n"},
      {"undeclared-xmp-prefix", "",
       "<rdf:Description rdf:about=\"\" xmlns:xap=\"http://ns.adobe.com/xap/1.0/\" "
       "xap:ModifyDate=\"2001-02-03T04:05:06Z\"><xmp:ModifyDate>2002-02-03T04:05:06+01:00"
       "</xmp:ModifyDate></rdf:Description>\n"},
  };
  return packets;
}

// A file written by hand with an information dictionary in UTF-16 and hexadecimal strings and
// an XMP packet that another program wrote.
fs::path MakeForeign(const fs::path& dir, const ForeignPacket& form = ForeignPackets().front()) {
  const std::string packet =
      "<?xpacket begin=\"\xEF\xBB\xBF\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>\n"
      "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\" x:xmptk=\"Other\" " +
      form.RootDeclares +
      ">\n"
      "<rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">\n" +
      form.Descriptions + "</rdf:RDF>\n</x:xmpmeta>\n<?xpacket end=\"w\"?>";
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
  const fs::path file = dir / ("foreign-" + form.Name + ".pdf");
  tessaly_test::WriteFile(file, pdf);
  return file;
}

TEST(InfoOracles, GeneratedFiles) {
  if (!HaveOracles()) GTEST_SKIP() << "qpdf, pdfinfo, xmllint or exiftool not installed";
  const fs::path dir = tessaly_test::TempDir();
  std::vector<fs::path> inputs = {MakeBlank(dir)};
  for (const ForeignPacket& form : ForeignPackets()) inputs.push_back(MakeForeign(dir, form));
  // The first foreign file again with object streams and a cross-reference stream.
  const fs::path packed = dir / "packed.pdf";
  auto pack = RunCommand("qpdf --object-streams=generate " + ShellQuote(inputs[1].string()) + " " +
                         ShellQuote(packed.string()));
  ASSERT_EQ(pack.ExitCode, 0) << pack.Output;
  inputs.push_back(packed);
  for (const fs::path& in : inputs) {
    const fs::path out = dir / ("set-" + in.filename().string());
    if (SetAllAndSave(in, out)) CheckWithOracles(out);
  }
}

// Setting a text to empty clears it in both places, whether the packet was stored or new.
TEST(InfoOracles, ClearedFieldsAreGoneFromThePacket) {
  if (!HaveOracles()) GTEST_SKIP() << "qpdf, pdfinfo, xmllint or exiftool not installed";
  const fs::path dir = tessaly_test::TempDir();
  for (const fs::path& in : {MakeBlank(dir), MakeForeign(dir)}) {
    SCOPED_TRACE(in.string());
    const fs::path filled = dir / ("filled-" + in.filename().string());
    ASSERT_TRUE(SetAllAndSave(in, filled));
    TDovudiPDFLibrary1112 pdf;
    ASSERT_EQ(pdf.LoadFromFile(UTF8ToWide(filled.string()), u""), 1);
    std::map<int32_t, std::u16string> cleared;
    for (const EntryValue& e : Entries()) {
      ASSERT_EQ(pdf.SetInformation(e.Key, u""), 1);
      cleared[e.Key] = u"";
    }
    const fs::path out = dir / ("cleared-" + in.filename().string());
    ASSERT_EQ(pdf.SaveToFile(UTF8ToWide(out.string())), 1);
    ExpectEachFieldOnce(out, cleared);
    const std::string packet = QpdfStreamData(out, MetadataObjectNumber(out));
    for (const EntryValue& e : Entries())
      EXPECT_EQ(PacketValue(packet, "//rdf:Description/" + PacketPaths().at(e.Key)), "<absent>");
  }
}

// Partial dates become XMP dates exiftool reads as the start of the dictionary's date; a full
// date keeps its zone.
TEST(InfoOracles, DatesOfEveryPrecision) {
  if (!HaveOracles()) GTEST_SKIP() << "qpdf, pdfinfo, xmllint or exiftool not installed";
  const fs::path dir = tessaly_test::TempDir();
  const fs::path in = MakeForeign(dir, ForeignPackets()[1]);
  const std::u16string dates[] = {u"D:2020",
                                  u"D:202005",
                                  u"D:20200507",
                                  u"D:2020050713",
                                  u"D:202005071345",
                                  u"D:20200507134510",
                                  u"D:20200507134510+05'30'",
                                  u"D:20200507134510Z"};
  int n = 0;
  for (const std::u16string& date : dates) {
    SCOPED_TRACE(WideToUTF8(date));
    TDovudiPDFLibrary1112 pdf;
    ASSERT_EQ(pdf.LoadFromFile(UTF8ToWide(in.string()), u""), 1);
    pdf.SetInformation(7, date);  // answers 0 for a partial date: it reads back completed
    pdf.SetInformation(8, date);
    const fs::path out = dir / ("dated" + std::to_string(n++) + ".pdf");
    ASSERT_EQ(pdf.SaveToFile(UTF8ToWide(out.string())), 1);
    ExpectEachFieldOnce(out, {{7, date}, {8, date}});
    const std::string packet = QpdfStreamData(out, MetadataObjectNumber(out));
    const fs::path xml = dir / "dated.xml";
    tessaly_test::WriteFile(xml, packet);
    EXPECT_EQ(RunCommand("xmllint --noout " + ShellQuote(xml.string())).ExitCode, 0);
    if (date.size() > 16) {
      const std::string zone = date.back() == u'Z' ? "Z" : "+05:30";
      EXPECT_EQ(PacketValue(packet, "//xmp:ModifyDate"), "2020-05-07T13:45:10" + zone);
    }
  }
}

// ------------------------------------------------------------------ encrypted documents

TEST(InfoOracles, EncryptedDocumentGetsItsPacketAndKeepsItsPassword) {
  if (!HaveOracles()) GTEST_SKIP() << "qpdf, pdfinfo, xmllint or exiftool not installed";
  const fs::path dir = tessaly_test::TempDir();
  const fs::path plain = MakeForeign(dir);
  const struct {
    std::string Options;
    bool ClearMetadata;
  } cases[] = {
      {"128 --use-aes=y", false},
      {"256", false},
      {"128 --use-aes=y --cleartext-metadata", true},
      {"256 --cleartext-metadata", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Options);
    const fs::path locked = dir / "locked.pdf";
    auto encrypt = RunCommand("qpdf --encrypt us3r 0wner " + c.Options + " -- " +
                              ShellQuote(plain.string()) + " " + ShellQuote(locked.string()));
    ASSERT_EQ(encrypt.ExitCode, 0) << encrypt.Output;
    const fs::path out = dir / "locked-set.pdf";
    ASSERT_TRUE(SetAllAndSave(locked, out, u"us3r"));
    const int32_t objNum = MetadataObjectNumber(out, u"us3r");
    ASSERT_GT(objNum, 0);
    // pdfinfo, xmllint on the packet and exiftool on a decrypted copy: the new values in both
    // places.
    CheckWithOracles(out, "us3r");
    // The packet is encrypted like every other stream, unless the file keeps metadata in
    // clear: then it lies readable in the file's bytes. qpdf hands out either one decrypted
    // (it knows the rule too), and it must be well-formed XML both ways.
    const std::string packetId = "W5M0MpCehiHzreSzNTczkc9d";
    EXPECT_EQ(tessaly_test::ReadFile(out).find(packetId) != std::string::npos, c.ClearMetadata);
    const fs::path raw = dir / "raw.xml";
    auto show = RunCommand("qpdf --password=us3r --show-object=" + std::to_string(objNum) +
                           " --raw-stream-data " + ShellQuote(out.string()) + " > " +
                           ShellQuote(raw.string()));
    ASSERT_EQ(show.ExitCode, 0) << show.Output;
    EXPECT_NE(tessaly_test::ReadFile(raw).find(WideToUTF8(Entries().front().Value)),
              std::string::npos);
    EXPECT_EQ(RunCommand("xmllint --noout " + ShellQuote(raw.string())).ExitCode, 0);

    TDovudiPDFLibrary1112 reread;
    EXPECT_EQ(reread.LoadFromFile(UTF8ToWide(out.string()), u"wrong"), 0);
    EXPECT_EQ(reread.LastErrorCode(), 404);
    ASSERT_EQ(reread.LoadFromFile(UTF8ToWide(out.string()), u"us3r"), 1);
    for (const EntryValue& e : Entries()) EXPECT_EQ(reread.GetInformation(e.Key), e.Value);
    // Custom entries cannot be removed while the document is encrypted.
    ASSERT_EQ(reread.SetCustomInformation(u"Company", u"C"), 1);
    EXPECT_EQ(reread.RemoveCustomInformation(u"Company"), 1);
    EXPECT_EQ(reread.GetCustomInformation(u"Company"), u"C");

    // Once decrypted, the document is plain and its packet follows the entries as before.
    ASSERT_EQ(reread.Decrypt(), 1);
    EXPECT_EQ(reread.RemoveCustomInformation(u"Company"), 1);
    EXPECT_EQ(reread.GetCustomInformation(u"Company"), u"");
    for (const auto& [key, value] : AllValues()) ASSERT_EQ(reread.SetInformation(key, value), 1);
    const fs::path opened = dir / "opened.pdf";
    ASSERT_EQ(reread.SaveToFile(UTF8ToWide(opened.string())), 1);
    CheckWithOracles(opened);
  }
}

// ------------------------------------------------------------------ corpus files

// The password a corpus file opens with: its user password when the catalogue knows one (the
// outside tools take that one as it is), else the first it knows; empty for none.
std::string CorpusPassword(const tessaly_test::CorpusEntry& entry) {
  for (size_t i = 0; i < entry.Passwords.size() && i < entry.PasswordKinds.size(); ++i)
    if (entry.PasswordKinds[i] == "user") return entry.Passwords[i];
  return entry.Passwords.empty() ? std::string() : entry.Passwords.front();
}

// Whether qpdf opens a file at all (its exit code 3 means warnings only).
bool QpdfOpens(const tessaly_test::CorpusEntry& entry) {
  auto result = RunCommand("qpdf --password=" + ShellQuote(CorpusPassword(entry)) +
                           " --show-npages " + ShellQuote(entry.Path.string()) + " > /dev/null");
  return result.ExitCode == 0 || result.ExitCode == 3;
}

// Corpus files that qpdf reads, of every kind: with and without a metadata stream, classic
// tables, cross-reference streams with object streams, hybrid files, encrypted ones with a
// known password. Two of each kind.
std::vector<const tessaly_test::CorpusEntry*> PickCorpusFiles() {
  std::vector<const tessaly_test::CorpusEntry*> picked;
  std::map<std::string, int> taken;
  for (const auto& entry : tessaly_test::Corpus()) {
    if ((entry.QpdfCheck != "ok" && entry.QpdfCheck != "warnings") || entry.Pages < 1 ||
        entry.Pages > 200)
      continue;
    if (entry.Encrypted != "no" && entry.PasswordKnown != "yes") continue;
    if (entry.Column("damaged") != "no" || !fs::exists(entry.Path)) continue;
    const bool hasXmp = entry.Column("catalog_keys").find("Metadata") != std::string::npos;
    const std::string kind = entry.Column("xref_form") + (hasXmp ? "+xmp" : "") +
                             (entry.Encrypted == "no" ? "" : "+encrypted") + "+" + entry.QpdfCheck;
    if (taken[kind]++ < 2) picked.push_back(&entry);
  }
  return picked;
}

// Loads, sets, saves and checks each picked file. A file the engine cannot open fails the test
// unless qpdf cannot open it either.
TEST(InfoOraclesCorpus, SetAllSixEntries) {
  if (tessaly_test::CorpusDir().empty()) GTEST_SKIP() << "corpus not present";
  if (!HaveOracles()) GTEST_SKIP() << "qpdf, pdfinfo, xmllint or exiftool not installed";
  const fs::path dir = tessaly_test::TempDir();
  const auto files = PickCorpusFiles();
  ASSERT_FALSE(files.empty());
  int n = 0, unopened = 0, excused = 0;
  for (const auto* entry : files) {
    SCOPED_TRACE(entry->RelPath);
    const std::string password = CorpusPassword(*entry);
    {
      TDovudiPDFLibrary1112 probe;
      if (probe.LoadFromFile(UTF8ToWide(entry->Path.string()), UTF8ToWide(password)) != 1) {
        if (QpdfOpens(*entry)) {
          ++unopened;
          ADD_FAILURE() << "the engine cannot open a file qpdf opens (code "
                        << probe.LastErrorCode() << ")";
        } else {
          ++excused;
        }
        continue;
      }
    }
    const fs::path out = dir / ("corpus" + std::to_string(n++) + ".pdf");
    if (SetAllAndSave(entry->Path, out, UTF8ToWide(password))) CheckWithOracles(out, password);
  }
  std::printf(
      "[ corpus   ] %zu files picked, %d set and checked, %d not opened by the engine, "
      "%d opened by neither\n",
      files.size(), n, unopened, excused);
}

// What the stored packet of a corpus file holds, in the forms a property can take.
struct PacketForms {
  bool Attributes = false;  // a mirrored property as a shorthand attribute
  bool Elements = false;    // a mirrored property as an element
  bool OldPrefix = false;   // the XMP basic schema under the old prefix xap:
};
PacketForms FormsOf(const std::string& packet) {
  PacketForms forms;
  TXmlDocument xml;
  if (!xml.Parse(packet)) return forms;
  xml.SetSelectionNamespaces({{"rdf", std::string(kXMPNamespaceRDF)}});
  const std::string mirrored[] = {std::string(kXMPNamespaceDC), std::string(kXMPNamespaceXMP),
                                  std::string(kXMPNamespacePDF)};
  for (const TXmlNode& description : xml.SelectNodes("//rdf:RDF/rdf:Description")) {
    for (const std::string& ns : mirrored) {
      if (description.HasAttributeInNamespace(ns)) forms.Attributes = true;
      for (const TXmlNode& child : description.ChildElements())
        if (child.NamespaceURI() == ns) forms.Elements = true;
    }
  }
  static const std::regex kXap(R"(xmlns:xap\s*=\s*["']http://ns\.adobe\.com/xap/1\.0/["'])");
  forms.OldPrefix = std::regex_search(packet, kXap);
  return forms;
}

// Corpus files whose packets hold properties as attributes, as elements and under the xap:
// prefix, found by reading their packets: every field reads back once in each place.
TEST(InfoOraclesCorpus, EveryStoredPacketFormTakesEachFieldOnce) {
  if (tessaly_test::CorpusDir().empty()) GTEST_SKIP() << "corpus not present";
  if (!HaveOracles()) GTEST_SKIP() << "qpdf, pdfinfo, xmllint or exiftool not installed";
  constexpr int kPerForm = 3;
  int attributes = 0, elements = 0, oldPrefix = 0;
  std::vector<std::pair<const tessaly_test::CorpusEntry*, PacketForms>> picked;
  for (const auto& entry : tessaly_test::Corpus()) {
    if (attributes >= kPerForm && elements >= kPerForm && oldPrefix >= kPerForm) break;
    if (entry.Column("catalog_keys").find("Metadata") == std::string::npos) continue;
    if ((entry.QpdfCheck != "ok" && entry.QpdfCheck != "warnings") || entry.Pages < 1 ||
        entry.Pages > 200 || entry.Column("damaged") != "no" || !fs::exists(entry.Path))
      continue;
    if (entry.Encrypted != "no" && entry.PasswordKnown != "yes") continue;
    TDovudiPDFLibrary1112 probe;
    if (probe.LoadFromFile(UTF8ToWide(entry.Path.string()), UTF8ToWide(CorpusPassword(entry))) != 1)
      continue;  // opening is the other corpus test's business
    const PacketForms forms = FormsOf(DocumentInfo(*probe.SelectedDocumentObject()).GetMetadata());
    const bool wanted = (forms.Attributes && attributes < kPerForm) ||
                        (forms.Elements && elements < kPerForm) ||
                        (forms.OldPrefix && oldPrefix < kPerForm);
    if (!wanted) continue;
    attributes += forms.Attributes;
    elements += forms.Elements;
    oldPrefix += forms.OldPrefix;
    picked.emplace_back(&entry, forms);
  }
  std::printf("[ corpus   ] packets with attributes %d, elements %d, the xap: prefix %d\n",
              attributes, elements, oldPrefix);
  EXPECT_GT(attributes, 0);
  EXPECT_GT(elements, 0);
  EXPECT_GT(oldPrefix, 0);

  const fs::path dir = tessaly_test::TempDir();
  int n = 0;
  for (const auto& [entry, forms] : picked) {
    SCOPED_TRACE(entry->RelPath + (forms.Attributes ? " attributes" : "") +
                 (forms.Elements ? " elements" : "") + (forms.OldPrefix ? " xap:" : ""));
    const fs::path out = dir / ("form" + std::to_string(n++) + ".pdf");
    const std::string password = CorpusPassword(*entry);
    if (SetAllAndSave(entry->Path, out, UTF8ToWide(password))) CheckWithOracles(out, password);
  }
}

}  // namespace
}  // namespace tessaly
