// tessaly-cli image: one image file as a one-page PDF.
#pragma once

namespace tessaly::cli {

int RunImage(int argc, char** argv);

}  // namespace tessaly::cli
