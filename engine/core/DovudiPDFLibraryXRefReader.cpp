#include "core/DovudiPDFLibraryXRefReader.h"

#include <algorithm>
#include <unordered_map>

#include "core/DovudiPDFLibraryFilterPipeline.h"
#include "core/DovudiPDFLibraryObjectText.h"

namespace tessaly {

namespace {

bool IsDigitByte(char c) { return c >= '0' && c <= '9'; }
bool IsWhite(char c) { return IsPDFWhiteSpace(static_cast<unsigned char>(c)); }

// A missing or non-numeric value gives the fallback, so callers choose what absence means: 0 for
// Prev ends the chain, -1 for Size rejects the stream.
int64_t NumberOf(TPDFObject* obj, int64_t fallback) {
  return obj && obj->IsNumeric() ? static_cast<TPDFNumeric*>(obj)->AsInt64() : fallback;
}

// Digits at the start of `text` (after blanks), or -1.
int64_t LeadingNumber(std::string_view text) {
  size_t p = 0;
  while (p < text.size() && (text[p] == ' ' || text[p] == '\t' || text[p] == 0)) ++p;
  // -1 tells "no digits" apart from a real 0; the first digit switches v to 0 before it is added.
  int64_t v = -1;
  while (p < text.size() && IsDigitByte(text[p])) {
    if (v < 0) v = 0;
    // Once v reaches 2^56 further digits are passed over without being added, so v stays below
    // about 7.3e17 and cannot overflow however long the digit run is.
    if (v < (int64_t(1) << 56)) v = v * 10 + (text[p] - '0');
    ++p;
  }
  return v;
}

// Bytes read at once while parsing a trailer or a stream dictionary.
constexpr size_t kDictWindow = 64 * 1024;
// A dictionary longer than that (a huge Index array) is read again up to this size.
constexpr size_t kLargeDictWindow = 16 * 1024 * 1024;
// How far after a table the "trailer" keyword is looked for.
constexpr int64_t kTrailerSearch = 1024 * 1024;
// Blocks of the rebuild scan.
constexpr size_t kScanBlock = 1024 * 1024;
// White space skipped where a section's position points before the section.
constexpr size_t kSectionPadding = 256;

}  // namespace

// ---------------------------------------------------------------- the table

const TPDFXRefEntry* TPDFCrossReference::Find(int32_t objNum) const {
  // Binary search, so Entries must be sorted by ObjNum. The pointer returned goes stale as soon as
  // Entries is changed or replaced.
  auto it = std::lower_bound(Entries.begin(), Entries.end(), objNum,
                             [](const TPDFXRefEntry& e, int32_t n) { return e.ObjNum < n; });
  return it != Entries.end() && it->ObjNum == objNum ? &*it : nullptr;
}

// Free entries at the top do not count: with 8 in use and 9 and 10 free the answer is 8. It is 0
// when nothing is usable.
int32_t TPDFCrossReference::HighestNumber() const {
  for (auto it = Entries.rbegin(); it != Entries.rend(); ++it)
    if (it->Type != 'f') return it->ObjNum;
  return 0;
}

size_t TPDFCrossReference::CountUsable() const {
  return size_t(std::count_if(Entries.begin(), Entries.end(),
                              [](const TPDFXRefEntry& e) { return e.Type != 'f'; }));
}

// ---------------------------------------------------------------- one reading pass

// The state of reading one chain: entries by number (newest first wins), the
// positions already read (a Prev loop ends the chain), and the offset shift.
struct TPDFXRefReader::Pass {
  explicit Pass(TPDFCrossReference& xref) : Xref(xref) {}
  TPDFCrossReference& Xref;
  int64_t Shift = 0;
  // Upper bound on distinct object numbers, set by ReadChain from the file size, so that a small
  // file cannot claim a huge table.
  int64_t MaxEntries = 0;
  std::unordered_map<int32_t, TPDFXRefEntry> ByNumber;
  std::vector<int64_t> Chain;

  void Store(int64_t objNum, char type, int64_t offsetOrStream, int64_t gen, int64_t index,
             int32_t maxNumber) {
    if (objNum < 0 || objNum > maxNumber) return;
    auto it = ByNumber.find(int32_t(objNum));
    if (it != ByNumber.end()) {
      // The newest section read first wins. A free entry hides nothing: an object
      // an older section still locates stays readable, as other readers keep it.
      if (it->second.Type != 'f' || type == 'f') return;
    } else if (int64_t(ByNumber.size()) >= MaxEntries) {
      return;  // more entries than the file can hold objects
    }
    TPDFXRefEntry e;
    e.ObjNum = int32_t(objNum);
    e.Type = type;
    if (type == 'c') {
      e.ObjStmNum = int32_t(std::clamp<int64_t>(offsetOrStream, 0, maxNumber));
      e.Index = int32_t(std::clamp<int64_t>(index, 0, INT32_MAX));
    } else {
      e.GenNum = int32_t(std::clamp<int64_t>(gen, 0, 65535));
      e.Offset = type == 'n' ? offsetOrStream + Shift : 0;
    }
    ByNumber[e.ObjNum] = e;
  }
};

TPDFXRefReader::TPDFXRefReader(TPDFByteSource& source, TPDFStructure& arena,
                               const TPDFLimits& limits, std::function<void(std::string)> warn)
    : FSource(source), FArena(arena), FLimits(limits), FWarn(std::move(warn)) {}

void TPDFXRefReader::Warn(std::string message) {
  if (FWarn) FWarn(std::move(message));
}

bool TPDFXRefReader::ReadHeader(TPDFCrossReference& xref) {
  std::string head(FSource.Read(0, size_t(kHeaderSearch)));
  auto versionAt = [&](size_t start) {
    std::string_view raw = std::string_view(head).substr(std::min(start, head.size()), 16);
    size_t n = 0, dots = 0, digits = 0;
    while (n < raw.size() && (IsDigitByte(raw[n]) || raw[n] == '.')) {
      raw[n] == '.' ? ++dots : ++digits;
      ++n;
    }
    if (digits == 0 || dots > 1) return false;
    xref.Version.assign(raw.substr(0, n));
    // "%PDF-1." or "%PDF-1" is written back as a version readers accept.
    if (dots == 0)
      xref.Version += ".0";
    else if (xref.Version.back() == '.')
      xref.Version += '0';
    return true;
  };
  for (size_t pdf = head.find("%PDF-"); pdf != std::string::npos;
       pdf = head.find("%PDF-", pdf + 1)) {
    if (versionAt(pdf + 5)) {
      xref.HeaderPosition = int64_t(pdf);
      return true;
    }
  }
  size_t ps = head.find("%!PS-Adobe-");
  if (ps != std::string::npos) {
    size_t marker = std::string_view(head).substr(ps + 11, 20).find("PDF-");
    if (marker != std::string_view::npos && versionAt(ps + 11 + marker + 4)) {
      xref.HeaderPosition = int64_t(ps);
      return true;
    }
  }
  // Longer leading junk (mail headers, a wrapper's bytes): the first header anywhere.
  for (int64_t at = FSource.Find("%PDF-", 1, FSource.Size()); at >= 0;
       at = FSource.Find("%PDF-", at + 1, FSource.Size())) {
    head.assign(FSource.Read(at, 32));
    if (versionAt(5)) {
      xref.HeaderPosition = at;
      return true;
    }
  }
  return false;
}

int64_t TPDFXRefReader::FindStartXRef() {
  const int64_t size = FSource.Size();
  int64_t endMarker;
  std::string tail(FSource.Read(std::max<int64_t>(0, size - 10), 10));
  size_t e = tail.find("%%E");
  if (e != std::string::npos && tail.compare(e, 5, "%%EOF") != 0) {
    endMarker = FSource.FindBackward("%%E", size);  // a cut-off marker at the very end
  } else {
    endMarker = FSource.FindBackward("%%EOF", size);
  }
  if (endMarker < 0) endMarker = size;
  int64_t start = FSource.FindBackward("startxref", endMarker);
  if (start < 0) return 0;
  std::string between(
      FSource.Read(start + 9, size_t(std::clamp<int64_t>(endMarker - start - 9, 0, 256))));
  // The first non-blank line after the keyword; comments do not count.
  int64_t position = 0;
  size_t lineStart = 0;
  bool any = false;
  while (lineStart <= between.size()) {
    size_t lineEnd = between.find_first_of("\r\n", lineStart);
    if (lineEnd == std::string::npos) lineEnd = between.size();
    std::string_view line = std::string_view(between).substr(lineStart, lineEnd - lineStart);
    size_t comment = line.find('%');
    if (comment != std::string_view::npos) line = line.substr(0, comment);
    bool blank = line.find_first_not_of(std::string_view(" \t\0\f", 4)) == std::string_view::npos;
    if (!blank || !any) {
      position = std::max<int64_t>(LeadingNumber(line), 0);
      any = true;
      if (!blank) break;
    }
    if (lineEnd == between.size()) break;
    lineStart = lineEnd + 1;
  }
  return position;
}

bool TPDFXRefReader::ReadSections(TPDFCrossReference& xref) {
  int64_t start = FindStartXRef();
  xref.StartXRef = start;
  bool ok = start > 0 && ReadChain(xref, 0);
  if (xref.HeaderPosition > 0) {
    // Bytes before the header: the file's offsets may count from the header instead.
    TPDFCrossReference shifted;
    shifted.HeaderPosition = xref.HeaderPosition;
    shifted.Version = xref.Version;
    shifted.StartXRef = start + xref.HeaderPosition;
    bool shiftedOk = start >= 0 && ReadChain(shifted, xref.HeaderPosition);
    if (shiftedOk && (!ok || ScoreOffsets(shifted) > ScoreOffsets(xref))) {
      for (TPDFDictionary* t : xref.Trailers) t->Release();
      xref = std::move(shifted);
      ok = true;
    } else {
      for (TPDFDictionary* t : shifted.Trailers) t->Release();
    }
  }
  if (!ok) return false;
  FixOffByOne(xref);
  RelocateMisplaced(xref);
  // Tables whose offsets are all zero are as good as none.
  size_t plain = 0, zero = 0;
  for (const TPDFXRefEntry& e : xref.Entries) {
    if (!e.InUse()) continue;
    ++plain;
    if (e.Offset == xref.Shift) ++zero;
  }
  if (plain > 5 && zero == plain) return false;
  return xref.CountUsable() > 0 && !xref.Trailers.empty();
}

void TPDFXRefReader::RelocateMisplaced(TPDFCrossReference& xref) {
  // Entries in file order, checked through windows of the file, so that a sound table
  // costs one read per window holding entries.
  std::vector<TPDFXRefEntry*> byOffset;
  for (TPDFXRefEntry& e : xref.Entries)
    if (e.InUse()) byOffset.push_back(&e);
  std::sort(byOffset.begin(), byOffset.end(),
            [](const TPDFXRefEntry* a, const TPDFXRefEntry* b) { return a->Offset < b->Offset; });
  constexpr int64_t kWindow = 1 << 20;
  std::vector<TPDFXRefEntry*> misplaced;
  int64_t windowStart = -1;
  std::string_view window;
  for (TPDFXRefEntry* e : byOffset) {
    const int64_t from = std::max<int64_t>(0, e->Offset - 8);
    if (windowStart < 0 || from < windowStart ||
        from + int64_t(kObjectHeaderWindow) > windowStart + int64_t(window.size())) {
      windowStart = from;
      window = FSource.Read(windowStart, size_t(kWindow));
    }
    if (e->Offset < 0 || e->Offset >= FSource.Size() ||
        !FindObjectHeader(window, size_t(e->Offset - windowStart), e->ObjNum, e->GenNum).Ok)
      misplaced.push_back(e);
  }
  if (misplaced.empty()) return;
  // The table names objects where there are none (a table that is otherwise sound): the
  // scan of the whole file says where they are, and its answer replaces those entries.
  const std::unordered_map<int32_t, TPDFXRefEntry> found = ScanObjects();
  size_t moved = 0;
  for (TPDFXRefEntry* e : misplaced) {
    auto it = found.find(e->ObjNum);
    if (it == found.end()) continue;
    e->Offset = it->second.Offset;
    e->GenNum = it->second.GenNum;
    ++moved;
  }
  // The table stays the file's own (signing may still update it): only the entries that
  // led nowhere were changed.
  if (moved == 0) return;
  Warn(std::to_string(moved) +
       " cross-reference entries pointed where their objects are not; located by scanning");
}

// How many of the first in-use entries point at their own object header.
int TPDFXRefReader::ScoreOffsets(const TPDFCrossReference& xref) {
  int score = 0, tried = 0;
  for (const TPDFXRefEntry& e : xref.Entries) {
    if (!e.InUse()) continue;
    // A sample of 16 entries is enough to tell two readings apart and keeps the number of file
    // reads small, whatever the size of the table.
    if (++tried > 16) break;
    std::string text(FSource.Read(e.Offset, 64));
    TPDFObjectHeader h = MatchObjectHeader(text, 0);
    if (h.Ok && h.ObjNum == e.ObjNum) ++score;
  }
  return score;
}

// Walks from StartXRef to ever older sections. The newest is read first, which is what lets Store
// keep the first entry it sees. A failure part way still passes on the entries and trailers
// collected so far, together with the answer false.
bool TPDFXRefReader::ReadChain(TPDFCrossReference& xref, int64_t shift) {
  Pass pass(xref);
  pass.Shift = shift;
  pass.MaxEntries = FLimits.MaxXRefEntriesFor(FSource.Size());
  xref.Shift = shift;
  bool ok = true;
  int64_t position = xref.StartXRef;
  while (position > 0) {
    // Chain holds positions as they were requested, before any padding is skipped, so a repeated
    // Prev value is recognised exactly.
    if (std::find(pass.Chain.begin(), pass.Chain.end(), position) != pass.Chain.end()) {
      Warn("cross-reference sections form a loop");
      ok = false;
      break;
    }
    int64_t prev = 0;
    if (!ReadSection(pass, position, prev)) {
      ok = false;
      break;
    }
    // Prev counts from the same origin as the other offsets of the file and needs the shift too. A
    // missing, zero or negative Prev ends the walk normally.
    position = prev > 0 ? prev + shift : 0;
  }
  xref.Entries.clear();
  xref.Entries.reserve(pass.ByNumber.size());
  for (auto& [number, entry] : pass.ByNumber) xref.Entries.push_back(entry);
  // The map has no order, and Find needs the entries ascending by number.
  std::sort(xref.Entries.begin(), xref.Entries.end(),
            [](const TPDFXRefEntry& a, const TPDFXRefEntry& b) { return a.ObjNum < b.ObjNum; });
  return ok;
}

// Decides between a table and a stream by which keyword appears near pos, and sets prev to the
// older section's unshifted position. The position is recorded before anything can fail, so even a
// bad section is not tried twice.
bool TPDFXRefReader::ReadSection(Pass& pass, int64_t pos, int64_t& prev) {
  pass.Chain.push_back(pos);
  pass.Xref.SectionPositions.push_back(pos);
  if (pos < 0 || pos >= FSource.Size()) return false;
  // Writers that pad before a section sometimes point at the padding; the section is the
  // first thing after it.
  const std::string_view ahead = FSource.Read(pos, kSectionPadding);
  size_t padding = 0;
  while (padding < ahead.size() && IsWhite(ahead[padding])) ++padding;
  // When all the bytes looked at are white space the position is left alone.
  if (padding < ahead.size()) pos += int64_t(padding);
  // Starting 10 bytes early accepts a position that is slightly too far. With "xref" at 500 and a
  // stated 503 the window begins at 493, finds the keyword at 7, and the table is read from 504.
  int64_t from = std::max<int64_t>(0, pos - 10);
  std::string window(FSource.Read(from, 40));
  size_t xrefAt = std::string::npos;
  for (size_t p = window.find("xref"); p != std::string::npos; p = window.find("xref", p + 1)) {
    if (p > 0 && window[p - 1] == 't') continue;  // the end of "startxref"
    xrefAt = p;
    break;
  }
  // The leading space keeps the "endobj" of a preceding object from being taken for an object
  // header.
  size_t obj = window.find(" obj");
  // The position was added above, so a count of one means the first section of the chain. The
  // stream of a hybrid table comes second or later and does not set the flag.
  const bool newest = pass.Xref.SectionPositions.size() == 1;
  if (xrefAt == std::string::npos && obj != std::string::npos) {
    if (newest) pass.Xref.NewestIsStream = true;
    return ReadStream(pass, from + int64_t(obj) + 4, prev);
  }
  if (xrefAt != std::string::npos && (obj == std::string::npos || obj > xrefAt))
    return ReadTable(pass, from + int64_t(xrefAt) + 4, prev);
  return false;
}

bool TPDFXRefReader::ReadTable(Pass& pass, int64_t pos, int64_t& prev) {
  const int64_t size = FSource.Size();
  const int32_t maxNumber = FLimits.MaxObjectNumber;
  int64_t p = pos;
  // A comment inside the table (of any length) is skipped, as white space is: the
  // entries after it belong to the table all the same.
  auto skipComments = [&]() {
    for (;;) {
      std::string_view ahead = FSource.Read(p, 64);
      size_t k = 0;
      while (k < ahead.size() && IsWhite(ahead[k])) ++k;
      if (k >= ahead.size() || ahead[k] != '%') {
        p += int64_t(k);
        return;
      }
      const int64_t comment = p + int64_t(k);
      const int64_t lf = FSource.Find("\n", comment, size);
      const int64_t cr = FSource.Find("\r", comment, lf < 0 ? size : lf);
      const int64_t end = cr >= 0 ? cr : lf;
      if (end < 0) {
        p = size;
        return;
      }
      p = end;
    }
  };
  for (;;) {
    skipComments();
    std::string head(FSource.Read(p, 64));
    if (head.empty() || head.substr(0, 20).find("trailer") != std::string::npos) break;
    size_t q = 0;
    while (q < head.size() && !IsDigitByte(head[q])) ++q;
    int64_t first = LeadingNumber(std::string_view(head).substr(std::min(q, head.size())));
    while (q < head.size() && IsDigitByte(head[q])) ++q;
    while (q < head.size() && !IsDigitByte(head[q])) ++q;
    int64_t count = LeadingNumber(std::string_view(head).substr(std::min(q, head.size())));
    while (q < head.size() && IsDigitByte(head[q])) ++q;
    while (q < head.size() && !IsDigitByte(head[q])) ++q;
    if (first < 0 || count <= 0 || q >= head.size()) break;
    p += int64_t(q);
    // Every entry takes at least 18 bytes: a count the file cannot hold is damage.
    if (count > (size - p) / 18 + 1) return false;
    std::string_view entry = FSource.Read(p, 20);
    if (first == 1 && entry.size() >= 18 && LeadingNumber(entry.substr(0, 10)) == 0 &&
        LeadingNumber(entry.substr(11, 5)) == 65535)
      first = 0;  // a subsection numbered from 1 instead of 0
    for (int64_t i = 0; i < count; ++i) {
      entry = FSource.Read(p, 20);
      if (entry.size() < 18) break;
      int64_t offset = LeadingNumber(entry.substr(0, 10));
      int64_t gen = LeadingNumber(entry.substr(11, 5));
      char type = entry[17];
      if (offset >= 0 && gen >= 0 && (type == 'n' || type == 'f'))
        pass.Store(first + i, type, offset, gen, 0, maxNumber);
      p += 18;
      // Line ends of any length (some writers pad entries with blanks) up to the next entry.
      for (;;) {
        std::string_view rest = FSource.Read(p, 64);
        size_t k = 0;
        while (k < rest.size() && (rest[k] == '\r' || rest[k] == '\n' || rest[k] == ' ')) ++k;
        p += int64_t(k);
        if (k < rest.size() || rest.empty()) break;
      }
      if (FSource.Read(p, 1) == "%") skipComments();
    }
  }
  int64_t trailer = FSource.Find("trailer", p, p + kTrailerSearch);
  if (trailer < 0) return false;
  int64_t open = FSource.Find("<<", trailer + 7, trailer + 7 + 10240);
  if (open < 0) return false;
  size_t consumed = 0;
  TPDFDictionary* dict = ParseDictionaryAt(open, FArena, consumed);
  if (!dict) return false;
  dict->Hold();
  pass.Xref.Trailers.push_back(dict);
  prev = NumberOf(dict->FindValueByKeyName("Prev", false), 0);
  if (TPDFObject* xrefStm = dict->FindValueByKeyName("XRefStm", false);
      xrefStm && xrefStm->IsNumeric()) {
    // A hybrid file: the stream's entries complete this table's.
    pass.Xref.Hybrid = true;
    int64_t streamPos = NumberOf(xrefStm, 0) + pass.Shift;
    if (std::find(pass.Chain.begin(), pass.Chain.end(), streamPos) == pass.Chain.end()) {
      size_t trailersBefore = pass.Xref.Trailers.size();
      int64_t ignored = 0;
      ReadSection(pass, streamPos, ignored);  // its outcome does not matter
      // The stream's dictionary is not a trailer of its own.
      while (pass.Xref.Trailers.size() > trailersBefore) {
        TPDFDictionary* extra = pass.Xref.Trailers.back();
        pass.Xref.Trailers.pop_back();
        extra->Release();
        FArena.PurgeTree(extra);
      }
    }
  }
  return true;
}

bool TPDFXRefReader::ReadStream(Pass& pass, int64_t pos, int64_t& prev) {
  pass.Xref.HasXRefStream = true;
  int64_t dictStart = FSource.Find("<<", pos, pos + 1024);
  if (dictStart < 0) return false;
  TPDFStructure scratch(FLimits);
  size_t consumed = 0;
  TPDFDictionary* dict = ParseDictionaryAt(dictStart, scratch, consumed);
  if (!dict || dict->DictType() != "XRef") return false;
  // The stream's own number, from the header before it.
  int32_t ownNumber = -1;
  {
    int64_t hs = std::max<int64_t>(0, pos - 24);
    std::string head(FSource.Read(hs, size_t(pos - hs)));
    size_t objPos = head.rfind("obj");
    if (objPos != std::string::npos) {
      size_t p = objPos;
      while (p > 0 && IsWhite(head[p - 1])) --p;
      while (p > 0 && IsDigitByte(head[p - 1])) --p;  // generation
      while (p > 0 && IsWhite(head[p - 1])) --p;
      size_t numEnd = p;
      while (p > 0 && IsDigitByte(head[p - 1])) --p;
      if (p < numEnd)
        ownNumber =
            int32_t(std::min<int64_t>(LeadingNumber(head.substr(p, numEnd - p)), INT32_MAX));
    }
  }
  int64_t sizeValue = NumberOf(dict->FindValueByKeyName("Size", false), -1);
  if (sizeValue < 0) return false;
  std::vector<std::pair<int64_t, int64_t>> ranges;
  if (TPDFObject* index = dict->FindValueByKeyName("Index", false); index && index->IsArray()) {
    TPDFArray* a = static_cast<TPDFArray*>(index);
    for (size_t i = 0; i + 1 < a->Count(); i += 2)
      ranges.emplace_back(NumberOf(a->Item(i), 0), NumberOf(a->Item(i + 1), 0));
  } else {
    ranges.emplace_back(0, sizeValue);
  }
  prev = NumberOf(dict->FindValueByKeyName("Prev", false), 0);
  int widths[3] = {0, 0, 0};
  TPDFObject* w = dict->FindValueByKeyName("W", false);
  if (!w || !w->IsArray() || static_cast<TPDFArray*>(w)->Count() < 3) return false;
  for (int k = 0; k < 3; ++k)
    widths[k] =
        int(std::clamp<int64_t>(NumberOf(static_cast<TPDFArray*>(w)->Item(size_t(k)), 0), 0, 8));

  // The data, by the same rule as every other stream, within the stream's own extent.
  int64_t declared = NumberOf(dict->FindValueByKeyName("Length", false), -1);
  // A /Length beyond the file says nothing more than "to the end of the file".
  int64_t extent = int64_t(consumed) + 1024 + std::clamp<int64_t>(declared, 0, FSource.Size());
  if (declared < 0) extent += int64_t(kDictWindow);
  std::string body(
      FSource.Read(dictStart, size_t(std::min<int64_t>(extent, FSource.Size() - dictStart))));
  TPDFStreamSpan span;
  if (!FindStreamSpan(body, consumed, declared, span)) return false;
  int64_t dataStart = dictStart + int64_t(span.Start);
  TPDFStream* stream = scratch.NewStream();
  stream->SetDict(dict);
  stream->FStream.assign(std::string_view(body).substr(span.Start, span.Length));
  body.clear();
  body.shrink_to_fit();
  TIndObjLookupEvent none = [](int32_t, int32_t) -> TPDFObject* { return nullptr; };
  std::string data = DecodeStreamData(*stream, &none);

  const size_t entrySize = size_t(widths[0] + widths[1] + widths[2]);
  const int32_t maxNumber = FLimits.MaxObjectNumber;
  size_t at = 0;
  auto field = [&](int width, int64_t fallback) -> int64_t {
    if (width == 0) return fallback;
    uint64_t v = 0;
    for (int k = 0; k < width; ++k) v = (v << 8) | static_cast<unsigned char>(data[at + size_t(k)]);
    at += size_t(width);
    return int64_t(v & 0x7FFFFFFFFFFFFFFFull);
  };
  auto startsWithNumber = [&](int64_t offset, int32_t number) {
    std::string digits = std::to_string(number);
    return FSource.Read(offset, digits.size()) == digits;
  };
  for (auto [first, count] : ranges) {
    if (first < 0 || count < 0) continue;
    for (int64_t i = 0; i < count; ++i) {
      if (entrySize == 0 || at + entrySize > data.size()) break;
      int64_t type = field(widths[0], 1);
      int64_t f2 = field(widths[1], 0);
      int64_t f3 = field(widths[2], 0);
      int64_t objNum = first + i;
      if (objNum > maxNumber) break;
      if (type == 0) {
        pass.Store(objNum, 'f', 0, f3, 0, maxNumber);
      } else if (type == 1) {
        // Some writers give the stream's own entry its number instead of its offset.
        if (objNum == ownNumber && f2 == ownNumber && !startsWithNumber(f2 + pass.Shift, ownNumber))
          f2 = dataStart - pass.Shift;
        pass.Store(objNum, 'n', f2, f3, 0, maxNumber);
      } else if (type == 2) {
        pass.Store(objNum, 'c', f2, 0, f3, maxNumber);
      }
    }
  }
  // The stream's dictionary is the trailer of this section; copied into the arena.
  TPDFDictionary* trailer = FArena.Decode(dict->Output())->AsDictionary();
  if (trailer) {
    trailer->Hold();
    pass.Xref.Trailers.push_back(trailer);
  }
  return true;
}

void TPDFXRefReader::FixOffByOne(TPDFCrossReference& xref) {
  // A table that lists entry 0 twice: number 1 free with generation 65535, and the
  // object at "number 2" says "1 0 obj". Every number is then one too high.
  const TPDFXRefEntry* one = xref.Find(1);
  const TPDFXRefEntry* two = xref.Find(2);
  if (!one || one->Type != 'f' || one->GenNum != 65535 || !two || !two->InUse()) return;
  // The second sign is needed because a free entry 1 with generation 65535 proves little by
  // itself; the bytes at entry 2 must name object 1.
  if (FSource.Read(two->Offset, 7) != "1 0 obj") return;
  std::vector<TPDFXRefEntry> renumbered;
  renumbered.reserve(xref.Entries.size());
  for (TPDFXRefEntry e : xref.Entries) {
    // The old entry 0 is dropped and the free entry 1 takes its place. Lowering all the others by
    // one keeps the order, so Find still works without sorting.
    if (e.ObjNum == 0) continue;
    e.ObjNum -= 1;
    renumbered.push_back(e);
  }
  xref.Entries = std::move(renumbered);
  Warn("cross-reference entries numbered one too high; renumbered");
}

namespace {

// The in-use entries in file order, for finding the object that holds a position.
std::vector<const TPDFXRefEntry*> EntriesByOffset(const TPDFCrossReference& xref) {
  std::vector<const TPDFXRefEntry*> byOffset;
  for (const TPDFXRefEntry& e : xref.Entries)
    if (e.InUse()) byOffset.push_back(&e);
  std::sort(byOffset.begin(), byOffset.end(),
            [](const TPDFXRefEntry* a, const TPDFXRefEntry* b) { return a->Offset < b->Offset; });
  return byOffset;
}

// The entry of the object that holds `position`: the last one starting before it.
const TPDFXRefEntry* HolderOf(const std::vector<const TPDFXRefEntry*>& byOffset, int64_t position) {
  auto it = std::upper_bound(byOffset.begin(), byOffset.end(), position,
                             [](int64_t pos, const TPDFXRefEntry* e) { return pos < e->Offset; });
  return it == byOffset.begin() ? nullptr : *(it - 1);
}

}  // namespace

std::unordered_map<int32_t, TPDFXRefEntry> TPDFXRefReader::ScanObjects() {
  const int64_t size = FSource.Size();
  const int64_t maxEntries = FLimits.MaxXRefEntriesFor(size);
  std::unordered_map<int32_t, TPDFXRefEntry> byNumber;
  // Every "obj" preceded by "<number> <generation> "; a later definition wins.
  constexpr size_t kOverlap = 64;
  for (int64_t blockStart = 0; blockStart < size; blockStart += int64_t(kScanBlock)) {
    int64_t readStart = std::max<int64_t>(0, blockStart - int64_t(kOverlap));
    std::string_view block =
        FSource.Read(readStart, size_t(blockStart - readStart) + kScanBlock + 3);
    size_t from = size_t(blockStart - readStart);
    for (size_t hit = block.find("obj", from); hit != std::string_view::npos;
         hit = block.find("obj", hit + 1)) {
      if (hit >= from + kScanBlock) break;
      size_t windowStart = hit + 3 > 50 ? hit + 3 - 50 : 0;
      size_t p = hit;
      if (p == 0 || !IsWhite(block[p - 1])) continue;
      while (p > windowStart && IsWhite(block[p - 1])) --p;
      size_t genEnd = p;
      while (p > windowStart && IsDigitByte(block[p - 1])) --p;
      if (p == genEnd || p == windowStart) continue;
      size_t genStart = p;
      if (!IsWhite(block[p - 1])) continue;
      while (p > windowStart && IsWhite(block[p - 1])) --p;
      size_t numEnd = p;
      while (p > windowStart && IsDigitByte(block[p - 1])) --p;
      if (p == numEnd || p == windowStart) continue;
      if (!IsWhite(block[p - 1])) continue;
      if (numEnd - p > 10 || genEnd - genStart > 10) continue;
      int64_t number = LeadingNumber(block.substr(p, numEnd - p));
      int64_t gen = LeadingNumber(block.substr(genStart, genEnd - genStart));
      if (number <= 0 || number > FLimits.MaxObjectNumber) continue;
      if (!byNumber.count(int32_t(number)) && int64_t(byNumber.size()) >= maxEntries) continue;
      TPDFXRefEntry e;
      e.ObjNum = int32_t(number);
      e.GenNum = int32_t(std::min<int64_t>(gen, 65535));
      e.Offset = readStart + int64_t(p);
      e.Type = 'n';
      byNumber[e.ObjNum] = e;
    }
    if (block.size() < size_t(blockStart - readStart) + kScanBlock) break;
  }
  return byNumber;
}

void TPDFXRefReader::Rebuild(TPDFCrossReference& xref) {
  Warn("cross-reference data unreadable; rebuilt by scanning the file");
  std::vector<TPDFDictionary*> oldTrailers = std::move(xref.Trailers);
  xref.Trailers.clear();
  xref.Entries.clear();
  xref.SectionPositions.clear();
  xref.NewestIsStream = false;
  xref.Shift = 0;
  xref.Repaired = true;
  std::unordered_map<int32_t, TPDFXRefEntry> byNumber = ScanObjects();
  xref.Entries.reserve(byNumber.size());
  for (auto& [number, entry] : byNumber) xref.Entries.push_back(entry);
  std::sort(xref.Entries.begin(), xref.Entries.end(),
            [](const TPDFXRefEntry& a, const TPDFXRefEntry& b) { return a.ObjNum < b.ObjNum; });
  // Those found by the scan, then those the unreadable sections gave, as the oldest.
  std::vector<TPDFDictionary*> found = FindRepairTrailers(xref);
  found.insert(found.end(), oldTrailers.begin(), oldTrailers.end());
  if (found.empty()) return;
  xref.Trailers.push_back(MergeTrailers(found));
  for (TPDFDictionary* t : found) FArena.PurgeTree(t);
}

TPDFDictionary* TPDFXRefReader::ParseDictionaryAt(int64_t open, TPDFStructure& arena,
                                                  size_t& consumed) {
  std::string text(FSource.Read(open, kDictWindow));
  consumed = 0;
  TPDFDictionary* dict = arena.DecodeWithLength(text, consumed, 0)->AsDictionary();
  if (dict && consumed >= text.size() && text.size() == kDictWindow) {
    // Longer than the window (a huge Index array): read again, larger.
    arena.PurgeTree(dict);
    text.assign(FSource.Read(open, kLargeDictWindow));
    dict = arena.DecodeWithLength(text, consumed, 0)->AsDictionary();
  }
  return dict;
}

std::vector<TPDFDictionary*> TPDFXRefReader::FindRepairTrailers(const TPDFCrossReference& xref) {
  // Positions of "trailer" keywords and of cross-reference streams' objects, newest last.
  const size_t wanted = size_t(std::max(FLimits.MaxRepairTrailers, 1));
  std::vector<std::pair<int64_t, bool>> places;  // position, is a stream's object
  for (int64_t at = FSource.FindBackward("trailer", FSource.Size());
       at >= 0 && places.size() < wanted; at = FSource.FindBackward("trailer", at))
    places.emplace_back(at, false);
  const std::vector<const TPDFXRefEntry*> byOffset = EntriesByOffset(xref);
  size_t streams = 0;
  int64_t lastHolder = -1;
  for (int64_t at = FSource.FindBackward("/XRef", FSource.Size()); at >= 0 && streams < wanted;
       at = FSource.FindBackward("/XRef", at)) {
    const TPDFXRefEntry* holder = HolderOf(byOffset, at);
    if (!holder || holder->Offset == lastHolder) continue;
    lastHolder = holder->Offset;
    places.emplace_back(holder->Offset, true);
    ++streams;
  }
  std::sort(places.begin(), places.end(),
            [](const auto& a, const auto& b) { return a.first > b.first; });
  if (places.size() > wanted) places.resize(wanted);
  std::vector<TPDFDictionary*> found;
  for (auto [at, isStream] : places) {
    int64_t from = at + 7;
    if (isStream) {
      TPDFObjectHeader header = MatchObjectHeader(FSource.Read(at, kObjectHeaderWindow), 0);
      if (!header.Ok) continue;
      from = at + int64_t(header.End);
    }
    int64_t open = FSource.Find("<<", from, from + (isStream ? 1024 : 10240));
    if (open < 0) continue;
    size_t consumed = 0;
    TPDFDictionary* dict = ParseDictionaryAt(open, FArena, consumed);
    if (!dict) continue;
    if (isStream && dict->DictType() != "XRef") {
      FArena.PurgeTree(dict);
      continue;
    }
    dict->Hold();
    found.push_back(dict);
  }
  return found;
}

TPDFDictionary* TPDFXRefReader::MergeTrailers(std::vector<TPDFDictionary*>& found) {
  // The newest that names a catalog is the trailer; what it lacks of the keys that
  // make the document (its catalog, its encryption, its identifier, its information)
  // comes from the newest other one that has it. A linearized file keeps them in its
  // first-page trailer, and a lost /Encrypt would leave every string and stream
  // ciphertext read as plain.
  auto base =
      std::find_if(found.begin(), found.end(), [](TPDFDictionary* t) { return t->Has("Root"); });
  TPDFDictionary* trailer =
      FArena.Decode((base == found.end() ? found.front() : *base)->Output())->AsDictionary();
  if (!trailer) trailer = FArena.NewDictionary();
  for (const char* key : {"Root", "Encrypt", "ID", "Info"}) {
    if (trailer->Has(key)) continue;
    for (TPDFDictionary* t : found) {
      if (TPDFObject* value = t->FindValueByKeyName(key, false)) {
        trailer->Add(key, FArena.Decode(value->Output()));
        break;
      }
    }
  }
  for (TPDFDictionary* t : found) t->Release();
  trailer->Hold();
  return trailer;
}

size_t TPDFXRefReader::RecoverCompressed(
    TPDFCrossReference& xref, const std::function<const TPDFObjectStreamIndex*(int32_t)>& indexOf) {
  const std::vector<const TPDFXRefEntry*> byOffset = EntriesByOffset(xref);
  std::vector<int32_t> holders;
  for (int64_t at = FSource.Find("/ObjStm", 0, FSource.Size()); at >= 0;
       at = FSource.Find("/ObjStm", at + 7, FSource.Size())) {
    const TPDFXRefEntry* entry = HolderOf(byOffset, at);
    int32_t holder = entry ? entry->ObjNum : 0;
    if (holder > 0 && (holders.empty() || holders.back() != holder)) holders.push_back(holder);
  }
  std::vector<TPDFXRefEntry> added;
  const int64_t maxEntries = FLimits.MaxXRefEntriesFor(FSource.Size());
  for (int32_t holder : holders) {
    const TPDFObjectStreamIndex* index = indexOf(holder);
    if (!index) continue;
    const auto& items = index->Items;
    for (size_t i = 0; i < items.size(); ++i) {
      int64_t number = items[i].first;
      if (number <= 0 || number > FLimits.MaxObjectNumber || xref.Find(int32_t(number))) continue;
      if (int64_t(xref.Entries.size() + added.size()) >= maxEntries) break;
      TPDFXRefEntry e;
      e.ObjNum = int32_t(number);
      e.Type = 'c';
      e.ObjStmNum = holder;
      e.Index = int32_t(i);
      added.push_back(e);
    }
  }
  if (added.empty()) return 0;
  // A number listed by two streams: the later stream in the file wins, as the scan's do.
  std::stable_sort(added.begin(), added.end(), [](const TPDFXRefEntry& a, const TPDFXRefEntry& b) {
    return a.ObjNum < b.ObjNum;
  });
  std::vector<TPDFXRefEntry> unique;
  for (const TPDFXRefEntry& e : added) {
    if (!unique.empty() && unique.back().ObjNum == e.ObjNum)
      unique.back() = e;
    else
      unique.push_back(e);
  }
  std::vector<TPDFXRefEntry> merged;
  merged.reserve(xref.Entries.size() + unique.size());
  std::merge(xref.Entries.begin(), xref.Entries.end(), unique.begin(), unique.end(),
             std::back_inserter(merged),
             [](const TPDFXRefEntry& a, const TPDFXRefEntry& b) { return a.ObjNum < b.ObjNum; });
  xref.Entries = std::move(merged);
  return unique.size();
}

// Tests the first trailer only, the newest one. It goes no further than finding that Root and
// Pages lead to dictionaries; the kids are not looked at.
bool TPDFXRefReader::LeadsToPageTree(const TPDFCrossReference& xref,
                                     const std::function<TPDFObject*(int32_t)>& objectOf) {
  if (xref.Trailers.empty()) return false;
  auto resolve = [&](TPDFObject* obj) {
    return obj && obj->IsIndRef() ? objectOf(static_cast<TPDFIndRef*>(obj)->ObjNum) : obj;
  };
  TPDFObject* root = resolve(xref.Trailers.front()->FindValueByKeyName("Root", false));
  TPDFDictionary* catalog = root ? root->AsDictionary() : nullptr;
  TPDFObject* pages = catalog ? resolve(catalog->FindValueByKeyName("Pages", false)) : nullptr;
  return pages && pages->AsDictionary();
}

void TPDFXRefReader::RecoverTrailer(TPDFCrossReference& xref,
                                    const std::function<TPDFObject*(int32_t)>& objectOf) {
  auto usableRoot = [&]() {
    if (xref.Trailers.empty()) return false;
    TPDFObject* root = xref.Trailers.front()->FindValueByKeyName("Root", false);
    if (root && root->IsIndRef()) root = objectOf(static_cast<TPDFIndRef*>(root)->ObjNum);
    return root && root->IsDictionary();
  };
  if (usableRoot()) return;
  int32_t catalog = 0, catalogGen = 0;
  for (const TPDFXRefEntry& e : xref.Entries) {
    if (e.Type == 'f') continue;
    TPDFObject* obj = objectOf(e.ObjNum);
    TPDFDictionary* dict = obj ? obj->AsDictionary() : nullptr;
    if (dict && dict->DictType() == "Catalog") {
      catalog = e.ObjNum;
      catalogGen = e.GenNum;
    }
  }
  if (!catalog) return;
  if (xref.Trailers.empty()) {
    TPDFDictionary* trailer = FArena.NewDictionary();
    trailer->Hold();
    xref.Trailers.push_back(trailer);
  }
  xref.Trailers.front()->Add("Root", FArena.NewIndirectRef(catalog, catalogGen));
  Warn("trailer without a catalog: using object " + std::to_string(catalog));
}

}  // namespace tessaly
