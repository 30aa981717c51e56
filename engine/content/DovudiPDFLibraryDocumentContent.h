// What drawing keeps per document: the images it imported, the settings imports use,
// and the pages it captured.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "content/DovudiPDFLibraryImage.h"
#include "content/DovudiPDFLibraryPageCapture.h"
#include "core/DovudiPDFLibraryDocument.h"

namespace tessaly {

class TPDFDocumentContent final : public TPDFDocumentExtension {
 public:
  std::vector<std::unique_ptr<TPDFImage>> FImages;
  int32_t FIndex = 0;           // imports started, failed ones included
  int32_t FCompressImages = 0;  // 1: deflate pixel data built from bitmaps
  std::vector<std::unique_ptr<TPDFCapturedPage>> FCapturedPages;
};

// The document's drawing state, made on first use.
TPDFDocumentContent& DocumentContent(TPDFDocument& doc);

// Imports an image file's bytes as a new image of `doc`, named "RaruzUDIIm" plus a
// fresh suffix. Answers the image (owned by the document), or none when the bytes
// cannot be imported; the document is then unchanged. A 16-bit image raises the
// document's version to 1.5.
TPDFImage* ImportImage(TPDFDocument& doc, std::string_view bytes, int32_t options);

}  // namespace tessaly
