// The bytes of a loaded document, held for as long as the document parses from them.
#pragma once

#include <cstddef>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>

#include "core/DovudiPDFLibraryMappedFile.h"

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

  // Reads a whole file. A regular file is mapped read-only rather than copied (see
  // TPDFMappedFile); pipes, devices and files that cannot be mapped are read in chunks.
  // False when the file cannot be opened or read (the buffer is then empty).
  bool ReadFile(const std::string& fileName);
  std::string_view View() const;
  void Clear();

  // Whether the bytes come from a file that has changed since (always false for bytes
  // held in memory): a job that read from it must not report its result as sound.
  bool SourceChanged() const;
  // A hint that `bytes` (a part of View()) will not be needed again soon: a mapped file
  // lets the system drop those pages from memory. Held bytes stay as they are.
  void Release(std::string_view bytes) const;
  // Writes the first `length` bytes of View() to `out`: a mapped file is copied from the
  // file itself, without touching its pages, and checked to be unchanged afterwards.
  // False when anything failed.
  bool CopyTo(std::ostream& out, size_t length) const;

 private:
  std::string FText;                        // text handed over as a string, or read in chunks
  std::unique_ptr<TPDFMappedFile> FMapped;  // a regular file's bytes, mapped
};

}  // namespace tessaly
