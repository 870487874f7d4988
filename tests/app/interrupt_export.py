"""Runs `menvara-cli export ...` with standard error on a pseudo-terminal and
standard output to a file; once the progress line shows the item count, sends
Ctrl-C (SIGINT) to the program. Writes what the terminal showed to ERR_FILE and
exits with the program's exit status (124 when it did not end within a minute).

usage: interrupt_export.py OUT_FILE ERR_FILE PROGRAM ARGS...
"""
import os
import select
import signal
import subprocess
import sys
import time

out_path, err_path, program = sys.argv[1:4]
master, slave = os.openpty()
with open(out_path, "wb") as out:
    child = subprocess.Popen([program] + sys.argv[4:], stdout=out, stderr=slave)
os.close(slave)
seen, interrupted, deadline = b"", False, time.monotonic() + 60
while time.monotonic() < deadline:
    ready, _, _ = select.select([master], [], [], 0.1)
    if ready:
        try:
            chunk = os.read(master, 65536)
        except OSError:
            chunk = b""
        if not chunk:
            break
        seen += chunk
    if not interrupted and b"Overall: Items [ " in seen:
        child.send_signal(signal.SIGINT)
        interrupted = True
    if child.poll() is not None and not ready:
        break
try:
    # The terminal closes when the program ends; wait for its exit status.
    code = child.wait(timeout=max(1.0, deadline - time.monotonic()))
except subprocess.TimeoutExpired:
    child.kill()
    code = 124
open(err_path, "wb").write(seen)
sys.exit(code if code >= 0 else 128 - code)
