#!/bin/sh
# Writes the seeds of fuzz_signature_check: small PDF files signed by the team's
# independent signer in each form (little room reserved for the value, to keep them
# small), one of them encrypted with an empty user password, one followed by an update that
# changes the catalog (for the comparison of revisions), and one signature value alone.
# Run from the repository root: sh fuzz/make_signature_seeds.sh
set -eu
here=$(cd "$(dirname "$0")" && pwd)
tools="$here/../../shared/tools"
seeds="$here/seeds/fuzz_signature_check"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export HOME="$work"
sh "$here/../tests/support/make-certificates.sh" "$work/f" >/dev/null
mkdir -p "$seeds"
python3 "$tools/handsign.py" base "$work/base.pdf"
rsa="--cert $work/f/signer.crt --key $work/f/signer.key"
python3 "$tools/handsign.py" sign "$work/base.pdf" "$seeds/detached.pdf" --reserve 2048 --mode detached $rsa >/dev/null
python3 "$tools/handsign.py" sign "$work/base.pdf" "$seeds/detached-attrs.pdf" --reserve 2048 --mode detached --attrs $rsa >/dev/null
python3 "$tools/handsign.py" sign "$work/base.pdf" "$seeds/sha1.pdf" --reserve 2048 --mode sha1 $rsa >/dev/null
python3 "$tools/handsign.py" sign "$work/base.pdf" "$seeds/ec.pdf" --reserve 1024 --mode detached --attrs \
  --cert "$work/f/ec.crt" --key "$work/f/ec.key" >/dev/null
qpdf --object-streams=disable --encrypt "" owner 256 -- "$work/base.pdf" "$work/encrypted.pdf"
key=$(qpdf --show-encryption-key --show-encryption "$work/encrypted.pdf" | sed -n 's/^Encryption key = //p')
python3 "$tools/handsign.py" sign "$work/encrypted.pdf" "$seeds/encrypted.pdf" --reserve 2048 --mode sha1 \
  --aes256-key "$key" $rsa >/dev/null
python3 - "$seeds/detached.pdf" "$seeds/updated.pdf" <<'PY'
import re, sys
data = open(sys.argv[1], "rb").read()
prev = re.findall(rb"startxref\s+(\d+)", data)[-1]
size = re.findall(rb"/Size (\d+)", data)[-1]
start = data.rfind(b"\n1 0 obj") + 1
catalog = data[data.index(b"<<", start):data.index(b"endobj", start)].rstrip()
body = b"1 0 obj\n" + catalog[:-2] + b" /PageMode /UseOutlines >>\nendobj\n"
out = data + body
xref = len(out)
out += b"xref\n0 1\n0000000000 65535 f \n1 1\n%010d 00000 n \n" % len(data)
out += b"trailer\n<< /Size " + size + b" /Root 1 0 R /Prev " + prev + b" >>\nstartxref\n%d\n%%%%EOF\n" % xref
open(sys.argv[2], "wb").write(out)
PY
python3 "$tools/handsign.py" extract "$seeds/detached-attrs.pdf" "$work/value" >/dev/null
cp "$work/value.der" "$seeds/value.der"
chmod 644 "$seeds"/*
