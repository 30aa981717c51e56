// The temporary files of atomic writes that are in progress, so that a program ended by a
// signal can remove them before it exits (a half-written copy, perhaps decrypted, must not
// stay on the disk).
#pragma once

#include <string>

namespace tessaly {

// A temporary file name known to the registry while this lives. The name is registered
// before the file is created, so there is no moment when the file exists unknown.
class TRegisteredTemporaryFile {
 public:
  TRegisteredTemporaryFile() = default;
  ~TRegisteredTemporaryFile() { Release(); }
  TRegisteredTemporaryFile(const TRegisteredTemporaryFile&) = delete;
  TRegisteredTemporaryFile& operator=(const TRegisteredTemporaryFile&) = delete;
  // Registers `path` (forgetting any earlier name). A path longer than a path may be is
  // not registered; no file can be created under it either.
  void Hold(const std::string& path);
  // Forgets the name (after the file was renamed or removed).
  void Release();

 private:
  struct TSlot* FSlot = nullptr;
};

// Removes every registered temporary file. Safe in a signal handler: it only reads slots
// that stay allocated for the life of the process and calls unlink. Slots it has emptied
// stay taken, so a writer that goes on meanwhile cannot reuse them.
void RemoveRegisteredTemporaryFiles();

}  // namespace tessaly
