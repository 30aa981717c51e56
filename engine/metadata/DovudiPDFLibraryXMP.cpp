#include "metadata/DovudiPDFLibraryXMP.h"

#include <exception>
#include <utility>
#include <vector>

#include "core/DovudiPDFLibraryText.h"

namespace tessaly {

namespace {

constexpr std::string_view kBeginInstruction =
    "begin=\"\xEF\xBB\xBF\" id=\"W5M0MpCehiHzreSzNTczkc9d\"";
constexpr std::string_view kEndInstruction = "end=\"w\"";
constexpr std::string_view kDescriptionPath = "/x:xmpmeta/rdf:RDF/rdf:Description";
// Readers find the end instruction even when the packet grows in place; the padding gives
// editors room to do so.
constexpr size_t kPaddingSpaces = 1023;

std::string Concat(std::string_view a, std::string_view b, std::string_view c = {}) {
  std::string s;
  s.reserve(a.size() + b.size() + c.size());
  s.append(a).append(b).append(c);
  return s;
}

// Text of a list item found at path, when it exists and has a first child.
bool ReadListItem(const TXmlDocument& doc, std::string_view path, std::u16string& value) {
  TXmlNode item = doc.SelectSingleNode(path);
  if (!item) return false;
  TXmlNode first = item.FirstChild();
  if (!first) return false;
  value = UTF8ToWide(first.NodeValue());
  return true;
}

}  // namespace

TDovudiPDFLibraryXMP::TDovudiPDFLibraryXMP() {
  try {
    FXMLDoc = std::make_unique<TXmlDocument>();
    if (!FXMLDoc->Valid()) FXMLDoc.reset();
  } catch (const std::exception&) {
    FXMLDoc.reset();
  }
  FError = FXMLDoc == nullptr;
  if (!FError) BuildEmptyPacket();
}

TDovudiPDFLibraryXMP::~TDovudiPDFLibraryXMP() = default;

void TDovudiPDFLibraryXMP::SetSelectionNamespaces() {
  FXMLDoc->SetSelectionNamespaces({{"x", std::string(kXMPNamespaceX)},
                                   {"rdf", std::string(kXMPNamespaceRDF)},
                                   {"dc", std::string(kXMPNamespaceDC)},
                                   {"xmp", std::string(kXMPNamespaceXMP)},
                                   {"pdf", std::string(kXMPNamespacePDF)},
                                   {"pdfaid", std::string(kXMPNamespacePDFAID)}});
}

void TDovudiPDFLibraryXMP::BuildEmptyPacket() {
  TXmlNode document = FXMLDoc->DocumentNode();
  document.AppendChild(FXMLDoc->CreateProcessingInstruction("xpacket", kBeginInstruction));
  FXMPNode = document.AppendChild(FXMLDoc->CreateElement("x:xmpmeta", kXMPNamespaceX));
  FRDFNode = FXMPNode.AppendChild(FXMLDoc->CreateElement("rdf:RDF", kXMPNamespaceRDF));
  document.AppendChild(FXMLDoc->CreateProcessingInstruction("xpacket", kEndInstruction));
  SetSelectionNamespaces();

  SetDCProperty("format", u"application/pdf");
  SetDCProperty("creator", FAuthor);
  SetDCProperty("description", FSubject);
  SetDCProperty("title", FTitle);
  SetXMPProperty("CreatorTool", FCreator);
  SetXMPProperty("CreateDate", FCreationDate);
  SetXMPProperty("ModifyDate", FModDate);
  SetPDFProperty("Keywords", FKeywords);
  SetPDFProperty("Producer", FProducer);
}

TXmlNode TDovudiPDFLibraryXMP::FindDescription(std::string_view prefix, std::string_view ns) {
  // A description holds a namespace when it declares it or already carries properties
  // of it (as elements, or as attributes when the namespace is declared further up).
  const std::string attributePrefix = Concat(prefix, ":");
  TXmlNode found;
  for (const TXmlNode& description : FXMLDoc->SelectNodes(kDescriptionPath)) {
    bool holds = false;
    for (const auto& [name, value] : description.Attributes())
      if ((name.rfind("xmlns:", 0) == 0 && value == ns) || name.rfind(attributePrefix, 0) == 0) holds = true;
    for (const TXmlNode& child : description.ChildElements())
      if (child.NamespaceURI() == ns) holds = true;
    if (holds) found = description;  // the last match in document order wins
  }
  if (found) return found;
  TXmlNodePtr description = FXMLDoc->CreateElement("rdf:Description", kXMPNamespaceRDF);
  if (!description) return {};
  TXmlNode node(description.get());
  node.SetAttribute(Concat("xmlns:", prefix), ns);
  return FRDFNode.AppendChild(std::move(description));
}

void TDovudiPDFLibraryXMP::SetProperty(std::string_view prefix, std::string_view ns,
                                       std::string_view name, std::u16string_view value) {
  if (FError || !FRDFNode) return;
  TXmlNode description = FindDescription(prefix, ns);
  if (!description) return;
  const std::string qname = Concat(prefix, ":", name);
  // One value per property: every earlier form of it goes, element or attribute, in
  // whichever description held it, so that the packet never contradicts itself.
  for (const TXmlNode& other : FXMLDoc->SelectNodes(kDescriptionPath)) {
    while (TXmlNode old = FXMLDoc->SelectSingleNode(qname, other)) other.RemoveChild(old);
    other.RemoveAttribute(qname);
  }

  const std::string text = WideToUTF8(value);
  const bool isDC = ns == kXMPNamespaceDC;
  const auto listOf = [&](std::string_view container, bool withLanguage) -> TXmlNodePtr {
    TXmlNodePtr element = FXMLDoc->CreateElement(qname, ns);
    TXmlNodePtr list = FXMLDoc->CreateElement(container, kXMPNamespaceRDF);
    TXmlNodePtr item = FXMLDoc->CreateElement("rdf:li", kXMPNamespaceRDF);
    if (!element || !list || !item) return nullptr;
    TXmlNode itemNode(item.get());
    itemNode.SetText(text);
    TXmlNode listNode = TXmlNode(element.get()).AppendChild(std::move(list));
    itemNode = listNode.AppendChild(std::move(item));
    if (withLanguage) itemNode.SetAttribute("xml:lang", "x-default");
    return element;
  };

  TXmlNodePtr element;
  if (isDC && name == "creator") {
    element = listOf("rdf:Seq", false);
  } else if (isDC && (name == "title" || name == "description")) {
    element = listOf("rdf:Alt", true);
  } else if (isDC && name == "subject") {
    if (value.empty()) return;  // an empty subject list is no element at all
    element = listOf("rdf:Bag", false);
  } else {
    element = FXMLDoc->CreateElement(qname, ns);
    if (element) TXmlNode(element.get()).SetText(text);
  }
  if (element) description.AppendChild(std::move(element));
}

void TDovudiPDFLibraryXMP::SetDCProperty(std::string_view name, std::u16string_view value) {
  SetProperty("dc", kXMPNamespaceDC, name, value);
}
void TDovudiPDFLibraryXMP::SetXMPProperty(std::string_view name, std::u16string_view value) {
  SetProperty("xmp", kXMPNamespaceXMP, name, value);
}
void TDovudiPDFLibraryXMP::SetPDFProperty(std::string_view name, std::u16string_view value) {
  SetProperty("pdf", kXMPNamespacePDF, name, value);
}
void TDovudiPDFLibraryXMP::SetPDFAIDProperty(std::string_view name, std::u16string_view value) {
  SetProperty("pdfaid", kXMPNamespacePDFAID, name, value);
}

bool TDovudiPDFLibraryXMP::Changes(std::u16string& cache, std::u16string_view value) const {
  if (FError || cache == value) return false;
  cache.assign(value);
  return true;
}

void TDovudiPDFLibraryXMP::SetTitle(std::u16string_view value) {
  if (Changes(FTitle, value)) SetDCProperty("title", value);
}
void TDovudiPDFLibraryXMP::SetAuthor(std::u16string_view value) {
  if (Changes(FAuthor, value)) SetDCProperty("creator", value);
}
void TDovudiPDFLibraryXMP::SetSubject(std::u16string_view value) {
  if (Changes(FSubject, value)) SetDCProperty("description", value);
}
void TDovudiPDFLibraryXMP::SetKeywords(std::u16string_view value) {
  if (Changes(FKeywords, value)) SetPDFProperty("Keywords", value);
}
void TDovudiPDFLibraryXMP::SetCreator(std::u16string_view value) {
  if (Changes(FCreator, value)) SetXMPProperty("CreatorTool", value);
}
void TDovudiPDFLibraryXMP::SetProducer(std::u16string_view value) {
  if (Changes(FProducer, value)) SetPDFProperty("Producer", value);
}
void TDovudiPDFLibraryXMP::SetCreationDate(std::u16string_view value) {
  const std::u16string converted = ToXMPDate(value);
  if (Changes(FCreationDate, converted)) SetXMPProperty("CreateDate", converted);
}
void TDovudiPDFLibraryXMP::SetModDate(std::u16string_view value) {
  const std::u16string converted = ToXMPDate(value);
  if (Changes(FModDate, converted)) SetXMPProperty("ModifyDate", converted);
}
void TDovudiPDFLibraryXMP::SetPDFAID(std::u16string_view value) {
  if (!Changes(FPDFAID, value)) return;
  SetPDFAIDProperty("part", value.substr(0, 1));
  SetPDFAIDProperty("conformance", value.size() > 1 ? value.substr(1, 1) : std::u16string_view());
}
void TDovudiPDFLibraryXMP::SetDCSubject(std::u16string_view value) {
  if (Changes(FDCSubject, value)) SetDCProperty("subject", value);
}

bool TDovudiPDFLibraryXMP::SetInfoProperty(std::string_view infoKey, std::u16string_view value) {
  using Setter = void (TDovudiPDFLibraryXMP::*)(std::u16string_view);
  static constexpr std::pair<std::string_view, Setter> kSetters[] = {
      {"Title", &TDovudiPDFLibraryXMP::SetTitle},
      {"Author", &TDovudiPDFLibraryXMP::SetAuthor},
      {"Subject", &TDovudiPDFLibraryXMP::SetSubject},
      {"Keywords", &TDovudiPDFLibraryXMP::SetKeywords},
      {"Creator", &TDovudiPDFLibraryXMP::SetCreator},
      {"Producer", &TDovudiPDFLibraryXMP::SetProducer},
      {"CreationDate", &TDovudiPDFLibraryXMP::SetCreationDate},
      {"ModDate", &TDovudiPDFLibraryXMP::SetModDate},
      {"dc:subject", &TDovudiPDFLibraryXMP::SetDCSubject},
  };
  for (const auto& [key, setter] : kSetters) {
    if (key == infoKey) {
      (this->*setter)(value);
      return true;
    }
  }
  return false;
}

int TDovudiPDFLibraryXMP::SetXMPInformation(std::u16string_view key, std::u16string_view value,
                                            std::u16string_view /*delimiter*/) {
  if (key != u"dc:subject") return 0;
  SetDCSubject(value);
  return 1;
}

std::u16string TDovudiPDFLibraryXMP::GetXMPInformation(std::u16string_view key,
                                                       std::u16string_view /*delimiter*/) const {
  return key == u"dc:subject" ? FDCSubject : std::u16string();
}

bool TDovudiPDFLibraryXMP::LoadFromString(std::string_view source) {
  if (FError) return false;
  if (source.empty()) return true;
  try {
    // Handles into the old tree die with it.
    FXMPNode = {};
    FRDFNode = {};
    if (!FXMLDoc->Parse(RepairUTF8(source))) return false;
    SetSelectionNamespaces();
    FXMPNode = FXMLDoc->SelectSingleNode("/x:xmpmeta");
    if (!FXMPNode) return true;
    FRDFNode = FXMLDoc->SelectSingleNode("/x:xmpmeta/rdf:RDF");
    if (!FRDFNode) {
      FRDFNode = FXMPNode.AppendChild(FXMLDoc->CreateElement("rdf:RDF", kXMPNamespaceRDF));
    }
    ReadListItem(*FXMLDoc, "/x:xmpmeta/rdf:RDF/rdf:Description/dc:creator/rdf:Bag/rdf:li", FAuthor);
    ReadListItem(*FXMLDoc, "/x:xmpmeta/rdf:RDF/rdf:Description/dc:creator/rdf:Seq/rdf:li", FAuthor);
    ReadListItem(*FXMLDoc, "/x:xmpmeta/rdf:RDF/rdf:Description/dc:subject/rdf:Bag/rdf:li",
                 FDCSubject);
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

bool TDovudiPDFLibraryXMP::SaveToString(std::string& out) const {
  out.clear();
  if (FError) return false;
  std::string xml;
  if (!FXMLDoc->Serialize(xml)) return false;
  // Same cleaning as every other text bound for the stream (noncharacters become U+FFFD).
  out = WideToUTF8(UTF8ToWide(xml));
  const size_t end = out.rfind("<?xpacket end=");
  if (end != std::string::npos && end > 0) {
    std::string padding(kPaddingSpaces, ' ');
    padding.push_back('\n');
    out.insert(end, padding);
  }
  return true;
}

// ---------------------------------------------------------------------------------------
// TPDFMetadataKeeper

TDovudiPDFLibraryXMP& TPDFMetadataKeeper::Packet(TPDFMetadataHost& host) {
  if (!FXMP) {
    auto packet = std::make_unique<TDovudiPDFLibraryXMP>();
    packet->LoadFromString(host.GetMetadata());
    FXMP = std::move(packet);
  }
  return *FXMP;
}

bool TPDFMetadataKeeper::SetMetadata(TPDFMetadataHost& host, std::string_view newXMP) {
  const bool stored = host.StoreMetadataStream(newXMP);
  auto packet = std::make_unique<TDovudiPDFLibraryXMP>();
  packet->LoadFromString(newXMP);
  FXMP = std::move(packet);
  return stored;
}

bool TPDFMetadataKeeper::SyncBeforeSave(TPDFMetadataHost& host) {
  if (!FXMP) return false;
  std::string text;
  if (!FXMP->SaveToString(text)) return false;
  return SetMetadata(host, text);
}

void TPDFMetadataKeeper::ForwardInfo(TPDFMetadataHost& host, std::string_view infoKey,
                                     std::u16string_view value) {
  Packet(host).SetInfoProperty(infoKey, value);
}

int TPDFMetadataKeeper::SetXMPInformation(TPDFMetadataHost& host, std::u16string_view key,
                                          std::u16string_view value,
                                          std::u16string_view delimiter) {
  return Packet(host).SetXMPInformation(key, value, delimiter);
}

std::u16string TPDFMetadataKeeper::GetXMPInformation(TPDFMetadataHost& host,
                                                     std::u16string_view key,
                                                     std::u16string_view delimiter) {
  return Packet(host).GetXMPInformation(key, delimiter);
}

// ---------------------------------------------------------------------------------------

std::u16string DecodeMetadataText(std::string_view data) {
  if (data.find("<?xpacket") != std::string_view::npos) return UTF8ToWide(data);
  static constexpr char kWide[] = "<\0?\0x\0p\0a\0c\0k\0e\0t";
  const size_t at = data.find(std::string_view(kWide, sizeof kWide - 1));
  if (at == std::string_view::npos) return {};
  const bool littleEndian = at % 2 == 0;
  std::u16string out;
  out.reserve(data.size() / 2);
  for (size_t i = 0; i + 1 < data.size(); i += 2) {
    const char16_t a = static_cast<unsigned char>(data[i]);
    const char16_t b = static_cast<unsigned char>(data[i + 1]);
    out.push_back(littleEndian ? char16_t(a | (b << 8)) : char16_t((a << 8) | b));
  }
  return out;
}

}  // namespace tessaly
