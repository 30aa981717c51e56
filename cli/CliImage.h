// tessaly-cli image: one image file as a one-page PDF.
#pragma once

#include <string>

namespace tessaly::cli {

int RunImage(int argc, char** argv);

// Why an image file cannot be read at all (missing, a folder, empty); empty when it can.
std::string ImageFileProblem(const std::string& file);

}  // namespace tessaly::cli
