#!/usr/bin/env bash
# Builds the Debian package of Tessaly into build/package: the window, tessaly-cli,
# their language files, manuals, icons and manual pages. A package links the shared
# Cairo (as Debian's other programs do, so Cairo's security updates reach it), and its
# library dependencies are read off the programs by dpkg-shlibdeps.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
source "$here/tools/packages.sh"
"$here/tools/ensure-packages.sh" "${BUILD_PACKAGES[@]}" "${APP_PACKAGES[@]}" "${PACKAGE_PACKAGES[@]}"
build="$here/build/package"
echo "configuring $build" >&2
cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTESSALY_BUILD_APP=ON \
  -DTESSALY_BUILD_TESTS=OFF -DTESSALY_BUILD_BENCH=OFF -DTESSALY_STATIC_CAIRO=OFF >/dev/null
echo "building" >&2
if ! cmake --build "$build" -j "$(nproc)" >"$build/build.log" 2>&1; then
  cat "$build/build.log" >&2
  echo "the package build failed (above)" >&2
  exit 1
fi
echo "packaging" >&2
(cd "$build" && cpack -G DEB >/dev/null)
ls "$build"/tessaly_*.deb
