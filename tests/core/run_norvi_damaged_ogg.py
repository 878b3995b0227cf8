#!/usr/bin/env python3
"""Runs the shipped program once on a game folder whose "Data/Main.xtal"
loads damaged copies of the sample's music: the first half one after
another through one slot (a load decodes the first seconds), the second
half each in a slot of its own, played, looping from near the start, for
three seconds. Last come copies with damage an Ogg fuzzer found. Each copy has a few bytes changed (most in the header pages, where the
codebooks are; some anywhere) and its page checksums made right again, as
a user meets a damaged file. Such files once ended the program with a
division by zero in libvorbis or a negative-size move in libogg, at the
load or at the first decode or seek.

Every copy must either load and play, or fail with the load's line (and
its slot's "PlayOgg" then be the error of an empty slot); the run must end
in order with exit code 0 and no sanitizer report.

Usage: run_norvi_damaged_ogg.py BINARY
"""
import os
import random
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from game_folder import ending_main  # noqa: E402
from ogg_pages import repair  # noqa: E402
from time_limits import seconds  # noqa: E402

binary = os.path.realpath(sys.argv[1])
sample = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "sample")
COPIES = 60
PLAYING = 30  # the last copies stay loaded in slots of their own and play
HEADER_PAGES_END = 3381  # the sample's music: its first two pages hold the headers
FRAMES = 180

MAIN_END = ending_main(FRAMES)


def damaged_copies():
    music = open(os.path.join(sample, "Data/Sound/music.ogg"), "rb").read()
    rng = random.Random(5)
    copies = []
    for k in range(COPIES):
        data = bytearray(music)
        end = HEADER_PAGES_END if k % 3 else len(music)
        for _ in range(rng.randint(1, 4)):
            data[rng.randrange(0, end)] = rng.randrange(256)
        copies.append(repair(data))
    return copies


def prepare(folder):
    shutil.copytree(sample, folder, dirs_exist_ok=True)
    os.makedirs(os.path.join(folder, "u"))
    script = ""
    for k, data in enumerate(damaged_copies()):
        open(os.path.join(folder, "u", "d%03d.ogg" % k), "wb").write(data)
        # Loading decodes the first seconds; the rest go through slot 0.
        slot = max(0, k - (COPIES - PLAYING) + 1)
        script += ('WriteLog("<d%03d>\\n"); Sound.LoadOgg(%d, "u/d%03d.ogg", LoopPoint: 0.05);'
                   ' Audio.PlayOgg(%d); WriteLog("</d%03d>\\n");%s\n'
                   % (k, slot, k, slot, k, " Sound.ReleaseOgg(0);" if slot == 0 else ""))
    open(os.path.join(folder, "Data", "Main.xtal"), "w").write(script + MAIN_END)


def check(folder, status, stderr):
    if status is None:
        return ["the run never ended"]
    problems = []
    if status != 0:
        problems.append("exit code %d" % status)
    for text in (b"Sanitizer", b"runtime error", b"LeakSanitizer"):
        if text in stderr:
            problems.append("stderr holds %r: %r" % (text, stderr[-3000:]))
            break
    log = open(os.path.join(folder, "Log.txt"), "rb").read().decode("cp932", "replace")
    if not log.endswith("終了します..."):
        problems.append("the run did not close in order")
    if "メインループを終了" not in log:
        problems.append("the main loop did not run")
    for k in range(COPIES):
        begin, end = log.find("<d%03d>" % k), log.find("</d%03d>" % k)
        if not 0 <= begin < end:
            problems.append("d%03d: its markers are missing" % k)
            continue
        part = log[begin:end]
        failed = "#OGGファイルの読み込みに失敗しました(FileName:u/d%03d.ogg)" % k in part
        empty = "#存在しないOGGデータを再生しようとしました(Handle:" in part
        if failed != empty:
            problems.append("d%03d: a failed load and an empty slot go together: %r" % (k, part))
        if "重複" in part:
            problems.append("d%03d: its slot was taken: %r" % (k, part))
    return problems


def main():
    base = tempfile.mkdtemp(prefix="norvi-ogg-")
    try:
        folder = os.path.join(base, "game")
        prepare(folder)
        env = dict(os.environ, SDL_VIDEODRIVER="offscreen", SDL_AUDIODRIVER="dummy")
        status, stderr = None, b""
        try:
            run = subprocess.run([binary], cwd=folder, env=env, stderr=subprocess.PIPE, timeout=seconds(600))
            status, stderr = run.returncode, run.stderr
        except subprocess.TimeoutExpired:
            pass
        problems = check(folder, status, stderr)
        log = open(os.path.join(folder, "Log.txt"), "rb").read().decode("cp932", "replace")
        refused = log.count("#OGGファイルの読み込みに失敗しました")
        if problems:
            print("\n".join(problems), file=sys.stderr)
            return 1
    finally:
        shutil.rmtree(base, ignore_errors=True)
    print("%s: %d damaged copies refused, %d played, the run ended in order"
          % (os.path.basename(binary), refused, COPIES - refused))
    return 0


if __name__ == "__main__":
    sys.exit(main())
