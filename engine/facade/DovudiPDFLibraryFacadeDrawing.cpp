// The facade's page drawing operations beyond images: the page's content streams,
// the painter's precision, page normalisation and page capture.
#include "content/DovudiPDFLibraryDocumentContent.h"
#include "content/DovudiPDFLibraryNormalize.h"
#include "content/DovudiPDFLibraryPageCapture.h"
#include "content/DovudiPDFLibraryPainter.h"
#include "core/DovudiPDFLibraryPageTree.h"
#include "facade/DovudiPDFLibrary1112.h"

namespace tessaly {

// Withdraws the handles of the document's images and captured pages by object address, so it must
// run while FContent still owns those objects.
void TRaruzUDI::ForgetDrawingHandles(TPDFDocument& doc) {
  if (!doc.FContent) return;
  TPDFDocumentContent& content = DocumentContent(doc);
  for (const auto& image : content.FImages) {
    ForgetIntCast(image.get());
    // FSelImage is a raw pointer and may point into another document, so it is cleared only when
    // it matches an image of this one.
    if (FSelImage == image.get()) FSelImage = nullptr;
  }
  for (const auto& captured : content.FCapturedPages) ForgetIntCast(captured.get());
}

int32_t TRaruzUDI::SetPrecision(int32_t NewPrecision) {
  // Both ends are accepted: 2 and 8 are stored, while 1 or 9 answers 0 and leaves the current
  // precision as it was.
  if (NewPrecision < 2 || NewPrecision > 8) return 0;
  FSelDoc->FStructure->PDFPrecNum = NewPrecision;
  return 1;
}

int32_t TRaruzUDI::NewContentStream() {
  try {
    return FSelDoc->PageTree().NewContentStream();
  } catch (...) {
    return 0;
  }
}

int32_t TRaruzUDI::SetContentStreamFromString(const std::string& Source) {
  try {
    return FSelDoc->PageTree().SetContentStream(Source) ? 1 : 0;
  } catch (...) {
    return 0;
  }
}

int32_t TRaruzUDI::ContentStreamCount() {
  // Reads the FPageTree field directly where the neighbouring methods call PageTree(); a document
  // with no page tree yet counts as 0 streams.
  return FSelDoc->FPageTree ? static_cast<int32_t>(FSelDoc->FPageTree->FPageContent.size()) : 0;
}

int32_t TRaruzUDI::SelectContentStream(int32_t NewIndex) {
  try {
    return FSelDoc->PageTree().SelectContentStream(NewIndex) ? 1 : 0;
  } catch (...) {
    return 0;
  }
}

int32_t TRaruzUDI::MoveContentStream(int32_t FromPosition, int32_t ToPosition) {
  try {
    return FSelDoc->PageTree().MoveContentStream(FromPosition, ToPosition) ? 1 : 0;
  } catch (...) {
    return 0;
  }
}

std::string TRaruzUDI::GetPageContentToString() {
  try {
    return FSelDoc->PageTree().PageContentToString();
  } catch (...) {
    // A failure gives the same empty string as a page without content, so callers cannot tell the
    // two apart.
    return {};
  }
}

int32_t TRaruzUDI::NormalizePage(int32_t NormalizeOptions) {
  try {
    // Each call is one operation for the decoding budget.
    FSelDoc->FStructure->ResetDecodeBudget();
    // The namespace qualifier is required: inside this member the bare name would find the member
    // itself, which hides the free function.
    return tessaly::NormalizePage(*FSelDoc, NormalizeOptions) ? 1 : 0;
  } catch (...) {
    return 0;
  }
}

int32_t TRaruzUDI::CapturePage(int32_t Page) {
  try {
    FSelDoc->FStructure->ResetDecodeBudget();
    TPDFCapturedPage* captured = tessaly::CapturePage(*FSelDoc, Page);
    // The handle is registered under ikCapturedPage, the same kind DrawCapturedPage asks for; 0
    // means nothing was captured.
    return captured ? IntCastOf(ikCapturedPage, captured) : 0;
  } catch (...) {
    return 0;
  }
}

int32_t TRaruzUDI::DrawCapturedPage(int32_t CaptureID, double Left, double Top, double Width,
                                    double Height) {
  try {
    auto* captured = static_cast<TPDFCapturedPage*>(IntCastTo(CaptureID, ikCapturedPage));
    if (!captured) return 0;
    // Only a capture of the selected document names an object of it.
    bool owned = false;
    // Compares addresses only, so the capture is not dereferenced until it is found in the
    // selected document's own list.
    for (const auto& own : DocumentContent(*FSelDoc).FCapturedPages)
      owned = owned || own.get() == captured;
    if (!owned) return 0;
    return TPDFPainter(*FSelDoc).DrawCapturedPage(*captured, Left, Top, Width, Height) ? 1 : 0;
  } catch (...) {
    return 0;
  }
}

}  // namespace tessaly
