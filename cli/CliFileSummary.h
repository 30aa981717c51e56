// What a written PDF holds, read back from its bytes through the streaming reader (never
// loaded as a document, so a file of any size costs little): its pages and its encryption.
#pragma once

#include <cstdint>
#include <string>

namespace tessaly {
class TPDFByteSource;
}

namespace tessaly::cli {

struct FileSummary {
  int64_t Pages = 0;       // page objects found by walking the page tree
  std::string Encryption;  // "not encrypted", "AES-256 (R6)", "RC4 40-bit (R2)", ...
};

// Reads the summary of the PDF in `source`. The walk follows each Pages node once, no deeper
// than the engine's page-tree depth bound, so a damaged tree cannot make it loop.
FileSummary SummarizeFile(TPDFByteSource& source);

}  // namespace tessaly::cli
