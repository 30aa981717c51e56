#include "placement/PlacementGeometry.h"

#include <QtMath>
#include <algorithm>

namespace tessaly::app {

PagePlacement placementToPoints(const PlacementRect& rect, double pageHeight) {
  // Dividing first keeps the results the engine's callers have always produced.
  PagePlacement points;
  points.Left = double(rect.X) / kPreviewDpi * 72;
  points.Top = pageHeight - double(rect.Y) / kPreviewDpi * 72;
  points.Width = double(rect.Width) / kPreviewDpi * 72;
  points.Height = double(rect.Height) / kPreviewDpi * 72;
  return points;
}

namespace {

// The corner that keeps a side of `length` between 0 and `room`; 0 when it does not fit.
int heldInside(int corner, int length, int room) {
  return std::max(0, std::min(corner, room - length));
}

}  // namespace

QRect fitWithinPage(const QRect& rect, const QSize& pageSize) {
  if (pageSize.isEmpty()) return rect;
  int width = std::max(0, rect.width());
  int height = std::max(0, rect.height());
  if (width > pageSize.width() || height > pageSize.height()) {
    const double scale =
        std::min(double(pageSize.width()) / width, double(pageSize.height()) / height);
    width = std::clamp(int(std::floor(width * scale)), 1, pageSize.width());
    height = std::clamp(int(std::floor(height * scale)), 1, pageSize.height());
  }
  return QRect(heldInside(rect.x(), width, pageSize.width()),
               heldInside(rect.y(), height, pageSize.height()), width, height);
}

QRect movedWithinPage(const QRect& rect, const QPoint& topLeft, const QSize& pageSize) {
  QRect moved(topLeft, rect.size());
  if (pageSize.isEmpty()) return moved;
  moved.moveTo(heldInside(topLeft.x(), rect.width(), pageSize.width()),
               heldInside(topLeft.y(), rect.height(), pageSize.height()));
  return moved;
}

QRect resizedToCursor(const QRect& rect, const QPoint& cursor, const QSize& pageSize) {
  int width = std::max(cursor.x() - rect.x(), kMinimumImageSide);
  int height = std::max(cursor.y() - rect.y(), kMinimumImageSide);
  if (!pageSize.isEmpty()) {
    // The page edge wins over the minimum only for an image already squeezed against it.
    width = std::max(1, std::min(width, pageSize.width() - rect.x()));
    height = std::max(1, std::min(height, pageSize.height() - rect.y()));
  }
  return QRect(rect.topLeft(), QSize(width, height));
}

}  // namespace tessaly::app
