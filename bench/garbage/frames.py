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


output = tempfile.TemporaryFile()
start = time.monotonic()
pid = os.posix_spawnp(cmd[0], cmd, os.environ,
                      file_actions=[(os.POSIX_SPAWN_DUP2, output.fileno(), 1),
                                    (os.POSIX_SPAWN_DUP2, output.fileno(), 2)])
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
                lines.append(f"mark {m} {(now - start) * 1000:.2f} {cpu:.0f}")
    if reaped:
        break
    time.sleep(0.0005)
output.seek(0)
printed = output.read().decode("utf-8", "replace")
text += pending
code = os.waitstatus_to_exitcode(status)
if code != 0 or re.search(r"^#", text, re.M):
    sys.stderr.write(f"failed ({code}): {' '.join(cmd)}\n{printed}\n")
    sys.stderr.write("".join(l + "\n" for l in text.splitlines() if l.startswith("#")))
    sys.exit(1)
print("\n".join(lines))
print(f"exit {(now - start) * 1000:.2f} {(usage.ru_utime + usage.ru_stime) * 1000:.0f} {usage.ru_maxrss}")
print(printed, end="")
