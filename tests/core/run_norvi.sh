#!/usr/bin/env bash
# Runs the shipped program in copies of the sample game folder and checks
# each run's exit code and run log byte for byte (Shift-JIS, CR LF, no line
# break after the last line).
#  1. Without "GameInfos": no game list, the game thread ends by itself and
#     the program closes in order.
#  2. The sample with its launcher and game driven by subclasses of their
#     scenes: the launcher starts the game after three frames, the game
#     saves and leaves after four, and the launcher, back with its frame
#     count, ends the program three frames later; the save file holds the
#     game's record.
#  3. On a real X server only: the sample played as a user would, with
#     keys sent by xdotool: Down chooses the second game (the caption says
#     so), Return starts it, Escape leaves it and the launcher comes back
#     with its cursor where it was, and Escape ends the program. Screen
#     colours are read from the window.
# Usage: run_norvi.sh BINARY offscreen|xvfb
set -euo pipefail
NORVI_TIME_LIMITS=$(cd "$(dirname "$0")/../support" && pwd)/time_limits.sh
export NORVI_TIME_LIMITS
. "$NORVI_TIME_LIMITS"
binary=$(readlink -f "$1")
mode=$2
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Runs the program in the current folder; fails unless it ends with 0.
run() {
  local status=0
  case "$mode" in
    offscreen) SDL_VIDEODRIVER=offscreen timeout "$(seconds 600)" "$binary" 2>stderr.txt || status=$? ;;
    xvfb) env -u SDL_VIDEODRIVER timeout "$(seconds 600)" xvfb-run -a -s "-screen 0 1024x768x24" "$binary" \
            2>stderr.txt || status=$? ;;
    *) echo "unknown mode $mode" >&2; exit 2 ;;
  esac
  if [ "$status" -ne 0 ]; then
    echo "exit code $status, expected 0" >&2
    cat stderr.txt >&2
    exit 1
  fi
}

# The expected log around the main loop's lines ("$1"). "*" lines are the
# components' own lines after their banners.
expect() {
  cat > expected.txt <<'LOG'
************************************************************************
  -Norvi Version1.53a-  DATE
動作ログ
************************************************************************

====初期化処理====================================================
---------------------------------
[Window]
ウィンドウクラスを登録
ウィンドウを作成
[Graphic]
*
[Audio]
*
[Input]
*
[Texture]
*


Norviを初期化
---------------------------------

====メインループ==================================================
アプリケーションのバージョン： ver.11171
sample: Init2.xtal
ゲーム情報を取得しています...
セーブファイルのロードをしています...
セーブデータのdeserializeをします...
セーブデータを開くことができませんでした
LOG
  printf '%s\n' "$1" >> expected.txt
  cat >> expected.txt <<'LOG'

====解放処理======================================================
[Thread]
スレッドを解放
[Sound]
*
[Texture]
*
---------------------------------
[Input]
*
[Audio]
*
[Graphic]
*
---------------------------------
Norviを解放
LOG
  # The last line has no line break.
  printf '終了します...' >> expected.txt
  python3 "$here/check_log.py" Log.txt expected.txt
}

mkdir "$work/none" "$work/sample"
cp -r "$here/../../sample/." "$work/none/"
cp -r "$here/../../sample/." "$work/sample/"

cd "$work/none"
rm -rf GameInfos Log.txt save.dat
run
expect 'ディレクトリ"GameInfos"が存在しません
GameInfosディレクトリにxtal/xtalcファイルが1つも存在しません
ゲーム情報の取得に失敗'

cd "$work/sample"
# One game: the log lists info scripts in the file system's order.
rm -f Log.txt save.dat GameInfos/Timing.xtal
python3 - <<'DRIVE'
def drive(path, anchor, replacement, driver):
    text = open(path, "rb").read().decode("cp932")
    assert anchor in text, (path, anchor)
    text = text.replace(anchor, driver + replacement)
    open(path, "wb").write(text.encode("cp932"))

drive("Data/Main.xtal", "scene: lib::LauncherScene();", "scene: lib::DrivenLauncher();", """
class lib::DrivenLauncher(lib::LauncherScene){
    _turns: 0;
    Update{
        lib::LauncherScene::Update();
        _turns++;
        WriteLog("launcher turn %d\\n"(_turns));
        if(_turns == 3){ Start("Catch"); }
        if(_turns == 6){ Exit(); }
    }
}
""")
drive("Data/Scripts/Catch.xtal", "Scene.SetScene(1, CatchScene());", "Scene.SetScene(1, DrivenCatch());", """
class DrivenCatch(CatchScene){
    _turns: 0;
    Update{
        CatchScene::Update();
        _turns++;
        WriteLog("game turn %d\\n"(_turns));
        if(_turns == 4){
            this.save();
            Exit();
        }
    }
}
""")
DRIVE
run
expect '======== Game Infos =======
-------------------------
[name] Catch
[title] キャッチ
[cleared] false
============================

ゲーム情報の取得に成功
terminal : Xtalオブジェクトのバインドを開始します
terminal : Main.xtalをロードします...
terminal : ハンドルを取得します...
ターミナルの初期化に成功
launcher turn 1
launcher turn 2
launcher turn 3
ゲームを開始します...
ターミナルの中断処理を開始します...
serialize をしています...
serialize に成功
ターミナルの各リソースを解放します...
ターミナルの中断に成功
ゲーム用関数をバインドしています...
関数のバインドに成功
game turn 1
game turn 2
game turn 3
game turn 4
各ゲームで使用したリソースを解放しています...
リソースの解放に成功
terminal : Xtalオブジェクトのバインドを開始します
terminal : Main.xtalをロードします...
terminal : ハンドルを取得します...
launcher turn 4
launcher turn 5
launcher turn 6
メインループを終了'

# The game's exit wrote its record: the name, then the record's class
# information, cleared false and its four saved bytes (best score 0).
python3 - <<'SAVE'
data = open("save.dat", "rb").read().replace(b"\r\n", b"\n")
entry = b"\x05\x00\x00\x00Catch"
at = data.find(entry)
assert at > 0, data
count, item_version, best = b"\x04\x00\x00\x00", b"\x00" * 4, b"\x00" * 4
assert data[at + len(entry):] == b"\x00\x00" + b"\x00" + count + item_version + best, data
SAVE

if [ "$mode" = xvfb ]; then
  mkdir "$work/play"
  cp -r "$here/../../sample/." "$work/play/"
  cd "$work/play"
  rm -f Log.txt save.dat
  cat > session.sh <<'SESSION'
set -u
. "$NORVI_TIME_LIMITS"
"$1" 2>stderr.txt &
pid=$!
logged() { [ -f Log.txt ] && iconv -f CP932 -t UTF-8 Log.txt 2>/dev/null | grep -qF "$1"; }
wait_log() {
  wait_until 300 logged "$1" && return 0
  echo "never logged: $1" >&2
  kill "$pid"
  exit 3
}
# Held across several frames, so that an input update sees it.
press() {
  xdotool keydown --window "$w" "$1" 2>/dev/null || true
  sleep 0.3
  xdotool keyup --window "$w" "$1" 2>/dev/null || true
  sleep 0.3
}
shot() { xwd -id "$w" | convert xwd:- "$1"; }
title() { xprop -id "$w" _NET_WM_NAME | sed 's/^[^"]*"//; s/"$//'; }
wait_log "ターミナルの初期化に成功"
sleep 1
w=$(xdotool search --name "Norvi" | head -1)
xdotool windowfocus --sync "$w"
press Down
title > title1.txt
shot launcher.png
press Return
wait_log "関数のバインドに成功"
sleep 1
shot game.png
press Escape
wait_log "リソースの解放に成功"
sleep 1
title > title2.txt
shot back.png
press Escape
status=0
wait "$pid" || status=$?
exit "$status"
SESSION
  status=0
  env -u SDL_VIDEODRIVER timeout "$(seconds 600)" xvfb-run -a -s "-screen 0 1024x768x24" bash session.sh "$binary" \
    || status=$?
  if [ "$status" -ne 0 ]; then
    echo "played run: exit code $status, expected 0" >&2
    cat stderr.txt >&2
    exit 1
  fi
  python3 - "$here" <<'PLAY'
import subprocess

def fail(what):
    log = open("Log.txt", "rb").read().decode("cp932", "replace")
    raise SystemExit(f"played run: {what}\n{log}")

for name in ("title1.txt", "title2.txt"):
    if open(name, encoding="utf-8").read().strip() != "Norvi sample - タイミング":
        fail(f"{name}: {open(name, encoding='utf-8').read()!r}")

def pixel(image, x, y):
    out = subprocess.run(["convert", image, "-format", f"%[fx:int(255*p{{{x},{y}}}.r)] "
                          f"%[fx:int(255*p{{{x},{y}}}.g)] %[fx:int(255*p{{{x},{y}}}.b)]", "info:"],
                         capture_output=True, text=True, check=True).stdout.split()
    return tuple(int(v) for v in out)

launcher_back, game_back = (0x10, 0x20, 0x40), (0x18, 0x20, 0x18)
for image in ("launcher.png", "back.png"):
    if pixel(image, 600, 300) != launcher_back:
        fail(f"{image}: background {pixel(image, 600, 300)}")
    # The cursor bar is on the second row (it blinks), not on the first.
    if pixel(image, 300, 88) != launcher_back or pixel(image, 300, 120)[2] < 100:
        fail(f"{image}: cursor rows {pixel(image, 300, 88)} {pixel(image, 300, 120)}")
if pixel("game.png", 600, 400) != game_back:
    fail(f"game.png: background {pixel('game.png', 600, 400)}")

log = open("Log.txt", "rb").read().decode("cp932")
order = ["ターミナルの初期化に成功", "ゲームを開始します...", "関数のバインドに成功",
         "各ゲームで使用したリソースを解放しています...", "リソースの解放に成功",
         "terminal : ハンドルを取得します...", "メインループを終了"]
at = 0
for line in order:
    found = log.find(line + "\r\n", at)
    if found < 0:
        fail(f"missing or out of order: {line}")
    at = found
data = open("save.dat", "rb").read().replace(b"\r\n", b"\n")
if b"\x06\x00\x00\x00Timing\x00\x04\x00\x00\x00" not in data:
    fail(f"save.dat: {data!r}")
PLAY
fi
echo "norvi ($mode): exit codes 0, run logs and save file as expected"
