#!/bin/sh
# Writes the seeds of fuzz_pfx: certificate files made by the team's fixture script, and
# variants without a MAC (so that mutations reach the parts and bags behind it).
# Run from the repository root: sh fuzz/make_pfx_seeds.sh
set -eu
here=$(cd "$(dirname "$0")" && pwd)
seeds="$here/seeds/fuzz_pfx"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
HOME="$work" sh "$here/../tests/support/make-certificates.sh" "$work/f" >/dev/null
mkdir -p "$seeds"
for name in signer legacy des3 chain chain-lkid ec nopass certonly; do
  cp "$work/f/$name.pfx" "$seeds/$name.pfx"
done
cd "$work/f"
export HOME="$work"
openssl pkcs12 -export -nomac -inkey signer.key -in signer.crt -passout pass:secret \
  -out "$seeds/nomac.pfx"
openssl pkcs12 -export -nomac -legacy -inkey signer.key -in signer.crt -passout pass:secret \
  -out "$seeds/nomac-legacy.pfx"
openssl pkcs12 -export -nomac -keypbe NONE -certpbe NONE -inkey ec.key -in ec.crt \
  -passout pass:secret -out "$seeds/plain-ec.pfx"
openssl pkcs12 -export -nomac -keypbe NONE -certpbe NONE -inkey leaf.key -nocerts \
  -certfile chain-ca-first.pem -passout pass: -out "$seeds/plain-chain.pfx" 2>/dev/null
chmod 644 "$seeds"/*.pfx
