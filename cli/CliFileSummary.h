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
  int64_t Pages = 0;       // pages found by walking the page tree (each Kids entry one)
  std::string Encryption;  // "not encrypted", "AES-256 (R6)", "RC4 40-bit (R2)", ...
};

// Reads the summary of the PDF in `source`, its pages counted as the streaming reader
// counts them (linear in the tree, bounded by the engine's limits).
FileSummary SummarizeFile(TPDFByteSource& source);

}  // namespace tessaly::cli
