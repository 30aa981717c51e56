// Writing a file so that it either gets the whole new content or stays as it was.
//
// The bytes go to a new file beside the target (the same folder, so that the final
// rename is atomic), are flushed to the disk, and only then replace the target. A
// write that fails half-way (a full disk, a size limit, an interrupted job) leaves the
// target untouched, and the temporary file is removed again. The temporary file is
// registered (AtomicFileRegistry.h), so a program ended by a signal can remove it too.
//
// A target that exists and is no regular file (a device, a FIFO, a socket) or that names
// an open descriptor (/dev/fd/N, /dev/stdout, /proc/self/fd/N) cannot be replaced: it
// is written straight into, in one pass, with no temporary file, rename or sync.
#pragma once

#include <cstdint>
#include <memory>
#include <ostream>
#include <streambuf>
#include <string>
#include <vector>

#include "platform/AtomicFileRegistry.h"

namespace tessaly {

enum TAtomicFileOpen {
  afOpened,          // the temporary file is ready for writing
  afNotReplaceable,  // the target is a folder, is read-only, or is the file `keep` names
  afCannotCreate,    // the folder does not exist or is not writable, or a special target
                     // cannot be opened (a FIFO no program reads from)
};

class TAtomicFile {
 public:
  explicit TAtomicFile(std::string target);
  // Removes the temporary file unless Commit succeeded.
  ~TAtomicFile();
  TAtomicFile(const TAtomicFile&) = delete;
  TAtomicFile& operator=(const TAtomicFile&) = delete;

  // Checks that the target may be replaced and creates the temporary file (exclusive
  // creation, a short random name: ".NAME.<12 hex digits>.part" beside the target, NAME
  // cut to its first kTemporaryNameBytes bytes). A special target is opened for writing
  // instead; a FIFO is waited for until a program reads from it, at most
  // kReaderWaitMilliseconds. `keep`, when given, names a file that must not be the target
  // under any name (the input of a copy).
  TAtomicFileOpen Open(const std::string& keep = {});
  // Where the content goes; valid after a successful Open.
  std::ostream& Stream() { return FStream; }
  // Whether Open found a special target, written straight into.
  bool WritesDirectly() const { return FDirect; }
  // The temporary file's path, so what was written can be read back before Commit;
  // empty for a special target.
  const std::string& TemporaryName() const { return FTemporary; }
  // Flushes and syncs the temporary file and renames it over the target; false (the
  // target unchanged, the temporary removed) when any step failed, including any
  // earlier write. A special target is flushed and closed.
  bool Commit();
  // Whether Commit waits until the bytes are on the disk. Files that can simply be made
  // again (pictures of pages) skip the wait: the rename still never shows a partial file.
  bool FSyncToDisk = true;

  // How much of the target's name the temporary name repeats: a target name of the
  // longest length a folder takes must leave room for the temporary one.
  static constexpr size_t kTemporaryNameBytes = 40;
  static constexpr int kReaderWaitMilliseconds = 10000;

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
  TAtomicFileOpen OpenTemporary(bool exists, unsigned mode);
  TAtomicFileOpen OpenDirect(unsigned mode);
  void StartStream();

  std::string FTarget;
  std::string FTemporary;
  TRegisteredTemporaryFile FRegistered;
  int FFd = -1;
  bool FDirect = false;
  std::unique_ptr<TFileBuffer> FBuffer;
  std::ostream FStream{nullptr};
  bool FCommitted = false;
};

}  // namespace tessaly
