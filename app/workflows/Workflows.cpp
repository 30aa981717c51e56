#include "workflows/Workflows.h"

#include "window/TFormMain.h"
#include "workflows/ProtectWorkflow.h"
#include "workflows/SecurityAndResults.h"

namespace tessaly::app {

void InstallWorkflows(TFormMain& window) {
  // Protect.
  new ProtectWorkflow(window);

  // Information.

  // Watermark.

  // Sign.

  // The source's security and the results, on every function page.
  InstallSecurityAndResults(window);

  (void)window;
}

}  // namespace tessaly::app
