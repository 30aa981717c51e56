# Package lists shared by run.sh, test.sh and bench/run.
BUILD_PACKAGES=(g++ cmake ninja-build pkg-config zlib1g-dev libxml2-dev libssl-dev libcurl4-openssl-dev libidn-dev libjpeg62-turbo-dev libtiff-dev
  libcairo2-dev libfreetype-dev libfontconfig-dev fonts-urw-base35 fonts-dejavu-core poppler-data libopenjp2-7-dev libjbig2dec0-dev liblcms2-dev libdeflate-dev libpng-dev)
TEST_PACKAGES=(python3 time googletest libgtest-dev libbenchmark-dev clang libclang-rt-14-dev
  qpdf poppler-utils mupdf-tools libxml2-utils openssl libimage-exiftool-perl python3-pil libtiff-tools)
# The desktop application and its tests (screenshots run under Xvfb).
APP_PACKAGES=(qt6-base-dev qt6-base-dev-tools qt6-svg-dev libgl-dev xvfb xauth)
