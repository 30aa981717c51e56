// Where the language files and the manuals are: beside the program in a build tree,
// or in share/tessaly of the prefix the program was installed into.
#pragma once

#include <QString>

// The installed folder (<prefix>/share/tessaly, the program being <prefix>/bin/tessaly)
// when it exists, else the program's own folder.
QString programDataFolder();
