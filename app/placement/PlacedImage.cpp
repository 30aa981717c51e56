#include "placement/PlacedImage.h"

#include <QFileInfo>
#include <QImageReader>

#include "facade/DovudiPDFLibrary1112.h"

namespace tessaly::app {

namespace {

// The pixel size the engine gives an image it can import; empty when it cannot.
QSize engineImageSize(const QString& fileName) {
  TDovudiPDFLibrary1112 pdf;
  if (pdf.AddImageFromFile(fileName.toStdU16String(), 0) == 0) return {};
  const QSize size(int(pdf.ImageWidth()), int(pdf.ImageHeight()));
  return size.isEmpty() ? QSize() : size;
}

}  // namespace

PlacedImage loadPlacedImage(const QString& fileName) {
  PlacedImage image;
  if (!QFileInfo(fileName).isFile()) return image;
  image.Transparent = QFileInfo(fileName).suffix().toLower() == QLatin1String("png");
  QImageReader reader(fileName);
  image.Picture = reader.read();
  image.Size = image.Picture.isNull() ? engineImageSize(fileName) : image.Picture.size();
  return image;
}

}  // namespace tessaly::app
