#include "workflows/WatermarkStamp.h"

#include "facade/DovudiPDFLibrary1112.h"

namespace tessaly::app {

namespace {

// The image's own size stands in for a rectangle that was never placed.
PlacementRect RectToDraw(const PlacementRect& stored, TDovudiPDFLibrary1112& pdf) {
  if (stored.isPlaced()) return stored;
  return PlacementRect{stored.X, stored.Y, pdf.ImageWidth(), pdf.ImageHeight()};
}

// Stamps the selected image on page p; answers the failure, None when it worked.
WatermarkFailure StampPage(TDovudiPDFLibrary1112& pdf, int32_t p, const PlacementRect& rect,
                           bool behind) {
  // Behind the content the first page is always one not yet rebuilt.
  if (pdf.SelectPage(behind ? 1 : p) != 1) return WatermarkFailure::ImageNotDrawn;
  if (pdf.NormalizePage(0) != 1) return WatermarkFailure::ImageNotDrawn;
  pdf.SetOrigin(0);
  const double width = pdf.PageWidth();
  const double height = pdf.PageHeight();
  int32_t captured = 0;
  if (behind) {
    // The only page of a document cannot be captured away: its successor comes first.
    if (pdf.PageCount() == 1) {
      if (pdf.NewPage() == 0) return WatermarkFailure::ImageNotDrawn;
      captured = pdf.CapturePage(1);
      pdf.SelectPage(1);
    } else {
      captured = pdf.CapturePage(1);
      if (captured != 0 && pdf.NewPage() == 0) return WatermarkFailure::ImageNotDrawn;
    }
    if (captured == 0) return WatermarkFailure::PageNotDrawn;
    if (pdf.SetPageDimensions(width, height) != 1) return WatermarkFailure::ImageNotDrawn;
  }
  const PagePlacement at = placementToPoints(rect, pdf.PageHeight());
  if (pdf.DrawImage(at.Left, at.Top, at.Width, at.Height) == 0)
    return WatermarkFailure::ImageNotDrawn;
  // Drawn after the image, so the page's content lies above it.
  if (behind && pdf.DrawCapturedPage(captured, 0, height, width, height) == 0)
    return WatermarkFailure::PageNotDrawn;
  return WatermarkFailure::None;
}

}  // namespace

WatermarkResult StampWatermark(const WatermarkJob& job) {
  WatermarkResult result;
  TDovudiPDFLibrary1112 pdf;
  if (pdf.LoadFromFile(job.SourceFile.toStdU16String(), job.Password.toStdU16String()) != 1) {
    result.Failure = WatermarkFailure::SourceUnreadable;
    result.ErrorCode = pdf.LastErrorCode();
    return result;
  }
  if (job.ImageFile.isEmpty() || pdf.AddImageFromFile(job.ImageFile.toStdU16String(), 6) == 0) {
    result.Failure = WatermarkFailure::ImageUnreadable;
    return result;
  }
  const PlacementRect rect = RectToDraw(job.Rect, pdf);
  // The passes rely on the page count: a tree that counts more or fewer pages than it holds
  // would stamp a page twice or leave pages out of order behind the content. Its counts are
  // put right first, as the command line does.
  pdf.RepairPageCounts();
  result.PageCount = pdf.PageCount();
  for (int32_t p = 1; p <= result.PageCount; ++p) {
    if (job.Progress && job.Progress->CancelRequested()) {
      result.Failure = WatermarkFailure::Cancelled;
      result.Page = p;
      return result;
    }
    const WatermarkFailure failure = StampPage(pdf, p, rect, job.Behind);
    if (failure != WatermarkFailure::None) {
      result.Failure = failure;
      result.Page = p;
      return result;  // the pages done so far go with the facade
    }
    if (job.Progress) job.Progress->Report(p, result.PageCount);
  }
  if (job.Progress && job.Progress->CancelRequested()) {
    result.Failure = WatermarkFailure::Cancelled;
    return result;
  }
  if (pdf.SaveToFile(job.OutputFile.toStdU16String()) != 1) {
    result.Failure = WatermarkFailure::OutputNotWritten;
    result.ErrorCode = pdf.LastErrorCode();
  }
  return result;
}

}  // namespace tessaly::app
