// The program's private folder for temporary files.
//
// Each run owns one folder "tessaly-<pid>-<random>" (mode 0700) in the system's
// temporary folder. Its path is recorded before the folder is made, so a termination
// signal that arrives at any moment finds it. The folder and everything in it go when
// the run ends; folders of runs that ended without cleaning up (a crash, a kill) are
// removed at the next start, once their process no longer runs.
#pragma once

#include <QString>

namespace tessaly::app {

class TempFolder {
 public:
  // Purges stale folders under `parent`, then creates this run's folder there.
  explicit TempFolder(const QString& parent);
  // Removes the folder and its contents.
  ~TempFolder();
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  // False when no private folder could be created; no temporary names are then given.
  bool IsValid() const { return FCreated; }
  QString Path() const { return FPath; }

  // A new file path inside the folder: ten random characters from 0-9 and a-z, then
  // ".tmp". The file is created empty with exclusive creation so that no second caller
  // gets the same name; the engine operation that writes it replaces it. Empty when no
  // name could be made.
  QString MakeTempFileName();

  // Removes the folder now (idempotent).
  void Remove();

  // Removes every folder of this program under `parent` whose process no longer runs and
  // that belongs to the current user; answers how many were removed.
  static int PurgeStale(const QString& parent);

  static constexpr const char* kPrefix = "tessaly-";

 private:
  QString FPath;
  bool FCreated = false;
};

// `length` characters drawn uniformly from 0-9 and a-z with the system's random source.
QString RandomName(int length);

}  // namespace tessaly::app
