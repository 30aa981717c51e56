// The facade's document information and metadata operations: thin wrappers over the
// selected document's TPDFDocumentInfo that keep exceptions inside and keep the error code.
#include "core/DovudiPDFLibraryText.h"
#include "facade/DovudiPDFLibrary1112.h"
#include "metadata/DovudiPDFLibraryInfo.h"

namespace tessaly {

// Reads and writes the selected document's information entries and its metadata by forwarding each
// call to the object DocumentInfo returns for that document. Every call first zeroes
// FLastErrorCode, so a code left by an earlier operation cannot be taken for this one's, and turns
// an exception into an empty string or 0.
std::u16string TRaruzUDI::GetInformation(int32_t Key) {
  FLastErrorCode = 0;
  try {
    return DocumentInfo(*FSelDoc).GetInformation(Key, FLastErrorCode);
  } catch (...) {
    return {};
  }
}

int32_t TRaruzUDI::SetInformation(int32_t Key, const std::u16string& NewValue) {
  FLastErrorCode = 0;
  try {
    return DocumentInfo(*FSelDoc).SetInformation(Key, NewValue, FLastErrorCode);
  } catch (...) {
    return 0;
  }
}

std::u16string TRaruzUDI::GetCustomInformation(const std::u16string& Key) {
  FLastErrorCode = 0;
  try {
    // Unlike the calls with a numeric key, the custom-key calls hand over no error code, so it
    // stays at the 0 set on entry.
    return DocumentInfo(*FSelDoc).GetCustomInformation(Key);
  } catch (...) {
    return {};
  }
}

int32_t TRaruzUDI::SetCustomInformation(const std::u16string& Key, const std::u16string& NewValue) {
  FLastErrorCode = 0;
  try {
    return DocumentInfo(*FSelDoc).SetCustomInformation(Key, NewValue);
  } catch (...) {
    return 0;
  }
}

int32_t TRaruzUDI::RemoveCustomInformation(const std::u16string& Key) {
  FLastErrorCode = 0;
  try {
    return DocumentInfo(*FSelDoc).RemoveCustomInformation(Key);
  } catch (...) {
    return 0;
  }
}

int32_t TRaruzUDI::SetDocumentMetadata(const std::u16string& xmp) {
  FLastErrorCode = 0;
  try {
    DocumentInfo(*FSelDoc).SetMetadata(WideToUTF8(xmp));
    // SetMetadata's outcome is not consulted, so 1 means that converting to UTF-8 and storing
    // ended without an exception.
    return 1;
  } catch (...) {
    return 0;
  }
}

std::u16string TRaruzUDI::GetDocumentMetadata() {
  FLastErrorCode = 0;
  try {
    return DecodeMetadataText(DocumentInfo(*FSelDoc).GetMetadata());
  } catch (...) {
    return {};
  }
}

}  // namespace tessaly
