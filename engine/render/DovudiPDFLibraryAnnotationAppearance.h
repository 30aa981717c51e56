// Appearances made for annotations that come without one (no /AP): the content other
// viewers draw for them, from their geometry, border and colours.
#pragma once

#include <string>

#include "core/DovudiPDFLibraryLimits.h"
#include "core/DovudiPDFLibraryStructure.h"

namespace tessaly {

struct TPDFMadeAppearance {
  std::string Content;    // content in page space; empty when none is made
  double Opacity = 1;     // /CA
  bool Multiply = false;  // highlights darken what lies under them
  // Free text: the size of the standard sans font its text is shown in (the content
  // selects no font; the caller sets this one), 0 when the content shows no text.
  double FontSize = 0;
};

// Square, Circle, Line, Polygon, PolyLine, Ink, Highlight, Underline, StrikeOut,
// Squiggly and FreeText annotations (free text: its /Contents in the colour and size of
// its /DA, inside a border of that colour); nothing for other kinds. Point lists are read up to
// limits.MaxAnnotationPoints numbers.
TPDFMadeAppearance MakeAnnotationAppearance(TPDFDictionary& annot, const std::string& subtype,
                                            const TPDFLimits& limits);

}  // namespace tessaly
