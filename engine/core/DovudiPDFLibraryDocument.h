// One PDF document held in memory: its source bytes, object arena, indirect
// object records, trailer, page tree and security state. Loading reads the
// cross-reference data once; each object is parsed the first time it is read.
#pragma once

#include <cstdint>
#include <functional>
#include <istream>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/DovudiPDFLibraryLimits.h"
#include "core/DovudiPDFLibrarySourceBuffer.h"
#include "core/DovudiPDFLibraryStructure.h"
#include "core/DovudiPDFLibraryXRefReader.h"

namespace tessaly {

enum TPDFLoadResult { lrOkay = 0, lrWrongPassword = 1, lrError = 2 };
// srNotReplaceable: the target is a folder or a read-only file; srNotWritten: the file
// could not be created or written completely; srSourceChanged: the file the document was
// loaded from changed while it was read (truncated or rewritten by another program), so
// what was read from it cannot be trusted; srNoUpdate: an update cannot follow the
// document's bytes (its cross-reference data was rebuilt, or it was saved whole since).
enum TPDFSaveResult { srSaved, srNotReplaceable, srNotWritten, srSourceChanged, srNoUpdate };

class TPDFDocument;
class TPDFPageTree;
class TPDFCryptState;

// State that a higher layer keeps per document (the information and XMP state). The
// document only owns it, so the base is all that this layer needs to know.
class TPDFDocumentExtension {
 public:
  virtual ~TPDFDocumentExtension() = default;
};

// Engages a security handler for a document whose trailer carries "Encrypt": checks the
// password, sets FCrypt (or decrypts the whole document). Answers lrOkay,
// lrWrongPassword, or lrError for a dictionary it cannot handle. The security layer
// installs it (InstallSecurityHandler), as this layer cannot call upward.
using TPDFSecurityHandlerHook =
    std::function<TPDFLoadResult(TPDFDocument&, std::u16string_view password)>;

// One indirect object of a document: where its text lies and, once parsed, the object.
class TPDFIndObj {
 public:
  explicit TPDFIndObj(TPDFDocument* parent) : FParent(parent) {}
  ~TPDFIndObj();
  TPDFIndObj(const TPDFIndObj&) = delete;
  TPDFIndObj& operator=(const TPDFIndObj&) = delete;

  TPDFDocument* FParent;
  int32_t FObjNum = 0;
  int32_t FGenNum = 0;
  bool FDecoded = false;
  int64_t FPosition = 0;
  int64_t FLength = 0;
  bool FDecrypted = false;
  bool FRecoded = false;
  std::string FNewSource;
  bool FSpooled = false;
  bool FCompact = false;
  int32_t FObjStrNum = 0;
  int32_t FObjStrIndex = 0;
  bool FDecodeError = false;
  int32_t FDecodeMode = 2;
  bool FParsing = false;  // guards against an object that needs itself to parse

  // The object, parsed on first use and decrypted once; never none after parsing
  // (a failure gives a null object with FDecodeError set).
  TPDFObject* Obj();
  // The object as held, without parsing or decrypting (none when unparsed).
  TPDFObject* RawObj() const { return FObj; }
  // Replaces the object (the record holds it; the old one is released).
  void SetObj(TPDFObject* obj);
  bool HasChanged() const;
  // The record as file text: "n g obj\n", the object, "endobj\n".
  std::string Output();
  void OutputTo(std::string& out);
  // Moves the object's text into the record and drops the parsed object.
  void Recode();
  // The record's own text (recoded text, text built from its object stream, or source bytes).
  std::string Source();
  // Forgets the parsed object so that it is parsed again on next use.
  void DropParsed();

 private:
  friend class TPDFDocument;
  TPDFObject* FObj = nullptr;
};

class TPDFDocument {
 public:
  explicit TPDFDocument(const TPDFLimits& limits = TPDFLimits());
  ~TPDFDocument();
  TPDFDocument(const TPDFDocument&) = delete;
  TPDFDocument& operator=(const TPDFDocument&) = delete;

  // ---- state
  std::unique_ptr<TPDFStructure> FStructure;
  TPDFLimits FLimits;
  TPDFSourceBuffer FSourceBuffer;  // owns the bytes FSource looks at
  std::string_view FSource;        // the file from its header on
  int64_t SourceFileSize = 0;
  std::string FVersion = "1.4";
  std::string FHeaderComments;
  TPDFDictionary* FTrailer = nullptr;
  std::vector<TPDFXRefEntry> XRefTable;
  std::vector<int64_t> XRefPosList;
  // Position of the newest cross-reference section (an update's /Prev); -1 when unknown
  // (a file rebuilt by scanning, a new document). After a full save, the table just written.
  int64_t FXRefPos = -1;
  // Whether that section is a cross-reference stream: an update then closes with one too,
  // as readers of such files need not understand a classic table.
  bool FXRefIsStream = false;
  // Bytes of the loaded file before FSource (junk before the header when the file's
  // offsets count from the header); an update's offsets count the same way.
  int64_t FHeaderOffset = 0;
  int32_t FMaxObjNum = 0;
  bool FRepaired = false;
  bool FLinearized = false;
  bool FNoPagesDict = false;
  bool FHasXRefStream = false;
  bool FHybrid = false;
  int32_t FDecodeMode = 2;
  double FScale = 1.0;
  int32_t FOrigin = 0;
  bool FUserModDate = false;
  bool FPDFAMode = false;
  // Selecting a page leaves it as it is (no drawing layer), for tools that only read or
  // copy documents; drawing is then not possible.
  bool FPagesUntouched = false;
  std::u16string SourceFileName;
  std::vector<std::unique_ptr<TPDFIndObj>> FIndObjList;
  std::unique_ptr<TPDFPageTree> FPageTree;
  // Security state of an encrypted document (none when not encrypted).
  std::unique_ptr<TPDFCryptState> FCrypt;
  // Called by loading when the trailer carries "Encrypt"; without it such a document
  // fails to load (lrError) rather than being read as plain.
  TPDFSecurityHandlerHook FSecurityHandler;
  // Set by the security handler when loading refused the file's encryption: the method as
  // the file names it. A failed load resets the document but keeps this.
  std::string FUnsupportedEncryption;
  // Recoverable damage met while loading or parsing, one line each.
  std::vector<std::string> FWarnings;

  // ---- loading
  TPDFLoadResult LoadFromStream(std::istream& in, std::u16string_view password);
  TPDFLoadResult LoadFromString(std::string source, std::u16string_view password);
  TPDFLoadResult LoadFromBuffer(TPDFSourceBuffer source, std::u16string_view password);
  TPDFLoadResult LoadFromFile(const std::string& fileName, std::u16string_view password);
  // Makes this document the blank one-page document (objects 1 to 4).
  void MakeBlank();

  // ---- object store
  // The record of an object number (generation not compared), or none.
  TPDFIndObj* FindObj(int32_t objNum, int32_t genNum = 0) const;
  // The object of a number, parsed and decrypted; none when there is no record.
  TPDFObject* GetObject(int32_t objNum);
  // Registers `obj` as a new indirect object: highest number plus one, generation 0.
  TPDFIndObj* CreateNewObject(TPDFObject* obj);
  TPDFIndRef* NewObjRef(TPDFObject* obj);
  int32_t HighestObjectNumber() const;
  // Removes a record and its object (used when an object leaves the document).
  void DeleteObject(int32_t objNum);

  // ---- catalog and pages
  TPDFDictionary* RootDict();
  TPDFDictionary* PagesDict();
  TPDFArray* GetID();
  TPDFObject* GetPageInheritedValue(TPDFDictionary* start, std::string_view key);
  int32_t PageRotation();
  TPDFPageTree& PageTree();

  // ---- information dictionary (made on demand)
  TPDFDictionary* InfoDict(bool create);

  // ---- writing
  // Writes the document (or, in append mode, an update of the changed objects)
  // at the stream's current position; `baseOffset` is the file position of the
  // first byte written. False when anything failed (what was written stays).
  bool SaveToStream(std::ostream& out, bool appendMode, int64_t baseOffset = 0);
  // Writes the whole document to a new file that replaces `fileName` only once it is
  // complete: on any failure the file that was there is left as it was.
  TPDFSaveResult SaveToFile(const std::string& fileName);
  std::string SaveToString();
  // Appends an update of the changed objects to `fileName`, which must hold the bytes of
  // the file this document was loaded from (or last saved to), possibly followed by
  // updates. The update starts on a line of its own, points back to FXRefPos with
  // /Prev and closes with a section of that one's form (a classic table after a
  // table, a cross-reference stream after a stream). False, the file cut back to its
  // old end, when the write fails, and false without writing when FXRefPos is unknown.
  bool AppendToFile(const std::string& fileName);
  // 0: source + update; 1: the update alone; 2: `inputString` + update. Empty when the
  // update cannot be written (as AppendToFile).
  std::string AppendToString(int appendMode, const std::string& inputString);
  // Writes a new file holding the bytes this document was loaded from, unchanged,
  // followed by an update of the changed objects (as AppendToFile adds it). The bytes are
  // copied from the file itself without being held, so memory does not grow with the
  // file; the result replaces `fileName` only once complete, and never when the source
  // changed meanwhile. `keep` names a file that must not be the target (the source).
  TPDFSaveResult SaveUpdateToFile(const std::string& fileName, const std::string& keep = {});
  // Whether the file the document was loaded from has changed since (see
  // TPDFSourceBuffer::SourceChanged); every save checks it before its result counts.
  bool SourceChanged() const { return FSourceBuffer.SourceChanged(); }
  // Called before every save (the XMP packet turns into the metadata stream here).
  std::function<void(TPDFDocument&)> FOnBeforeSave;
  std::unique_ptr<TPDFDocumentExtension> FInfo;     // information and XMP state, made on first use
  std::unique_ptr<TPDFDocumentExtension> FContent;  // imported images, made on first use

  // ---- temporary spool file for recoded objects
  bool SetTempFileName(const std::string& fileName);
  bool HasTempFile() const { return !FTempFileName.empty(); }
  void StoreData(int32_t objNum, const std::string& data);
  std::string GetData(int32_t objNum);

  bool IsEncrypted() const { return FCrypt != nullptr; }
  void Warn(std::string message);

  // Whether the page tree's root count cannot be right: missing, negative, more pages
  // than the file has objects, or a root kid the file has no object for.
  bool PageCountImplausible();

  // Resets to an empty document (after a failed load).
  void Reset();

 private:
  friend class TPDFIndObj;
  TPDFLoadResult Parse(std::u16string_view password);
  // Runs FSecurityHandler; lrError when none is installed.
  TPDFLoadResult EngageSecurity(std::u16string_view password);
  // Takes the table, trailer and flags of `xref`, read from `whole` (the loaded bytes).
  void AdoptCrossReference(TPDFCrossReference& xref, std::string_view whole);
  // Makes `trailer` the document's trailer, without the keys of cross-reference data.
  void AdoptTrailer(TPDFDictionary* trailer);
  void BuildObjectList();
  void DetectLinearization();
  void WireArena();
  void ParseRecord(TPDFIndObj& record);
  // The stream whose dictionary ends at `pos` of `text` (the object's own extent);
  // none when no stream keyword follows.
  TPDFStream* ReadStreamData(std::string_view text, size_t pos, TPDFDictionary* dict);
  std::string CompressedObjectText(const TPDFIndObj& record);
  // The index of the object stream object `holder` is, when its /Type says it is one.
  const TPDFObjectStreamIndex* ObjectStreamIndexOf(int32_t holder);
  // After a rebuild (and once the keys of an encrypted file are known): records for
  // objects kept in object streams, and a trailer pointing at the catalog when it has none.
  void RecoverAfterRebuild(TPDFCrossReference& xref, TPDFXRefReader& reader);
  void IndexRecord(TPDFIndObj* record);
  // Writes an update of the changed objects and its cross-reference section; throws when
  // the stream fails. Answers the position of the section.
  int64_t WriteUpdate(std::ostream& out, int64_t baseOffset);

  // Object number -> record: a vector for the numbers a file normally uses, a map
  // for numbers far above them, so that a number the file merely names costs one
  // entry rather than a table up to it.
  std::vector<TPDFIndObj*> FIndexByNumber;
  std::unordered_map<int32_t, TPDFIndObj*> FSparseIndex;
  int32_t FHighestIndexed = 0;
  size_t FExpectedRecords = 0;  // records a load is about to index
  void ForgetIndex(int32_t objNum);
  std::string FTempFileName;
  int64_t FSpoolReadPos = 0;
  // Source bytes parsed since the mapped file's pages were last let go (ParseRecord).
  int64_t FSourceParsedSinceRelease = 0;
  // Set by a whole save: the update of SaveUpdateToFile no longer follows the bytes loaded.
  bool FSavedWhole = false;
};

}  // namespace tessaly
