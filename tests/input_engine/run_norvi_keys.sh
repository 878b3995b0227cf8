#!/usr/bin/env bash
# The shipped program on a real X server, as a key-configuration screen
# uses it: whatever key "GetPushedKey" reports is bound to a virtual key at
# once, and that key must then read as held. Keys are typed by xdotool by
# what they type, first under the US layout, then, switched while the
# program runs, under the Japanese one. The codes are Windows' for each
# layout; Escape ends the program.
# Usage: run_norvi_keys.sh BINARY
set -euo pipefail
NORVI_TIME_LIMITS=$(cd "$(dirname "$0")/../support" && pwd)/time_limits.sh
export NORVI_TIME_LIMITS
. "$NORVI_TIME_LIMITS"
binary=$(readlink -f "$1")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
mkdir -p Data GameInfos

cat > Data/Init.xtal <<'XTAL'
Window.SetClientSize(160, 120);
Window.SetWindowName("Norvi keys");
Window.SetWindowMode(true);
XTAL
: > Data/Init2.xtal
cat > GameInfos/Keys.xtal <<'XTAL'
filelocal::Title: "Keys";
XTAL
cat > Data/Main.xtal <<'XTAL'
class lib::KeysScene{
    _code: -1;  // the code bound to key 10
    Update{
        if(_code >= 0){
            if(Input.GetKey(10) == 2){ WriteLog("held %d %s\n"(_code, Input.GetKeyName(_code))); }
            if(Input.GetKey(10) == 0){
                Input.RemoveVirtualKey(10);
                WriteLog("released %d\n"(_code));
                _code = -1;
            }
            return;
        }
        k: Input.GetPushedKey();
        if(k == 0x1B){ Exit(); return; }
        if(k > 0){
            Input.SetVirtualKey(10, k);
            _code = k;
            WriteLog("pushed %d\n"(k));
        }
    }
    Draw{}
    Release{}
    reinitialize{ WriteLog("keys: ready\n"); }
}
scene: lib::KeysScene();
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
setxkbmap us
"$1" 2>stderr.txt &
pid=$!
logged() { [ -f Log.txt ] && iconv -f CP932 -t UTF-8 Log.txt 2>/dev/null | grep -qxF "$1"$'\r'; }
wait_log() {
  wait_until 300 logged "$1" && return 0
  echo "never logged: $1" >&2
  kill "$pid"
  exit 3
}
wait_log "keys: ready"
found() { w=$(xdotool search --name "Norvi keys" | head -1); [ -n "$w" ]; }
w=""
wait_until 300 found || true
xdotool windowfocus --sync "$w" 2>/dev/null || true
# keysym, then the code and the name the program must log
type_key() {
  xdotool keydown "$1"
  wait_log "held $2 $3"
  xdotool keyup "$1"
  wait_log "released $2"
}
type_key equal 187 ";"
type_key semicolon 186 ":"
type_key apostrophe 222 "^"
type_key bracketleft 219 "["
type_key bracketright 221 "]"
type_key grave 192 "@"
type_key backslash 220 "\\"
setxkbmap jp
sleep 0.5
type_key asciicircum 222 "^"
type_key at 192 "@"
type_key bracketleft 219 "["
type_key colon 186 ":"
type_key semicolon 187 ";"
xdotool keydown Escape
sleep 0.3
xdotool keyup Escape
status=0
wait "$pid" || status=$?
exit "$status"
SESSION
status=0
env -u SDL_VIDEODRIVER timeout "$(seconds 600)" xvfb-run -a -s "-screen 0 640x480x24" bash session.sh "$binary" || status=$?
if [ "$status" -ne 0 ]; then
  echo "exit code $status, expected 0" >&2
  cat stderr.txt >&2 || true
  iconv -f CP932 -t UTF-8 Log.txt >&2 || true
  exit 1
fi
# Each key was reported once, by the code of its layout, and nothing else.
expected="pushed 187 pushed 186 pushed 222 pushed 219 pushed 221 pushed 192 pushed 220 pushed 222 pushed 192 pushed 219 pushed 186 pushed 187"
got=$(iconv -f CP932 -t UTF-8 Log.txt | tr -d '\r' | grep '^pushed ' | tr '\n' ' ' | sed 's/ $//')
if [ "$got" != "$expected" ]; then
  echo "pushed codes: $got" >&2
  echo "expected:     $expected" >&2
  exit 1
fi
echo "norvi keys: every pushed key bound its code and read as held, under the US and the Japanese layout"
