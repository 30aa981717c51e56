// Opening a chosen source document and drawing its preview: the engine work of
// choosing a source document, done on the engine runner's thread with a facade of its
// own.
#pragma once

#include <QImage>
#include <QString>
#include <cstdint>
#include <functional>

namespace tessaly {
class TDovudiPDFLibrary1112;
}

namespace tessaly::app {

struct SourceDocumentResult {
  int32_t LoadResult = 0;  // 1 when the document opened
  int32_t ErrorCode = 0;   // the facade's code after a failed load (404: password)
  QImage Preview;          // the page picture; null when it could not be drawn
  int32_t PageCount = 0;
};

// The resolution of a picture at `zoom` percent: zoom x 96 / 100 in whole numbers
// (zoom 25 gives 24 dots per inch, zoom 100 gives 96).
inline int PreviewResolution(int zoom) { return zoom * 96 / 100; }

// Loads `path` with `password`; when it opens, draws page `page` with RenderPreview at
// `zoom` percent. `afterLoad`, when set, runs with the loaded document on the same
// thread (e.g. to read its information). Never throws.
SourceDocumentResult OpenSourceDocument(
    const QString& path, const QString& password, int32_t page, int zoom, double pixelRatio,
    const std::function<void(TDovudiPDFLibrary1112&)>& afterLoad = {});

// The picture of page `page` of the facade's selected document (ViewPrintPDF) at
// PreviewResolution(zoom) x `pixelRatio` dots per inch, marked with that ratio so that
// it is sharp on a high-density screen and has the size of the zoom in logical pixels.
// Null when the engine made no picture.
QImage RenderPreview(TDovudiPDFLibrary1112& ViewPrintPDF, int zoom, int32_t page,
                     double pixelRatio);

}  // namespace tessaly::app
