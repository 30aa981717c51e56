/*
 * Opens a PDF in a short-lived engine object, renders the page as BMP into memory and decodes that
 * into a QImage. The result is filled step by step, so an early return still tells the caller how
 * far the work came.
 */
#include "placement/PagePicture.h"

#include <QByteArray>
#include <algorithm>
#include <cmath>
#include <sstream>
#include <string>

#include "facade/DovudiPDFLibrary1112.h"
#include "placement/PlacementGeometry.h"

namespace tessaly::app {

namespace {

// Screens report ratios up to 3 or 4; anything beyond only multiplies the picture's memory.
constexpr qreal kLargestPixelRatio = 8.0;

}  // namespace

PagePicture renderPagePicture(const QString& fileName, const QString& password, int page,
                              qreal devicePixelRatio) {
  PagePicture result;
  // Negating the comparison also catches NaN, and infinity falls back to 1 instead of being cut to
  // 8.
  if (!(devicePixelRatio >= 1.0) || !std::isfinite(devicePixelRatio)) devicePixelRatio = 1.0;
  devicePixelRatio = std::min(devicePixelRatio, kLargestPixelRatio);

  TDovudiPDFLibrary1112 pdf;
  // Only read: no drawing layer is added to the loaded pages.
  pdf.FLoadUntouched = true;
  if (pdf.LoadFromFile(fileName.toStdU16String(), password.toStdU16String()) != 1) return result;
  result.Opened = true;
  result.PageCount = std::max(0, int(pdf.PageCount()));
  if (result.PageCount == 0) return result;

  std::ostringstream stream;
  if (pdf.RenderPageToStream(kPreviewDpi * devicePixelRatio, page, roBMP, stream) != 1)
    return result;
  const std::string bytes = stream.str();
  QImage picture;
  // The array borrows the buffer of bytes without copying, so bytes must stay alive and unchanged
  // until decoding is done.
  const QByteArray data = QByteArray::fromRawData(bytes.data(), qsizetype(bytes.size()));
  if (!picture.loadFromData(data, "BMP")) return result;
  picture.setDevicePixelRatio(devicePixelRatio);
  result.Image = picture;
  return result;
}

}  // namespace tessaly::app
