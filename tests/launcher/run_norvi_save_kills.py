#!/usr/bin/env python3
"""Kills the shipped program with SIGKILL at random moments while it saves,
in a folder the user may not write in (so "save.dat" is rewritten in
place), and checks that every next start reads either the save before the
cut-short write or the one it was writing, whole.

The launcher starts the one game, "Saver", every time it is back; the game
logs the save it got from "Load" (its number and whether its bytes are
whole), then saves the next one and leaves, so that the game exit writes
"save.dat". Save number n is its number in 8 digits and then 16 MiB of one
letter for an odd n, 1 MiB for an even one. Most kills come a random moment
(up to 120 ms) after a rewrite has begun, the others at any moment.

When a run has logged "saving m", save m-1 had been written whole, so the
next start must read m-1 or m. The state folder ($XDG_STATE_HOME, the run's
own) holds the copy made before each rewrite in place; a copy found there
after a kill shows that the kill cut a rewrite short, and at least one must.

Usage: run_norvi_save_kills.py BINARY
"""
import os
import random
import re
import shutil
import signal
import stat
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from game_folder import main_scene, norvi_env, read_log, write_game_folder  # noqa: E402
from time_limits import seconds  # noqa: E402

SKIP = 77  # the CTest skip code
NOBODY = 65534
KILLS = 20

binary = os.path.realpath(sys.argv[1])


def u32(v):
    return v.to_bytes(4, "little")


def disk(data):
    """save.dat holding the one game "Saver", cleared, with `data`, as it
    stands on disk (0x0A stored as 0x0D 0x0A)."""
    s = u32(22) + b"serialization::archive" + b"\x05" + b"\x04\x04\x04\x08" + u32(1)
    s += b"\0\0" + u32(1) + u32(0) + b"\0\0" + u32(5) + b"Saver" + b"\0\0"
    s += b"\x01" + u32(len(data)) + u32(0) + data
    return s.replace(b"\n", b"\r\n")


MAIN = """
class lib::Launcher{
    reinitialize(){}
    Update{ Start("Saver"); }
    Draw{}
    Release{}
}""" + main_scene("lib::Launcher()")

GAME = """
LETTERS: ["a", "b", "c", "d", "e", "f", "g", "h"];
fun body(n){
    s: LETTERS[n % 8];
    (n % 2 == 1 ? 24 : 20).times{ s ~= s; }
    return s;
}
class SaverScene{
    Update{
        saved: Load();
        n: 0;
        if(saved){
            n = saved.get_s(8).to_i;
            WriteLog("loaded %d %s\\n"(n, saved.get_s_all() == body(n) ? "whole" : "MIXED"));
        }else{
            WriteLog("loaded nothing\\n");
        }
        WriteLog("saving %d\\n"(n + 1));
        ms: MemoryStream();
        ms.put_s("%08d"(n + 1));
        ms.put_s(body(n + 1));
        Save(ms, true);
        Exit();
    }
    Draw{}
    Release{}
}
Scene.SetScene(1, SaverScene());
Scene.SetTargetScene(1);
"""


def make_folder(path):
    write_game_folder(path, {
        "Data/Main.xtal": MAIN,
        "Data/Scripts/Saver.xtal": GAME,
        "GameInfos/Saver.xtal": 'filelocal::Title: "Saver";\n',
    })
    with open(os.path.join(path, "save.dat"), "wb") as f:
        f.write(disk(b"00000000" + b"a" * (1 << 20)))
    open(os.path.join(path, "Log.txt"), "wb").close()


def main():
    root = os.geteuid() == 0
    if root and shutil.which("setpriv") is None:
        print("SKIPPED: running as root without setpriv: no user without write permission "
              "in the folder", file=sys.stderr)
        return SKIP
    base = tempfile.mkdtemp(prefix="norvi-kills-")
    os.chmod(base, 0o755)
    folder = os.path.join(base, "game")
    state = os.path.join(base, "state")
    os.mkdir(folder)
    os.mkdir(state)
    make_folder(folder)
    program = binary
    drop = []
    if root:
        # The unprivileged user runs a copy, owns the save, the log and the
        # state folder, and may not write in the game folder.
        program = os.path.join(base, "program")
        shutil.copy2(binary, program)
        os.chmod(program, 0o755)
        for path in (os.path.join(folder, "save.dat"), os.path.join(folder, "Log.txt"), state):
            os.chown(path, NOBODY, NOBODY)
        for top, dirs, files in os.walk(folder):
            os.chmod(top, 0o755)
        drop = ["setpriv", f"--reuid={NOBODY}", f"--regid={NOBODY}", "--clear-groups"]
    else:
        os.chmod(folder, 0o555)
    if subprocess.run(drop + ["touch", os.path.join(folder, "probe")],
                      stderr=subprocess.DEVNULL).returncode == 0:
        shutil.rmtree(base, ignore_errors=True)
        print("SKIPPED: the game folder stays writable for the user", file=sys.stderr)
        return SKIP

    env = norvi_env(XDG_STATE_HOME=state)
    rng = random.Random(20261215)
    failures = []
    expected = {0}  # what the next start may read
    cut_short = 0
    try:
        for run in range(KILLS + 1):
            # Emptied here too: the program empties it only once it starts.
            open(os.path.join(folder, "Log.txt"), "wb").close()
            with open(os.path.join(base, "stderr.txt"), "wb") as err:
                process = subprocess.Popen(drop + [program], cwd=folder, env=env, stderr=err)
            # Most kills come a moment after a rewrite of save.dat has
            # begun (its time of change moves), the first one or a later
            # one; every fourth at any moment after a game has run.
            deadline = time.monotonic() + seconds(300)
            save = os.path.join(folder, "save.dat")
            if run % 4 == 3:
                while ("saving " not in read_log(folder) and process.poll() is None
                       and time.monotonic() < deadline):
                    time.sleep(0.01)
                time.sleep(rng.uniform(0, 1.5))
            else:
                for _ in range(rng.randint(1, 3)):
                    changed = os.stat(save).st_mtime_ns
                    while (os.stat(save).st_mtime_ns == changed and process.poll() is None
                           and time.monotonic() < deadline):
                        time.sleep(0.001)
                time.sleep(rng.uniform(0, 0.12))
            process.send_signal(signal.SIGKILL)
            process.wait()
            log = read_log(folder)
            loaded = re.search(r"^loaded (.*)\r$", log, re.M)
            saving = [int(m) for m in re.findall(r"^saving (\d+)\r$", log, re.M)]
            problems = []
            if loaded is None or not saving:
                problems.append("the game never ran")
            elif loaded.group(1) not in (f"{n} whole" for n in expected):
                problems.append(f"start read {loaded.group(1)!r}, expected one of {sorted(expected)}, whole")
            for bad in ("deserializeに失敗", "書き込みに失敗", "MIXED"):
                if bad in log:
                    problems.append(f"log holds {bad!r}")
            if problems:
                failures.append(f"start {run}: " + "; ".join(problems) + "\n---- log:\n" + log[-3000:])
                break
            if any(files for top, dirs, files in os.walk(state)):
                cut_short += 1
            expected = {saving[-1] - 1, saving[-1]}
        if not failures and cut_short == 0:
            failures.append(f"none of the {KILLS} kills cut a rewrite in place short")
    finally:
        os.chmod(folder, 0o755)
        shutil.rmtree(base, ignore_errors=True)
    if failures:
        print("\n\n".join(failures), file=sys.stderr)
        return 1
    print(f"norvi: {KILLS} kills during saves, {cut_short} in the middle of a rewrite in place; "
          "every start read the save before or after the cut-short write, whole")
    return 0


if __name__ == "__main__":
    sys.exit(main())
