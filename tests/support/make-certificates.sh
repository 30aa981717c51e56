#!/bin/sh
# Makes the certificate files the signing tests use, with the openssl command line, so a
# clone of the repository alone runs them. Every PFX password is "secret"; the keys and
# certificates are also kept as PEM files for the outside checkers.
#   make-certificates.sh OUTDIR
#
#   signer.pfx      RSA-2048 self-signed signer, OpenSSL 3's default protection
#   aes.pfx         the same identity, AES-128-CBC bags and a SHA-256 MAC
#   legacy.pfx      the same identity, RC2-40 certificates and a 3DES key (old exports)
#   des3.pfx        the same identity, 3DES bags and a SHA-1 MAC
#   nopass.pfx      the same identity under the empty password
#   chain.pfx       CA certificate first, then the leaf, then the key, no local key ids
#   chain-lkid.pfx  the leaf (with its local key id) first, then the CA, then the key
#   certonly.pfx    a certificate without its key
#   notpfx.pfx      PEM text under a .pfx name
#   ec.pfx          ECDSA P-256 self-signed signer
#   selfca.pfx      RSA-2048 self-signed with CA:TRUE, which trust stores accept as an anchor
set -eu
out=${1:?usage: make-certificates.sh OUTDIR}
mkdir -p "$out"
cd "$out"
pass=pass:secret
days=3650

cat >signer.cnf <<'CNF'
[req]
distinguished_name = dn
prompt = no
x509_extensions = v3
[dn]
CN = Test Signer RSA
O = PDF Engine Fixtures
C = DE
emailAddress = signer@example.invalid
[v3]
basicConstraints = critical,CA:FALSE
keyUsage = critical,digitalSignature,nonRepudiation
extendedKeyUsage = emailProtection,codeSigning
subjectKeyIdentifier = hash
CNF
openssl req -x509 -new -newkey rsa:2048 -nodes -keyout signer.key -out signer.crt -days $days -sha256 \
  -config signer.cnf 2>/dev/null
signer_pfx() { openssl pkcs12 -export -inkey signer.key -in signer.crt -name "Test Signer RSA" "$@"; }
signer_pfx -passout $pass -out signer.pfx
signer_pfx -keypbe AES-128-CBC -certpbe AES-128-CBC -macalg sha256 -passout $pass -out aes.pfx
signer_pfx -legacy -passout $pass -out legacy.pfx
signer_pfx -keypbe PBE-SHA1-3DES -certpbe PBE-SHA1-3DES -macalg sha1 -passout $pass -out des3.pfx
signer_pfx -passout pass: -out nopass.pfx

cat >ca.cnf <<'CNF'
[req]
distinguished_name = dn
prompt = no
x509_extensions = v3
[dn]
CN = Test Root CA
O = PDF Engine Fixtures
[v3]
basicConstraints = critical,CA:TRUE
keyUsage = critical,keyCertSign,cRLSign
subjectKeyIdentifier = hash
[leaf]
basicConstraints = critical,CA:FALSE
keyUsage = critical,digitalSignature,nonRepudiation
extendedKeyUsage = emailProtection
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
CNF
openssl req -x509 -new -newkey rsa:2048 -nodes -keyout ca.key -out ca.crt -days $days -sha256 -config ca.cnf 2>/dev/null
openssl req -new -newkey rsa:2048 -nodes -keyout leaf.key -out leaf.csr \
  -subj "/CN=Test Leaf Signer/O=PDF Engine Fixtures" 2>/dev/null
openssl x509 -req -in leaf.csr -CA ca.crt -CAkey ca.key -CAcreateserial -out leaf.crt -days $days -sha256 \
  -extfile ca.cnf -extensions leaf 2>/dev/null
rm -f leaf.csr ca.srl
cat ca.crt leaf.crt >chain-ca-first.pem
# With -nocerts nothing is moved to the front as the key's certificate: the bags keep the
# order of -certfile (CA, leaf), then the key.
openssl pkcs12 -export -inkey leaf.key -nocerts -certfile chain-ca-first.pem -name "Test Leaf Signer" \
  -passout $pass -out chain.pfx
openssl pkcs12 -export -inkey leaf.key -in leaf.crt -certfile ca.crt -name "Test Leaf Signer" \
  -passout $pass -out chain-lkid.pfx

openssl pkcs12 -export -nokeys -in signer.crt -passout $pass -out certonly.pfx
cp signer.crt notpfx.pfx

openssl req -x509 -new -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout ec.key -out ec.crt -days $days \
  -sha256 -subj "/CN=Test Signer ECDSA P-256/O=PDF Engine Fixtures" \
  -addext "keyUsage=critical,digitalSignature,nonRepudiation" 2>/dev/null
openssl pkcs12 -export -inkey ec.key -in ec.crt -name "Test Signer ECDSA" -passout $pass -out ec.pfx

openssl req -x509 -new -newkey rsa:2048 -nodes -keyout selfca.key -out selfca.crt -days $days -sha256 \
  -subj "/CN=Test Self-signed CA-flag Signer/O=PDF Engine Fixtures" \
  -addext "basicConstraints=critical,CA:TRUE" \
  -addext "keyUsage=critical,digitalSignature,nonRepudiation,keyCertSign" 2>/dev/null
openssl pkcs12 -export -inkey selfca.key -in selfca.crt -name "Test Self CA-flag" -passout $pass -out selfca.pfx

echo "certificates written to $out"
