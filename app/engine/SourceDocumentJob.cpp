#include "engine/SourceDocumentJob.h"

#include <sstream>

#include "facade/DovudiPDFLibrary1112.h"

namespace tessaly::app {

QImage RenderPagePicture(TDovudiPDFLibrary1112& pdf, int32_t page, double dpi, double pixelRatio) {
  if (!(pixelRatio >= 1.0) || pixelRatio > 8.0) pixelRatio = 1.0;
  std::ostringstream stream;
  // A bitmap file: the cheapest picture for the engine to write and for Qt to read.
  if (pdf.RenderPageToStream(dpi * pixelRatio, page, roBMP, stream) != 1) return {};
  const std::string bytes = stream.str();
  QImage picture;
  if (!picture.loadFromData(reinterpret_cast<const uchar*>(bytes.data()), qsizetype(bytes.size()), "BMP")) return {};
  picture.setDevicePixelRatio(pixelRatio);
  return picture;
}

SourceDocumentResult OpenSourceDocument(const QString& path, const QString& password, int32_t page, double dpi,
                                        double pixelRatio,
                                        const std::function<void(TDovudiPDFLibrary1112&)>& afterLoad) {
  SourceDocumentResult result;
  try {
    TDovudiPDFLibrary1112 pdf;
    result.LoadResult = pdf.LoadFromFile(path.toStdU16String(), password.toStdU16String());
    if (result.LoadResult != 1) {
      result.ErrorCode = pdf.LastErrorCode();
      return result;
    }
    result.PageCount = pdf.PageCount();
    result.Preview = RenderPagePicture(pdf, page, dpi, pixelRatio);
    if (afterLoad) afterLoad(pdf);
  } catch (...) {
    // The facade lets nothing out; this guards the Qt side (e.g. memory for the picture).
    result.LoadResult = 0;
    result.Preview = QImage();
  }
  return result;
}

}  // namespace tessaly::app
