// tessaly-cli watermark: one image stamped on every page of a document, over its content
// or behind it.
#pragma once

namespace tessaly::cli {

int RunWatermark(int argc, char** argv);

}  // namespace tessaly::cli
