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
import tempfile
import time

marks_path, cmd = sys.argv[1], sys.argv[2:]
tick = os.sysconf("SC_CLK_TCK")


def cpu_ms(pid):
    try:
        with open(f"/proc/{pid}/stat") as f:
            fields = f.read().rsplit(")", 1)[1].split()
        return (int(fields[11]) + int(fields[12])) * 1000.0 / tick
    except (OSError, IndexError, ValueError):
        return float("nan")


def read_marks():
    try:
        with open(marks_path, "rb") as f:
            text = f.read().decode("latin-1")
    except OSError:
        return [], ""
    return re.findall(r"^mark: (\d+)", text, re.M), text


output = tempfile.TemporaryFile()
start = time.monotonic()
pid = os.posix_spawnp(cmd[0], cmd, os.environ,
                      file_actions=[(os.POSIX_SPAWN_DUP2, output.fileno(), 1),
                                    (os.POSIX_SPAWN_DUP2, output.fileno(), 2)])
seen, lines = [], []
while True:
    reaped, status, usage = os.wait4(pid, os.WNOHANG)
    now = time.monotonic()
    marks, _ = read_marks()
    for m in marks[len(seen):]:
        seen.append(m)
        lines.append(f"mark {m} {(now - start) * 1000:.2f} {cpu_ms(pid):.0f}")
    if reaped:
        break
    time.sleep(0.0005)
output.seek(0)
printed = output.read().decode("utf-8", "replace")
_, text = read_marks()
code = os.waitstatus_to_exitcode(status)
if code != 0 or re.search(r"^#", text, re.M):
    sys.stderr.write(f"failed ({code}): {' '.join(cmd)}\n{printed}\n")
    sys.stderr.write("".join(l + "\n" for l in text.splitlines() if l.startswith("#")))
    sys.exit(1)
print("\n".join(lines))
print(f"exit {(now - start) * 1000:.2f} {(usage.ru_utime + usage.ru_stime) * 1000:.0f}")
print(printed, end="")
