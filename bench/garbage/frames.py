# Runs one program and notes when its marks appear: follows MARKFILE about
# every half millisecond for new lines "mark: N" and records, for each, the
# time since the start and the program's CPU time so far (all its threads,
# from /proc). Prints one line per mark, "mark N WALL_MS CPU_MS", then
# "exit WALL_MS CPU_MS MAXRSS_KB" (CPU and peak memory from the exit
# status), then what the program printed. A program that fails, or writes
# an error line ("#" at a line start) into MARKFILE, makes it fail.
# Usage: frames.py MARKFILE CMD...   (run in the program's folder)
import os
import re
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from timed_run import cpu_ms, printed, start  # noqa: E402

marks_path, cmd = sys.argv[1], sys.argv[2:]
pid, output, started = start(cmd)
lines, text, offset, pending = [], "", 0, ""
while True:
    reaped, status, usage = os.wait4(pid, os.WNOHANG)
    now = time.monotonic()
    try:
        with open(marks_path, "rb") as f:
            f.seek(offset)
            chunk = f.read()
    except OSError:
        chunk = b""
    if chunk:
        offset += len(chunk)
        pending += chunk.decode("latin-1")
        done, _, pending = pending.rpartition("\n")
        if done:
            text += done + "\n"
            cpu = cpu_ms(pid)
            for m in re.findall(r"^mark: (\d+)", done, re.M):
                lines.append(f"mark {m} {(now - started) * 1000:.2f} {cpu:.0f}")
    if reaped:
        break
    time.sleep(0.0005)
text += pending
out = printed(cmd, status, output, text)
print("\n".join(lines))
print(f"exit {(now - started) * 1000:.2f} {(usage.ru_utime + usage.ru_stime) * 1000:.0f} {usage.ru_maxrss}")
print(out, end="")
