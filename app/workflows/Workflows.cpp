#include "workflows/Workflows.h"

#include "window/TFormMain.h"
#include "workflows/InfoWorkflow.h"
#include "workflows/ProtectWorkflow.h"
#include "workflows/SecurityAndResults.h"
#include "workflows/SignWorkflow.h"
#include "workflows/WatermarkWorkflow.h"

namespace tessaly::app {

void InstallWorkflows(TFormMain& window) {
  // Protect.
  new ProtectWorkflow(window);

  // Information.
  new InfoWorkflow(window);

  // Watermark.
  new WatermarkWorkflow(window);

  // Sign.
  new SignWorkflow(window);

  // The source's security and the results, on every function page.
  InstallSecurityAndResults(window);
}

}  // namespace tessaly::app
