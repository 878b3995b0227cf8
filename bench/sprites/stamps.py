# Runs one program and notes when its marks appear: polls MARKFILE about
# every half millisecond for lines "mark: N" and, for each new one, records
# the time since the start and the program's CPU time so far (all its
# threads, from /proc). Prints one line per mark, "mark N WALL_MS CPU_MS",
# then "exit WALL_MS CPU_MS" (CPU from the exit status, exact), then what
# the program printed. A program that fails, or writes an error line ("#"
# at a line start) into MARKFILE, makes it fail.
# Usage: stamps.py MARKFILE CMD...   (run in the program's folder)
import os
import re
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from timed_run import cpu_ms, printed, start  # noqa: E402

marks_path, cmd = sys.argv[1], sys.argv[2:]


def read_marks():
    try:
        with open(marks_path, "rb") as f:
            text = f.read().decode("latin-1")
    except OSError:
        return [], ""
    return re.findall(r"^mark: (\d+)", text, re.M), text


pid, output, started = start(cmd)
seen, lines = [], []
while True:
    reaped, status, usage = os.wait4(pid, os.WNOHANG)
    now = time.monotonic()
    marks, _ = read_marks()
    for m in marks[len(seen):]:
        seen.append(m)
        lines.append(f"mark {m} {(now - started) * 1000:.2f} {cpu_ms(pid):.0f}")
    if reaped:
        break
    time.sleep(0.0005)
_, text = read_marks()
out = printed(cmd, status, output, text)
print("\n".join(lines))
print(f"exit {(now - started) * 1000:.2f} {(usage.ru_utime + usage.ru_stime) * 1000:.0f}")
print(out, end="")
