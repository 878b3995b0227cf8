#!/usr/bin/env python3
"""scripts/run.sh of the source tree, run as a user runs it: in a terminal
of its own (a pseudo-terminal whose session it leads), with no display
(DISPLAY, WAYLAND_DISPLAY and SDL_VIDEODRIVER unset), so that it sets up,
builds (nothing to do: the suite's build is build/), starts its own X
server and runs norvi in sample/.

Cases:
 ctrl_c:  Ctrl+C typed in the terminal once the launcher runs;
 hangup:  the terminal closes once the launcher runs (the script, leading
          the terminal's session, gets SIGHUP);
 term:    SIGTERM to the script alone once the launcher runs.
 Each must end with status 0 after norvi closed in order (Log.txt with
 every component's release lines and "終了します..."), with one line saying
 that the game runs in a virtual X server, no "X connection ... broken",
 the X server out of the terminal's process group while it runs and gone
 at the end.
 check_dies:      Ctrl+C while the packages are checked (a dpkg-query that
                  takes long and dies of it, as the real one does);
 check_ended:     Ctrl+C just as a package check has ended (a dpkg-query
                  whose answer is written and whose end the signal does
                  not change: bash by itself goes on after such a command);
 configure_ended: the same for the build's cmake configure step.
 Each must stop the script there with status 130 (death by SIGINT), norvi
 never started.

The run writes sample/Log.txt, as every run of the script does.
Usage: run_sh.py SOURCE_TREE CASE
"""
import os
import pty
import re
import select
import shutil
import signal
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from time_limits import seconds  # noqa: E402

root = os.path.realpath(sys.argv[1])
case = sys.argv[2]
log_path = os.path.join(root, "sample", "Log.txt")
LAUNCHER_UP = "ターミナルの初期化に成功"
BANNER = "====解放処理======================================================"
END = "---------------------------------\r\nNorviを解放\r\n終了します..."
ANNOUNCE = re.compile(r"^No display: the game runs in a virtual X server \(Xvfb, :(\d+)\); Ctrl\+C closes it\.$",
                      re.M)

# The fake commands of the set-up cases: (command, how it meets Ctrl+C).
FAKES = {"check_dies": ("dpkg-query", "dies"), "check_ended": ("dpkg-query", "ends"),
         "configure_ended": ("cmake", "ends")}
RUNS = ("ctrl_c", "hangup", "term")
if case not in RUNS and case not in FAKES:
    sys.exit(f"unknown case {case}")

work = tempfile.mkdtemp()
output = bytearray()
reading = threading.Event()


def fail(why):
    text = output.decode(errors="replace").replace("\r\n", "\n")
    log = open(log_path, "rb").read().decode("cp932", "replace") if os.path.exists(log_path) else "(none)"
    shutil.rmtree(work, ignore_errors=True)
    sys.exit(f"{case}: {why}\n---- terminal:\n{text}\n---- Log.txt:\n{log}")


def wait_until(limit, done):
    end = time.monotonic() + seconds(limit)
    while not done():
        if time.monotonic() > end:
            return False
        time.sleep(0.1)
    return True


def logged(text):
    try:
        return text in open(log_path, "rb").read().decode("cp932", "replace")
    except FileNotFoundError:
        return False


def fake_command(name, how):
    """A directory holding the command `name`. On its first call it marks
    "ready" and then either takes long until Ctrl+C ends it ("dies"), or
    has run the real command first, and on Ctrl+C ends normally with the
    real one's status ("ends"). Later calls are the real command's."""
    real = shutil.which(name)
    bin_dir = os.path.join(work, "bin")
    os.makedirs(bin_dir)
    ready, got = os.path.join(work, "ready"), os.path.join(work, "got")
    if how == "dies":
        body = f': > "{ready}"\nexec sleep {seconds(600)}\n'
    else:
        body = (f'"{real}" "$@"\nstatus=$?\ntrap \': > "{got}"\' INT\n: > "{ready}"\n'
                f'n=0\nwhile [ ! -e "{got}" ] && [ $n -lt {seconds(600) * 10} ]; do sleep 0.1; n=$((n + 1)); done\n'
                "exit $status\n")
    path = os.path.join(bin_dir, name)
    with open(path, "w") as f:
        f.write(f'#!/bin/sh\nif [ -e "{ready}" ]; then exec "{real}" "$@"; fi\n' + body)
    os.chmod(path, 0o755)
    return bin_dir, ready


env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY", "SDL_VIDEODRIVER")}
env.update(SDL_AUDIODRIVER="dummy", TERM="dumb")
if case in FAKES:
    bin_dir, ready = fake_command(*FAKES[case])
    env["PATH"] = bin_dir + os.pathsep + env["PATH"]
if os.path.exists(log_path):
    os.remove(log_path)

pid, terminal = pty.fork()
if pid == 0:
    os.execve("/bin/bash", ["bash", os.path.join(root, "scripts", "run.sh")], env)


def read_terminal():
    while reading.is_set():
        if not select.select([terminal], [], [], 0.1)[0]:
            continue
        try:
            chunk = os.read(terminal, 4096)
        except OSError:
            return
        if not chunk:
            return
        output.extend(chunk)


reading.set()
reader = threading.Thread(target=read_terminal, daemon=True)
reader.start()


status = None


def ended():
    """Whether the script has ended; its status (as a shell gives it) is
    then kept in `status`."""
    global status
    if status is None:
        done, raw = os.waitpid(pid, os.WNOHANG)
        if done == pid:
            code = os.waitstatus_to_exitcode(raw)
            status = 128 - code if code < 0 else code
    return status is not None


def reap(limit):
    return wait_until(limit, ended)


def children(name):
    """The script's child processes called `name`."""
    found = []
    for entry in filter(str.isdigit, os.listdir("/proc")):
        try:
            with open(f"/proc/{entry}/stat") as f:
                stat = f.read()
        except (OSError, ValueError):
            continue
        comm = stat[stat.index("(") + 1:stat.rindex(")")]
        ppid = int(stat[stat.rindex(")") + 2:].split()[1])
        if comm == name and ppid == pid:
            found.append(int(entry))
    return found


def stop_script(why):
    # SIGTERM first: the script then stops its X server.
    for sig in (signal.SIGTERM, signal.SIGKILL):
        try:
            os.killpg(pid, sig)
        except ProcessLookupError:
            break
        if reap(60):
            break
    fail(why)


if case in FAKES:
    command = FAKES[case][0]
    if not wait_until(600, lambda: os.path.exists(ready) or ended()):
        stop_script(f"{command} was never called")
    if not os.path.exists(ready):
        fail(f"the script ended before {command} was called")
    os.write(terminal, b"\x03")
    # Carrying on would start norvi, whose log then appears.
    if not wait_until(300, lambda: ended() or os.path.exists(log_path)):
        stop_script("the script neither ended nor went on after Ctrl+C")
    if os.path.exists(log_path):
        stop_script(f"the script went on after Ctrl+C at {command}: norvi started")
    reap(60)
    reading.clear()
    reader.join()
    if status != 130:
        fail(f"status {status}, expected 130")
    if ANNOUNCE.search(output.decode(errors="replace").replace("\r\n", "\n")):
        fail("the X server was started")
    print(f"{case}: Ctrl+C stopped the script at {command}")
    shutil.rmtree(work, ignore_errors=True)
    sys.exit(0)

if not wait_until(600, lambda: logged(LAUNCHER_UP) or ended()):
    stop_script("the launcher never started")
if not logged(LAUNCHER_UP):
    fail("the script ended before the launcher started")
announced = ANNOUNCE.findall(output.decode(errors="replace").replace("\r\n", "\n"))
if len(announced) != 1:
    stop_script("not one line saying the game runs in a virtual X server")
servers = children("Xvfb")
if len(servers) != 1:
    stop_script(f"not one X server started by the script: {servers}")
xvfb = servers[0]
if os.getpgid(xvfb) == os.tcgetpgrp(terminal):
    stop_script("the X server is in the terminal's process group")

if case == "ctrl_c":
    os.write(terminal, b"\x03")
elif case == "hangup":
    reading.clear()
    reader.join()
    os.close(terminal)
else:
    os.kill(pid, signal.SIGTERM)
if not reap(300):
    stop_script("the script was still running long after the signal")
reading.clear()
reader.join()

problems = []
if status != 0:
    problems.append(f"status {status}, expected 0")
log = open(log_path, "rb").read().decode("cp932")
# In order from the launcher on: the main loop's end and every component's
# release lines (the thread manager's first), not the short shutdown of a
# program that gave its main thread up.
at = 0
for line in (LAUNCHER_UP, BANNER, "[Thread]", "メインループを終了", "スレッドを解放", "[Sound]", "[Texture]",
             "[Input]", "[Audio]", "[Graphic]"):
    found = log.find(line + "\r\n", at)
    if found < 0:
        problems.append(f"no {line!r} in order in the log")
        break
    at = found + len(line)
if not log.endswith(END):
    problems.append("the log does not end with the last lines of shutdown")
if re.search(r"X connection to \S+ broken", output.decode(errors="replace")):
    problems.append("the X server went before norvi")
# Gone, not only a zombie nobody reaps.
if not wait_until(10, lambda: not os.path.exists(f"/proc/{xvfb}")):
    os.kill(xvfb, signal.SIGTERM)
    problems.append("the X server was left running")
if problems:
    fail("; ".join(problems))
print(f"{case}: norvi closed in order, X server {xvfb} stopped after it")
shutil.rmtree(work, ignore_errors=True)
