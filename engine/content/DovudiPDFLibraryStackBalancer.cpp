/*
 * Walks content-stream text token by token and tallies the operators that save and restore the
 * graphics state. Scan picks a branch by the first byte of each token and steps over strings,
 * comments, names and inline image data whole. The tallies stay in the object, so a later call
 * continues from the earlier ones.
 */
#include "content/DovudiPDFLibraryStackBalancer.h"

#include "core/DovudiPDFLibraryStructure.h"

namespace tessaly {

namespace {

bool IsRegular(unsigned char c) { return !IsPDFWhiteSpace(c) && !IsPDFDelimiter(c); }

// The position after a literal string starting at `i` (its opening parenthesis).
size_t SkipLiteralString(std::string_view text, size_t i) {
  int64_t depth = 0;
  for (; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\\') {
      // The escaped byte is stepped over, so in "(a\)b)" only the last parenthesis closes the
      // string.
      ++i;
    } else if (c == '(') {
      ++depth;
    } else if (c == ')' && --depth == 0) {
      return i + 1;
    }
  }
  // An unclosed string swallows the rest of the text, so no operator after its start is counted.
  return text.size();
}

// The position after an inline image's data: "ID", one white-space byte, the data, then
// "EI" standing alone.
size_t SkipInlineImageData(std::string_view text, size_t i) {
  for (size_t at = text.find("EI", i); at != std::string_view::npos; at = text.find("EI", at + 1)) {
    const bool before = at > i && IsPDFWhiteSpace(static_cast<unsigned char>(text[at - 1]));
    const bool after =
        at + 2 >= text.size() || !IsRegular(static_cast<unsigned char>(text[at + 2]));
    if (before && after) return at + 2;
  }
  return text.size();
}

}  // namespace

void TPDFContentStreamStackBalancer::Scan(std::string_view text) {
  size_t i = 0;
  while (i < text.size()) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (IsPDFWhiteSpace(c)) {
      ++i;
    } else if (c == '%') {
      while (i < text.size() && text[i] != '\n' && text[i] != '\r') ++i;
    } else if (c == '(') {
      i = SkipLiteralString(text, i);
    } else if (c == '<' && i + 1 < text.size() && text[i + 1] == '<') {
      i += 2;  // a dictionary opens
    } else if (c == '<') {
      const size_t end = text.find('>', i);
      i = end == std::string_view::npos ? text.size() : end + 1;
    } else if (c == '/') {
      ++i;
      while (i < text.size() && IsRegular(static_cast<unsigned char>(text[i]))) ++i;
    } else if (IsPDFDelimiter(c)) {
      ++i;
    } else {
      const size_t start = i;
      while (i < text.size() && IsRegular(static_cast<unsigned char>(text[i]))) ++i;
      const std::string_view token = text.substr(start, i - start);
      if (token == "q") {
        ++FSaveStateCount;
        ++FOpen;
      } else if (token == "Q") {
        ++FRestoreStateCount;
        // A surplus Q must not take the count below zero, or it would cancel a later q.
        if (FOpen > 0) --FOpen;
      } else if (token == "ID") {
        // `i` stands just after "ID", so + 1 passes the single white-space byte before the data.
        i = SkipInlineImageData(text, i + 1);
      }
    }
  }
}

}  // namespace tessaly
