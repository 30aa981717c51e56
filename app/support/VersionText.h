// The version text shown in the status line and compared by the update check:
// the major number, a point, then minor, release and build run together
// (1.2.3.4 gives "1.234").
#pragma once

#include <QString>

namespace tessaly::app {

// `dotted` is "major.minor.release.build"; missing parts count as 0 and anything that
// is not a number as 0.
QString VersionText(const QString& dotted);

// The running program's version text.
QString ProgramVersionText();

}  // namespace tessaly::app
