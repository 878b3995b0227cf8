#!/usr/bin/env python3
"""Runs the shipped program once per kind of unusual file (a FIFO, a
folder, a device, a damaged file) standing where every reader expects a
file: textures and an alpha companion, waves, Ogg music, an archive, a
replay, data files, a script, a token file, a font, "Data/Init2.xtal", an
info script and "save.dat", and where two writers (replays, data files)
write one.

Every run must end by itself (nothing may wait in open or read), with the
reader's own failure line in the run log, and what must survive does: a
slot a failed load left free takes the next load, a stream "LoadFile"
could not fill keeps its bytes, a FIFO, folder or device keeps what it is.

The launcher scene's script "Data/Main.xtal" makes every call while it
loads, each between two marker lines, and ends the program in its first
frame.

Usage: run_norvi_unusual_files.py BINARY
"""
import os
import shutil
import stat
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from game_folder import ending_main  # noqa: E402
from time_limits import seconds  # noqa: E402

binary = os.path.realpath(sys.argv[1])
sample = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "sample")

GARBAGE = bytes(range(256)) * 2  # no format any reader knows
# A script of garbage would compile: its first zero byte ends the text.
BROKEN_SCRIPT = b"this is ) not Xtal (\n"


def make_fifo(path):
    os.mkfifo(path)


def make_folder(path):
    os.mkdir(path)


def make_device(path):
    os.symlink("/dev/zero", path)


def make_damaged(path):
    with open(path, "wb") as f:
        f.write(BROKEN_SCRIPT if path.endswith(".xtal") else GARBAGE)


KINDS = {"FIFO": make_fifo, "folder": make_folder, "device": make_device, "damaged": make_damaged}

# Each reader: its name, the unusual files it is given (made of the kind
# under test), the Xtal statements, and for each kind the texts its part
# of the log must hold and must not hold. "*" stands for every kind.
TEXTURE_FAILED = "#テクスチャデータの作成に失敗(FileName:u/tex.png)"
READERS = [
    ("texture", ["u/tex.png"],
     'Texture.LoadTexture(0, "u/tex.png"); Texture.LoadTexture(0, "ok/sprites.png");',
     {"*": ([TEXTURE_FAILED], ["重複"])}),
    # A good image whose alpha companion is the unusual file: without a
    # companion it loads as it is; a damaged companion fails its load.
    ("alpha companion", ["u/pic_a.png"],
     'Texture.LoadTexture(1, "u/pic.png"); Texture.ReleaseTexture(1); Texture.LoadTexture(1, "ok/sprites.png");',
     {"*": ([], ["テクスチャデータの作成に失敗", "重複"]),
      "damaged": (["#テクスチャデータの作成に失敗(FileName:u/pic.png)"], ["重複"])}),
    ("wave", ["u/snd.wav"],
     'Sound.LoadWave(0, "u/snd.wav"); Sound.LoadWave(0, "ok/pick.wav");',
     {"*": (["#WAVEファイルの読み込みに失敗しました(FileName:u/snd.wav)"], ["重複"])}),
    ("Ogg", ["u/music.ogg"],
     'Sound.LoadOgg(0, "u/music.ogg"); Sound.LoadOgg(0, "ok/music.ogg");',
     {"*": (["#OGGファイルの読み込みに失敗しました(FileName:u/music.ogg)"], ["重複"])}),
    ("archive", ["u/pack.arc"],
     'WriteLog("LoadArchive " ~ Archive.LoadArchive("u/pack.arc").to_s ~ "\\n");',
     {"*": (["#アーカイブファイルの読み込みに失敗しました(FileName:u/pack.arc)", "LoadArchive 0"], []),
      # Its index claims more entries than the file holds.
      "damaged": (["#アーカイブファイルの形式が不正です(FileName:u/pack.arc)", "LoadArchive 0"], [])}),
    ("replay", ["u/play.rep"],
     'Input.LoadReplay("u/play.rep");',
     {"*": (["リプレイデータの読み込みに失敗しました:FileName= u/play.rep"], [])}),
    ("replay written", ["u/out.rep"],
     'Input.SaveReplay("u/out.rep");',
     {"*": (["リプレイデータの保存に失敗しました:FileName= u/out.rep"], []),
      "damaged": ([], ["失敗"])}),  # an ordinary file: replaced
    # Data files carry no check: a damaged one loads as scrambled bytes.
    ("data file", ["u/data.dat"],
     'kept: MemoryStream(); kept.put_s("keep"); loaded: LoadFile("u/data.dat", kept); kept.seek(0);'
     ' WriteLog("LoadFile " ~ loaded.to_s ~ " [" ~ kept.get_s_all() ~ "]\\n");',
     {"*": (["ファイルの読み込みに失敗しました(Name:u/data.dat)", "LoadFile false [keep]"], []),
      "damaged": (["LoadFile true ["], ["失敗"])}),
    ("data file written", ["u/out.dat"],
     'written: MemoryStream(); written.put_s("bytes"); SaveFile("u/out.dat", written);',
     {"*": (["#ファイルの書き込みに失敗しました(Name:u/out.dat)"], []),
      "damaged": ([], ["失敗"])}),
    # The compile-error box cannot be shown here: the load fails as with
    # Ignore.
    ("script", ["u/code.xtal"],
     'WriteLog("LoadScript " ~ LoadScript("u/code.xtal", false).to_s ~ "\\n");',
     {"*": (["LoadScript false"], [])}),
    ("script file stream", ["u/code2.xtal"],
     'try{ FileStream("u/code2.xtal", "r"); WriteLog("opened\\n"); }'
     ' catch(e){ WriteLog("FileStream refused\\n"); }',
     {"*": (["FileStream refused"], ["opened"]),
      "damaged": (["opened"], ["refused"])}),  # an ordinary file opens
    ("token file", ["u/token.dat"],
     'WriteLog("LoadOAuth " ~ LoadOAuth("u/token.dat").to_s ~ "\\n");',
     {"*": (["LoadOAuth false"], [])}),
    ("font", ["u/font.ttf"],
     'WriteLog("AddFont " ~ AddFont("u/font.ttf").to_s ~ "\\n");',
     {"*": (['AddFont : "u/font.ttf"からのフォントの追加に失敗しました。', "AddFont false"], [])}),
]

# Read before "Data/Main.xtal": their lines stand in the start-up part of
# the log.
STARTUP = [
    ("Data/Init2.xtal", {"*": ([], [])}),
    ("GameInfos/Unusual.xtal", {"*": (["XRE1032"], ["[name] Unusual"]),
                                "folder": ([], ["Unusual"]),  # sub-folders are not listed
                                "damaged": (["XRE1016"], ["[name] Unusual"])}),
    ("save.dat", {"*": (["セーブデータを開くことができませんでした"], ["deserializeに成功"]),
                  "damaged": (["セーブデータのdeserializeに失敗("], ["deserializeに成功"])}),
]

MAIN_END = ending_main()


def expectation(table, kind):
    return table.get(kind, table["*"])


def prepare(folder, kind):
    for name in ("Data/Scripts", "GameInfos", "u", "ok"):
        os.makedirs(os.path.join(folder, name), exist_ok=True)
    for name in ("Data/Init.xtal", "Data/Restart.xtal"):
        open(os.path.join(folder, name), "w").close()
    with open(os.path.join(folder, "GameInfos/Ok.xtal"), "w") as f:
        f.write('filelocal::Title: "Ok";\n')
    shutil.copy(os.path.join(sample, "Data/Image/sprites.png"), os.path.join(folder, "ok/sprites.png"))
    shutil.copy(os.path.join(sample, "Data/Image/sprites.png"), os.path.join(folder, "u/pic.png"))
    shutil.copy(os.path.join(sample, "Data/Sound/pick.wav"), os.path.join(folder, "ok/pick.wav"))
    shutil.copy(os.path.join(sample, "Data/Sound/music.ogg"), os.path.join(folder, "ok/music.ogg"))
    main = []
    for name, files, statements, _ in READERS:
        for path in files:
            KINDS[kind](os.path.join(folder, path))
        main.append('WriteLog("<%s>\\n");\n%s\nWriteLog("</%s>\\n");\n' % (name, statements, name))
    for path, _ in STARTUP:
        KINDS[kind](os.path.join(folder, path))
    with open(os.path.join(folder, "Data/Main.xtal"), "w") as f:
        f.write("".join(main) + MAIN_END)


def kind_of(path):
    if os.path.islink(path):
        return "device" if os.readlink(path) == "/dev/zero" else "link"
    if stat.S_ISFIFO(os.lstat(path).st_mode):
        return "FIFO"
    if os.path.isdir(path):
        return "folder"
    return "file"


def check(folder, kind, status, stderr):
    problems = []
    if status is None:
        return ["the run never ended: something waited in open or read"]
    if status != 0:
        problems.append(f"exit code {status}: {stderr[-2000:]!r}")
    log = open(os.path.join(folder, "Log.txt"), "rb").read().decode("cp932", "replace")
    if not log.endswith("終了します..."):
        problems.append("the run did not close in order")
    start = log.find("<%s>" % READERS[0][0])
    if start < 0:
        return problems + ["Data/Main.xtal did not run", log]
    startup = log[:start]
    for path, table in STARTUP:
        wanted, unwanted = expectation(table, kind)
        problems += [f"{path}: the start-up lacks {w!r}" for w in wanted if w not in startup]
        problems += [f"{path}: the start-up holds {u!r}" for u in unwanted if u in startup]
    for name, files, _, table in READERS:
        begin, end = log.find(f"<{name}>"), log.find(f"</{name}>")
        if begin < 0 or end < begin:
            problems.append(f"{name}: its markers are missing")
            continue
        part = log[begin:end]
        wanted, unwanted = expectation(table, kind)
        problems += [f"{name}: lacks {w!r} in {part!r}" for w in wanted if w not in part]
        problems += [f"{name}: holds {u!r} in {part!r}" for u in unwanted if u in part]
        # Nothing is replaced but an ordinary file.
        if kind != "damaged":
            for path in files:
                found = kind_of(os.path.join(folder, path))
                if found != kind:
                    problems.append(f"{path} is now a {found}, not a {kind}")
    return problems


def main():
    base = tempfile.mkdtemp(prefix="norvi-unusual-")
    failures = []
    try:
        for kind in KINDS:
            folder = os.path.join(base, kind)
            os.mkdir(folder)
            prepare(folder, kind)
            env = dict(os.environ, SDL_VIDEODRIVER="offscreen", SDL_AUDIODRIVER="dummy")
            stderr_path = os.path.join(base, f"{kind}.stderr")
            status = None
            with open(stderr_path, "wb") as err:
                try:
                    status = subprocess.run([binary], cwd=folder, env=env, stderr=err, timeout=seconds(600)).returncode
                except subprocess.TimeoutExpired:
                    pass
            problems = check(folder, kind, status, open(stderr_path, "rb").read())
            if problems:
                failures.append(f"{kind}:\n  " + "\n  ".join(problems))
    finally:
        shutil.rmtree(base, ignore_errors=True)
    if failures:
        print("\n\n".join(failures), file=sys.stderr)
        return 1
    print("norvi: every unusual file refused with its reader's line; every run ended")
    return 0


if __name__ == "__main__":
    sys.exit(main())
