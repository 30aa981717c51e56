// Writing a file so that it either gets the whole new content or stays as it was.
//
// The bytes go to a new file beside the target (the same folder, so that the final
// rename is atomic), are flushed to the disk, and only then replace the target. A
// write that fails half-way (a full disk, a size limit, an interrupted job) leaves the
// target untouched, and the temporary file is removed again.
#pragma once

#include <cstdint>
#include <memory>
#include <ostream>
#include <streambuf>
#include <string>
#include <vector>

namespace tessaly {

enum TAtomicFileOpen {
  afOpened,          // the temporary file is ready for writing
  afNotReplaceable,  // the target is a folder, is read-only, or is the file `keep` names
  afCannotCreate,    // the folder does not exist or is not writable
};

class TAtomicFile {
 public:
  explicit TAtomicFile(std::string target);
  // Removes the temporary file unless Commit succeeded.
  ~TAtomicFile();
  TAtomicFile(const TAtomicFile&) = delete;
  TAtomicFile& operator=(const TAtomicFile&) = delete;

  // Checks that the target may be replaced and creates the temporary file (exclusive
  // creation, a random name). `keep`, when given, names a file that must not be the
  // target under any name (the input of a copy).
  TAtomicFileOpen Open(const std::string& keep = {});
  // Where the content goes; valid after a successful Open.
  std::ostream& Stream() { return FStream; }
  // The temporary file's name (empty before Open), for a writer that adds to the file by
  // name once the stream is flushed, such as an update appended to a copied document.
  // Commit syncs and renames whatever the file then holds.
  const std::string& TemporaryName() const { return FTemporary; }
  // Flushes and syncs the temporary file and renames it over the target; false (the
  // target unchanged, the temporary removed) when any step failed, including any
  // earlier write.
  bool Commit();
  // Whether Commit waits until the bytes are on the disk. Files that can simply be made
  // again (pictures of pages) skip the wait: the rename still never shows a partial file.
  bool FSyncToDisk = true;

 private:
  // Buffered writes straight to a file descriptor; the first failed write sticks.
  class TFileBuffer : public std::streambuf {
   public:
    explicit TFileBuffer(int fd);
    bool Flush();
    bool Failed() const { return FFailed; }

   protected:
    int_type overflow(int_type ch) override;
    std::streamsize xsputn(const char* data, std::streamsize size) override;
    int sync() override { return Flush() ? 0 : -1; }

   private:
    bool WriteAll(const char* data, size_t size);
    int FFd;
    bool FFailed = false;
    uint64_t FWritten = 0;  // bytes written so far
    uint64_t FStarted = 0;  // bytes whose writing to the disk has been started
    std::unique_ptr<char[]> FBuffer;
  };

  void Discard();

  std::string FTarget;
  std::string FTemporary;
  int FFd = -1;
  std::unique_ptr<TFileBuffer> FBuffer;
  std::ostream FStream{nullptr};
  bool FCommitted = false;
};

}  // namespace tessaly
