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
// The descriptions of a packet, relative to its rdf:RDF.
constexpr std::string_view kDescriptionPath = "rdf:Description";
// Readers find the end instruction even when the packet grows in place; the padding gives
// editors room to do so.
constexpr size_t kPaddingSpaces = 1023;

std::string Concat(std::string_view a, std::string_view b, std::string_view c = {}) {
  std::string s;
  s.reserve(a.size() + b.size() + c.size());
  s.append(a).append(b).append(c);
  return s;
}

// The rdf:about that every description of a packet shares (the XMP rule), taken from the
// first description; empty, meaning "this document", when there is none.
std::string SharedAbout(const TXmlDocument& doc, TXmlNode rdf) {
  TXmlNode first = doc.SelectSingleNode(kDescriptionPath, rdf);
  return first ? first.AttributeNS(kXMPNamespaceRDF, "about").value_or(std::string())
               : std::string();
}

// Text of a list item found at path (relative to rdf:RDF), when it exists and has a first
// child.
bool ReadListItem(const TXmlDocument& doc, TXmlNode rdf, std::string_view path,
                  std::u16string& value) {
  TXmlNode item = doc.SelectSingleNode(path, rdf);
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
  TXmlNode xmpmeta = document.AppendChild(FXMLDoc->CreateElement("x:xmpmeta", kXMPNamespaceX));
  FRDFNode = xmpmeta.AppendChild(FXMLDoc->CreateElement("rdf:RDF", kXMPNamespaceRDF));
  document.AppendChild(FXMLDoc->CreateProcessingInstruction("xpacket", kEndInstruction));
  SetSelectionNamespaces();
  // Only what the information holds goes in: an empty property (an empty date above all)
  // is not valid XMP, so the fresh packet has none, and knows it.
  SetDCProperty("format", u"application/pdf");
  SetAllInStep(true);
}

void TDovudiPDFLibraryXMP::SetAllInStep(bool inStep) {
  for (TCachedValue* cache : {&FTitle, &FAuthor, &FSubject, &FKeywords, &FCreator, &FProducer,
                              &FCreationDate, &FModDate, &FPDFAID, &FDCSubject})
    cache->InStep = inStep;
}

TXmlNode TDovudiPDFLibraryXMP::FindDescription(std::string_view ns) const {
  // A description holds a namespace when it declares it or already carries properties
  // of it (as elements, or as attributes when the namespace is declared further up).
  // Prefixes are the writer's choice (xap: and xmp: name the same schema): only the
  // namespace counts.
  TXmlNode found;
  for (const TXmlNode& description : FXMLDoc->SelectNodes(kDescriptionPath, FRDFNode)) {
    bool holds = description.HasAttributeInNamespace(ns);
    for (const auto& [name, value] : description.Attributes())
      if ((name == "xmlns" || name.rfind("xmlns:", 0) == 0) && value == ns) holds = true;
    for (const TXmlNode& child : description.ChildElements())
      if (child.NamespaceURI() == ns) holds = true;
    if (holds) found = description;  // the last match in document order wins
  }
  return found;
}

TXmlNode TDovudiPDFLibraryXMP::AppendDescription(std::string_view prefix, std::string_view ns) {
  const std::string about = SharedAbout(*FXMLDoc, FRDFNode);
  TXmlNodePtr description = FXMLDoc->CreateElement("rdf:Description", kXMPNamespaceRDF);
  if (!description) return {};
  TXmlNode node(description.get());
  node.SetAttribute("rdf:about", about);
  node.SetAttribute(Concat("xmlns:", prefix), ns);
  return FRDFNode.AppendChild(std::move(description));
}

void TDovudiPDFLibraryXMP::SetProperty(std::string_view prefix, std::string_view ns,
                                       std::string_view name, std::u16string_view value) {
  if (FError || !FRDFNode) return;
  TXmlNode description = FindDescription(ns);
  const std::string qname = Concat(prefix, ":", name);
  // One value per property: every earlier form of it goes, element or attribute, in
  // whichever description held it, so that the packet never contradicts itself. The
  // element path names the namespace through the selection bindings, so any prefix the
  // packet uses for it matches.
  for (const TXmlNode& other : FXMLDoc->SelectNodes(kDescriptionPath, FRDFNode)) {
    while (TXmlNode old = FXMLDoc->SelectSingleNode(qname, other)) other.RemoveChild(old);
    other.RemoveAttributeNS(ns, name);
  }
  if (value.empty()) return;  // cleared: no element at all
  if (!description) description = AppendDescription(prefix, ns);
  if (!description) return;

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

bool TDovudiPDFLibraryXMP::Changes(TCachedValue& cache, std::u16string_view value) const {
  if (FError || (cache.InStep && cache.Value == value)) return false;
  cache.Value.assign(value);
  cache.InStep = true;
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
  const std::u16string converted = XMPDateFromPDFDate(value);
  if (Changes(FCreationDate, converted)) SetXMPProperty("CreateDate", converted);
}
void TDovudiPDFLibraryXMP::SetModDate(std::u16string_view value) {
  const std::u16string converted = XMPDateFromPDFDate(value);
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
  return key == u"dc:subject" ? FDCSubject.Value : std::u16string();
}

bool TDovudiPDFLibraryXMP::LoadFromString(std::string_view source) {
  if (FError) return false;
  if (source.empty()) return true;
  try {
    // Handles into the old tree die with it. Nothing is known about the new packet: the
    // next value set for any property is written whatever it is.
    FRDFNode = {};
    SetAllInStep(false);
    if (!FXMLDoc->Parse(RepairUTF8(source))) return false;
    // Some writers use the customary prefixes without declaring them; readers take them
    // for the customary schemas, so must the search for a property's earlier forms.
    FXMLDoc->BindUndeclaredPrefixes({{"x", std::string(kXMPNamespaceX)},
                                     {"rdf", std::string(kXMPNamespaceRDF)},
                                     {"dc", std::string(kXMPNamespaceDC)},
                                     {"xmp", std::string(kXMPNamespaceXMP)},
                                     {"xap", std::string(kXMPNamespaceXMP)},
                                     {"pdf", std::string(kXMPNamespacePDF)},
                                     {"pdfaid", std::string(kXMPNamespacePDFAID)}});
    SetSelectionNamespaces();
    // The packet's rdf:RDF: inside x:xmpmeta (x:xapmeta in older packets, made before the
    // name changed), or as the root itself, which older writers and the RDF rules allow.
    if (TXmlNode meta = FXMLDoc->SelectSingleNode("/x:xmpmeta | /x:xapmeta")) {
      FRDFNode = FXMLDoc->SelectSingleNode("rdf:RDF", meta);
      if (!FRDFNode)
        FRDFNode = meta.AppendChild(FXMLDoc->CreateElement("rdf:RDF", kXMPNamespaceRDF));
    } else {
      FRDFNode = FXMLDoc->SelectSingleNode("/rdf:RDF");
    }
    if (!FRDFNode) return true;  // not XMP: kept as it is
    ReadListItem(*FXMLDoc, FRDFNode, "rdf:Description/dc:creator/rdf:Bag/rdf:li", FAuthor.Value);
    ReadListItem(*FXMLDoc, FRDFNode, "rdf:Description/dc:creator/rdf:Seq/rdf:li", FAuthor.Value);
    ReadListItem(*FXMLDoc, FRDFNode, "rdf:Description/dc:subject/rdf:Bag/rdf:li", FDCSubject.Value);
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
// Dates

namespace {

// Reads two decimal digits at pos into value when they are there and within [low, high];
// pos moves past them only then.
bool ReadTwoDigits(std::u16string_view s, size_t& pos, int low, int high, int& value) {
  if (pos + 2 > s.size()) return false;
  const char16_t a = s[pos], b = s[pos + 1];
  if (a < u'0' || a > u'9' || b < u'0' || b > u'9') return false;
  const int read = (a - u'0') * 10 + (b - u'0');
  if (read < low || read > high) return false;
  value = read;
  pos += 2;
  return true;
}

std::string TwoDigits(int value) { return {char('0' + value / 10), char('0' + value % 10)}; }

// The zone of a PDF date at pos ("Z", "+hh'mm'", "-hh'mm", "+hh", "+hhmm") in XMP form
// ("Z", "+hh:mm"); empty when there is none or it does not read.
std::string ReadZone(std::u16string_view s, size_t pos) {
  if (pos >= s.size()) return {};
  if (s[pos] == u'Z' || s[pos] == u'z') return "Z";
  if (s[pos] != u'+' && s[pos] != u'-') return {};
  const char sign = char(s[pos++]);
  int hours = 0, minutes = 0;
  if (!ReadTwoDigits(s, pos, 0, 23, hours)) return {};
  if (pos < s.size() && s[pos] == u'\'') ++pos;
  ReadTwoDigits(s, pos, 0, 59, minutes);
  return std::string(1, sign) + TwoDigits(hours) + ":" + TwoDigits(minutes);
}

// W3C date-time as XMP allows it: a year, down to fractions of seconds, the zone only
// after a time. Read by hand: this runs for every new document, and compiling a
// regular expression each process costs more than the rest of a blank document.
bool IsXMPDate(std::u16string_view value) {
  size_t pos = 0;
  auto digits = [&](size_t count) {
    for (size_t i = 0; i < count; ++i)
      if (pos + i >= value.size() || value[pos + i] < u'0' || value[pos + i] > u'9') return false;
    pos += count;
    return true;
  };
  auto literal = [&](char16_t c) {
    if (pos >= value.size() || value[pos] != c) return false;
    ++pos;
    return true;
  };
  auto atEnd = [&] { return pos == value.size(); };
  if (!digits(4)) return false;
  if (atEnd()) return true;
  if (!literal(u'-') || !digits(2)) return false;  // month
  if (atEnd()) return true;
  if (!literal(u'-') || !digits(2)) return false;  // day
  if (atEnd()) return true;
  if (!literal(u'T') || !digits(2) || !literal(u':') || !digits(2)) return false;
  if (literal(u':')) {
    if (!digits(2)) return false;
    if (literal(u'.')) {
      if (!digits(1)) return false;
      while (digits(1)) {
      }
    }
  }
  if (atEnd()) return true;
  if (literal(u'Z')) return atEnd();
  if (literal(u'+') || literal(u'-')) return digits(2) && literal(u':') && digits(2) && atEnd();
  return false;
}

}  // namespace

std::u16string XMPDateFromPDFDate(std::u16string_view value) {
  if (value.substr(0, 2) != u"D:" && IsXMPDate(value)) return std::u16string(value);
  size_t pos = value.substr(0, 2) == u"D:" ? 2 : 0;
  int century = 0, year = 0;
  if (!ReadTwoDigits(value, pos, 0, 99, century) || !ReadTwoDigits(value, pos, 0, 99, year))
    return {};
  // Month, day, hour, minute, second: as many as are there and in range.
  static constexpr int kLow[] = {1, 1, 0, 0, 0};
  static constexpr int kHigh[] = {12, 31, 23, 59, 59};
  int fields[5] = {};
  int count = 0;
  while (count < 5 && ReadTwoDigits(value, pos, kLow[count], kHigh[count], fields[count])) ++count;

  std::string out = TwoDigits(century) + TwoDigits(year);
  if (count >= 1) out += "-" + TwoDigits(fields[0]);
  if (count >= 2) out += "-" + TwoDigits(fields[1]);
  if (count >= 3) {
    // XMP has no hour on its own: minutes come with it.
    out += "T" + TwoDigits(fields[2]) + ":" + TwoDigits(count >= 4 ? fields[3] : 0);
    if (count >= 5) out += ":" + TwoDigits(fields[4]);
    out += ReadZone(value, pos);
  }
  return UTF8ToWide(out);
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
