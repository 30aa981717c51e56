#include "workflows/Workflows.h"

#include "window/TFormMain.h"
#include "workflows/InfoWorkflow.h"

namespace tessaly::app {

void InstallWorkflows(TFormMain& window) {
  // Protect.

  // Information.
  new InfoWorkflow(window);

  // Watermark.

  // Sign.

  // The source's security and the results, on every function page.

  (void)window;
}

}  // namespace tessaly::app
