// The rules for reading the text of one indirect object, shared by every reader:
// the "n g obj" header, where a stream's data begins and ends, and the index of an
// object stream. They work on bytes only and make no objects.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <utility>
#include <vector>

namespace tessaly {

// How far "n g obj" may reach from where an object is expected.
constexpr size_t kObjectHeaderWindow = 256;
// How far after a dictionary the "stream" keyword is looked for in damaged objects.
constexpr size_t kStreamKeywordWindow = 65536;

struct TPDFObjectHeader {
  bool Ok = false;
  int64_t ObjNum = 0;
  int64_t GenNum = 0;
  size_t End = 0;  // just after the keyword "obj"
};

// "<num> <gen> obj" starting at `pos` of `text` (white space before it allowed).
TPDFObjectHeader MatchObjectHeader(std::string_view text, size_t pos);

// The header of object `objNum` `genNum` at `pos`, or up to 6 bytes before or 5
// after it (offsets a few bytes off are common); Ok false when none matches.
TPDFObjectHeader FindObjectHeader(std::string_view text, size_t pos, int64_t objNum,
                                  int64_t genNum);

// Where a stream's data lies in `text`.
struct TPDFStreamSpan {
  size_t Start = 0;
  size_t Length = 0;
  bool LengthCorrected = false;  // the declared length was missing or wrong
};

// The data of a stream whose dictionary ends at `dictEnd` of `text`: the keyword
// "stream" (only blanks before it, or found within kStreamKeywordWindow before any
// "endobj"), blanks, an end-of-line, then the data. `declared` is the dictionary's
// Length, or -1 when it is missing or unusable. A declared length counts when
// "endstream" follows it; otherwise the data ends at the first "endstream" after it
// (or before an "endobj" met first, or at the end of `text`), so that the data never
// runs past the object that holds it: callers pass only the object's own extent.
// False when there is no stream keyword.
bool FindStreamSpan(std::string_view text, size_t dictEnd, int64_t declared, TPDFStreamSpan& span);

// The index of an object stream: the pairs (object number, offset from First) its
// decoded data starts with.
struct TPDFObjectStreamIndex {
  std::vector<std::pair<int64_t, int64_t>> Items;
  // The item that holds `objNum`: `index` when it names that number, else the first
  // item that does (some writers give wrong indexes in their cross-reference streams);
  // -1 when none does.
  int64_t Locate(int64_t objNum, int64_t index) const;
  // Where item `item` lies in decoded data of `size` bytes starting with the index of
  // `first` bytes; false when the index places it outside.
  bool Extent(size_t item, int64_t first, int64_t size, int64_t& begin, int64_t& end) const;

 private:
  mutable std::vector<std::pair<int64_t, size_t>> FByNumber;  // sorted, made on first need
};

// The index of an object stream: the first `first` bytes of its decoded data, at most
// `n` pairs.
TPDFObjectStreamIndex ReadObjectStreamIndex(std::string_view decoded, int64_t first, int64_t n);

}  // namespace tessaly
