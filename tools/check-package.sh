#!/usr/bin/env bash
# Checks what tools/make-package.sh built: `cmake --install` into a temporary prefix
# and the Debian package unpacked into a temporary folder must each run from where they
# landed: tessaly-cli on a small PDF, the window (offscreen) with its language files,
# a valid desktop entry, and manual pages that show the options.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
build="$here/build/package"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "package check: $*" >&2; exit 1; }

# A one-page PDF made by qpdf, which any reader accepts.
printf '%%PDF-1.4\n1 0 obj<</Type/Catalog/Pages 2 0 R>>endobj\n2 0 obj<</Type/Pages/Kids[3 0 R]/Count 1>>endobj\n3 0 obj<</Type/Page/Parent 2 0 R/MediaBox[0 0 200 200]>>endobj\ntrailer<</Root 1 0 R>>\n%%%%EOF\n' >"$work/raw.pdf"
qpdf "$work/raw.pdf" "$work/page.pdf" 2>/dev/null || [ $? -eq 3 ] || fail "qpdf could not make the test page"

# The window runs its event loop (exit 0 on SIGTERM) only when it found its language
# files; without them it stops at a warning and exits 1.
window_starts() {
  local program=$1 home="$work/home-$RANDOM"
  mkdir -p "$home"
  HOME="$home" XDG_CONFIG_HOME="$home/config" XDG_DATA_HOME="$home/data" \
    XDG_RUNTIME_DIR="$home" QT_QPA_PLATFORM=offscreen "$program" >/dev/null 2>&1 &
  local pid=$!
  sleep 2
  kill -TERM "$pid" 2>/dev/null || true
  local status=0
  wait "$pid" || status=$?
  [ "$status" -eq 0 ]
}

check_tree() {
  local root=$1 what=$2
  "$root/bin/tessaly-cli" --version >/dev/null || fail "$what: tessaly-cli does not run"
  "$root/bin/tessaly-cli" protect "$work/page.pdf" -o "$work/locked-$what.pdf" --owner o --user u --quiet ||
    fail "$what: tessaly-cli protect failed"
  qpdf --password=u --check "$work/locked-$what.pdf" >/dev/null || fail "$what: the protected file does not check"
  for file in share/tessaly/de.ini share/tessaly/en.ini share/tessaly/de.pdf share/tessaly/en.pdf \
    share/icons/hicolor/scalable/apps/tessaly.svg share/icons/hicolor/48x48/apps/tessaly.png \
    share/metainfo/tessaly.metainfo.xml share/bash-completion/completions/tessaly-cli \
    share/zsh/vendor-completions/_tessaly-cli; do
    [ -s "$root/$file" ] || fail "$what: $file is missing"
  done
  desktop-file-validate "$root/share/applications/tessaly.desktop" || fail "$what: the desktop entry is not valid"
  # Read whole before searching: `grep -q` stopping early would fail the pipe (pipefail).
  local page
  page=$(man -l "$root/share/man/man1/tessaly-cli.1" 2>/dev/null)
  grep -q -- '--owner' <<<"$page" || fail "$what: the manual page of tessaly-cli does not show protect's --owner"
  page=$(man -l "$root/share/man/man1/tessaly.1" 2>/dev/null)
  grep -q 'tessaly-cli' <<<"$page" || fail "$what: the manual page of tessaly is empty"
  window_starts "$root/bin/tessaly" || fail "$what: the window did not start with its language files"
  echo "$what: runs from $root"
}

cmake --install "$build" --prefix "$work/prefix" >/dev/null
check_tree "$work/prefix" "cmake --install"

# The same window without its data folder must not start: the check above can fail.
mkdir -p "$work/bare"
cp "$work/prefix/bin/tessaly" "$work/bare/tessaly"
! window_starts "$work/bare/tessaly" || fail "a window without language files reported a start"

deb=$(ls "$build"/tessaly_*.deb)
control=$(dpkg-deb -I "$deb")
grep -q '^ Depends: .*libqt6widgets6.*libssl3' <<<"$control" || fail "the package lists no library dependencies"
dpkg-deb -x "$deb" "$work/unpacked"
check_tree "$work/unpacked/usr" "the Debian package"
echo "package checks passed"
