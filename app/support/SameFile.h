// Whether two paths name the same file. Outputs must never replace their own source,
// and a symbolic link or another spelling of the same path must not slip past that.
#pragma once

#include <QString>

namespace tessaly::app {

// True when `first` and `second` reach the same file: equal canonical paths (links
// resolved, case kept: the file system decides about letter case), or, when both exist,
// the same device and inode (hard links, bind mounts). A path that does not exist yet
// is compared through its existing folder and its name.
bool IsSameFile(const QString& first, const QString& second);

}  // namespace tessaly::app
