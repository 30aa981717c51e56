#!/usr/bin/env bash
# Builds Tessaly and starts it: without arguments the desktop window (tessaly), with
# arguments the command-line tool (tessaly-cli), which receives them. Once built, a
# start costs one package query and one up-to-date check of the build.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
source "$here/tools/packages.sh"
build="$here/build/release"

if [ $# -eq 0 ]; then
  target=tessaly program="$build/app/tessaly" app=ON
  "$here/tools/ensure-packages.sh" "${BUILD_PACKAGES[@]}" "${APP_PACKAGES[@]}"
else
  target=tessaly-cli program="$build/tessaly-cli" app=OFF
  "$here/tools/ensure-packages.sh" "${BUILD_PACKAGES[@]}"
fi

# Configure only when there is no build yet, or the window is wanted from a build made
# for the command line alone; ninja re-runs cmake by itself when a CMakeLists changes.
cache="$build/CMakeCache.txt"
if [ ! -f "$build/build.ninja" ] || { [ "$app" = ON ] && ! grep -qx 'TESSALY_BUILD_APP:BOOL=ON' "$cache"; }; then
  echo "configuring $build" >&2
  if ! log=$(cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTESSALY_BUILD_TESTS=OFF \
    -DTESSALY_BUILD_BENCH=OFF -DTESSALY_BUILD_APP="$app" 2>&1); then
    printf '%s\n' "$log" >&2
    exit 1
  fi
fi
# The build is quiet when it has nothing to do, says so when it compiles, and shows its
# whole output when it fails.
log=$(mktemp)
trap 'rm -f "$log"' EXIT
status=0
cmake --build "$build" --target "$target" 2>&1 | while IFS= read -r line; do
  printf '%s\n' "$line" >>"$log"
  if [ -z "${announced:-}" ] && [[ $line =~ ^\[[0-9]+/[0-9]+\]\ (Building|Linking) ]]; then
    echo "building $target" >&2
    announced=1
  fi
done || status=$?
if [ "$status" -ne 0 ]; then
  cat "$log" >&2
  echo "the build of $target failed (above)" >&2
  exit 1
fi
rm -f "$log"
trap - EXIT
exec "$program" "$@"
