#!/usr/bin/env python3
"""Runs a command on a pseudo-terminal of a given width, as a user at a terminal would.

    on_terminal.py COLUMNS ANSWERS_FILE -- COMMAND [ARGS...]

Each line of ANSWERS_FILE is typed after the command next asks something (its output
ends in ": "). Prints everything the terminal showed and exits with the command's code.
"""
import fcntl
import os
import pty
import select
import struct
import sys
import termios
import time

columns = int(sys.argv[1])
with open(sys.argv[2]) as f:
    answers = f.read().splitlines()
command = sys.argv[sys.argv.index("--") + 1:]

pid, fd = pty.fork()
if pid == 0:
    os.execvp(command[0], command)

fcntl.ioctl(fd, termios.TIOCSWINSZ, struct.pack("HHHH", 24, columns, 0, 0))
shown = b""
asked = 0
deadline = time.monotonic() + 60
while time.monotonic() < deadline:
    ready, _, _ = select.select([fd], [], [], 0.2)
    if ready:
        try:
            chunk = os.read(fd, 4096)
        except OSError:
            break
        if not chunk:
            break
        shown += chunk
        # A question was asked: answer it once per question.
        if shown.rstrip(b" ").endswith(b":") and shown.count(b": ") > asked and asked < len(answers):
            if shown.endswith(b": "):
                os.write(fd, answers[asked].encode() + b"\n")
                asked += 1
_, status = os.waitpid(pid, 0)
sys.stdout.buffer.write(shown)
sys.exit(os.waitstatus_to_exitcode(status))
