// The one way the engine reads the bytes of a PDF file: random access by position,
// with searches forwards and backwards. A loaded document reads its memory; the
// streaming jobs read a file through positioned reads and a bounded buffer. Every
// reader of cross-reference data and objects works on this interface, so both paths
// read a file the same way.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace tessaly {

class TPDFByteSource {
 public:
  virtual ~TPDFByteSource() = default;
  virtual int64_t Size() const = 0;
  // Up to `len` bytes from `pos`; fewer at the end, none outside the source. The view
  // stays valid until the next call on this source (a memory source keeps it valid
  // for its whole life). Throws std::runtime_error when the system reports a read error.
  virtual std::string_view Read(int64_t pos, size_t len) = 0;
  // The first `needle` starting in [from, limit); -1 when there is none.
  virtual int64_t Find(std::string_view needle, int64_t from, int64_t limit);
  // The last `needle` lying wholly in [limit, end); -1 when there is none.
  virtual int64_t FindBackward(std::string_view needle, int64_t end, int64_t limit = 0);
  // True when the whole source is in memory (then Read never copies).
  virtual bool InMemory() const { return false; }
  // Whether the bytes are no longer those the source started with (a file truncated or
  // rewritten by another program meanwhile): a job that read them must fail rather
  // than report what it made of them.
  virtual bool Changed() const { return false; }
};

// Bytes held elsewhere (a loaded document's buffer, a test's string); the bytes must
// outlive the source.
class TPDFMemorySource final : public TPDFByteSource {
 public:
  explicit TPDFMemorySource(std::string_view bytes) : FBytes(bytes) {}
  int64_t Size() const override { return int64_t(FBytes.size()); }
  std::string_view Read(int64_t pos, size_t len) override;
  int64_t Find(std::string_view needle, int64_t from, int64_t limit) override;
  int64_t FindBackward(std::string_view needle, int64_t end, int64_t limit = 0) override;
  bool InMemory() const override { return true; }
  std::string_view Bytes() const { return FBytes; }

 private:
  std::string_view FBytes;
};

// A regular file opened read-only. Reads go through one buffer that holds the last
// window read, so memory stays bounded by the largest single request. The file's size
// and modification time are taken when it is opened: a read that finds the file ending
// before that size throws, and Changed() compares both again.
class TPDFFileSource final : public TPDFByteSource {
 public:
  // Opens `path` (UTF-8); throws std::runtime_error when it cannot be opened or is not
  // a regular file.
  explicit TPDFFileSource(const std::string& path);
  ~TPDFFileSource() override;
  TPDFFileSource(const TPDFFileSource&) = delete;
  TPDFFileSource& operator=(const TPDFFileSource&) = delete;
  int64_t Size() const override { return FSize; }
  std::string_view Read(int64_t pos, size_t len) override;
  bool Changed() const override;

 private:
  int FHandle = -1;
  int64_t FSize = 0;
  int64_t FModifiedSeconds = 0;
  int64_t FModifiedNanoseconds = 0;
  bool FEndedEarly = false;  // a read found the file shorter than it was
  std::string FBuffer;       // grows to the largest request, never shrinks
  size_t FBufferLength = 0;  // bytes of the last window in FBuffer
  int64_t FBufferPos = -1;   // file position of the last window, -1 when none
};

}  // namespace tessaly
