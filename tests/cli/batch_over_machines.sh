#!/usr/bin/env bash
# The README's way of spreading a batch over machines: GNU parallel hands chunks of the
# inputs to one `tessaly-cli protect ... --output-dir` each (here on ":", this machine,
# the same as any --sshlogin host), and the per-file lines come back in input order.
#   batch_over_machines.sh TESSALY_CLI
set -euo pipefail
cli=$1
command -v parallel >/dev/null || { echo "GNU parallel is not installed"; exit 77; }
command -v qpdf >/dev/null || { echo "qpdf is not installed"; exit 77; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/in" "$work/out"
printf '%%PDF-1.4\n1 0 obj<</Type/Catalog/Pages 2 0 R>>endobj\n2 0 obj<</Type/Pages/Kids[3 0 R]/Count 1>>endobj\n3 0 obj<</Type/Page/Parent 2 0 R/MediaBox[0 0 200 200]>>endobj\ntrailer<</Root 1 0 R>>\n%%%%EOF\n' >"$work/raw.pdf"
inputs=()
for i in 1 2 3 4 5 6 7; do
  qpdf "$work/raw.pdf" "$work/in/doc$i.pdf" 2>/dev/null || [ $? -eq 3 ]
  inputs+=("$work/in/doc$i.pdf")
done
# One input that fails: its line is kept and the chunk's exit code says so.
printf 'not a pdf\n' >"$work/in/doc8.pdf"
inputs+=("$work/in/doc8.pdf")
printf 'owner secret\n' >"$work/owner.txt"

status=0
parallel --will-cite -S : -X -N 3 --keep-order \
  "$cli" protect {} --output-dir "$work/out" --owner-file "$work/owner.txt" \
  ::: "${inputs[@]}" >"$work/lines.txt" 2>"$work/errors.txt" || status=$?

[ "$status" -eq 1 ] || { echo "expected one failed chunk (exit 1), got $status"; exit 1; }
expected=()
for i in 1 2 3 4 5 6 7; do expected+=("$work/in/doc$i.pdf -> $work/out/doc$i.pdf: 1 page"); done
mapfile -t got < <(grep -- ' -> ' "$work/lines.txt" | sed -E 's/(: 1 page).*/\1/')
[ "${got[*]}" = "${expected[*]}" ] || { echo "per-file lines out of order or missing:"; cat "$work/lines.txt"; exit 1; }
grep -q "doc8.pdf" "$work/errors.txt" || { echo "the failed file is not named:"; cat "$work/errors.txt"; exit 1; }
for i in 1 2 3 4 5 6 7; do
  qpdf --password="owner secret" --check "$work/out/doc$i.pdf" >/dev/null ||
    { echo "doc$i.pdf does not check"; exit 1; }
done
echo "7 files protected over 3 chunks, lines in order, the failure named"
