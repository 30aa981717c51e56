// Choosing an installed font for a font the file does not embed (or embeds unreadably):
// the standard 14 fonts and their usual aliases go to the URW base 35 families, other
// names to an installed font of that name or a serif, sans or monospaced default.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tessaly {

// FontDescriptor /Flags bits.
inline constexpr uint32_t kFontFlagFixedPitch = 1u << 0;
inline constexpr uint32_t kFontFlagSerif = 1u << 1;
inline constexpr uint32_t kFontFlagSymbolic = 1u << 2;
inline constexpr uint32_t kFontFlagNonsymbolic = 1u << 5;
inline constexpr uint32_t kFontFlagItalic = 1u << 6;
inline constexpr uint32_t kFontFlagForceBold = 1u << 18;

// What a font dictionary says about the font it wants.
struct TPDFFontTraits {
  std::string BaseFont;    // as the file names it, subset tag and style included
  uint32_t Flags = 0;      // FontDescriptor /Flags
  int Weight = 0;          // FontDescriptor /FontWeight, 0 when absent
  double ItalicAngle = 0;  // FontDescriptor /ItalicAngle
};

// The families standard fonts and their aliases are drawn with.
enum class TPDFStandardFamily : uint8_t {
  None,
  Sans,
  SansNarrow,
  Serif,
  Mono,
  Symbol,
  Dingbats,
  Palatino,
  Bookman,
  Gothic,
  Schoolbook,
  Chancery
};

// The name without a subset tag ("ABCDEF+").
std::string StripSubsetTag(std::string_view baseFont);
// The standard family a base font names ("Helvetica-Bold", "Arial,Italic",
// "TimesNewRomanPS-BoldMT", "ZapfDingbats", ...), None for other names.
TPDFStandardFamily StandardFamilyOf(std::string_view baseFont);
// The installed family that draws a standard family ("Nimbus Sans", ...).
std::string_view StandardFamilyName(TPDFStandardFamily family);

// Whether the font's name or descriptor asks for a bold or an italic face.
bool WantsBold(const TPDFFontTraits& traits);
bool WantsItalic(const TPDFFontTraits& traits);

struct TPDFSubstituteFont {
  std::string Path;    // the font file
  int Index = 0;       // the face inside it
  std::string Family;  // the family it belongs to, as installed
  std::string Style;   // its style ("Bold Italic", ...)
};

// The installed font to draw `traits` with, none when the font configuration offers
// no scalable font at all.
std::optional<TPDFSubstituteFont> FindSubstituteFont(const TPDFFontTraits& traits);
// A font of wide Unicode coverage (DejaVu, in the serif, sans or monospaced cut the
// traits ask for) for fonts whose characters are known only through /ToUnicode.
std::optional<TPDFSubstituteFont> FindUnicodeSubstituteFont(const TPDFFontTraits& traits);
// An installed font that covers `language` (a fontconfig language tag: "ja", "zh-cn",
// "zh-tw", "ko"), for fonts of the CJK character collections; none when no installed
// font covers it.
std::optional<TPDFSubstituteFont> FindSubstituteFontForLanguage(const TPDFFontTraits& traits,
                                                                const std::string& language);

}  // namespace tessaly
