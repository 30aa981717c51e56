// Character code maps of composite fonts: how many bytes make a code (the codespace
// ranges) and which CID a code selects.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/DovudiPDFLibraryLimits.h"
#include "core/DovudiPDFLibraryStructure.h"

namespace tessaly {

// Ranges of keys, each giving a value for its first key and, when it counts, one more
// for every key after it. A range added later wins where ranges overlap. At most
// `maxRanges` ranges are kept; Add answers false once the map is full.
class TPDFCodeRangeMap {
 public:
  explicit TPDFCodeRangeMap(size_t maxRanges) : FMaxRanges(maxRanges) {}
  bool Add(uint64_t low, uint64_t high, uint32_t value, bool counts);
  bool Find(uint64_t key, uint32_t& value) const;
  size_t Count() const { return FRanges.size(); }
  bool Empty() const { return FRanges.empty(); }
  // Adds every range of `other` over those already here.
  bool AddAll(const TPDFCodeRangeMap& other);
  // Whether some range shares a key with [low, high].
  bool Overlaps(uint64_t low, uint64_t high) const;

 private:
  struct TRange {
    uint64_t High;
    uint32_t Value;
    bool Counts;
  };
  size_t FMaxRanges;
  std::map<uint64_t, TRange> FRanges;  // by first key
};

// Bounds on reading CMaps, as the limits give them (see TPDFLimits for each).
struct TPDFCMapBounds {
  size_t MaxMappings = TPDFLimits{}.MaxCMapMappings;
  int MaxUseDepth = TPDFLimits{}.MaxCMapUseDepth;
  size_t MaxCodespaceRanges = TPDFLimits{}.MaxCMapCodespaceRanges;
  uint64_t MaxProgramBytes = TPDFLimits{}.MaxCMapProgramBytes;

  static TPDFCMapBounds From(const TPDFLimits& limits);
};

class TPDFCMap {
 public:
  // The program of a predefined CMap by name, empty when none is known. The default
  // looks in the CMap folders of the installed poppler-data.
  using TProgramSource = std::function<std::string(std::string_view name)>;
  static std::string InstalledProgram(std::string_view name, uint64_t maxBytes);

  // Identity-H (vertical: Identity-V): two-byte codes that are their own CIDs.
  static std::shared_ptr<const TPDFCMap> Identity(bool vertical);

  // The CMap of a Type 0 font's /Encoding value: a name (Identity-H, Identity-V or a
  // predefined CMap found through `source`) or an embedded CMap stream (its /UseCMap
  // and /WMode entries followed). Never none: what cannot be read becomes Identity-H
  // and `problem` says why.
  static std::shared_ptr<const TPDFCMap> Load(TPDFObject* encoding, const TPDFCMapBounds& bounds,
                                              const TProgramSource& source, std::string& problem);
  // Reads a CMap program (the text of a CMap resource). `depth` counts the usecmap
  // levels above this one.
  static std::shared_ptr<TPDFCMap> Parse(std::string_view program, const TPDFCMapBounds& bounds,
                                         const TProgramSource& source, int depth,
                                         std::string& problem);
  // Reads an embedded CMap stream, what its /UseCMap names first.
  static std::shared_ptr<TPDFCMap> ParseStream(TPDFStream& stream, const TPDFCMapBounds& bounds,
                                               const TProgramSource& source, int depth,
                                               std::string& problem);

  // Reads the next code of `text` at `pos` as the codespace ranges say; bytes that match
  // no range give a code of the length of the range they match longest (the shortest
  // range when none matches their first byte), which selects CID 0.
  bool NextCode(std::string_view text, size_t& pos, uint32_t& code, int& byteCount) const;
  // The CID of a code of `byteCount` bytes; 0 (notdef) when the CMap maps it nowhere.
  uint32_t CID(uint32_t code, int byteCount) const;
  // As above, the length told by the codespace ranges (the shortest that holds the code).
  uint32_t CID(uint32_t code) const;

  bool Vertical() const { return FWMode == 1; }
  const std::string& Name() const { return FName; }
  bool IsIdentity() const { return FIdentity; }
  size_t CodespaceCount() const { return FCodespace.size(); }

 private:
  explicit TPDFCMap(size_t maxMappings) : FCIDs(maxMappings), FNotdefs(maxMappings) {}
  struct TCodespace {
    int Bytes;
    uint8_t Low[4];
    uint8_t High[4];
  };
  class TParser;
  bool Matches(const TCodespace& range, const uint8_t* bytes, int count) const;
  int CodeLength(uint32_t code) const;
  // Takes the codespace ranges, mappings and writing mode of a CMap named by usecmap;
  // false when the mappings no longer fit.
  bool TakeOver(const TPDFCMap& parent, const TPDFCMapBounds& bounds);
  // Gives a CMap that named no codespace ranges the lengths its mappings use.
  void FinishCodespace();
  static uint64_t Key(uint32_t code, int byteCount) { return (uint64_t(byteCount) << 32) | code; }

  std::string FName;
  int FWMode = 0;
  bool FIdentity = false;
  std::vector<TCodespace> FCodespace;
  TPDFCodeRangeMap FCIDs;
  TPDFCodeRangeMap FNotdefs;
};

// The characters a /ToUnicode CMap program gives its codes (bfchar and bfrange entries;
// the first character where a code stands for several), at most `maxCodes` of them.
std::map<uint32_t, char32_t> ReadToUnicode(std::string_view program, size_t maxCodes);

}  // namespace tessaly
