/*
 * Puts the three shared helpers on the window in one call, each through its own install function.
 */
#include "workflows/SecurityAndResults.h"

#include "workflows/ResultPreview.h"
#include "workflows/SignatureGuard.h"
#include "workflows/SourceSecurity.h"

namespace tessaly::app {

void InstallSecurityAndResults(TFormMain& window) {
  SourceSecurity::Install(window);
  InstallSignatureGuard(window);
  ResultPreview::Install(window);
}

}  // namespace tessaly::app
