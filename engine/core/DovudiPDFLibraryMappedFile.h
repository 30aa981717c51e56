// A regular file mapped read-only into memory: every byte is addressable, and the
// system reads in only the pages that are used (and may drop them again), so a loaded
// document does not hold a second copy of its file.
//
// A file that shrinks under the map would make reading a page past its new end fault
// (SIGBUS). The mapping is registered with a bus-error guard that answers such a fault
// with a page of zeros and marks the mapping as changed, so the job reads on without
// crashing and then fails through Changed(). Changed() also compares the file's size
// and modification time with those seen when it was mapped.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>

namespace tessaly {

class TPDFMappedFile {
 public:
  // Maps the regular, non-empty file open on `fd` (taken over: closed with the mapping).
  // None when the file is not regular, is empty, or cannot be mapped or guarded; the
  // caller then reads it instead (`fd` is then left open for it).
  static std::unique_ptr<TPDFMappedFile> Map(int fd);
  ~TPDFMappedFile();
  TPDFMappedFile(const TPDFMappedFile&) = delete;
  TPDFMappedFile& operator=(const TPDFMappedFile&) = delete;

  std::string_view View() const { return {FData, FLength}; }
  // Whether the file is no longer the one mapped: a page faulted past its end, or its
  // size or modification time differ from what they were.
  bool Changed() const;
  // Lets the system drop the pages under `bytes` (a part of View()) from this process;
  // reading them again brings them back from the file. For bytes already used.
  void Release(std::string_view bytes) const;
  // Copies bytes [0, length) of the file to `out` through a bounded buffer (the mapped
  // pages are not touched). False when the file ends early, a read fails, the stream
  // fails, or the file changed meanwhile.
  bool CopyTo(std::ostream& out, size_t length) const;

 private:
  TPDFMappedFile() = default;
  int FFd = -1;
  const char* FData = nullptr;
  size_t FLength = 0;
  size_t FRegion = 0;  // the slot of the bus-error guard watching the mapping
  int64_t FSize = 0;   // size and modification time when mapped
  struct timespec FModified {};
};

}  // namespace tessaly
