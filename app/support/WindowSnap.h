// Where a dragged window lands: within a few pixels of a screen edge it sticks to
// that edge, as the window of a borderless application is expected to.
#pragma once

#include <QPoint>
#include <QRect>

namespace tessaly::app {

constexpr int kSnapDistance = 5;

// The top-left corner for a window of `size` that the user drags to `wanted`, snapped
// to the edges of `screen` (the available area) when within `distance` pixels.
QPoint SnapToScreenEdges(QPoint wanted, QSize size, const QRect& screen,
                         int distance = kSnapDistance);

}  // namespace tessaly::app
