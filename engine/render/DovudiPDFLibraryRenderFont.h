// Fonts of page content, ready to draw: character codes, widths and glyphs.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>

#include "core/DovudiPDFLibraryLimits.h"
#include "core/DovudiPDFLibraryStructure.h"
#include "render/DovudiPDFLibraryRenderGeometry.h"

typedef struct _cairo_font_face cairo_font_face_t;

namespace tessaly {

class TPDFFontLibrary;

class TPDFRenderFont {
 public:
  virtual ~TPDFRenderFont();

  // Reads the next character code of `text` at `pos` (1 byte for simple fonts, 1 to 4
  // as the CMap of a composite font says), advances `pos` and answers false at the end.
  virtual bool NextCode(std::string_view text, size_t& pos, uint32_t& code,
                        int& byteCount) const = 0;
  // The code's horizontal advance in text space units before Tfs (a width of 500
  // in /Widths gives 0.5); Type 3 widths go through the FontMatrix.
  virtual double Advance(uint32_t code) const = 0;
  // Writing mode 1 (vertical): the code's vertical advance w1 (negative downwards) and
  // the position vector (vx, vy) from the horizontal to the vertical origin, all in
  // text space units before Tfs.
  virtual bool Vertical() const { return false; }
  virtual void VerticalMetrics(uint32_t code, double& w1, double& vx, double& vy) const;

  // Outline fonts (embedded programs and substitutes): the face to draw with, the
  // matrix from its em square (one unit = one em) to text space units, and the glyph
  // index of a code (0 as well where there is none: HasGlyph tells). The face lives as
  // long as this font.
  virtual cairo_font_face_t* CairoFace() const { return nullptr; }
  virtual TPDFMatrix EmMatrix() const { return {}; }
  virtual uint32_t GlyphIndex(uint32_t code) const {
    (void)code;
    return 0;
  }
  // Whether the code draws a glyph: a nonzero index, or glyph 0 where the program has a
  // real glyph there (named other than .notdef) and the font selects it.
  virtual bool HasGlyph(uint32_t code) const { return GlyphIndex(code) != 0; }

  // Type 3 fonts: the glyph procedure of a code (none when the font has none), the
  // FontMatrix and the font's own resources (none: use the page's).
  bool IsType3() const { return FType3; }
  virtual TPDFStream* CharProc(uint32_t code) const {
    (void)code;
    return nullptr;
  }
  virtual TPDFMatrix FontMatrix() const { return {0.001, 0, 0, 0.001, 0, 0}; }
  virtual TPDFDictionary* Type3Resources() const { return nullptr; }

  // Why the font is drawn other than as the file says (a substitute, a program that
  // could not be read); empty when drawn as embedded.
  const std::string& Problem() const { return FProblem; }
  // Whether the font is drawn with an installed one chosen through its /ToUnicode
  // characters (the caller is told: the glyphs are another font's).
  bool SubstitutedThroughToUnicode() const { return FThroughToUnicode; }

 protected:
  bool FType3 = false;
  bool FThroughToUnicode = false;
  std::string FProblem;
};

// The fonts of one rendering call: the FreeType and font configuration handles and
// every font loaded so far, by dictionary. Never fails to answer a font: a font that
// cannot be read becomes a substitute whose Problem() says why.
class TPDFFontLibrary {
 public:
  explicit TPDFFontLibrary(const TPDFLimits& limits);
  ~TPDFFontLibrary();
  TPDFFontLibrary(const TPDFFontLibrary&) = delete;
  TPDFFontLibrary& operator=(const TPDFFontLibrary&) = delete;

  // The font of `fontDict` (a /Font resource value, references followed), loaded on first use.
  TPDFRenderFont* Font(TPDFDictionary* fontDict);

 private:
  struct TImpl;
  std::unique_ptr<TImpl> FImpl;
};

}  // namespace tessaly
