#!/usr/bin/env bash
# The shipped program on a real X server draws a known frame: a game folder
# whose launcher scene draws the same picture every frame and saves a
# screenshot of the screen. The window as X shows it (captured with xwd)
# must hold exactly the pixels of that screenshot, and the screenshot must
# show what was drawn where it was drawn. Two pictures:
#  - frame: shapes, blends and a texture with an alpha companion;
#  - edges: sprites crossing each edge and two corners of the window,
#    upright and turned, filtered to the nearest texel, so that every pixel
#    well inside a sprite has one computable colour and every pixel well
#    outside all of them stays black.
# Usage: run_norvi_frame.sh BINARY [frame|edges]
set -euo pipefail
NORVI_TIME_LIMITS=$(cd "$(dirname "$0")/../support" && pwd)/time_limits.sh
export NORVI_TIME_LIMITS
. "$NORVI_TIME_LIMITS"
binary=$(readlink -f "$1")
picture=${2:-frame}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
mkdir -p Data GameInfos

# The textures (24-bit BMP, rows bottom-up, 4-byte aligned). frame: a 4 x 4
# texture of four colour quarters and its alpha companion, whose red 0
# clears the top-left quarter. edges: 32 x 32 texels, each its own colour
# (red 8 x, green 8 y, blue 0x80).
python3 - "$picture" <<'BMP'
import struct
import sys

def bmp(path, size, colour):
    rows = b""
    for y in reversed(range(size)):
        row = b"".join(bytes(reversed(colour(x, y))) for x in range(size))
        rows += row + b"\0" * (-len(row) % 4)
    header = b"BM" + struct.pack("<IHHI", 54 + len(rows), 0, 0, 54)
    info = struct.pack("<IiiHHIIiiII", 40, size, size, 1, 24, 0, len(rows), 2835, 2835, 0, 0)
    open(path, "wb").write(header + info + rows)

if sys.argv[1] == "frame":
    quarters = {(0, 0): (255, 0, 0), (1, 0): (0, 255, 0), (0, 1): (0, 0, 255), (1, 1): (255, 255, 0)}
    bmp("Data/quarters.bmp", 4, lambda x, y: quarters[(x // 2, y // 2)])
    bmp("Data/quarters_a.bmp", 4, lambda x, y: (0, 255, 255) if (x // 2, y // 2) == (0, 0) else (255, 0, 0))
else:
    bmp("Data/texels.bmp", 32, lambda x, y: (8 * x, 8 * y, 0x80))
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
# Each picture's drawing and loading (Data/Main.xtal starts with them).
if [ "$picture" = frame ]; then
  cat > Data/Main.xtal <<'XTAL'
fun drawPicture(){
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
fun loadPicture(){
    Texture.LoadTexture(0, "Data/quarters.bmp");
    Texture.SetCharacterData(0, 0, 0, 0, 4, 4);
}
XTAL
else
  # Centre x, centre y and angle of each sprite; the comparison below lists
  # the same.
  cat > Data/Main.xtal <<'XTAL'
SPRITES: [[4, 40, 0], [6, 110, 30], [199, 40, 0], [197, 100, 30], [60, 4, 0], [140, 5, 30],
          [60, 147, 0], [140, 146, 30], [0, 0, 45], [202, 150, 45]];
fun drawPicture(){
    for(i: 0; i < SPRITES.length; ++i){
        s: SPRITES[i];
        Graphic.DrawTexture(Point2D(s[0], s[1]), 0, 0, NRV_TEXPARAM(Angle: s[2]));
    }
}
fun loadPicture(){
    Texture.LoadTexture(0, "Data/texels.bmp");
    Texture.SetCharacterData(0, 0, 0, 0, 32, 32);
    Graphic.SetFilterType(0);
}
XTAL
fi

# Every frame is the same picture, so the last presented frame (what the
# screenshot reads) is what the window shows. The shot is taken once a few
# frames have been presented; Escape ends the program.
cat >> Data/Main.xtal <<'XTAL'
class lib::FrameScene{
    _frames: 0;
    Update{
        _frames++;
        if(_frames == 10){ WriteLog("frame: shot %d\n"(Graphic.SaveScreenShot(-1, 0, 0))); }
        if(_frames > 10 && Input.GetKey(10) == 1){ Exit(); }
    }
    Draw{ drawPicture(); }
    Release{}
    reinitialize{ loadPicture(); }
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
. "$NORVI_TIME_LIMITS"
"$1" 2>stderr.txt &
pid=$!
logged() { [ -f Log.txt ] && iconv -f CP932 -t UTF-8 Log.txt 2>/dev/null | grep -qF "$1"; }
wait_until 300 logged "frame: shot" || true
logged "frame: shot 1" || { echo "no screenshot was taken" >&2; kill "$pid"; exit 3; }
# A window that is not mapped yet cannot be captured: try again.
captured() { w=$(xdotool search --name "Norvi frame" | head -1); [ -n "$w" ] && xwd -id "$w" > window.xwd 2>/dev/null; }
w=""
wait_until 300 captured || true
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
env -u SDL_VIDEODRIVER timeout "$(seconds 600)" xvfb-run -a -s "-screen 0 1024x768x24" bash session.sh "$binary" || status=$?
if [ "$status" -ne 0 ]; then
  echo "exit code $status, expected 0" >&2
  cat stderr.txt >&2
  iconv -f CP932 -t UTF-8 Log.txt >&2 || true
  exit 1
fi

python3 - "$picture" <<'COMPARE'
import math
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

def check_frame():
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


def check_edges():
    # A pixel's centre (x + 0.5, y + 0.5) in the picture's coordinates is
    # turned back about the sprite's centre into the texture's pixels (the
    # character's centre is texel (16, 16)); the nearest filter shows the
    # texel it falls in. Pixels within MARGIN of a texel's border or of a
    # sprite's outline have no single expected colour and are not looked at.
    sprites = [(4, 40, 0), (6, 110, 30), (199, 40, 0), (197, 100, 30), (60, 4, 0), (140, 5, 30),
               (60, 147, 0), (140, 146, 30), (0, 0, 45), (202, 150, 45)]
    MARGIN = 0.02
    looked = 0
    inside = set()
    for y in range(151):
        for x in range(203):
            want = (0, 0, 0)
            near = False
            for cx, cy, angle in sprites:
                a = math.radians(angle)
                dx, dy = x + 0.5 - cx, y + 0.5 - cy
                # Clockwise on the screen (y down) by angle, undone.
                u = math.cos(a) * dx + math.sin(a) * dy + 16
                v = -math.sin(a) * dx + math.cos(a) * dy + 16
                if -MARGIN < u < 32 + MARGIN and -MARGIN < v < 32 + MARGIN:
                    if not (MARGIN < u < 32 - MARGIN and MARGIN < v < 32 - MARGIN):
                        near = True
                    elif min(u % 1, 1 - u % 1, v % 1, 1 - v % 1) < MARGIN:
                        near = True
                    else:
                        want = (8 * int(u), 8 * int(v), 0x80)
                        inside.add((cx, cy))
            if near:
                continue
            looked += 1
            if shot[y][x] != want:
                fail(f"pixel ({x}, {y}) is {shot[y][x]}, expected {want}")
    if len(inside) != len(sprites) or looked < 203 * 151 * 3 // 4:
        fail(f"only {looked} pixels and {len(inside)} sprites could be looked at")

check_frame() if sys.argv[1] == "frame" else check_edges()
COMPARE
echo "norvi $picture: the window's pixels are the screenshot's, and what was drawn is where it was drawn"
