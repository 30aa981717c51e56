// The four functions' own controls and actions on the window's function pages, and what
// every function page shows about the chosen source.
#pragma once

namespace tessaly::app {

class TFormMain;

// Adds each function's controls to its page and connects its actions; the window owns
// everything added. Called once while the window is built, before its texts are applied.
void InstallWorkflows(TFormMain& window);

}  // namespace tessaly::app
