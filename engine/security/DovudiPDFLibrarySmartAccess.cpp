/*
 * Reads a PDF object by object from random-access input, decrypts or encrypts single objects, and
 * writes a new file front to back. The reader follows the cross-reference sections from newest to
 * oldest into one entry table, then parses objects on demand through it. The info object finds the
 * encryption dictionary through the reader, owns the crypt state, and hooks into the reader so
 * that object streams are decrypted before they are decoded; the reader must outlive it.
 * FixTrailer belongs before Encrypt, which raises Size and derives keys from the file identifier.
 * The writer counts the bytes it puts out, because those positions become the offsets in
 * AddTrailer's table.
 */
#include "security/DovudiPDFLibrarySmartAccess.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "core/DovudiPDFLibraryFilterPipeline.h"
#include "core/DovudiPDFLibraryText.h"
#include "security/DovudiPDFLibraryAES.h"
#include "security/DovudiPDFLibraryDigest.h"
#include "platform/SecureRandom.h"

namespace tessaly {

namespace {

// A plain range test: unlike std::isdigit it is defined for negative char values and ignores the
// locale.
bool IsDigitByte(char c) { return c >= '0' && c <= '9'; }

// Bytes read at once while scanning for keywords and parsing small dictionaries.
constexpr size_t kWindow = 64 * 1024;
// Decoded object streams kept at once.
constexpr size_t kObjectStreamsKept = 4;
// Nested object reads (a Length that is a reference, an object stream's own number).
constexpr int kMaxDepth = 8;

// Leaves `pos` at the first byte that is no digit and answers 0 when there was none, so callers
// that need a number test for a digit first.
int64_t ParseInt(std::string_view text, size_t& pos) {
  int64_t v = 0;
  while (pos < text.size() && IsDigitByte(text[pos])) {
    // Digits past 2^56 are consumed but not added: below that bound, times ten plus nine stays
    // under 2^60, so the value cannot overflow.
    if (v < (int64_t(1) << 56)) v = v * 10 + (text[pos] - '0');
    ++pos;
  }
  return v;
}

void SkipWhite(std::string_view text, size_t& pos) {
  while (pos < text.size() && IsPDFWhiteSpace(static_cast<unsigned char>(text[pos]))) ++pos;
}

// Null, a reference or another type gives `fallback`. Trailers and cross-reference dictionaries
// are read this way while the table that could resolve a reference is still being built.
int64_t NumberOf(TPDFObject* obj, int64_t fallback) {
  return obj && obj->IsNumeric() ? static_cast<TPDFNumeric*>(obj)->AsInt64() : fallback;
}

// The fixed-width field of an 18-byte-or-longer table entry as a number; -1 when it
// holds anything but digits and blanks.
int64_t EntryField(std::string_view text) {
  int64_t v = 0;
  bool any = false;
  for (char c : text) {
    if (IsDigitByte(c)) {
      if (v < (int64_t(1) << 56)) v = v * 10 + (c - '0');
      any = true;
    } else if (!IsPDFWhiteSpace(static_cast<unsigned char>(c))) {
      return -1;
    }
  }
  // A field of blanks alone is -1 too, which makes ReadTable stop there. Blanks between digits are
  // skipped, so "12 34" reads as 1234.
  return any ? v : -1;
}

// The stream data of `text` whose dictionary ends at `pos`: start and length. False when
// no "stream" keyword follows or no end can be found.
struct StreamSpan {
  // Offset into the text given to FindStreamSpan, just past the end-of-line that follows the
  // keyword.
  size_t Start = 0;
  size_t Length = 0;
};

// Steps back over one LF, CR or CR LF before `end`, but not past `start`, so empty data stays
// empty. With "ab\r\nendstream", end 4 becomes 2.
size_t EndOfLineBefore(std::string_view text, size_t end, size_t start) {
  if (end > start && text[end - 1] == '\n') --end;
  if (end > start && text[end - 1] == '\r') --end;
  return end;
}

// Tolerates one blank, tab or NUL and then one end-of-line before the keyword. `pos` must not lie
// beyond the text, or substr throws; FindStreamSpan checks this first.
bool EndstreamFollows(std::string_view text, size_t pos) {
  if (pos < text.size() && (text[pos] == ' ' || text[pos] == '\t' || text[pos] == 0)) ++pos;
  if (pos < text.size() && text[pos] == '\r') ++pos;
  if (pos < text.size() && text[pos] == '\n') ++pos;
  return text.substr(pos, 9) == "endstream";
}

// Tries the declared length first, because binary data may contain the word "endstream" itself. A
// search for the keyword takes over when the length is unknown (-1), misses the keyword or runs
// past the text. `span` counts only when the answer is true.
bool FindStreamSpan(std::string_view text, size_t pos, int64_t length, StreamSpan& span) {
  SkipWhite(text, pos);
  if (text.substr(pos, 6) != "stream") return false;
  size_t p = pos + 6;
  while (p < text.size() && (text[p] == ' ' || text[p] == '\t' || text[p] == '\f' || text[p] == 0)) ++p;
  // CR LF counts as one end-of-line; otherwise the LF would become the first byte of the data. A
  // lone CR is accepted as well.
  if (p < text.size() && text[p] == '\r') {
    ++p;
    if (p < text.size() && text[p] == '\n') ++p;
  } else if (p < text.size() && text[p] == '\n') {
    ++p;
  } else {
    return false;
  }
  span.Start = p;
  // The sum is unsigned and `length` is not negative here, so it cannot wrap around.
  if (length >= 0 && p + uint64_t(length) <= text.size()) {
    if (EndstreamFollows(text, p + size_t(length))) {
      span.Length = size_t(length);
      return true;
    }
    // The length fits the text but no keyword stands at its end. Looking beyond the declared end
    // first handles a length that is too small and passes over "endstream" bytes inside the data;
    // the second search, from the start, handles one that is too large.
    size_t next = text.find("endstream", p + size_t(length));
    if (next == std::string_view::npos) next = text.find("endstream", p);
    if (next == std::string_view::npos) return false;
    span.Length = EndOfLineBefore(text, next, p) - p;
    return true;
  }
  if (length >= 0) {
    // Runs past the object's text: the last "endstream" near its end closes the data.
    size_t tailStart = text.size() >= 20 ? text.size() - 20 : 0;
    // Accepted only when it starts in the last 20 bytes. A text ending in "endstream\nendobj\n"
    // has it 17 bytes before the end, so it passes.
    size_t last = text.rfind("endstream");
    if (last != std::string_view::npos && last >= tailStart && last >= p) {
      span.Length = EndOfLineBefore(text, last, p) - p;
      return true;
    }
  }
  // Reached with length -1, or when the test of the text's tail failed: the first keyword after
  // the start closes the data.
  size_t next = text.find("endstream", p);
  if (next == std::string_view::npos) return false;
  span.Length = EndOfLineBefore(text, next, p) - p;
  return true;
}

// A window of the input read on demand, for sequential scanning.
class Window {
 public:
  // Keeps a reference, so the input must outlive the window. A view from At points into FBuf and
  // is valid only until a later At refills it; ReadTable copies an entry's values out before
  // asking for more.
  explicit Window(const TRevadIZOInput& input) : FInput(input) {}
  // Makes [pos, pos + len) available as far as the input has it; answers the view from pos.
  std::string_view At(int64_t pos, size_t len) {
    if (pos < 0) pos = 0;
    int64_t bufEnd = FBase + int64_t(FBuf.size());
    // A range that runs past the buffer still counts as inside when the buffer reaches the end of
    // the input, since reading again would bring nothing more.
    bool inside = FLoaded && pos >= FBase && pos <= bufEnd &&
                  (pos + int64_t(len) <= bufEnd || bufEnd >= FInput.Size());
    if (!inside) {
      FBase = pos;
      // Reads at least 64 KB even for a 20-byte request, so a table of 20-byte entries is refilled
      // about once in 3,276 entries instead of at each step.
      FInput.ReadAt(pos, std::max(len, kWindow), FBuf);
      FLoaded = true;
    }
    std::string_view all = FBuf;
    if (pos - FBase > int64_t(all.size())) return {};
    return all.substr(size_t(pos - FBase), len);
  }

 private:
  const TRevadIZOInput& FInput;
  std::string FBuf;
  int64_t FBase = 0;
  bool FLoaded = false;
};

}  // namespace

// ======================================================================= inputs

TRevadIZOFileInput::TRevadIZOFileInput(const std::string& path) {
  // O_CLOEXEC keeps the descriptor from being inherited by programs this process starts.
  FHandle = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (FHandle < 0) throw std::runtime_error("cannot open input: " + std::string(std::strerror(errno)));
  struct stat st {};
  // Reads go to arbitrary positions and rely on a known size, which pipes and devices do not
  // offer. The handle is closed by hand because the destructor does not run when the constructor
  // throws.
  if (::fstat(FHandle, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(FHandle);
    FHandle = -1;
    throw std::runtime_error("input is not a regular file");
  }
  // Taken once; ReadAt clips its requests to this size.
  FSize = int64_t(st.st_size);
#ifdef POSIX_FADV_SEQUENTIAL
  ::posix_fadvise(FHandle, 0, 0, POSIX_FADV_SEQUENTIAL);
#endif
}

TRevadIZOFileInput::~TRevadIZOFileInput() {
  if (FHandle >= 0) ::close(FHandle);
}

// Answers how many bytes were read and sizes `out` to match, replacing its contents. Less than
// `len` means the end of the file was reached, while a failed read throws. pread takes the
// position as an argument, so no file offset is shared between calls.
size_t TRevadIZOFileInput::ReadAt(int64_t pos, size_t len, std::string& out) const {
  if (pos < 0 || pos >= FSize || len == 0) {
    out.clear();
    return 0;
  }
  // Clipped before the buffer grows, so a huge `len` allocates no more than the file has left: at
  // position 90 of 100, a request for 64 bytes becomes 10.
  len = size_t(std::min<int64_t>(int64_t(len), FSize - pos));
  // Only growth is zero-filled: a buffer reused for the next object is not cleared again.
  if (out.size() < len) out.resize(len);
  size_t done = 0;
  while (done < len) {
    ssize_t n = ::pread(FHandle, out.data() + done, len - done, off_t(pos + int64_t(done)));
    if (n < 0) {
      // A signal arrived before any byte was read; the same range is asked for again.
      if (errno == EINTR) continue;
      throw std::runtime_error("read error: " + std::string(std::strerror(errno)));
    }
    // The file ends earlier than it did when it was opened; what was read so far is returned.
    if (n == 0) break;
    done += size_t(n);
  }
  // Also cuts off the rest of a larger buffer that was passed in for reuse.
  out.resize(done);
  return done;
}

size_t TRevadIZOStringInput::ReadAt(int64_t pos, size_t len, std::string& out) const {
  out.clear();
  if (pos < 0 || size_t(pos) >= FData.size()) return 0;
  // substr clips `len` to what is left, so a request past the end gives a shorter result.
  out.assign(FData.substr(size_t(pos), len));
  return out.size();
}

// ======================================================================= reader

struct TRevadIZOReader::ObjectStream {
  // Number of the stream object itself, by which LoadObjectStream finds a kept one.
  int32_t ObjNum = 0;
  std::string Data;
  // Where the objects begin in Data; the pairs of numbers and offsets stand before it.
  size_t First = 0;
  std::vector<std::pair<int32_t, size_t>> Items;  // object number, offset from First
};

// A file that cannot be read as a PDF is reported through FErrorCode, not thrown, and the
// constructor then returns before FTrailerDict is set. Callers have to look at the code first. The
// input is held by reference and must outlive the reader.
TRevadIZOReader::TRevadIZOReader(TRevadIZOInput& input, const TPDFLimits& limits)
    : FStructure(std::make_unique<TPDFStructure>(limits)), FInput(input), FLimits(limits) {
  FFileSize = input.Size();
  // References in the reader's own store resolve through the object cache, by number alone: the
  // generation is ignored. Set before anything is parsed into the store.
  FStructure->FOnIndObjLookup = [this](int32_t objNum, int32_t) { return GetObject(objNum, nullptr); };
  if (!ReadHeader()) {
    FErrorCode = ecBadHeader;
    return;
  }
  int64_t start = FindStartXRef();
  FLastXRefPos = start;
  // A start of 0 means that no "startxref" was found.
  bool ok = start > 0 && ReadChain(start, 0);
  auto noEntries = [&] {
    // Slots the table merely grew past keep Type 0, so a table of nothing but such slots counts as
    // empty.
    return std::none_of(XRefEntries.begin(), XRefEntries.end(), [](const TRevadIZOXRefEntry& e) { return e.Type != 0; });
  };
  if (noEntries() && FHeaderPosition > 0) {
    // A header preceded by other bytes: offsets may count from the header.
    XRefEntries.clear();
    PreviousTrailers.clear();
    FTrailerDict = nullptr;
    FShift = FHeaderPosition;
    FShiftedHeader = true;
    // With the header at byte 100 and a "startxref" of 5000, the section is read at 5100, and Prev
    // links are moved by the same amount.
    ok = ReadChain(start + FShift, FShift) || ok;
  }
  (void)ok;  // a broken link keeps what the sections before it gave
  if (noEntries() || PreviousTrailers.empty()) {
    FErrorCode = ecBadTrailer;
    return;
  }
  // Needs the final shift to look into the file, and has to run before objects are looked up by
  // number.
  FixOffByOne();
  // The chain runs from newest to oldest, so the first trailer is the one in force.
  FTrailerDict = PreviousTrailers.front();
  FIsEncrypted = FTrailerDict->Has("Encrypt");
  // Sorted, distinct start offsets of the objects in use; ReadObjectSource takes the next higher
  // one as the end of an object.
  for (const TRevadIZOXRefEntry& e : XRefEntries)
    if (e.Type == 'n') ObjectPosList.push_back(e.Offset);
  std::sort(ObjectPosList.begin(), ObjectPosList.end());
  ObjectPosList.erase(std::unique(ObjectPosList.begin(), ObjectPosList.end()), ObjectPosList.end());
}

TRevadIZOReader::~TRevadIZOReader() = default;

// Searches the first 1024 bytes and remembers where the header was found, which the constructor
// uses as the shift when the plain offsets lead nowhere.
bool TRevadIZOReader::ReadHeader() {
  std::string head;
  FInput.ReadAt(0, 1024, head);
  // Takes digits with at most one dot from the next 16 bytes: "1.7\r" gives "1.7". At least one
  // digit is required. The min keeps substr from throwing when the marker ends the text.
  auto versionAt = [&](size_t start, std::string& version) {
    std::string_view raw = std::string_view(head).substr(std::min(start, head.size()), 16);
    size_t n = 0, dots = 0, digits = 0;
    while (n < raw.size() && (IsDigitByte(raw[n]) || raw[n] == '.')) {
      raw[n] == '.' ? ++dots : ++digits;
      ++n;
    }
    if (digits == 0 || dots > 1) return false;
    version.assign(raw.substr(0, n));
    return true;
  };
  size_t pdf = head.find("%PDF-");
  if (pdf != std::string::npos && versionAt(pdf + 5, FVersion)) {
    FHeaderPosition = int64_t(pdf);
    return true;
  }
  // A PostScript-style first line carries the version further along. When "3.0 PDF-1.4" follows
  // the 11-byte marker, "PDF-" is found at 4 and the version starts 11 + 4 + 4 = 19 bytes into the
  // line.
  size_t ps = head.find("%!PS-Adobe-");
  if (ps != std::string::npos) {
    size_t marker = std::string_view(head).substr(ps + 11, 20).find("PDF-");
    if (marker != std::string_view::npos && versionAt(ps + 11 + marker + 4, FVersion)) {
      FHeaderPosition = int64_t(ps);
      return true;
    }
  }
  return false;
}

// Answers the offset as the file states it, without a shift, or 0 when there is no "startxref" or
// no number after it.
int64_t TRevadIZOReader::FindStartXRef() {
  // Backwards through the file in overlapping blocks: "%%EOF", then "startxref" before it.
  auto findBackwards = [&](std::string_view needle, int64_t end) -> int64_t {
    std::string block;
    int64_t blockEnd = end;
    for (;;) {
      int64_t blockStart = std::max<int64_t>(0, blockEnd - int64_t(kWindow));
      FInput.ReadAt(blockStart, size_t(blockEnd - blockStart), block);
      size_t hit = block.rfind(needle);
      if (hit != std::string::npos) return blockStart + int64_t(hit);
      if (blockStart == 0) return -1;
      // The next block overlaps this one by the length of the keyword, so a keyword cut by the
      // border is found whole. In a file of 200,000 bytes the first block starts at 134,464, and
      // the next one for "%%EOF" ends at 134,469.
      blockEnd = blockStart + int64_t(needle.size());
    }
  };
  int64_t eof = findBackwards("%%EOF", FFileSize);
  // Without an end marker the search for "startxref" begins at the end of the file.
  if (eof < 0) eof = FFileSize;
  int64_t start = findBackwards("startxref", eof);
  if (start < 0) return 0;
  std::string text;
  // Nine is the length of "startxref"; 64 bytes leave room for white space and the number.
  FInput.ReadAt(start + 9, 64, text);
  size_t pos = 0;
  SkipWhite(text, pos);
  return ParseInt(text, pos);
}

// Follows Prev links until one is missing or zero. False means a loop or a section that could not
// be read; the entries and trailers taken up to then stay in place.
bool TRevadIZOReader::ReadChain(int64_t start, int64_t shift) {
  std::vector<int64_t> chain;
  int64_t position = start;
  while (position > 0) {
    // `chain` also holds the streams that hybrid tables point to, so a link back to one of those
    // ends the walk too.
    if (std::find(chain.begin(), chain.end(), position) != chain.end()) return false;  // a loop
    int64_t prev = 0;
    if (!ReadSection(position, shift, prev, chain)) return false;
    position = prev > 0 ? prev + shift : 0;
  }
  return true;
}

bool TRevadIZOReader::ReadSection(int64_t pos, int64_t shift, int64_t& prev, std::vector<int64_t>& chain) {
  chain.push_back(pos);
  if (pos < 0 || pos >= FFileSize) return false;
  // Looks from 10 bytes before the stated position to 30 bytes after it, so an offset that is off
  // by a few bytes still finds its section.
  int64_t from = std::max<int64_t>(0, pos - 10);
  std::string head;
  FInput.ReadAt(from, 40, head);
  size_t xref = std::string::npos;
  for (size_t p = head.find("xref"); p != std::string::npos; p = head.find("xref", p + 1)) {
    if (p > 0 && head[p - 1] == 't') continue;  // the end of "startxref"
    xref = p;
    break;
  }
  size_t obj = head.find(" obj");
  // Both " obj" and "xref" are four bytes long, so + 4 leads just past the keyword in either case.
  if (xref == std::string::npos && obj != std::string::npos) return ReadXRefStream(from + int64_t(obj) + 4, prev);
  // With both keywords in view, the table is taken only when it comes first.
  if (xref != std::string::npos && (obj == std::string::npos || obj > xref))
    return ReadTable(from + int64_t(xref) + 4, shift, prev, chain);
  return false;
}

// The first section to name a number wins, because sections are read from newest to oldest.
// Reading them in another order would bring back replaced objects.
void TRevadIZOReader::Store(int64_t objNum, char type, int64_t offset, int32_t gen, int32_t index) {
  // Numbers far above what the file could hold would only make the table huge.
  if (objNum < 0 || objNum > FLimits.MaxObjectNumber || objNum > FFileSize + 1024) return;
  // Numbers skipped by the growth get Type 0, meaning that no section has named them yet.
  if (size_t(objNum) >= XRefEntries.size()) XRefEntries.resize(size_t(objNum) + 1);
  TRevadIZOXRefEntry& e = XRefEntries[size_t(objNum)];
  // A newer section already named it; only the stream of a hybrid file may fill in
  // numbers its table lists as free (compressed objects hidden from older readers).
  if (e.Type != 0 && !(FHybridStream && e.Type == 'f' && type != 'f')) return;
  e.Type = type;
  if (type == 'c') {
    // For a compressed object, `offset` carries the number of the object stream that holds it and
    // `index` its place in there.
    e.ObjStmNum = int32_t(offset);
    e.Index = index;
    return;
  }
  e.GenNum = gen;
  e.Offset = offset;
  // An offset outside the file is replaced by 0, but the type stays, so an older section cannot
  // take the number over.
  if (type == 'n' && (offset < 0 || offset + FShift >= FFileSize)) {
    e.Offset = 0;
    e.GenNum = 0;
  }
}

// Null, from a section whose dictionary did not parse as one, is ignored. Hold claims the
// dictionary for the list; ReadTable releases it again when it drops the one of a hybrid file's
// stream.
void TRevadIZOReader::AddTrailer(TPDFDictionary* dict) {
  if (!dict) return;
  dict->Hold();
  PreviousTrailers.push_back(dict);
}

// Starts just after "xref", stores the entries of the subsections, then reads the trailer and
// leaves its Prev in `prev`. A hybrid file's stream is read from within, through ReadSection.
bool TRevadIZOReader::ReadTable(int64_t pos, int64_t shift, int64_t& prev, std::vector<int64_t>& chain) {
  Window w(FInput);
  int64_t p = pos;
  for (;;) {
    std::string_view head = w.At(p, 40);
    size_t q = 0;
    SkipWhite(head, q);
    // The first word that is no number, normally "trailer", ends the subsections.
    if (q >= head.size() || !IsDigitByte(head[q])) break;
    int64_t first = ParseInt(head, q);
    while (q < head.size() && (head[q] == ' ' || head[q] == '\t')) ++q;
    if (q >= head.size() || !IsDigitByte(head[q])) break;
    int64_t count = ParseInt(head, q);
    SkipWhite(head, q);
    p += int64_t(q);
    // An entry takes at least 18 bytes, so with 1,800 bytes left a count above 101 is refused
    // before the loop starts on it.
    if (count > (FFileSize - p) / 18 + 1) return false;  // more entries than the file can hold
    for (int64_t i = 0; i < count; ++i) {
      std::string_view entry = w.At(p, 20);
      if (entry.size() < 18) break;
      // Fixed columns: offset in 0 to 9, generation in 11 to 15, type at 17. "0000000017 00003 n"
      // gives 17, 3 and 'n'.
      int64_t offset = EntryField(entry.substr(0, 10));
      int64_t gen = EntryField(entry.substr(11, 5));
      char type = entry[17];
      // Leaves just this subsection. `p` still stands at the odd entry, which the outer loop then
      // tries as a subsection header; a count that is too high therefore does not lose the
      // trailer.
      if (offset < 0 || gen < 0 || (type != 'n' && type != 'f')) break;
      Store(first + i, type, offset, int32_t(gen));
      p += 18;
      // Up to two bytes of line end are skipped, so entries of 19 bytes with a lone LF are read as
      // well as the regular ones of 20.
      std::string_view rest = w.At(p, 2);
      size_t k = 0;
      while (k < rest.size() && (rest[k] == '\r' || rest[k] == '\n' || rest[k] == ' ')) ++k;
      p += int64_t(k);
    }
  }
  // "trailer" and its dictionary.
  int64_t limit = std::min<int64_t>(FFileSize, p + 1024 * 1024);
  int64_t trailer = -1;
  // Successive chunks overlap by 8 bytes, so a 7-letter "trailer" across the border is still
  // found.
  for (int64_t s = p; s < limit && trailer < 0; s += int64_t(kWindow) - 8) {
    std::string_view chunk = w.At(s, kWindow);
    size_t hit = chunk.find("trailer");
    if (hit != std::string_view::npos) trailer = s + int64_t(hit);
    if (chunk.size() < kWindow) break;
  }
  if (trailer < 0) return false;
  std::string text;
  FInput.ReadAt(trailer + 7, kWindow, text);
  size_t open = text.find("<<");
  if (open == std::string::npos || open > 10240) return false;
  size_t consumed = 0;
  // Decoded into the reader's own store because the trailer is kept beyond this call.
  TPDFDictionary* dict = FStructure->DecodeWithLength(text, consumed, open)->AsDictionary();
  if (!dict) return false;
  AddTrailer(dict);
  prev = NumberOf(dict->FindValueByKeyName("Prev", false), 0);
  if (TPDFObject* xrefStm = dict->FindValueByKeyName("XRefStm", false); xrefStm && xrefStm->IsNumeric()) {
    // A hybrid file: the stream's entries complete this table's.
    int64_t streamPos = NumberOf(xrefStm, 0) + shift;
    // A stream already visited is not read again, which keeps a section that points to itself from
    // recursing without end.
    if (std::find(chain.begin(), chain.end(), streamPos) == chain.end()) {
      size_t trailersBefore = PreviousTrailers.size();
      // The stream's own Prev is not followed; the table's Prev continues the chain.
      int64_t ignored = 0;
      // While set, Store lets the stream replace entries that are listed as free. It must be off
      // again before older sections are read, or they would revive objects deleted since.
      FHybridStream = true;
      ReadSection(streamPos, shift, ignored, chain);
      FHybridStream = false;
      // The stream's dictionary is not a trailer of its own.
      while (PreviousTrailers.size() > trailersBefore) {
        PreviousTrailers.back()->Release();
        PreviousTrailers.pop_back();
      }
    }
  }
  return true;
}

// Starts after " obj". The dictionary is parsed in a scratch store, the data are decoded, and each
// entry is passed to Store; the dictionary then serves as this section's trailer.
bool TRevadIZOReader::ReadXRefStream(int64_t pos, int64_t& prev) {
  FHasXRefStream = true;
  std::string text;
  FInput.ReadAt(pos, kWindow, text);
  size_t dictStart = text.find("<<");
  if (dictStart == std::string::npos || dictStart > 1024) return false;
  TPDFStructure scratch(FLimits);
  size_t consumed = 0;
  TPDFDictionary* dict = scratch.DecodeWithLength(text, consumed, dictStart)->AsDictionary();
  // A parse that used up a full window may have seen just part of the dictionary.
  if (dict && dictStart + consumed >= text.size() && text.size() == kWindow) {
    // A dictionary longer than the window (a huge Index array): read it whole.
    FInput.ReadAt(pos, 16 * 1024 * 1024, text);
    scratch.Clear();
    dict = scratch.DecodeWithLength(text, consumed, dictStart)->AsDictionary();
  }
  if (!dict || dict->DictType() != "XRef") return false;
  int64_t size = NumberOf(dict->FindValueByKeyName("Size", false), -1);
  // Size is required even when Index names the ranges.
  if (size < 0) return false;
  std::vector<std::pair<int64_t, int64_t>> ranges;
  if (TPDFObject* index = dict->FindValueByKeyName("Index", false); index && index->IsArray()) {
    TPDFArray* a = static_cast<TPDFArray*>(index);
    // Index holds pairs of first number and count: [0 3 10 2] names objects 0, 1, 2, 10 and 11. An
    // odd last value is ignored.
    for (size_t i = 0; i + 1 < a->Count(); i += 2) ranges.emplace_back(NumberOf(a->Item(i), 0), NumberOf(a->Item(i + 1), 0));
  } else {
    ranges.emplace_back(0, size);
  }
  prev = NumberOf(dict->FindValueByKeyName("Prev", false), 0);
  int widths[3] = {0, 0, 0};
  TPDFObject* w = dict->FindValueByKeyName("W", false);
  if (!w || !w->IsArray() || static_cast<TPDFArray*>(w)->Count() < 3) return false;
  // A width above 8 would not fit the 64-bit value `field` builds; a width that is no number
  // counts as 0.
  for (int k = 0; k < 3; ++k) widths[k] = int(std::clamp<int64_t>(NumberOf(static_cast<TPDFArray*>(w)->Item(size_t(k)), 0), 0, 8));
  int64_t length = NumberOf(dict->FindValueByKeyName("Length", false), -1);
  // The data: after "stream" and its end-of-line, Length bytes.
  size_t keyword = text.find("stream", dictStart + consumed);
  if (keyword == std::string::npos || keyword > dictStart + consumed + 1024 || length < 0) return false;
  size_t p = keyword + 6;
  while (p < text.size() && (text[p] == 0 || text[p] == 9 || text[p] == 12 || text[p] == 32)) ++p;
  if (p < text.size() && text[p] == '\r') ++p;
  if (p < text.size() && text[p] == '\n') ++p;
  TPDFStream* stream = scratch.NewStream();
  stream->SetDict(dict);
  // Read from the input again, since the data may reach beyond the window held in `text`. The cap
  // keeps an oversized Length from asking for more than the file has.
  FInput.ReadAt(pos + int64_t(p), size_t(std::min<int64_t>(length, FFileSize)), stream->FStream);
  // References in the filter parameters resolve to nothing, because the table needed to follow
  // them is not complete yet.
  TIndObjLookupEvent none = [](int32_t, int32_t) -> TPDFObject* { return nullptr; };
  std::string data = DecodeStreamData(*stream, &none);
  size_t entrySize = size_t(widths[0] + widths[1] + widths[2]);
  size_t at = 0;
  // Big-endian: the bytes 01 0A give 266. A width of 0 uses up no data and gives the fallback. The
  // mask keeps the result from turning negative. The caller makes sure that a whole entry is left.
  auto field = [&](int width, int64_t fallback) -> int64_t {
    if (width == 0) return fallback;
    uint64_t v = 0;
    for (int k = 0; k < width; ++k) v = (v << 8) | static_cast<unsigned char>(data[at + size_t(k)]);
    at += size_t(width);
    return int64_t(v & 0x7FFFFFFFFFFFFFFFull);
  };
  for (auto [first, count] : ranges) {
    if (first < 0 || count < 0) continue;
    for (int64_t i = 0; i < count; ++i) {
      // Data that end early close this range and those after it; entries stored before stay.
      if (entrySize == 0 || at + entrySize > data.size()) break;
      // Without a type column an entry counts as type 1, an object at an offset. The next two
      // fields are offset and generation for type 1, object stream number and index for type 2.
      // Other types are skipped with their bytes consumed.
      int64_t type = field(widths[0], 1);
      int64_t f2 = field(widths[1], 0);
      int64_t f3 = field(widths[2], 0);
      if (type == 0) Store(first + i, 'f', f2, int32_t(std::min<int64_t>(f3, 65535)));
      else if (type == 1) Store(first + i, 'n', f2, int32_t(std::min<int64_t>(f3, 65535)));
      else if (type == 2) Store(first + i, 'c', f2, 0, int32_t(std::min<int64_t>(f3, INT32_MAX)));
    }
  }
  // The stream's dictionary is the trailer of this section; copied into the reader's store.
  AddTrailer(FStructure->Decode(dict->Output())->AsDictionary());
  return true;
}

// Repairs a table whose numbers are all one too high: slot 0 is a blank extra entry, slot 1
// carries the generation 65535 that belongs to slot 0, and slot 2 points at object 1. Other
// patterns are left alone.
void TRevadIZOReader::FixOffByOne() {
  if (XRefEntries.size() < 3) return;
  const TRevadIZOXRefEntry& e0 = XRefEntries[0];
  const TRevadIZOXRefEntry& e1 = XRefEntries[1];
  const TRevadIZOXRefEntry& e2 = XRefEntries[2];
  if (e0.Type == 0 || e0.Type == 'c' || e0.Offset != 0 || e0.GenNum != 0) return;
  if (e1.Type == 0 || e1.Type == 'c' || e1.Offset != 0 || e1.GenNum != 65535) return;
  if (e2.Type != 'n') return;
  std::string text;
  FInput.ReadAt(e2.Offset + FShift, 7, text);
  // The file itself has to confirm it: "1 0 obj" must stand exactly where slot 2 points.
  if (text != "1 0 obj") return;
  // Moves the entries down by one, so what was found under 2 is now object 1.
  XRefEntries.erase(XRefEntries.begin());
}

// The highest object number in the table, free and unnamed ones included: ten slots give 9, as
// slot 0 does not count.
int32_t TRevadIZOReader::GetObjectCount() const {
  return XRefEntries.empty() ? 0 : int32_t(XRefEntries.size() - 1);
}

// Null for a number outside the table. The pointer goes stale when the table is resized.
const TRevadIZOXRefEntry* TRevadIZOReader::Entry(int32_t objNum) const {
  if (objNum < 0 || size_t(objNum) >= XRefEntries.size()) return nullptr;
  return &XRefEntries[size_t(objNum)];
}

// Compressed objects have generation 0 by definition; an unknown number gives 0 as well.
int32_t TRevadIZOReader::GetGenNum(int32_t objNum) const {
  const TRevadIZOXRefEntry* e = Entry(objNum);
  return e && e->Type != 'c' ? e->GenNum : 0;
}

bool TRevadIZOReader::IsCompact(int32_t objNum) const {
  const TRevadIZOXRefEntry* e = Entry(objNum);
  return e && e->Type == 'c';
}

// The text runs from the object's offset to the next known object or the end of the file, so it
// may include whatever stands between them. With offsets 15, 80 and 200, the object at 80 gets 120
// bytes.
bool TRevadIZOReader::ReadObjectSource(int32_t objNum, std::string& text) {
  text.clear();
  const TRevadIZOXRefEntry* e = Entry(objNum);
  if (!e || e->Type != 'n') return false;
  auto next = std::upper_bound(ObjectPosList.begin(), ObjectPosList.end(), e->Offset);
  // ObjectPosList holds offsets without the shift, so the file size is brought to the same base
  // before the shift is added to both ends.
  int64_t end = next == ObjectPosList.end() ? FFileSize - FShift : *next;
  int64_t start = e->Offset + FShift;
  end = std::min(end + FShift, FFileSize);
  if (end <= start) return false;
  FInput.ReadAt(start, size_t(end - start), text);
  return true;
}

// Answers -1 for a missing or unusable length, which makes FindStreamSpan search for the keyword.
// Following a reference calls back into ParseObject, whose depth limit ends circular ones.
int64_t TRevadIZOReader::ResolveLength(TPDFObject* length) {
  if (!length) return -1;
  if (length->IsNumeric()) return static_cast<TPDFNumeric*>(length)->AsInt64();
  if (length->IsIndRef()) {
    TPDFObject* target = GetObject(static_cast<TPDFIndRef*>(length)->ObjNum, nullptr);
    if (target && target->IsNumeric()) return static_cast<TPDFNumeric*>(target)->AsInt64();
  }
  return -1;
}

// The result belongs to `into`. Stream data are copied as they stand in the file, still filtered
// and, in an encrypted file, still encrypted. `allowStream` is false for objects out of object
// streams, which cannot be streams themselves.
TPDFObject* TRevadIZOReader::ParseText(std::string_view text, TPDFStructure& into, bool allowStream) {
  size_t consumed = 0;
  TPDFObject* obj = into.DecodeWithLength(text, consumed, 0);
  if (!allowStream || !obj->IsDictionary()) return obj;
  TPDFDictionary* dict = static_cast<TPDFDictionary*>(obj);
  StreamSpan span;
  // Without usable stream data the dictionary is returned by itself.
  if (!FindStreamSpan(text, consumed, ResolveLength(dict->FindValueByKeyName("Length", false)), span)) return obj;
  TPDFStream* stream = into.NewStream();
  stream->SetDict(dict);
  stream->FStream.assign(text.substr(span.Start, span.Length));
  return stream;
}

// Answers null for numbers that are unknown, free or nested too deeply. Strings come back as
// stored, with no decryption done here for the object itself.
TPDFObject* TRevadIZOReader::ParseObject(int32_t objNum, TPDFStructure& into) {
  const TRevadIZOXRefEntry* e = Entry(objNum);
  if (!e || (e->Type != 'n' && e->Type != 'c')) return nullptr;
  // Stops circular references. If object 5 has itself as Length, parsing it asks for object 5
  // again; at the limit the answer is null, the length counts as unknown, and the nested calls
  // unwind.
  if (FDepth >= kMaxDepth) return nullptr;
  ++FDepth;
  // Restores the depth on each return below, and also when parsing throws.
  struct DepthGuard {
    int& d;
    ~DepthGuard() { --d; }
  } guard{FDepth};
  if (e->Type == 'c') {
    int32_t index = e->Index;
    // The pointer belongs to the list of kept streams and dies when this stream is dropped from
    // it.
    ObjectStream* os = LoadObjectStream(e->ObjStmNum);
    // The index from the table is trusted only if the stream's own header names the same object at
    // that place.
    if (!os || index < 0 || size_t(index) >= os->Items.size() || os->Items[size_t(index)].first != objNum) return nullptr;
    size_t start = os->First + os->Items[size_t(index)].second;
    // An object ends where the next one in the header begins, the last one at the end of the data.
    // With First 20 and offsets 0 and 35, the first object takes bytes 20 to 54.
    size_t end = size_t(index) + 1 < os->Items.size() ? os->First + os->Items[size_t(index) + 1].second : os->Data.size();
    if (start >= os->Data.size() || end <= start) return nullptr;
    end = std::min(end, os->Data.size());
    return ParseText(std::string_view(os->Data).substr(start, end - start), into, false);
  }
  std::string text;
  if (!ReadObjectSource(objNum, text)) return nullptr;
  std::string_view body = text;
  size_t obj = body.find("obj");
  if (obj != std::string_view::npos && obj >= 3 && body.substr(obj - 3, 3) == "end") {
    body = body.substr(obj + 3);  // the offset pointed at the end of the object before
    obj = body.find("obj");
  }
  if (obj == std::string_view::npos) return nullptr;
  body = body.substr(obj + 3);
  return ParseText(body, into, true);
}

// Answers a kept stream or loads, decrypts and decodes it. Null when the object is not a usable
// object stream.
TRevadIZOReader::ObjectStream* TRevadIZOReader::LoadObjectStream(int32_t objStmNum) {
  for (auto& os : FObjectStreams)
    if (os->ObjNum == objStmNum) return os.get();
  const TRevadIZOXRefEntry* e = Entry(objStmNum);
  // The stream must be a plain object at an offset; one listed as compressed itself is refused, so
  // containers cannot nest.
  if (!e || e->Type != 'n') return nullptr;
  TPDFStructure scratch(FLimits);
  // The stream object lives in the scratch store, but references from its dictionary resolve
  // through the reader.
  scratch.FOnIndObjLookup = FStructure->FOnIndObjLookup;
  TPDFObject* obj = ParseObject(objStmNum, scratch);
  if (!obj || !obj->IsStream()) return nullptr;
  TPDFStream* stream = static_cast<TPDFStream*>(obj);
  TPDFDictionary* dict = stream->Dictionary();
  if (dict->DictType() != "ObjStm") return nullptr;
  int64_t n = NumberOf(dict->FindValueByKeyName("N", true), -1);
  int64_t first = NumberOf(dict->FindValueByKeyName("First", true), -1);
  if (n <= 0 || first < 0) return nullptr;
  // Must come before decoding, because encryption was applied on top of the filters. Objects
  // inside need no decryption of their own afterwards.
  if (FIsEncrypted && FOnObjStreamDecrypt) FOnObjStreamDecrypt(*stream, objStmNum, e->GenNum);
  auto os = std::make_unique<ObjectStream>();
  os->ObjNum = objStmNum;
  TIndObjLookupEvent lookup = FStructure->FOnIndObjLookup;
  os->Data = DecodeStreamData(*stream, &lookup);
  // Keeps the header view and the object offsets based on First inside the decoded data.
  if (size_t(first) > os->Data.size()) return nullptr;
  os->First = size_t(first);
  std::string_view header = std::string_view(os->Data).substr(0, os->First);
  size_t p = 0;
  // Stops at the first word that is no number, so an N that is too large yields just the pairs
  // present. "11 0 12 35" gives object 11 at 0 and object 12 at 35.
  for (int64_t i = 0; i < n; ++i) {
    SkipWhite(header, p);
    if (p >= header.size() || !IsDigitByte(header[p])) break;
    int64_t num = ParseInt(header, p);
    SkipWhite(header, p);
    if (p >= header.size() || !IsDigitByte(header[p])) break;
    int64_t off = ParseInt(header, p);
    os->Items.emplace_back(int32_t(std::min<int64_t>(num, INT32_MAX)), size_t(off));
  }
  // Unlike the kept streams, this list does not shrink: a stream loaded again after being dropped
  // is still listed once.
  if (std::find(FObjectStreamNumbers.begin(), FObjectStreamNumbers.end(), objStmNum) == FObjectStreamNumbers.end())
    FObjectStreamNumbers.push_back(objStmNum);
  FObjectStreams.push_back(std::move(os));
  // The one loaded longest ago goes first, however recently it was used. The new one stands at the
  // back and survives.
  if (FObjectStreams.size() > kObjectStreamsKept) FObjectStreams.pop_front();
  return FObjectStreams.back().get();
}

// With `structure`, parses a fresh copy into the caller's store and leaves the cache alone.
// Without it, the object is shared and owned by the reader: changes show up for later callers, and
// the pointer may die once enough other objects have been loaded.
TPDFObject* TRevadIZOReader::GetObject(int32_t objNum, TPDFStructure* structure) {
  if (structure) return ParseObject(objNum, *structure);
  auto hit = FObjectCache.find(objNum);
  if (hit != FObjectCache.end()) return hit->second;
  TPDFObject* obj = ParseObject(objNum, *FStructure);
  if (!obj) return nullptr;
  // Lengths that refer to each other parse this very object again further down; keep the
  // copy cached there, so every number has one cache entry and eviction never frees the
  // object about to be returned.
  hit = FObjectCache.find(objNum);
  if (hit != FObjectCache.end()) {
    FStructure->PurgeTree(obj);
    return hit->second;
  }
  // The cache's own claim, given up again on eviction.
  obj->Hold();
  FObjectCache.emplace(objNum, obj);
  FObjectCacheIndex.push_back(objNum);
  // Eviction follows the order of loading; a cache hit does not renew an object's place.
  if (FObjectCacheIndex.size() > FObjectCacheSize) {
    int32_t oldest = FObjectCacheIndex.front();
    FObjectCacheIndex.pop_front();
    auto old = FObjectCache.find(oldest);
    if (old != FObjectCache.end()) {
      TPDFObject* doomed = old->second;
      FObjectCache.erase(old);
      // The claim has to be released before PurgeTree; the map entry is gone by then, so no lookup
      // can still find the object.
      doomed->Release();
      FStructure->PurgeTree(doomed);
    }
  }
  return obj;
}

// The newest trailer that has the key decides. When its value does not lead to a dictionary the
// answer is null, and older trailers are not asked.
TPDFDictionary* TRevadIZOReader::FindDict(std::string_view name) {
  for (TPDFDictionary* trailer : PreviousTrailers) {
    TPDFObject* value = trailer->FindValueByKeyName(name, false);
    if (!value) continue;
    if (value->IsIndRef()) value = GetObject(static_cast<TPDFIndRef*>(value)->ObjNum, nullptr);
    if (value && value->IsDictionary()) return static_cast<TPDFDictionary*>(value);
    return nullptr;
  }
  return nullptr;
}

// Null also when the newest value is a direct object, which has no number to refer to.
TPDFIndRef* TRevadIZOReader::FindDictRef(std::string_view name) {
  for (TPDFDictionary* trailer : PreviousTrailers) {
    TPDFObject* value = trailer->FindValueByKeyName(name, false);
    if (!value) continue;
    return value->IsIndRef() ? static_cast<TPDFIndRef*>(value) : nullptr;
  }
  return nullptr;
}

// Makes the newest trailer fit for a rewritten file: it takes over Info and Root from older
// trailers when missing, renews the identifier and drops the keys that describe the old
// cross-reference sections.
void TRevadIZOReader::FixTrailer() {
  if (!FTrailerDict) return;
  TPDFStructure& s = *FStructure;
  // One more than the highest number, as the format wants it: highest object 9 gives Size 10.
  FTrailerDict->Add("Size", s.NewNumeric(double(GetObjectCount()) + 1));
  auto fromEarlier = [&](std::string_view key) -> TPDFObject* {
    for (size_t i = 1; i < PreviousTrailers.size(); ++i)
      if (TPDFObject* v = PreviousTrailers[i]->FindValueByKeyName(key, false)) return v;
    return nullptr;
  };
  if (!FTrailerDict->Has("Info")) {
    TPDFObject* info = fromEarlier("Info");
    if (info && info->IsIndRef()) {
      TPDFIndRef* ref = static_cast<TPDFIndRef*>(info);
      FTrailerDict->Add("Info", s.NewIndirectRef(ref->ObjNum, ref->GenNum));
    }
  }
  if (!FTrailerDict->Has("Root")) {
    // Copied by writing it out and parsing it again, so the two trailers do not share one object.
    if (TPDFObject* root = fromEarlier("Root")) FTrailerDict->Add("Root", s.Decode(root->Output()));
  }
  // A fresh unique 16-byte value for the identifier.
  std::string fresh = SecureRandomBytes(16);
  TPDFObject* id = FTrailerDict->FindValueByKeyName("ID", false);
  if (id && id->IsIndRef()) id = GetObject(static_cast<TPDFIndRef*>(id)->ObjNum, nullptr);
  if (!id) {
    // Both halves get the same value. The callback then refreshes the crypt object's copy, because
    // RC4 and AES-128 keys are derived from the first half.
    FTrailerDict->Add("ID", s.NewArray({s.NewString(fresh, smHex), s.NewString(fresh, smHex)}));
    if (FOnIDChange) FOnIDChange();
  } else if (id->IsArray() && static_cast<TPDFArray*>(id)->Count() >= 2 &&
             static_cast<TPDFArray*>(id)->Item(1)->IsString()) {
    TPDFArray* array = static_cast<TPDFArray*>(id);
    if (id != FTrailerDict->FindValueByKeyName("ID", false)) {
      // The identifier was a reference: the trailer gets a direct copy holding the change.
      array = s.Decode(array->Output())->AsArray();
      FTrailerDict->Add("ID", array);
    }
    // Just the second half changes. The first must stay, since the keys of a file that remains
    // encrypted depend on it.
    static_cast<TPDFString*>(array->Item(1))->SetTo(fresh);
    static_cast<TPDFString*>(array->Item(1))->StringMode = smHex;
  }
  for (const char* key : {"Prev", "XRefStm", "DecodeParms", "Filter", "Length", "Type", "W", "Index"})
    FTrailerDict->DeleteEntryByKeyName(key);
}

// ======================================================================= crypt

namespace {

TPDFEncryptionStrength ToHandlerStrength(TRevadIZOEncryptionStrength s) {
  switch (s) {
    case ssStd: return esStd;
    case ss128Bit: return es128Bit;
    case ssAES128Bit: return esAES128Bit;
    case ssAES256Bit: return esAES256Bit;
    case ssVariable: return esVariable;
    case ssAES256BitAcroX: return esAES256BitAcroX;
  }
  // Reached only by a value that is none of the enumerators.
  return es128Bit;
}

}  // namespace

TRevadIZOCrypt::TRevadIZOCrypt(const TRevadIZOEncryption& parm, TRevadIZOEncrypted encrypted, std::string fileID)
    : FEncryption(parm), FEncrypted(encrypted), FFileID(std::move(fileID)) {
  PermKey = parm.P;
  // A P whose upper 16 bits are zero: 0x0000F0C0 qualifies, 0xFFFFF0C0 does not. RC4 and AES-128
  // keys are then computed from the low 16 bits.
  MalformedPermKey = parm.P < 65536u;
  DecodePermKey(parm.P, FPermissions, FExtraPermissions);
}

bool TRevadIZOCrypt::IsAES256() const {
  return FEncryptionStrength == ssAES256Bit || FEncryptionStrength == ssAES256BitAcroX;
}

// Turns algorithm, Length and R into one strength. RC4 lengths are in bits: 40 is standard, 41 to
// 127 variable, and anything else, 0 included, means 128. For AES, 32 means AES-256 in bytes, with
// R telling its two forms apart; other values mean AES-128.
void TRevadIZOCrypt::DeriveStrength() {
  const TRevadIZOEncryption& e = FEncryption;
  if (e.Algorithm == TRevadIZOAlgorithm::eaAES) {
    if (e.Length == 32) FEncryptionStrength = e.R == 6 ? ssAES256BitAcroX : ssAES256Bit;
    else FEncryptionStrength = ssAES128Bit;
  } else if (e.Length == 40) {
    FEncryptionStrength = ssStd;
  } else if (e.Length > 40 && e.Length < 128) {
    FEncryptionStrength = ssVariable;
  } else {
    FEncryptionStrength = ss128Bit;
  }
}

int32_t TRevadIZOCrypt::KeyLength() const {
  return KeyLengthOf(ToHandlerStrength(FEncryptionStrength), FEncryption.Length);
}

// False just for a 40-bit key with revision 2 or lower; a 40-bit key with revision 3 is iterated
// too. R must therefore be set before keys are made.
bool TRevadIZOCrypt::Iterated() const { return FEncryptionStrength != ssStd || FEncryption.R > 2; }

// For RC4 and AES-128, derives the file key from the password, computes the U value it would give
// and compares that with the file's. Success leaves the key in EncryptionKey; failure does not
// touch it. The strength is set anew either way, once the dictionary was accepted.
bool TRevadIZOCrypt::IsUserPassword(std::u16string_view password) {
  if (!FAccepted) return false;
  DeriveStrength();
  const TRevadIZOEncryption& e = FEncryption;
  if (IsAES256()) {
    std::string pw = PasswordBytes(password, true);
    std::string key;
    if (!CheckAES256Password(e.R, pw, false, e.O, e.U, e.OE, e.UE, key)) return false;
    EncryptionKey = key;
    return true;
  }
  std::string pw = PasswordBytes(password, false);
  uint32_t p = MalformedPermKey ? (PermKey & 0xFFFFu) : PermKey;
  // EncryptMetadata enters the key from revision 4 on; below that the flag is passed as true
  // whatever the dictionary says.
  std::string key = ComputeFileKey(pw, e.O, p, FFileID, e.R < 4 || e.EncryptMetadata, KeyLength(), Iterated());
  if (!UserValueMatches(ComputeUserValue(key, FFileID, Iterated()), e.U, KeyLength(), Iterated())) return false;
  EncryptionKey = key;
  return true;
}

// For RC4 and AES-128, the owner password decrypts O back into the padded user password, from
// which the file key follows as in IsUserPassword.
bool TRevadIZOCrypt::IsOwnerPassword(std::u16string_view password) {
  if (!FAccepted) return false;
  DeriveStrength();
  const TRevadIZOEncryption& e = FEncryption;
  if (IsAES256()) {
    std::string pw = PasswordBytes(password, true);
    std::string key;
    if (!CheckAES256Password(e.R, pw, true, e.O, e.U, e.OE, e.UE, key)) return false;
    EncryptionKey = key;
    return true;
  }
  std::string pw = PasswordBytes(password, false);
  bool iterated = Iterated() && !(FEncryptionStrength == ssStd && e.R == 2);
  std::string userPadded = RecoverUserPassword(pw, e.O, KeyLength(), iterated);
  if (userPadded.empty()) return false;
  uint32_t p = MalformedPermKey ? (PermKey & 0xFFFFu) : PermKey;
  std::string key = ComputeFileKey(userPadded, e.O, p, FFileID, e.R < 4 || e.EncryptMetadata, KeyLength(), Iterated());
  // A wrong owner password also yields some bytes, so the recovered value proves nothing until it
  // reproduces U.
  if (!UserValueMatches(ComputeUserValue(key, FFileID, Iterated()), e.U, KeyLength(), Iterated())) return false;
  EncryptionKey = key;
  return true;
}

// Besides checking, this makes the key usable for objects: ObjectKeyOf works from IndObjEncKey for
// RC4 and AES-128. The user password is tried before the owner password.
bool TRevadIZOCrypt::SetPassword(std::u16string_view password) {
  if (IsUserPassword(password) || IsOwnerPassword(password)) {
    std::u16string marked;
    marked.reserve(password.size() + 1);
    // The mark keeps an accepted empty password apart from none: "" is stored as "!", while a
    // failure leaves FPassword empty.
    marked.push_back(u'!');
    marked.append(password.data(), password.size());
    FPassword = std::move(marked);
    IndObjEncKey = EncryptionKey;
    return true;
  }
  FPassword.clear();
  IndObjEncKey.clear();
  return false;
}

// Replaces the parameters and keys read from the input with new ones. DecryptObject uses the new
// keys from here on, so encrypted objects of the input have to be decrypted before this call.
void TRevadIZOCrypt::SetupEncryption(std::string_view ownerPassword, std::string_view userPassword,
                                     TRevadIZOEncryptionStrength strength, uint8_t perm, uint8_t extraPerm) {
  FOwnerPassword.assign(ownerPassword);
  FUserPassword.assign(userPassword);
  FEncryptionStrength = strength;
  FPermissions = perm & 15;
  FExtraPermissions = extraPerm & 15;
  PermKey = uint32_t(ComputePermKey(FPermissions, FExtraPermissions, ToHandlerStrength(strength)));
  // Clears what was read from the input, but MalformedPermKey was taken from it earlier and still
  // applies below.
  FEncryption = TRevadIZOEncryption();
  FEncryption.P = PermKey;
  if (IsAES256()) {
    int32_t revision = strength == ssAES256BitAcroX ? 6 : 5;
    TAES256Keys keys = ComputeAES256Keys(revision, ownerPassword, userPassword, PermKey);
    FEncryption.Algorithm = TRevadIZOAlgorithm::eaAES;
    FEncryption.R = revision;
    FEncryption.V = 5;
    FEncryption.Length = 32;
    OwnerKey = keys.O;
    UserKey = keys.U;
    OwnerEncKey = keys.OE;
    UserEncKey = keys.UE;
    PermsKey = keys.Perms;
    EncryptionKey = keys.FileKey;
  } else {
    // The input's P decides: below 65536 (always so for an unencrypted input) the new
    // P keeps only its low 16 bits, in the key and in the dictionary alike.
    if (MalformedPermKey) PermKey &= 0xFFFFu;
    FEncryption.P = PermKey;
    FEncryption.Algorithm = strength == ssAES128Bit ? TRevadIZOAlgorithm::eaAES : TRevadIZOAlgorithm::eaRC4;
    FEncryption.R = strength == ssStd ? 2 : strength == ssAES128Bit ? 4 : 3;
    FEncryption.V = strength == ssStd ? 1 : strength == ssAES128Bit ? 4 : 2;
    FEncryption.Length = strength == ssStd ? 40 : 128;
    // KeyLength and Iterated read the Length and R set just above, so those assignments must stay
    // before this call.
    TRC4Keys keys = ComputeRC4Keys(ownerPassword, userPassword, PermKey, FFileID, KeyLength(), Iterated());
    OwnerKey = keys.O;
    UserKey = keys.U;
    EncryptionKey = keys.FileKey;
  }
  FEncryption.O = OwnerKey;
  FEncryption.U = UserKey;
  FEncryption.OE = OwnerEncKey;
  FEncryption.UE = UserEncKey;
  FEncryption.Perms = PermsKey;
  IndObjEncKey = EncryptionKey;
  FEncrypted = spEncrypted;
  FAccepted = true;
}

// AES-256 uses the file key for each object directly. The other methods mix in the object number
// and generation, so an object must be encrypted under the number it is written with.
std::string TRevadIZOCrypt::ObjectKeyOf(int32_t objNum, int32_t genNum) const {
  if (IsAES256()) return EncryptionKey;
  return ObjectKey(IndObjEncKey, objNum, genNum, FEncryption.Algorithm == TRevadIZOAlgorithm::eaAES);
}

// Changes strings and streams in place, with one key for the whole tree, as nested values belong
// to the enclosing object. References are not followed, since their targets are encrypted under
// their own numbers.
void TRevadIZOCrypt::Walk(TPDFObject& obj, const std::string& key, bool encrypt, int depth) const {
  // Bounds the recursion, so deeply nested arrays cannot exhaust the stack.
  if (depth > 512) return;
  bool aes = FEncryption.Algorithm == TRevadIZOAlgorithm::eaAES;
  auto crypt = [&](std::string_view data) {
    // RC4 is its own inverse, so the direction matters for AES alone.
    if (!aes) return RC4Crypt(key, data);
    return encrypt ? AESEncryptWithIV(key, data) : AESDecryptWithIV(key, data);
  };
  switch (obj.SpyType) {
    case 's': {
      TPDFString& s = static_cast<TPDFString&>(obj);
      s.FValue = crypt(s.FValue);
      break;
    }
    case 'A':
      for (TPDFObject* item : static_cast<TPDFArray&>(obj).Items)
        if (item) Walk(*item, key, encrypt, depth + 1);
      break;
    case 'D':
      for (const TPDFDictionary::Entry& e : static_cast<TPDFDictionary&>(obj).Entries)
        if (e.Value) Walk(*e.Value, key, encrypt, depth + 1);
      break;
    case 'S': {
      TPDFStream& stream = static_cast<TPDFStream&>(obj);
      if (!encrypt) {
        std::string type;
        if (TPDFObject* t = stream.Dictionary()->FindValueByKeyName("Type", false); t && t->IsName())
          type = static_cast<TPDFName*>(t)->FValue;
        // These are stored in clear in the file, so decrypting would garble them; the strings in
        // their dictionaries are skipped as well.
        if (type == "XRef" || (type == "Metadata" && !FEncryption.EncryptMetadata)) break;
      }
      Walk(*stream.Dictionary(), key, encrypt, depth + 1);
      std::string data = crypt(stream.FStream);
      // AES changes the size, so Length becomes a direct number for the new data. It is read
      // before `data` is moved away.
      stream.FDictionary->Add("Length", stream.FOwner->NewNumeric(double(data.size())));
      stream.FStream = std::move(data);
      break;
    }
    default:
      break;
  }
}

// Call it once per object: a second call would encrypt the result again. With an empty key the
// object stays as it is.
void TRevadIZOCrypt::CryptObject(TPDFObject& obj, int32_t objNum, int32_t genNum) const {
  std::string key = ObjectKeyOf(objNum, genNum);
  if (!key.empty()) Walk(obj, key, true, 0);
}

// The numbers must be those the object has in the file being read, because the key is derived from
// them.
void TRevadIZOCrypt::DecryptObject(TPDFObject& obj, int32_t objNum, int32_t genNum) const {
  std::string key = ObjectKeyOf(objNum, genNum);
  if (!key.empty()) Walk(obj, key, false, 0);
}

// ======================================================================= info

TRevadIZOInfo::TRevadIZOInfo(TRevadIZOReader& reader, std::u16string_view initialPassword, bool noBasic)
    : FReader(reader) {
  (void)noBasic;
  // The order matters: the dictionary is read first, the crypt object is made from it, the
  // password is tried, and the reader is hooked up last.
  TRevadIZOEncryption parm;
  TRevadIZOEncrypted encrypted = spDecrypted;
  bool accepted = false;
  ReadFileEncryption(parm, encrypted, accepted);
  FCrypt = std::make_unique<TRevadIZOCrypt>(parm, encrypted, ReadFileID());
  FCrypt->FAccepted = accepted;
  // The result is not reported here. After a failure IndObjEncKey is empty, and SetPassword can be
  // called with another password.
  if (encrypted == spEncrypted) FCrypt->SetPassword(initialPassword);
  FReader.FOnIDChange = [this] { FCrypt->FFileID = ReadFileID(); };
  FReader.FOnObjStreamDecrypt = [this](TPDFStream& stream, int32_t objNum, int32_t genNum) {
    // Tested at the time of the call, so a password set later applies to object streams loaded
    // after it.
    if (FCrypt->FEncrypted == spEncrypted && !FCrypt->IndObjEncKey.empty()) FCrypt->DecryptObject(stream, objNum, genNum);
  };
}

// The callbacks hold this object's address and must not remain in the reader, which outlives it.
TRevadIZOInfo::~TRevadIZOInfo() {
  FReader.FOnIDChange = nullptr;
  FReader.FOnObjStreamDecrypt = nullptr;
}

// Answers the first identifier string, or an empty one when the newest trailer has no usable "ID".
std::string TRevadIZOInfo::ReadFileID() {
  if (!FReader.FTrailerDict) return {};
  TPDFObject* id = FReader.FTrailerDict->FindValueByKeyName("ID", false);
  if (id && id->IsIndRef()) id = FReader.GetObject(static_cast<TPDFIndRef*>(id)->ObjNum, nullptr);
  if (!id || !id->IsArray() || static_cast<TPDFArray*>(id)->Count() == 0) return {};
  TPDFObject* first = static_cast<TPDFArray*>(id)->Item(0);
  return first && first->IsString() ? static_cast<TPDFString*>(first)->FValue : std::string();
}

// `encrypted` says what the file claims: no dictionary means decrypted, a V other than 0
// encrypted, the rest unknown. `accepted` turns true just for combinations handled here; without
// it both password checks refuse whatever they are given.
void TRevadIZOInfo::ReadFileEncryption(TRevadIZOEncryption& parm, TRevadIZOEncrypted& encrypted, bool& accepted) {
  accepted = false;
  TPDFDictionary* dict = FReader.FindDict("Encrypt");
  if (!dict) {
    encrypted = spDecrypted;
    return;
  }
  auto resolve = [&](TPDFObject* o) -> TPDFObject* {
    if (o && o->IsIndRef()) return FReader.GetObject(static_cast<TPDFIndRef*>(o)->ObjNum, nullptr);
    return o;
  };
  auto intOf = [&](TPDFDictionary* d, std::string_view key, int32_t fallback) -> int32_t {
    TPDFObject* o = resolve(d->FindValueByKeyName(key, false));
    return o && o->IsNumeric() ? static_cast<TPDFNumeric*>(o)->AsInteger() : fallback;
  };
  auto stringOf = [&](std::string_view key) -> std::string {
    TPDFObject* o = resolve(dict->FindValueByKeyName(key, false));
    return o && o->IsString() ? static_cast<TPDFString*>(o)->FValue : std::string();
  };
  auto nameOf = [&](TPDFDictionary* d, std::string_view key) -> std::string {
    TPDFObject* o = resolve(d->FindValueByKeyName(key, false));
    return o && o->IsName() ? static_cast<TPDFName*>(o)->FValue : std::string();
  };
  int32_t v = intOf(dict, "V", 0);
  int32_t r = intOf(dict, "R", 0);
  encrypted = v != 0 ? spEncrypted : spUnknownEncryption;
  uint32_t p = 0;
  if (TPDFObject* po = resolve(dict->FindValueByKeyName("P", false)); po && po->IsNumeric()) {
    double d = static_cast<TPDFNumeric*>(po)->AsDouble();
    // P occurs signed and unsigned: -3904 and 4294963392 both become 0xFFFFF0C0.
    p = d >= 0 ? uint32_t(static_cast<TPDFNumeric*>(po)->AsInt64()) : uint32_t(int32_t(static_cast<TPDFNumeric*>(po)->AsInt64()));
  }
  parm.P = p;
  if (nameOf(dict, "Filter") != "Standard") return;
  auto take = [&] {
    parm.R = r;
    parm.V = v;
    parm.O = stringOf("O");
    parm.U = stringOf("U");
    accepted = true;
  };
  // A missing "Length" counts as 0, which the strength rules read as a 128-bit key
  // (what writers that drop the entry actually used).
  int32_t length = intOf(dict, "Length", 0);
  if ((v == 1 || v == 2) && (r == 2 || r == 3)) {
    take();
    // V 1 with R 2 means 40 bits whatever Length says; the other combinations use the entry.
    parm.Length = (v == 2 || (v == 1 && r == 3)) ? length : 40;
    parm.Algorithm = TRevadIZOAlgorithm::eaRC4;
    return;
  }
  if (!((v == 4 && r == 4) || (v == 5 && (r == 5 || r == 6)))) return;
  // Strings and streams must both go through the filter named StdCF, as this class applies one
  // method to everything.
  if (nameOf(dict, "StrF") != "StdCF" || nameOf(dict, "StmF") != "StdCF") return;
  TPDFObject* cfObj = resolve(dict->FindValueByKeyName("CF", false));
  TPDFDictionary* cf = cfObj ? cfObj->AsDictionary() : nullptr;
  TPDFObject* stdObj = cf ? resolve(cf->FindValueByKeyName("StdCF", false)) : nullptr;
  TPDFDictionary* stdcf = stdObj ? stdObj->AsDictionary() : nullptr;
  if (!stdcf) return;
  std::string cfm = nameOf(stdcf, "CFM");
  if (v == 4) {
    TPDFObject* em = resolve(dict->FindValueByKeyName("EncryptMetadata", false));
    // Just an explicit false leaves metadata in clear; a missing or wrongly typed entry counts as
    // true.
    parm.EncryptMetadata = !(em && em->IsBoolean() && !static_cast<TPDFBoolean*>(em)->FValue);
    if (cfm == "AESV2") {
      take();
      parm.Length = intOf(stdcf, "Length", 128);
      parm.Algorithm = TRevadIZOAlgorithm::eaAES;
    } else if (cfm == "V2") {
      take();
      parm.Length = intOf(stdcf, "Length", 40);
      parm.Algorithm = TRevadIZOAlgorithm::eaRC4;
    }
    return;
  }
  if (cfm != "AESV3") return;
  take();
  parm.OE = stringOf("OE");
  parm.UE = stringOf("UE");
  parm.Perms = stringOf("Perms");
  parm.Length = intOf(stdcf, "Length", 32);
  // Some files give this length in bits. DeriveStrength recognises AES-256 by 32, so 256 is
  // converted to bytes.
  if (parm.Length == 256) parm.Length = 32;
  parm.Algorithm = TRevadIZOAlgorithm::eaAES;
}

// A passing password leaves its key in EncryptionKey but not in IndObjEncKey, so this does not
// make objects readable under RC4 or AES-128; SetPassword does.
bool TRevadIZOInfo::CheckPassword(std::u16string_view password) {
  return FCrypt->IsUserPassword(password) || FCrypt->IsOwnerPassword(password);
}

bool TRevadIZOInfo::SetPassword(std::u16string_view password) { return FCrypt->SetPassword(password); }

// Makes new keys, enters the reference and a larger Size in the trailer, and returns the
// dictionary for the caller to write as object `newObjNum`. That object must be written in clear,
// as its O and U are needed before a key exists.
TPDFDictionary* TRevadIZOInfo::Encrypt(std::string_view ownerPassword, std::string_view userPassword,
                                       TRevadIZOEncryptionStrength strength, uint8_t perm, uint8_t extraPerm,
                                       int32_t newObjNum) {
  TRevadIZOCrypt& c = *FCrypt;
  c.SetupEncryption(ownerPassword, userPassword, strength, perm, extraPerm);
  TPDFStructure& s = *FReader.FStructure;
  TPDFDictionary* trailer = FReader.FTrailerDict;
  trailer->Add("Encrypt", s.NewIndirectRef(newObjNum, 0));
  // With Size 10 and new number 10, Size becomes 11. Without the entry, counting starts from the
  // new number, with the same result.
  int64_t size = NumberOf(trailer->FindValueByKeyName("Size", false), newObjNum);
  trailer->Add("Size", s.NewNumeric(double(size + 1)));
  TPDFDictionary* d = s.NewDictionary();
  d->Add("Filter", s.NewName("Standard"));
  bool aes256 = c.IsAES256();
  // V and R have to agree with what SetupEncryption used for the keys, or readers would derive
  // different ones.
  switch (strength) {
    case ssStd:
      d->Add("V", s.NewNumeric(1));
      d->Add("R", s.NewNumeric(2));
      break;
    case ssAES128Bit:
    case ssAES256Bit:
    case ssAES256BitAcroX: {
      d->Add("V", s.NewNumeric(aes256 ? 5 : 4));
      d->Add("R", s.NewNumeric(strength == ssAES128Bit ? 4 : strength == ssAES256Bit ? 5 : 6));
      // In bits here, but in bytes in the crypt filter below: 256 and 32, or 128 and 16.
      d->Add("Length", s.NewNumeric(aes256 ? 256 : 128));
      d->Add("StrF", s.NewName("StdCF"));
      d->Add("StmF", s.NewName("StdCF"));
      TPDFDictionary* stdcf = s.NewDictionary();
      stdcf->Add("AuthEvent", s.NewName("DocOpen"));
      stdcf->Add("Length", s.NewNumeric(aes256 ? 32 : 16));
      stdcf->Add("CFM", s.NewName(aes256 ? "AESV3" : "AESV2"));
      TPDFDictionary* cf = s.NewDictionary();
      cf->Add("StdCF", stdcf);
      d->Add("CF", cf);
      break;
    }
    // ss128Bit and ssVariable both end up here with 128 bits, as in SetupEncryption.
    default:
      d->Add("V", s.NewNumeric(2));
      d->Add("R", s.NewNumeric(3));
      d->Add("Length", s.NewNumeric(128));
      break;
  }
  d->Add("O", s.NewString(c.OwnerKey, smHex));
  d->Add("U", s.NewString(c.UserKey, smHex));
  if (aes256) {
    d->Add("OE", s.NewString(c.OwnerEncKey, smHex));
    d->Add("UE", s.NewString(c.UserEncKey, smHex));
    d->Add("Perms", s.NewString(c.PermsKey, smHex));
  }
  // Written as a signed number: 0xFFFFF0C0 appears as -3904.
  d->Add("P", s.NewNumeric(double(int32_t(c.PermKey))));
  return d;
}

// ======================================================================= writer

TRevadIZOWriter::TRevadIZOWriter(std::ostream& out) : FOut(out) {}

// The position moves on only after a successful write. Output sent to the stream past this method
// would make later offsets wrong.
void TRevadIZOWriter::Put(std::string_view bytes) {
  if (bytes.empty()) return;
  FOut.write(bytes.data(), std::streamsize(bytes.size()));
  if (!FOut) throw std::runtime_error("write error");
  FPosition += int64_t(bytes.size());
}

void TRevadIZOWriter::New(std::string_view version) {
  FScratch.assign("%PDF-");
  FScratch.append(version);
  // The comment line with four bytes above 127 is the usual sign to other programs that a PDF
  // holds binary data.
  FScratch.append("\n%\xE2\xE3\xCF\xD3\n");
  Put(FScratch);
}

void TRevadIZOWriter::BeginObject(int32_t objNum, int32_t genNum) {
  TRevadIZOWrittenObject w;
  w.ObjNum = objNum;
  w.GenNum = genNum;
  // Taken before the header is written, so the offset points at the object number. FScratch is
  // overwritten below, so callers fill it after this call.
  w.Offset = FPosition;
  FObjects.push_back(w);
  FScratch = std::to_string(objNum);
  FScratch += ' ';
  FScratch += std::to_string(genNum);
  FScratch += " obj\n";
  Put(FScratch);
}

// Puts "endobj" on a line of its own and completes the record BeginObject opened; Length covers
// the object from its number through this line.
void TRevadIZOWriter::EndObject(bool endsWithLineFeed) {
  Put(endsWithLineFeed ? "endobj\n" : "\nendobj\n");
  FObjects.back().Length = FPosition - FObjects.back().Offset;
}

// The object goes out as it is. A stream's dictionary must already hold the Length that fits its
// data.
void TRevadIZOWriter::AddObject(int32_t objNum, int32_t genNum, const TPDFObject& obj) {
  BeginObject(objNum, genNum);
  if (obj.IsStream()) {
    const TPDFStream& stream = static_cast<const TPDFStream&>(obj);
    FScratch.clear();
    stream.Dictionary()->OutputTo(FScratch);
    FScratch += "stream\n";
    Put(FScratch);
    Put(stream.Stream());
    Put("\nendstream");
    EndObject(false);
    return;
  }
  // BeginObject left the object header in the buffer.
  FScratch.clear();
  obj.OutputTo(FScratch);
  Put(FScratch);
  EndObject(!FScratch.empty() && FScratch.back() == '\n');
}

// `text` is the body alone; the "obj" and "endobj" lines are added around it.
void TRevadIZOWriter::AddObjectText(int32_t objNum, int32_t genNum, std::string_view text) {
  BeginObject(objNum, genNum);
  Put(text);
  EndObject(!text.empty() && text.back() == '\n');
}

// Counts towards later offsets but makes no table entry.
void TRevadIZOWriter::AddRaw(std::string_view bytes) { Put(bytes); }

// `offset` is added to each position, for output that follows other bytes: with 1,000 bytes before
// it, an object at 15 is listed at 1015. A negative `previousXRefPos` writes no Prev. Answers
// where the table starts.
int64_t TRevadIZOWriter::AddTrailer(TPDFDictionary& trailerDict, int64_t offset, bool addFree,
                                    int64_t previousXRefPos) {
  int64_t xrefPos = FPosition + offset;
  std::vector<TRevadIZOWrittenObject> sorted = FObjects;
  // A stable sort keeps writes of the same number in their order, so the last of equals is the
  // newest.
  std::stable_sort(sorted.begin(), sorted.end(),
                   [](const TRevadIZOWrittenObject& a, const TRevadIZOWrittenObject& b) { return a.ObjNum < b.ObjNum; });
  // The newest write of a number wins.
  std::vector<TRevadIZOWrittenObject> entries;
  entries.reserve(sorted.size() + 1);
  TRevadIZOWrittenObject zero;
  // Entry 0 is the head of the free list and is put in without having been written as an object.
  zero.ObjNum = 0;
  zero.GenNum = 65535;
  zero.Offset = -1;
  entries.push_back(zero);
  for (const TRevadIZOWrittenObject& w : sorted) {
    if (w.ObjNum <= 0) continue;
    if (entries.back().ObjNum == w.ObjNum) {
      entries.back() = w;
      continue;
    }
    // Fills the gaps with free entries, which makes the table one unbroken run. Without this,
    // skipped numbers stay unmentioned, as an update that leaves older objects in force needs.
    if (addFree) {
      for (int32_t n = entries.back().ObjNum + 1; n < w.ObjNum; ++n) {
        TRevadIZOWrittenObject f;
        f.ObjNum = n;
        f.GenNum = 0;
        f.Offset = -1;
        entries.push_back(f);
      }
    }
    entries.push_back(w);
  }
  std::string out = "xref\n";
  char line[32];
  for (size_t i = 0; i < entries.size();) {
    // Each run of consecutive numbers becomes one subsection. Objects 1, 2 and 5 give "0 3" and "5
    // 1", or a single "0 6" when the gaps were filled.
    size_t j = i + 1;
    while (j < entries.size() && entries[j].ObjNum == entries[j - 1].ObjNum + 1) ++j;
    out += std::to_string(entries[i].ObjNum);
    out += ' ';
    out += std::to_string(j - i);
    out += '\n';
    for (size_t k = i; k < j; ++k) {
      const TRevadIZOWrittenObject& e = entries[k];
      // An offset of -1 marks a free entry.
      if (e.Offset < 0) {
        std::snprintf(line, sizeof line, "%010d %05d f \n", 0, e.GenNum);
      } else {
        std::snprintf(line, sizeof line, "%010lld %05d n \n", static_cast<long long>(e.Offset + offset), e.GenNum);
      }
      // The format wants exactly 20 bytes: 10 digits, blank, 5 digits, blank, type, blank and LF.
      out.append(line, 20);
    }
    // Long tables go out in pieces. The table's position was taken before the first piece.
    if (out.size() > (1u << 20)) {
      Put(out);
      out.clear();
    }
    i = j;
  }
  if (previousXRefPos >= 0) trailerDict.Add("Prev", trailerDict.FOwner->NewNumeric(double(previousXRefPos)));
  out += "trailer\n";
  trailerDict.OutputTo(out);
  if (out.back() != '\n') out += '\n';
  out += "startxref\n";
  out += std::to_string(xrefPos);
  out += "\n%%EOF\n";
  Put(out);
  // Flushing brings out errors of buffered writes here, where they can still be thrown.
  FOut.flush();
  if (!FOut) throw std::runtime_error("write error");
  return xrefPos;
}

}  // namespace tessaly
