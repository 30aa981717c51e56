#include "core/DovudiPDFLibraryText.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <utility>
#include <vector>

namespace tessaly {

namespace {

constexpr char32_t kReplacement = 0xFFFD;
// A file name's byte that is not UTF-8 travels as this plus the byte (FileNameToWide).
constexpr char16_t kEscapedByteBase = 0xDC00;

bool IsHighSurrogate(char32_t u) { return u >= 0xD800 && u <= 0xDBFF; }
bool IsLowSurrogate(char32_t u) { return u >= 0xDC00 && u <= 0xDFFF; }
bool IsSurrogate(char32_t u) { return u >= 0xD800 && u <= 0xDFFF; }

bool IsNoncharacter(char32_t cp) {
  // The mask drops the plane bits and the lowest bit, so the last two code points of every plane
  // match, such as U+FFFE and U+1FFFF.
  return (cp >= 0xFDD0 && cp <= 0xFDEF) || (cp & 0xFFFE) == 0xFFFE;
}

// Walks UTF-16 units as code points: a pair becomes one code point, a lone surrogate or a
// noncharacter becomes U+FFFD. unitAt(i) answers unit i of count units.
template <typename UnitAt, typename Sink>
void ForEachCleanCodePoint(size_t count, UnitAt unitAt, Sink sink) {
  for (size_t i = 0; i < count; ++i) {
    char32_t u = unitAt(i);
    char32_t cp = u;
    if (IsHighSurrogate(u) && i + 1 < count && IsLowSurrogate(unitAt(i + 1))) {
      // Each half carries ten bits. For D83D DE00 this gives 0x10000 + (0x3D << 10) + 0x200 =
      // 0x1F600.
      cp = 0x10000 + ((u - 0xD800) << 10) + (char32_t(unitAt(i + 1)) - 0xDC00);
      ++i;
    } else if (IsSurrogate(u)) {
      cp = kReplacement;
    }
    // Tested after pairing because noncharacters also exist above U+FFFF: D83F DFFE combines to
    // U+1FFFE and is replaced here.
    if (IsNoncharacter(cp)) cp = kReplacement;
    sink(cp);
  }
}

void AppendUTF16(std::u16string& out, char32_t cp) {
  if (cp < 0x10000) {
    out.push_back(char16_t(cp));
  } else {
    // Inverse of the pairing above: 0x1F600 leaves 0xF600, whose top bits 0x3D give D83D and whose
    // low ten bits 0x200 give DE00. Expects cp to be at most U+10FFFF.
    cp -= 0x10000;
    out.push_back(char16_t(0xD800 + (cp >> 10)));
    out.push_back(char16_t(0xDC00 + (cp & 0x3FF)));
  }
}

// Decodes UTF-8, after dropping a leading byte-order mark when `dropMark`. For every
// well-formed sequence valid(cp, start, length) is called; for every maximal ill-formed
// subsequence, invalid(start, length). The second byte's allowed range depends on the lead
// byte, which rules out overlong forms, encoded surrogates and values above U+10FFFF.
template <typename Valid, typename Invalid>
void DecodeUTF8(std::string_view text, Valid valid, Invalid invalid, bool dropMark = true) {
  size_t i = 0;
  if (dropMark && text.size() >= 3 && text.compare(0, 3, "\xEF\xBB\xBF") == 0) i = 3;
  const size_t n = text.size();
  while (i < n) {
    const unsigned char b = static_cast<unsigned char>(text[i]);
    if (b < 0x80) {
      valid(char32_t(b), i, size_t(1));
      ++i;
      continue;
    }
    int need;
    unsigned char lo = 0x80, hi = 0xBF;
    char32_t cp;
    if (b >= 0xC2 && b <= 0xDF) {
      need = 1;
      cp = b & 0x1F;
    } else if (b >= 0xE0 && b <= 0xEF) {
      need = 2;
      cp = b & 0x0F;
      if (b == 0xE0) lo = 0xA0;
      if (b == 0xED) hi = 0x9F;
    } else if (b >= 0xF0 && b <= 0xF4) {
      need = 3;
      cp = b & 0x07;
      if (b == 0xF0) lo = 0x90;
      if (b == 0xF4) hi = 0x8F;
    } else {
      invalid(i, size_t(1));
      ++i;
      continue;
    }
    size_t j = i + 1;
    bool ok = true;
    for (int k = 0; k < need; ++k, ++j) {
      if (j >= n) {
        ok = false;
        break;
      }
      const unsigned char c = static_cast<unsigned char>(text[j]);
      const unsigned char min = k == 0 ? lo : 0x80;
      const unsigned char max = k == 0 ? hi : 0xBF;
      if (c < min || c > max) {
        ok = false;
        break;
      }
      cp = (cp << 6) | (c & 0x3F);
    }
    if (ok) {
      valid(cp, i, j - i);
    } else {
      invalid(i, j - i);  // the byte that broke the sequence starts the next attempt
    }
    i = j;
  }
}

// PDFDocEncoding, code to character. Identity except for the listed ranges.
constexpr std::array<char16_t, 31> kPDFDoc128To158 = {
    0x2022, 0x2020, 0x2021, 0x2026, 0x2014, 0x2013, 0x0192, 0x2044, 0x2039, 0x203A, 0x2212,
    0x2030, 0x201E, 0x201C, 0x201D, 0x2018, 0x2019, 0x201A, 0x2122, 0xFB01, 0xFB02, 0x0141,
    0x0152, 0x0160, 0x0178, 0x017D, 0x0131, 0x0142, 0x0153, 0x0161, 0x017E};
constexpr std::array<char16_t, 8> kPDFDoc24To31 = {0x02D8, 0x02C7, 0x02C6, 0x02D9,
                                                   0x02DD, 0x02DB, 0x02DA, 0x02DC};

// Starts from identity and then overwrites the exceptions, so the order matters. Codes 127, 159
// and 173 have no character and give U+FFFD. Codes 22 and 23 both give U+0017.
constexpr std::array<char16_t, 256> MakePDFDocTable() {
  std::array<char16_t, 256> t{};
  for (int i = 0; i < 256; ++i) t[i] = char16_t(i);
  t[22] = 0x0017;
  for (int i = 0; i < 8; ++i) t[24 + i] = kPDFDoc24To31[i];
  t[127] = 0xFFFD;
  for (int i = 0; i < 31; ++i) t[128 + i] = kPDFDoc128To158[i];
  t[159] = 0xFFFD;
  t[160] = 0x20AC;
  t[173] = 0xFFFD;
  return t;
}
constexpr std::array<char16_t, 256> kPDFDocTable = MakePDFDocTable();

// Characters whose code is not their own value, each with the lowest code that maps to it,
// sorted by character for binary search.
const std::vector<std::pair<char16_t, unsigned char>>& PDFDocReverse() {
  static const std::vector<std::pair<char16_t, unsigned char>> reverse = [] {
    std::vector<std::pair<char16_t, unsigned char>> r;
    for (int code = 0; code < 256; ++code) {
      const char16_t c = kPDFDocTable[code];
      // Identity codes are left out because PDFDocCode tests for them before it searches here.
      if (c == char16_t(code)) continue;
      r.emplace_back(c, static_cast<unsigned char>(code));
    }
    // Stable sort keeps codes ascending among equal characters; unique keeps the lowest.
    std::stable_sort(r.begin(), r.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    // unique only merges neighbours, so it depends on the sort. U+FFFD, which three codes share,
    // keeps 127.
    r.erase(std::unique(r.begin(), r.end(),
                        [](const auto& a, const auto& b) { return a.first == b.first; }),
            r.end());
    return r;
  }();
  return reverse;
}

// The PDFDocEncoding code of c: its own low byte when the table maps that byte to c, else
// the lowest code mapping to c. Answers -1 when there is none.
int PDFDocCode(char16_t c) {
  // The table check matters even below 256: U+00A0 is not its own code, since byte 160 means
  // U+20AC, and no other byte yields it, so the answer is -1. U+20AC itself is found in the
  // reverse table as 160.
  if (c < 256 && kPDFDocTable[c] == c) return c;
  const auto& reverse = PDFDocReverse();
  auto it = std::lower_bound(reverse.begin(), reverse.end(), c,
                             [](const auto& entry, char16_t v) { return entry.first < v; });
  if (it != reverse.end() && it->first == c) return it->second;
  return -1;
}

// Windows-1252 bytes 80 to 9F; the undefined ones keep their C1 control value.
constexpr std::array<char16_t, 32> kCP1252High = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

int AnsiCode(char16_t c) {
  if (c < 0x80 || (c >= 0xA0 && c <= 0xFF)) return c;
  // C1 controls come through here too: U+0081 is in the table and keeps its value, whereas U+0080
  // is not and gives -1, because byte 80 stands for U+20AC.
  for (int i = 0; i < 32; ++i) {
    if (kCP1252High[i] == c) return 0x80 + i;
  }
  return -1;
}

// Copies char by char, so the input must be ASCII; where char is signed, higher bytes would be
// sign-extended.
std::u16string Widen(std::string_view ascii) { return std::u16string(ascii.begin(), ascii.end()); }

}  // namespace

// Does not check cp: surrogates would be encoded as three bytes, so callers pass code points that
// are already clean.
void AppendUTF8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(char(cp));
  } else if (cp < 0x800) {
    out.push_back(char(0xC0 | (cp >> 6)));
    out.push_back(char(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(char(0xE0 | (cp >> 12)));
    out.push_back(char(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(char(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(char(0xF0 | (cp >> 18)));
    out.push_back(char(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(char(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(char(0x80 | (cp & 0x3F)));
  }
}

std::u16string_view LengthMarkedContent(std::u16string_view value) {
  // The marker is two leading units with high bytes E7 and F8, whose low bytes hold the length,
  // least significant first: E705 F801 means 5 + 256 * 1 = 261 units. substr shortens a length
  // that runs past the end. The result is a view into the caller's text, not a copy.
  if (value.size() >= 2 && (value[0] >> 8) == 0xE7 && (value[1] >> 8) == 0xF8) {
    const size_t length = size_t(value[0] & 0xFF) + 256 * size_t(value[1] & 0xFF);
    return value.substr(2, length);
  }
  return value;
}

char16_t PDFDocEncodingChar(unsigned char code) { return kPDFDocTable[code]; }

std::string EncodeTextString(std::u16string_view value) {
  value = LengthMarkedContent(value);
  std::string out;
  if (value.empty()) return out;
  out.reserve(value.size());
  bool allCoded = true;
  for (char16_t c : value) {
    const int code = PDFDocCode(c);
    if (code < 0) {
      // One character without a code switches the whole string to UTF-16, as the two forms can't
      // be mixed in one string.
      allCoded = false;
      break;
    }
    out.push_back(static_cast<char>(code));
  }
  if (allCoded) return out;

  // Discards the single-byte codes gathered before the failing character. "A" followed by U+4E2D
  // becomes FE FF 00 41 4E 2D.
  out.clear();
  out.reserve(2 + 2 * value.size());
  out += "\xFE\xFF";
  std::u16string units;
  units.reserve(value.size());
  ForEachCleanCodePoint(
      value.size(), [&](size_t i) { return char32_t(value[i]); },
      [&](char32_t cp) { AppendUTF16(units, cp); });
  for (char16_t u : units) {
    out.push_back(static_cast<char>(u >> 8));
    out.push_back(static_cast<char>(u & 0xFF));
  }
  return out;
}

std::u16string DecodeTextString(std::string_view bytes) {
  std::u16string out;
  const auto byteAt = [&](size_t i) { return static_cast<unsigned char>(bytes[i]); };
  if (bytes.size() >= 2 && byteAt(0) == 0xFE && byteAt(1) == 0xFF) {
    const size_t count = (bytes.size() - 2 + 1) / 2;  // an odd last byte makes a unit
    out.reserve(count);
    ForEachCleanCodePoint(
        count,
        [&](size_t i) {
          const size_t at = 2 + 2 * i;
          const char32_t high = byteAt(at);
          // A missing low byte counts as zero: FE FF 00 41 42 gives U+0041 and U+4200.
          const char32_t low = at + 1 < bytes.size() ? byteAt(at + 1) : 0;
          return (high << 8) | low;
        },
        [&](char32_t cp) { AppendUTF16(out, cp); });
    return out;
  }
  if (bytes.size() >= 2 && byteAt(0) == 0xFF && byteAt(1) == 0xFE) {
    const size_t count = (bytes.size() - 2) / 2;
    out.reserve(count);
    // Little-endian units are copied as they stand, without surrogate or noncharacter replacement.
    // Rounding count down drops an odd last byte and keeps the second index in range.
    for (size_t i = 0; i < count; ++i) {
      out.push_back(char16_t(byteAt(2 + 2 * i) | (byteAt(3 + 2 * i) << 8)));
    }
    return out;
  }
  out.reserve(bytes.size());
  for (size_t i = 0; i < bytes.size(); ++i) out.push_back(kPDFDocTable[byteAt(i)]);
  return out;
}

std::string WideToUTF8(std::u16string_view value) {
  value = LengthMarkedContent(value);
  std::string out;
  out.reserve(value.size());
  ForEachCleanCodePoint(
      value.size(), [&](size_t i) { return char32_t(value[i]); },
      [&](char32_t cp) { AppendUTF8(out, cp); });
  return out;
}

std::u16string UTF8ToWide(std::string_view text) {
  std::u16string out;
  out.reserve(text.size());
  DecodeUTF8(
      text, [&](char32_t cp, size_t, size_t) { AppendUTF16(out, cp); },
      [&](size_t, size_t) { out.push_back(char16_t(kReplacement)); });
  return out;
}

std::string RepairUTF8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  DecodeUTF8(
      text, [&](char32_t, size_t start, size_t length) { out.append(text.substr(start, length)); },
      [&](size_t, size_t) { AppendUTF8(out, kReplacement); });
  return out;
}

std::u16string FileNameToWide(std::string_view name) {
  std::u16string out;
  out.reserve(name.size());
  DecodeUTF8(
      name, [&](char32_t cp, size_t, size_t) { AppendUTF16(out, cp); },
      [&](size_t start, size_t length) {
        for (size_t k = start; k < start + length; ++k)
          out.push_back(char16_t(kEscapedByteBase + static_cast<unsigned char>(name[k])));
      },
      false);
  return out;
}

std::string WideToFileName(std::u16string_view name) {
  name = LengthMarkedContent(name);
  std::string out;
  out.reserve(name.size());
  for (size_t i = 0; i < name.size(); ++i) {
    const char16_t unit = name[i];
    if (IsHighSurrogate(unit) && i + 1 < name.size() && IsLowSurrogate(name[i + 1])) {
      AppendUTF8(out,
                 0x10000 + ((char32_t(unit) - 0xD800) << 10) + (char32_t(name[i + 1]) - 0xDC00));
      ++i;
    } else if (unit >= kEscapedByteBase + 0x80 && unit <= kEscapedByteBase + 0xFF) {
      out.push_back(static_cast<char>(unit - kEscapedByteBase));
    } else if (IsSurrogate(unit)) {
      // Another lone surrogate names no character and no byte.
      AppendUTF8(out, kReplacement);
    } else {
      AppendUTF8(out, unit);
    }
  }
  return out;
}

std::string WideToAnsi(std::u16string_view value) {
  std::string out;
  out.reserve(value.size());
  for (char16_t c : value) {
    const int code = AnsiCode(c);
    // Works per UTF-16 unit, so a character outside the basic plane turns into two question marks.
    out.push_back(code < 0 ? '?' : static_cast<char>(code));
  }
  return out;
}

std::u16string AnsiToWide(std::string_view bytes) {
  std::u16string out;
  out.reserve(bytes.size());
  for (char ch : bytes) {
    const unsigned char b = static_cast<unsigned char>(ch);
    out.push_back(b >= 0x80 && b <= 0x9F ? kCP1252High[b - 0x80] : char16_t(b));
  }
  return out;
}

std::u16string PDFDateFromTime(std::time_t t) {
  std::tm tm{};
  long offsetMinutes = 0;
  if (localtime_r(&t, &tm) != nullptr) {
    // tm_gmtoff is in seconds east of UTC; 19800 becomes 330 minutes and prints as +05'30'.
    offsetMinutes = tm.tm_gmtoff / 60;
  } else if (gmtime_r(&t, &tm) == nullptr) {
    // If neither conversion works, the date falls back to 1 January 1970, 00:00:00. The day is set
    // because a zeroed tm holds day 0.
    tm = std::tm{};
    tm.tm_year = 70;
    tm.tm_mday = 1;
  }
  char zone[48] = "Z";
  if (offsetMinutes != 0) {
    // The sign is printed separately, so the division and remainder need a positive number: -210
    // gives -03'30'.
    const long magnitude = std::labs(offsetMinutes);
    std::snprintf(zone, sizeof zone, "%c%02ld'%02ld'", offsetMinutes > 0 ? '+' : '-',
                  magnitude / 60, magnitude % 60);
  }
  char text[128];
  std::snprintf(text, sizeof text, "D:%04d%02d%02d%02d%02d%02d%s", tm.tm_year + 1900, tm.tm_mon + 1,
                tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, zone);
  return Widen(text);
}

std::u16string CurrentPDFDate() { return PDFDateFromTime(std::time(nullptr)); }

bool CompletePDFDate(std::u16string_view value, std::u16string& out) {
  static constexpr std::u16string_view kTemplate = u"0101000000-00'00'";
  constexpr size_t kComplete = 23;
  // Cleared before value is read, so value must not be a view into out.
  out.clear();
  if (value.substr(0, 2) != u"D:") out = u"D:";
  out += value;
  const size_t n = out.size();
  // Appends just the missing tail of the template. "D:202403" has 8 characters and takes the last
  // 15, giving "D:20240301000000-00'00'". The minimum of 6 covers "D:" and a four-digit year, and
  // keeps the substr start from going below zero.
  if (n >= 6 && n < kComplete) out += kTemplate.substr(kTemplate.size() - (kComplete - n));
  // Only the length decides: text under 6 or over 23 characters, prefix included, fails and leaves
  // out empty.
  if (out.size() != kComplete) {
    out.clear();
    return false;
  }
  return true;
}

int PDFVersionRank(std::string_view version) {
  const size_t dot = version.find('.');
  if (dot == 0 || dot == std::string_view::npos || dot + 1 == version.size() || version.size() > 8)
    return -1;
  int major = 0, minor = 0;
  for (size_t i = 0; i < version.size(); ++i) {
    if (i == dot) continue;
    if (version[i] < '0' || version[i] > '9') return -1;
    int& part = i < dot ? major : minor;
    part = part * 10 + (version[i] - '0');
  }
  return major * 1000 + minor;
}

}  // namespace tessaly
