// tessaly-cli watermark: one image stamped on every page of a document, over its content
// or behind it.
#pragma once

namespace tessaly::cli {

// `tessaly-cli watermark IN -o OUT --image IMG [--at X,Y] [--size W,H] [--behind] ...`, or
// `IN... --output-dir DIR [--jobs N]` for each input into DIR (CliBatch.h); argv[1] is the
// command name. Answers the exit code: 0 success, 1 failure, 2 usage.
int RunWatermark(int argc, char** argv);

}  // namespace tessaly::cli
