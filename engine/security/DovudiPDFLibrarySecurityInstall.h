// Connects a document to the standard security handler. The document's loader lives
// in the layer below and cannot call up here, so whoever makes a document that may
// meet encrypted files installs the handler into it (the facade does so for every
// document it makes).
#pragma once

namespace tessaly {

class TPDFDocument;

// From now on, loading `doc` engages the standard security handler when the trailer
// carries "Encrypt" (see EngageSecurityHandler).
void InstallSecurityHandler(TPDFDocument& doc);

}  // namespace tessaly
