#!/usr/bin/env bash
# Builds Tessaly and runs every test: the unit and file tests with the desktop
# application's tests (offscreen), the same engine tests under AddressSanitizer and
# UndefinedBehaviorSanitizer, and a short run of each fuzz target. Exits non-zero on
# any failure.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
source "$here/tools/packages.sh"
"$here/tools/ensure-packages.sh" "${BUILD_PACKAGES[@]}" "${TEST_PACKAGES[@]}" "${APP_PACKAGES[@]}" "${PACKAGE_PACKAGES[@]}"
jobs=$(nproc)

echo "== layout of the C++ files (.clang-format)"
"$here/tools/check-format.sh"

echo "== build and test (release)"
cmake -S "$here" -B "$here/build/test" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTESSALY_WERROR=ON -DTESSALY_BUILD_APP=ON >/dev/null
cmake --build "$here/build/test" -j "$jobs"
unit_status=0
ctest --test-dir "$here/build/test" -j "$jobs" --output-on-failure -E 'Corpus|corpus' || unit_status=$?

echo "== corpus sweeps (their pass rates are shown whether or not they pass)"
corpus_log="$here/build/test/corpus.log"
corpus_status=0
ctest --test-dir "$here/build/test" -j "$jobs" -R 'Corpus|corpus' -V >"$corpus_log" 2>&1 || corpus_status=$?
grep -E '^[0-9]+: .*([0-9]+ of +[0-9]+|picked|left out|packets with)' "$corpus_log" | sed -E 's/^[0-9]+: /  /' || true
if [ "$corpus_status" -ne 0 ]; then
  grep -E '^[0-9]+: .*(Failure|FAILED|Expected|Which is|  Actual)' "$corpus_log" | head -80 || true
  echo "corpus sweeps failed (whole output: $corpus_log)"
  exit 1
fi
[ "$unit_status" -eq 0 ] || { echo "unit and file tests failed"; exit 1; }

echo "== install and package"
"$here/tools/make-package.sh"
"$here/tools/check-package.sh"

echo "== build and test (address and undefined-behaviour sanitizers)"
cmake -S "$here" -B "$here/build/asan" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DTESSALY_SANITIZE=ON \
  -DTESSALY_BUILD_APP=OFF -DTESSALY_BUILD_BENCH=OFF -DCMAKE_CXX_FLAGS="-O1" >/dev/null
cmake --build "$here/build/asan" -j "$jobs"
ASAN_OPTIONS=detect_leaks=1 TESSALY_SANITIZER_BUILD=1 \
  ctest --test-dir "$here/build/asan" -j "$jobs" --output-on-failure -E 'Corpus|corpus'

if [ -x "$here/fuzz/run" ]; then
  echo "== short fuzz runs"
  "$here/fuzz/run" --all 10
fi
echo "== all tests passed"
