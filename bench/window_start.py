#!/usr/bin/env python3
"""The desktop window's start-up and preview times, against mutool draw.

  bench/window_start.py [--runs N] [--program PATH] [--input PDF ...] [--no-xvfb]

Runs bench_window (bench/bench_window.cpp: the real main window, built as the program
builds it) N times (default 5) on each input and prints per platform and input the
medians of

  shown    wall time from starting the process to the window being exposed: measured
           here (the process started, the line it prints when exposed read) and by the
           program itself from its start time in /proc/self/stat;
  preview  from the open-file dialog's answer ("PDF-Dokument wählen" on the protect
           page) to the painted preview of page 1 (24 dots per inch);
  memory   the window's resident memory when idle before the document is chosen, and
           what it keeps beyond that 3 s after the preview and 3 s after a job on the
           document run on its engine runner (the largest of the runs);

next to the wall time of `mutool draw -r 24 -o X.png FILE 1` (the same page at the same
resolution, a whole process), run alternately as often, and the ratio preview/mutool.
The platforms are offscreen and, when Xvfb is installed, an X server of its own started
once for all its runs. One machine-readable line per measurement follows ("BENCH {json}").

Inputs: build/bench-inputs/pages1000.pdf (1,000 corpus pages; made as bench/run makes it
when missing) and pages1000-render.pdf (1,000 pages whose first page mutool draws; made
when the corpus is there). Every run gets a private HOME, XDG folders and TMPDIR, so the
user's settings are never read or written. Without --program, bench_window is built in
Release under build/bench-app with the desktop application. Timings are not tests: this
is not part of test.sh.
"""
import argparse
import json
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import threading
import time
import types

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
BUILD = os.path.join(ROOT, "build", "bench-app")
WORK = os.path.join(ROOT, "build", "bench-inputs")
RUN_LIMIT_S = 360  # bench_window gives up after 5 minutes itself; this is the backstop


def bench_run_module():
    """bench/run as a module, for the functions that make its inputs."""
    path = os.path.join(HERE, "run")
    module = types.ModuleType("bench_run")
    module.__file__ = path
    with open(path, encoding="utf-8") as source:
        exec(compile(source.read(), path, "exec"), module.__dict__)
    return module


def default_inputs():
    """The 1,000-page file of bench/run and its variant whose page 1 mutool draws."""
    os.makedirs(WORK, exist_ok=True)
    run = bench_run_module()
    inputs = {}
    pages = os.path.join(WORK, "pages1000.pdf")
    if not os.path.exists(pages):
        if os.path.isdir(run.CORPUS):
            run.corpus_pages_document(pages, 1000)
        else:
            run.text_document(pages, 1000)
    inputs["pages1000"] = pages
    renderable = os.path.join(WORK, "pages1000-render.pdf")
    if not os.path.exists(renderable) and os.path.isdir(run.CORPUS):
        run.corpus_pages_document(renderable, 1000, renderable=True)
    if os.path.exists(renderable):
        inputs["pages1000-render"] = renderable
    return inputs


def build():
    args = ["cmake", "-S", ROOT, "-B", BUILD, "-G", "Ninja", "-DCMAKE_BUILD_TYPE=Release",
            "-DTESSALY_BUILD_TESTS=OFF", "-DTESSALY_BUILD_BENCH=ON", "-DTESSALY_BUILD_APP=ON"]
    if shutil.which("ccache"):
        args.append("-DCMAKE_CXX_COMPILER_LAUNCHER=ccache")
    subprocess.run(args, check=True, stdout=subprocess.DEVNULL)
    subprocess.run(["cmake", "--build", BUILD, "--target", "bench_window"], check=True,
                   stdout=subprocess.DEVNULL)
    return os.path.join(BUILD, "bench", "bench_window")


def private_environment(folder, platform, display=None):
    """An environment whose home, XDG folders and temporary folder all lie in `folder`."""
    env = {key: value for key, value in os.environ.items()
           if not key.startswith(("XDG_", "QT_", "DISPLAY", "WAYLAND_"))}
    paths = {"HOME": "home", "XDG_CONFIG_HOME": "config", "XDG_DATA_HOME": "data",
             "XDG_CACHE_HOME": "cache", "XDG_RUNTIME_DIR": "runtime", "TMPDIR": "tmp"}
    for key, name in paths.items():
        path = os.path.join(folder, name)
        os.makedirs(path, mode=0o700, exist_ok=True)
        env[key] = path
    env["QT_QPA_PLATFORM"] = platform
    if display:
        env["DISPLAY"] = display
    return env


class XServer:
    """An Xvfb server of its own on the first free display, for one platform's runs."""

    def __init__(self):
        read, write = os.pipe()
        self.process = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write), "-screen", "0", "1280x1024x24", "-nolisten", "tcp"],
            pass_fds=(write,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write)
        number = b""
        with os.fdopen(read, "rb") as pipe:  # the number arrives when the server is ready
            number = pipe.readline().strip()
        if not number:
            self.stop()
            raise RuntimeError("Xvfb did not start")
        self.display = ":" + number.decode()

    def stop(self):
        self.process.terminate()
        try:
            self.process.wait(timeout=10)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()


def window_run(program, document, env):
    """One run of bench_window: (shown s measured here, shown s by the program,
    preview s) or an error text."""
    start = time.perf_counter()
    process = subprocess.Popen([program, document], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                               env=env, text=True)
    watchdog = threading.Timer(RUN_LIMIT_S, process.kill)
    watchdog.start()
    shown = own_shown = preview = None
    idle_kib = preview_kib = job_kib = None
    try:
        for line in process.stdout:
            fields = line.split()
            if fields[:1] == ["shown"] and shown is None:
                shown = time.perf_counter() - start
                own_shown = float(fields[1]) / 1000 if float(fields[1]) >= 0 else None
            elif fields[:1] == ["preview"]:
                preview = float(fields[1]) / 1000
            elif fields[:1] == ["memory"]:
                idle_kib, preview_kib, job_kib = int(fields[1]), int(fields[2]), int(fields[3])
        errors = process.stderr.read()
        process.wait()
    finally:
        watchdog.cancel()
    if process.returncode != 0 or shown is None or preview is None:
        lines = [line for line in errors.splitlines() if line.startswith("bench_window")]
        return "exit %d: %s" % (process.returncode, lines[-1] if lines else errors.strip()[-200:])
    return shown, own_shown, preview, idle_kib, preview_kib, job_kib


def mutool_run(document, out):
    start = time.perf_counter()
    done = subprocess.run(["mutool", "draw", "-q", "-r", "24", "-o", out, document, "1"],
                          stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    wall = time.perf_counter() - start
    if done.returncode != 0:
        lines = [line for line in done.stderr.splitlines() if line.startswith("error")]
        return "exit %d: %s" % (done.returncode, lines[-1] if lines else "failed")
    return wall


def median(values):
    values = [v for v in values if v is not None]
    return statistics.median(values) if values else None


def measure(program, platform, name, document, runs, folder, display=None):
    """Alternate runs of the window and of mutool; prints and answers the medians."""
    env = private_environment(os.path.join(folder, platform), platform, display)
    out = os.path.join(folder, "mutool.png")
    # One run each that is not counted: both start with the file in the page cache and
    # the window with its settings and application folder made, as on a user's later starts.
    window_run(program, document, env)
    mutool_run(document, out)
    window, mutool, failures = [], [], {}
    for _ in range(runs):
        result = window_run(program, document, env)
        if isinstance(result, str):
            failures["window"] = result
        else:
            window.append(result)
        result = mutool_run(document, out)
        if isinstance(result, str):
            failures["mutool"] = result
        else:
            mutool.append(result)
    record = {"job": "window", "platform": platform, "input": name, "runs": runs,
              "shown_s": median(w[0] for w in window),
              "shown_own_s": median(w[1] for w in window),
              "preview_s": median(w[2] for w in window),
              "mutool_s": median(mutool), "failed": failures or None,
              # Resident memory when idle, 3 s after the preview and 3 s after a 1,000-page
              # job on the window's engine runner (the most kept of the runs).
              "idle_kib": median(w[3] for w in window),
              "after_preview_kib": max((w[4] for w in window if w[4] is not None), default=None),
              "after_job_kib": max((w[5] for w in window if w[5] is not None), default=None)}
    record["ratio"] = (record["preview_s"] / record["mutool_s"]
                       if record["preview_s"] and record["mutool_s"] else None)
    record["shown_within_1s"] = record["shown_s"] is not None and record["shown_s"] <= 1.0
    fmt = lambda v, pattern=".3f": ("%" + pattern) % v if v is not None else "-"
    kept = lambda key: (record[key] - record["idle_kib"]) / 1024 if record[key] and record["idle_kib"] else None
    print("%-10s %-17s %8s %8s %9s %9s %7s %8s %8s %8s  %s" % (
        platform, name, fmt(record["shown_s"]), fmt(record["shown_own_s"]),
        fmt(record["preview_s"]), fmt(record["mutool_s"]), fmt(record["ratio"], ".2f"),
        fmt(record["idle_kib"] and record["idle_kib"] / 1024, ".1f"), fmt(kept("after_preview_kib"), ".1f"),
        fmt(kept("after_job_kib"), ".1f"),
        "; ".join("%s FAILED: %s" % item for item in failures.items())), flush=True)
    return record


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--program", default="", help="a built bench_window")
    parser.add_argument("--input", action="append", default=[], help="a PDF (repeatable)")
    parser.add_argument("--no-xvfb", action="store_true", help="only the offscreen platform")
    opts = parser.parse_args()
    if not shutil.which("mutool"):
        print("window_start.py: mutool is missing (apt-get install mupdf-tools)", file=sys.stderr)
        return 2
    program = os.path.abspath(opts.program) if opts.program else build()
    if opts.input:
        inputs = {os.path.splitext(os.path.basename(p))[0][:17]: os.path.abspath(p) for p in opts.input}
    else:
        inputs = default_inputs()
    runs = max(1, opts.runs)
    platforms = ["offscreen"]
    if not opts.no_xvfb:
        if shutil.which("Xvfb") and shutil.which("xvfb-run"):
            platforms.append("xcb")
        else:
            print("window_start.py: Xvfb is missing (apt-get install xvfb): offscreen only",
                  file=sys.stderr)
    print("%-10s %-17s %8s %8s %9s %9s %7s %8s %8s %8s" % (
        "platform", "input", "shown s", "(own) s", "preview s", "mutool s", "ratio", "idle MiB", "preview+", "job+"))
    records = []
    folder = tempfile.mkdtemp(prefix="tessaly-window-bench-")
    try:
        for platform in platforms:
            server = XServer() if platform == "xcb" else None
            try:
                for name, document in inputs.items():
                    records.append(measure(program, platform, name, document, runs, folder,
                                           server.display if server else None))
            finally:
                if server:
                    server.stop()
    finally:
        shutil.rmtree(folder, ignore_errors=True)
    print("shown: process start to the exposed window (measured here; (own): from the process's\n"
          "start time in /proc/self/stat). preview: the dialog's answer to the painted preview\n"
          "of page 1 at 24 dpi, inside the running window; mutool s: a whole `mutool draw` process.\n"
          "idle MiB: the window's resident memory before the document is chosen; preview+ and job+:\n"
          "what it holds beyond that 3 s after the preview and 3 s after a job on the 1,000-page\n"
          "file (loaded for drawing, every page selected, saved whole) on its engine runner.")
    for record in records:
        print("BENCH " + json.dumps(record, ensure_ascii=False))
    return 0 if all(not r["failed"] or set(r["failed"]) == {"mutool"} for r in records) else 1


if __name__ == "__main__":
    sys.exit(main())
