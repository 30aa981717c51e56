// The document information of one document: the entries of the information dictionary
// (the trailer's Info), the header version, and the XMP packet that mirrors them into the
// catalog's Metadata stream.
//
// Every document gets one TPDFDocumentInfo on first use (DocumentInfo). Creating it hooks
// the document's saves, so that a pending packet is written into the Metadata stream
// before any object goes out. Setting a standard entry also sets the matching packet
// property; reading never touches the packet.
//
// Reading and writing both make the information dictionary when the trailer has none (a new
// indirect object named by the trailer's Info), so that the next save writes it out.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/DovudiPDFLibraryDocument.h"
#include "metadata/DovudiPDFLibraryXMP.h"

namespace tessaly {

class TPDFDocument;
class TPDFDictionary;
class TPDFStream;

// How SetInfo stores a value. Every caller passes smString; the value is always a string.
enum TPDFStorageMode { smString = 0, smStream = 1 };

// Facade key indexes of GetInformation / SetInformation.
enum TPDFInfoKey : int32_t {
  ixVersion = 0,
  ixAuthor = 1,
  ixTitle = 2,
  ixSubject = 3,
  ixKeywords = 4,
  ixCreator = 5,
  ixProducer = 6,
  ixCreationDate = 7,
  ixModDate = 8,
  ixDCSubject = 9,
};

// Error codes set here.
inline constexpr int32_t kInfoErrorUnknownKey = 202;  // SetInformation: key outside 0 to 9
inline constexpr int32_t kInfoErrorBadDate = 999;     // GetInformation 7/8: date not completable

// The information and metadata of one document; owned by the document (TPDFDocument::FInfo)
// and created by DocumentInfo. Holds the document by reference and outlives none of its
// calls. Errors inside (allocation, a broken object store) propagate as exceptions; the
// facade catches them.
class TPDFDocumentInfo : public TPDFDocumentExtension, public TPDFMetadataHost {
 public:
  explicit TPDFDocumentInfo(TPDFDocument& doc);
  ~TPDFDocumentInfo() override;
  TPDFDocumentInfo(const TPDFDocumentInfo&) = delete;
  TPDFDocumentInfo& operator=(const TPDFDocumentInfo&) = delete;

  // ---- keyed access for the facade (keys: TPDFInfoKey)

  // The value of a key: 0 the header version (bytes above 126 as U+FFFD), 1 to 8 the entry's
  // text, 7 and 8 completed to a 23-character date. errorCode is set to 0, or to 999 when a
  // date cannot be completed (the answer is then empty). Other keys answer empty.
  std::u16string GetInformation(int32_t key, int32_t& errorCode);
  // Sets a key: 0 takes exactly "1.0" to "1.7" (anything else changes nothing), 1 to 8 go
  // through SetInfo (8 also sets the document's FUserModDate), 9 sets the packet's
  // dc:subject only. Answers 1 for key 9; for 0 to 8, 1 exactly when GetInformation now
  // reads the new value back (errorCode as GetInformation leaves it); 0 with errorCode 202
  // for any other key, nothing changed.
  int32_t SetInformation(int32_t key, std::u16string_view value, int32_t& errorCode);

  // Entries other than the six text entries. The key is taken in Windows-1252; a key for
  // which "/" + key occurs in "/Author/Title/Subject/Keywords/Creator/Producer/" is refused
  // (Get answers empty, Set answers 0 and changes nothing). Set and Remove answer 1
  // otherwise. CreationDate and ModDate are custom keys here: setting ModDate this way does
  // not keep the next save from stamping it.
  std::u16string GetCustomInformation(std::u16string_view key);
  int32_t SetCustomInformation(std::u16string_view key, std::u16string_view value);
  int32_t RemoveCustomInformation(std::u16string_view key);

  // ---- entries by their byte-string key ("Title")

  // DecodeTextString of GetRawInfo.
  std::u16string GetInfo(std::string_view key);
  // The bytes of the entry: a string's bytes, a stream's decoded data, nothing otherwise.
  std::string GetRawInfo(std::string_view key);
  // Makes sure the packet object exists, stores EncodeTextString(value) with SetRawInfo
  // (not for the pseudo-key "dc:subject") and forwards the value to the packet property of
  // the key (Title, Author, Subject, Keywords, Creator, Producer, CreationDate, ModDate,
  // dc:subject; other keys reach the dictionary only).
  void SetInfo(std::string_view key, std::u16string_view value, TPDFStorageMode mode = smString);
  // Stores bytes under key: a string already there keeps its identity and its literal or
  // hexadecimal form; a stream there is emptied and replaced by a new literal string; any
  // other value, or none, is replaced by a new literal string. mode has no effect.
  void SetRawInfo(std::string_view key, std::string value, TPDFStorageMode mode = smString);
  // Deletes an entry (a stream value is emptied first); does nothing while the trailer carries
  // an encryption dictionary.
  void RemoveInfo(std::string_view key);
  // The keys other than the eight standard ones (a key is standard when "/" + key occurs in
  // "/Author/Title/Subject/Keywords/Creator/Producer/CreationDate/ModDate"), each in double
  // quotes, separated by commas, in dictionary order.
  std::string GetInfoKeys();

  // ---- saving

  // Stamps ModDate with CurrentPDFDate through SetInfo unless the caller set it (index 8).
  void StampModDate();
  // Producer and Creator set to banner, CreationDate and ModDate to the current date, all
  // through SetInfo: the information of a new blank document.
  void SetBlankDocumentInfo(std::u16string_view banner);
  // Run at the start of every save: a pending packet becomes the Metadata stream. Kept
  // unchanged when the packet cannot be serialised (the stored packet did not parse) or
  // when the stored stream could not be decoded in the first place.
  void BeforeSave();

  // ---- XMP

  // The document's SetMetadata: newXMP becomes the Metadata stream (see
  // StoreMetadataStream) and the packet object is replaced by one loaded from newXMP.
  void SetMetadata(std::string_view newXMP);
  // Only "dc:subject" is known (Set answers 1, Get the cached subject list); other keys
  // answer 0 or empty. Both create the packet object first when there is none. The
  // delimiter is not used.
  int32_t SetXMPInformation(std::u16string_view key, std::u16string_view value,
                            std::u16string_view delimiter);
  std::u16string GetXMPInformation(std::u16string_view key, std::u16string_view delimiter);
  // True once the packet object exists (first SetInfo, XMP access or SetMetadata).
  bool HasPacket() const { return FMetadata.HasPacket(); }

  // TPDFMetadataHost: decoded data of the catalog's Metadata stream when it has /Type
  // /Metadata and /Subtype (or /SubType) /XML, else empty; storing makes the stream when the
  // catalog has none, sets /Type /Metadata /Subtype /XML and stores the data plain (no
  // /Filter, no /DecodeParms). Storing works on encrypted documents too: the writer encrypts
  // the stream as it goes out, unless the encryption dictionary has /EncryptMetadata false,
  // and then the stream stays readable without a password.
  std::string GetMetadata() override;
  bool StoreMetadataStream(std::string_view xmp) override;

 private:
  TPDFDictionary* Dict();
  // The catalog's Metadata value when it is a stream (no catalog is made to find it).
  TPDFStream* StoredMetadataStream();
  // Creates the packet object from the stored stream when there is none yet, noting
  // whether a stored stream could not be decoded. A new packet (no stored one) takes the
  // standard entries the information dictionary already holds.
  void EnsurePacket();
  TPDFDocument& FDoc;
  TPDFMetadataKeeper FMetadata;
  // The stored Metadata stream holds data that does not decode: never overwrite it from a
  // packet that could not see its content.
  bool FKeepStoredStream = false;
};

// The information object of doc, created on first use; creating it hooks doc's saves
// (TPDFDocument::FOnBeforeSave, chained after any hook already there).
TPDFDocumentInfo& DocumentInfo(TPDFDocument& doc);

}  // namespace tessaly
