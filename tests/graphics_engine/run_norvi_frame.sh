#!/usr/bin/env bash
# The shipped program on a real X server draws a known frame: a game folder
# whose launcher scene draws the same shapes, blends and texture (with an
# alpha companion) every frame and saves a screenshot of the screen. The
# window as X shows it (captured with xwd) must hold exactly the pixels of
# that screenshot, and both must show the shapes where they were drawn.
# Usage: run_norvi_frame.sh BINARY
set -euo pipefail
binary=$(readlink -f "$1")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
mkdir -p Data GameInfos

# A 4 x 4 texture of four colour quarters (24-bit BMP, rows bottom-up),
# and its alpha companion, whose red 0 clears the top-left quarter.
python3 - <<'BMP'
import struct

def bmp(path, colour):
    rows = b""
    for y in reversed(range(4)):
        for x in range(4):
            r, g, b = colour(x // 2, y // 2)
            rows += bytes((b, g, r))
    header = b"BM" + struct.pack("<IHHI", 54 + len(rows), 0, 0, 54)
    info = struct.pack("<IiiHHIIiiII", 40, 4, 4, 1, 24, 0, len(rows), 2835, 2835, 0, 0)
    open(path, "wb").write(header + info + rows)

quarters = {(0, 0): (255, 0, 0), (1, 0): (0, 255, 0), (0, 1): (0, 0, 255), (1, 1): (255, 255, 0)}
bmp("Data/quarters.bmp", lambda x, y: quarters[(x, y)])
bmp("Data/quarters_a.bmp", lambda x, y: (0, 255, 255) if (x, y) == (0, 0) else (255, 0, 0))
BMP

# Client area and back buffer of the same odd size, so no scaling.
cat > Data/Init.xtal <<'XTAL'
Window.SetClientSize(203, 151);
Window.SetWindowName("Norvi frame");
Window.SetWindowMode(true);
Graphic.SetBackBufferSize(203, 151);
XTAL
cat > Data/Init2.xtal <<'XTAL'
Input.SetVirtualKey(10, 0x1B);
XTAL
cat > GameInfos/Frame.xtal <<'XTAL'
filelocal::Title: "Frame";
XTAL
# Every frame is the same picture, so the last presented frame (what the
# screenshot reads) is what the window shows. The shot is taken once a few
# frames have been presented; Escape ends the program.
cat > Data/Main.xtal <<'XTAL'
class lib::FrameScene{
    _frames: 0;
    Update{
        _frames++;
        if(_frames == 10){ WriteLog("frame: shot %d\n"(Graphic.SaveScreenShot(-1, 0, 0))); }
        if(_frames > 10 && Input.GetKey(10) == 1){ Exit(); }
    }
    Draw{
        Graphic.DrawBox(Box2D(0, 0, 203, 151), Color: 0x204060);
        Graphic.DrawBox(Box2D(10, 20, 30, 40), Color: 0xff0000);
        Graphic.DrawBox(Box2D(20, 30, 30, 40), Alpha: 128, Color: 0x0000ff);
        Graphic.DrawBox(Box2D(60, 10, 40, 30), Color: 0x00ff00, Filled: false);
        Graphic.DrawCircle(Circle(150, 40, 20), Color: 0xffffff);
        Graphic.DrawLine(Line2D(0, 100, 202, 100), Color: 0xff00ff);
        Graphic.DrawTriangle(Triangle2D(120, 80, 180, 140, 120, 140), Color: 0xffa000);
        Graphic.DrawPoint(Point2D(202, 150), Color: 0x00ffff);
        Graphic.DrawPoint(Point2D(0, 150), Color: 0xffff00);
        Graphic.DrawTexture(Point2D(40, 120), 0, 0, NRV_TEXPARAM(ScaleX: 8, ScaleY: 8));
    }
    Release{}
    reinitialize{
        Texture.LoadTexture(0, "Data/quarters.bmp");
        Texture.SetCharacterData(0, 0, 0, 0, 4, 4);
    }
}
scene: lib::FrameScene();
global::Main: singleton{
    SceneHandle{ return 0; }
    Scene{ return scene; }
    set_Scene(s){ scene = s; }
}
Scene.SetScene(0, scene);
XTAL

cat > session.sh <<'SESSION'
set -u
"$1" 2>stderr.txt &
pid=$!
logged() { [ -f Log.txt ] && iconv -f CP932 -t UTF-8 Log.txt 2>/dev/null | grep -qF "$1"; }
for _ in $(seq 600); do logged "frame: shot" && break; sleep 0.1; done
logged "frame: shot 1" || { echo "no screenshot was taken" >&2; kill "$pid"; exit 3; }
# A window that is not mapped yet cannot be captured: try again.
for _ in $(seq 50); do
  w=$(xdotool search --name "Norvi frame" | head -1)
  [ -n "$w" ] && xwd -id "$w" > window.xwd 2>/dev/null && break
  sleep 0.1
done
xdotool windowfocus --sync "$w" 2>/dev/null || true
# Held across several frames, so that an input update sees it.
xdotool keydown --window "$w" Escape 2>/dev/null || true
sleep 0.3
xdotool keyup --window "$w" Escape 2>/dev/null || true
status=0
wait "$pid" || status=$?
exit "$status"
SESSION
status=0
env -u SDL_VIDEODRIVER timeout 150 xvfb-run -a -s "-screen 0 1024x768x24" bash session.sh "$binary" || status=$?
if [ "$status" -ne 0 ]; then
  echo "exit code $status, expected 0" >&2
  cat stderr.txt >&2
  iconv -f CP932 -t UTF-8 Log.txt >&2 || true
  exit 1
fi

python3 - <<'COMPARE'
import struct
import sys

def fail(what):
    sys.exit("frame: " + what)

def read_bmp(path):
    data = open(path, "rb").read()
    offset, = struct.unpack_from("<I", data, 10)
    width, height, _, bits = struct.unpack_from("<iiHH", data, 18)
    if bits not in (24, 32):
        fail(f"{path}: {bits} bits a pixel")
    step = bits // 8
    stride = (width * step + 3) // 4 * 4
    pixels = []
    for y in range(abs(height)):
        row = y if height < 0 else abs(height) - 1 - y
        at = offset + row * stride
        pixels.append([tuple(data[at + x * step + 2 - c] for c in range(3)) for x in range(width)])
    return width, abs(height), pixels

def read_xwd(path):
    data = open(path, "rb").read()
    h = struct.unpack_from(">25I", data, 0)
    header_size, version, pixmap_format, depth, width, height = h[:6]
    byte_order, bits, stride = h[7], h[11], h[12]
    masks, ncolors = h[14:17], h[19]
    if version != 7 or pixmap_format != 2 or bits != 32:
        fail(f"{path}: xwd version {version}, format {pixmap_format}, {bits} bits a pixel")
    at = header_size + 12 * ncolors
    order = "<I" if byte_order == 0 else ">I"

    def channel(v, mask):
        shift = (mask & -mask).bit_length() - 1
        return (v & mask) >> shift

    pixels = []
    for y in range(height):
        row = []
        for x in range(width):
            v, = struct.unpack_from(order, data, at + y * stride + 4 * x)
            row.append(tuple(channel(v, m) for m in masks))
        pixels.append(row)
    return width, height, pixels

shot_w, shot_h, shot = read_bmp("ScreenShot/ss00.bmp")
win_w, win_h, win = read_xwd("window.xwd")
if (shot_w, shot_h) != (203, 151):
    fail(f"screenshot is {shot_w} x {shot_h}, expected the client area 203 x 151")
if (win_w, win_h) != (203, 151):
    fail(f"window is {win_w} x {win_h}, expected the client area 203 x 151")
differ = [(x, y) for y in range(151) for x in range(203) if shot[y][x] != win[y][x]]
if differ:
    x, y = differ[0]
    fail(f"{len(differ)} pixels differ; first at ({x}, {y}): screenshot {shot[y][x]}, window {win[y][x]}")

# What was drawn, at the pixels that the drawing calls name.
back, red, green, blue = (0x20, 0x40, 0x60), (255, 0, 0), (0, 255, 0), (0, 0, 255)
expect = {
    (5, 5): back,
    # A box covers exactly its pixels.
    (10, 20): red, (39, 29): red, (10, 59): red, (9, 20): back, (40, 25): back, (10, 60): back,
    # Half blue, as alpha 128 blends, over the background and over red.
    (49, 69): tuple(round(d * 127 / 255 + s * 128 / 255) for d, s in zip(back, blue)),
    (30, 40): tuple(round(d * 127 / 255 + s * 128 / 255) for d, s in zip(red, blue)),
    (50, 69): back, (49, 70): back,
    (80, 10): green, (60, 25): green, (80, 25): back,  # an outline, hollow inside
    (150, 40): (255, 255, 255),
    (101, 100): (255, 0, 255),
    (125, 135): (255, 0xa0, 0),
    (202, 150): (0, 255, 255), (0, 150): (255, 255, 0),
    # The texture, eight times its size about (40, 120): quarters of 16 x 16,
    # looked at between the centres of two texels of a colour, where a
    # linear filter mixes nothing else in. The top-left one is transparent.
    (31, 111): back, (47, 111): green, (31, 127): blue, (47, 127): (255, 255, 0),
}
for (x, y), want in expect.items():
    got = shot[y][x]
    if any(abs(a - b) > 1 for a, b in zip(got, want)):
        fail(f"pixel ({x}, {y}) is {got}, expected {want}")
COMPARE
echo "norvi frame: the window's pixels are the screenshot's, and the shapes are where they were drawn"
