#!/usr/bin/env python3
"""Runs the shipped program twice per case in a small game folder and
checks "save.dat" and what lies beside it, byte for byte, before and after
each run.

The launcher starts the one game, "Saver", in its first turn and ends the
program once the game is back. The game logs the bytes "Load" gives it,
saves them with one more piece ("run" and a line feed), and leaves; the
game exit writes "save.dat". The cases:

  - a damaged file (another archive library version, a truncated file) is
    kept aside as "save.dat.unreadable-N" before the first write over it,
    never over an earlier copy, with one log line naming it;
  - a symbolic link named "save.dat" is written through: its target gets
    the new bytes and the link stays;
  - in a folder the user may not write in (run as a user without write
    permission there, also when the tests run as root), the file is
    rewritten in place, after a copy of it in the user's state folder
    ($XDG_STATE_HOME, one of the run's own) that is gone once the rewrite
    has gone through; without a state folder to write in, or with a
    damaged file that cannot be kept, it is not written over;
  - a file the user may not read (mode 000, another owner) in a folder the
    user may write in is kept aside and a new one written; a read-only file
    that was read stays as it is;
  - a game that saves more than one game's bound is refused with a log
    line, and the file and what "Load" gives stay as they were.

Usage: run_norvi_save.py BINARY
"""
import os
import shutil
import stat
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from game_folder import main_scene, norvi_env, read_log, write_game_folder  # noqa: E402
from time_limits import seconds  # noqa: E402

SKIP = 77  # the CTest skip code

NOBODY = 65534
GAME_BOUND = 32 << 20

binary = os.path.realpath(sys.argv[1])


def u32(v):
    return v.to_bytes(4, "little")


def archive(entries):
    """The archive of a map given as (name, cleared, bytes) in key order,
    as the 32-bit program with boost's archive library version 5 wrote it."""
    s = u32(22) + b"serialization::archive" + b"\x05" + b"\x04\x04\x04\x08" + u32(1)
    s += b"\0\0" + u32(len(entries)) + u32(0)
    for i, (name, cleared, data) in enumerate(entries):
        if i == 0:
            s += b"\0\0"
        s += u32(len(name)) + name
        if i == 0:
            s += b"\0\0"
        s += bytes([cleared]) + u32(len(data)) + u32(0) + data
    return s


def disk(data, cleared=1):
    """The file as it stands on disk: 0x0A stored as 0x0D 0x0A."""
    return archive([(b"Saver", cleared, data)]).replace(b"\n", b"\r\n")


OLD = disk(b"old\n")
VERSION_17 = OLD[:26] + b"\x11" + OLD[27:]
TRUNCATED = OLD[:45]

MAIN = """
class lib::Launcher{
    _turns: 0;
    reinitialize(){}
    Update{
        _turns++;
        if(_turns == 1){ Start("Saver"); }
        if(_turns == 3){ Exit(); }
    }
    Draw{}
    Release{}
}""" + main_scene("lib::Launcher()")

# The game: %s is how it fills the stream "ms" it saves from "text", the
# bytes "Load" gave.
GAME = """
class SaverScene{
    Update{
        saved: Load();
        text: saved ? saved.get_s_all() : "";
        WriteLog("loaded [%%s]\\n"(text));
        ms: MemoryStream();
        %s
        Save(ms, true);
        Exit();
    }
    Draw{}
    Release{}
}
Scene.SetScene(1, SaverScene());
Scene.SetTargetScene(1);
"""
APPEND = GAME % 'ms.put_s(text ~ "run\\n");'
# One byte past one game's bound.
TOO_BIG = GAME % 's: "x"; 25.times{ s ~= s; } ms.put_s(s); ms.put_s("y");'


def make_folder(path, game):
    write_game_folder(path, {
        "Data/Main.xtal": MAIN,
        "Data/Scripts/Saver.xtal": game,
        "GameInfos/Saver.xtal": 'filelocal::Title: "Saver";\nfilelocal::Author: "tests";\n',
    })


def write(path, data):
    with open(path, "wb") as f:
        f.write(data)


def state_of(folder):
    """Every entry of the folder and its sub-folders but the run log:
    bytes for a file, ("link", target) for a link, "dir" for a folder."""
    out = {}
    for root, dirs, files in os.walk(folder):
        for name in dirs + files:
            full = os.path.join(root, name)
            rel = os.path.relpath(full, folder)
            if rel == "Log.txt" or rel.startswith("Data") or rel.startswith("GameInfos"):
                continue
            if os.path.islink(full):
                out[rel] = ("link", os.readlink(full))
            elif os.path.isdir(full):
                out[rel] = "dir"
            else:
                out[rel] = read_any(full)
    return out


def read_any(path):
    """A file's bytes, also when its mode keeps its owner out."""
    mode = os.stat(path).st_mode
    try:
        with open(path, "rb") as f:
            return f.read()
    except PermissionError:
        os.chmod(path, mode | stat.S_IRUSR)
        try:
            with open(path, "rb") as f:
                return f.read()
        finally:
            os.chmod(path, mode)


def show(value):
    if isinstance(value, bytes) and len(value) > 200:
        return f"{len(value)} bytes {value[:80]!r}..."
    return repr(value)


# Each case: its game, the folder's save state before the first run, and
# for each of the two runs the state afterwards and the log lines it must
# (and must not) hold. "read_only": the folder is one the running user may
# not write in; "save_mode": save.dat's mode, for a user who does not own
# it; "no_state": the user may not write in the state folder. A case with
# any of them runs as a user without those rights (see Runner).
KEPT = '読み込めなかったセーブデータを"%s"として残しました'
CASES = [
    {
        "what": "a file of another library version is kept aside",
        "game": APPEND,
        "before": {"save.dat": VERSION_17},
        "runs": [
            ({"save.dat.unreadable-1": VERSION_17, "save.dat": disk(b"run\n")},
             ["セーブデータのdeserializeに失敗(unsupported library version)", "loaded []",
              KEPT % "save.dat.unreadable-1"], []),
            ({"save.dat.unreadable-1": VERSION_17, "save.dat": disk(b"run\nrun\n")},
             ["セーブデータのdeserializeに成功", "loaded [run\r\n]"], ["unreadable"]),
        ],
    },
    {
        "what": "a truncated file is kept beside an earlier copy",
        "game": APPEND,
        "before": {"save.dat.unreadable-1": b"earlier", "save.dat": TRUNCATED},
        "runs": [
            ({"save.dat.unreadable-1": b"earlier", "save.dat.unreadable-2": TRUNCATED,
              "save.dat": disk(b"run\n")},
             ["セーブデータのdeserializeに失敗(count exceeds the data)", KEPT % "save.dat.unreadable-2"],
             [KEPT % "save.dat.unreadable-1"]),
            ({"save.dat.unreadable-1": b"earlier", "save.dat.unreadable-2": TRUNCATED,
              "save.dat": disk(b"run\nrun\n")},
             ["loaded [run\r\n]"], ["unreadable"]),
        ],
    },
    {
        "what": "a symbolic link is written through",
        "game": APPEND,
        "before": {"saves": "dir", "saves/real.dat": disk(b"run\n"), "save.dat": ("link", "saves/real.dat")},
        "runs": [
            ({"saves": "dir", "saves/real.dat": disk(b"run\nrun\n"), "save.dat": ("link", "saves/real.dat")},
             ["loaded [run\r\n]"], ["書き込みに失敗"]),
            ({"saves": "dir", "saves/real.dat": disk(b"run\nrun\nrun\n"), "save.dat": ("link", "saves/real.dat")},
             ["loaded [run\r\nrun\r\n]"], ["書き込みに失敗"]),
        ],
    },
    {
        "what": "a folder the user may not write in: the file is rewritten in place",
        "game": APPEND,
        "read_only": True,
        "before": {"save.dat": disk(b"run\n")},
        "runs": [
            ({"save.dat": disk(b"run\nrun\n")}, ["loaded [run\r\n]"], ["書き込みに失敗"]),
            ({"save.dat": disk(b"run\nrun\nrun\n")}, ["loaded [run\r\nrun\r\n]"], ["書き込みに失敗"]),
        ],
    },
    {
        "what": "a folder the user may not write in: a damaged file that cannot be kept is not written over",
        "game": APPEND,
        "read_only": True,
        "before": {"save.dat": VERSION_17},
        "runs": [
            ({"save.dat": VERSION_17},
             ['セーブデータの書き込みに失敗(読み込めなかった"save.dat"を残せません: Permission denied)'], []),
            ({"save.dat": VERSION_17},
             ['セーブデータの書き込みに失敗(読み込めなかった"save.dat"を残せません: Permission denied)'], []),
        ],
    },
    {
        "what": "a folder the user may not write in and no state folder to write in: not written over",
        "game": APPEND,
        "read_only": True,
        "no_state": True,
        "before": {"save.dat": disk(b"run\n")},
        "runs": [
            ({"save.dat": disk(b"run\n")},
             ["loaded [run\r\n]", "セーブデータの書き込みに失敗(一時ファイル: Permission denied / 上書き前の控え: "
              "Permission denied)"], []),
            ({"save.dat": disk(b"run\n")}, ["loaded [run\r\n]"], []),
        ],
    },
    {
        "what": "a file the user may not read, in a folder the user may write in, is kept aside",
        "game": APPEND,
        "save_mode": 0o000,
        "before": {"save.dat": OLD},
        "runs": [
            ({"save.dat.unreadable-1": OLD, "save.dat": disk(b"run\n")},
             ["セーブデータを開くことができませんでした", "loaded []", KEPT % "save.dat.unreadable-1"],
             ["書き込みに失敗"]),
            ({"save.dat.unreadable-1": OLD, "save.dat": disk(b"run\nrun\n")},
             ["セーブデータのdeserializeに成功", "loaded [run\r\n]"], ["書き込みに失敗", "unreadable"]),
        ],
    },
    {
        "what": "a read-only file that was read stays as the player protected it",
        "game": APPEND,
        "save_mode": 0o444,
        "before": {"save.dat": OLD},
        "runs": [
            ({"save.dat": OLD}, ["loaded [old\r\n]", "セーブデータの書き込みに失敗(Permission denied)"], ["unreadable"]),
            ({"save.dat": OLD}, ["loaded [old\r\n]", "セーブデータの書き込みに失敗(Permission denied)"], ["unreadable"]),
        ],
    },
    {
        "what": "a game that saves past its bound is refused",
        "game": TOO_BIG,
        "before": {"save.dat": disk(b"run\n", cleared=0)},
        "runs": [
            ({"save.dat": disk(b"run\n", cleared=0)},
             ["loaded [run\r\n]", "#Save : 保存するデータが大きすぎます(%d バイト、上限 %d バイト)" % (GAME_BOUND + 1, GAME_BOUND)],
             []),
            ({"save.dat": disk(b"run\n", cleared=0)},
             ["loaded [run\r\n]", "#Save : 保存するデータが大きすぎます("], []),
        ],
    },
]


class Runner:
    """Runs the program as the current user, or, for a case that needs a
    user without some rights, as such a user: "nobody" when the tests run
    as root (root may write and read anywhere)."""

    def __init__(self, base):
        self.root = os.geteuid() == 0
        self.program = binary
        os.chmod(base, 0o755)
        if self.root:
            # Copied where the unprivileged user may run it.
            self.program = os.path.join(base, "program")
            shutil.copy2(binary, self.program)
            os.chmod(self.program, 0o755)

    def drop(self):
        if self.root:
            return ["setpriv", f"--reuid={NOBODY}", f"--regid={NOBODY}", "--clear-groups"]
        return []

    def as_user(self, command):
        return subprocess.run(self.drop() + command, stdout=subprocess.DEVNULL,
                              stderr=subprocess.DEVNULL).returncode == 0

    def give(self, path):
        """The user gets `path` as their own."""
        if self.root:
            os.chown(path, NOBODY, NOBODY)

    def prepare(self, folder, state, case):
        """Arranges the folder and the state folder for the case: the run
        log and the state folder are the user's, save.dat the user's unless
        it has a mode of its own (then it is another's, or for a user other
        than root their own with that mode), the folder writable for the
        user unless read_only. False when the user cannot be had, or still
        has rights the case takes away."""
        if self.root and shutil.which("setpriv") is None:
            return False
        save = os.path.join(folder, "save.dat")
        mode = case.get("save_mode")
        self.give(os.path.join(folder, "Log.txt"))
        if mode is None and not os.path.islink(save):
            self.give(save)
        if not case.get("no_state"):
            self.give(state)
        for root, dirs, files in os.walk(os.path.join(folder, "Data")):
            os.chmod(root, 0o755)
        if case.get("read_only"):
            if not self.root:
                os.chmod(folder, 0o555)
        else:
            self.give(folder)
        if case.get("no_state") and not self.root:
            os.chmod(state, 0o555)
        if mode is not None:
            os.chmod(save, mode)
        # The rights the case takes away are gone.
        if case.get("read_only") and self.as_user(["touch", os.path.join(folder, "probe")]):
            return False
        if case.get("no_state") and self.as_user(["mkdir", os.path.join(state, "probe")]):
            return False
        if mode is not None and not mode & 0o444 and self.as_user(["head", "-c", "1", save]):
            return False
        if mode is not None and not mode & 0o222 and self.as_user(["sh", "-c", ": >> " + save]):
            return False
        return True

    def run(self, folder, state, unprivileged, stderr_path):
        env = norvi_env(XDG_STATE_HOME=state)
        command = (self.drop() if unprivileged else []) + [self.program]
        with open(stderr_path, "wb") as err:
            return subprocess.run(command, cwd=folder, env=env, stderr=err, timeout=seconds(600)).returncode


def files_under(path):
    return [os.path.join(root, name) for root, dirs, files in os.walk(path) for name in files]


def main():
    base = tempfile.mkdtemp(prefix="norvi-save-")
    failures = []
    skipped = []
    try:
        runner = Runner(base)
        for n, case in enumerate(CASES):
            what = case["what"]
            folder = os.path.join(base, f"case{n}")
            os.mkdir(folder)
            make_folder(folder, case["game"])
            for name, value in case["before"].items():
                full = os.path.join(folder, name)
                if value == "dir":
                    os.mkdir(full)
                elif isinstance(value, tuple):
                    os.symlink(value[1], full)
                else:
                    write(full, value)
            write(os.path.join(folder, "Log.txt"), b"")
            state = os.path.join(base, f"state{n}")
            os.mkdir(state)
            unprivileged = any(key in case for key in ("read_only", "save_mode", "no_state"))
            if unprivileged and not runner.prepare(folder, state, case):
                skipped.append(what)
                continue
            read_only = case.get("read_only", False)
            inode = os.stat(os.path.join(folder, "save.dat")).st_ino
            if state_of(folder) != case["before"]:
                failures.append(f"{what}: could not prepare the folder: {state_of(folder)}")
                continue
            for run, (after, wanted, unwanted) in enumerate(case["runs"], 1):
                stderr_path = os.path.join(base, f"stderr{n}-{run}.txt")
                status = runner.run(folder, state, unprivileged, stderr_path)
                log = read_log(folder)
                problems = []
                if status != 0:
                    problems.append(f"exit code {status}: {open(stderr_path, 'rb').read()[-2000:]!r}")
                found = state_of(folder)
                for name in sorted(set(found) | set(after)):
                    if found.get(name) != after.get(name):
                        problems.append(f"{name}: {show(found.get(name))}, expected {show(after.get(name))}")
                for line in wanted:
                    if line not in log:
                        problems.append(f"log lacks {line!r}")
                for line in unwanted:
                    if line in log:
                        problems.append(f"log holds {line!r}")
                if log.count("として残しました") > 1:
                    problems.append("more than one kept-copy line")
                if read_only and os.stat(os.path.join(folder, "save.dat")).st_ino != inode:
                    problems.append("save.dat was replaced, not rewritten in place")
                # The copy made for a rewrite in place goes once it is done.
                if files_under(state):
                    problems.append(f"left in the state folder: {files_under(state)}")
                if problems:
                    failures.append(f"{what}, run {run}:\n  " + "\n  ".join(problems) + "\n---- log:\n" + log)
            if read_only and not runner.root:
                os.chmod(folder, 0o755)
    finally:
        for root, dirs, files in os.walk(base):
            os.chmod(root, 0o755)
            for name in files:
                if not os.path.islink(os.path.join(root, name)):
                    os.chmod(os.path.join(root, name), 0o644)
        shutil.rmtree(base, ignore_errors=True)
    for what in skipped:
        print(f"SKIPPED: {what}: no user without the rights the case takes away can be had here "
              "(running as root without setpriv, or the user keeps them)", file=sys.stderr)
    if failures:
        print("\n\n".join(failures), file=sys.stderr)
        return 1
    if skipped:
        return SKIP
    print("norvi: save.dat as expected on disk before and after two runs in every case")
    return 0


if __name__ == "__main__":
    sys.exit(main())
