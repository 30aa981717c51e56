// The image file a user places on a page, read for showing it on the placement page.
#pragma once

#include <QImage>
#include <QSize>
#include <QString>

namespace tessaly::app {

struct PlacedImage {
  // The picture as this toolkit reads it; null for formats only the engine reads (metafiles)
  // and for pictures too large to hold, which are then shown as a placeholder of Size.
  QImage Picture;
  // The image's own size in pixels; empty when neither the toolkit nor the engine reads it.
  QSize Size;
  // PNG images are shown without a white panel beneath, so their transparent parts show.
  bool Transparent = false;
};

// Reads fileName; Size is empty when the file is missing or cannot be read as an image.
PlacedImage loadPlacedImage(const QString& fileName);

}  // namespace tessaly::app
