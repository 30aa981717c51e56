// The parts every function page shares beyond its layout: the source's security line
// (SourceSecurity), the signature question (SignatureGuard) and the before/after pictures
// (ResultPreview).
#pragma once

namespace tessaly::app {

class TFormMain;

// Installs all three on the window; called once from InstallWorkflows.
void InstallSecurityAndResults(TFormMain& window);

}  // namespace tessaly::app
