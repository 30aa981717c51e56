#!/usr/bin/env python3
"""Rendering oracle over the corpus: page 1 of every PDF drawn by three renderers.

  bench/render_compare.py [--corpus DIR] [--out DIR] [--cli PATH] [--jobs N]
                          [--tolerance MAD] [--timeout S] [--limit N] [--files F ...]
                          [--ceilings FILE]

Renders page 1 of each corpus file at 72 dpi with
  ours      build/test/tessaly-cli render IN -o OUT.png --page 1 --dpi 72 [--password PW]
  poppler   pdftoppm -r 72 -f 1 -l 1 -png -singlefile -cropbox [-upw PW | -opw PW] IN OUT
  MuPDF     mutool draw -r 72 -o OUT.png [-p PW] IN 1
(encrypted files get the password the corpus catalogue knows: the user password when
there is one, else the owner password; none when the user password is empty), each
under a time limit, and compares the pictures two by two.

Comparison: both pictures in RGB; sizes that differ by at most 2 pixels each way are
cropped to the common size (page boxes rounded differently), larger differences count
as a disagreement of kind "size"; both are reduced 2x2 (box average), which forgives
anti-aliasing and sub-pixel placement of edges; the mean absolute difference (MAD) is
taken per channel on the 0..255 scale and averaged over the three channels. Two
renderers agree on a file when their MAD is at most the tolerance.

Output: a summary (printed and in OUT/summary.txt): the files, the share where ours
agrees with pdftoppm or mutool, the share where pdftoppm and mutool agree with each
other (the ceiling: what two mature renderers achieve between themselves) and the
ratio of ours to the ceiling; OUT/results.tsv with one row per file (statuses, sizes,
times, the three MADs, verdicts); and OUT/side-by-side/*.png (ours | pdftoppm | mutool)
for every file where ours agrees with neither peer (or, while ours is missing, where
the peers disagree with each other). OUT defaults to build/render-compare and must not
lie in the source tree (anything under build/ is fine).

Until tessaly-cli has its render command (or is not built) ours is reported as missing
and the peers' comparison still runs, so the ceiling is measured either way.

The default tolerance, 2.0, sits at the knee of the pdftoppm-mutool distribution on
the corpus (851 files, measured with this script, pdftoppm 22.12 and mutool 1.21):
of the 799 files both render at one size, 60% have a MAD up to 0.5, 69% up to 1,
83% up to 2. Files per unit of MAD fall from ~150 (0.5 to 1.5) to 64 (1.5 to 2),
then to 10-24 from 2 on: a flat tail. Nearly all pages inspected below 2 show the
same content drawn differently (anti-aliasing, glyph hinting, image smoothing); the tail
from 2 to 5 mixes text-dense pages and photographs that only look different up close
(glyph weight, a one-pixel offset, resampling) with real differences (an inline
image drawn black, another annotation icon, another CMYK conversion), which the MAD
cannot tell apart. 2.0 keeps "agree" trustworthy; its price is that some pages drawn
alike to the eye count as disagreements. The ceiling at 2.0 is 666 files, 78.3%
(at 1.0: 65.1%, at 3.0: 80.0%, at 5.0: 84.3%); --tolerance redoes the figures.

Two more counts watch for content ours leaves out, where both peers agree with each
other (their MAD within the tolerance): "ours alone", the files where ours agrees with
neither of them; and "ink missing", the files where more than 5% of the ink both peers
draw (pixels darker than grey 160 in both, after the 2x2 reduction) has nothing of ours
darker than grey 224 within one pixel. Ink catches a missing glyph, line or image even when the MAD stays
under the tolerance. With --ceilings FILE (tests/cli/corpus_floors.txt) the run exits
with 1 when either count exceeds its ceiling there (render_ours_alone,
render_ink_missing); the corpus stage of ./test.sh runs it so. A page ours could draw
only in part (exit 1, written, said on standard error) is compared as drawn; its
status reads "partial".

Files that paint in CMYK (a DeviceCMYK space or the k and K operators anywhere, read
from qpdf's uncompressed form) are judged with --cmyk-tolerance, 6.0 by default: each
renderer turns ink into screen colours its own way (poppler by a plain formula, MuPDF by
its own table, Tessaly by a table of printed ink), so their pictures differ in colour
even where they draw the same shapes.
"""
import argparse
import concurrent.futures
import csv
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time
import warnings

try:
    from PIL import Image, ImageChops, ImageDraw, ImageFilter, ImageStat
except ImportError:
    # A python3 earlier on the PATH may lack PIL; the distribution's one has it.
    if os.path.exists("/usr/bin/python3") and os.path.realpath(sys.executable) != os.path.realpath("/usr/bin/python3"):
        os.execv("/usr/bin/python3", ["/usr/bin/python3"] + sys.argv)
    sys.exit("render_compare.py needs PIL (python3-pil)")

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
DEFAULT_CORPUS = os.path.normpath(os.path.join(ROOT, "..", "shared", "corpus"))
DEFAULT_OUT = os.path.join(ROOT, "build", "render-compare")
DEFAULT_CLI = os.path.join(ROOT, "build", "test", "tessaly-cli")
DPI = 72
SIZE_SLACK = 2        # pixels each way that cropping forgives
PANEL_MAX = 1000      # longest side of one panel of a side-by-side picture
RENDERERS = ("ours", "pdftoppm", "mutool")
SKIPPED = 77           # exit status when there is no corpus (the test runner's "skipped")
INK_LEVEL = 160         # grey (0..255) below which a pixel counts as ink
OURS_INK_LEVEL = 224    # the same for ours, where content is judged present or absent
INK_MIN_PIXELS = 50     # pages with less ink in common between the peers are not judged
INK_MISSING_SHARE = 0.05  # ours misses content when this share of the peers' common ink is gone
PAIRS = (("ours", "pdftoppm"), ("ours", "mutool"), ("mutool", "pdftoppm"))

# Rendered pages are capped near 64 megapixels by ours; PIL refuses (and the file is
# recorded as a comparison error) beyond twice this rather than exhausting memory.
Image.MAX_IMAGE_PIXELS = 64 << 20
warnings.simplefilter("ignore", Image.DecompressionBombWarning)


# ------------------------------------------------------------------ the corpus

def read_passwords(corpus):
    """Passwords by catalogue path as (kind, bytes) pairs.

    catalogue.tsv's `passwords` column reads "user=PW;owner=PW" or "user+owner=PW" and
    `password_kinds` says which passwords are empty ("empty-user", ...). passwords.tsv,
    when present, gives the same passwords as hex bytes and wins (any byte survives)."""
    found = {}
    kinds = {}
    with open(os.path.join(corpus, "catalogue.tsv"), newline="", encoding="utf-8") as f:
        for row in csv.DictReader(f, delimiter="\t", quoting=csv.QUOTE_NONE):
            path = row["path"]
            kinds[path] = row.get("password_kinds") or ""
            entries = []
            for item in filter(None, (row.get("passwords") or "").split(";")):
                kind, _, password = item.partition("=")
                for one in kind.split("+"):
                    entries.append((one, password.encode("utf-8")))
            found[path] = entries
    table = os.path.join(corpus, "passwords.tsv")
    if os.path.exists(table):
        exact = {}
        with open(table, newline="", encoding="utf-8") as f:
            for row in csv.DictReader(f, delimiter="\t", quoting=csv.QUOTE_NONE):
                password = bytes.fromhex(row.get("password_utf8_hex") or "") if row.get("password_utf8_hex") else \
                    (row.get("password") or "").encode("utf-8")
                for one in (row.get("kind") or "").split("+"):
                    exact.setdefault(row["path"], []).append((one, password))
        found.update(exact)
    return found, kinds


def password_for(path, passwords, kinds):
    """The password to open the file with, as ("user" | "owner", bytes), or None."""
    entries = passwords.get(path, [])
    if "empty-user" in kinds.get(path, "") or ("user", b"") in entries:
        return None  # opens without one
    for wanted in ("user", "owner"):
        for kind, password in entries:
            if kind == wanted and password:
                return wanted, password
    return None


def catalogue_paths(corpus):
    with open(os.path.join(corpus, "catalogue.tsv"), newline="", encoding="utf-8") as f:
        return [row["path"] for row in csv.DictReader(f, delimiter="\t", quoting=csv.QUOTE_NONE)]


# ------------------------------------------------------------------ rendering

def run(command, timeout, memory_mb):
    """Runs a command in its own process group; (status, seconds, last error line).
    status: "ok", "timeout" or "exit N" / "signal N"."""
    if memory_mb and shutil.which("prlimit"):
        command = ["prlimit", "--as=%d" % (memory_mb << 20), "--"] + command
    start = time.monotonic()
    process = subprocess.Popen(command, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, start_new_session=True)
    try:
        _, err = process.communicate(timeout=timeout)
    except subprocess.TimeoutExpired:
        os.killpg(process.pid, signal.SIGKILL)
        process.communicate()
        return "timeout", time.monotonic() - start, ""
    seconds = time.monotonic() - start
    lines = [line for line in err.decode("utf-8", "replace").splitlines() if line.strip()]
    last = lines[-1][:200] if lines else ""
    if process.returncode == 0:
        return "ok", seconds, last
    if process.returncode < 0:
        return "signal %d" % -process.returncode, seconds, last
    return "exit %d" % process.returncode, seconds, last


def render_commands(renderer, pdf, out_dir, password, cli):
    """The command line of one renderer and the PNG it should write."""
    if renderer == "ours":
        target = os.path.join(out_dir, "ours.png")
        command = [cli, "render", pdf, "-o", target, "--page", "1", "--dpi", str(DPI)]
        if password:
            command += ["--password", password[1]]
    elif renderer == "pdftoppm":
        target = os.path.join(out_dir, "pdftoppm.png")
        # -cropbox: the visible page is the crop box, as viewers and MuPDF show it (with
        # pdftoppm's default, the media box, 25 corpus files differed in size alone).
        command = ["pdftoppm", "-r", str(DPI), "-f", "1", "-l", "1", "-png", "-singlefile", "-cropbox"]
        if password:
            command += ["-upw" if password[0] == "user" else "-opw", password[1]]
        command += [pdf, target[:-len(".png")]]
    else:
        target = os.path.join(out_dir, "mutool.png")
        command = ["mutool", "draw", "-q", "-r", str(DPI), "-o", target]
        if password:
            command += ["-p", password[1]]
        command += [pdf, "1"]
    return command, target


def find_output(target):
    """The rendered PNG: the expected name, else the one PNG its renderer left beside it
    under its own name (a numbered page file)."""
    if os.path.exists(target):
        return target
    stem = os.path.basename(target)[:-len(".png")]
    folder = os.path.dirname(target)
    others = sorted(name for name in os.listdir(folder) if name.startswith(stem) and name.endswith(".png"))
    return os.path.join(folder, others[0]) if others else None


# ------------------------------------------------------------------ comparing

def load(path):
    with Image.open(path) as image:
        image.load()
        if image.mode in ("RGBA", "LA", "PA") or (image.mode == "P" and "transparency" in image.info):
            rgba = image.convert("RGBA")
            white = Image.new("RGBA", rgba.size, (255, 255, 255, 255))
            return Image.alpha_composite(white, rgba).convert("RGB")
        return image.convert("RGB")


def mad(a, b):
    """(MAD, None) or (None, "size") for two RGB pictures, as the header describes."""
    if abs(a.width - b.width) > SIZE_SLACK or abs(a.height - b.height) > SIZE_SLACK:
        return None, "size"
    width, height = min(a.width, b.width), min(a.height, b.height)
    if a.size != (width, height):
        a = a.crop((0, 0, width, height))
    if b.size != (width, height):
        b = b.crop((0, 0, width, height))
    if width >= 2 and height >= 2:
        a, b = a.reduce(2), b.reduce(2)
    means = ImageStat.Stat(ImageChops.difference(a, b)).mean
    return sum(means) / 3.0, None


def ink_mask(image, level=None):
    """Where a picture carries ink: pixels clearly darker than paper (grey below
    `level`, INK_LEVEL by default), reduced 2x2 as the MAD is, so one-pixel edges
    count alike."""
    level = INK_LEVEL if level is None else level
    grey = image.convert("L")
    if grey.width >= 2 and grey.height >= 2:
        grey = grey.reduce(2)
    return grey.point(lambda v: 255 if v < level else 0)


def missing_ink(ours, pdftoppm, mutool):
    """The share of the ink both peers put on the page that ours leaves out, or None
    when the sizes differ. Ours' ink is widened by one pixel each way first, so that an
    edge placed one pixel off is never counted as missing: only content that is absent
    (a glyph, a line, an image) is."""
    sizes = [image.size for image in (ours, pdftoppm, mutool)]
    width, height = min(w for w, _ in sizes), min(h for _, h in sizes)
    if max(w for w, _ in sizes) - width > SIZE_SLACK or max(h for _, h in sizes) - height > SIZE_SLACK:
        return None
    # Ours counts as inked where it is merely darker than paper (OURS_INK_LEVEL): a hairline
    # drawn lighter is there, not missing.
    pdftoppm, mutool = (ink_mask(image.crop((0, 0, width, height))) for image in (pdftoppm, mutool))
    ours = ink_mask(ours.crop((0, 0, width, height)), OURS_INK_LEVEL)
    both = ImageChops.multiply(pdftoppm, mutool)  # 255 where both peers have ink
    peers_ink = both.histogram()[255]
    if peers_ink < INK_MIN_PIXELS:
        return 0.0
    widened = ours.filter(ImageFilter.MaxFilter(3))
    gone = ImageChops.subtract(both, widened).histogram()[255]
    return gone / peers_ink


def panel(image, label, status):
    """One third of a side-by-side picture: the rendering (or a grey box saying why
    there is none) under a caption."""
    if image is None:
        body = Image.new("RGB", (300, 400), (200, 200, 200))
        ImageDraw.Draw(body).text((10, 190), status, fill=(0, 0, 0))
    else:
        body = image.copy()
        body.thumbnail((PANEL_MAX, PANEL_MAX))
    out = Image.new("RGB", (body.width, body.height + 16), (255, 255, 255))
    ImageDraw.Draw(out).text((4, 2), label, fill=(0, 0, 0))
    out.paste(body, (0, 16))
    return out


def side_by_side(images, statuses, path):
    panels = [panel(images.get(r), r, statuses[r]) for r in RENDERERS]
    gap = 8
    width = sum(p.width for p in panels) + gap * (len(panels) - 1)
    height = max(p.height for p in panels)
    canvas = Image.new("RGB", (width, height), (255, 0, 255))  # magenta gaps mark the panels
    x = 0
    for p in panels:
        canvas.paste(p, (x, 0))
        x += p.width + gap
    canvas.save(path)


# ------------------------------------------------------------------ one file

def ink_short(row):
    """Whether ours leaves out content both peers draw (judged where the peers agree)."""
    return row.get("ink_missing", "") not in ("", None) and float(row["ink_missing"]) > INK_MISSING_SHARE


FIELDS = ["path", "password", "ours", "pdftoppm", "mutool", "ours_s", "pdftoppm_s", "mutool_s",
          "ours_size", "pdftoppm_size", "mutool_size",
          "mad_ours_pdftoppm", "mad_ours_mutool", "mad_mutool_pdftoppm",
          "cmyk", "peers_agree", "ours_agrees", "ours_alone", "ink_missing", "verdict", "note"]


CMYK_MARKS = re.compile(rb"/DeviceCMYK|[\s\]]([kK])[\s]")


def uses_cmyk(pdf, password):
    """Whether the file paints in CMYK anywhere (a DeviceCMYK space or the k/K operators),
    read from qpdf's uncompressed form. Such pages are judged with the looser CMYK
    tolerance: every renderer converts CMYK its own way."""
    command = ["qpdf", "--qdf", "--object-streams=disable", "--decode-level=generalized"]
    if password:
        command.append("--password=" + password[0])
    try:
        done = subprocess.run(command + [pdf, "-"], capture_output=True, timeout=60)
    except (OSError, subprocess.TimeoutExpired):
        return False
    return bool(CMYK_MARKS.search(done.stdout))


def compare_file(job):
    """Renders and compares one file; answers its row of results.tsv."""
    options, rel, pdf, password, work, have_cli = job
    row = {field: "" for field in FIELDS}
    row["path"] = rel
    row["password"] = password[0] if password else ""
    images = {}
    statuses = {}
    notes = []
    folder = tempfile.mkdtemp(prefix="file-", dir=work)
    try:
        for renderer in RENDERERS:
            if renderer == "ours" and not have_cli:
                statuses[renderer] = "missing"
                continue
            command, target = render_commands(renderer, pdf, folder, password, options.cli)
            status, seconds, last = run(command, options.timeout, options.memory_mb)
            row[renderer + "_s"] = "%.2f" % seconds
            # Ours writes a page it could draw only in part, says what is missing and
            # exits with 1: that picture is compared too.
            drawn = status == "ok" or (renderer == "ours" and status == "exit 1")
            output = find_output(target) if drawn else None
            if status == "ok" and output is None:
                status = "no-output"
            if status == "exit 1" and output is not None:
                status = "partial"
            if output:
                try:
                    images[renderer] = load(output)
                    row[renderer + "_size"] = "%dx%d" % images[renderer].size
                except Exception as error:  # a picture PIL cannot read or refuses as too large
                    status = "unreadable"
                    notes.append("%s: %s" % (renderer, str(error)[:120]))
            if status != "ok" and last:
                notes.append("%s: %s" % (renderer, last))
            statuses[renderer] = status
            row[renderer] = status
        row["ours"] = statuses["ours"]

        cmyk = uses_cmyk(pdf, password)
        row["cmyk"] = "yes" if cmyk else "no"
        tolerance = options.cmyk_tolerance if cmyk else options.tolerance
        agree = {}
        for first, second in PAIRS:
            key = "mad_%s_%s" % (first, second)
            if first in images and second in images:
                value, problem = mad(images[first], images[second])
                row[key] = problem if problem else "%.3f" % value
                agree[(first, second)] = value is not None and value <= tolerance
        peers_rendered = ("mutool", "pdftoppm") in agree
        row["peers_agree"] = ("yes" if agree[("mutool", "pdftoppm")] else "no") if peers_rendered else "n/a"
        if statuses["ours"] == "missing":
            row["ours_agrees"] = "n/a"
        else:
            row["ours_agrees"] = "yes" if agree.get(("ours", "pdftoppm")) or agree.get(("ours", "mutool")) else "no"

        if row["peers_agree"] == "yes" and row["ours_agrees"] != "n/a":
            row["ours_alone"] = "yes" if row["ours_agrees"] == "no" else "no"
        if all(r in images for r in RENDERERS) and row["peers_agree"] == "yes":
            share = missing_ink(images["ours"], images["pdftoppm"], images["mutool"])
            row["ink_missing"] = "" if share is None else "%.4f" % share

        if row["ours_agrees"] == "yes":
            row["verdict"] = "agree"
        elif statuses["ours"] == "missing":
            row["verdict"] = "ours-missing"
        elif "ours" not in images:
            row["verdict"] = "ours-failed" if images else "all-failed"
        elif not ("pdftoppm" in images or "mutool" in images):
            row["verdict"] = "no-reference"
        elif "size" in (row["mad_ours_pdftoppm"], row["mad_ours_mutool"]):
            row["verdict"] = "size"
        else:
            row["verdict"] = "disagree"

        wanted = (row["verdict"] in ("ours-failed", "size", "disagree") or ink_short(row) or
                  (row["verdict"] == "ours-missing" and row["peers_agree"] == "no"))
        if wanted and images:
            name = re.sub(r"[^A-Za-z0-9._-]+", "_", rel)[-150:] + ".png"
            side_by_side(images, statuses, os.path.join(options.out, "side-by-side", name))
    except Exception as error:  # one file's trouble is its row's note, never the run's end
        row["verdict"] = row["verdict"] or "compare-error"
        notes.append("compare: %s" % str(error)[:200])
    finally:
        shutil.rmtree(folder, ignore_errors=True)
    row["note"] = " | ".join(notes).replace("\t", " ").replace("\n", " ")
    return row


# ------------------------------------------------------------------ the run

def inside(path, folder):
    path, folder = os.path.realpath(path), os.path.realpath(folder)
    return path == folder or path.startswith(folder + os.sep)


def summary_text(rows, options, have_cli):
    total = len(rows)
    ceiling = sum(1 for r in rows if r["peers_agree"] == "yes")
    lines = ["render_compare: %d files, page 1 at %d dpi, tolerance MAD <= %.2f (%d files painting in CMYK: <= %.2f)" % (
        total, DPI, options.tolerance, sum(1 for r in rows if r.get("cmyk") == "yes"), options.cmyk_tolerance)]

    def share(count):
        return "%d of %d (%.1f%%)" % (count, total, 100.0 * count / total) if total else "0"

    lines.append("  pdftoppm and mutool agree (ceiling): %s" % share(ceiling))
    if have_cli:
        ours = sum(1 for r in rows if r["ours_agrees"] == "yes")
        lines.append("  ours agrees with pdftoppm or mutool: %s" % share(ours))
        lines.append("  ours / ceiling:                      %s" % ("%.3f" % (ours / ceiling) if ceiling else "n/a"))
        both = [r for r in rows if r["peers_agree"] == "yes"]
        if both:
            lines.append("  ours agrees where the peers agree:   %d of %d (%.1f%%)" % (
                sum(1 for r in both if r["ours_agrees"] == "yes"), len(both),
                100.0 * sum(1 for r in both if r["ours_agrees"] == "yes") / len(both)))
        counts = watched_counts(rows)
        lines.append("  ours differs from both where the peers agree: %d of %d" % (counts["render_ours_alone"], len(both)))
        judged = sum(1 for r in rows if r.get("ink_missing"))
        lines.append("  ours misses ink both peers draw:   %d of %d judged (%d of them within the tolerance)" % (
            counts["render_ink_missing"], judged, counts["render_ink_missing_agreeing"]))
    else:
        lines.append("  ours: missing (%s has no render command or is not built)" % options.cli)
    for renderer in RENDERERS:
        counts = {}
        for r in rows:
            counts[r[renderer]] = counts.get(r[renderer], 0) + 1
        lines.append("  %-8s %s" % (renderer + ":", ", ".join("%s %d" % kv for kv in sorted(counts.items()))))
    verdicts = {}
    for r in rows:
        verdicts[r["verdict"]] = verdicts.get(r["verdict"], 0) + 1
    lines.append("  verdicts: " + ", ".join("%s %d" % kv for kv in sorted(verdicts.items())))
    peer = sorted(float(r["mad_mutool_pdftoppm"]) for r in rows
                  if r["mad_mutool_pdftoppm"] not in ("", "size"))
    if peer:
        marks = [0.25, 0.5, 1, 1.5, 2, 3, 4, 6, 8, 12, 16]
        lines.append("  pdftoppm-mutool MAD of the %d files both render at one size (%d more of another size): " % (
            len(peer), sum(1 for r in rows if r["mad_mutool_pdftoppm"] == "size")) +
            ", ".join("<=%g %.0f%%" % (m, 100.0 * sum(1 for v in peer if v <= m) / len(peer)) for m in marks))
    lines.append("  results: %s" % os.path.join(options.out, "results.tsv"))
    return "\n".join(lines)


def watched_counts(rows):
    """The counts corpus_floors.txt bounds from above (they may only go down)."""
    return {
        "render_ours_alone": sum(1 for r in rows if r.get("ours_alone") == "yes"),
        "render_ink_missing": sum(1 for r in rows if ink_short(r)),
        "render_ink_missing_agreeing": sum(1 for r in rows if ink_short(r) and r["ours_agrees"] == "yes"),
    }


def check_ceilings(rows, path):
    """Compares the watched counts with their highest accepted values ("name value"
    lines of `path`); the problems found, one a line."""
    ceilings = {}
    with open(path, encoding="utf-8") as f:
        for line in f:
            fields = line.split()
            if len(fields) == 2 and not line.startswith("#"):
                ceilings[fields[0]] = float(fields[1])
    problems = []
    for name, count in watched_counts(rows).items():
        if name in ceilings and count > ceilings[name]:
            problems.append("%s: %d files, more than the %g accepted" % (name, count, ceilings[name]))
    return problems


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--corpus", default=DEFAULT_CORPUS, help="folder with catalogue.tsv (default ../shared/corpus)")
    parser.add_argument("--out", default=DEFAULT_OUT, help="output folder (default build/render-compare)")
    parser.add_argument("--cli", default=DEFAULT_CLI, help="tessaly-cli to test (default build/test/tessaly-cli)")
    parser.add_argument("--tolerance", type=float, default=2.0, help="largest MAD (0..255) that still agrees")
    parser.add_argument("--cmyk-tolerance", type=float, default=6.0,
                        help="the same for files that paint in CMYK (renderers convert CMYK differently)")
    parser.add_argument("--jobs", type=int, default=os.cpu_count() or 1, help="files rendered at once (default nproc)")
    parser.add_argument("--timeout", type=int, default=60, help="seconds per rendering (default 60)")
    parser.add_argument("--memory-mb", type=int, default=4096,
                        help="address space per rendering in MB, 0 for none (default 4096)")
    parser.add_argument("--limit", type=int, default=0, help="only the first N files of the catalogue")
    parser.add_argument("--ceilings", default="",
                        help="a corpus_floors.txt whose render_* counts the run must not exceed (exit 1 if it does)")
    parser.add_argument("--files", nargs="+", default=[],
                        help="only these files (catalogue paths, or paths of PDF files anywhere)")
    options = parser.parse_args()

    options.out = os.path.abspath(options.out)
    if inside(options.out, ROOT) and not inside(options.out, os.path.join(ROOT, "build")):
        sys.exit("--out %s lies in the source tree; use a folder under build/ or outside the checkout" % options.out)
    if not os.path.exists(os.path.join(options.corpus, "catalogue.tsv")):
        print("no corpus at %s (catalogue.tsv missing)" % options.corpus, file=sys.stderr)
        sys.exit(SKIPPED)
    for tool in ("pdftoppm", "mutool"):
        if not shutil.which(tool):
            sys.exit("%s is not installed" % tool)
    options.cli = os.path.abspath(options.cli)
    have_cli = os.access(options.cli, os.X_OK)
    if have_cli:
        # The CLI must have the render command: its help answers, or the usage lists it.
        probe = subprocess.run([options.cli, "render", "--help"], capture_output=True, timeout=30)
        usage = subprocess.run([options.cli, "--help"], capture_output=True, timeout=30)
        have_cli = probe.returncode == 0 or b"\n  render " in usage.stdout + usage.stderr

    passwords, kinds = read_passwords(options.corpus)
    if options.files:
        selected = []
        for name in options.files:
            absolute = name if os.path.isabs(name) else os.path.join(options.corpus, name)
            if not os.path.exists(absolute) and os.path.exists(name):
                absolute = os.path.abspath(name)
            rel = os.path.relpath(absolute, options.corpus)
            selected.append((rel, absolute))
    else:
        selected = [(rel, os.path.join(options.corpus, rel)) for rel in catalogue_paths(options.corpus)]
    if options.limit > 0:
        selected = selected[:options.limit]

    if os.path.isdir(options.out):
        shutil.rmtree(os.path.join(options.out, "side-by-side"), ignore_errors=True)
        shutil.rmtree(os.path.join(options.out, "work"), ignore_errors=True)
    os.makedirs(os.path.join(options.out, "side-by-side"), exist_ok=True)
    work = os.path.join(options.out, "work")
    os.makedirs(work, exist_ok=True)

    jobs = [(options, rel, path, password_for(rel, passwords, kinds), work, have_cli) for rel, path in selected]
    rows = [None] * len(jobs)
    done = 0
    lock = threading.Lock()
    started = time.monotonic()
    with concurrent.futures.ThreadPoolExecutor(max_workers=max(1, options.jobs)) as pool:
        futures = {pool.submit(compare_file, job): i for i, job in enumerate(jobs)}
        for future in concurrent.futures.as_completed(futures):
            rows[futures[future]] = future.result()
            with lock:
                done += 1
                if done % 25 == 0 or done == len(jobs):
                    print("  %d/%d files, %.0f s" % (done, len(jobs), time.monotonic() - started), file=sys.stderr)
    shutil.rmtree(work, ignore_errors=True)

    with open(os.path.join(options.out, "results.tsv"), "w", newline="", encoding="utf-8") as f:
        writer = csv.DictWriter(f, fieldnames=FIELDS, delimiter="\t", lineterminator="\n")
        writer.writeheader()
        writer.writerows(rows)
    text = summary_text(rows, options, have_cli)
    with open(os.path.join(options.out, "summary.txt"), "w", encoding="utf-8") as f:
        f.write(text + "\n")
    print(text)
    if options.ceilings:
        problems = check_ceilings(rows, options.ceilings)
        for problem in problems:
            print("  above its ceiling: " + problem)
        if problems:
            sys.exit(1)


if __name__ == "__main__":
    main()
