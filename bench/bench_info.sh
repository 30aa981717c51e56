#!/usr/bin/env bash
# Setting the six document information entries of a 1,000-page file, side by side:
#   tessaly-cli info IN -o OUT --title ... (information dictionary and XMP packet)
#   exiftool writing the same entries into the Info dictionary and XMP, to a new file
#   qpdf --update-from-json (information dictionary only)
# Prints median wall time, the ratio to tessaly and peak memory (RSS) of each.
#
# Usage: bench/bench_info.sh [BUILD_DIR] [RUNS]   (default build-info, 5 runs; TESSALY_CLI
# overrides the program, TESSALY_CORPUS the corpus folder)
# Needs: qpdf, exiftool (libimage-exiftool-perl), /usr/bin/time, the shared corpus.
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$root/build-info}"
runs="${2:-5}"
cli="${TESSALY_CLI:-$build/tessaly-cli}"
corpus="${TESSALY_CORPUS:-$root/../shared/corpus}"

for tool in qpdf exiftool /usr/bin/time; do
  command -v "$tool" >/dev/null || { echo "missing $tool" >&2; exit 1; }
done
[ -x "$cli" ] || { echo "no tessaly-cli in $build (build it first)" >&2; exit 1; }
[ -f "$corpus/catalogue.tsv" ] || { echo "no corpus at $corpus" >&2; exit 1; }

work="$(mktemp -d "${TMPDIR:-/tmp}/bench-info.XXXXXX")"
trap 'rm -rf "$work"' EXIT

# ---- the input: pages of clean, unencrypted corpus files, repeated up to 1,000 pages
mapfile -t sources < <(awk -F'\t' -v dir="$corpus" \
  'NR > 1 && $7 == "ok" && $9 == "no" && $25 == "no" && $20 > 0 && $20 <= 50 &&
   $5 > 100000 && $5 < 3000000 { print dir "/" $1 }' "$corpus/catalogue.tsv")
[ "${#sources[@]}" -gt 0 ] || { echo "no usable corpus files" >&2; exit 1; }
args=()
for f in "${sources[@]}"; do args+=("$f" "1-z"); done
qpdf --no-warn --warning-exit-0 --empty --pages "${args[@]}" -- "$work/round.pdf"
perRound=$(qpdf --show-npages "$work/round.pdf")
repeat=$(( (1000 + perRound - 1) / perRound ))
args=()
for _ in $(seq "$repeat"); do args+=("$work/round.pdf" "1-z"); done
qpdf --no-warn --warning-exit-0 --empty --pages "${args[@]}" -- "$work/many.pdf"
qpdf --no-warn --warning-exit-0 --empty --pages "$work/many.pdf" 1-1000 -- "$work/in.pdf"
pages=$(qpdf --show-npages "$work/in.pdf")
size=$(stat -c %s "$work/in.pdf")
echo "input: $pages pages, $((size / 1000000)) MB, from ${#sources[@]} corpus files"

title="Grüße aus Köln für 5 €"
author="Αθηνά Παπά"
subject="漢字のテスト"
keywords="info, metadata, benchmark"
creator="Créateur – bench"
producer="Tessaly bench"

# ---- qpdf's update: a new information dictionary named by the trailer
size_entry=$(qpdf --show-object=trailer "$work/in.pdf" | grep -o '/Size [0-9]*' | cut -d' ' -f2)
root_ref=$(qpdf --show-object=trailer "$work/in.pdf" | grep -o '/Root [0-9]* [0-9]* R' | cut -d' ' -f2-)
cat > "$work/update.json" <<EOF
{"qpdf": [{"jsonversion": 2, "pushedinheritedpageresources": false, "calledgetallpages": false,
  "maxobjectid": $size_entry},
 {"obj:$size_entry 0 R": {"value": {"/Title": "u:$title", "/Author": "u:$author",
    "/Subject": "u:$subject", "/Keywords": "u:$keywords", "/Creator": "u:$creator",
    "/Producer": "u:$producer"}},
  "trailer": {"value": {"/Root": "$root_ref", "/Size": $((size_entry + 1)),
    "/Info": "$size_entry 0 R"}}}]}
EOF

run_tessaly() {
  "$cli" info "$work/in.pdf" -o "$work/out-tessaly.pdf" --title "$title" --author "$author" \
    --subject "$subject" --keywords "$keywords" --creator "$creator" --producer "$producer"
}
run_exiftool() {
  rm -f "$work/out-exiftool.pdf"
  exiftool -q -q -PDF:Title="$title" -XMP-dc:Title="$title" -PDF:Author="$author" \
    -XMP-dc:Creator="$author" -PDF:Subject="$subject" -XMP-dc:Description="$subject" \
    -PDF:Keywords="$keywords" -XMP-pdf:Keywords="$keywords" -PDF:Creator="$creator" \
    -XMP-xmp:CreatorTool="$creator" -PDF:Producer="$producer" -XMP-pdf:Producer="$producer" \
    -o "$work/out-exiftool.pdf" "$work/in.pdf"
}
run_qpdf() {
  qpdf --no-warn --warning-exit-0 "$work/in.pdf" --update-from-json="$work/update.json" "$work/out-qpdf.pdf"
}

# One run: wall seconds (nanosecond clock) and peak RSS in kB.
measure() {
  local fn="$1" start end
  start=$(date +%s%N)
  /usr/bin/time -f '%M' -o "$work/mem" bash -c "$(declare -f "$fn"); $(declare -p work cli \
    title author subject keywords creator producer); $fn" >/dev/null
  end=$(date +%s%N)
  echo "$(( (end - start) / 1000000 )) $(tail -1 "$work/mem")"
}

median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : int((v[NR / 2] + v[NR / 2 + 1]) / 2) }'; }

declare -A ms mem
for tool in tessaly exiftool qpdf; do
  : > "$work/$tool.times"
  : > "$work/$tool.mems"
  for _ in $(seq "$runs"); do
    read -r t m < <(measure "run_$tool")
    echo "$t" >> "$work/$tool.times"
    echo "$m" >> "$work/$tool.mems"
  done
  ms[$tool]=$(median < "$work/$tool.times")
  mem[$tool]=$(sort -n "$work/$tool.mems" | tail -1)
done

# The outputs carry the change.
check() { pdfinfo -enc UTF-8 "$1" 2>/dev/null | grep -q "^Title: *$title\$" && echo yes || echo NO; }

printf '%-10s %10s %9s %12s %10s %9s\n' tool "median ms" "ratio" "peak RSS MB" "out MB" "title ok"
for tool in tessaly exiftool qpdf; do
  out="$work/out-$tool.pdf"
  printf '%-10s %10d %9s %12d %10d %9s\n' "$tool" "${ms[$tool]}" \
    "$(awk -v a="${ms[$tool]}" -v b="${ms[tessaly]}" 'BEGIN { printf "%.2f", a / b }')" \
    "$(( ${mem[$tool]} / 1024 ))" "$(( $(stat -c %s "$out") / 1000000 ))" "$(check "$out")"
done
echo "(ratio: the tool's median time over tessaly's; $runs runs each)"
