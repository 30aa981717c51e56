// The lenient PDF object parser: reads exactly one object and never fails.
// Whatever it cannot read ends the current container or yields no object.
#include <cmath>
#include <cstring>

#include "core/DovudiPDFLibraryStructure.h"

namespace tessaly {

namespace {

bool IsDigit(unsigned char c) { return c >= '0' && c <= '9'; }
bool IsHexDigit(unsigned char c) {
  return IsDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
// The caller must have passed `c` through IsHexDigit: a byte that is no hex digit falls to the
// last line and gives a meaningless number. 'f' gives 102 - 97 + 10 = 15.
int HexValue(unsigned char c) {
  if (IsDigit(c)) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return c - 'A' + 10;
}

// Locale-independent: a run of '-' makes the value negative, then digits, then
// an optional fraction. Reading stops at the first other byte.
double ReadReal(std::string_view text) {
  size_t i = 0;
  while (i < text.size() && text[i] == ' ') ++i;
  bool negative = false;
  // The sign is set rather than toggled, so "--5" reads as -5.
  while (i < text.size() && text[i] == '-') {
    negative = true;
    ++i;
  }
  double value = 0;
  while (i < text.size() && IsDigit(static_cast<unsigned char>(text[i])))
    value = value * 10 + (text[i++] - '0');
  if (i < text.size() && text[i] == '.') {
    ++i;
    // The fraction is gathered as a whole number and divided once at the end: ".25" gives fraction
    // 25 and scale 100, so 0.25 is added.
    double fraction = 0, scale = 1;
    int digits = 0;
    while (i < text.size() && IsDigit(static_cast<unsigned char>(text[i]))) {
      // Digits beyond double precision add nothing but could overflow the scale.
      if (digits < 20) {
        fraction = fraction * 10 + (text[i] - '0');
        scale *= 10;
      }
      ++digits;
      ++i;
    }
    value += fraction / scale;
  }
  return negative ? -value : value;
}

// A decimal integer of the whole text, or nothing.
bool ReadInteger(std::string_view text, int64_t& value) {
  size_t i = 0;
  bool negative = false;
  if (i < text.size() && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
  // Empty text or a lone sign is no integer. On every failure `value` keeps what the caller put
  // there.
  if (i == text.size()) return false;
  int64_t v = 0;
  for (; i < text.size(); ++i) {
    if (!IsDigit(static_cast<unsigned char>(text[i]))) return false;
    // Checked before the multiplication: `v` is at most 2^56 here, so v * 10 + 9 stays near
    // 7.2e17, well inside int64_t.
    if (v > (int64_t(1) << 56)) return false;
    v = v * 10 + (text[i] - '0');
  }
  value = negative ? -v : v;
  return true;
}

// A recursive descent reader over one text. ReadObject picks a reader by the first byte, and
// containers call it again for their contents, taking none as their end. Objects are created in
// the arena, while the text is only viewed, so it must outlive the parser. FPos never passes the
// end of the text, which Remaining() and StartsWith() rely on.
class ObjectParser {
 public:
  ObjectParser(TPDFStructure& arena, std::string_view text, size_t pos)
      : FArena(arena), FText(text), FPos(pos) {}

  size_t Position() const { return FPos; }
  bool NestingLimitHit() const { return FNestingLimitHit; }

  void Skip() {
    while (FPos < FText.size()) {
      unsigned char c = static_cast<unsigned char>(FText[FPos]);
      // A comment is skipped only up to its line end, which this branch then consumes on the next
      // round.
      if (IsPDFWhiteSpace(c)) {
        ++FPos;
      } else if (c == '%') {
        while (FPos < FText.size() && FText[FPos] != '\r' && FText[FPos] != '\n') ++FPos;
      } else {
        break;
      }
    }
  }

  // One object at the current position, or none (nothing consumed).
  TPDFObject* ReadObject() {
    if (FPos >= FText.size()) return nullptr;
    unsigned char c = static_cast<unsigned char>(FText[FPos]);
    // "<<" needs a third byte to open a dictionary. As the last two bytes of the text it matches
    // neither this test nor the next and yields no object.
    if (c == '<' && Remaining() >= 3 && FText[FPos + 1] == '<') return ReadDictionary();
    if (c == '<' && !(Remaining() >= 2 && FText[FPos + 1] == '<')) return ReadHexString();
    if (c == '[') return ReadArray();
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) return ReadKeyword();
    if (c == '-' || c == '.' || IsDigit(c)) return ReadNumberOrReference();
    if (c == '(') return ReadLiteralString();
    if (c == '/') return ReadName();
    // Closing bytes such as ']' and '>' arrive here unconsumed. This is how a container learns
    // that its contents are over and still finds its own closing mark.
    return nullptr;
  }

 private:
  size_t Remaining() const { return FText.size() - FPos; }
  bool StartsWith(std::string_view word) const { return FText.substr(FPos, word.size()) == word; }

  // Objects read but not kept (a failed dictionary entry) go back at once.
  void Discard(TPDFObject* obj) {
    if (obj) FArena.PurgeTree(obj);
  }

  TPDFObject* ReadDictionary() {
    // Dictionaries and arrays share one depth count. The limit is tested before anything is
    // consumed or created, so a refusal leaves the position on the opening bytes.
    if (FDepth >= FArena.Limits.MaxNestingDepth) {
      FNestingLimitHit = true;
      return nullptr;
    }
    ++FDepth;
    FPos += 2;
    TPDFDictionary* dict = FArena.NewDictionary();
    for (;;) {
      Skip();
      TPDFObject* key = ReadObject();
      Skip();
      TPDFObject* value = ReadObject();
      // A pair counts only with a name as key and some value. In "<< /A >>" the value read stops
      // at ">>", so /A is discarded and the dictionary closes empty.
      if (key && key->IsName() && value) {
        // A repeated key keeps the first key object and takes the new value;
        // the spare key and the replaced value are not left in the arena.
        int existing = dict->FindIndexByKeyName(static_cast<TPDFName*>(key)->FValue);
        // Both the index and the old value must be fetched before AddWithKey, because afterwards
        // the key is present either way and the old value is no longer in the entry.
        TPDFObject* replaced = existing >= 0 ? dict->Entries[size_t(existing)].Value : nullptr;
        dict->AddWithKey(static_cast<TPDFName*>(key), value);
        if (existing >= 0) {
          Discard(key);
          // An old value that something still holds must survive, so only one without holders is
          // purged.
          if (replaced && replaced->HolderCount() == 0) Discard(replaced);
        }
        continue;
      }
      Discard(key);
      Discard(value);
      break;
    }
    // The closing mark is optional: a dictionary cut short keeps the entries read so far.
    if (StartsWith(">>")) FPos += 2;
    --FDepth;
    // Cleared after the last entry is added, so that a dictionary just read counts as unchanged.
    dict->FChanged = false;
    return dict;
  }

  // Items are whole objects, not tokens: "[1 0 R 5]" gives two items, a reference and the number
  // 5. A missing ']' is accepted.
  TPDFObject* ReadArray() {
    if (FDepth >= FArena.Limits.MaxNestingDepth) {
      FNestingLimitHit = true;
      return nullptr;
    }
    ++FDepth;
    ++FPos;
    TPDFArray* array = FArena.NewArray();
    for (;;) {
      Skip();
      TPDFObject* item = ReadObject();
      if (!item) break;
      array->Add(item);
    }
    if (FPos < FText.size() && FText[FPos] == ']') ++FPos;
    --FDepth;
    array->FChanged = false;
    return array;
  }

  TPDFObject* ReadKeyword() {
    // Keeps a longer word such as "trueish" from matching. It runs only after StartsWith
    // succeeded, so FPos + length is at most the text size and the index stays in range.
    auto keywordEnds = [&](size_t length) {
      if (FPos + length == FText.size()) return true;
      unsigned char next = static_cast<unsigned char>(FText[FPos + length]);
      return IsPDFWhiteSpace(next) || IsPDFDelimiter(next);
    };
    TPDFObject* result = nullptr;
    size_t length = 0;
    if (StartsWith("true") && keywordEnds(4)) {
      result = FArena.NewBoolean(true);
      length = 4;
    } else if (StartsWith("false") && keywordEnds(5)) {
      result = FArena.NewBoolean(false);
      length = 5;
    } else if (StartsWith("null") && keywordEnds(4)) {
      result = FArena.NewNull();
      length = 4;
    }
    // Any other word, such as "endobj", consumes nothing and yields no object, which ends the
    // container around it.
    if (result) {
      FPos += length;
      result->FChanged = false;
    }
    return result;
  }

  TPDFObject* ReadNumberOrReference() {
    size_t start = FPos;
    // The longest run of digits, one '.', and 'E'; with an 'E' a '-' may follow it.
    size_t end = start + 1;
    bool dot = FText[start] == '.';
    bool exponent = false;
    while (end < FText.size()) {
      char c = FText[end];
      if (IsDigit(static_cast<unsigned char>(c)) || c == 'E') {
        exponent |= c == 'E';
      } else if (c == '.' && !dot) {
        dot = true;
      } else {
        break;
      }
      ++end;
    }
    // The first run stops at a '-', so "1E-5" was cut to "1E". This second run from the same start
    // takes the whole token.
    if (exponent) {
      end = start + 1;
      while (end < FText.size()) {
        char c = FText[end];
        if (!(IsDigit(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == 'E')) break;
        ++end;
      }
    }
    std::string token(FText.substr(start, end - start));
    FPos = end;
    bool hasDot = token.find('.') != std::string::npos;
    // Padding makes ".5" into "0.5", "5." into "5.0" and a lone "." into "0.0".
    if (token.front() == '.') token.insert(0, 1, '0');
    if (token.back() == '.') token.push_back('0');

    double value;
    size_t e = token.find('E');
    if (e != std::string::npos) {
      int64_t power = 0;
      // A missing or unreadable power counts as 0, so "1E" is 1.
      if (!ReadInteger(std::string_view(token).substr(e + 1), power)) power = 0;
      // The clamp loses nothing, as 10^400 is already infinite and 10^-400 already zero in a
      // double.
      if (power > 400) power = 400;
      if (power < -400) power = -400;
      value = ReadReal(std::string_view(token).substr(0, e)) * std::pow(10.0, double(power));
    } else if (!hasDot && token.size() < 9) {
      int64_t integer = 0;
      // A lone '-' is no integer and becomes 0.
      value = ReadInteger(token, integer) ? double(integer) : 0.0;
    } else {
      value = ReadReal(token);
    }

    // Only a first number without a '.' can start a reference. The generation may hold one '.',
    // and its fraction is cut off.
    if (!hasDot) {
      // "a b R" is a reference; anything else leaves just the first number.
      size_t afterFirst = FPos;
      Skip();
      if (FPos < FText.size() && IsDigit(static_cast<unsigned char>(FText[FPos]))) {
        size_t genStart = FPos;
        bool genDot = false;
        while (FPos < FText.size()) {
          char c = FText[FPos];
          if (IsDigit(static_cast<unsigned char>(c))) {
          } else if (c == '.' && !genDot) {
            genDot = true;
          } else {
            break;
          }
          ++FPos;
        }
        double generation = ReadReal(FText.substr(genStart, FPos - genStart));
        Skip();
        if (FPos < FText.size() && FText[FPos] == 'R') {
          ++FPos;
          TPDFIndRef* ref = FArena.NewIndirectRef(TruncateToInt(value), TruncateToInt(generation));
          ref->FChanged = false;
          return ref;
        }
      }
      // Gives back everything looked at after the first number. In "[1 2 3]" the 1 looks past 2,
      // finds 3 instead of 'R' and returns here, so that 2 is read next as its own item.
      FPos = afterFirst;
    }
    TPDFNumeric* number = FArena.NewNumeric(value);
    number->FChanged = false;
    return number;
  }

  static int32_t TruncateToInt(double v) {
    // Not-a-number fails to equal itself. It can occur here: "0E999" is 0 times infinity. The
    // limits below matter because casting a double outside the int32_t range is undefined.
    if (!(v == v)) return 0;
    if (v >= 2147483647.0) return 2147483647;
    if (v <= -2147483648.0) return -2147483647 - 1;
    return static_cast<int32_t>(v);
  }

  TPDFObject* ReadLiteralString() {
    // Find the matching parenthesis first; an unterminated string is no object.
    // Every enclosing container retries the same position after a failure, so
    // the failed scan is remembered instead of repeated once per level.
    if (FPos == FUnterminatedAt) return nullptr;
    size_t i = FPos + 1;
    int nesting = 1;
    while (i < FText.size()) {
      char c = FText[i];
      // Escaped parentheses do not count for nesting. An escaped backslash is skipped as a pair,
      // so in "(a\\)" the final ')' still closes the string.
      if (c == '\\' && i + 1 < FText.size() &&
          (FText[i + 1] == '(' || FText[i + 1] == ')' || FText[i + 1] == '\\')) {
        i += 2;
        continue;
      }
      // Unescaped parentheses nest, so "(a(b)c)" is one string with the content a(b)c.
      if (c == '(') ++nesting;
      if (c == ')' && --nesting == 0) break;
      ++i;
    }
    if (nesting != 0) {
      FUnterminatedAt = FPos;
      return nullptr;
    }
    std::string_view raw = FText.substr(FPos + 1, i - FPos - 1);
    FPos = i + 1;

    std::string value;
    value.reserve(raw.size());
    for (size_t k = 0; k < raw.size(); ++k) {
      char c = raw[k];
      // A bare CR or a CR LF pair inside the string becomes a single LF.
      if (c == '\r') {
        value += '\n';
        if (k + 1 < raw.size() && raw[k + 1] == '\n') ++k;
        continue;
      }
      if (c != '\\' || k + 1 >= raw.size()) {
        value += c;
        continue;
      }
      char next = raw[k + 1];
      if (IsDigit(static_cast<unsigned char>(next))) {
        // At most three digits are taken: "\0534" gives 5 * 8 + 3 = 43, a '+', followed by a plain
        // '4'. Codes above 255 keep their low eight bits.
        int code = 0, digits = 0;
        size_t m = k + 1;
        while (m < raw.size() && digits < 3 && IsDigit(static_cast<unsigned char>(raw[m]))) {
          code = code * 8 + (raw[m] - '0');
          ++m;
          ++digits;
        }
        value += static_cast<char>(code & 0xFF);
        // Stops on the last digit, since the loop's own ++k moves past it.
        k = m - 1;
        continue;
      }
      switch (next) {
        case 'n':
          value += '\n';
          ++k;
          break;
        case 'r':
          value += '\r';
          ++k;
          break;
        case 't':
          value += '\t';
          ++k;
          break;
        case 'b':
          value += '\b';
          ++k;
          break;
        case 'f':
          value += '\f';
          ++k;
          break;
        case '(':
        case ')':
        case '\\':
          value += next;
          ++k;
          break;
        // A backslash before a line end continues the line: neither is stored, and CR LF counts as
        // one line end.
        case '\n':
          ++k;
          break;
        case '\r':
          ++k;
          if (k + 1 < raw.size() && raw[k + 1] == '\n') ++k;
          break;
        default:
          value += c;
          value += next;
          ++k;
      }
    }
    TPDFString* result = FArena.NewString(std::move(value), smLiteral);
    result->FChanged = false;
    return result;
  }

  TPDFObject* ReadHexString() {
    // Without a closing '>' the rest of the text is taken as the string.
    size_t close = FText.find('>', FPos + 1);
    size_t end = close == std::string_view::npos ? FText.size() : close;
    std::string_view raw = FText.substr(FPos + 1, end - FPos - 1);
    FPos = close == std::string_view::npos ? FText.size() : close + 1;
    std::string digits;
    digits.reserve(raw.size());
    for (char c : raw)
      if (IsHexDigit(static_cast<unsigned char>(c))) digits += c;
    // An odd last digit is the high half of its byte: "<901>" becomes 90 10.
    if (digits.size() % 2) digits += '0';
    std::string value(digits.size() / 2, '\0');
    for (size_t k = 0; k < value.size(); ++k)
      value[k] = static_cast<char>(HexValue(static_cast<unsigned char>(digits[2 * k])) * 16 +
                                   HexValue(static_cast<unsigned char>(digits[2 * k + 1])));
    TPDFString* result = FArena.NewString(std::move(value), smHex);
    result->FChanged = false;
    return result;
  }

  TPDFObject* ReadName() {
    size_t end = FPos + 1;
    while (end < FText.size()) {
      unsigned char c = static_cast<unsigned char>(FText[end]);
      if (IsPDFWhiteSpace(c) || IsPDFDelimiter(c)) break;
      ++end;
    }
    std::string_view raw = FText.substr(FPos + 1, end - FPos - 1);
    FPos = end;
    std::string value;
    value.reserve(raw.size());
    for (size_t k = 0; k < raw.size(); ++k) {
      // Both digits must be present: "A#20B" becomes "A B", while "A#4" keeps its '#' as it
      // stands. A '/' with nothing after it gives an empty name.
      if (raw[k] == '#' && k + 2 < raw.size() &&
          IsHexDigit(static_cast<unsigned char>(raw[k + 1])) &&
          IsHexDigit(static_cast<unsigned char>(raw[k + 2]))) {
        value += static_cast<char>(HexValue(static_cast<unsigned char>(raw[k + 1])) * 16 +
                                   HexValue(static_cast<unsigned char>(raw[k + 2])));
        k += 2;
      } else {
        value += raw[k];
      }
    }
    TPDFName* result = FArena.NewName(std::move(value));
    result->FChanged = false;
    return result;
  }

  TPDFStructure& FArena;
  std::string_view FText;
  size_t FPos;
  int FDepth = 0;
  // Never reset during a parse, so one DecodeWithLength call adds at most one to the arena's
  // count.
  bool FNestingLimitHit = false;
  size_t FUnterminatedAt = std::string_view::npos;
};

}  // namespace

// Never answers nullptr: when nothing can be read, the result is a new null object with
// objectLength 0. A "null" really present in the text has a length above 0, which tells the two
// apart.
TPDFObject* TPDFStructure::DecodeWithLength(std::string_view source, size_t& objectLength,
                                            size_t startPos) {
  objectLength = 0;
  // Without the clamp the unsigned subtraction in Remaining() would wrap around.
  if (startPos > source.size()) startPos = source.size();
  TPDFObject* result = nullptr;
  try {
    ObjectParser parser(*this, source, startPos);
    parser.Skip();
    result = parser.ReadObject();
    if (parser.NestingLimitHit()) ++FNestingLimitHits;
    // The length runs from the clamped startPos and so includes leading white space and comments:
    // "  12 " read from 0 gives 4.
    if (result) objectLength = parser.Position() - startPos;
  } catch (const std::bad_alloc&) {
    // bad_alloc derives from std::exception, so this handler must come first for running out of
    // memory to reach the caller instead of passing for an unreadable object.
    throw;
  } catch (const std::exception&) {
    result = nullptr;
    objectLength = 0;
  }
  if (!result) {
    result = NewNull();
    result->FChanged = false;
  }
  return result;
}

}  // namespace tessaly
