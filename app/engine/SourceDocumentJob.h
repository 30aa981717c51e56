// Opening a chosen source document and drawing its preview: the engine work of
// choosing a source document, done on the engine runner's thread with a facade of its
// own.
#pragma once

#include <cstdint>
#include <functional>

#include <QImage>
#include <QString>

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

// Loads `path` with `password`; when it opens, renders page `page` at `dpi` dots per
// inch times `pixelRatio` (so the picture is sharp on a high-density screen) and gives
// the picture that ratio. `afterLoad`, when set, runs with the loaded document on the
// same thread (e.g. to read its information). Never throws.
SourceDocumentResult OpenSourceDocument(const QString& path, const QString& password, int32_t page, double dpi,
                                        double pixelRatio,
                                        const std::function<void(TDovudiPDFLibrary1112&)>& afterLoad = {});

// The picture of page `page` of the facade's selected document at `dpi` x `pixelRatio`
// dots per inch, marked with that ratio; null when none could be made.
QImage RenderPagePicture(TDovudiPDFLibrary1112& pdf, int32_t page, double dpi, double pixelRatio);

}  // namespace tessaly::app
