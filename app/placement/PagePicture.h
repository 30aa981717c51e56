// Pictures of PDF pages for the placement pages, made by the engine at 96 dpi.
#pragma once

#include <QImage>
#include <QString>

namespace tessaly::app {

// One rendered page of a document and what the render learned about the document.
struct PagePicture {
  // True when the document opened with the password; false also for a missing file.
  bool Opened = false;
  // The document's page count (0 when it did not open).
  int PageCount = 0;
  // The page drawn at 96 dpi times the device pixel ratio, with that ratio set on the image, so
  // its logical size (deviceIndependentSize) is the page's size in preview pixels. Null when the
  // document did not open or the engine made no picture of the page.
  QImage Image;
};

// Opens fileName with password in an engine facade of its own (freed before returning) and
// renders page `page` (1-based; the engine takes values past either end as the first or the
// last page) at 96 x devicePixelRatio dpi. A letter page gives a logical 816 x 1056 picture.
// Never throws; a file that does not open answers Opened false.
PagePicture renderPagePicture(const QString& fileName, const QString& password, int page,
                              qreal devicePixelRatio = 1.0);

}  // namespace tessaly::app
