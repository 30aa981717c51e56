#!/usr/bin/python3
"""Writes the seed files of the page-rendering fuzz target: small pages that use paths,
clips, colours, text (a standard font, an embedded CFF font, a Type 3 font), images
(inline, Flate with a soft mask, Indexed, DCT when PIL is present), forms, optional
content and annotations.

Run from the repository root: fuzz/make_render_seeds.py (Debian's python3, which has PIL).
"""
import io
import os
import zlib

from make_seeds import build_pdf, stream

SEEDS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "seeds", "fuzz_render")


def page_pdf(content, resources=b"<< >>", extra_objects=(), page_extra=b"", catalog_extra=b""):
    objects = [
        b"<< /Type /Catalog /Pages 2 0 R " + catalog_extra + b" >>",
        b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Resources " + resources +
        b" /Contents 4 0 R " + page_extra + b" >>",
        stream(content),
    ]
    objects.extend(extra_objects)
    return build_pdf(objects)


def main():
    os.makedirs(SEEDS, exist_ok=True)
    seeds = {}
    seeds["paths.pdf"] = page_pdf(
        b"q 1 0 0 rg 10 10 80 80 re f Q 0 0 1 RG 4 w 1 J 1 j [6 3] 0 d 10 190 m 100 100 l 190 190 150 10 90 50 c S "
        b"q 50 50 100 100 re W* n 0.5 g 0 0 200 200 re 60 60 80 80 re f* Q 0 0 0 1 k 120 20 m 180 20 v 150 80 y h b "
        b"/G1 gs 0.2 0.4 0.6 rg 0 0 200 200 re f /DeviceCMYK cs 0 1 1 0 sc 5 5 10 10 re f",
        b"<< /ExtGState << /G1 << /ca 0.5 /LW 3 /D [[2 2] 0] >> >> >>")
    seeds["text.pdf"] = page_pdf(
        b"BT /F1 18 Tf 1 0 0 1 10 170 Tm 2 Tc 3 Tw 120 Tz 20 TL (Hello, world) Tj T* [(Kern) -250 (ing)] TJ "
        b"5 Ts 1 Tr (Stroke) ' 7 Tr (Clip) Tj ET 1 0 0 rg 0 0 200 200 re f",
        b"<< /Font << /F1 5 0 R >> >>",
        [b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica-Bold /Encoding /WinAnsiEncoding >>"])
    charproc = b"100 0 0 0 100 100 d1 0 0 100 100 re f /F3 1 Tf (a) Tj"
    seeds["type3.pdf"] = page_pdf(
        b"BT /F3 20 Tf 10 100 Td (aab) Tj ET",
        b"<< /Font << /F3 5 0 R >> >>",
        [b"<< /Type /Font /Subtype /Type3 /FontBBox [0 0 100 100] /FontMatrix [0.01 0 0 0.01 0 0] "
         b"/CharProcs << /a 6 0 R /b 6 0 R >> /Encoding << /Differences [97 /a /b] >> /FirstChar 97 /LastChar 98 "
         b"/Widths [100 100] /Resources << /Font << /F3 5 0 R >> >> >>",
         stream(charproc)])
    pixels = bytes((x * 16 + y) & 0xFF for y in range(8) for x in range(8 * 3))
    mask = bytes((x * 32) & 0xFF for y in range(8) for x in range(8))
    seeds["images.pdf"] = page_pdf(
        b"q 100 0 0 100 0 0 cm /Im1 Do Q q 50 0 0 50 100 100 cm /Im2 Do Q "
        b"q 40 0 0 40 120 20 cm BI /W 4 /H 4 /BPC 1 /IM true /D [1 0] ID \xa0\x50\xa0\x50 EI Q "
        b"q 40 0 0 40 10 150 cm BI /W 2 /H 2 /CS /G /BPC 8 /F /AHx ID 00FF80C0> EI Q",
        b"<< /XObject << /Im1 5 0 R /Im2 7 0 R >> >>",
        [stream(zlib.compress(pixels), b"/Type /XObject /Subtype /Image /Width 8 /Height 8 /ColorSpace /DeviceRGB "
                b"/BitsPerComponent 8 /Filter /FlateDecode /SMask 6 0 R /Interpolate true"),
         stream(mask, b"/Type /XObject /Subtype /Image /Width 8 /Height 8 /ColorSpace /DeviceGray /BitsPerComponent 8"),
         stream(bytes([0, 1, 2, 3, 3, 2, 1, 0]), b"/Type /XObject /Subtype /Image /Width 4 /Height 4 "
                b"/ColorSpace [/Indexed /DeviceRGB 3 <FF0000 00FF00 0000FF 808080>] /BitsPerComponent 4 /Decode [0 15]")])
    form = b"0 0 1 rg 0 0 50 50 re f /Fm1 Do"
    appearance = b"1 0 0 rg 0 0 10 10 re f"
    seeds["forms.pdf"] = page_pdf(
        b"q 2 0 0 2 10 10 cm /Fm1 Do Q /OC /L1 BDC 0 1 0 rg 0 0 200 200 re f EMC /OC /M1 BDC 0.5 g 0 0 20 20 re f EMC",
        b"<< /XObject << /Fm1 5 0 R >> /Properties << /L1 6 0 R /M1 7 0 R >> >>",
        [stream(form, b"/Type /XObject /Subtype /Form /BBox [0 0 50 50] /Matrix [1 0 0 1 5 5] "
                b"/Resources << /XObject << /Fm1 5 0 R >> >>"),
         b"<< /Type /OCG /Name (Layer) >>",
         b"<< /Type /OCMD /OCGs [6 0 R] /P /AllOff >>",
         b"<< /Type /Annot /Subtype /Widget /FT /Btn /Rect [150 150 190 190] /AS /On /AP << /N << /On 9 0 R >> >> >>",
         stream(appearance, b"/Type /XObject /Subtype /Form /BBox [0 0 10 10] /Matrix [0 1 -1 0 10 0]"),
         b"<< /Type /Annot /Subtype /Highlight /Rect [0 0 50 50] /AP << /N 9 0 R >> >>"],
        page_extra=b"/Annots [8 0 R 10 0 R] /Rotate 90",
        catalog_extra=b"/OCProperties << /OCGs [6 0 R] /D << /OFF [6 0 R] >> >>")
    cff = "/usr/share/fonts/opentype/urw-base35/NimbusSans-Regular.otf"
    if os.path.exists(cff):
        with open(cff, "rb") as f:
            program = f.read()
        seeds["opentype.pdf"] = page_pdf(
            b"BT /F1 24 Tf 10 100 Td (Embedded) Tj ET",
            b"<< /Font << /F1 5 0 R >> >>",
            [b"<< /Type /Font /Subtype /Type1 /BaseFont /NimbusSans-Regular /FontDescriptor 6 0 R /FirstChar 32 "
             b"/LastChar 126 /Widths [" + b" ".join([b"556"] * 95) + b"] >>",
             b"<< /Type /FontDescriptor /FontName /NimbusSans-Regular /Flags 32 /FontBBox [0 -200 1000 900] "
             b"/ItalicAngle 0 /Ascent 900 /Descent -200 /CapHeight 700 /StemV 80 /FontFile3 7 0 R >>",
             stream(zlib.compress(program), b"/Subtype /OpenType /Filter /FlateDecode")])
    try:
        from PIL import Image
        buffer = io.BytesIO()
        Image.new("RGB", (16, 16), (200, 40, 40)).save(buffer, "JPEG", quality=80)
        jpeg = buffer.getvalue()
        seeds["dct.pdf"] = page_pdf(
            b"q 100 0 0 100 50 50 cm /Im1 Do Q",
            b"<< /XObject << /Im1 5 0 R >> >>",
            [stream(jpeg, b"/Type /XObject /Subtype /Image /Width 16 /Height 16 /ColorSpace /DeviceRGB "
                    b"/BitsPerComponent 8 /Filter /DCTDecode")])
    except ImportError:
        pass
    for name, data in seeds.items():
        with open(os.path.join(SEEDS, name), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main()
