#!/usr/bin/env python3
"""Runs the shipped program once on a game folder whose "Data/Main.xtal"
loads a table of hostile image files into one texture slot, each between
two marker lines, then the sample's sprite sheet into the same slot.

Files claiming huge sizes (BMP headers of odd sizes, a TIFF, PNGs, JPEG,
TGA, PNM) each once asked the decoder for gigabytes: every one must fail
with the texture's load line, and the run must never grow large. Damaged
JPEGs (a few bytes of a real one changed, tables made impossible, the file
cut short) once reached a header reader that wrote past its table: each
may load or fail, but nothing may crash, and the debug build's sanitizers
must stay silent. PNGs whose ancillary chunk ends at the end of the file
or runs past it once kept the game thread reading the end of the file for
ever: each must fail with the load line, and as an alpha companion give the
main file's line. DDS headers that claim
more than the file holds fail too, and a file of each kind the loader
reads (DDS, HDR, PFM among them) loads. After all of them the slot still
takes the good image.

Usage: run_norvi_hostile_images.py BINARY
"""
import os
import random
import resource
import shutil
import struct
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from game_folder import ending_main  # noqa: E402
from time_limits import seconds  # noqa: E402
import zlib

binary = os.path.realpath(sys.argv[1])
here = os.path.dirname(os.path.abspath(__file__))
sample = os.path.join(here, "..", "..", "sample")
images = os.path.join(here, "..", "graphics_engine", "images")

# What a normal run of either build stays far below (about 90 and 170 MB);
# the smallest claim below is 1.2 GB.
MOST_RSS_KB = 600 * 1024
LOAD_FAILED = "#テクスチャデータの作成に失敗(FileName:%s)"


# A scene that ends the program in its first frame.
MAIN_END = ending_main()


def bmp(info_size, width, height):
    """A BMP whose info header has `info_size` bytes, 24 bits a pixel, and
    1,296 bytes of pixels: 1,350 bytes for the 40-byte header."""
    if info_size == 12:
        info = struct.pack("<IHHHH", 12, width, height, 1, 24)
    else:
        info = struct.pack("<IiiHH", info_size, width, height, 1, 24)
    info = info.ljust(info_size, b"\0")
    pixels = b"\x55" * 1296
    return b"BM" + struct.pack("<IHHI", 14 + len(info) + len(pixels), 0, 0, 14 + len(info)) + info + pixels


def png(width, height):
    """Signature, header chunk, an empty data chunk, end: 82 bytes."""
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0)) +
            chunk(b"IDAT", b"") + chunk(b"IEND", b""))


def tiff(width, height):
    """A little-endian TIFF with one directory (RGB, 8 bits), 240 bytes."""
    entries = [(256, 4, width), (257, 4, height), (258, 3, 8), (262, 3, 2), (273, 4, 200), (279, 4, 40)]
    body = b"II*\0" + struct.pack("<IH", 8, len(entries))
    for tag, kind, value in entries:
        body += struct.pack("<HHII", tag, kind, 1, value)
    return (body + struct.pack("<I", 0)).ljust(240, b"\0")


def tga(width, height):
    return bytes([0, 0, 2]) + bytes(9) + struct.pack("<HH", width, height) + bytes([32, 8]) + b"\x7f" * 64


# Where each segment of the JPEG begins: its marker and offset.
def segments(data):
    found, at = [], 2
    while at + 4 <= len(data) and data[at] == 0xFF:
        marker, length = data[at + 1], struct.unpack(">H", data[at + 2:at + 4])[0]
        found.append((marker, at))
        if marker == 0xDA:
            break
        at += 2 + length
    return found


def first(data, marker):
    return next(at for m, at in segments(data) if m == marker)


def changed(data, at, new):
    return data[:at] + bytes(new) + data[at + len(new):]


def huge_cases():
    """(file name, bytes) of files whose headers claim sizes no texture has."""
    jpeg = open(os.path.join(here, "data", "sprites.jpg"), "rb").read()
    sof = first(jpeg, 0xC0)
    return [
        # Odd info-header sizes, the old core header, top-down rows.
        ("odd41.bmp", bmp(41, 70000, 70000)),
        ("odd57.bmp", bmp(57, 90000, 90000)),
        ("v5.bmp", bmp(124, 80000, -80000)),
        ("core.bmp", bmp(12, 65535, 65535)),
        ("wide.bmp", bmp(40, 2000000000, 1)),
        ("large.tif", tiff(60000, 60000)),
        ("large.png", png(20000, 15000)),
        ("huge.png", png(0x7FFFFFFF, 1)),
        ("large.jpg", changed(jpeg, sof + 5, struct.pack(">HH", 65500, 65500))),
        ("large.tga", tga(65535, 65535)),
        ("large.ppm", b"P6\n# big\n100000 100000\n255\n" + bytes(100)),
    ]


def damaged_jpegs():
    """(file name, bytes, must fail) of damaged copies of a real JPEG."""
    jpeg = open(os.path.join(here, "data", "sprites.jpg"), "rb").read()
    dht, sof, dqt, sos = first(jpeg, 0xC4), first(jpeg, 0xC0), first(jpeg, 0xDB), first(jpeg, 0xDA)
    cases = [
        # 16 code lengths of 64 codes each: more than any table holds.
        ("overfull-huffman.jpg", changed(jpeg, dht + 5, [0x40] * 16), True),
        ("huffman-class.jpg", changed(jpeg, dht + 4, [0x25]), True),
        ("no-components.jpg", changed(jpeg, sof + 9, [0]), True),
        ("sampling-zero.jpg", changed(jpeg, sof + 11, [0x00]), True),
        ("quant-table-7.jpg", changed(jpeg, sof + 12, [7]), False),
        ("quant-precision.jpg", changed(jpeg, dqt + 4, [0x30]), True),
        ("scan-components.jpg", changed(jpeg, sos + 4, [9]), True),
        ("cut-in-tables.jpg", jpeg[:dht + 10], True),
        ("cut-after-scan-header.jpg", jpeg[:sos + 14], False),
        ("cut-half.jpg", jpeg[:len(jpeg) // 2], False),
    ]
    # A few bytes changed anywhere in the headers and tables, or anywhere.
    rng = random.Random(19)
    for k in range(40):
        data = bytearray(jpeg)
        end = sos + 14 if k < 30 else len(jpeg)
        for _ in range(rng.randint(1, 4)):
            data[rng.randrange(2, end)] = rng.randrange(256)
        cases.append(("bytes-%02d.jpg" % k, bytes(data), False))
    return cases


def fixture(name):
    return open(os.path.join(images, name), "rb").read()


def chunk_at(data, kind):
    """Where the first chunk of `kind` starts (its length field)."""
    at = 8
    while at + 8 <= len(data):
        length = struct.unpack(">I", data[at:at + 4])[0]
        if data[at + 4:at + 8] == kind:
            return at
        at += 12 + length
    raise ValueError(kind)


def damaged_pngs():
    """(file name, bytes) of PNGs that once hung the loader."""
    png, interlaced = fixture("quadrants.png"), fixture("interlaced.png")
    chrm = chunk_at(png, b"cHRM")
    text = b"tEXt" + b"Comment\0a note"
    text = struct.pack(">I", len(text) - 4) + text + struct.pack(">I", zlib.crc32(text))
    tm = chunk_at(interlaced, b"tIME")
    return [
        ("cut-chrm.png", png[:chrm + 20]),
        ("cut-text.png", png[:33] + text[:20]),
        ("long-chrm.png", png[:chrm] + b"\0\x10" + png[chrm + 2:chrm + 44]),
        ("cut-interlaced.png", interlaced[:chunk_at(interlaced, b"bKGD") + 10]),
        ("changed-interlaced.png", interlaced[:tm + 3] + b"\xff" + interlaced[tm + 4:]),
    ]


def lying_dds():
    """(file name, bytes) of DDS files whose headers claim more than they hold."""
    good = fixture("argb.dds")
    def with_field(offset, value):
        return good[:offset] + struct.pack("<I", value) + good[offset + 4:]
    return [
        ("rows.dds", with_field(12, 4000)),
        ("pitch.dds", with_field(8, struct.unpack("<I", good[8:12])[0] | 8)[:20] +
         struct.pack("<I", 0x10000000) + good[24:]),
        ("blocks.dds", fixture("dxt5.dds")[:128] + b"\x55" * 16),
        ("cut.dds", good[:-1]),
    ]


GOOD_KINDS = ["quadrants.bmp", "quadrants.tga", "quadrants.ppm", "quadrants.jpg", "interlaced.png",
              "argb.dds", "rgb.dds", "dxt1.dds", "dxt5.dds", "mipmaps.dds", "rle.hdr", "flat.hdr",
              "big-endian.pfm", "little-endian.pfm"]


def prepare(folder):
    shutil.copytree(sample, folder, dirs_exist_ok=True)
    os.makedirs(os.path.join(folder, "u"))
    cases = [(n, d, True) for n, d in huge_cases()] + damaged_jpegs()
    script = ""
    for name, data, fails in cases:
        open(os.path.join(folder, "u", name), "wb").write(data)
        # A load that must fail leaves the slot free for the next without a
        # release; one that may succeed is released.
        script += 'WriteLog("<%s>\\n"); Texture.LoadTexture(0, "u/%s"); WriteLog("</%s>\\n");%s\n' % (
            name, name, name, "" if fails else " Texture.ReleaseTexture(0);")
    for name, data in damaged_pngs() + lying_dds():
        open(os.path.join(folder, "u", name), "wb").write(data)
        script += 'WriteLog("<%s>\\n"); Texture.LoadTexture(0, "u/%s"); WriteLog("</%s>\\n");\n' % (name, name, name)
    # Each damaged PNG as the alpha companion of a good BMP.
    for name, data in damaged_pngs():
        main = "m-" + name[:-4]
        open(os.path.join(folder, "u", main + ".bmp"), "wb").write(bmp(40, 8, 8))
        open(os.path.join(folder, "u", main + "_a.bmp"), "wb").write(data)
        script += ('WriteLog("<%s>\\n"); Texture.LoadTexture(0, "u/%s.bmp"); '
                   'Texture.ReleaseTexture(0); '
                   'WriteLog("</%s>\\n");\n' % (main, main, main))
    for name in GOOD_KINDS:
        shutil.copy(os.path.join(images, name), os.path.join(folder, "u", "kind-" + name))
        script += ('WriteLog("<kind-%s>\\n"); Texture.LoadTexture(0, "u/kind-%s"); Texture.ReleaseTexture(0); '
                   'WriteLog("</kind-%s>\\n");\n' % (name, name, name))
    script += 'WriteLog("<good>\\n"); Texture.LoadTexture(0, "Data/Image/sprites.png"); WriteLog("</good>\\n");\n'
    open(os.path.join(folder, "Data", "Main.xtal"), "w").write(script + MAIN_END)


def check(folder, status, stderr, rss_kb):
    problems = []
    if status is None:
        return ["the run never ended"]
    if status != 0:
        problems.append("exit code %d" % status)
    for text in (b"Sanitizer", b"runtime error", b"ERROR", b"Error"):
        if text in stderr:
            problems.append("stderr holds %r: %r" % (text, stderr[-3000:]))
            break
    if rss_kb > MOST_RSS_KB:
        problems.append("the run grew to %d MB" % (rss_kb // 1024))
    log = open(os.path.join(folder, "Log.txt"), "rb").read().decode("cp932", "replace")
    if not log.endswith("終了します..."):
        problems.append("the run did not close in order")

    def part(name):
        begin, end = log.find("<%s>" % name), log.find("</%s>" % name)
        return log[begin:end] if 0 <= begin < end else None

    failing = [n for n, _ in huge_cases()] + [n for n, _, fails in damaged_jpegs() if fails]
    for name in [n for n, _ in huge_cases()] + [n for n, _, _ in damaged_jpegs()]:
        text = part(name)
        if text is None:
            problems.append("%s: its markers are missing" % name)
        elif name in failing and LOAD_FAILED % ("u/" + name) not in text:
            problems.append("%s: no load failure line in %r" % (name, text))
    for name in [n for n, _ in damaged_pngs() + lying_dds()]:
        text = part(name)
        if text is None:
            problems.append("%s: its markers are missing (did the load return?)" % name)
        elif LOAD_FAILED % ("u/" + name) not in text:
            problems.append("%s: no load failure line in %r" % (name, text))
    for name, _ in damaged_pngs():
        main = "m-" + name[:-4]
        text = part(main)
        if text is None:
            problems.append("%s as a companion: its markers are missing" % name)
        elif text.count("失敗") != 1 or LOAD_FAILED % ("u/%s.bmp" % main) not in text:
            problems.append("%s as a companion: not the one line naming the main file: %r" % (name, text))
    for name in GOOD_KINDS:
        text = part("kind-" + name)
        if text is None or "失敗" in text:
            problems.append("%s did not load: %r" % (name, text))
    # A load into a slot still taken logs that the handle is in use.
    if "重複" in log:
        problems.append("a failed load left its slot taken")
    good = part("good")
    if good is None or "失敗" in good:
        problems.append("the slot did not take the good image after the damaged ones: %r" % good)
    return problems


def main():
    base = tempfile.mkdtemp(prefix="norvi-images-")
    try:
        folder = os.path.join(base, "game")
        prepare(folder)
        env = dict(os.environ, SDL_VIDEODRIVER="offscreen", SDL_AUDIODRIVER="dummy")
        status = None
        try:
            run = subprocess.run([binary], cwd=folder, env=env, stderr=subprocess.PIPE, timeout=seconds(600))
            status, stderr = run.returncode, run.stderr
        except subprocess.TimeoutExpired as e:
            stderr = e.stderr or b""
        rss_kb = resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss
        problems = check(folder, status, stderr, rss_kb)
        if problems:
            print("\n".join(problems), file=sys.stderr)
            return 1
    finally:
        shutil.rmtree(base, ignore_errors=True)
    print("%s: every huge claim refused, every damaged JPEG survived, no damaged PNG hung, peak %d MB"
          % (os.path.basename(binary), rss_kb // 1024))
    return 0


if __name__ == "__main__":
    sys.exit(main())
