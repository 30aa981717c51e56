// Drawing on the selected page of a document: operators appended to the page's drawing
// layer (the content stream that selecting the page or a stream prepared), and the
// resources they name registered in the page's resource dictionary.
#pragma once

#include <string>
#include <string_view>

#include "content/DovudiPDFLibraryImage.h"
#include "core/DovudiPDFLibraryDocument.h"

namespace tessaly {

struct TPDFCapturedPage;

// A position and size in points from the page's bottom-left corner.
struct TPDFPlacement {
  double X = 0;  // left edge
  double Y = 0;  // top edge
  double Width = 0;
  double Height = 0;
};

class TPDFPainter {
 public:
  explicit TPDFPainter(TPDFDocument& doc) : FDoc(doc) {}

  // Draws `image` with its top-left corner at (left, top), filling width x height, all
  // in the document's units and from its origin corner (a metafile form keeps its
  // aspect ratio: as large as fits, centred in the box). False, with nothing written, when no page
  // is ready for drawing or a number is not finite.
  bool DrawImage(TPDFImage& image, double left, double top, double width, double height);
  // Draws a captured page scaled so that its box fills width x height with its top-left
  // corner at (left, top). False as DrawImage, and for a capture without area.
  bool DrawCapturedPage(const TPDFCapturedPage& page, double left, double top, double width,
                        double height);
  // Appends operator text to the drawing layer (stored without a filter from then on),
  // after a "Q" for every graphics state the page's content leaves open before it, so
  // that whatever is drawn starts from the page's default state. False when there is no
  // layer or its data cannot be decoded; nothing is changed then.
  bool Append(std::string_view text);

 private:
  // The document's units and origin turned into points from the bottom-left corner;
  // false when a result is not finite.
  bool ToPoints(double left, double top, double width, double height, TPDFPlacement& out) const;
  bool CanDraw() const;
  std::string Number(double value) const;

  TPDFDocument& FDoc;
};

// Adds /name -> ref to the XObject resources of the selected page: the page's own
// resources, else the nearest inherited ones (changed in place), else new ones. An
// entry that is a direct object stays; a reference to another object is replaced.
void UseXObject(TPDFDocument& doc, const std::string& name, int32_t objNum, int32_t genNum);

// Whether the stream's data can be read back for drawing into: no filter, or filters
// that decode.
bool DecodableForDrawing(const TPDFStream& stream);

}  // namespace tessaly
