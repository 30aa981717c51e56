#!/usr/bin/env bash
# Builds Tessaly and starts it. With arguments, they go to tessaly-cli.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
source "$here/tools/packages.sh"
"$here/tools/ensure-packages.sh" "${BUILD_PACKAGES[@]}" googletest libgtest-dev libbenchmark-dev
build="$here/build/release"
cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTESSALY_BUILD_TESTS=OFF -DTESSALY_BUILD_BENCH=OFF >/dev/null
cmake --build "$build" --target tessaly-cli >/dev/null
exec "$build/tessaly-cli" "$@"
