/*
 * Points the document's FSecurityHandler at EngageSecurityHandler, replacing what was set there
 * before.
 */
#include "security/DovudiPDFLibrarySecurityInstall.h"

#include "core/DovudiPDFLibraryDocument.h"
#include "security/DovudiPDFLibraryEncrypt.h"

namespace tessaly {

void InstallSecurityHandler(TPDFDocument& doc) { doc.FSecurityHandler = EngageSecurityHandler; }

}  // namespace tessaly
