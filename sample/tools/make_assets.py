#!/usr/bin/env python3
"""Makes the sample's pictures and sounds from nothing but arithmetic.

    python3 sample/tools/make_assets.py

writes, under sample/Data:
  Image/sprites.png    the sprite sheet (RGB, 128 x 64)
  Image/sprites_a.png  its alpha companion (grey: the texture loader takes
                       the red channel as the sheet's alpha)
  Sound/pick.wav       a short rising chime (16-bit mono PCM)
  Sound/miss.wav       a falling buzz
  Sound/music.ogg      8 s of music: a 1.6 s intro, then 6.4 s that loop
                       from 1.6 s on (the launcher and the games pass
                       LoopPoint 1.6)

The pictures and waves use only the standard library. The Ogg file is
encoded by oggenc (Debian package vorbis-tools), installed here when it is
missing; a fixed stream serial keeps its output the same from run to run.

Sheet layout, in pixels (x, y, width, height):
  stars     (0, 0, 16, 16) x 4 in a row: one twinkle, small to large
  arrows    (64, 0, 16, 16) x 4 in a row: a right arrow moving right
  basket    (0, 16, 80, 16)
  cat       (0, 32, 32, 32) eyes open, (32, 32, 32, 32) eyes closed
"""
import math
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import zlib

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "Data")
SHEET_W, SHEET_H = 128, 64
RATE = 22050
SUB = 4  # samples per pixel edge when measuring coverage


# ---- pictures ---------------------------------------------------------------

class Sheet:
    """Colour and coverage per pixel; coverage becomes the companion's grey."""

    def __init__(self, w, h):
        self.w, self.h = w, h
        self.rgb = [[(0, 0, 0)] * w for _ in range(h)]
        self.alpha = [[0] * w for _ in range(h)]

    def paint(self, x0, y0, w, h, inside, colour):
        """Paints the cells of (x0, y0, w, h) where inside(x, y) holds, with
        x and y local to the cell in pixels; colour(x, y) gives the RGB."""
        for py in range(y0, y0 + h):
            for px in range(x0, x0 + w):
                hits = 0
                for sy in range(SUB):
                    for sx in range(SUB):
                        if inside(px - x0 + (sx + 0.5) / SUB, py - y0 + (sy + 0.5) / SUB):
                            hits += 1
                if hits == 0:
                    continue
                # Over what was painted before (shapes are painted back to
                # front); colours stay unpremultiplied, as the loader wants.
                t = hits / (SUB * SUB)
                old_c, old_t = self.rgb[py][px], self.alpha[py][px] / 255
                new_c = colour(px - x0 + 0.5, py - y0 + 0.5)
                out_t = t + old_t * (1 - t)
                self.rgb[py][px] = tuple(round((n * t + o * old_t * (1 - t)) / out_t)
                                         for o, n in zip(old_c, new_c))
                self.alpha[py][px] = round(out_t * 255)


def polygon(points):
    """Even-odd point-in-polygon test."""
    def inside(x, y):
        hit = False
        for i in range(len(points)):
            (x1, y1), (x2, y2) = points[i], points[i - 1]
            if (y1 > y) != (y2 > y) and x < x1 + (y - y1) * (x2 - x1) / (y2 - y1):
                hit = not hit
        return hit
    return inside


def disc(cx, cy, r):
    return lambda x, y: (x - cx) ** 2 + (y - cy) ** 2 <= r * r


def solid(rgb):
    return lambda x, y: rgb


def star_points(cx, cy, outer, inner):
    pts = []
    for i in range(10):
        r = outer if i % 2 == 0 else inner
        a = math.radians(-90 + 36 * i)
        pts.append((cx + r * math.cos(a), cy + r * math.sin(a)))
    return pts


def draw_sheet():
    s = Sheet(SHEET_W, SHEET_H)
    # Stars: four sizes and brightnesses, centred in their 16 x 16 cells.
    for i, (outer, light) in enumerate([(5.0, 0.8), (6.0, 0.9), (7.0, 1.0), (7.8, 1.0)]):
        def colour(x, y, light=light):
            glow = max(0.0, 1 - math.hypot(x - 8, y - 8) / 9)
            return (round(255 * light), round((200 + 55 * glow) * light), round((40 + 160 * glow) * light))
        s.paint(16 * i, 0, 16, 16, polygon(star_points(8, 8.5, outer, outer * 0.45)), colour)
    # Arrows: a shaft and a head, one pixel further right in each frame.
    for i in range(4):
        dx = i
        shape = polygon([(1 + dx, 6), (7 + dx, 6), (7 + dx, 2), (12.5 + dx, 8),
                         (7 + dx, 14), (7 + dx, 10), (1 + dx, 10)])
        s.paint(64 + 16 * i, 0, 16, 16, shape, lambda x, y: (255, round(150 + 6 * y), 60))
    # Basket: a woven body under a rim.
    def body(x, y):
        return 4 <= y <= 15 and 3 + (y - 4) * 0.3 <= x <= 77 - (y - 4) * 0.3
    s.paint(0, 16, 80, 16, body,
            lambda x, y: (150, 90, 40) if (int(x) // 4 + int(y) // 3) % 2 else (190, 120, 60))
    s.paint(0, 16, 80, 16, lambda x, y: 1 <= y <= 4.5 and 0.5 <= x <= 79.5, solid((230, 170, 90)))
    # The cat's face, eyes open and closed.
    for i, closed in enumerate((False, True)):
        x0 = 32 * i
        head = disc(16, 18, 12)
        ears = [polygon([(5, 12), (7, 1), (14, 8)]), polygon([(27, 12), (25, 1), (18, 8)])]
        fur = solid((240, 160, 70))
        for ear in ears:
            s.paint(x0, 32, 32, 32, ear, fur)
        s.paint(x0, 32, 32, 32, head, fur)
        s.paint(x0, 32, 32, 32, disc(16, 22, 5), solid((255, 230, 200)))
        for ex in (11, 21):
            if closed:
                s.paint(x0, 32, 32, 32, lambda x, y, ex=ex: abs(y - 16) <= 0.8 and abs(x - ex) <= 3,
                        solid((60, 30, 20)))
            else:
                s.paint(x0, 32, 32, 32, disc(ex, 16, 2.5), solid((40, 30, 30)))
                s.paint(x0, 32, 32, 32, disc(ex + 0.8, 15.2, 0.9), solid((255, 255, 255)))
        s.paint(x0, 32, 32, 32, disc(16, 20.5, 1.3), solid((220, 80, 90)))
    return s


def png(path, w, h, rows, grey):
    """Writes 8-bit RGB (or grey) rows with the Sub filter."""
    raw = bytearray()
    for row in rows:
        raw.append(1)
        channels = 1 if grey else 3
        flat = bytes(row) if grey else bytes(c for px in row for c in px)
        for i, b in enumerate(flat):
            raw.append((b - (flat[i - channels] if i >= channels else 0)) & 0xFF)

    def chunk(kind, data):
        return (struct.pack(">I", len(data)) + kind + data +
                struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF))
    header = struct.pack(">IIBBBBB", w, h, 8, 0 if grey else 2, 0, 0, 0)
    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) +
                chunk(b"IDAT", zlib.compress(bytes(raw), 9)) + chunk(b"IEND", b""))


# ---- sounds -----------------------------------------------------------------

def wav(path, samples):
    """16-bit mono PCM with the format chunk first, as the wave loader reads it."""
    data = b"".join(struct.pack("<h", max(-32767, min(32767, round(v * 32767)))) for v in samples)
    with open(path, "wb") as f:
        f.write(b"RIFF" + struct.pack("<I", 36 + len(data)) + b"WAVE")
        f.write(b"fmt " + struct.pack("<IHHIIHH", 16, 1, 1, RATE, RATE * 2, 2, 16))
        f.write(b"data" + struct.pack("<I", len(data)) + data)


def tone(freq_at, seconds, shape, volume, decay):
    out, phase = [], 0.0
    n = int(seconds * RATE)
    for i in range(n):
        t = i / RATE
        phase += freq_at(t) / RATE
        attack = min(1.0, i / (0.004 * RATE))
        release = min(1.0, (n - i) / (0.01 * RATE))
        out.append(volume * attack * release * math.exp(-decay * t) * shape(phase % 1.0))
    return out


def soft_square(p):
    return math.tanh(4 * math.sin(2 * math.pi * p)) * 0.8


def triangle(p):
    return 4 * abs(p - 0.5) - 1


def pick():
    return tone(lambda t: 880 if t < 0.045 else 1320, 0.12, soft_square, 0.5, 14)


def miss():
    noise = Lcg()
    buzz = tone(lambda t: 220 * math.exp(-4 * t), 0.22, lambda p: 1 if p < 0.5 else -1, 0.35, 6)
    return [v * (0.8 + 0.2 * noise.next()) for v in buzz]


class Lcg:
    """A small fixed noise source, the same on every run."""

    def __init__(self):
        self.state = 12345

    def next(self):
        self.state = (self.state * 1103515245 + 12345) & 0x7FFFFFFF
        return self.state / 0x3FFFFFFF - 1


NOTE = {"C": -9, "D": -7, "E": -5, "F": -4, "G": -2, "A": 0, "B": 2}


def freq(name):
    """"A4" is 440 Hz; "C#5" and "Bb3" work too."""
    semis = NOTE[name[0]] + (1 if "#" in name else -1 if "b" in name[1:] else 0)
    return 440.0 * 2 ** ((semis + 12 * (int(name[-1]) - 4)) / 12)


STEP = 0.2  # an eighth note at 150 beats a minute
INTRO = 8  # steps before the loop point: 1.6 s
# One step per entry; "-" holds nothing. The intro, then four bars that loop.
MELODY = ("E5 - G5 - C6 - B5 -"
          " C5 E5 G5 E5 A5 G5 E5 -  D5 F5 A5 F5 G5 - - -"
          " E5 G5 C6 G5 A5 C6 B5 A5  G5 - E5 - D5 - C5 -")
BASS = ("C3 - - - G2 - - -"
        " C3 - C3 - A2 - A2 -  D3 - D3 - G2 - G2 -"
        " C3 - C3 - F2 - F2 -  G2 - G2 - C3 - - -")


def music():
    melody, bass = MELODY.split(), BASS.split()
    assert len(melody) == len(bass) == INTRO + 32
    n = int(len(melody) * STEP * RATE)
    out = [0.0] * n
    noise = Lcg()

    def add(start, samples):
        for i, v in enumerate(samples):
            if start + i < n:
                out[start + i] += v

    for step, (m, b) in enumerate(zip(melody, bass)):
        at = int(step * STEP * RATE)
        # Every note ends inside the track, so the end runs on into the
        # loop point without a click.
        if m != "-":
            add(at, tone(lambda t, f=freq(m): f, STEP * 1.6, soft_square, 0.22, 5))
        if b != "-":
            add(at, tone(lambda t, f=freq(b): f, STEP * 3.5, triangle, 0.35, 1.5))
        if step % 2 == 1:
            add(at, [0.06 * noise.next() * math.exp(-60 * i / RATE) for i in range(int(0.05 * RATE))])
    return out


def have_oggenc():
    if shutil.which("oggenc"):
        return True
    print("oggenc is missing: installing vorbis-tools", file=sys.stderr)
    if subprocess.run(["apt-get", "install", "-y", "vorbis-tools"]).returncode != 0:
        # A machine whose package lists were never read knows no packages.
        subprocess.run(["apt-get", "update"], check=True)
        subprocess.run(["apt-get", "install", "-y", "vorbis-tools"], check=True)
    return shutil.which("oggenc") is not None


def ogg(path, samples):
    if not have_oggenc():
        sys.exit("oggenc could not be installed")
    with tempfile.TemporaryDirectory() as tmp:
        source = os.path.join(tmp, "music.wav")
        wav(source, samples)
        subprocess.run(["oggenc", "--quiet", "--serial", "1", "-q", "0", "--resample", str(RATE),
                        "-o", path, source], check=True)


def main():
    image = os.path.join(ROOT, "Image")
    sound = os.path.join(ROOT, "Sound")
    os.makedirs(image, exist_ok=True)
    os.makedirs(sound, exist_ok=True)
    sheet = draw_sheet()
    png(os.path.join(image, "sprites.png"), SHEET_W, SHEET_H, sheet.rgb, grey=False)
    png(os.path.join(image, "sprites_a.png"), SHEET_W, SHEET_H, sheet.alpha, grey=True)
    wav(os.path.join(sound, "pick.wav"), pick())
    wav(os.path.join(sound, "miss.wav"), miss())
    ogg(os.path.join(sound, "music.ogg"), music())


if __name__ == "__main__":
    main()
