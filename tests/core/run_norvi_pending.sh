#!/usr/bin/env bash
# The engine's calls into scripts happen whatever script error is pending,
# and each error is logged where the engine takes errors. Each case runs the
# shipped program on a small game folder made here and checks its exit
# code, its run log (Shift-JIS, CR LF) and, where it says so, its picture.
#  update:  "Update" raises in every turn. Every turn still draws (a
#           screenshot shows the picture), each error is logged at the next
#           frame step, and after "Exit" in the last turn the scene's
#           "Release" runs before that turn's error is logged.
#  reload:  (real X server) F5 reruns two flagged scripts, the first of
#           which raises: the second reruns too, no compile-error box
#           appears, and "Xtal Reloaded" is followed by the first's error.
#  resume:  the launcher scene cannot be serialised; a game runs and ends,
#           the launcher resumes from no saved bytes, its slot counts as
#           empty and the next update ends the program. No sanitizer report
#           (run with dnorvi too).
# Usage: run_norvi_pending.sh BINARY update|reload|resume
set -euo pipefail
. "$(dirname "$0")/../support/norvi_run.sh"
binary=$(readlink -f "$1")
mode=$2
here=$(cd "$(dirname "$0")" && pwd)
enter_game_folder
mkdir Data/Scripts
: > Data/Init.xtal
: > Data/Init2.xtal
: > Data/Restart.xtal

case "$mode" in
  update)
    sjis Data/Main.xtal <<XTAL
class lib::Launcher{
    _draws: 0;
    _turns: 0;
    Update{
        // Ends a run in which "Draw" never comes.
        _turns++;
        if(_turns == 600){ Exit(); }
        throw "Updateの失敗";
    }
    Draw{
        _draws++;
        Graphic.DrawBox(Box2D(0, 0, 640, 480), Color: 0x306090);
        WriteLog("draw %d\n"(_draws));
        if(_draws == 5){ WriteLog("shot %d\n"(Graphic.SaveScreenShot(-1, 0, 0))); }
        if(_draws == 8){ Exit(); }
    }
    Release{ WriteLog("release\n"); }
    reinitialize{}
}
$main_tail
XTAL
    ;;
  reload)
    sjis Data/Init2.xtal <<'XTAL'
lib::bRuns: [];
LoadScript("Data/A.xtal");
LoadScript("Data/B.xtal");
XTAL
    sjis Data/A.xtal <<'XTAL'
WriteLog("a runs\n");
throw "Aの失敗";
XTAL
    sjis Data/B.xtal <<'XTAL'
WriteLog("b runs\n");
bRuns.push_back(1);
XTAL
    # Ends three turns after B ran again (or after 40 s without F5).
    sjis Data/Main.xtal <<XTAL
class lib::Launcher{
    _turns: 0;
    _after: 0;
    Update{
        _turns++;
        if(bRuns.size == 2){ _after++; }
        if(_after == 3 || _turns == 2400){ Exit(); }
    }
    Draw{ Graphic.DrawBox(Box2D(0, 0, 640, 480), Color: 0x306090); }
    Release{}
    reinitialize{}
}
$main_tail
XTAL
    ;;
  resume)
    # A closure cannot be serialised.
    sjis Data/Main.xtal <<XTAL
class lib::Launcher{
    _f: null;
    _turns: 0;
    initialize(){ _f = fun(){ return 1; }; }
    Update{
        _turns++;
        WriteLog("launcher turn %d\n"(_turns));
        if(_turns == 2){ Start("G"); }
    }
    Draw{}
    Release{ WriteLog("launcher release\n"); }
    reinitialize{}
}
$main_tail
XTAL
    sjis Data/Scripts/G.xtal <<'XTAL'
class GameScene{
    _n: 0;
    Update{
        _n++;
        WriteLog("game turn %d\n"(_n));
        if(_n == 2){ Exit(); }
    }
    Draw{}
    Release{ WriteLog("game release\n"); }
}
Scene.SetScene(1, GameScene());
Scene.SetTargetScene(1);
XTAL
    ;;
  *) echo "unknown mode $mode" >&2; exit 2 ;;
esac

status=0
if [ "$mode" = reload ]; then
  cat > session.sh <<'SESSION'
set -u
. "$NORVI_RUN"
"$1" 2>stderr.txt &
pid=$!
wait_until 300 logged "ターミナルの初期化に成功" || true
sleep 1
found() { w=$(xdotool search --name "Norvi" | head -1); [ -n "$w" ]; }
w=""
wait_until 300 found || true
# Held across several frames, so that an input update sees it; pressed
# again only when the program has not reloaded a while after a press (a
# window not yet in front reads no keys).
for _ in $(seq 5); do
  xdotool windowfocus --sync "$w" 2>/dev/null || true
  xdotool keydown --window "$w" F5 2>/dev/null || true
  sleep 0.3
  xdotool keyup --window "$w" F5 2>/dev/null || true
  wait_until 10 logged "Xtal Reloaded" || true
  logged "Xtal Reloaded" && break
  if xwininfo -root -tree 2>/dev/null | grep -q '"Xtal'; then
    echo "a compile-error box appeared" >&2
    kill -9 "$pid"
    exit 5
  fi
done
reap "$pid" "the reload"
exit $?
SESSION
  env -u SDL_VIDEODRIVER timeout "$(seconds 600)" xvfb-run -a -s "-screen 0 1024x768x24" bash session.sh "$binary" \
    || status=$?
else
  SDL_VIDEODRIVER=offscreen SDL_AUDIODRIVER=dummy timeout "$(seconds 600)" "$binary" 2>stderr.txt || status=$?
fi
if [ "$status" -ne 0 ]; then
  echo "exit code $status, expected 0" >&2
  show_run >&2
  exit 1
fi

python3 - "$mode" <<'CHECK'
import struct
import sys

mode = sys.argv[1]
lines = open("Log.txt", "rb").read().decode("cp932").split("\r\n")
stderr = open("stderr.txt", "rb").read().decode("utf-8", "replace")

def fail(why):
    sys.exit(f"{mode}: {why}\n---- log:\n" + "\n".join(lines) + "\n---- stderr:\n" + stderr)

# The line indices of `wanted`, each found after the one before.
def in_order(wanted):
    at, found = 0, []
    for want in wanted:
        while at < len(lines) and want not in lines[at]:
            at += 1
        if at == len(lines):
            fail(f"missing or out of order: {want!r} (after {wanted[:len(found)]!r})")
        found.append(at)
        at += 1
    return found

# An error as logged: its first line, then only its backtrace.
def error_at(at, text):
    if text not in lines[at]:
        fail(f"line {at} is not the error {text!r}: {lines[at]!r}")
    end = at + 1
    while end < len(lines) and lines[end].startswith("\t"):
        end += 1
    return end

if lines[-1] != "終了します...":
    fail("the program did not shut down in order")
for report in ("runtime error", "AddressSanitizer", "LeakSanitizer"):
    if report in stderr:
        fail(f"sanitizer report ({report})")

if mode == "update":
    draws = in_order([f"draw {k}" for k in range(1, 9)])
    for k in range(7):
        # The turn's error comes at the next frame step, before its draw.
        at = draws[k] + 1
        if k == 4:
            if lines[at] != "shot 1":
                fail("no screenshot after the fifth draw")
            at += 1
        if error_at(at, "Updateの失敗") != draws[k + 1]:
            fail(f"not just the error of turn {k + 1} between draws {k + 1} and {k + 2}")
    tail = lines[draws[7] + 1:]
    if tail[0] != "release":
        fail("the scene's Release did not run first after the last turn")
    end = error_at(draws[7] + 2, "Updateの失敗")
    if lines[end] != "メインループを終了":
        fail("the last turn's error is not logged right after Release")
    if sum("Updateの失敗" in line for line in lines) != 8:
        fail("not one error a turn")
    # The picture every turn draws, in the screenshot.
    data = open("ScreenShot/ss00.bmp", "rb").read()
    offset, = struct.unpack_from("<I", data, 10)
    width, height, _, bits = struct.unpack_from("<iiHH", data, 18)
    step = bits // 8
    stride = (width * step + 3) // 4 * 4
    for x, y in ((5, 5), (width // 2, abs(height) // 2), (width - 5, abs(height) - 5)):
        row = abs(height) - 1 - y if height > 0 else y
        b, g, r = data[offset + row * stride + x * step: offset + row * stride + x * step + 3]
        if (r, g, b) != (0x30, 0x60, 0x90):
            fail(f"screenshot pixel ({x}, {y}) is {(r, g, b)}, not the drawn colour")
elif mode == "reload":
    start = in_order(["a runs", "Aの失敗", "b runs", "ターミナルの初期化に成功"])[-1]
    if sum(line == "Xtal Reloaded" for line in lines) != 1:
        fail("not one reload")
    a, b, reloaded = in_order(["ターミナルの初期化に成功", "a runs", "b runs", "Xtal Reloaded"])[1:]
    if a < start or b != a + 1 or reloaded != b + 1:
        fail("the two scripts did not rerun in list order right before the reload line")
    error_at(reloaded + 1, "Aの失敗")
    if "Xtalエラー" in stderr:
        fail("a compile-error box was shown")
elif mode == "resume":
    at = in_order(["launcher turn 2", "ゲームを開始します...", "serialize をしています..."])[-1]
    if "XRE1008" not in lines[at + 1]:
        fail("the serialisation error is not logged after the serialize line")
    if any(line == "serialize に成功" for line in lines):
        fail("serialize counted as a success")
    in_order(["serialize をしています...", "launcher release", "ターミナルの中断に成功", "game turn 2",
              "各ゲームで使用したリソースを解放しています...", "game release", "リソースの解放に成功",
              "terminal : ハンドルを取得します...", "launcher release",
              "SceneManagerにSceneが登録されていません。落ちます。", "メインループを終了"])
    if any(line.startswith("launcher turn 3") for line in lines):
        fail("the launcher scene came back from no bytes")
print(f"norvi pending errors ({mode}): as expected")
CHECK
