// The engine work of the watermark action: one image stamped on every page of a document,
// over the page content or behind it, and the result saved to a new file. It runs on the
// engine runner's thread with a facade of its own and touches no widget.
//
//   WatermarkJob job{source, password, image, output, placement->storedRect(), behind};
//   WatermarkResult result;
//   window.Engine().Run([&] { result = StampWatermark(job); });
//   if (result.Failure != WatermarkFailure::None) ... // the page shows its message
#pragma once

#include <QString>
#include <cstdint>

#include "engine/JobProgress.h"
#include "placement/PlacementGeometry.h"

namespace tessaly::app {

struct WatermarkJob {
  QString SourceFile;
  QString Password;  // the one that opened the source (MasterPassword)
  QString ImageFile;
  QString OutputFile;
  // In preview pixels from the page's top-left corner. Not placed (width and height 0):
  // the image at this position in its own pixel size, one pixel being 0.75 point.
  PlacementRect Rect;
  // Behind the content: each page is rebuilt with the image first and the page above it.
  bool Behind = false;
  // Told of each page done, and asked between pages whether to stop (none: never).
  JobProgress* Progress = nullptr;
};

enum class WatermarkFailure {
  None,
  SourceUnreadable,  // the source no longer opens with the password
  ImageUnreadable,   // the image cannot be read or imported
  ImageNotDrawn,     // a page cannot take the image (selected, made upright, sized, drawn)
  PageNotDrawn,      // behind the content: a page cannot be captured or drawn over the image
  OutputNotWritten,  // the output cannot be written
  Cancelled,         // the user stopped it; nothing was written
};

struct WatermarkResult {
  WatermarkFailure Failure = WatermarkFailure::None;
  int32_t Page = 0;       // the page being stamped when it failed
  int32_t PageCount = 0;  // the source's pages
  int32_t ErrorCode = 0;  // the facade's code after a failed load or save
};

// Loads the source, imports the image and stamps every page. For each page p of n:
// select it, make it upright, measure it, then draw. Behind the content, each pass takes
// the document's first page (always an original one), measures it, captures it and
// appends a new page of that size with the image under the captured page, so after n
// passes every page is rebuilt once and the order is the old one; pages of different
// sizes each keep their own. Nothing is written unless every page succeeded and no cancel
// came. Never throws.
WatermarkResult StampWatermark(const WatermarkJob& job);

}  // namespace tessaly::app
