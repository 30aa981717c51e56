#!/usr/bin/env python3
"""A time-stamping authority for tests, on 127.0.0.1 only.

tsa_server.py DIR makes a CA and a time-stamping certificate in DIR (tsa-ca.crt,
tsa.crt, tsa-chain.pem) and the CA's revocation list (tsa-ca.crl, DER), writes the
port it listens on to DIR/port once it is ready, and answers RFC 3161 requests with
`openssl ts -reply` until it is killed. GET /tsa-ca.crl answers the list, which the
time-stamping certificate names as its distribution point; POST /ocsp answers OCSP
requests about it (`openssl ocsp`, signed by the CA), its AIA responder. The other POST
paths choose how time-stamp requests are answered:
  /ok        a good reply
  /damaged   a good reply cut in half
  /imprint   a reply over another digest than the request's
  /nonce     a reply with another nonce than the request's
  /hang      never answers
  /auth      a good reply for user "stamp" with password "pass", HTTP 401 otherwise
"""
import base64
import http.server
import os
import subprocess
import sys
import threading
import time

DIR = sys.argv[1]


def run(*args):
    subprocess.run(args, check=True, cwd=DIR, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def make_certificates(port):
    with open(os.path.join(DIR, "tsa.cnf"), "w") as f:
        f.write("""[ca]
default_ca = ca_default
[ca_default]
database = index.txt
crlnumber = crlnumber.txt
default_md = sha256
default_crl_days = 30
private_key = tsa-ca.key
certificate = tsa-ca.crt
[req]
distinguished_name = dn
prompt = no
[dn]
CN = Test TSA Root
[ca_ext]
basicConstraints = critical,CA:TRUE
keyUsage = critical,keyCertSign,cRLSign
subjectKeyIdentifier = hash
[tsa]
basicConstraints = critical,CA:FALSE
keyUsage = critical,digitalSignature
extendedKeyUsage = critical,timeStamping
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
crlDistributionPoints = URI:http://127.0.0.1:%d/tsa-ca.crl
authorityInfoAccess = OCSP;URI:http://127.0.0.1:%d/ocsp
[tsa_config]
default_tsa = tsa_section
[tsa_section]
serial = serial.txt
crypto_device = builtin
signer_cert = tsa.crt
certs = tsa-ca.crt
signer_key = tsa.key
signer_digest = sha256
default_policy = 1.2.3.4.1
digests = sha256, sha384, sha512
accuracy = secs:1
ordering = no
tsa_name = no
ess_cert_id_chain = no
ess_cert_id_alg = sha256
""" % (port, port))
    open(os.path.join(DIR, "index.txt"), "w").close()
    with open(os.path.join(DIR, "crlnumber.txt"), "w") as f:
        f.write("01\n")
    with open(os.path.join(DIR, "serial.txt"), "w") as f:
        f.write("01\n")
    run("openssl", "req", "-x509", "-new", "-newkey", "rsa:2048", "-nodes", "-keyout", "tsa-ca.key",
        "-out", "tsa-ca.crt", "-days", "30", "-config", "tsa.cnf", "-extensions", "ca_ext")
    run("openssl", "req", "-new", "-newkey", "rsa:2048", "-nodes", "-keyout", "tsa.key", "-out", "tsa.csr",
        "-subj", "/CN=Test TSA")
    run("openssl", "x509", "-req", "-in", "tsa.csr", "-CA", "tsa-ca.crt", "-CAkey", "tsa-ca.key",
        "-CAcreateserial", "-out", "tsa.crt", "-days", "30", "-extfile", "tsa.cnf", "-extensions", "tsa")
    # The CA's database knows the certificate, so the responder can say it is good.
    serial = subprocess.run(["openssl", "x509", "-in", "tsa.crt", "-noout", "-serial"], cwd=DIR,
                            capture_output=True, text=True, check=True).stdout.strip().split("=")[1]
    subject = subprocess.run(["openssl", "x509", "-in", "tsa.crt", "-noout", "-subject", "-nameopt", "compat"],
                             cwd=DIR, capture_output=True, text=True, check=True).stdout.strip()[len("subject="):]
    with open(os.path.join(DIR, "index.txt"), "w") as f:
        f.write("V\t%s\t\t%s\tunknown\t%s\n" % ("491231235959Z", serial, subject))
    run("openssl", "ca", "-gencrl", "-config", "tsa.cnf", "-out", "tsa-ca.crl.pem")
    run("openssl", "crl", "-in", "tsa-ca.crl.pem", "-outform", "DER", "-out", "tsa-ca.crl")
    with open(os.path.join(DIR, "tsa-chain.pem"), "w") as out:
        for name in ("tsa.crt", "tsa-ca.crt"):
            with open(os.path.join(DIR, name)) as f:
                out.write(f.read())


def read_tlv(data, at):
    """(tag, start of contents, end) of the DER element at `at`."""
    tag = data[at]
    length = data[at + 1]
    start = at + 2
    if length & 0x80:
        count = length & 0x7F
        length = int.from_bytes(data[start:start + count], "big")
        start += count
    return tag, start, start + length


def altered(query, what):
    """The query with the last byte of its digest or of its nonce changed."""
    query = bytearray(query)
    _, body, _ = read_tlv(query, 0)
    _, _, after_version = read_tlv(query, body)
    _, imprint_body, after_imprint = read_tlv(query, after_version)
    _, _, after_algorithm = read_tlv(query, imprint_body)
    _, _, digest_end = read_tlv(query, after_algorithm)
    if what == "imprint":
        query[digest_end - 1] ^= 0xFF
        return bytes(query)
    at = after_imprint
    while at < len(query):
        tag, _, end = read_tlv(query, at)
        if tag == 0x02:  # the nonce
            query[end - 1] ^= 0x01
            break
        at = end
    return bytes(query)


LOCK = threading.Lock()


def reply_to(query):
    with LOCK:  # one openssl run at a time: they share the serial file
        with open(os.path.join(DIR, "query.tsq"), "wb") as f:
            f.write(query)
        run("openssl", "ts", "-reply", "-config", "tsa.cnf", "-section", "tsa_section", "-queryfile", "query.tsq",
            "-out", "reply.tsr")
        with open(os.path.join(DIR, "reply.tsr"), "rb") as f:
            return f.read()


class Handler(http.server.BaseHTTPRequestHandler):
    def log_message(self, *args):
        pass

    def do_GET(self):
        if self.path != "/tsa-ca.crl":
            self.send_response(404)
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        with open(os.path.join(DIR, "tsa-ca.crl"), "rb") as f:
            crl = f.read()
        self.send_response(200)
        self.send_header("Content-Type", "application/pkix-crl")
        self.send_header("Content-Length", str(len(crl)))
        self.end_headers()
        self.wfile.write(crl)

    def do_POST(self):
        query = self.rfile.read(int(self.headers.get("Content-Length", "0")))
        path = self.path
        if path == "/ocsp":
            with LOCK:
                with open(os.path.join(DIR, "ocsp-request.der"), "wb") as f:
                    f.write(query)
                run("openssl", "ocsp", "-index", "index.txt", "-CA", "tsa-ca.crt", "-rsigner", "tsa-ca.crt",
                    "-rkey", "tsa-ca.key", "-reqin", "ocsp-request.der", "-respout", "ocsp-response.der")
                with open(os.path.join(DIR, "ocsp-response.der"), "rb") as f:
                    reply = f.read()
            self.send_response(200)
            self.send_header("Content-Type", "application/ocsp-response")
            self.send_header("Content-Length", str(len(reply)))
            self.end_headers()
            self.wfile.write(reply)
            return
        if path == "/hang":
            time.sleep(600)
            return
        if path == "/auth":
            expected = "Basic " + base64.b64encode(b"stamp:pass").decode()
            if self.headers.get("Authorization") != expected:
                self.send_response(401)
                self.send_header("WWW-Authenticate", 'Basic realm="tsa"')
                self.send_header("Content-Length", "0")
                self.end_headers()
                return
        if path in ("/imprint", "/nonce"):
            query = altered(query, path[1:])
        reply = reply_to(query)
        if path == "/damaged":
            reply = reply[: len(reply) // 2]
        self.send_response(200)
        self.send_header("Content-Type", "application/timestamp-reply")
        self.send_header("Content-Length", str(len(reply)))
        self.end_headers()
        self.wfile.write(reply)


def main():
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    make_certificates(server.server_address[1])
    server.daemon_threads = True
    with open(os.path.join(DIR, "port.tmp"), "w") as f:
        f.write(str(server.server_address[1]))
    os.rename(os.path.join(DIR, "port.tmp"), os.path.join(DIR, "port"))
    server.serve_forever()


main()
