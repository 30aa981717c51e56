#!/usr/bin/env bash
# Side-by-side timing of direct file encryption and decryption:
#   tessaly-cli protect --strength 4   vs  qpdf --encrypt U O 256 --
#   tessaly-cli unprotect              vs  qpdf --password=U --decrypt
# on a generated file of 1,000 real pages (from the shared corpus) and on a generated
# file of at least 300 MB (pages with large incompressible images). Runs alternate
# between the two programs; the script prints the median wall time, the ratio
# ours/qpdf and the peak resident memory of each.
#
# Usage: bench/bench_filecrypt.sh [path/to/tessaly-cli] [runs]
set -euo pipefail

here="$(cd "$(dirname "$0")" && pwd)"
cli="${1:-$here/../build/tessaly-cli}"
runs="${2:-3}"
corpus="${TESSALY_CORPUS:-$here/../../shared/corpus}"

for tool in qpdf python3; do
  command -v "$tool" >/dev/null || { echo "bench_filecrypt: $tool is required" >&2; exit 1; }
done
[ -x /usr/bin/time ] || { echo "bench_filecrypt: /usr/bin/time is required (apt-get install time)" >&2; exit 1; }
[ -x "$cli" ] || { echo "bench_filecrypt: tessaly-cli not found at $cli" >&2; exit 1; }
[ -f "$corpus/catalogue.tsv" ] || { echo "bench_filecrypt: corpus not found at $corpus" >&2; exit 1; }

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

# ---- inputs
# 1,000 pages: clean unencrypted corpus files of 2 to 60 pages, repeated until enough.
python3 - "$corpus" "$work/pages.txt" <<'EOF'
import csv, sys
corpus, out = sys.argv[1], sys.argv[2]
rows = csv.DictReader(open(corpus + "/catalogue.tsv"), delimiter="\t")
picked = []
for r in rows:
    try:
        pages = int(r["pages"])
    except ValueError:
        continue
    if r["encrypted"] == "no" and r["qpdf_check"] == "ok" and 2 <= pages <= 60:
        picked.append((corpus + "/" + r["path"], pages))
total, args = 0, []
while total < 1000 and picked:
    for path, pages in picked:
        args.append(path)
        total += pages
        if total >= 1000:
            break
open(out, "w").write("\n".join(args) + "\n")
EOF
mapfile -t sources < "$work/pages.txt"
qpdf --empty --pages "${sources[@]}" -- "$work/joined.pdf" 2>/dev/null || [ $? -eq 3 ]
qpdf "$work/joined.pdf" --pages . 1-1000 -- "$work/pages1000.pdf" 2>/dev/null || [ $? -eq 3 ]

# >= 300 MB: 100 pages, each drawing its own 1000 x 1000 RGB image of random bytes.
python3 - "$work/large.pdf" <<'EOF'
import os, sys
out = open(sys.argv[1], "wb")
pages, w, h = 100, 1000, 1000
offsets = {}
def obj(num, body, data=None):
    offsets[num] = out.tell()
    out.write(b"%d 0 obj\n" % num + body)
    if data is not None:
        out.write(b"\nstream\n" + data + b"\nendstream")
    out.write(b"\nendobj\n")
out.write(b"%PDF-1.4\n%\xe2\xe3\xcf\xd3\n")
kids = b" ".join(b"%d 0 R" % (3 + 3 * i) for i in range(pages))
obj(1, b"<</Type/Catalog/Pages 2 0 R>>")
obj(2, b"<</Type/Pages/Count %d/Kids[%s]>>" % (pages, kids))
for i in range(pages):
    page, content, image = 3 + 3 * i, 4 + 3 * i, 5 + 3 * i
    draw = b"q 612 0 0 792 0 0 cm /Im0 Do Q"
    obj(page, b"<</Type/Page/Parent 2 0 R/MediaBox[0 0 612 792]/Contents %d 0 R"
              b"/Resources<</XObject<</Im0 %d 0 R>>>>>>" % (content, image))
    obj(content, b"<</Length %d>>" % len(draw), draw)
    data = os.urandom(w * h * 3)
    obj(image, b"<</Type/XObject/Subtype/Image/Width %d/Height %d/ColorSpace/DeviceRGB"
               b"/BitsPerComponent 8/Length %d>>" % (w, h, len(data)), data)
count = 3 + 3 * pages
xref = out.tell()
out.write(b"xref\n0 %d\n0000000000 65535 f \n" % count)
for n in range(1, count):
    out.write(b"%010d 00000 n \n" % offsets[n])
out.write(b"trailer\n<</Size %d/Root 1 0 R>>\nstartxref\n%d\n%%%%EOF\n" % (count, xref))
EOF

# ---- measurement
# Runs a command under /usr/bin/time; prints "seconds kilobytes".
measure() {
  local log="$work/time.log"
  /usr/bin/time -f '%e %M' -o "$log" "$@" >/dev/null 2>&1 || {
    local rc=$?
    # qpdf answers 3 for warnings; that still produced the output.
    [ "$1" = qpdf ] && [ $rc -eq 3 ] || { echo "bench_filecrypt: failed ($rc): $*" >&2; exit 1; }
  }
  tail -n 1 "$log"
}

median() { sort -n | awk '{a[NR]=$1} END {print (NR % 2) ? a[(NR + 1) / 2] : (a[NR / 2] + a[NR / 2 + 1]) / 2}'; }

# Compares two commands given as strings; alternates them `runs` times.
compare() {
  local label="$1" ours="$2" theirs="$3"
  local ot="" ok="" tt="" tk=""
  for ((i = 0; i < runs; i++)); do
    read -r t k < <(eval "measure $ours"); ot+="$t"$'\n'; ok+="$k"$'\n'
    read -r t k < <(eval "measure $theirs"); tt+="$t"$'\n'; tk+="$k"$'\n'
  done
  local om tm omem tmem
  om=$(printf '%s' "$ot" | median); tm=$(printf '%s' "$tt" | median)
  omem=$(printf '%s' "$ok" | sort -n | tail -n 1); tmem=$(printf '%s' "$tk" | sort -n | tail -n 1)
  awk -v l="$label" -v a="$om" -v b="$tm" -v ma="$omem" -v mb="$tmem" 'BEGIN {
    r = (b > 0) ? a / b : 0
    printf "%-34s ours %7.2f s %7.1f MiB | qpdf %7.2f s %7.1f MiB | ratio %.2f\n", l, a, ma / 1024, b, mb / 1024, r }'
}

for input in pages1000 large; do
  file="$work/$input.pdf"
  size=$(stat -c %s "$file")
  pages=$(qpdf --show-npages "$file")
  echo "== $input: $((size / 1048576)) MiB, $pages pages"
  qpdf --encrypt U O 256 -- "$file" "$work/$input-q.pdf"
  compare "protect --strength 4 / encrypt 256" \
    "'$cli' protect '$file' -o '$work/o1.pdf' --owner O --user U --strength 4" \
    "qpdf --encrypt U O 256 -- '$file' '$work/o2.pdf'"
  compare "unprotect / decrypt" \
    "'$cli' unprotect '$work/$input-q.pdf' -o '$work/o3.pdf' --password U" \
    "qpdf --password=U --decrypt '$work/$input-q.pdf' '$work/o4.pdf'"
  rm -f "$work"/o?.pdf "$work/$input-q.pdf"
done
