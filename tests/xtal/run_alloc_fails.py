#!/usr/bin/env python3
"""Runs one test script in the debug runner's test mode with every n-th heap
allocation refused for good (--alloc-fails n), for a range of n: memory
then runs out at ever other points of the language and the library. Each
run must end in order, whatever its tests make of the errors: status 0 or
1, no signal, no sanitizer report, no hang; and the out-of-memory error
must have been met (else the run proved nothing).

Usage: run_alloc_fails.py RUNNER SCRIPT
"""
import os
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from time_limits import seconds  # noqa: E402

runner = os.path.realpath(sys.argv[1])
script = os.path.realpath(sys.argv[2])
os.chdir(os.path.dirname(script))

FIBONACCI = [1, 2, 3, 5, 8, 13, 21, 34, 55, 89, 144, 233, 377, 610]
env = dict(os.environ, ASAN_OPTIONS="detect_leaks=1")
met = 0
for n in FIBONACCI:
    try:
        r = subprocess.run([runner, "--test", "--alloc-fails", str(n), script], env=env,
                           stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=seconds(300))
    except subprocess.TimeoutExpired:
        sys.exit("n=%d: the run did not end" % n)
    out = r.stdout.decode(errors="replace")
    if r.returncode not in (0, 1) or "Sanitizer" in out or "runtime error" in out:
        sys.exit("n=%d: status %d\n%s" % (n, r.returncode, out[-6000:]))
    if "out of memory" in out:
        met += 1
if met == 0:
    sys.exit("memory never ran out")
print("%s: %d runs ended in order, %d met the out-of-memory error" % (os.path.basename(script), len(FIBONACCI), met))
