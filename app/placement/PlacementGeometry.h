// Geometry of an image placed on a page picture: the stored rectangle in preview pixels,
// its conversion to PDF points for the engine, and the rules that keep a moved or resized
// rectangle on the page. Pure functions, no widgets.
#pragma once

#include <QPoint>
#include <QRect>
#include <QSize>
#include <QtGlobal>

namespace tessaly::app {

// Page pictures are drawn at this resolution: one preview pixel is 72/96 point.
inline constexpr int kPreviewDpi = 96;
// No side of a placed image becomes smaller than this by resizing.
inline constexpr int kMinimumImageSide = 20;

// A rectangle in preview pixels of a page picture drawn at 96 dpi: x to the right and y
// downwards from the page's top-left corner. Width and height 0 mean "not placed yet".
struct PlacementRect {
  qint64 X = 0;
  qint64 Y = 0;
  qint64 Width = 0;
  qint64 Height = 0;

  bool isPlaced() const { return Width != 0 || Height != 0; }
  friend bool operator==(const PlacementRect&, const PlacementRect&) = default;
};

// The same rectangle in points for DrawImage and a signature field's bounds, with the
// engine's origin at the page's bottom-left corner: Top is the image's top edge measured
// from the page's bottom edge.
struct PagePlacement {
  double Left = 0;
  double Top = 0;
  double Width = 0;
  double Height = 0;
};

// left = X / 96 * 72, top = pageHeight - Y / 96 * 72, width = Width / 96 * 72,
// height = Height / 96 * 72, in double precision, dividing first. pageHeight is the target
// page's height in points (PageHeight of the engine, the media box).
PagePlacement placementToPoints(const PlacementRect& rect, double pageHeight);

// The rectangle a placed image takes on a page picture of pageSize (logical pixels) so that
// it lies wholly on the page: an image larger than the page is scaled down to fit, keeping its
// proportions, then moved inside. An empty pageSize (no picture) leaves the rectangle as it is.
QRect fitWithinPage(const QRect& rect, const QSize& pageSize);

// The rectangle moved to topLeft, then held inside the page (an empty pageSize holds nothing).
QRect movedWithinPage(const QRect& rect, const QPoint& topLeft, const QSize& pageSize);

// The rectangle whose bottom-right corner follows the cursor: width = cursor x - left and
// height = cursor y - top, each at least kMinimumImageSide, and no larger than the page leaves
// room for (an empty pageSize sets no upper bound). The top-left corner stays.
QRect resizedToCursor(const QRect& rect, const QPoint& cursor, const QSize& pageSize);

}  // namespace tessaly::app
