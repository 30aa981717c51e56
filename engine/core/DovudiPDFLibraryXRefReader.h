// The one reader of a file's cross-reference data. It reads the header, finds the
// newest section through "startxref", follows the chain of updates (classic tables,
// cross-reference streams, hybrid files), fixes tables numbered one too high, and
// rebuilds the table by scanning the file when the data cannot be read. The loaded
// document and the streaming reader both take their objects from its table.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/DovudiPDFLibraryByteSource.h"
#include "core/DovudiPDFLibraryLimits.h"
#include "core/DovudiPDFLibraryObjectText.h"
#include "core/DovudiPDFLibraryStructure.h"

namespace tessaly {

// One entry: 'n' in use at Offset (a position in the byte source) with GenNum, 'c'
// compressed as item Index of object stream ObjStmNum, 'f' free.
struct TPDFXRefEntry {
  int64_t Offset = 0;
  int32_t ObjNum = 0;
  int32_t GenNum = 0;
  int32_t ObjStmNum = 0;
  int32_t Index = 0;
  char Type = 'n';
  bool InUse() const { return Type == 'n'; }
  bool Compressed() const { return Type == 'c'; }
};

// What the cross-reference data of one file says. Entries are kept sparse, one per
// number named, so a number the file merely names costs one entry, not a table.
struct TPDFCrossReference {
  std::string Version;
  int64_t HeaderPosition = 0;  // where the header starts
  // Offsets in the file's tables count from here: 0, or the header's position when the
  // file carries bytes before its header and counts from the header.
  int64_t Shift = 0;
  std::vector<TPDFXRefEntry> Entries;     // sorted by number
  std::vector<TPDFDictionary*> Trailers;  // newest first, held in the reader's arena
  std::vector<int64_t> SectionPositions;  // every section read (positions in the source)
  int64_t StartXRef = 0;                  // the newest section's position (in the source)
  bool HasXRefStream = false;
  bool NewestIsStream = false;  // the newest section is a cross-reference stream
  bool Hybrid = false;
  bool Repaired = false;

  // The entry of a number; none when no section named it.
  const TPDFXRefEntry* Find(int32_t objNum) const;
  // The highest number in use or compressed; 0 without any.
  int32_t HighestNumber() const;
  size_t CountUsable() const;
};

class TPDFXRefReader {
 public:
  // Trailers are parsed into `arena`; `warn` hears about damage repaired.
  TPDFXRefReader(TPDFByteSource& source, TPDFStructure& arena, const TPDFLimits& limits,
                 std::function<void(std::string)> warn = nullptr);

  // The header "%PDF-x.y" (or "%!PS-Adobe-... PDF-x.y") within the file's first
  // kHeaderSearch bytes, else the first "%PDF-x.y" anywhere; false when there is none.
  bool ReadHeader(TPDFCrossReference& xref);
  // The chain of sections from "startxref". False when it cannot be read or gives no
  // usable entry or trailer; what was read stays in `xref` for the caller to judge.
  bool ReadSections(TPDFCrossReference& xref);
  // Replaces the table by one found by scanning the file for "n g obj", and the
  // trailers by one made from every trailer the file holds ("trailer" dictionaries and
  // cross-reference streams' dictionaries): the newest that names a catalog, completed
  // by older ones with the keys it lacks (/Root, /Encrypt, /ID, /Info).
  void Rebuild(TPDFCrossReference& xref);

  // After a rebuild: objects kept in object streams are invisible to the scan, so
  // each object stream's index adds them (numbers already found stay). `indexOf`
  // answers the index of the object stream a number of the table holds (none when it
  // holds none), decrypted where the file is encrypted. Answers how many were added.
  size_t RecoverCompressed(TPDFCrossReference& xref,
                           const std::function<const TPDFObjectStreamIndex*(int32_t)>& indexOf);
  // After a rebuild, when the newest trailer leads to no catalog: the trailer points at
  // the last catalog found.
  void RecoverTrailer(TPDFCrossReference& xref,
                      const std::function<TPDFObject*(int32_t)>& objectOf);

  // Whether the newest trailer's catalog leads to a page tree (its /Pages a dictionary).
  // Readable cross-reference data that does not is as good as none.
  static bool LeadsToPageTree(const TPDFCrossReference& xref,
                              const std::function<TPDFObject*(int32_t)>& objectOf);

  static constexpr int64_t kHeaderSearch = 1024;

 private:
  struct Pass;
  bool ReadChain(TPDFCrossReference& xref, int64_t shift);
  bool ReadSection(Pass& pass, int64_t pos, int64_t& prev);
  bool ReadTable(Pass& pass, int64_t pos, int64_t& prev);
  bool ReadStream(Pass& pass, int64_t pos, int64_t& prev);
  void FixOffByOne(TPDFCrossReference& xref);
  // Entries of a readable table whose offsets show no header of their object get the
  // position a scan of the file finds for it; a warning says how many.
  void RelocateMisplaced(TPDFCrossReference& xref);
  // Every "n g obj" of the file by number, a later definition winning.
  std::unordered_map<int32_t, TPDFXRefEntry> ScanObjects();
  int64_t FindStartXRef();
  // The dictionary that opens at `open`, parsed into `arena`; `consumed` its length.
  TPDFDictionary* ParseDictionaryAt(int64_t open, TPDFStructure& arena, size_t& consumed);
  // The trailers a rebuild finds, newest first (held, in the reader's arena).
  std::vector<TPDFDictionary*> FindRepairTrailers(const TPDFCrossReference& xref);
  // One trailer made of `found` (which it lets go), held, in the reader's arena.
  TPDFDictionary* MergeTrailers(std::vector<TPDFDictionary*>& found);
  int ScoreOffsets(const TPDFCrossReference& xref);
  void Warn(std::string message);

  TPDFByteSource& FSource;
  TPDFStructure& FArena;
  TPDFLimits FLimits;
  std::function<void(std::string)> FWarn;
};

}  // namespace tessaly
