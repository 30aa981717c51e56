// The bytes of a loaded document, held for as long as the document parses from them.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tessaly {

class TPDFSourceBuffer {
 public:
  TPDFSourceBuffer() = default;
  explicit TPDFSourceBuffer(std::string text) : FText(std::move(text)) {}
  ~TPDFSourceBuffer();
  TPDFSourceBuffer(TPDFSourceBuffer&& other) noexcept;
  TPDFSourceBuffer& operator=(TPDFSourceBuffer&& other) noexcept;
  TPDFSourceBuffer(const TPDFSourceBuffer&) = delete;
  TPDFSourceBuffer& operator=(const TPDFSourceBuffer&) = delete;

  // Reads a whole file. A regular file goes straight into memory of its own size, with
  // no zero-filling first and huge pages where the system offers them, which matters
  // for files of hundreds of megabytes; anything else is read in chunks. False when
  // the file cannot be opened or read (the buffer is then empty).
  bool ReadFile(const std::string& fileName);
  std::string_view View() const;
  void Clear();

 private:
  std::string FText;          // text handed over as a string, or read in chunks
  char* FMapped = nullptr;    // anonymous memory holding a regular file's bytes
  size_t FMappedSize = 0;     // size of that mapping
  size_t FMappedLength = 0;   // bytes of the file in it
};

}  // namespace tessaly
