#include "core/DovudiPDFLibraryCrypt.h"

namespace tessaly {

// Encrypted documents cannot be opened until the standard security handler
// exists; they are refused as unreadable rather than shown as garbage.
TPDFLoadResult EngageSecurityHandler(TPDFDocument& doc, std::u16string_view password) {
  (void)password;
  doc.Warn("encrypted document: no security handler available");
  return lrError;
}

}  // namespace tessaly
