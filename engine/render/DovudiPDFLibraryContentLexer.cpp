/*
 * Splits the bytes of a PDF content stream into operands and operators. Next skips white space and
 * comments, then lets ReadOperand choose a reader by the first byte of the token; operands gather
 * until a keyword that is no operand ends the call as the operator. The readers share one cursor,
 * FPos, which moves only forward over FData. Inline image data is binary and would be misread as
 * tokens, so after the operator BI the caller has to call ReadInlineImage before Next. Strings and
 * arrays cut off by the end of the data yield what was read so far.
 */
#include "render/DovudiPDFLibraryContentLexer.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>

namespace tessaly {
namespace {

bool IsWhite(unsigned char c) {
  return c == ' ' || c == '\n' || c == '\r' || c == '\t' || c == '\f' || c == 0;
}
bool IsDelimiter(unsigned char c) {
  return c == '(' || c == ')' || c == '<' || c == '>' || c == '[' || c == ']' || c == '{' ||
         c == '}' || c == '/' || c == '%';
}
// Returns -1 for a byte that is no hexadecimal digit; callers test the sign, since 0 is a valid
// digit.
int HexValue(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

// A comment is skipped up to its line end, which the next turn of the loop takes as white space.
void TPDFContentLexer::SkipWhiteAndComments() {
  while (FPos < FData.size()) {
    unsigned char c = FData[FPos];
    if (IsWhite(c)) {
      ++FPos;
    } else if (c == '%') {
      while (FPos < FData.size() && FData[FPos] != '\n' && FData[FPos] != '\r') ++FPos;
    } else {
      return;
    }
  }
}

// Returns a view into FData, empty (and FPos unmoved) when the cursor stands on a delimiter, on
// white space or at the end.
std::string_view TPDFContentLexer::ReadRegular() {
  size_t start = FPos;
  while (FPos < FData.size() && !IsWhite(FData[FPos]) && !IsDelimiter(FData[FPos])) ++FPos;
  return FData.substr(start, FPos - start);
}

void TPDFContentLexer::ReadNumber(TPDFContentOperand& out) {
  // Lenient like other readers: signs repeated or misplaced ("--5", "5-3") read as far as
  // they make sense. The digits kept are then converted exactly, so 0.6 is the double 0.6.
  std::string_view token = ReadRegular();
  char kept[64];
  size_t length = 0;
  bool negative = false, digits = false, point = false;
  // A minus counts only before the first digit or point, later ones are passed over: "--5" gives
  // -5 and "5-3" gives 53. A second point or a letter ends the number, so "1.2.3" gives 1.2, yet
  // ReadRegular has already consumed the whole token.
  for (char c : token) {
    if (c == '-') {
      if (!digits && !point) negative = true;
    } else if (c == '.') {
      if (point) break;
      point = true;
      if (length < sizeof kept) kept[length++] = c;
    } else if (c >= '0' && c <= '9') {
      digits = true;
      if (length < sizeof kept) kept[length++] = c;
    } else if (c != '+') {
      break;
    }
  }
  double value = 0;
  // A token without digits, such as "-" or ".", keeps the value 0.
  if (digits) std::from_chars(kept, kept + length, value);
  if (!std::isfinite(value)) value = 0;
  out.Kind = TPDFContentOperand::okNumber;
  out.Number = negative ? -value : value;
}

void TPDFContentLexer::ReadName(std::string& out) {
  ++FPos;  // the slash
  std::string_view raw = ReadRegular();
  out.clear();
  for (size_t i = 0; i < raw.size(); ++i) {
    // "#" is an escape only with two hexadecimal digits behind it: "A#20B" becomes "A B", while
    // "A#2" keeps its "#".
    if (raw[i] == '#' && i + 2 < raw.size() && HexValue(raw[i + 1]) >= 0 &&
        HexValue(raw[i + 2]) >= 0) {
      out += char(HexValue(raw[i + 1]) * 16 + HexValue(raw[i + 2]));
      i += 2;
    } else {
      out += raw[i];
    }
  }
}

void TPDFContentLexer::ReadLiteralString(std::string& out) {
  ++FPos;  // the opening parenthesis
  out.clear();
  // Balanced inner parentheses belong to the string, so "(a(b)c)" gives "a(b)c"; only the one that
  // brings the depth to 0 ends it and is left out.
  int depth = 1;
  while (FPos < FData.size()) {
    char c = FData[FPos++];
    if (c == '(') {
      ++depth;
    } else if (c == ')') {
      if (--depth == 0) return;
    } else if (c == '\\' && FPos < FData.size()) {
      char e = FData[FPos++];
      // Each case ends in "continue", which goes on with the while loop and so bypasses the append
      // of the backslash at its end.
      switch (e) {
        case 'n':
          out += '\n';
          continue;
        case 'r':
          out += '\r';
          continue;
        case 't':
          out += '\t';
          continue;
        case 'b':
          out += '\b';
          continue;
        case 'f':
          out += '\f';
          continue;
        // A backslash before a line end joins the two lines; CR LF counts as one line end.
        case '\r':
          if (FPos < FData.size() && FData[FPos] == '\n') ++FPos;
          continue;
        case '\n':
          continue;
        default:
          if (e >= '0' && e <= '7') {
            // Up to three octal digits: "\053" runs 0, 5, 43 and gives "+". Three digits can reach
            // 511, so the mask keeps the low byte.
            int value = e - '0';
            for (int k = 0;
                 k < 2 && FPos < FData.size() && FData[FPos] >= '0' && FData[FPos] <= '7'; ++k) {
              value = value * 8 + (FData[FPos++] - '0');
            }
            out += char(value & 0xFF);
          } else {
            out += e;
          }
          continue;
      }
    }
    out += c;
  }
}

void TPDFContentLexer::ReadHexString(std::string& out) {
  ++FPos;  // '<'
  out.clear();
  int high = -1;
  while (FPos < FData.size()) {
    unsigned char c = FData[FPos++];
    if (c == '>') break;
    int v = HexValue(c);
    // White space and other bytes that are no digits are ignored between the digits.
    if (v < 0) continue;
    if (high < 0) {
      high = v;
    } else {
      out += char(high * 16 + v);
      high = -1;
    }
  }
  // An odd last digit is taken as if a 0 followed: "<901FA>" gives the bytes 90 1F A0.
  if (high >= 0) out += char(high * 16);
}

void TPDFContentLexer::SkipDictionary() {
  // Property lists of marked content are looked up by name; an inline one is skipped whole.
  FPos += 2;
  // Nesting is counted rather than recursed into. Strings and comments inside are read by their
  // own rules, so a ">>" within them does not close the dictionary.
  int depth = 1;
  while (FPos < FData.size() && depth > 0) {
    char c = FData[FPos];
    if (c == '(') {
      std::string ignored;
      ReadLiteralString(ignored);
    } else if (c == '<' && FPos + 1 < FData.size() && FData[FPos + 1] == '<') {
      ++depth;
      FPos += 2;
    } else if (c == '>' && FPos + 1 < FData.size() && FData[FPos + 1] == '>') {
      --depth;
      FPos += 2;
    } else if (c == '<') {
      std::string ignored;
      ReadHexString(ignored);
    } else if (c == '%') {
      SkipWhiteAndComments();
    } else {
      ++FPos;
    }
  }
}

// Needs FPos inside the data and on the first byte of a token. On false FPos has not moved, so the
// caller can read the same bytes as a keyword.
bool TPDFContentLexer::ReadOperand(TPDFContentOperand& out, int depth) {
  unsigned char c = FData[FPos];
  out.Items.clear();
  if (c == '/') {
    out.Kind = TPDFContentOperand::okName;
    ReadName(out.Text);
    return true;
  }
  if (c == '(') {
    out.Kind = TPDFContentOperand::okString;
    ReadLiteralString(out.Text);
    return true;
  }
  if (c == '<') {
    if (FPos + 1 < FData.size() && FData[FPos + 1] == '<') {
      SkipDictionary();
      out.Kind = TPDFContentOperand::okDictionary;
      return true;
    }
    out.Kind = TPDFContentOperand::okString;
    ReadHexString(out.Text);
    return true;
  }
  if (c == '[') {
    ++FPos;
    out.Kind = TPDFContentOperand::okArray;
    while (true) {
      SkipWhiteAndComments();
      if (FPos >= FData.size()) return true;
      if (FData[FPos] == ']') {
        ++FPos;
        return true;
      }
      TPDFContentOperand item;
      // The depth test comes first, so recursion never goes beyond FMaxArrayNesting. Neither
      // failure moves FPos, hence the step of one byte that keeps this loop going.
      if (depth >= FMaxArrayNesting || !ReadOperand(item, depth + 1)) {
        // Too deep, or a keyword inside an array: the rest of the array is dropped.
        if (FPos < FData.size() && FData[FPos] != ']') ++FPos;
        continue;
      }
      out.Items.push_back(std::move(item));
    }
  }
  if ((c >= '0' && c <= '9') || c == '-' || c == '+' || c == '.') {
    ReadNumber(out);
    return true;
  }
  return false;
}

bool TPDFContentLexer::Next(std::vector<TPDFContentOperand>& operands, std::string& op) {
  operands.clear();
  while (true) {
    SkipWhiteAndComments();
    if (FPos >= FData.size()) return false;
    unsigned char c = FData[FPos];
    if (c == ')' || c == '>' || c == ']' || c == '{' || c == '}') {
      ++FPos;  // stray delimiters
      continue;
    }
    if (operands.size() >= std::max<size_t>(FMaxOperands, 1)) operands.erase(operands.begin());
    operands.emplace_back();
    if (ReadOperand(operands.back(), 0)) continue;
    // The token is a keyword, so the slot added for it is taken back.
    operands.pop_back();
    std::string_view word = ReadRegular();
    if (word.empty()) {
      ++FPos;
      continue;
    }
    if (word == "true" || word == "false") {
      operands.emplace_back();
      operands.back().Kind = TPDFContentOperand::okBoolean;
      operands.back().Number = word == "true" ? 1 : 0;
      continue;
    }
    if (word == "null") {
      // A fresh operand already has the kind okNull.
      operands.emplace_back();
      continue;
    }
    op.assign(word);
    return true;
  }
}

// `start` must not exceed the size of the data, or the subtraction below would wrap around.
size_t TPDFContentLexer::InlineDataEnd(size_t start, TPDFDictionary* dict) const {
  // A declared length is believed when "EI" follows it; otherwise the data ends at the first
  // "EI" standing alone as a word.
  int64_t declared = -1;
  if (dict->Has("L")) declared = dict->IntValue("L", -1);
  // "Length" wins over "L" when both are present.
  if (dict->Has("Length")) declared = dict->IntValue("Length", -1);
  if (declared >= 0 && size_t(declared) <= FData.size() - start) {
    size_t at = start + size_t(declared);
    while (at < FData.size() && IsWhite(FData[at])) ++at;
    if (FData.substr(at, 2) == "EI") return start + size_t(declared);
  }
  for (size_t at = start; at + 1 < FData.size(); ++at) {
    at = FData.find("EI", at);
    if (at == std::string_view::npos) break;
    bool before = at == start || IsWhite(FData[at - 1]);
    bool after = at + 2 >= FData.size() || IsWhite(FData[at + 2]);
    // The white-space byte before "EI" is not part of the data: in "ab EI" the word is at 3 and
    // the end is 2.
    if (before && after) return at > start && IsWhite(FData[at - 1]) ? at - 1 : at;
  }
  return FData.size();
}

bool TPDFContentLexer::ReadInlineImage(TPDFStructure& scratch, TPDFDictionary*& dict,
                                       std::string_view& data) {
  size_t id = std::string_view::npos;
  for (size_t at = FPos; at + 1 < FData.size(); ++at) {
    at = FData.find("ID", at);
    if (at == std::string_view::npos) break;
    bool before = at == 0 || IsWhite(FData[at - 1]) || IsDelimiter(FData[at - 1]);
    bool after = at + 2 >= FData.size() || IsWhite(FData[at + 2]);
    if (before && after) {
      id = at;
      break;
    }
  }
  if (id == std::string_view::npos) {
    FPos = FData.size();
    return false;
  }
  // The entries between BI and ID come without brackets; adding them lets the ordinary object
  // parser read them. Text that gives no dictionary is replaced by a new one.
  std::string text = "<<";
  text.append(FData.substr(FPos, id - FPos));
  text += ">>";
  TPDFObject* parsed = scratch.Decode(text);
  dict = parsed && parsed->IsDictionary() ? parsed->AsDictionary() : scratch.NewDictionary();
  size_t start = id + 2;
  // Only one byte is skipped, since a second one, such as the LF of a CR LF, may already be data.
  if (start < FData.size()) ++start;  // the single white-space byte after ID
  size_t end = InlineDataEnd(start, dict);
  // `data` is a view into the stream, not a copy, so it is valid only as long as the stream's
  // bytes.
  data = FData.substr(start, end - start);
  size_t ei = FData.find("EI", end);
  FPos = ei == std::string_view::npos ? FData.size() : ei + 2;
  return true;
}

}  // namespace tessaly
