// The XMP packet of a document: a DOM that mirrors the information dictionary into the
// catalog's Metadata stream, and the bookkeeping that keeps a document's packet object in
// step with that stream (lazy creation, loading, writing back before a save).
//
// The packet object never touches the document itself. A document takes part by
// implementing TPDFMetadataHost (read the Metadata stream, write it) and owning a
// TPDFMetadataKeeper, which runs the document-level steps on top of it.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "platform/XmlDom.h"

namespace tessaly {

// Namespaces of the packet's schemas.
inline constexpr std::string_view kXMPNamespaceX = "adobe:ns:meta/";
inline constexpr std::string_view kXMPNamespaceRDF = "http://www.w3.org/1999/02/22-rdf-syntax-ns#";
inline constexpr std::string_view kXMPNamespaceDC = "http://purl.org/dc/elements/1.1/";
inline constexpr std::string_view kXMPNamespaceXMP = "http://ns.adobe.com/xap/1.0/";
inline constexpr std::string_view kXMPNamespacePDF = "http://ns.adobe.com/pdf/1.3/";
inline constexpr std::string_view kXMPNamespacePDFAID = "http://www.aiim.org/pdfa/ns/id/";

// One XMP packet. A new object holds the fresh packet: the xpacket begin instruction, an
// x:xmpmeta/rdf:RDF tree with one rdf:Description (rdf:about="") holding dc:format
// "application/pdf", and the end instruction. Properties appear as they are set.
//
// A setter removes every earlier form of its property (elements and shorthand attributes,
// matched by namespace, in every rdf:Description) and, unless the value is empty, writes
// one element at the end of the description that held the property's namespace. An empty
// value therefore clears the property. A setter skips the work only when the packet is
// known to hold that very value already: after it wrote it, or, in a fresh packet, for an
// empty value; a loaded packet is never assumed to agree. Setters never fail: an inert
// object (Error()) ignores them, and a loaded document that holds no rdf:RDF only has the
// value remembered.
class TDovudiPDFLibraryXMP {
 public:
  TDovudiPDFLibraryXMP();
  ~TDovudiPDFLibraryXMP();
  TDovudiPDFLibraryXMP(const TDovudiPDFLibraryXMP&) = delete;
  TDovudiPDFLibraryXMP& operator=(const TDovudiPDFLibraryXMP&) = delete;

  // True when no XML document could be created; the object is then inert.
  bool Error() const { return FError; }

  // Replaces the packet by the parsed UTF-8 source (a byte-order mark and ill-formed
  // sequences are tolerated) and reads back the author (dc:creator, rdf:Seq item before
  // rdf:Bag item) and the subject list (first dc:subject rdf:Bag item); no other cached
  // value changes. Meant for a new object. An empty source changes nothing and answers
  // true. Answers false when the object is inert or the source does not parse (DOCTYPE
  // included); the packet is then empty and SaveToString answers false, so the stored
  // stream can be kept. The packet's rdf:RDF is the one inside x:xmpmeta (or the older
  // x:xapmeta), or the root element itself. A parsed document without either is kept as it
  // is and answers true: it is written back unchanged apart from formatting.
  bool LoadFromString(std::string_view source);

  // The packet as UTF-8 for the Metadata stream: indented, no XML declaration, beginning
  // with the xpacket begin instruction of a fresh packet, and with 1023 spaces and a line
  // feed inserted right before the last "<?xpacket end=". Answers false (out cleared) when
  // the object is inert, the packet is empty (failed load) or cannot be written.
  bool SaveToString(std::string& out) const;

  // Property setters (dc:title, dc:creator, dc:description, pdf:Keywords, xmp:CreatorTool,
  // pdf:Producer, xmp:CreateDate, xmp:ModifyDate, pdfaid:part + pdfaid:conformance,
  // dc:subject). The two dates take PDF dates and store their XMP form
  // (XMPDateFromPDFDate); a date without an XMP form clears the property.
  void SetTitle(std::u16string_view value);
  void SetAuthor(std::u16string_view value);
  void SetSubject(std::u16string_view value);
  void SetKeywords(std::u16string_view value);
  void SetCreator(std::u16string_view value);
  void SetProducer(std::u16string_view value);
  void SetCreationDate(std::u16string_view value);
  void SetModDate(std::u16string_view value);
  void SetPDFAID(std::u16string_view value);
  void SetDCSubject(std::u16string_view value);

  // The cached values (last written, or read by LoadFromString). The dates are cached in
  // their XMP form.
  const std::u16string& Title() const { return FTitle.Value; }
  const std::u16string& Author() const { return FAuthor.Value; }
  const std::u16string& Subject() const { return FSubject.Value; }
  const std::u16string& Keywords() const { return FKeywords.Value; }
  const std::u16string& Creator() const { return FCreator.Value; }
  const std::u16string& Producer() const { return FProducer.Value; }
  const std::u16string& CreationDate() const { return FCreationDate.Value; }
  const std::u16string& ModDate() const { return FModDate.Value; }
  const std::u16string& PDFAID() const { return FPDFAID.Value; }
  const std::u16string& DCSubject() const { return FDCSubject.Value; }

  // Forwards an information-dictionary entry to its property: "Title", "Author",
  // "Subject", "Keywords", "Creator", "Producer", "CreationDate", "ModDate", and the
  // pseudo-key "dc:subject". Answers false (nothing done) for any other key.
  bool SetInfoProperty(std::string_view infoKey, std::u16string_view value);

  // Keyed access used by the document's SetXMPInformation / GetXMPInformation: only
  // "dc:subject" is known (set answers 1, anything else 0; get answers the cached subject
  // list, anything else empty). The delimiter is accepted and not used.
  int SetXMPInformation(std::u16string_view key, std::u16string_view value,
                        std::u16string_view delimiter);
  std::u16string GetXMPInformation(std::u16string_view key, std::u16string_view delimiter) const;

 private:
  // A property's last value, and whether the packet is known to hold exactly that value.
  struct TCachedValue {
    std::u16string Value;
    bool InStep = false;
  };
  void BuildEmptyPacket();
  void SetSelectionNamespaces();
  // Marks every cached value as known (fresh packet) or unknown (loaded packet).
  void SetAllInStep(bool inStep);
  // The last rdf:Description that declares ns or holds a property of it (element or
  // attribute); an empty handle when there is none.
  TXmlNode FindDescription(std::string_view ns) const;
  // A new rdf:Description declaring prefix for ns, appended to rdf:RDF.
  TXmlNode AppendDescription(std::string_view prefix, std::string_view ns);
  void SetProperty(std::string_view prefix, std::string_view ns, std::string_view name,
                   std::u16string_view value);
  void SetDCProperty(std::string_view name, std::u16string_view value);
  void SetXMPProperty(std::string_view name, std::u16string_view value);
  void SetPDFProperty(std::string_view name, std::u16string_view value);
  void SetPDFAIDProperty(std::string_view name, std::u16string_view value);
  // Stores value in cache and answers true when the packet must be written: the object is
  // usable and the packet is not known to hold value already.
  bool Changes(TCachedValue& cache, std::u16string_view value) const;

  std::unique_ptr<TXmlDocument> FXMLDoc;
  bool FError = false;
  TXmlNode FRDFNode;  // the packet's rdf:RDF; empty when the loaded text is not XMP
  TCachedValue FTitle, FAuthor, FSubject, FKeywords, FCreator, FProducer, FCreationDate, FModDate,
      FPDFAID, FDCSubject;
};

// The XMP form of a PDF date ("D:" optional): "D:2020" gives "2020", "D:202005" "2020-05",
// "D:20200507" "2020-05-07", a date with an hour gives "2020-05-07T13:00" (XMP has no hour
// without minutes), with seconds "2020-05-07T13:45:10"; a zone ("Z", "+01'00'", "-05",
// "+0530") follows a time as "Z" or "+01:00" and is dropped from a date without time.
// Reading stops at the first field out of range (month 13, hour 24). A value that is
// already an XMP date is answered unchanged; anything without even a four-digit year
// answers empty.
std::u16string XMPDateFromPDFDate(std::u16string_view value);

// The document side of the metadata, implemented by the document class.
class TPDFMetadataHost {
 public:
  virtual ~TPDFMetadataHost() = default;
  // Decoded data of the catalog's Metadata stream when its dictionary has /Type /Metadata
  // and /Subtype (or /SubType) /XML; otherwise empty.
  virtual std::string GetMetadata() = 0;
  // Stores xmp as the catalog's Metadata stream (created when the entry is not a stream;
  // /Type /Metadata, /Subtype /XML, data uncompressed, /Filter removed). Answers false when
  // the document has no catalog to hold it.
  virtual bool StoreMetadataStream(std::string_view xmp) = 0;
};

// Owns a document's packet object (none until first needed) and runs the document-level
// metadata steps against a host.
class TPDFMetadataKeeper {
 public:
  bool HasPacket() const { return FXMP != nullptr; }
  // The packet object, created and loaded from host.GetMetadata() on first use.
  TDovudiPDFLibraryXMP& Packet(TPDFMetadataHost& host);
  // The document's SetMetadata: stores newXMP in the stream when the host allows it, then
  // replaces the packet object by one loaded from newXMP in every case. Answers whether
  // the stream was stored.
  bool SetMetadata(TPDFMetadataHost& host, std::string_view newXMP);
  // Run before a save writes any object: when a packet object exists and serialises,
  // its text goes through SetMetadata. When it cannot be serialised (inert object, stored
  // packet that did not parse) the stream and the packet object stay as they are.
  // Answers true when the stream was given new text.
  bool SyncBeforeSave(TPDFMetadataHost& host);
  // The XMP half of the document's SetInfo: creates the packet when needed and forwards
  // the entry (see TDovudiPDFLibraryXMP::SetInfoProperty).
  void ForwardInfo(TPDFMetadataHost& host, std::string_view infoKey, std::u16string_view value);
  int SetXMPInformation(TPDFMetadataHost& host, std::u16string_view key, std::u16string_view value,
                        std::u16string_view delimiter);
  std::u16string GetXMPInformation(TPDFMetadataHost& host, std::u16string_view key,
                                   std::u16string_view delimiter);
  // Drops the packet object (a later use loads it again from the stream).
  void Reset() { FXMP.reset(); }

 private:
  std::unique_ptr<TDovudiPDFLibraryXMP> FXMP;
};

// Text of a stored Metadata stream for the caller: UTF-8 when the bytes "<?xpacket" occur
// in it; else UTF-16 when that text occurs in 16-bit form, little-endian when the form
// starts at an even offset and big-endian at an odd one (units taken unchanged, a last odd
// byte dropped); else empty.
std::u16string DecodeMetadataText(std::string_view data);

}  // namespace tessaly
