#include "workflows/Workflows.h"

#include "window/TFormMain.h"
#include "workflows/SecurityAndResults.h"
#include "workflows/WatermarkWorkflow.h"

namespace tessaly::app {

void InstallWorkflows(TFormMain& window) {
  // Protect.

  // Information.

  // Watermark.
  new WatermarkWorkflow(window);

  // Sign.

  // The source's security and the results, on every function page.
  InstallSecurityAndResults(window);

  (void)window;
}

}  // namespace tessaly::app
