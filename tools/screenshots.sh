#!/usr/bin/env bash
# Pictures of every page of the window in German and English, drawn on a virtual X
# display: build/screenshots/<language>-<page>.png (or the folder given as argument).
# The function pages are shown with a chosen source, its preview and its security line
# (<language>-<page>-security.png holds the line's details); <language>-watermark-done.png
# shows the before/after pictures of a finished action. The signed source needs openssl
# (tests/support/make-certificates.sh makes its certificate); without openssl the
# information page shows a plain one.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
source "$here/tools/packages.sh"
"$here/tools/ensure-packages.sh" "${BUILD_PACKAGES[@]}" "${APP_PACKAGES[@]}"
out="$(realpath -m "${1:-$here/build/screenshots}")"
# The build of test.sh, so that the two share their work.
build="$here/build/test"
cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTESSALY_WERROR=ON -DTESSALY_BUILD_APP=ON >/dev/null
cmake --build "$build" --target app_test_screenshots >/dev/null
mkdir -p "$out"
home="$(mktemp -d)"
trap 'rm -rf "$home"' EXIT
# A private home: the pictures never touch the user's own settings.
HOME="$home" XDG_CONFIG_HOME="$home/.config" XDG_DATA_HOME="$home/.local/share" \
  QT_QPA_PLATFORM=xcb TESSALY_SCREENSHOT_DIR="$out" \
  xvfb-run -a -s "-screen 0 1280x800x24" "$build/tests/app/app_test_screenshots" >/dev/null
ls "$out"/*.png
