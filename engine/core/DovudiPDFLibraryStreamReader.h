// The streaming reader: takes a PDF file object by object through its cross-reference
// data without loading it as a document. It reads through the same byte source,
// cross-reference reader (repair included) and object-text rules as a loaded
// document; it differs only in how long parsed objects are kept.
//
// Memory: the reader holds the table of entries (one per number named), the
// trailers, a cache of at most 100 small objects and a few decoded object streams;
// every other object is read when asked for and parsed into an arena the caller owns
// and clears. So a file of any size is read with memory bounded by its largest object.
//
// Errors: the reader never throws for damaged input (it degrades to missing objects
// and records FErrorCode); read errors of the source throw std::runtime_error, to be
// caught by the operation that drives the copy.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/DovudiPDFLibraryByteSource.h"
#include "core/DovudiPDFLibraryLimits.h"
#include "core/DovudiPDFLibraryStructure.h"
#include "core/DovudiPDFLibraryXRefReader.h"

namespace tessaly {

enum TRevadIZOErrorCode { ecNone = 0, ecBadHeader = 1, ecBadTrailer = 2 };

class TRevadIZOReader {
 public:
  // Reads the header and the cross-reference data of `source` (which must outlive the
  // reader), rebuilding it by a scan when it cannot be read. Never throws for damaged
  // data: FErrorCode tells whether the file is usable.
  explicit TRevadIZOReader(TPDFByteSource& source, const TPDFLimits& limits = TPDFLimits());
  ~TRevadIZOReader();
  TRevadIZOReader(const TRevadIZOReader&) = delete;
  TRevadIZOReader& operator=(const TRevadIZOReader&) = delete;

  // The highest object number in use; 0 without entries.
  int32_t GetObjectCount() const;
  // Every entry named, sorted by number (free ones included).
  const std::vector<TPDFXRefEntry>& Entries() const { return FXRef.Entries; }
  // The object of a number, or none for free, unknown or unreadable numbers. With a
  // `structure`, the object is parsed afresh into it (the caller owns it and frees it
  // with the arena); without one, it comes from the reader's cache of 100 objects and
  // stays valid until 100 further uncached objects were read.
  TPDFObject* GetObject(int32_t objNum, TPDFStructure* structure);
  // 0 for compressed objects, the entry's generation otherwise (0 for unknown numbers).
  int32_t GetGenNum(int32_t objNum) const;
  // True when the object lives in an object stream.
  bool IsCompact(int32_t objNum) const;
  // The entry of a number; none when no section named it.
  const TPDFXRefEntry* Entry(int32_t objNum) const { return FXRef.Find(objNum); }
  // The value of `name` in the newest trailer that has it, references followed, when it
  // is a dictionary; none otherwise.
  TPDFDictionary* FindDict(std::string_view name);
  // The value of `name` in the newest trailer that has it when it is a reference.
  TPDFIndRef* FindDictRef(std::string_view name);
  // Prepares the newest trailer for a rewritten file: Size, Info and Root from earlier
  // trailers, a new second identifier (or a new "ID"), and no cross-reference keys.
  void FixTrailer();
  // Damage repaired while reading (one line each, bounded).
  const std::vector<std::string>& Warnings() const { return FWarnings; }
  bool Repaired() const { return FXRef.Repaired; }
  // The cross-reference data as read: section positions, the header's shift.
  const TPDFCrossReference& CrossReference() const { return FXRef; }
  // The pages under the catalog's /Pages, as other readers count them: every Kids entry
  // that leads to a page is a page (a page listed twice is two), a node that is its own
  // ancestor adds nothing, and a node deeper than MaxPageTreeDepth adds nothing. Each
  // node's count is found once, so the work is linear in the tree however often its
  // nodes are shared; the answer stops at MaxPages. 0 when no page can be found.
  int64_t CountPages();
  // Whether no page can be found although the document should have some: the catalog
  // names no page tree, or one whose kids lead to no page. An empty tree (no kids at
  // all, as made) has lost nothing.
  bool LostItsPages();
  // After a rebuild of an encrypted file, once FOnObjStreamDecrypt decrypts with the
  // right keys: adds the objects kept in object streams, which the rebuild could not
  // read without them. Does nothing otherwise, or a second time.
  void RecoverCompressedObjects();
  // Takes back the data buffer of a stream the caller is done with; the next stream
  // read fills it rather than a fresh one, so a run of large streams costs no new pages.
  void RecycleBuffer(std::string&& buffer);

  std::string FVersion;
  TRevadIZOErrorCode FErrorCode = ecNone;
  // Trailers and cached objects live here; its lookup resolves through the reader.
  std::unique_ptr<TPDFStructure> FStructure;
  TPDFDictionary* FTrailerDict = nullptr;         // the newest trailer
  std::vector<TPDFDictionary*> PreviousTrailers;  // every trailer read, newest first
  bool FIsEncrypted = false;
  bool FHasXRefStream = false;
  bool FCompressedRecovered = false;
  // Fired when FixTrailer gave the file a new "ID" (the key identifier changed).
  std::function<void()> FOnIDChange;
  // Decrypts an object stream's data in place before its objects are taken out; called
  // only when FIsEncrypted is set.
  std::function<void(TPDFStream& stream, int32_t objNum, int32_t genNum)> FOnObjStreamDecrypt;
  static constexpr size_t FObjectCacheSize = 100;

 private:
  struct ObjectStream;
  TPDFObject* ParseObject(int32_t objNum, TPDFStructure& into);
  // Parses the object at `start` of `text`; with `reread` (which answers `text` again
  // after other reads of the source) a dictionary may be followed by stream data.
  TPDFObject* ParseText(std::string_view text, size_t start, TPDFStructure& into,
                        const std::function<std::string_view()>* reread);
  ObjectStream* LoadObjectStream(int32_t objStmNum);
  const TPDFObjectStreamIndex* ObjectStreamIndexOf(int32_t holder);
  int64_t ResolveLength(TPDFObject* length);
  void Warn(std::string message);
  void DropCache();

  TPDFByteSource& FSource;
  TPDFLimits FLimits;
  TPDFCrossReference FXRef;
  std::vector<int64_t> FObjectPositions;  // sorted offsets of in-use entries and sections
  std::vector<std::string> FWarnings;
  std::string FSpareBuffer;  // the largest buffer given back, for the next stream's data
  int FDepth = 0;            // nested GetObject calls (Length references, object streams)
  std::unordered_map<int32_t, TPDFObject*> FObjectCache;
  std::deque<int32_t> FObjectCacheIndex;
  // Decoded object streams, newest last; a handful are kept so that runs of numbers
  // from one stream decode it once without holding every stream of the file.
  std::deque<std::unique_ptr<ObjectStream>> FObjectStreams;
};

}  // namespace tessaly
