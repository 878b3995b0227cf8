#!/usr/bin/env python3
"""Resident memory of the release program while a scene makes an engine
object every frame and drops it at the next (SDL's offscreen video, no
sound device, 60 frames a second). One line a case: the resident set at
frame 300, at the last frame, and the most seen in between (sampled four
times a second), in MB.

  none           nothing made (the program's own level)
  ctexture       t: CTexture();
  ctexture_load  the same, with a 256 x 256 image loaded into it
  csound_load    s: CSound(); with a 5-second 22 kHz wave loaded
  font           f: CreateFont("MS Gothic", 32);
  csound_burst   every 60 frames, 1,000 CSounds with the wave made and
                 dropped in one Update (no frame's own collector step
                 between them)

Usage: bench/held_memory/run.py [BUILD_DIR [FRAMES [CASE...]]]
(default: build, 7200 frames, every case).
"""
import os
import struct
import subprocess
import sys
import tempfile
import time

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(here, "..", "..", "tests", "support"))
from game_folder import main_scene, norvi_env, write_game_folder  # noqa: E402

CASES = {
    "none": "",
    "ctexture": "t: CTexture();",
    "ctexture_load": 't: CTexture(); t.LoadTexture(0, "Data/img.bmp");',
    "csound_load": 's: CSound(); s.LoadWave(0, "Data/se.wav");',
    "font": 'f: CreateFont("MS Gothic", 32);',
    "csound_burst": 'if(_frames % 60 == 0){ 1000.times{ s: CSound(); s.LoadWave(0, "Data/se.wav"); } }',
}

build = sys.argv[1] if len(sys.argv) > 1 else os.path.join(here, "..", "..", "build")
frames = int(sys.argv[2]) if len(sys.argv) > 2 else 7200
cases = sys.argv[3:] or list(CASES)
norvi = os.path.realpath(os.path.join(build, "bin", "norvi"))


def main_script(body):
    return """
class lib::Churn{
    _frames: 0;
    reinitialize(){}
    Update{
        _frames++;
        %s
        if(_frames %% 300 == 0){ WriteLog("mark: " ~ _frames.to_s ~ "\\n"); }
        if(_frames >= %d + 60){ Exit(); }
    }
    Draw{}
    Release{}
}""" % (body, frames) + main_scene("lib::Churn()")


def write_bmp(path, w, h):
    row = (w * 3 + 3) & ~3
    data = bytearray()
    for y in range(h):
        for x in range(w):
            data += bytes(((x * 7) & 255, (y * 5) & 255, ((x + y) * 3) & 255))
        data += b"\0" * (row - w * 3)
    head = b"BM" + struct.pack("<IHHI", 54 + len(data), 0, 0, 54)
    info = struct.pack("<IiiHHIIiiII", 40, w, h, 1, 24, 0, len(data), 2835, 2835, 0, 0)
    with open(path, "wb") as f:
        f.write(head + info + data)


def write_wave(path, count):
    data = b"".join(struct.pack("<h", (k * 37) % 30000) for k in range(count))
    fmt = struct.pack("<IHHIIHH", 16, 1, 1, 22050, 44100, 2, 16)
    head = b"RIFF" + struct.pack("<I", 36 + len(data)) + b"WAVEfmt " + fmt
    with open(path, "wb") as f:
        f.write(head + b"data" + struct.pack("<I", len(data)) + data)


def rss_kb(pid):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return 0


def run(case):
    with tempfile.TemporaryDirectory() as work:
        write_game_folder(work, {"GameInfos/G.xtal": 'filelocal::Title: "G";\n',
                                 "Data/Main.xtal": main_script(CASES[case])})
        write_bmp(os.path.join(work, "Data", "img.bmp"), 256, 256)
        write_wave(os.path.join(work, "Data", "se.wav"), 110250)
        proc = subprocess.Popen([norvi], cwd=work, env=norvi_env(),
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        marks, most, offset = {}, 0, 0
        log = os.path.join(work, "Log.txt")
        while proc.poll() is None:
            try:
                rss = rss_kb(proc.pid)
            except OSError:
                break
            if rss == 0:  # exiting
                break
            most = max(most, rss)
            try:
                with open(log, "rb") as f:
                    f.seek(offset)
                    chunk = f.read()
            except OSError:
                chunk = b""
            offset += len(chunk)
            for line in chunk.decode("cp932", "replace").splitlines():
                if line.startswith("mark: ") and int(line[6:]) <= frames:
                    marks[int(line[6:])] = rss
            time.sleep(0.25)
        proc.wait()
        if proc.returncode != 0 or not marks:
            sys.exit("%s: the run failed (exit code %s)" % (case, proc.returncode))
        first, last = min(marks), max(marks)
        print("%-14s frame %d: %6.1f   frame %d: %6.1f   most: %6.1f" % (
            case, first, marks[first] / 1024, last, marks[last] / 1024, most / 1024), flush=True)


for case in cases:
    run(case)
