#!/usr/bin/env bash
# The shipped program started in full screen on a real X server whose
# screen is larger than the game. Each case gives the display other modes
# (made with xrandr) and runs a game folder whose launcher scene sets an
# additive blend and fills a writable texture once, draws both every frame
# and saves a screenshot at frame 60:
#  - the display has the client size at 75, 60 and 50 Hz: full screen takes
#    60 Hz (SDL by itself would take the slowest), and the log says nothing
#    of the mode;
#  - the display has only its own larger mode: full screen takes it, with
#    one log line, and shows the picture scaled between black bars;
#  - the back buffer is half the client size and the display has the
#    client size: the screen shows the picture scaled to fill it.
# Either way the window's first activation resets nothing (the log holds
# one screen-mode line, and the texture and the blend are still there at
# frame 60) and the screenshot is the client area, not the screen; where
# the display has the client size, it is exactly what the screen shows.
# Usage: run_norvi_fullscreen.sh BINARY
set -euo pipefail
NORVI_TIME_LIMITS=$(cd "$(dirname "$0")/../support" && pwd)/time_limits.sh
export NORVI_TIME_LIMITS
. "$NORVI_TIME_LIMITS"
binary=$(readlink -f "$1")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# A game folder for a client of $1 x $2 and a back buffer of $4 x $5.
make_game() {
  mkdir -p "$3/Data" "$3/GameInfos"
  cat > "$3/Data/Init.xtal" <<XTAL
Window.SetClientSize($1, $2);
Window.SetWindowName("Norvi full screen");
Window.SetWindowMode(false);
Graphic.SetBackBufferSize($4, $5);
XTAL
  echo 'Input.SetVirtualKey(10, 0x1B);' > "$3/Data/Init2.xtal"
  echo 'filelocal::Title: "Full screen";' > "$3/GameInfos/FullScreen.xtal"
  # The blend type lives in the device's states and the writable texture's
  # picture in the device's memory: a reset takes both.
  cat > "$3/Data/Main.xtal" <<'XTAL'
class lib::FullScreenScene{
    _frames: 0;
    Update{
        _frames++;
        if(_frames == 60){ WriteLog("fullscreen: shot %d\n"(Graphic.SaveScreenShot(-1, 0, 0))); }
        // Escape ends it once the screen has been looked at.
        if(_frames > 60 && Input.GetKey(10) == 1){ Exit(); }
    }
    Draw{
        if(_frames == 1){
            Graphic.SetRenderingTarget(0);
            Graphic.DrawBox(Box2D(0, 0, 32, 32), Color: 0xff0000);
            Graphic.SetRenderingTarget(-1);
            Graphic.SetBlendType(1);
        }
        Graphic.DrawBox(Box2D(0, 0, 640, 480), Alpha: 255, Color: 0x204060);
        Graphic.DrawTexture(Point2D(32, 32), 0, 0, NRV_TEXPARAM());  // 16..47
        // Added onto the background: half of (0x80, 0x80, 0x80).
        Graphic.DrawBox(Box2D(40, 0, 20, 20), Alpha: 128, Color: 0x808080);
    }
    Release{}
    reinitialize{
        Texture.CreateWritableTexture(0, 32, 32);
    }
}
scene: lib::FullScreenScene();
global::Main: singleton{
    SceneHandle{ return 0; }
    Scene{ return scene; }
    set_Scene(s){ scene = s; }
}
Scene.SetScene(0, scene);
XTAL
}

cat > "$work/session.sh" <<'SESSION'
set -u
. "$NORVI_TIME_LIMITS"
binary=$1
shift
# The modes the case gives the display. Each xrandr is the server's only
# client: without -noreset the server would start afresh, without them,
# when it leaves.
while [ $# -gt 0 ]; do
  xrandr --newmode "$1" ${2//_/ } || exit 4
  xrandr --addmode screen "$1" || exit 4
  shift 2
done
"$binary" 2>stderr.txt &
pid=$!
logged() { [ -f Log.txt ] && iconv -f CP932 -t UTF-8 Log.txt 2>/dev/null | grep -qF "$1"; }
w=""
found() { w=$(xdotool search --name "Norvi full screen" 2>/dev/null | head -1); [ -n "$w" ]; }
w=""
wait_until 300 found || true
# A window manager gives a window its focus; here X may not, so ask once
# it can take it.
viewable() { [ -n "$w" ] && xwininfo -id "$w" 2>/dev/null | grep -q IsViewable; }
wait_until 300 viewable || true
[ -n "$w" ] && xdotool windowfocus "$w" 2>/dev/null
wait_until 300 logged "fullscreen: shot" || true
logged "fullscreen: shot 1" || { echo "no screenshot was taken" >&2; kill "$pid"; exit 3; }
xrandr -q > modes.txt
xdotool getwindowfocus > focus.txt 2>/dev/null
echo "$w" > window.txt
# The window covers the screen (the root window keeps the larger size
# of the screen before the mode change, and X refuses to read it).
xwd -id "$w" -silent | convert xwd:- screen.png
# Held across several frames, so that an input update sees it.
xdotool keydown --window "$w" Escape 2>/dev/null || true
sleep 0.3
xdotool keyup --window "$w" Escape 2>/dev/null || true
status=0
wait "$pid" || status=$?
exit "$status"
SESSION

# The client size; the modes made (name, then timings: 640 x 480 at 60 Hz
# from a 25.2 MHz clock and 800 x 525 dots, at 50 Hz with 630 lines, at
# 75 Hz from 31.5 MHz); the mode full screen must take (size and rate as
# xrandr lists them); the log's mode line, if any; the back buffer's size
# when it is not the client's.
run_case() {
  local name=$1 width=$2 height=$3 modes=$4 expected_mode=$5 note=$6
  local back_width=${7:-$2} back_height=${8:-$3}
  local dir="$work/$name"
  make_game "$width" "$height" "$dir" "$back_width" "$back_height"
  cp "$work/session.sh" "$dir/"
  cd "$dir"
  local status=0
  # shellcheck disable=SC2086
  env -u SDL_VIDEODRIVER timeout "$(seconds 600)" xvfb-run -a -s "-screen 0 1024x768x24 -noreset" \
    bash session.sh "$binary" $modes || status=$?
  if [ "$status" -ne 0 ]; then
    echo "$name: exit code $status, expected 0" >&2
    cat stderr.txt >&2 || true
    iconv -f CP932 -t UTF-8 Log.txt >&2 || true
    exit 1
  fi
  python3 - "$name" "$width" "$height" "$expected_mode" "$note" "$back_width" <<'CHECK'
import struct
import subprocess
import sys

name, width, height, expected_mode, note = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), sys.argv[4], sys.argv[5]
scale = width // int(sys.argv[6])  # screenshot pixels to a back-buffer pixel
log = open("Log.txt", "rb").read().decode("cp932")
stderr = open("stderr.txt", encoding="utf-8", errors="replace").read()

def fail(what):
    sys.exit(f"{name}: {what}\n--- log\n{log}\n--- stderr\n{stderr}")

# One screen-mode line: the start's, and no reset after it.
if log.count("フルスクリーンモードに設定") != 1:
    fail("the device was set up for full screen more than once")
if "Reset Activate" in stderr:
    fail("an activation was taken for a return from the background")
if open("focus.txt").read().split() != open("window.txt").read().split():
    fail("the window never had the focus, so no activation was tried")

# The mode: the one xrandr marks current.
current = [line.split() for line in open("modes.txt") if "*" in line]
if len(current) != 1:
    fail(f"no current mode in {open('modes.txt').read()!r}")
size = current[0][0].split("_")[0]
rate = next(v.rstrip("*+") for v in current[0][1:] if "*" in v)
if f"{size} {rate}" != expected_mode:
    fail(f"the display is in {size} at {rate} Hz, expected {expected_mode}")
notes = [line for line in log.splitlines() if "の画面モードがないため" in line]
if notes != ([note] if note else []):
    fail(f"mode lines {notes}, expected {[note] if note else []}")

def read_bmp(path):
    data = open(path, "rb").read()
    offset, = struct.unpack_from("<I", data, 10)
    w, h, _, bits = struct.unpack_from("<iiHH", data, 18)
    step = bits // 8
    stride = (w * step + 3) // 4 * 4
    def pixel(x, y):
        row = y if h < 0 else abs(h) - 1 - y
        at = offset + row * stride + x * step
        return (data[at + 2], data[at + 1], data[at])
    return w, abs(h), pixel

shot_w, shot_h, shot = read_bmp("ScreenShot/ss00.bmp")
if (shot_w, shot_h) != (width, height):
    fail(f"the screenshot is {shot_w} x {shot_h}, expected the client area {width} x {height}")
back = (0x20, 0x40, 0x60)
def add(colour, alpha):
    return tuple(min(255, b + round(c * alpha / 255)) for b, c in zip(back, colour))
red = add((255, 0, 0), 255)  # the texture's red, added
grey = add((0x80, 0x80, 0x80), 128)
# In back-buffer pixels; one is one screenshot pixel, edges and all, or,
# scaled, a block whose middle is checked away from the edges.
if scale == 1:
    expect = {(5, 5): back, (16, 16): red, (47, 47): red, (48, 48): back, (50, 10): grey}
else:
    expect = {(5, 5): back, (20, 20): red, (43, 43): red, (52, 52): back, (50, 10): grey, (100, 100): back}
for (x, y), want in expect.items():
    got = shot(x * scale + scale // 2, y * scale + scale // 2)
    if any(abs(a - b) > 1 for a, b in zip(got, want)):
        fail(f"screenshot pixel ({x}, {y}) of the back buffer is {got}, expected {want}")

# What the screen shows: the picture scaled to the screen, kept in shape.
def screen(x, y):
    out = subprocess.run(["convert", "screen.png", "-format",
                          f"%[fx:int(255*p{{{x},{y}}}.r)] %[fx:int(255*p{{{x},{y}}}.g)] %[fx:int(255*p{{{x},{y}}}.b)]",
                          "info:"], capture_output=True, text=True, check=True).stdout.split()
    return tuple(int(v) for v in out)
sw, sh = (int(v) for v in size.split("x"))
scale = min(sw / width, sh / height)
top = (sh - round(height * scale)) // 2
for (x, y), want in {(sw // 2, top + 2): back, (sw // 2, top + round(height * scale) - 3): back}.items():
    if any(abs(a - b) > 1 for a, b in zip(screen(x, y), want)):
        fail(f"screen pixel ({x}, {y}) is {screen(x, y)}, expected {want}")
if top > 0 and (screen(sw // 2, top - 2) != (0, 0, 0) or screen(sw // 2, sh - top + 1) != (0, 0, 0)):
    fail("no black bars above and below the picture")

# A display of the client size shows what the screenshot holds.
if (sw, sh) == (width, height):
    raw = subprocess.run(["convert", "screen.png", "-depth", "8", "rgb:-"], capture_output=True, check=True).stdout
    if len(raw) != width * height * 3:
        fail(f"the screen's capture has {len(raw)} bytes, expected {width} x {height} pixels")
    worst, where = 0, None
    for y in range(height):
        for x in range(width):
            at = (y * width + x) * 3
            d = max(abs(a - b) for a, b in zip(shot(x, y), raw[at:at + 3]))
            if d > worst:
                worst, where = d, (x, y)
    if worst > 1:
        x, y = where
        fail(f"the screenshot differs from the screen at ({x}, {y}): {shot(x, y)} against "
             f"{tuple(raw[(y * width + x) * 3:(y * width + x) * 3 + 3])}")
CHECK
  cd "$work"
}

run_case exact 640 480 \
  "640x480_75 31.5_640_656_720_840_480_481_484_500 640x480_60 25.2_640_656_752_800_480_490_492_525
   640x480_50 25.2_640_656_752_800_480_490_492_630" \
  "640x480 60.00" ""
run_case nearest 400 200 "" "1024x768 0.00" \
  "400x200 60Hzの画面モードがないため、1024x768(リフレッシュレート不明)を使用します"
run_case scaled 640 480 "640x480_60 25.2_640_656_752_800_480_490_492_525" "640x480 60.00" "" 320 240
echo "norvi full screen: the mode asked for, no reset at the first activation, screenshots of the client size as the screen shows it"
