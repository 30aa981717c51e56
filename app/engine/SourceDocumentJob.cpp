#include "engine/SourceDocumentJob.h"

#include <sstream>

#include "facade/DovudiPDFLibrary1112.h"

namespace tessaly::app {

QImage RenderPreview(TDovudiPDFLibrary1112& ViewPrintPDF, int zoom, int32_t page,
                     double pixelRatio) {
  if (!(pixelRatio >= 1.0) || pixelRatio > 8.0) pixelRatio = 1.0;
  std::ostringstream stream;
  // A bitmap file: the cheapest picture for the engine to write and for Qt to read.
  if (ViewPrintPDF.RenderPageToStream(PreviewResolution(zoom) * pixelRatio, page, roBMP, stream) !=
      1)
    return {};
  const std::string bytes = stream.str();
  QImage picture;
  if (!picture.loadFromData(reinterpret_cast<const uchar*>(bytes.data()), qsizetype(bytes.size()),
                            "BMP"))
    return {};
  picture.setDevicePixelRatio(pixelRatio);
  return picture;
}

SourceDocumentResult OpenSourceDocument(
    const QString& path, const QString& password, int32_t page, int zoom, double pixelRatio,
    const std::function<void(TDovudiPDFLibrary1112&)>& afterLoad) {
  SourceDocumentResult result;
  try {
    // The facade lives only for this job, on the job's thread.
    TDovudiPDFLibrary1112 ViewPrintPDF;
    result.LoadResult = ViewPrintPDF.LoadFromFile(path.toStdU16String(), password.toStdU16String());
    if (result.LoadResult != 1) {
      result.ErrorCode = ViewPrintPDF.LastErrorCode();
      return result;
    }
    result.PageCount = ViewPrintPDF.PageCount();
    result.Preview = RenderPreview(ViewPrintPDF, zoom, page, pixelRatio);
    if (afterLoad) afterLoad(ViewPrintPDF);
  } catch (...) {
    // The facade lets nothing out; this guards the Qt side (e.g. memory for the picture).
    result.LoadResult = 0;
    result.Preview = QImage();
  }
  return result;
}

}  // namespace tessaly::app
