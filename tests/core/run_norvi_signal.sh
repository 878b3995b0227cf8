#!/usr/bin/env bash
# Shutdown is never blocked by a stuck game thread. The shipped program runs
# a launcher scene whose third "Update" gets stuck while it holds the
# engine's lock, and then gets SIGTERM, SIGINT or SIGHUP, which close the
# window:
#  loop: the script loops for ever (SDL's offscreen driver);
#  box:  the scene manager's error box is open (real X server; the box is
#        SDL's own window, from a process of its own).
# The process must end with exit code 0 after the bounded wait for the game
# thread, the run log ending with its last line, and no box left on screen.
# The wall-clock timeout only guards against a hang.
# Usage: run_norvi_signal.sh BINARY loop|box TERM|INT|HUP
set -euo pipefail
. "$(dirname "$0")/../support/norvi_run.sh"
binary=$(readlink -f "$1")
mode=$2
signal=$3
enter_game_folder
: > Data/Init.xtal
: > Data/Init2.xtal
case "$mode" in
  loop) stuck='while(true){}' ;;
  # A second scene under the same handle: its "#" line and the error box.
  box) stuck='Scene.SetScene(0, this);' ;;
  *) echo "unknown mode $mode" >&2; exit 2 ;;
esac
sjis Data/Main.xtal <<XTAL
class lib::Launcher{
    _turns: 0;
    Update{
        _turns++;
        if(_turns == 3){
            WriteLog("stuck\n");
            $stuck
        }
    }
    Draw{ Graphic.DrawBox(Box2D(0, 0, 640, 480), Color: 0x306090); }
    Release{ WriteLog("release\n"); }
    reinitialize{}
}
$main_tail
XTAL

# Job control, so that the program started in the background keeps the
# default reaction to SIGINT.
cat > session.sh <<'SESSION'
set -u -m
. "$NORVI_RUN"
"$1" 2>stderr.txt &
pid=$!
box_shown() { xwininfo -root -tree 2>/dev/null | grep -q '"Error"'; }
wait_until 300 logged "stuck" || true
logged "stuck" || { echo "the scene never got stuck" >&2; kill -9 "$pid"; exit 3; }
if [ "$2" = box ]; then
  wait_until 300 box_shown || true
  box_shown || { echo "no error box appeared" >&2; kill -9 "$pid"; exit 3; }
else
  sleep 0.5
fi
start=$(date +%s%N)
kill -"$3" "$pid"
status=0
reap "$pid" "SIG$3" || status=$?
echo $(( ($(date +%s%N) - start) / 1000000 )) > elapsed.txt
if [ "$2" = box ]; then
  # The box's own process goes with the program.
  box_gone() { ! box_shown; }
  wait_until 60 box_gone || true
  if box_shown; then echo "the error box outlived the program" >&2; exit 4; fi
fi
exit "$status"
SESSION

status=0
if [ "$mode" = box ]; then
  env -u SDL_VIDEODRIVER SDL_AUDIODRIVER=dummy timeout "$(seconds 600)" xvfb-run -a -s "-screen 0 1024x768x24" \
    bash session.sh "$binary" "$mode" "$signal" || status=$?
else
  SDL_VIDEODRIVER=offscreen SDL_AUDIODRIVER=dummy timeout "$(seconds 600)" bash session.sh "$binary" "$mode" "$signal" \
    || status=$?
fi
if [ "$status" -ne 0 ]; then
  echo "exit code $status, expected 0" >&2
  show_run >&2
  exit 1
fi

python3 - "$mode" <<'CHECK'
import sys

mode = sys.argv[1]
log = open("Log.txt", "rb").read().decode("cp932")

def fail(why):
    sys.exit(f"{mode}: {why}\n---- log:\n{log}")

# From the stuck turn on: the shutdown banner, the thread manager giving up
# on the game thread, and the last lines; the components stay as they are.
stuck = log.find("stuck\r\n")
if stuck < 0:
    fail("no stuck line")
want = ("stuck\r\n" + ("#シーンハンドルが重複しています(Handle:0)\r\n" if mode == "box" else "") +
        "\r\n====解放処理======================================================\r\n"
        "[Thread]\r\nスレッドを解放\r\n---------------------------------\r\nNorviを解放\r\n終了します...")
if log[stuck:] != want:
    fail("the log does not end with the shutdown of a program whose game thread was given up on")
print(f"norvi {mode}: ended after {open('elapsed.txt').read().strip()} ms")
CHECK
