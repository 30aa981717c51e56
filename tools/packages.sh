# Package lists shared by run.sh, test.sh and bench/run.
BUILD_PACKAGES=(g++ cmake ninja-build pkg-config zlib1g-dev libxml2-dev libssl-dev libidn-dev libjpeg62-turbo-dev libtiff-dev
  libcairo2-dev libfreetype-dev libfontconfig-dev fonts-urw-base35 fonts-dejavu-core poppler-data libopenjp2-7-dev libjbig2dec0-dev liblcms2-dev libdeflate-dev libpng-dev
  libcurl4-openssl-dev libp11-kit-dev)
TEST_PACKAGES=(python3 time googletest libgtest-dev libbenchmark-dev clang clang-format libclang-rt-14-dev
  qpdf poppler-utils mupdf-tools libxml2-utils openssl libimage-exiftool-perl python3-pil libtiff-tools parallel softhsm2 opensc)
# The desktop application and its tests (screenshots run under Xvfb).
APP_PACKAGES=(qt6-base-dev qt6-base-dev-tools qt6-svg-dev qt6-translations-l10n libgl-dev xvfb xauth)
# Making and checking the Debian package (dpkg-shlibdeps, desktop-file-validate, man -l).
PACKAGE_PACKAGES=(dpkg-dev desktop-file-utils man-db)
