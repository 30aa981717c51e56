// Pages turned into form XObjects: a captured page leaves the page tree and can be drawn,
// scaled, on any page of its document (to put something behind a page's content).
#pragma once

#include <cstdint>
#include <string>

#include "core/DovudiPDFLibraryDocument.h"

namespace tessaly {

struct TPDFCapturedPage {
  int32_t XObjectNum = 0;   // the form XObject (generation 0)
  std::string XObjectName;  // its resource name, "RaruzUDIXO" + UniqueSuffix()
  // The box the page was captured with.
  double OriginalWidth = 0;
  double OriginalHeight = 0;
  double XOffset = 0;
  double YOffset = 0;
};

// Captures page `pageNum` with its media box as a new form XObject and removes the page.
// Answers the capture (owned by the document), or none when the page is out of range, is
// the document's only page, or its content cannot be read or has no area; the document is
// then unchanged. The page's streams are read, never changed: other pages may share them.
TPDFCapturedPage* CapturePage(TPDFDocument& doc, int32_t pageNum);

}  // namespace tessaly
