#!/usr/bin/env python3
"""Writes the small hand-made seed files of the fuzz targets (offsets computed here).

Run from the repository root: python3 fuzz/make_seeds.py. qpdf, when present,
turns the basic file into cross-reference-stream and encrypted variants.
"""
import os
import shutil
import subprocess
import zlib

SEEDS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "seeds")


def build_pdf(objects, trailer_extra=b"", header=b"%PDF-1.4\n"):
    out = bytearray(header)
    offsets = []
    for number, body in enumerate(objects, start=1):
        offsets.append(len(out))
        out += b"%d 0 obj\n" % number + body + b"\nendobj\n"
    xref = len(out)
    out += b"xref\n0 %d\n0000000000 65535 f \n" % (len(objects) + 1)
    for off in offsets:
        out += b"%010d 00000 n \n" % off
    out += b"trailer\n<< /Size %d /Root 1 0 R %s>>\nstartxref\n%d\n%%%%EOF\n" % (len(objects) + 1, trailer_extra, xref)
    return bytes(out)


def stream(data, extra=b""):
    return b"<< /Length %d %s>>\nstream\n" % (len(data), extra) + data + b"\nendstream"


def main():
    content = b"BT /F1 24 Tf 72 720 Td (Seed) Tj ET"
    packed = zlib.compress(content)
    basic = build_pdf([
        b"<< /Type /Catalog /Pages 2 0 R >>",
        b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R "
        b"/Resources << /Font << /F1 5 0 R >> >> >>",
        stream(packed, b"/Filter /FlateDecode "),
        b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
    ], b"/Info 6 0 R ")
    filters = build_pdf([
        b"<< /Type /Catalog /Pages 2 0 R >>",
        b"<< /Type /Pages /Kids [3 0 R 6 0 R] /Count 2 >>",
        b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents [4 0 R 5 0 R] >>",
        stream(b"87cURD]i,\"Ebo80~>", b"/Filter /ASCII85Decode "),
        stream(b"42542045540a>", b"/Filter /ASCIIHexDecode "),
        b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 100 100] /Rotate 90 /Contents 7 0 R >>",
        stream(b"\x02ABC\xfdD\x80", b"/Filter /RunLengthDecode "),
    ])
    os.makedirs(os.path.join(SEEDS, "fuzz_load"), exist_ok=True)
    os.makedirs(os.path.join(SEEDS, "fuzz_security"), exist_ok=True)
    os.makedirs(os.path.join(SEEDS, "fuzz_parser"), exist_ok=True)
    os.makedirs(os.path.join(SEEDS, "fuzz_filters"), exist_ok=True)
    os.makedirs(os.path.join(SEEDS, "fuzz_smartaccess"), exist_ok=True)

    def write(target, name, data):
        with open(os.path.join(SEEDS, target, name), "wb") as f:
            f.write(data)

    write("fuzz_load", "basic.pdf", basic)
    write("fuzz_load", "filters.pdf", filters)
    write("fuzz_load", "broken-xref.pdf", basic.replace(b"startxref\n", b"startxref\n9"))
    write("fuzz_load", "leading-junk.pdf", b"JUNK" * 600 + basic)
    write("fuzz_parser", "dict.txt", b"<< /Type /Page /MediaBox [0 0 612 792] /Kids [1 0 R 2 0 R] /S (a\\(b\\)\\101) /H <414243> >>")
    write("fuzz_parser", "numbers.txt", b"[ 1.5E-3 -0.25 123456789 .5 -.5 1 0 R /A#42C true false null ]")
    write("fuzz_filters", "flate.bin", b"\x00" + packed)
    write("fuzz_filters", "lzw.bin", b"\x04" + bytes.fromhex("800B6050220C0C8501"))
    qpdf = shutil.which("qpdf")
    if qpdf:
        base = os.path.join(SEEDS, "fuzz_load", "basic.pdf")
        variants = {
            ("fuzz_load", "objstm.pdf"): ["--object-streams=generate"],
            ("fuzz_security", "rc4-128.pdf"): ["--allow-weak-crypto", "--encrypt", "user", "owner", "128", "--use-aes=n", "--"],
            ("fuzz_security", "aes-128.pdf"): ["--encrypt", "user", "owner", "128", "--use-aes=y", "--"],
            ("fuzz_security", "aes-256.pdf"): ["--encrypt", "user", "owner", "256", "--"],
            ("fuzz_security", "rc4-40.pdf"): ["--allow-weak-crypto", "--encrypt", "user", "owner", "40", "--"],
        }
        for (target, name), args in variants.items():
            subprocess.run([qpdf, "--static-id", *args, base, os.path.join(SEEDS, target, name)], check=False)


    # The streaming reader gets the plain, object-stream and encrypted files too.
    for target, name in [("fuzz_load", "basic.pdf"), ("fuzz_load", "objstm.pdf"),
                         ("fuzz_security", "aes-256.pdf"), ("fuzz_security", "rc4-128.pdf")]:
        source = os.path.join(SEEDS, target, name)
        if os.path.exists(source):
            shutil.copyfile(source, os.path.join(SEEDS, "fuzz_smartaccess", name))


if __name__ == "__main__":
    main()
