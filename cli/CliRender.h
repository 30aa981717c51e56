// tessaly-cli render: pages of a document as picture files.
#pragma once

namespace tessaly::cli {

int RunRender(int argc, char** argv);

}  // namespace tessaly::cli
