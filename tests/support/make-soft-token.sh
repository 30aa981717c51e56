#!/bin/sh
# Makes a SoftHSM2 token of the tests' own in OUTDIR: its configuration (softhsm2.conf,
# which SOFTHSM2_CONF must name for whoever loads the module) and token folder, an RSA
# and an EC key made on the token itself, so that no key file ever exists, and for each a
# certificate from a test CA made here (ca.crt). PIN 1234, in pin.txt.
#   make-soft-token.sh OUTDIR MODULE
#
#   token label  tessaly-test
#   id 01        rsa-signer (RSA-2048), certificate rsa.crt
#   id 02        ec-signer (P-256), certificate ec.crt
set -eu
out=${1:?usage: make-soft-token.sh OUTDIR MODULE}
module=${2:?usage: make-soft-token.sh OUTDIR MODULE}
mkdir -p "$out/tokens"
cd "$out"
printf 'directories.tokendir = %s/tokens\nobjectstore.backend = file\nlog.level = ERROR\n' "$(pwd)" >softhsm2.conf
export SOFTHSM2_CONF="$(pwd)/softhsm2.conf"
printf '1234\n' >pin.txt
p11() { pkcs11-tool --module "$module" --login --pin 1234 "$@" >/dev/null 2>&1; }

cat >ca.cnf <<'CNF'
[req]
distinguished_name = dn
prompt = no
x509_extensions = ca
[dn]
CN = Token Test CA
[ca]
basicConstraints = critical,CA:TRUE
keyUsage = critical,keyCertSign,cRLSign
subjectKeyIdentifier = hash
[leaf]
basicConstraints = critical,CA:FALSE
keyUsage = critical,digitalSignature,nonRepudiation
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
CNF
softhsm2-util --init-token --free --label tessaly-test --pin 1234 --so-pin 5678 >/dev/null
openssl req -x509 -new -newkey rsa:2048 -nodes -keyout ca.key -out ca.crt -days 3650 -sha256 -config ca.cnf 2>/dev/null

# A certificate from the CA for the public key the token made: the request needs some
# key to be signed with, so the CA's stands in and -force_pubkey puts the token's in.
certify() {
  id=$1 label=$2 file=$3
  p11 --read-object --type pubkey --id "$id" -o "$id.pub.der"
  openssl pkey -pubin -inform DER -in "$id.pub.der" -out "$id.pub.pem"
  openssl req -new -key ca.key -subj "/O=Token Tests/CN=$label" -out "$id.csr"
  openssl x509 -req -in "$id.csr" -CA ca.crt -CAkey ca.key -CAcreateserial -days 3650 -sha256 \
    -force_pubkey "$id.pub.pem" -extfile ca.cnf -extensions leaf -out "$file" 2>/dev/null
  openssl x509 -in "$file" -outform DER -out "$id.crt.der"
  p11 --write-object "$id.crt.der" --type cert --id "$id" --label "$label"
}
p11 --keypairgen --key-type rsa:2048 --id 01 --label rsa-signer --usage-sign
p11 --keypairgen --key-type EC:prime256v1 --id 02 --label ec-signer --usage-sign
certify 01 rsa-signer rsa.crt
certify 02 ec-signer ec.crt
