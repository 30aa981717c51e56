#include "content/DovudiPDFLibraryDocumentContent.h"

#include "core/DovudiPDFLibraryText.h"

namespace tessaly {

TPDFDocumentContent& DocumentContent(TPDFDocument& doc) {
  auto* content = dynamic_cast<TPDFDocumentContent*>(doc.FContent.get());
  if (!content) {
    auto made = std::make_unique<TPDFDocumentContent>();
    content = made.get();
    doc.FContent = std::move(made);
  }
  return *content;
}

TPDFImage* ImportImage(TPDFDocument& doc, std::string_view bytes, int32_t options) {
  TPDFDocumentContent& images = DocumentContent(doc);
  ++images.FIndex;
  auto image = std::make_unique<TPDFImage>(*doc.FStructure);
  image->FName = "RaruzUDIIm" + UniqueSuffix();
  image->FCompress = images.FCompressImages;
  image->FRecompressImage = options == 2;
  if (!image->NewImageFromStream(bytes, options)) return nullptr;
  if (image->FContains16Bit && PDFVersionRank(doc.FVersion) < PDFVersionRank("1.5"))
    doc.FVersion = "1.5";
  images.FImages.push_back(std::move(image));
  return images.FImages.back().get();
}

}  // namespace tessaly
