#include "content/DovudiPDFLibraryDocumentContent.h"

namespace tessaly {

namespace {

// "1.4" below "1.5": two digits read as one number, as versions are compared elsewhere.
int VersionDigits(const std::string& version) {
  int value = 0;
  for (char c : version)
    if (c >= '0' && c <= '9') value = value * 10 + (c - '0');
  return value;
}

}  // namespace

TPDFDocumentContent& DocumentContent(TPDFDocument& doc) {
  auto* images = dynamic_cast<TPDFDocumentContent*>(doc.FContent.get());
  if (!images) {
    auto made = std::make_unique<TPDFDocumentContent>();
    images = made.get();
    doc.FContent = std::move(made);
  }
  return *images;
}

TPDFImage* ImportImage(TPDFDocument& doc, std::string_view bytes, int32_t options) {
  TPDFDocumentContent& images = DocumentContent(doc);
  ++images.FIndex;
  auto image = std::make_unique<TPDFImage>(*doc.FStructure);
  image->FName = "RaruzUDIIm" + UniqueSuffix();
  image->FCompress = images.FCompressImages;
  image->FRecompressImage = options == 2;
  if (!image->NewImageFromStream(bytes, options)) return nullptr;
  if (image->FContains16Bit && VersionDigits(doc.FVersion) < 15) doc.FVersion = "1.5";
  images.FImages.push_back(std::move(image));
  return images.FImages.back().get();
}

}  // namespace tessaly
