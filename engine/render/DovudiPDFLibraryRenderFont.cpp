// Fonts of page content: simple fonts (Type 1, TrueType, their CFF and OpenType forms),
// composite (Type 0) fonts, Type 3 fonts, and installed substitutes for fonts that are
// not embedded or cannot be read.
#include "render/DovudiPDFLibraryRenderFont.h"

#include <cairo-ft.h>
#include <cairo.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_ADVANCES_H
#include FT_CID_H
#include FT_FONT_FORMATS_H
#include FT_TRUETYPE_IDS_H

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <vector>

#include "core/DovudiPDFLibraryFilterPipeline.h"
#include "render/DovudiPDFLibraryCMap.h"
#include "render/DovudiPDFLibraryFontEncodings.h"
#include "render/DovudiPDFLibraryFontSubstitute.h"

namespace tessaly {

TPDFRenderFont::~TPDFRenderFont() = default;

void TPDFRenderFont::VerticalMetrics(uint32_t code, double& w1, double& vx, double& vy) const {
  w1 = -1;
  vx = Advance(code) / 2;
  vy = 0.88;
}

namespace {

// CIDs a CIDToGIDMap stream or a CID-to-glyph table covers.
constexpr uint32_t kMaxCIDs = 65536;
// Glyphs drawn unhinted and from outlines: the shapes the file describes.
constexpr int kLoadFlags = FT_LOAD_NO_HINTING | FT_LOAD_NO_BITMAP;

// ---------------------------------------------------------------- object access

TPDFDictionary* DictionaryOf(TPDFObject* object) {
  TPDFObject* value = object ? object->Resolve() : nullptr;
  return value ? value->AsDictionary() : nullptr;
}

TPDFDictionary* DictionaryEntry(TPDFDictionary* dict, std::string_view key) {
  return dict ? DictionaryOf(dict->FindValueByKeyName(key)) : nullptr;
}

TPDFArray* ArrayEntry(TPDFDictionary* dict, std::string_view key) {
  TPDFObject* value = dict ? dict->FindValueByKeyName(key) : nullptr;
  value = value ? value->Resolve() : nullptr;
  return value ? value->AsArray() : nullptr;
}

TPDFStream* StreamEntry(TPDFDictionary* dict, std::string_view key) {
  TPDFObject* value = dict ? dict->FindValueByKeyName(key) : nullptr;
  value = value ? value->Resolve() : nullptr;
  return value ? value->AsStream() : nullptr;
}

std::string NameEntry(TPDFDictionary* dict, std::string_view key) {
  TPDFObject* value = dict ? dict->FindValueByKeyName(key) : nullptr;
  value = value ? value->Resolve() : nullptr;
  TPDFName* name = value ? value->AsName() : nullptr;
  return name ? name->FValue : std::string();
}

// A finite number, references followed.
bool NumberOf(TPDFObject* object, double& number) {
  TPDFObject* value = object ? object->Resolve() : nullptr;
  TPDFNumeric* numeric = value ? value->AsNumeric() : nullptr;
  if (!numeric || !std::isfinite(numeric->FValue)) return false;
  number = numeric->FValue;
  return true;
}

double NumberEntry(TPDFDictionary* dict, std::string_view key, double defaultValue) {
  double number = defaultValue;
  if (dict && NumberOf(dict->FindValueByKeyName(key), number)) return number;
  return defaultValue;
}

// A number entry as a whole number, clamped to where any font value can be.
int64_t IntegerEntry(TPDFDictionary* dict, std::string_view key, int64_t defaultValue) {
  double number = NumberEntry(dict, key, double(defaultValue));
  return int64_t(std::clamp(number, -1e9, 1e9));
}

// A whole number in 0..UINT32_MAX.
bool CIDOf(TPDFObject* object, uint64_t& cid) {
  double number = 0;
  if (!NumberOf(object, number) || number < 0 || number > double(UINT32_MAX)) return false;
  cid = uint64_t(number);
  return true;
}

// ---------------------------------------------------------------- FreeType and Cairo faces

// One FreeType library, shared by the font library and every face made from it: Cairo
// may keep a face in its caches after the font library is gone, and the face still
// needs its library then.
struct TFreeType {
  FT_Library Handle = nullptr;
  // FreeType wants the faces of one library made and dropped one at a time.
  std::mutex Lock;

  TFreeType() {
    if (FT_Init_FreeType(&Handle) != 0) Handle = nullptr;
  }
  ~TFreeType() {
    if (Handle) FT_Done_FreeType(Handle);
  }
  TFreeType(const TFreeType&) = delete;
  TFreeType& operator=(const TFreeType&) = delete;
};

// What a Cairo face keeps alive: the FreeType face and the bytes it reads from. Cairo
// drops it (DropFaceKeeper) when its last reference to the face goes.
struct TFaceKeeper {
  std::shared_ptr<TFreeType> Library;
  std::string Data;
  FT_Face Face = nullptr;

  ~TFaceKeeper() {
    if (!Face) return;
    std::lock_guard<std::mutex> guard(Library->Lock);
    FT_Done_Face(Face);
  }
};

const cairo_user_data_key_t kFaceKeeperKey{};

void DropFaceKeeper(void* keeper) { delete static_cast<TFaceKeeper*>(keeper); }

// One reference to a Cairo font face.
class TCairoFace {
 public:
  TCairoFace() = default;
  explicit TCairoFace(cairo_font_face_t* adopted) : FFace(adopted) {}
  TCairoFace(const TCairoFace& other)
      : FFace(other.FFace ? cairo_font_face_reference(other.FFace) : nullptr) {}
  TCairoFace& operator=(TCairoFace other) {
    std::swap(FFace, other.FFace);
    return *this;
  }
  ~TCairoFace() {
    if (FFace) cairo_font_face_destroy(FFace);
  }
  cairo_font_face_t* Get() const { return FFace; }

 private:
  cairo_font_face_t* FFace = nullptr;
};

// A face ready to draw: the Cairo face, and the FreeType face inside it, which the
// loaders read glyph tables from (it lives as long as the Cairo face).
struct TFace {
  TCairoFace Cairo;
  FT_Face Face = nullptr;
};

// Opens a font program (`data`) or, when `data` is empty, the font file at `path`.
std::optional<TFace> OpenFace(const std::shared_ptr<TFreeType>& library, std::string data,
                              const std::string& path, int index, std::string& error) {
  if (!library->Handle) {
    error = "FreeType could not start";
    return std::nullopt;
  }
  auto keeper = std::make_unique<TFaceKeeper>();
  keeper->Library = library;
  keeper->Data = std::move(data);
  FT_Error status;
  {
    std::lock_guard<std::mutex> guard(library->Lock);
    if (keeper->Data.empty())
      status = FT_New_Face(library->Handle, path.c_str(), index, &keeper->Face);
    else
      status =
          FT_New_Memory_Face(library->Handle, reinterpret_cast<const FT_Byte*>(keeper->Data.data()),
                             FT_Long(keeper->Data.size()), 0, &keeper->Face);
  }
  if (status != 0) {
    keeper->Face = nullptr;
    error = "FreeType cannot read it (error " + std::to_string(status) + ")";
    return std::nullopt;
  }
  if (!FT_IS_SCALABLE(keeper->Face) || keeper->Face->num_glyphs <= 0 ||
      keeper->Face->units_per_EM == 0) {
    error = "it holds no scalable glyphs";
    return std::nullopt;
  }
  FT_Face face = keeper->Face;
  cairo_font_face_t* cairoFace = cairo_ft_font_face_create_for_ft_face(face, kLoadFlags);
  if (cairo_font_face_status(cairoFace) != CAIRO_STATUS_SUCCESS) {
    cairo_font_face_destroy(cairoFace);
    error = "Cairo cannot use it";
    return std::nullopt;
  }
  if (cairo_font_face_set_user_data(cairoFace, &kFaceKeeperKey, keeper.get(), DropFaceKeeper) !=
      CAIRO_STATUS_SUCCESS) {
    cairo_font_face_destroy(cairoFace);
    error = "Cairo cannot keep it";
    return std::nullopt;
  }
  keeper.release();  // Cairo owns it now
  return TFace{TCairoFace(cairoFace), face};
}

std::string_view FontFormat(FT_Face face) {
  const char* format = FT_Get_Font_Format(face);
  return format ? std::string_view(format) : std::string_view();
}

FT_CharMap FindCharMap(FT_Face face, int platform, int encoding) {
  for (int i = 0; i < face->num_charmaps; ++i) {
    FT_CharMap map = face->charmaps[i];
    if (map->platform_id == platform && (encoding < 0 || map->encoding_id == encoding)) return map;
  }
  return nullptr;
}

FT_CharMap FindUnicodeCharMap(FT_Face face) {
  if (FT_CharMap map = FindCharMap(face, TT_PLATFORM_MICROSOFT, TT_MS_ID_UNICODE_CS)) return map;
  if (FT_CharMap map = FindCharMap(face, TT_PLATFORM_APPLE_UNICODE, -1)) return map;
  for (int i = 0; i < face->num_charmaps; ++i)
    if (face->charmaps[i]->encoding == FT_ENCODING_UNICODE) return face->charmaps[i];
  return nullptr;
}

uint32_t CharIndex(FT_Face face, FT_CharMap map, uint32_t code) {
  if (!map || FT_Set_Charmap(face, map) != 0) return 0;
  return FT_Get_Char_Index(face, code);
}

uint32_t NameIndex(FT_Face face, const std::string& name) {
  if (name.empty() || !FT_HAS_GLYPH_NAMES(face)) return 0;
  return FT_Get_Name_Index(face, name.c_str());
}

// The name of glyph 0 where the program puts a real glyph there (a subset whose first
// glyph is a letter); empty when glyph 0 is .notdef or the program has no names.
std::string RealGlyphZeroName(FT_Face face) {
  if (!FT_HAS_GLYPH_NAMES(face)) return {};
  char name[64] = {};
  if (FT_Get_Glyph_Name(face, 0, name, sizeof name) != 0) return {};
  std::string answer = name;
  return answer == ".notdef" ? std::string() : answer;
}

// The advance of a glyph in ems (text space units).
double GlyphAdvance(FT_Face face, uint32_t glyph) {
  FT_Fixed advance = 0;
  if (FT_Get_Advance(face, glyph, FT_LOAD_NO_SCALE | FT_LOAD_NO_HINTING, &advance) != 0) return 0;
  return double(advance) / double(face->units_per_EM);
}

// ---------------------------------------------------------------- font kinds

// The program a font descriptor embeds.
struct TEmbeddedProgram {
  TPDFStream* Stream = nullptr;
  std::string Key;  // FontFile, FontFile2 or FontFile3
};

TEmbeddedProgram EmbeddedProgramOf(TPDFDictionary* descriptor) {
  for (const char* key : {"FontFile", "FontFile2", "FontFile3"})
    if (TPDFStream* stream = StreamEntry(descriptor, key)) return {stream, key};
  return {};
}

TPDFFontTraits TraitsOf(const std::string& baseFont, TPDFDictionary* descriptor) {
  TPDFFontTraits traits;
  traits.BaseFont = baseFont;
  if (descriptor) {
    traits.Flags = uint32_t(descriptor->IntValue("Flags", 0));
    traits.Weight = int(IntegerEntry(descriptor, "FontWeight", 0));
    traits.ItalicAngle = NumberEntry(descriptor, "ItalicAngle", 0);
  }
  return traits;
}

// A font drawn with an outline face.
class TOutlineFont : public TPDFRenderFont {
 public:
  cairo_font_face_t* CairoFace() const override { return FFace.Cairo.Get(); }
  TPDFMatrix EmMatrix() const override { return FEmMatrix; }

  void SetProblem(std::string problem) { FProblem = std::move(problem); }
  void SetFace(TFace face) { FFace = std::move(face); }
  void SetThroughToUnicode() { FThroughToUnicode = true; }
  FT_Face Face() const { return FFace.Face; }

 protected:
  TFace FFace;
  // FreeType scales every face to its em and applies the font program's own matrix,
  // so one em is one text space unit for every kind read here.
  TPDFMatrix FEmMatrix;
};

// Simple fonts: one byte a code, 256 widths and glyphs.
class TSimpleFont final : public TOutlineFont {
 public:
  bool NextCode(std::string_view text, size_t& pos, uint32_t& code, int& byteCount) const override {
    if (pos >= text.size()) return false;
    code = uint8_t(text[pos++]);
    byteCount = 1;
    return true;
  }
  double Advance(uint32_t code) const override { return code < 256 ? Widths[code] : 0; }
  uint32_t GlyphIndex(uint32_t code) const override { return code < 256 ? Glyphs[code] : 0; }
  bool HasGlyph(uint32_t code) const override {
    return code < 256 && (Glyphs[code] != 0 || GlyphZero[code]);
  }

  std::array<double, 256> Widths{};
  std::array<uint32_t, 256> Glyphs{};
  std::array<bool, 256> GlyphZero{};  // the code draws glyph 0, a real glyph
};

// Type 0 fonts: codes through the CMap to CIDs, CIDs to widths and glyphs.
class TCompositeFont final : public TOutlineFont {
 public:
  explicit TCompositeFont(size_t maxWidthEntries)
      : MaxWidthEntries(maxWidthEntries),
        WidthRanges(maxWidthEntries),
        VerticalRanges(maxWidthEntries) {}

  bool NextCode(std::string_view text, size_t& pos, uint32_t& code, int& byteCount) const override {
    return CMap->NextCode(text, pos, code, byteCount);
  }
  double Advance(uint32_t code) const override { return WidthOfCID(CMap->CID(code)); }
  bool Vertical() const override { return CMap->Vertical(); }
  void VerticalMetrics(uint32_t code, double& w1, double& vx, double& vy) const override {
    uint32_t cid = CMap->CID(code);
    uint32_t index = 0;
    if (VerticalRanges.Find(cid, index) && index < VerticalValues.size()) {
      w1 = VerticalValues[index][0] / 1000;
      vx = VerticalValues[index][1] / 1000;
      vy = VerticalValues[index][2] / 1000;
      return;
    }
    w1 = DefaultW1 / 1000;
    vx = WidthOfCID(cid) / 2;
    vy = DefaultVy / 1000;
  }
  uint32_t GlyphIndex(uint32_t code) const override {
    uint32_t cid = CMap->CID(code);
    if (IdentityGlyphs) return cid < GlyphCount ? cid : 0;
    return cid < GlyphTable.size() ? GlyphTable[cid] : 0;
  }
  bool HasGlyph(uint32_t code) const override {
    return GlyphIndex(code) != 0 || (GlyphZeroReal && IdentityGlyphs && CMap->CID(code) == 0);
  }

  double WidthOfCID(uint32_t cid) const {
    uint32_t index = 0;
    if (WidthRanges.Find(cid, index) && index < WidthValues.size())
      return WidthValues[index] / 1000;
    return DefaultWidth / 1000;
  }

  std::shared_ptr<const TPDFCMap> CMap;
  size_t MaxWidthEntries;  // of each kind, horizontal and vertical
  double DefaultWidth = 1000;
  TPDFCodeRangeMap WidthRanges;  // CID -> index into WidthValues
  std::vector<double> WidthValues;
  double DefaultVy = 880, DefaultW1 = -1000;
  TPDFCodeRangeMap VerticalRanges;                    // CID -> index into VerticalValues
  std::vector<std::array<double, 3>> VerticalValues;  // w1y, vx, vy
  bool IdentityGlyphs = true;        // the CID is the glyph index (below GlyphCount)
  bool GlyphZeroReal = false;        // glyph 0 is a real glyph, not .notdef
  uint32_t GlyphCount = 0;           // glyphs of the face
  std::vector<uint32_t> GlyphTable;  // else: glyph index by CID, 0 where there is none
};

class TType3Font final : public TPDFRenderFont {
 public:
  TType3Font() { FType3 = true; }
  bool NextCode(std::string_view text, size_t& pos, uint32_t& code, int& byteCount) const override {
    if (pos >= text.size()) return false;
    code = uint8_t(text[pos++]);
    byteCount = 1;
    return true;
  }
  double Advance(uint32_t code) const override { return code < 256 ? Widths[code] : 0; }
  TPDFStream* CharProc(uint32_t code) const override { return code < 256 ? Procs[code] : nullptr; }
  TPDFMatrix FontMatrix() const override { return Matrix; }
  TPDFDictionary* Type3Resources() const override { return Resources; }
  void SetProblem(std::string problem) { FProblem = std::move(problem); }

  std::array<double, 256> Widths{};
  std::array<TPDFStream*, 256> Procs{};
  TPDFMatrix Matrix{0.001, 0, 0, 0.001, 0, 0};
  TPDFDictionary* Resources = nullptr;
};

// ---------------------------------------------------------------- simple font encodings

// What a simple font's /Encoding says.
struct TSimpleEncoding {
  bool Present = false;  // the font dictionary has an /Encoding entry
  bool HasBase = false;  // it names a base encoding
  TPDFBaseEncoding Base = TPDFBaseEncoding::Standard;
  std::array<std::string, 256> Differences;
};

TSimpleEncoding ReadSimpleEncoding(TPDFDictionary& font) {
  TSimpleEncoding encoding;
  TPDFObject* value = font.FindValueByKeyName("Encoding");
  value = value ? value->Resolve() : nullptr;
  if (!value) return encoding;
  if (TPDFName* name = value->AsName()) {
    // A name that is no base encoding (a CMap name such as Identity-H) says nothing.
    encoding.HasBase = BaseEncodingFromName(name->FValue, encoding.Base);
    encoding.Present = encoding.HasBase;
    return encoding;
  }
  TPDFDictionary* dict = value->AsDictionary();
  if (!dict) return encoding;
  encoding.Present = true;
  encoding.HasBase = BaseEncodingFromName(NameEntry(dict, "BaseEncoding"), encoding.Base);
  if (TPDFArray* differences = ArrayEntry(dict, "Differences")) {
    int64_t code = -1;
    for (size_t i = 0; i < differences->Count(); ++i) {
      TPDFObject* item = differences->Item(i) ? differences->Item(i)->Resolve() : nullptr;
      if (!item) continue;
      if (TPDFNumeric* number = item->AsNumeric()) {
        code = number->AsInt64();
      } else if (TPDFName* name = item->AsName()) {
        if (code >= 0 && code < 256) encoding.Differences[size_t(code)] = name->FValue;
        if (code >= 0 && code < 256) ++code;
      }
    }
  }
  return encoding;
}

// The glyph name of every code: Differences over the base encoding.
std::array<std::string, 256> GlyphNames(const TSimpleEncoding& encoding,
                                        std::optional<TPDFBaseEncoding> base) {
  std::array<std::string, 256> names;
  for (int code = 0; code < 256; ++code) {
    if (!encoding.Differences[code].empty())
      names[code] = encoding.Differences[code];
    else if (base)
      names[code] = std::string(EncodingGlyphName(*base, uint8_t(code)));
  }
  return names;
}

// Type 1 and CFF programs and every substitute: glyphs by name, the Unicode charmap
// for names the program spells otherwise, the program's own encoding where `builtIn`
// says so (or the name finds nothing).
void GlyphsByName(FT_Face face, const std::array<std::string, 256>& names,
                  const std::array<bool, 256>& builtIn, std::array<uint32_t, 256>& glyphs) {
  FT_CharMap unicode = FindUnicodeCharMap(face);
  FT_CharMap own = FindCharMap(face, TT_PLATFORM_ADOBE, -1);
  for (int code = 0; code < 256; ++code) {
    uint32_t glyph = 0;
    const std::string& name = names[code];
    if (!name.empty() && name != ".notdef") {
      glyph = NameIndex(face, name);
      if (glyph == 0)
        if (char32_t u = GlyphNameToUnicode(name)) glyph = CharIndex(face, unicode, u);
    }
    if (glyph == 0 && builtIn[code]) glyph = CharIndex(face, own, uint32_t(code));
    glyphs[code] = glyph;
  }
}

// TrueType programs: a named glyph through the Unicode cmap, the Mac Roman cmap and the
// glyph names of the post table; codes as they are through the symbol cmap (at 0xF000
// and up, or as they are), and without /Encoding through the Unicode or Mac cmap.
// The glyph names a TrueType program's codes are looked up by: the encoding's, over
// StandardEncoding for nonsymbolic fonts.
std::array<std::string, 256> TrueTypeNames(const TSimpleEncoding& encoding, bool symbolic) {
  std::optional<TPDFBaseEncoding> base;
  if (encoding.HasBase)
    base = encoding.Base;
  else if (!symbolic)
    base = TPDFBaseEncoding::Standard;
  return GlyphNames(encoding, base);
}

void TrueTypeGlyphs(FT_Face face, const TSimpleEncoding& encoding, bool symbolic,
                    std::array<uint32_t, 256>& glyphs) {
  FT_CharMap unicode = FindUnicodeCharMap(face);
  FT_CharMap symbol = FindCharMap(face, TT_PLATFORM_MICROSOFT, TT_MS_ID_SYMBOL_CS);
  FT_CharMap mac = FindCharMap(face, TT_PLATFORM_MACINTOSH, TT_MAC_ID_ROMAN);
  std::array<std::string, 256> names = TrueTypeNames(encoding, symbolic);
  uint32_t glyphCount = uint32_t(face->num_glyphs);
  for (int code = 0; code < 256; ++code) {
    uint32_t glyph = 0;
    const std::string& name = names[code];
    if (encoding.Present && !name.empty() && name != ".notdef") {
      if (char32_t u = GlyphNameToUnicode(name)) glyph = CharIndex(face, unicode, u);
      if (glyph == 0 && mac) {
        int macCode = MacRomanCodeOf(name);
        if (macCode >= 0) glyph = CharIndex(face, mac, uint32_t(macCode));
      }
      if (glyph == 0) glyph = NameIndex(face, name);
      uint32_t number = 0;
      if (glyph == 0 && GlyphNameIndex(name, number) && number < glyphCount) glyph = number;
    }
    if (glyph == 0 && symbol)
      for (uint32_t offset : {0xF000u, 0u, 0xF100u, 0xF200u})
        if ((glyph = CharIndex(face, symbol, offset + uint32_t(code))) != 0) break;
    if (glyph == 0 && !encoding.Present && unicode)
      glyph = CharIndex(face, unicode, uint32_t(code));
    if (glyph == 0 && mac && (!encoding.Present || !unicode))
      glyph = CharIndex(face, mac, uint32_t(code));
    if (glyph == 0 && !encoding.Present && !symbolic) glyph = NameIndex(face, names[code]);
    if (glyph == 0 && face->num_charmaps == 0 && uint32_t(code) < glyphCount)
      glyph = uint32_t(code);
    glyphs[code] = glyph;
  }
}

// ---------------------------------------------------------------- composite font parts

void ReadHorizontalWidths(TPDFArray& w, TCompositeFont& font, std::string& problem) {
  size_t i = 0;
  while (i < w.Count()) {
    uint64_t first = 0;
    if (!CIDOf(w.Item(i), first)) {
      ++i;
      continue;
    }
    TPDFObject* next = w.Item(i + 1) ? w.Item(i + 1)->Resolve() : nullptr;
    if (TPDFArray* list = next ? next->AsArray() : nullptr) {
      i += 2;
      size_t start = font.WidthValues.size();
      size_t count = 0;
      for (size_t k = 0; k < list->Count(); ++k) {
        if (font.WidthValues.size() >= font.MaxWidthEntries) break;
        double width = 0;
        NumberOf(list->Item(k), width);
        font.WidthValues.push_back(width);
        ++count;
      }
      if (count == 0) continue;
      uint64_t last = std::min<uint64_t>(first + count - 1, UINT32_MAX);
      if (!font.WidthRanges.Add(first, last, uint32_t(start), true) ||
          font.WidthValues.size() >= font.MaxWidthEntries) {
        problem = "the /W array holds more widths than are read";
        return;
      }
      continue;
    }
    uint64_t last = 0;
    double width = 0;
    bool good = CIDOf(w.Item(i + 1), last) && NumberOf(w.Item(i + 2), width) && last >= first;
    i += 3;
    if (!good) continue;
    font.WidthValues.push_back(width);
    if (!font.WidthRanges.Add(first, last, uint32_t(font.WidthValues.size() - 1), false) ||
        font.WidthValues.size() >= font.MaxWidthEntries) {
      problem = "the /W array holds more widths than are read";
      return;
    }
  }
}

void ReadVerticalWidths(TPDFArray& w2, TCompositeFont& font, std::string& problem) {
  size_t i = 0;
  while (i < w2.Count()) {
    uint64_t first = 0;
    if (!CIDOf(w2.Item(i), first)) {
      ++i;
      continue;
    }
    TPDFObject* next = w2.Item(i + 1) ? w2.Item(i + 1)->Resolve() : nullptr;
    if (TPDFArray* list = next ? next->AsArray() : nullptr) {
      i += 2;
      size_t start = font.VerticalValues.size();
      size_t count = 0;
      for (size_t k = 0; k + 2 < list->Count(); k += 3) {
        if (font.VerticalValues.size() >= font.MaxWidthEntries) break;
        std::array<double, 3> v{0, 0, 0};
        for (size_t j = 0; j < 3; ++j) NumberOf(list->Item(k + j), v[j]);
        font.VerticalValues.push_back(v);
        ++count;
      }
      if (count == 0) continue;
      uint64_t last = std::min<uint64_t>(first + count - 1, UINT32_MAX);
      if (!font.VerticalRanges.Add(first, last, uint32_t(start), true) ||
          font.VerticalValues.size() >= font.MaxWidthEntries) {
        problem = "the /W2 array holds more metrics than are read";
        return;
      }
      continue;
    }
    uint64_t last = 0;
    std::array<double, 3> v{0, 0, 0};
    bool good = CIDOf(w2.Item(i + 1), last) && last >= first && NumberOf(w2.Item(i + 2), v[0]) &&
                NumberOf(w2.Item(i + 3), v[1]) && NumberOf(w2.Item(i + 4), v[2]);
    i += 5;
    if (!good) continue;
    font.VerticalValues.push_back(v);
    if (!font.VerticalRanges.Add(first, last, uint32_t(font.VerticalValues.size() - 1), false) ||
        font.VerticalValues.size() >= font.MaxWidthEntries) {
      problem = "the /W2 array holds more metrics than are read";
      return;
    }
  }
}

// Glyph indices by CID from a CIDToGIDMap stream (two bytes a CID, high byte first).
std::vector<uint32_t> ReadCIDToGIDMap(TPDFStream& stream, std::string& problem) {
  bool truncated = false;
  std::string data = DecodeStreamData(stream, nullptr, &truncated, uint64_t(kMaxCIDs) * 2);
  if (truncated) problem = "the CIDToGIDMap covers more CIDs than are read";
  std::vector<uint32_t> table(data.size() / 2);
  for (size_t cid = 0; cid < table.size(); ++cid)
    table[cid] = (uint32_t(uint8_t(data[2 * cid])) << 8) | uint8_t(data[2 * cid + 1]);
  return table;
}

// A CFF program keyed by CID: what draws each CID, through the program's charset. Inside
// OpenType that is the glyph index; a bare program is read by FreeType with CIDs for
// glyph indices, so there the CID itself, where the charset has it.
std::vector<uint32_t> CIDToGlyphThroughCharset(FT_Face face) {
  std::vector<uint32_t> table;
  bool byCID = !FT_IS_SFNT(face);
  uint32_t glyphs = std::min<uint32_t>(uint32_t(face->num_glyphs), kMaxCIDs);
  for (uint32_t glyph = 1; glyph < glyphs; ++glyph) {
    FT_UInt cid = 0;
    if (FT_Get_CID_From_Glyph_Index(face, glyph, &cid) != 0 || cid == 0 || cid >= kMaxCIDs)
      continue;
    if (table.size() <= cid) table.resize(cid + 1, 0);
    table[cid] = byCID ? cid : glyph;
  }
  return table;
}

// The Unicode characters of an Adobe character collection's CIDs (one hexadecimal
// value a line, line n for CID n), as poppler-data installs them; empty when absent.
std::vector<char32_t> InstalledCIDToUnicode(const std::string& collection, uint64_t maxBytes) {
  std::vector<char32_t> table;
  for (char c : collection)
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-') return table;
  std::ifstream file("/usr/share/poppler/cidToUnicode/" + collection);
  std::string line;
  uint64_t bytes = 0;
  while (table.size() < kMaxCIDs && bytes < maxBytes && std::getline(file, line)) {
    bytes += line.size() + 1;
    char32_t value = 0;
    size_t digits = 0;
    for (char c : line) {
      int digit = (c >= '0' && c <= '9')   ? c - '0'
                  : (c >= 'a' && c <= 'f') ? c - 'a' + 10
                  : (c >= 'A' && c <= 'F') ? c - 'A' + 10
                                           : -1;
      if (digit < 0 || ++digits > 6) break;
      value = value * 16 + char32_t(digit);
    }
    table.push_back(value);
  }
  return table;
}

// The language fontconfig should look for to draw an Adobe character collection.
std::string CollectionLanguage(const std::string& ordering) {
  if (ordering == "Japan1") return "ja";
  if (ordering == "GB1") return "zh-cn";
  if (ordering == "CNS1") return "zh-tw";
  if (ordering == "Korea1" || ordering == "KR") return "ko";
  return {};
}

std::string DescribeSubstitute(const TPDFSubstituteFont& font) {
  std::string text = font.Family;
  if (!font.Style.empty()) text += " " + font.Style;
  return text;
}

}  // namespace

// ---------------------------------------------------------------- the library

struct TPDFFontLibrary::TImpl {
  explicit TImpl(const TPDFLimits& limits)
      : Limits(limits),
        FreeType(std::make_shared<TFreeType>()),
        CMapBounds(TPDFCMapBounds::From(limits)) {}

  TPDFLimits Limits;
  std::shared_ptr<TFreeType> FreeType;
  std::unordered_map<TPDFDictionary*, std::unique_ptr<TPDFRenderFont>> Fonts;
  // Installed font files already opened, by path and face index.
  std::map<std::string, TFace> InstalledFaces;
  // The answer when there is no font dictionary or no room for another font.
  std::unique_ptr<TPDFRenderFont> Shared;
  TPDFCMapBounds CMapBounds;

  std::optional<TFace> OpenInstalled(const TPDFSubstituteFont& font, std::string& error) {
    std::string key = font.Path + "#" + std::to_string(font.Index);
    auto found = InstalledFaces.find(key);
    if (found != InstalledFaces.end()) return found->second;
    std::optional<TFace> face = OpenFace(FreeType, {}, font.Path, font.Index, error);
    if (face) InstalledFaces.emplace(key, *face);
    return face;
  }

  // An installed face for `traits`; `problem` gets what was chosen (or that nothing was).
  std::optional<TFace> Substitute(const TPDFFontTraits& traits, std::string& problem) {
    std::optional<TPDFSubstituteFont> choice = FindSubstituteFont(traits);
    std::string error;
    std::optional<TFace> face;
    if (choice) face = OpenInstalled(*choice, error);
    if (face)
      problem += "; drawn with " + DescribeSubstitute(*choice);
    else
      problem += "; no substitute font could be opened, so its glyphs are not drawn";
    return face;
  }

  // The font program of a descriptor, or why there is none to use.
  std::optional<TFace> OpenEmbedded(TPDFDictionary* descriptor, std::string& problem) {
    TEmbeddedProgram program = EmbeddedProgramOf(descriptor);
    if (!program.Stream) {
      problem = "the font is not embedded";
      return std::nullopt;
    }
    bool truncated = false;
    std::string data =
        DecodeStreamData(*program.Stream, nullptr, &truncated, Limits.MaxFontProgramBytes);
    if (truncated) {
      problem = "the embedded font program (" + program.Key + ") is larger than is read";
      return std::nullopt;
    }
    if (data.empty()) {
      problem = "the embedded font program (" + program.Key + ") is empty or cannot be decoded";
      return std::nullopt;
    }
    std::string error;
    std::optional<TFace> face = OpenFace(FreeType, std::move(data), {}, 0, error);
    if (!face) problem = "the embedded font program (" + program.Key + ") cannot be read: " + error;
    return face;
  }

  // A composite font that is not embedded and names no known collection: its codes'
  // characters through /ToUnicode, drawn with a Unicode font at the file's widths.
  std::optional<TFace> SubstituteThroughToUnicode(TPDFDictionary& dict, TCompositeFont& font,
                                                  const TPDFFontTraits& traits,
                                                  std::string& problem) {
    TPDFStream* toUnicode = StreamEntry(&dict, "ToUnicode");
    if (!toUnicode) return std::nullopt;
    bool truncated = false;
    std::string program =
        DecodeStreamData(*toUnicode, nullptr, &truncated, CMapBounds.MaxProgramBytes);
    std::map<uint32_t, char32_t> characters = ReadToUnicode(program, kMaxCIDs);
    if (characters.empty()) return std::nullopt;
    std::optional<TPDFSubstituteFont> choice = FindUnicodeSubstituteFont(traits);
    std::string error;
    std::optional<TFace> face;
    if (choice) face = OpenInstalled(*choice, error);
    if (!face) return std::nullopt;
    FT_CharMap unicode = FindUnicodeCharMap(face->Face);
    for (const auto& [code, character] : characters) {
      uint32_t cid = font.CMap->CID(code);
      if (cid >= kMaxCIDs) continue;
      if (font.GlyphTable.size() <= cid) font.GlyphTable.resize(cid + 1, 0);
      font.GlyphTable[cid] = CharIndex(face->Face, unicode, uint32_t(character));
    }
    problem += "; drawn with " + DescribeSubstitute(*choice) + " through its /ToUnicode characters";
    font.SetThroughToUnicode();
    return face;
  }

  std::unique_ptr<TPDFRenderFont> LoadSimple(TPDFDictionary& dict);
  std::unique_ptr<TPDFRenderFont> LoadComposite(TPDFDictionary& dict);
  std::unique_ptr<TPDFRenderFont> LoadType3(TPDFDictionary& dict);
  TPDFRenderFont* SharedFont();
};

std::unique_ptr<TPDFRenderFont> TPDFFontLibrary::TImpl::LoadSimple(TPDFDictionary& dict) {
  auto font = std::make_unique<TSimpleFont>();
  std::string baseFont = NameEntry(&dict, "BaseFont");
  TPDFDictionary* descriptor = DictionaryEntry(&dict, "FontDescriptor");
  TPDFFontTraits traits = TraitsOf(baseFont, descriptor);
  TPDFStandardFamily family = StandardFamilyOf(baseFont);
  bool symbolic = (traits.Flags & kFontFlagSymbolic) != 0;

  std::string problem;
  std::optional<TFace> face = OpenEmbedded(descriptor, problem);
  bool embedded = face.has_value();
  if (!embedded) face = Substitute(traits, problem);

  TSimpleEncoding encoding = ReadSimpleEncoding(dict);
  if (face) {
    FT_Face ftFace = face->Face;
    std::string zeroName = embedded ? RealGlyphZeroName(ftFace) : std::string();
    if (embedded && FontFormat(ftFace) == "TrueType") {
      TrueTypeGlyphs(ftFace, encoding, symbolic, font->Glyphs);
      std::array<std::string, 256> names = TrueTypeNames(encoding, symbolic);
      for (int code = 0; code < 256; ++code)
        font->GlyphZero[code] =
            font->Glyphs[code] == 0 && !zeroName.empty() && names[code] == zeroName;
    } else {
      // Programs with glyph names: the base encoding is the named one, else the
      // program's own for symbolic embedded programs, the symbol sets' own for those
      // two standard fonts, StandardEncoding otherwise. A nonsymbolic program falls
      // back on its own encoding where a standard name finds no glyph.
      std::optional<TPDFBaseEncoding> base;
      bool ownForAll = false;
      if (encoding.HasBase)
        base = encoding.Base;
      else if (!embedded && family == TPDFStandardFamily::Symbol)
        base = TPDFBaseEncoding::Symbol;
      else if (!embedded && family == TPDFStandardFamily::Dingbats)
        base = TPDFBaseEncoding::ZapfDingbats;
      else if (embedded && symbolic)
        ownForAll = true;
      else
        base = TPDFBaseEncoding::Standard;
      std::array<std::string, 256> names = GlyphNames(encoding, base);
      std::array<bool, 256> builtIn{};
      for (int code = 0; code < 256; ++code)
        builtIn[code] = embedded && encoding.Differences[code].empty() &&
                        (ownForAll || !encoding.HasBase || names[code].empty());
      if (ownForAll)
        for (int code = 0; code < 256; ++code)
          if (encoding.Differences[code].empty()) names[code].clear();
      GlyphsByName(ftFace, names, builtIn, font->Glyphs);
      for (int code = 0; code < 256; ++code)
        font->GlyphZero[code] =
            font->Glyphs[code] == 0 && !zeroName.empty() && names[code] == zeroName;
    }
  }

  // Widths: /Widths from /FirstChar, /MissingWidth outside them; without /Widths, the
  // program's own advances (the standard fonts' metrics, for their substitutes).
  TPDFArray* widths = ArrayEntry(&dict, "Widths");
  double missing = NumberEntry(descriptor, "MissingWidth", 0);
  int64_t firstChar = IntegerEntry(&dict, "FirstChar", 0);
  // Without /Widths, a code whose name finds no glyph (a /.notdef in /Differences) keeps
  // the advance of the glyph StandardEncoding gives it, as other readers space it.
  const std::array<std::string, 256> standardNames =
      GlyphNames(TSimpleEncoding{}, TPDFBaseEncoding::Standard);
  for (int code = 0; code < 256; ++code) {
    double width = missing;
    if (widths) {
      int64_t index = code - firstChar;
      if (index >= 0 && uint64_t(index) < widths->Count())
        NumberOf(widths->Item(size_t(index)), width);
      font->Widths[code] = width / 1000;
    } else if (face && font->HasGlyph(uint32_t(code))) {
      font->Widths[code] = GlyphAdvance(face->Face, font->Glyphs[code]);
    } else if (uint32_t standard = face ? NameIndex(face->Face, standardNames[code]) : 0;
               standard != 0) {
      font->Widths[code] = GlyphAdvance(face->Face, standard);
    } else {
      font->Widths[code] = width / 1000;
    }
  }
  if (face) font->SetFace(std::move(*face));
  font->SetProblem(std::move(problem));
  return font;
}

std::unique_ptr<TPDFRenderFont> TPDFFontLibrary::TImpl::LoadComposite(TPDFDictionary& dict) {
  auto font = std::make_unique<TCompositeFont>(Limits.MaxFontWidthEntries);
  std::string problem, cmapProblem;
  font->CMap = TPDFCMap::Load(
      dict.FindValueByKeyName("Encoding"), CMapBounds,
      [this](std::string_view name) {
        return TPDFCMap::InstalledProgram(name, CMapBounds.MaxProgramBytes);
      },
      cmapProblem);

  TPDFArray* descendants = ArrayEntry(&dict, "DescendantFonts");
  TPDFDictionary* cidFont = descendants ? DictionaryOf(descendants->Item(0)) : nullptr;
  if (!cidFont) {
    font->IdentityGlyphs = false;
    font->SetProblem("the composite font has no descendant font, so its glyphs are not drawn");
    return font;
  }
  std::string baseFont = NameEntry(cidFont, "BaseFont");
  if (baseFont.empty()) baseFont = NameEntry(&dict, "BaseFont");
  TPDFDictionary* descriptor = DictionaryEntry(cidFont, "FontDescriptor");

  font->DefaultWidth = NumberEntry(cidFont, "DW", 1000);
  if (TPDFArray* w = ArrayEntry(cidFont, "W")) ReadHorizontalWidths(*w, *font, problem);
  if (TPDFArray* dw2 = ArrayEntry(cidFont, "DW2")) {
    NumberOf(dw2->Item(0), font->DefaultVy);
    NumberOf(dw2->Item(1), font->DefaultW1);
  }
  if (font->Vertical())
    if (TPDFArray* w2 = ArrayEntry(cidFont, "W2")) ReadVerticalWidths(*w2, *font, problem);

  std::optional<TFace> face = OpenEmbedded(descriptor, problem);
  if (face) {
    FT_Face ftFace = face->Face;
    FT_Bool cidKeyed = 0;
    bool isCFF = FontFormat(ftFace) == "CFF";
    font->GlyphCount = uint32_t(ftFace->num_glyphs);
    font->GlyphZeroReal = !RealGlyphZeroName(ftFace).empty();
    if (isCFF && FT_Get_CID_Is_Internally_CID_Keyed(ftFace, &cidKeyed) == 0 && cidKeyed) {
      font->IdentityGlyphs = false;
      font->GlyphTable = CIDToGlyphThroughCharset(ftFace);
    } else {
      // TrueType and a CFF program without CIDs are read with CIDs as glyph indices,
      // through the CIDToGIDMap stream where there is one.
      TPDFObject* map = cidFont->FindValueByKeyName("CIDToGIDMap");
      map = map ? map->Resolve() : nullptr;
      if (TPDFStream* stream = map ? map->AsStream() : nullptr) {
        font->IdentityGlyphs = false;
        font->GlyphTable = ReadCIDToGIDMap(*stream, problem);
        for (uint32_t& glyph : font->GlyphTable)
          if (glyph >= font->GlyphCount) glyph = 0;
      }
    }
  } else {
    // A substitute can only draw the CIDs of a known character collection, through
    // their Unicode characters.
    font->IdentityGlyphs = false;
    TPDFDictionary* info = DictionaryEntry(cidFont, "CIDSystemInfo");
    std::string registry = info ? info->StringValue("Registry") : std::string();
    std::string ordering = info ? info->StringValue("Ordering") : std::string();
    std::string language = CollectionLanguage(ordering);
    std::vector<char32_t> unicodes;
    if (registry == "Adobe" && !language.empty())
      unicodes = InstalledCIDToUnicode(registry + "-" + ordering, Limits.MaxCIDToUnicodeBytes);
    TPDFFontTraits traits = TraitsOf(baseFont, descriptor);
    if (!unicodes.empty()) {
      std::optional<TPDFSubstituteFont> choice = FindSubstituteFontForLanguage(traits, language);
      std::string error;
      if (choice) face = OpenInstalled(*choice, error);
      if (face) {
        problem += "; drawn with " + DescribeSubstitute(*choice);
        FT_CharMap unicode = FindUnicodeCharMap(face->Face);
        font->GlyphTable.resize(unicodes.size(), 0);
        for (size_t cid = 0; cid < unicodes.size(); ++cid)
          if (unicodes[cid]) font->GlyphTable[cid] = CharIndex(face->Face, unicode, unicodes[cid]);
      }
    }
    if (!face) face = SubstituteThroughToUnicode(dict, *font, traits, problem);
    if (!face) problem += "; its glyphs are not drawn (no substitute for its character collection)";
  }
  if (!cmapProblem.empty()) problem = problem.empty() ? cmapProblem : cmapProblem + "; " + problem;
  if (face) font->SetFace(std::move(*face));
  font->SetProblem(std::move(problem));
  return font;
}

std::unique_ptr<TPDFRenderFont> TPDFFontLibrary::TImpl::LoadType3(TPDFDictionary& dict) {
  auto font = std::make_unique<TType3Font>();
  std::string problem;
  if (TPDFArray* matrix = ArrayEntry(&dict, "FontMatrix")) {
    std::array<double, 6> m{};
    bool good = matrix->Count() == 6;
    for (size_t i = 0; good && i < 6; ++i) good = NumberOf(matrix->Item(i), m[i]);
    TPDFMatrix candidate{m[0], m[1], m[2], m[3], m[4], m[5]};
    if (good && candidate.Determinant() != 0 && std::isfinite(candidate.Determinant()))
      font->Matrix = candidate;
    else
      problem = "the Type 3 FontMatrix cannot be used; glyphs are drawn at 1/1000";
  }
  font->Resources = DictionaryEntry(&dict, "Resources");
  TSimpleEncoding encoding = ReadSimpleEncoding(dict);
  std::optional<TPDFBaseEncoding> base;
  if (encoding.HasBase) base = encoding.Base;
  std::array<std::string, 256> names = GlyphNames(encoding, base);
  TPDFDictionary* procs = DictionaryEntry(&dict, "CharProcs");
  for (int code = 0; code < 256; ++code)
    if (procs && !names[code].empty()) font->Procs[code] = StreamEntry(procs, names[code]);
  TPDFArray* widths = ArrayEntry(&dict, "Widths");
  int64_t firstChar = IntegerEntry(&dict, "FirstChar", 0);
  for (int code = 0; code < 256; ++code) {
    double width = 0;
    int64_t index = code - firstChar;
    if (widths && index >= 0 && uint64_t(index) < widths->Count())
      NumberOf(widths->Item(size_t(index)), width);
    font->Widths[code] = width * font->Matrix.a;
  }
  font->SetProblem(std::move(problem));
  return font;
}

TPDFRenderFont* TPDFFontLibrary::TImpl::SharedFont() {
  if (!Shared) {
    auto font = std::make_unique<TSimpleFont>();
    TPDFFontTraits traits;
    traits.BaseFont = "Helvetica";
    std::string problem = "the font is missing, or more fonts are in use than are kept loaded";
    std::optional<TFace> face = Substitute(traits, problem);
    if (face) {
      std::array<std::string, 256> names =
          GlyphNames(TSimpleEncoding{}, TPDFBaseEncoding::Standard);
      GlyphsByName(face->Face, names, std::array<bool, 256>{}, font->Glyphs);
      for (int code = 0; code < 256; ++code)
        font->Widths[code] = font->Glyphs[code] ? GlyphAdvance(face->Face, font->Glyphs[code]) : 0;
      font->SetFace(std::move(*face));
    }
    font->SetProblem(std::move(problem));
    Shared = std::move(font);
  }
  return Shared.get();
}

TPDFFontLibrary::TPDFFontLibrary(const TPDFLimits& limits)
    : FImpl(std::make_unique<TImpl>(limits)) {}

TPDFFontLibrary::~TPDFFontLibrary() = default;

TPDFRenderFont* TPDFFontLibrary::Font(TPDFDictionary* fontDict) {
  if (!fontDict) return FImpl->SharedFont();
  auto found = FImpl->Fonts.find(fontDict);
  if (found != FImpl->Fonts.end()) return found->second.get();
  if (FImpl->Fonts.size() >= size_t(std::max(0, FImpl->Limits.MaxRenderFonts)))
    return FImpl->SharedFont();
  std::string subtype = NameEntry(fontDict, "Subtype");
  std::unique_ptr<TPDFRenderFont> font;
  if (subtype == "Type0")
    font = FImpl->LoadComposite(*fontDict);
  else if (subtype == "Type3")
    font = FImpl->LoadType3(*fontDict);
  else
    font = FImpl->LoadSimple(*fontDict);
  TPDFRenderFont* answer = font.get();
  FImpl->Fonts.emplace(fontDict, std::move(font));
  return answer;
}

}  // namespace tessaly
