#!/usr/bin/env bash
# Builds Tessaly and starts it: without arguments the desktop window (tessaly), with
# arguments the command-line tool (tessaly-cli), which receives them.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
source "$here/tools/packages.sh"
build="$here/build/release"
if [ $# -eq 0 ]; then
  "$here/tools/ensure-packages.sh" "${BUILD_PACKAGES[@]}" "${APP_PACKAGES[@]}" googletest libgtest-dev libbenchmark-dev
  cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTESSALY_BUILD_TESTS=OFF -DTESSALY_BUILD_BENCH=OFF \
    -DTESSALY_BUILD_APP=ON >/dev/null
  cmake --build "$build" --target tessaly >/dev/null
  exec "$build/app/tessaly"
fi
"$here/tools/ensure-packages.sh" "${BUILD_PACKAGES[@]}" googletest libgtest-dev libbenchmark-dev
cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTESSALY_BUILD_TESTS=OFF -DTESSALY_BUILD_BENCH=OFF >/dev/null
cmake --build "$build" --target tessaly-cli >/dev/null
exec "$build/tessaly-cli" "$@"
