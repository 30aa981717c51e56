#include "core/DovudiPDFLibraryObjectText.h"

#include <algorithm>

#include "core/DovudiPDFLibraryStructure.h"

namespace tessaly {

namespace {

bool IsDigitByte(char c) { return c >= '0' && c <= '9'; }
bool IsBlank(char c) { return c == 0 || c == 9 || c == 12 || c == 32; }
bool IsWhite(char c) { return IsPDFWhiteSpace(static_cast<unsigned char>(c)); }

// Trims one end-of-line (and blanks before it) off the end of [start, end).
size_t TrimEndOfLine(std::string_view text, size_t start, size_t end) {
  while (end > start && IsBlank(text[end - 1])) --end;
  if (end > start && text[end - 1] == '\n') --end;
  if (end > start && text[end - 1] == '\r') --end;
  return end;
}

}  // namespace

TPDFObjectHeader MatchObjectHeader(std::string_view text, size_t pos) {
  TPDFObjectHeader header;
  size_t limit = std::min(text.size(), pos + kObjectHeaderWindow);
  // Anything before a number is passed over: offsets that point a few bytes early
  // (at the end of the object before) still find the header; callers compare numbers.
  auto number = [&](int64_t& value) {
    while (pos < limit && !IsDigitByte(text[pos])) ++pos;
    size_t start = pos;
    value = 0;
    while (pos < limit && IsDigitByte(text[pos])) {
      if (value < (int64_t(1) << 40)) value = value * 10 + (text[pos] - '0');
      ++pos;
    }
    return pos > start && pos - start <= 12;
  };
  if (!number(header.ObjNum) || pos >= limit || !IsWhite(text[pos]) || !number(header.GenNum))
    return header;
  while (pos < limit && IsWhite(text[pos])) ++pos;
  if (text.substr(pos, 3) != "obj") return header;
  size_t after = pos + 3;
  bool keywordEnds = after >= text.size() || IsWhite(text[after]) || text[after] == '(' ||
                     text[after] == '<' || text[after] == '[' || text[after] == '/' ||
                     text[after] == '%';
  if (!keywordEnds) return header;
  header.Ok = true;
  header.End = after;
  return header;
}

TPDFObjectHeader FindObjectHeader(std::string_view text, size_t pos, int64_t objNum,
                                  int64_t genNum) {
  auto matches = [&](const TPDFObjectHeader& h) {
    return h.Ok && h.ObjNum == objNum && h.GenNum == genNum;
  };
  TPDFObjectHeader header = MatchObjectHeader(text, pos);
  if (matches(header)) return header;
  for (int delta = -6; delta <= 5; ++delta) {
    int64_t candidate = int64_t(pos) + delta;
    if (candidate < 0 || size_t(candidate) >= text.size()) continue;
    header = MatchObjectHeader(text, size_t(candidate));
    if (matches(header)) return header;
  }
  return TPDFObjectHeader{};
}

bool FindStreamSpan(std::string_view text, size_t dictEnd, int64_t declared, TPDFStreamSpan& span) {
  if (dictEnd >= text.size()) return false;
  size_t next = dictEnd;
  while (next < text.size() && IsWhite(text[next])) ++next;
  auto endOfLineAfter = [&](size_t keyword) {
    size_t p = keyword + 6;
    while (p < text.size() && IsBlank(text[p])) ++p;
    return p < text.size() && (text[p] == '\r' || text[p] == '\n');
  };
  size_t keyword;
  if (text.substr(next, 6) == "stream") {
    keyword = next;
  } else {
    // Damaged objects may carry junk between the dictionary and the keyword; a keyword
    // found that way must stand as a word and end its line.
    std::string_view window = text.substr(dictEnd, kStreamKeywordWindow);
    size_t hit = 0;
    for (hit = window.find("stream"); hit != std::string_view::npos;
         hit = window.find("stream", hit + 1)) {
      bool word = hit == 0 || IsWhite(window[hit - 1]) || window[hit - 1] == '>';
      if (word && endOfLineAfter(dictEnd + hit)) break;
    }
    if (hit == std::string_view::npos) return false;
    if (window.substr(0, hit).find("endobj") != std::string_view::npos) return false;
    keyword = dictEnd + hit;
  }
  size_t p = keyword + 6;
  while (p < text.size() && IsBlank(text[p])) ++p;
  if (p < text.size() && text[p] == '\r') {
    ++p;
    if (p < text.size() && text[p] == '\n') ++p;
  } else if (p < text.size() && text[p] == '\n') {
    ++p;
  }
  // Without an end-of-line the data starts right after the keyword's blanks.
  span.Start = p;
  span.LengthCorrected = false;

  if (declared >= 0 && uint64_t(declared) <= text.size() - p) {
    size_t q = p + size_t(declared);
    if (q < text.size() && text[q] == '\r') ++q;
    if (q < text.size() && text[q] == '\n') ++q;
    // "endstream" straight after the data also confirms the length; trimming would
    // otherwise cut trailing blank bytes that belong to the data.
    for (size_t blanks = 0; q < text.size() && blanks < 50 && IsBlank(text[q]); ++blanks) ++q;
    if (text.substr(q, 9) == "endstream") {
      span.Length = size_t(declared);
      return true;
    }
  }
  // The length is missing or wrong: the object's own first "endstream" ends the data.
  span.LengthCorrected = true;
  size_t end = text.size();
  for (size_t at = text.find("end", p); at != std::string_view::npos;
       at = text.find("end", at + 3)) {
    if (text.substr(at, 9) == "endstream" || text.substr(at, 6) == "endobj") {
      end = at;
      break;
    }
  }
  span.Length = TrimEndOfLine(text, p, end) - p;
  return true;
}

int64_t TPDFObjectStreamIndex::Locate(int64_t objNum, int64_t index) const {
  if (index >= 0 && size_t(index) < Items.size() && Items[size_t(index)].first == objNum)
    return index;
  if (FByNumber.empty() && !Items.empty()) {
    FByNumber.reserve(Items.size());
    for (size_t i = 0; i < Items.size(); ++i) FByNumber.emplace_back(Items[i].first, i);
    std::stable_sort(FByNumber.begin(), FByNumber.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
  }
  auto it =
      std::lower_bound(FByNumber.begin(), FByNumber.end(), objNum,
                       [](const std::pair<int64_t, size_t>& e, int64_t n) { return e.first < n; });
  return it != FByNumber.end() && it->first == objNum ? int64_t(it->second) : -1;
}

bool TPDFObjectStreamIndex::Extent(size_t item, int64_t first, int64_t size, int64_t& begin,
                                   int64_t& end) const {
  if (item >= Items.size()) return false;
  begin = first + Items[item].second;
  end = item + 1 < Items.size() ? first + Items[item + 1].second : size;
  end = std::min(end, size);
  return begin >= 0 && begin < end;
}

TPDFObjectStreamIndex ReadObjectStreamIndex(std::string_view decoded, int64_t first, int64_t n) {
  TPDFObjectStreamIndex result;
  std::vector<std::pair<int64_t, int64_t>>& items = result.Items;
  if (first <= 0 || n <= 0) return result;
  std::string_view index =
      decoded.substr(0, size_t(std::min<int64_t>(first, int64_t(decoded.size()))));
  // Each pair takes at least four bytes, so a count the index cannot hold allocates nothing.
  items.reserve(size_t(std::min<int64_t>(n, int64_t(index.size() / 4 + 1))));
  size_t p = 0;
  auto number = [&](int64_t& value) {
    while (p < index.size() && !IsDigitByte(index[p])) ++p;
    if (p >= index.size()) return false;
    value = 0;
    while (p < index.size() && IsDigitByte(index[p])) {
      if (value < (int64_t(1) << 40)) value = value * 10 + (index[p] - '0');
      ++p;
    }
    return true;
  };
  for (int64_t i = 0; i < n; ++i) {
    int64_t num = 0, offset = 0;
    if (!number(num) || !number(offset)) break;
    items.emplace_back(num, offset);
  }
  return result;
}

}  // namespace tessaly
