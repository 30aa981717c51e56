/*
 * Snaps each axis on its own, so a window near a corner sticks to both edges.
 */
#include "support/WindowSnap.h"

#include <cstdlib>

namespace tessaly::app {

namespace {

// One axis: the near edge wins over the far one.
int SnapAxis(int position, int length, int screenStart, int screenLength, int distance) {
  // The absolute distance also pulls back a window slightly past the edge.
  if (std::abs(position - screenStart) <= distance) return screenStart;
  const int farEdge = screenStart + screenLength;
  // With a screen from 0 to 1920, length 800 at 1117 ends at 1917 and lands at 1120.
  if (std::abs(position + length - farEdge) <= distance) return farEdge - length;
  return position;
}

}  // namespace

QPoint SnapToScreenEdges(QPoint wanted, QSize size, const QRect& screen, int distance) {
  return {SnapAxis(wanted.x(), size.width(), screen.x(), screen.width(), distance),
          SnapAxis(wanted.y(), size.height(), screen.y(), screen.height(), distance)};
}

}  // namespace tessaly::app
