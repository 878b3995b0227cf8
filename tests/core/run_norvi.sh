#!/usr/bin/env bash
# Runs the shipped program in a copy of the sample game folder and checks
# its exit code and its run log byte for byte (Shift-JIS, CR LF, no line
# break after the last line). Usage: run_norvi.sh BINARY offscreen|xvfb
set -euo pipefail
binary=$(readlink -f "$1")
mode=$2
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp -r "$here/../../sample/." "$work/"
cd "$work"
rm -f Log.txt

status=0
case "$mode" in
  offscreen) SDL_VIDEODRIVER=offscreen timeout 150 "$binary" 2>stderr.txt || status=$? ;;
  xvfb) env -u SDL_VIDEODRIVER timeout 150 xvfb-run -a -s "-screen 0 1024x768x24" "$binary" \
          2>stderr.txt || status=$? ;;
  *) echo "unknown mode $mode" >&2; exit 2 ;;
esac
if [ "$status" -ne 0 ]; then
  echo "exit code $status, expected 0" >&2
  cat stderr.txt >&2
  exit 1
fi

# Without a script environment the game list cannot be loaded: the game
# thread ends by itself and the program closes in order. "*" lines are the
# components' own lines after their banners.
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
ゲーム情報を取得しています...
ゲーム情報の取得に失敗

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
echo "norvi ($mode): exit code 0, run log as expected"
