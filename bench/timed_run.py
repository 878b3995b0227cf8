"""What frames.py and stamps.py share: the program started with its output
kept aside, its CPU time so far, and the end of a run."""
import os
import re
import sys
import tempfile
import time

tick = os.sysconf("SC_CLK_TCK")


def cpu_ms(pid):
    """The CPU time of all the process's threads so far, from /proc."""
    try:
        with open(f"/proc/{pid}/stat") as f:
            fields = f.read().rsplit(")", 1)[1].split()
        return (int(fields[11]) + int(fields[12])) * 1000.0 / tick
    except (OSError, IndexError, ValueError):
        return float("nan")


def start(cmd):
    """Starts cmd, its stdout and stderr into a temporary file: (pid, that
    file, the time it started)."""
    output = tempfile.TemporaryFile()
    started = time.monotonic()
    pid = os.posix_spawnp(cmd[0], cmd, os.environ,
                          file_actions=[(os.POSIX_SPAWN_DUP2, output.fileno(), 1),
                                        (os.POSIX_SPAWN_DUP2, output.fileno(), 2)])
    return pid, output, started


def printed(cmd, status, output, marks_text):
    """What the ended program printed. A program that failed, or wrote an
    error line ("#" at a line start) into its mark file, makes the run fail."""
    output.seek(0)
    text = output.read().decode("utf-8", "replace")
    code = os.waitstatus_to_exitcode(status)
    if code != 0 or re.search(r"^#", marks_text, re.M):
        sys.stderr.write(f"failed ({code}): {' '.join(cmd)}\n{text}\n")
        sys.stderr.write("".join(l + "\n" for l in marks_text.splitlines() if l.startswith("#")))
        sys.exit(1)
    return text
