// The streaming path: a reader that takes a PDF file object by object through its
// cross-reference data without loading it as a document, the security state of that
// file (TRevadIZOInfo, TRevadIZOCrypt), and a writer that emits objects one at a time
// and closes the file with a cross-reference table and trailer.
//
// Memory: the reader holds the cross-reference entries (a few bytes per object
// number), the trailers, a cache of at most 100 small objects and a few decoded object
// streams; every other object is read from the file when asked for and parsed into an
// arena the caller owns and clears. The writer holds per object only its number,
// generation, offset and length. So a file of any size is copied with memory bounded
// by the largest single object.
//
// Errors: the reader never throws for damaged input (it degrades to missing objects
// and records FErrorCode); input errors from the operating system and write failures
// throw std::runtime_error, to be caught by the operation that drives the copy.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/DovudiPDFLibraryLimits.h"
#include "core/DovudiPDFLibraryStructure.h"
#include "security/DovudiPDFLibraryEncryptKeys.h"

namespace tessaly {

// ---------------------------------------------------------------------------------------
// Input

// Random access to the bytes of one input. Implementations must be safe to read at any
// position; reads past the end answer fewer bytes.
class TRevadIZOInput {
 public:
  virtual ~TRevadIZOInput() = default;
  virtual int64_t Size() const = 0;
  // Replaces `out` with up to `len` bytes from `pos`; answers the count read. Throws
  // std::runtime_error when the system reports a read error.
  virtual size_t ReadAt(int64_t pos, size_t len, std::string& out) const = 0;
};

// A file opened read-only; positional reads, so no file-sized buffer is ever held.
class TRevadIZOFileInput final : public TRevadIZOInput {
 public:
  // Opens `path` (UTF-8); throws std::runtime_error when it cannot be opened or is not a
  // regular file.
  explicit TRevadIZOFileInput(const std::string& path);
  ~TRevadIZOFileInput() override;
  TRevadIZOFileInput(const TRevadIZOFileInput&) = delete;
  TRevadIZOFileInput& operator=(const TRevadIZOFileInput&) = delete;
  int64_t Size() const override { return FSize; }
  size_t ReadAt(int64_t pos, size_t len, std::string& out) const override;

 private:
  int FHandle = -1;
  int64_t FSize = 0;
};

// Bytes held by the caller (tests, small in-memory jobs). The view must outlive the input.
class TRevadIZOStringInput final : public TRevadIZOInput {
 public:
  explicit TRevadIZOStringInput(std::string_view data) : FData(data) {}
  int64_t Size() const override { return int64_t(FData.size()); }
  size_t ReadAt(int64_t pos, size_t len, std::string& out) const override;

 private:
  std::string_view FData;
};

// ---------------------------------------------------------------------------------------
// Reader

enum TRevadIZOErrorCode { ecNone = 0, ecBadHeader = 1, ecBadTrailer = 2 };

// One cross-reference entry: 'n' in use at Offset with GenNum, 'c' compressed as item
// Index of object stream ObjStmNum, 'f' free; 0 when no section named the number.
struct TRevadIZOXRefEntry {
  int64_t Offset = 0;
  int32_t GenNum = 0;
  int32_t ObjStmNum = 0;
  int32_t Index = 0;
  char Type = 0;
};

class TRevadIZOReader {
 public:
  // Reads the header and the whole chain of cross-reference sections of `input` (which
  // must outlive the reader). Never throws for damaged data: FErrorCode tells whether the
  // file is usable. Throws std::runtime_error only for read errors of the input.
  explicit TRevadIZOReader(TRevadIZOInput& input, const TPDFLimits& limits = TPDFLimits());
  ~TRevadIZOReader();
  TRevadIZOReader(const TRevadIZOReader&) = delete;
  TRevadIZOReader& operator=(const TRevadIZOReader&) = delete;

  // The highest object number (entries less one); 0 without entries.
  int32_t GetObjectCount() const;
  // The object of a number, or none for free, unknown or unreadable numbers. With a
  // `structure`, the object is parsed afresh into it (the caller owns it and frees it
  // with the arena); without one, it comes from the reader's cache of 100 objects and
  // stays valid until 100 further uncached objects were read.
  TPDFObject* GetObject(int32_t objNum, TPDFStructure* structure);
  // 0 for compressed objects, the entry's generation otherwise (0 for unknown numbers).
  int32_t GetGenNum(int32_t objNum) const;
  // True when the object lives in an object stream.
  bool IsCompact(int32_t objNum) const;
  // The entry of a number; none outside the table.
  const TRevadIZOXRefEntry* Entry(int32_t objNum) const;
  // The value of `name` in the newest trailer that has it, references followed, when it
  // is a dictionary; none otherwise.
  TPDFDictionary* FindDict(std::string_view name);
  // The value of `name` in the newest trailer that has it when it is a reference.
  TPDFIndRef* FindDictRef(std::string_view name);
  // Prepares the newest trailer for a rewritten file: Size, Info and Root from earlier
  // trailers, a new second identifier (or a new "ID"), and no cross-reference keys.
  void FixTrailer();
  // The source text of an in-use object from its offset to the next object's (the bytes
  // of the file, "n g obj" included); false for other entries.
  bool ReadObjectSource(int32_t objNum, std::string& text);

  int64_t FileSize() const { return FFileSize; }

  std::string FVersion;
  TRevadIZOErrorCode FErrorCode = ecNone;
  // Trailers and cached objects live here; its lookup resolves through the reader.
  std::unique_ptr<TPDFStructure> FStructure;
  TPDFDictionary* FTrailerDict = nullptr;  // the newest trailer
  std::vector<TPDFDictionary*> PreviousTrailers;  // every trailer read, newest first
  int64_t FLastXRefPos = 0;
  bool FIsEncrypted = false;
  bool FHasXRefStream = false;
  int64_t FHeaderPosition = 0;
  bool FShiftedHeader = false;
  std::vector<TRevadIZOXRefEntry> XRefEntries;  // indexed by object number
  std::vector<int64_t> ObjectPosList;           // sorted offsets of the in-use entries
  // Fired when FixTrailer gave the file a new "ID" (the key identifier changed).
  std::function<void()> FOnIDChange;
  // Decrypts an object stream's data in place before its objects are taken out; called
  // only when FIsEncrypted is set.
  std::function<void(TPDFStream& stream, int32_t objNum, int32_t genNum)> FOnObjStreamDecrypt;
  static constexpr size_t FObjectCacheSize = 100;

 private:
  struct ObjectStream;
  bool ReadHeader();
  bool ReadChain(int64_t start, int64_t shift);
  bool ReadSection(int64_t pos, int64_t shift, int64_t& prev, std::vector<int64_t>& chain);
  bool ReadTable(int64_t pos, int64_t shift, int64_t& prev, std::vector<int64_t>& chain);
  bool ReadXRefStream(int64_t pos, int64_t& prev);
  void Store(int64_t objNum, char type, int64_t offset, int32_t gen, int32_t index = 0);
  void AddTrailer(TPDFDictionary* dict);
  void FixOffByOne();
  int64_t FindStartXRef();
  TPDFObject* ParseObject(int32_t objNum, TPDFStructure& into);
  TPDFObject* ParseText(std::string_view text, TPDFStructure& into, bool allowStream);
  ObjectStream* LoadObjectStream(int32_t objStmNum);
  int64_t ResolveLength(TPDFObject* length);

  TRevadIZOInput& FInput;
  TPDFLimits FLimits;
  int64_t FFileSize = 0;
  int64_t FShift = 0;
  bool FHybridStream = false;  // reading the cross-reference stream of a hybrid table
  int FDepth = 0;  // nested GetObject calls (Length references, object streams)
  std::unordered_map<int32_t, TPDFObject*> FObjectCache;
  std::deque<int32_t> FObjectCacheIndex;
  // Decoded object streams, newest last; a handful are kept so that runs of numbers
  // from one stream decode it once without holding every stream of the file.
  std::deque<std::unique_ptr<ObjectStream>> FObjectStreams;
  std::vector<int32_t> FObjectStreamNumbers;
};

// ---------------------------------------------------------------------------------------
// Security state of a streamed file

// This path's strengths; unlike TPDFEncryptionStrength there is no 48-bit member.
enum TRevadIZOEncryptionStrength {
  ssStd = 0,             // RC4 40-bit, revision 2
  ss128Bit = 1,          // RC4 128-bit, revision 3
  ssAES128Bit = 2,       // AESV2, revision 4
  ssAES256Bit = 3,       // AESV3, revision 5
  ssVariable = 4,        // RC4 with 40 < bits < 128 (read only)
  ssAES256BitAcroX = 5,  // AESV3, revision 6
};

// Scoped: the in-memory handler's TPDFEncryptionAlgorithm already owns eaRC4.
enum class TRevadIZOAlgorithm { eaRC4 = 0, eaAES = 1 };

enum TRevadIZOEncrypted { spDecrypted = 0, spEncrypted = 1, spUnknownEncryption = 2 };

// 4-bit sets, first member = bit value 1.
enum TRevadIZOPermission : uint8_t { spCanPrint = 1, spCanCopy = 2, spCanChange = 4, spCanAddNotes = 8 };
enum TRevadIZOExtraPermission : uint8_t {
  spCanFillFields = 1,
  spCanCopyAccess = 2,
  spCanAssemble = 4,
  spCanPrintFull = 8,
};

// The encryption dictionary's parameters as read. Length: the key length in bits for
// "V" 1 and 2; for crypt filters the filter's "Length" as stored (normally bytes).
struct TRevadIZOEncryption {
  int32_t Length = 0;
  int32_t R = 0;
  int32_t V = 0;
  std::string O, U;
  uint32_t P = 0;
  TRevadIZOAlgorithm Algorithm = TRevadIZOAlgorithm::eaRC4;
  std::string OE, UE, Perms;
  bool EncryptMetadata = true;
};

// The standard security handler of the streaming path: password checks and keys of
// revisions 2 to 6 and the encryption of whole objects. Owns only byte strings.
class TRevadIZOCrypt {
 public:
  // `parm` as read (all zero for an unencrypted input); `fileID` is the first element of
  // the trailer's "ID". Decodes P; a P below 65536 (0 for unencrypted input) marks it
  // malformed, which later limits a new RC4/AES-128 P to its low 16 bits.
  TRevadIZOCrypt(const TRevadIZOEncryption& parm, TRevadIZOEncrypted encrypted, std::string fileID);

  // New keys for encrypting with passwords already in their byte form (Windows-1252 for
  // strengths 0 to 2, UTF-8 cut to 127 bytes otherwise). Throws std::runtime_error when
  // the random source fails (AES-256).
  void SetupEncryption(std::string_view ownerPassword, std::string_view userPassword,
                       TRevadIZOEncryptionStrength strength, uint8_t perm, uint8_t extraPerm);
  // Password checks against the file's dictionary; both leave the computed file key in
  // EncryptionKey. False for a dictionary that was not accepted.
  bool IsUserPassword(std::u16string_view password);
  bool IsOwnerPassword(std::u16string_view password);
  // Accepts a password that passes either check (FPassword "!" + password, the key in
  // IndObjEncKey); otherwise clears both. Answers whether it passed.
  bool SetPassword(std::u16string_view password);
  // The key of one object (the file key for AES-256).
  std::string ObjectKeyOf(int32_t objNum, int32_t genNum) const;
  // Encrypts every string and every stream's data inside `obj` (stream "Length" becomes
  // the new length, direct).
  void CryptObject(TPDFObject& obj, int32_t objNum, int32_t genNum) const;
  // Decrypts them, leaving streams of type XRef alone, and Metadata streams while the
  // dictionary keeps metadata in clear.
  void DecryptObject(TPDFObject& obj, int32_t objNum, int32_t genNum) const;
  bool IsAES256() const;

  std::string IndObjEncKey;
  std::string EncryptionKey;
  std::u16string FPassword;
  TRevadIZOEncryption FEncryption;
  TRevadIZOEncrypted FEncrypted = spDecrypted;
  bool FAccepted = false;  // the dictionary was understood
  uint32_t PermKey = 0;
  uint8_t FPermissions = 0;
  uint8_t FExtraPermissions = 0;
  TRevadIZOEncryptionStrength FEncryptionStrength = ssStd;
  std::string OwnerKey, UserKey;
  std::string FOwnerPassword, FUserPassword;
  bool MalformedPermKey = false;
  std::string OwnerEncKey, UserEncKey, PermsKey;
  std::string FFileID;

 private:
  void DeriveStrength();
  int32_t KeyLength() const;
  bool Iterated() const;
  void Walk(TPDFObject& obj, const std::string& key, bool encrypt, int depth) const;
};

// The encryption state of one input read through a TRevadIZOReader.
class TRevadIZOInfo {
 public:
  // Reads the input's encryption dictionary (FindDict "Encrypt") and the file identifier,
  // and hooks the reader's events (object streams decrypt with this state; a new "ID"
  // reloads the identifier). `noBasic` is kept for callers that want no catalog facts;
  // this implementation reads none. The reader must outlive this object.
  TRevadIZOInfo(TRevadIZOReader& reader, std::u16string_view initialPassword, bool noBasic = false);
  ~TRevadIZOInfo();
  TRevadIZOInfo(const TRevadIZOInfo&) = delete;
  TRevadIZOInfo& operator=(const TRevadIZOInfo&) = delete;

  // User check, then owner check.
  bool CheckPassword(std::u16string_view password);
  bool SetPassword(std::u16string_view password);
  // New keys, the trailer's "Encrypt" pointing at `newObjNum` and "Size" one larger;
  // answers the new encryption dictionary (in the reader's store). Throws as SetupEncryption.
  TPDFDictionary* Encrypt(std::string_view ownerPassword, std::string_view userPassword,
                          TRevadIZOEncryptionStrength strength, uint8_t perm, uint8_t extraPerm,
                          int32_t newObjNum);
  void CryptObject(TPDFObject& obj, int32_t objNum, int32_t genNum) const { FCrypt->CryptObject(obj, objNum, genNum); }
  void DecryptObject(TPDFObject& obj, int32_t objNum, int32_t genNum) const { FCrypt->DecryptObject(obj, objNum, genNum); }

  TRevadIZOEncrypted Encrypted() const { return FCrypt->FEncrypted; }
  TRevadIZOCrypt& Crypt() { return *FCrypt; }

 private:
  void ReadFileEncryption(TRevadIZOEncryption& parm, TRevadIZOEncrypted& encrypted, bool& accepted);
  std::string ReadFileID();

  TRevadIZOReader& FReader;
  std::unique_ptr<TRevadIZOCrypt> FCrypt;
};

// ---------------------------------------------------------------------------------------
// Writer

// One object as written.
struct TRevadIZOWrittenObject {
  int32_t ObjNum = 0;
  int32_t GenNum = 0;
  int64_t Offset = 0;  // from the writer's first byte
  int64_t Length = 0;
};

class TRevadIZOWriter {
 public:
  // Writes to `out` (which must outlive the writer). Offsets count from the first byte
  // written through this writer. Every method throws std::runtime_error when the stream
  // fails.
  explicit TRevadIZOWriter(std::ostream& out);

  // "%PDF-", version, LF, then "%" E2 E3 CF D3 LF.
  void New(std::string_view version);
  // "n g obj" LF, the object's text, LF unless the text ends with one, "endobj" LF.
  // Stream data is written straight from the object, without another copy.
  void AddObject(int32_t objNum, int32_t genNum, const TPDFObject& obj);
  // As AddObject, with the object's text given (for instance "null").
  void AddObjectText(int32_t objNum, int32_t genNum, std::string_view text);
  // Bytes outside any object (for example the copied original before an update).
  void AddRaw(std::string_view bytes);
  // Writes "xref", one subsection per run of consecutive numbers written (entry 0 free
  // and always present), "trailer", the dictionary, "startxref" and "%%EOF". `offset` is
  // added to every position written (the place of the writer's first byte in the final
  // file). `addFree` fills the numbers between those written with free entries, so the
  // table is one subsection. `previousXRefPos` >= 0 sets the trailer's "Prev". Answers
  // the position of "xref" (offset included).
  int64_t AddTrailer(TPDFDictionary& trailerDict, int64_t offset = 0, bool addFree = false,
                     int64_t previousXRefPos = -1);
  // Bytes written so far.
  int64_t Position() const { return FPosition; }
  const std::vector<TRevadIZOWrittenObject>& Objects() const { return FObjects; }

 private:
  void Put(std::string_view bytes);
  void BeginObject(int32_t objNum, int32_t genNum);
  void EndObject(bool endsWithLineFeed);

  std::ostream& FOut;
  int64_t FPosition = 0;
  std::vector<TRevadIZOWrittenObject> FObjects;
  std::string FScratch;
};

}  // namespace tessaly
