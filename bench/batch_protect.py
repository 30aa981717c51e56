#!/usr/bin/env python3
"""Protecting many files: one batch command against a shell loop of single runs.

  bench/batch_protect.py [--files N] [--runs R] [--jobs J] [--cli PATH]

Picks N (default 100) files of ../shared/corpus that catalogue.tsv lists as unencrypted,
undamaged and passing qpdf --check, then times

  batch:  tessaly-cli protect F1 ... FN --output-dir DIR --owner ... [--jobs J]
  loop:   for f in F1 ... FN; do tessaly-cli protect "$f" -o DIR/NAME --owner ...; done

alternately R times (default 3) and prints the median wall time of both and their ratio.
Then it checks that both ways give the same result for every file: the same exit status
and, for files written, outputs that qpdf decrypts with the owner password and that have
the same page count. Without --cli, tessaly-cli is built in Release under build/bench as
bench/run builds it. Timings are not tests: this is not part of test.sh.
"""
import argparse
import csv
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
CORPUS = os.path.normpath(os.path.join(ROOT, "..", "shared", "corpus"))
BUILD = os.path.join(ROOT, "build", "bench")
OWNER = "bench-owner"
USER = "bench-user"


def build():
    subprocess.run(["cmake", "-S", ROOT, "-B", BUILD, "-G", "Ninja", "-DCMAKE_BUILD_TYPE=Release",
                    "-DTESSALY_BUILD_TESTS=OFF", "-DTESSALY_BUILD_BENCH=ON"], check=True, stdout=subprocess.DEVNULL)
    subprocess.run(["cmake", "--build", BUILD, "--target", "tessaly-cli"], check=True, stdout=subprocess.DEVNULL)
    return os.path.join(BUILD, "tessaly-cli")


def pick_files(count):
    """The first `count` usable corpus files by path, so every run measures the same set."""
    catalogue = os.path.join(CORPUS, "catalogue.tsv")
    with open(catalogue, newline="") as f:
        rows = list(csv.DictReader(f, delimiter="\t"))
    usable = [r for r in rows
              if r["qpdf_check"] == "ok" and r["encrypted"] == "no" and r["damaged"] == "no"
              and r["pages"] not in ("", "0") and os.path.isfile(os.path.join(CORPUS, r["path"]))]
    usable.sort(key=lambda r: r["path"])
    if len(usable) < count:
        sys.exit(f"only {len(usable)} usable files in {catalogue}")
    return [os.path.join(CORPUS, r["path"]) for r in usable[:count]]


def link_inputs(files, folder):
    """The inputs under unique names (the corpus repeats base names across its folders)."""
    names = []
    for n, path in enumerate(files):
        name = os.path.join(folder, "%03d-%s" % (n, os.path.basename(path)))
        os.symlink(path, name)
        names.append(name)
    return names


def fresh(folder):
    shutil.rmtree(folder, ignore_errors=True)
    os.makedirs(folder)


def timed(cmd):
    start = time.perf_counter()
    done = subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    return time.perf_counter() - start, done


def qpdf_pages(path):
    """The page count qpdf reads from the decrypted file, or None when it cannot decrypt it."""
    with tempfile.NamedTemporaryFile(suffix=".pdf") as plain:
        decrypt = subprocess.run(["qpdf", "--password=" + OWNER, "--decrypt", path, plain.name],
                                 stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        if decrypt.returncode not in (0, 3):  # 3: written with warnings
            return None
        pages = subprocess.run(["qpdf", "--show-npages", plain.name], capture_output=True, text=True)
        return int(pages.stdout) if pages.returncode in (0, 3) and pages.stdout.strip().isdigit() else None


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--files", type=int, default=100)
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--jobs", type=int, default=0, help="--jobs of the batch (default: its own, the cores)")
    parser.add_argument("--cli", default="", help="tessaly-cli to measure (default: build one)")
    args = parser.parse_args()
    if not shutil.which("qpdf"):
        sys.exit("qpdf is needed to check the results")
    cli = os.path.abspath(args.cli) if args.cli else build()
    files = pick_files(args.files)

    work = tempfile.mkdtemp(prefix="tessaly-batch-bench-")
    try:
        inputs_dir = os.path.join(work, "in")
        os.makedirs(inputs_dir)
        inputs = link_inputs(files, inputs_dir)
        batch_out = os.path.join(work, "batch")
        loop_out = os.path.join(work, "loop")
        secrets = ["--owner", OWNER, "--user", USER, "--quiet"]
        batch_cmd = [cli, "protect", *inputs, "--output-dir", batch_out, *secrets]
        if args.jobs:
            batch_cmd += ["--jobs", str(args.jobs)]
        # The loop as a user would type it; the file list comes as arguments, so no name
        # is ever read as shell code. Exit statuses are kept one per line.
        loop_script = ('cli=$1; out=$2; status=$3; shift 3; : > "$status"\n'
                       'for f in "$@"; do "$cli" protect "$f" -o "$out/${f##*/}" '
                       + " ".join(secrets) + '; echo $? >> "$status"; done')
        status_file = os.path.join(work, "loop-status")
        loop_cmd = ["bash", "-c", loop_script, "loop", cli, loop_out, status_file, *inputs]

        batch_times, loop_times = [], []
        batch_done = None
        for _ in range(args.runs):
            fresh(batch_out)
            seconds, batch_done = timed(batch_cmd)
            batch_times.append(seconds)
            fresh(loop_out)
            seconds, _ = timed(loop_cmd)
            loop_times.append(seconds)

        batch_s = statistics.median(batch_times)
        loop_s = statistics.median(loop_times)
        print(f"files: {len(inputs)} ({sum(os.path.getsize(f) for f in files) / 1e6:.1f} MB), "
              f"cores: {len(os.sched_getaffinity(0))}, runs: {args.runs}")
        print(f"batch (one command):       {batch_s:8.3f} s  (runs: {', '.join('%.3f' % t for t in batch_times)})")
        print(f"loop (one run per file):   {loop_s:8.3f} s  (runs: {', '.join('%.3f' % t for t in loop_times)})")
        print(f"ratio batch/loop:          {batch_s / loop_s:8.3f}  (loop is {loop_s / batch_s:.2f}x the batch)")

        # The same result both ways, file by file.
        with open(status_file) as f:
            loop_status = [int(line) for line in f]
        failed_in_batch = {line.split(": ")[1] for line in batch_done.stderr.splitlines()
                           if line.startswith("tessaly-cli: ") and line.count(": ") >= 2}
        mismatches, checked, failed_both = [], 0, 0
        for path, status in zip(inputs, loop_status):
            name = os.path.basename(path)
            in_batch = os.path.join(batch_out, name)
            in_loop = os.path.join(loop_out, name)
            if status != 0 or not os.path.exists(in_loop):
                if os.path.exists(in_batch) or path not in failed_in_batch:
                    mismatches.append(f"{name}: the loop failed, the batch did not")
                failed_both += 1
                continue
            if not os.path.exists(in_batch):
                mismatches.append(f"{name}: the batch wrote nothing")
                continue
            pages = (qpdf_pages(in_batch), qpdf_pages(in_loop))
            if pages[0] is None or pages[0] != pages[1]:
                mismatches.append(f"{name}: pages {pages[0]} (batch) and {pages[1]} (loop)")
            checked += 1
        print(f"results: {checked} files written both ways, decrypted by qpdf with equal page counts: "
              f"{checked - sum(1 for m in mismatches if 'pages' in m)}; failed both ways: {failed_both}; "
              f"batch exit {batch_done.returncode}")
        for m in mismatches:
            print("MISMATCH " + m)
        return 1 if mismatches else 0
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
