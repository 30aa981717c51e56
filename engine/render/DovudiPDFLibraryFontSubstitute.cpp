// Substitute fonts through fontconfig.
#include "render/DovudiPDFLibraryFontSubstitute.h"

#include <fontconfig/fontconfig.h>

#include <cctype>
#include <filesystem>
#include <memory>
#include <system_error>

namespace tessaly {

namespace {

// One row of the alias table. StandardFamilyOf compares Key for plain equality with what FamilyKey
// returns, so a key with a capital, a space or a hyphen would never match.
struct TAlias {
  const char* Key;  // a family name lowercased, without spaces or punctuation
  TPDFStandardFamily Family;
};

// The standard 14 names, their common aliases and the metric-compatible families.
// clang-format off
const TAlias kAliases[] = {
    {"helvetica", TPDFStandardFamily::Sans}, {"helv", TPDFStandardFamily::Sans},
    {"arial", TPDFStandardFamily::Sans}, {"arimo", TPDFStandardFamily::Sans},
    {"liberationsans", TPDFStandardFamily::Sans}, {"nimbussans", TPDFStandardFamily::Sans},
    {"nimbussanl", TPDFStandardFamily::Sans}, {"helveticanarrow", TPDFStandardFamily::SansNarrow},
    {"arialnarrow", TPDFStandardFamily::SansNarrow},
    {"nimbussansnarrow", TPDFStandardFamily::SansNarrow},
    {"liberationsansnarrow", TPDFStandardFamily::SansNarrow}, {"times", TPDFStandardFamily::Serif},
    {"timesroman", TPDFStandardFamily::Serif}, {"timesnewroman", TPDFStandardFamily::Serif},
    {"tinos", TPDFStandardFamily::Serif}, {"liberationserif", TPDFStandardFamily::Serif},
    {"nimbusroman", TPDFStandardFamily::Serif}, {"nimbusromno9l", TPDFStandardFamily::Serif},
    {"courier", TPDFStandardFamily::Mono}, {"couriernew", TPDFStandardFamily::Mono},
    {"cousine", TPDFStandardFamily::Mono}, {"liberationmono", TPDFStandardFamily::Mono},
    {"nimbusmono", TPDFStandardFamily::Mono}, {"nimbusmonol", TPDFStandardFamily::Mono},
    {"courierstd", TPDFStandardFamily::Mono}, {"symbol", TPDFStandardFamily::Symbol},
    {"standardsymbols", TPDFStandardFamily::Symbol}, {"standardsyml", TPDFStandardFamily::Symbol},
    {"zapfdingbats", TPDFStandardFamily::Dingbats},
    {"itczapfdingbats", TPDFStandardFamily::Dingbats}, {"dingbats", TPDFStandardFamily::Dingbats},
    {"d050000l", TPDFStandardFamily::Dingbats}, {"palatino", TPDFStandardFamily::Palatino},
    {"palatinolinotype", TPDFStandardFamily::Palatino},
    {"bookantiqua", TPDFStandardFamily::Palatino}, {"p052", TPDFStandardFamily::Palatino},
    {"urwpalladiol", TPDFStandardFamily::Palatino}, {"bookman", TPDFStandardFamily::Bookman},
    {"itcbookman", TPDFStandardFamily::Bookman}, {"urwbookman", TPDFStandardFamily::Bookman},
    {"urwbookmanl", TPDFStandardFamily::Bookman}, {"avantgarde", TPDFStandardFamily::Gothic},
    {"itcavantgarde", TPDFStandardFamily::Gothic}, {"urwgothic", TPDFStandardFamily::Gothic},
    {"urwgothicl", TPDFStandardFamily::Gothic}, {"centurygothic", TPDFStandardFamily::Gothic},
    {"newcenturyschlbk", TPDFStandardFamily::Schoolbook},
    {"centuryschoolbook", TPDFStandardFamily::Schoolbook},
    {"newcenturyschoolbook", TPDFStandardFamily::Schoolbook},
    {"c059", TPDFStandardFamily::Schoolbook}, {"centuryschl", TPDFStandardFamily::Schoolbook},
    {"zapfchancery", TPDFStandardFamily::Chancery},
    {"itczapfchancery", TPDFStandardFamily::Chancery}, {"z003", TPDFStandardFamily::Chancery},
    {"urwchanceryl", TPDFStandardFamily::Chancery},
};
// clang-format on

// Lowercase letters and digits only: "Times New Roman" and "TimesNewRoman" compare equal.
std::string Normalized(std::string_view text) {
  // The casts to unsigned char are needed because isalnum and tolower are undefined for negative
  // values, which a plain char can hold for bytes from 0x80 up.
  std::string out;
  for (char c : text)
    if (std::isalnum(static_cast<unsigned char>(c)))
      out += char(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

bool EndsWith(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

// The family part of a base font name: before the style that follows a comma or hyphen.
std::string_view FamilyPart(std::string_view name) {
  // The result is a view into `name`, so it must be used while the text behind `name` is alive.
  size_t cut = name.find_first_of(",-");
  return cut == std::string_view::npos ? name : name.substr(0, cut);
}

// The family key of a name: normalized, without the foundry suffixes ("MT", "PSMT", "PS")
// and style words written into the family ("Arial Bold").
std::string FamilyKey(std::string_view baseFont) {
  // StripSubsetTag returns a temporary string that FamilyPart views; Normalized copies it within
  // the same expression, before the temporary is gone. "ABCDEF+Arial,Bold" becomes "arial".
  std::string key = Normalized(FamilyPart(StripSubsetTag(baseFont)));
  // Longer suffixes stand before their own endings: "psmt" before "mt", "bolditalic" before
  // "italic". Otherwise "psmt" would be taken off in two pieces.
  static const char* const kSuffixes[] = {"psmt",       "mt",          "ps",   "std",
                                          "bolditalic", "boldoblique", "bold", "italic",
                                          "oblique",    "regular",     "roman"};
  bool cut = true;
  // Suffixes can be stacked in any order, so the list is gone through again until a round cuts
  // nothing: "arialmtbold" loses "bold" in the first round and "mt" in the second, leaving
  // "arial".
  for (int rounds = 0; cut && rounds < 8; ++rounds) {
    cut = false;
    for (const char* suffix : kSuffixes) {
      std::string_view s(suffix);
      // "timesroman" and "nimbusroman" name families; keep their "roman".
      if (s == "roman" && (key == "timesroman" || key == "nimbusroman" || key == "timesnewroman"))
        continue;
      // At least three characters must remain, so a short name that happens to end like a suffix
      // is not cut away: "abcps" becomes "abc", but "xps" stays.
      if (key.size() > s.size() + 2 && EndsWith(key, s)) {
        key.resize(key.size() - s.size());
        cut = true;
      }
    }
  }
  return key;
}

bool ContainsAny(const std::string& text, std::initializer_list<const char*> words) {
  for (const char* word : words)
    if (text.find(word) != std::string::npos) return true;
  return false;
}

// Lets a unique_ptr own a fontconfig pattern, so each early return in Match releases it.
struct TFcPatternDeleter {
  void operator()(FcPattern* pattern) const { FcPatternDestroy(pattern); }
};
using TFcPattern = std::unique_ptr<FcPattern, TFcPatternDeleter>;

struct TFcConfigDeleter {
  void operator()(FcConfig* config) const { FcConfigDestroy(config); }
};

// The process's own font configuration, loaded once and freed at exit (the library's
// default one is never freed).
FcConfig* Fontconfig() {
  // A static local is initialized once, even with several threads. A failed load leaves null for
  // the rest of the process, and it is not tried again. Callers test for null before Match,
  // because fontconfig takes a null configuration to mean its own default one.
  static const std::unique_ptr<FcConfig, TFcConfigDeleter> config(FcInitLoadConfigAndFonts());
  return config.get();
}

std::string PatternString(FcPattern* pattern, const char* object) {
  // Fontconfig hands out a pointer into the pattern, which must not be freed. The returned string
  // is a copy and so outlives the pattern. Index 0 asks for the first value where there are
  // several, as with family names in more than one language.
  FcChar8* value = nullptr;
  if (FcPatternGetString(pattern, object, 0, &value) != FcResultMatch || !value) return {};
  return reinterpret_cast<const char*>(value);
}

// The installed font fontconfig finds best for a family (and a language when given).
std::optional<TPDFSubstituteFont> Match(const std::string& family, bool bold, bool italic,
                                        const std::string& language = {}) {
  // The pattern describes the wish: family, language, weight, slant, and outlines that scale to
  // any size.
  TFcPattern pattern(FcPatternCreate());
  if (!pattern) return std::nullopt;
  FcPatternAddString(pattern.get(), FC_FAMILY, reinterpret_cast<const FcChar8*>(family.c_str()));
  if (!language.empty())
    FcPatternAddString(pattern.get(), FC_LANG, reinterpret_cast<const FcChar8*>(language.c_str()));
  FcPatternAddInteger(pattern.get(), FC_WEIGHT, bold ? FC_WEIGHT_BOLD : FC_WEIGHT_REGULAR);
  FcPatternAddInteger(pattern.get(), FC_SLANT, italic ? FC_SLANT_ITALIC : FC_SLANT_ROMAN);
  FcPatternAddBool(pattern.get(), FC_SCALABLE, FcTrue);
  // FcFontMatch gives correct results only after both substitutions, the configuration's rules
  // first and the defaults for what is still unset second.
  FcConfigSubstitute(Fontconfig(), pattern.get(), FcMatchPattern);
  FcDefaultSubstitute(pattern.get());
  FcResult result = FcResultNoMatch;
  // The match is the nearest installed font, not necessarily the family asked for. Callers that
  // need that very family compare the returned Family themselves.
  TFcPattern match(FcFontMatch(Fontconfig(), pattern.get(), &result));
  if (!match) return std::nullopt;
  // Being nearest does not mean covering the language either, so the font's own language set is
  // checked. A font listed for the same language in another territory passes; only a different
  // language is refused.
  if (!language.empty()) {
    FcLangSet* languages = nullptr;
    if (FcPatternGetLangSet(match.get(), FC_LANG, 0, &languages) != FcResultMatch || !languages ||
        FcLangSetHasLang(languages, reinterpret_cast<const FcChar8*>(language.c_str())) ==
            FcLangDifferentLang)
      return std::nullopt;
  }
  TPDFSubstituteFont font;
  font.Path = PatternString(match.get(), FC_FILE);
  // Without a file there is nothing to load, so such a match counts as none.
  if (font.Path.empty()) return std::nullopt;
  // A font collection holds several faces in one file; the index says which of them matched.
  int index = 0;
  if (FcPatternGetInteger(match.get(), FC_INDEX, 0, &index) == FcResultMatch) font.Index = index;
  font.Family = PatternString(match.get(), FC_FAMILY);
  font.Style = PatternString(match.get(), FC_STYLE);
  return font;
}

// The URW base35 files of each standard family, found without fontconfig: starting
// fontconfig costs more than drawing a simple page, and these families are what most
// files without embedded fonts name. Where the files are missing, fontconfig finds a
// substitute as it does for any other family.
struct TStandardFiles {
  TPDFStandardFamily Family;
  // Families with a single cut repeat its name in all four places, so any style finds a file name
  // here.
  const char* Stems[4];  // regular, bold, italic, bold italic
};
// clang-format off
const TStandardFiles kStandardFiles[] = {
    {TPDFStandardFamily::Sans, {"NimbusSans-Regular", "NimbusSans-Bold", "NimbusSans-Italic", "NimbusSans-BoldItalic"}},
    {TPDFStandardFamily::SansNarrow, {"NimbusSansNarrow-Regular", "NimbusSansNarrow-Bold", "NimbusSansNarrow-Oblique",
                                      "NimbusSansNarrow-BoldOblique"}},
    {TPDFStandardFamily::Serif, {"NimbusRoman-Regular", "NimbusRoman-Bold", "NimbusRoman-Italic", "NimbusRoman-BoldItalic"}},
    {TPDFStandardFamily::Mono, {"NimbusMonoPS-Regular", "NimbusMonoPS-Bold", "NimbusMonoPS-Italic", "NimbusMonoPS-BoldItalic"}},
    {TPDFStandardFamily::Symbol, {"StandardSymbolsPS", "StandardSymbolsPS", "StandardSymbolsPS", "StandardSymbolsPS"}},
    {TPDFStandardFamily::Dingbats, {"D050000L", "D050000L", "D050000L", "D050000L"}},
    {TPDFStandardFamily::Palatino, {"P052-Roman", "P052-Bold", "P052-Italic", "P052-BoldItalic"}},
    {TPDFStandardFamily::Bookman, {"URWBookman-Light", "URWBookman-Demi", "URWBookman-LightItalic", "URWBookman-DemiItalic"}},
    {TPDFStandardFamily::Gothic, {"URWGothic-Book", "URWGothic-Demi", "URWGothic-BookOblique", "URWGothic-DemiOblique"}},
    {TPDFStandardFamily::Schoolbook, {"C059-Roman", "C059-Bold", "C059-Italic", "C059-BdIta"}},
    {TPDFStandardFamily::Chancery, {"Z003-MediumItalic", "Z003-MediumItalic", "Z003-MediumItalic", "Z003-MediumItalic"}},
};
// clang-format on
// Where distributions install them.
const char* const kStandardFontFolders[] = {"/usr/share/fonts/opentype/urw-base35/",
                                            "/usr/share/fonts/urw-base35/"};

// Looks for the family's file in the known folders, without touching fontconfig. Empty when the
// family has no row or none of the folders has the file.
std::optional<TPDFSubstituteFont> StandardFontFile(TPDFStandardFamily family, bool bold,
                                                   bool italic) {
  static const char* const kStyles[4] = {"Regular", "Bold", "Italic", "Bold Italic"};
  // Bold counts 1 and italic 2, so bold italic is 3. Both kStyles and the Stems of each family are
  // in this order and have to stay so.
  const int style = (bold ? 1 : 0) + (italic ? 2 : 0);
  for (const TStandardFiles& files : kStandardFiles) {
    if (files.Family != family) continue;
    for (const char* folder : kStandardFontFolders) {
      std::string path = std::string(folder) + files.Stems[style] + ".otf";
      // With an error code the check does not throw: a missing or unreadable folder simply means
      // that the next one is tried.
      std::error_code error;
      if (std::filesystem::is_regular_file(path, error))
        return TPDFSubstituteFont{path, 0, std::string(StandardFamilyName(family)), kStyles[style]};
    }
  }
  return std::nullopt;
}

}  // namespace

std::string StripSubsetTag(std::string_view baseFont) {
  // A subset tag is exactly six capitals and a plus sign: "ABCDEF+Arial" gives "Arial". The size
  // must be above 7 so that a name is left after the tag; "ABCDEF+" alone is returned unchanged,
  // as is "Abcdef+Arial".
  if (baseFont.size() > 7 && baseFont[6] == '+') {
    bool tag = true;
    for (size_t i = 0; i < 6; ++i) tag = tag && baseFont[i] >= 'A' && baseFont[i] <= 'Z';
    if (tag) return std::string(baseFont.substr(7));
  }
  return std::string(baseFont);
}

// Reduces the name to its family key and looks it up in kAliases: "TimesNewRomanPS-BoldMT" becomes
// "timesnewroman" and gives Serif. A name without an alias gives None, which sends
// FindSubstituteFont to look for the font under its own name.
TPDFStandardFamily StandardFamilyOf(std::string_view baseFont) {
  std::string key = FamilyKey(baseFont);
  for (const TAlias& alias : kAliases) {
    if (key != alias.Key) continue;
    // "Helvetica-Narrow-Bold": the narrow cut comes after the hyphen.
    if (alias.Family == TPDFStandardFamily::Sans &&
        Normalized(StripSubsetTag(baseFont)).find("narrow") != std::string::npos)
      return TPDFStandardFamily::SansNarrow;
    return alias.Family;
  }
  return TPDFStandardFamily::None;
}

// These names serve both as the family asked of fontconfig and as the one its answer is compared
// with, so they have to be the names the installed fonts carry.
std::string_view StandardFamilyName(TPDFStandardFamily family) {
  switch (family) {
    case TPDFStandardFamily::None:
      return {};
    case TPDFStandardFamily::Sans:
      return "Nimbus Sans";
    case TPDFStandardFamily::SansNarrow:
      return "Nimbus Sans Narrow";
    case TPDFStandardFamily::Serif:
      return "Nimbus Roman";
    case TPDFStandardFamily::Mono:
      return "Nimbus Mono PS";
    case TPDFStandardFamily::Symbol:
      return "Standard Symbols PS";
    case TPDFStandardFamily::Dingbats:
      return "D050000L";
    case TPDFStandardFamily::Palatino:
      return "P052";
    case TPDFStandardFamily::Bookman:
      return "URW Bookman";
    case TPDFStandardFamily::Gothic:
      return "URW Gothic";
    case TPDFStandardFamily::Schoolbook:
      return "C059";
    case TPDFStandardFamily::Chancery:
      return "Z003";
  }
  return {};
}

// Any one sign is enough: the flag, a weight from 600 up, or a word in the name. The whole name is
// searched, not just its family part, because the style mostly follows the comma or hyphen that
// FamilyPart cuts at.
bool WantsBold(const TPDFFontTraits& traits) {
  if ((traits.Flags & kFontFlagForceBold) || traits.Weight >= 600) return true;
  std::string name = Normalized(StripSubsetTag(traits.BaseFont));
  return ContainsAny(name, {"bold", "black", "heavy", "demi"});
}

bool WantsItalic(const TPDFFontTraits& traits) {
  // Slant in either direction counts, but an angle below one degree is taken as upright: -12 is
  // italic, -0.5 is not.
  if ((traits.Flags & kFontFlagItalic) || traits.ItalicAngle <= -1 || traits.ItalicAngle >= 1)
    return true;
  std::string name = Normalized(StripSubsetTag(traits.BaseFont));
  return ContainsAny(name, {"italic", "oblique", "slanted"});
}

// Chooses by kind alone and ignores the font's family name. Fixed pitch goes before serif when
// both flags are set. The family of the match is not checked, so another font can come back where
// the one asked for is not installed.
std::optional<TPDFSubstituteFont> FindUnicodeSubstituteFont(const TPDFFontTraits& traits) {
  if (!Fontconfig()) return std::nullopt;
  const char* family = (traits.Flags & kFontFlagFixedPitch) ? "DejaVu Sans Mono"
                       : (traits.Flags & kFontFlagSerif)    ? "DejaVu Serif"
                                                            : "DejaVu Sans";
  return Match(family, WantsBold(traits), WantsItalic(traits));
}

// Tries the closest choice first: the known file of a standard family, then the same family
// through fontconfig, then a general family of the same kind. The file check stands before the
// first call of Fontconfig, so a hit there spares loading the configuration.
std::optional<TPDFSubstituteFont> FindSubstituteFont(const TPDFFontTraits& traits) {
  bool bold = WantsBold(traits), italic = WantsItalic(traits);
  TPDFStandardFamily family = StandardFamilyOf(traits.BaseFont);
  if (family != TPDFStandardFamily::None) {
    if (std::optional<TPDFSubstituteFont> file = StandardFontFile(family, bold, italic))
      return file;
  }
  if (!Fontconfig()) return std::nullopt;
  if (family != TPDFStandardFamily::None) {
    std::string wanted(StandardFamilyName(family));
    std::optional<TPDFSubstituteFont> found = Match(wanted, bold, italic);
    // An answer of another family is turned down here, so that the choice by kind below decides
    // instead of fontconfig's nearest guess.
    if (found && Normalized(found->Family) == Normalized(wanted)) return found;
  } else {
    // A font installed under the name the file gives.
    std::string wanted(FamilyPart(StripSubsetTag(traits.BaseFont)));
    // A name such as ",Bold" has no family part, and there is nothing to look up. For
    // "Verdana,Bold" the family asked for is "Verdana", and the match is taken only if its family
    // also reduces to "verdana".
    if (!wanted.empty()) {
      std::optional<TPDFSubstituteFont> found = Match(wanted, bold, italic);
      if (found && Normalized(found->Family) == FamilyKey(wanted)) return found;
    }
  }
  // Otherwise the standard family closest in kind.
  TPDFStandardFamily generic = TPDFStandardFamily::Sans;
  // Fixed pitch outranks serif, since a typewriter face often has both flags and its even widths
  // matter more to the layout.
  if (traits.Flags & kFontFlagFixedPitch)
    generic = TPDFStandardFamily::Mono;
  else if (traits.Flags & kFontFlagSerif)
    generic = TPDFStandardFamily::Serif;
  // A family recognized by name as Mono or Serif overrides the flags, so a Courier without the
  // fixed-pitch flag still gets a fixed-pitch font.
  if (family == TPDFStandardFamily::Mono || family == TPDFStandardFamily::Serif) generic = family;
  // The last resort takes whatever fontconfig answers, without comparing the family.
  return Match(std::string(StandardFamilyName(generic)), bold, italic);
}

std::optional<TPDFSubstituteFont> FindSubstituteFontForLanguage(const TPDFFontTraits& traits,
                                                                const std::string& language) {
  // An empty language is refused because Match would then leave out its language check and return
  // a font that may not fit.
  if (!Fontconfig() || language.empty()) return std::nullopt;
  // These are fontconfig's generic names, which its configuration rules turn into real families.
  // Fixed pitch plays no part here; the language decides, and the result is empty when the matched
  // font does not support it.
  const char* generic = (traits.Flags & kFontFlagSerif) ? "serif" : "sans-serif";
  return Match(generic, WantsBold(traits), WantsItalic(traits), language);
}

}  // namespace tessaly
