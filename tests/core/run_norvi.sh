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
  offscreen) SDL_VIDEODRIVER=offscreen timeout 60 "$binary" 2>stderr.txt || status=$? ;;
  xvfb) env -u SDL_VIDEODRIVER timeout 60 xvfb-run -a -s "-screen 0 1024x768x24" "$binary" \
          2>stderr.txt || status=$? ;;
  *) echo "unknown mode $mode" >&2; exit 2 ;;
esac
if [ "$status" -ne 0 ]; then
  echo "exit code $status, expected 0" >&2
  cat stderr.txt >&2
  exit 1
fi

# Without a script environment the game list cannot be loaded: the game
# thread ends by itself and the program closes in order.
expected=$(cat <<'LOG'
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
[Audio]
[Input]
[Texture]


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
[Texture]
テクスチャデータを解放
---------------------------------
[Input]
DirectInputオブジェクトを解放
[Audio]
DirectSoundを解放
[Graphic]
Direct3Dデバイスを解放
Direct3Dオブジェクトを解放
---------------------------------
Norviを解放
終了します...
LOG
)
printf '%s' "$expected" | sed 's/$/\r/' | head -c -1 | iconv -f UTF-8 -t CP932 > expected.bin
# The build date is the one part that differs: put it into the expectation.
date_field=$(head -n 2 Log.txt | tail -n 1 | sed -e 's/^  -Norvi Version1.53a-  //' -e 's/\r$//')
if ! printf '%s' "$date_field" | grep -Eq '^[A-Z][a-z]{2} [ 0-3][0-9] [0-9]{4}$'; then
  echo "bad build date in the log: '$date_field'" >&2
  exit 1
fi
sed -i "2s/DATE/$date_field/" expected.bin
if ! cmp -s expected.bin Log.txt; then
  echo "Log.txt differs from the expected run log:" >&2
  diff <(iconv -f CP932 -t UTF-8 expected.bin | cat -A) <(iconv -f CP932 -t UTF-8 Log.txt | cat -A) >&2 || true
  exit 1
fi
echo "norvi ($mode): exit code 0, run log as expected"
