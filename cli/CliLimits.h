// The bounds tessaly-cli puts on what it reads by itself, before the engine sees anything
// (the engine's own bounds live in engine/core/DovudiPDFLibraryLimits.h).
#pragma once

#include <cstddef>

namespace tessaly::cli {

// A password file is read this far at most: its first line must end within it, so
// `--password-file /dev/zero` fails at once instead of reading without end.
constexpr size_t kMaxPasswordFileBytes = 4096;
// ...and within this time: a FIFO no program writes to, or a terminal nobody types into,
// fails instead of waiting for ever. Long enough for a program that asks for its own
// passphrase first (`--user-file <(pass show site)`).
constexpr int kPasswordFileSeconds = 20;

// Standard input ("-") is read into memory up to this size; a larger document must be
// given by name.
constexpr size_t kMaxStandardInputBytes = size_t(1) << 30;

// --recursive looks this many folders deep at most and takes at most this many files, so a
// folder tree of any shape (or a loop of bind mounts) ends.
constexpr int kMaxFolderDepth = 64;
constexpr size_t kMaxFolderFiles = 1000000;

}  // namespace tessaly::cli
