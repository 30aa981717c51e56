// The built-in encodings of simple fonts (code -> glyph name) and glyph names read as
// Unicode characters.
#pragma once

#include <cstdint>
#include <string_view>

namespace tessaly {

enum class TPDFBaseEncoding : uint8_t {
  Standard,
  WinAnsi,
  MacRoman,
  MacExpert,
  Symbol,
  ZapfDingbats
};

// The glyph name of `code` in `encoding`; empty where the encoding leaves the code unused.
std::string_view EncodingGlyphName(TPDFBaseEncoding encoding, uint8_t code);

// Reads an /Encoding or /BaseEncoding name (StandardEncoding, WinAnsiEncoding,
// MacRomanEncoding, MacExpertEncoding); false for any other name.
bool BaseEncodingFromName(std::string_view name, TPDFBaseEncoding& encoding);

// The MacRomanEncoding code of a glyph name (what a (1,0) TrueType cmap is indexed by),
// -1 when the encoding has no such glyph.
int MacRomanCodeOf(std::string_view glyphName);

// The Unicode character a glyph name stands for, 0 when it names none: names of the
// Adobe Glyph List, "uniXXXX", "uXXXX" to "uXXXXXX", and any of these followed by a
// variant suffix (".sc", ".alt", ...).
char32_t GlyphNameToUnicode(std::string_view name);

// Glyph names some producers write for a TrueType glyph index instead of a real name:
// "g" and a number, hexadecimal where it has four digits with a leading zero or a
// letter ("g0037" is glyph 0x37, "g1F"), decimal otherwise ("g24", "g1226"). False for
// anything else.
bool GlyphNameIndex(std::string_view name, uint32_t& index);

}  // namespace tessaly
