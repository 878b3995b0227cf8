#!/usr/bin/env bash
# The start-up failure path of the shipped program, on a real X server: an
# Xvfb without GLX cannot give the window its GL surface, so creating it
# fails, the error box appears, a click on its OK button answers it, and
# the process ends with exit code 1. Usage: run_norvi_box.sh BINARY
set -euo pipefail
NORVI_TIME_LIMITS=$(cd "$(dirname "$0")/../support" && pwd)/time_limits.sh
export NORVI_TIME_LIMITS
. "$NORVI_TIME_LIMITS"
binary=$(readlink -f "$1")
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp -r "$here/../../sample/." "$work/"
cd "$work"

cat > session.sh <<'SESSION'
. "$NORVI_TIME_LIMITS"
"$1" 2>stderr.txt &
pid=$!
box_geometry() {
  xwininfo -root -tree | grep '"Error"' | grep -oE '[0-9]+x[0-9]+\+[0-9]+\+[0-9]+' | head -1 || true
}
shot=""
# Click the box's one button (centred near its bottom edge) until the
# program has ended: a click that lands before the box is ready is lost.
end=$((SECONDS + $(seconds 300)))
while ((SECONDS < end)); do
  kill -0 "$pid" 2>/dev/null || break
  geometry=$(box_geometry)
  if [ -n "$geometry" ]; then
    if [ -z "$shot" ]; then
      xwd -root | convert xwd:- box.png 2>/dev/null || true
      shot=1
    fi
    IFS='x+' read -r w h x y <<<"$geometry"
    xdotool mousemove $((x + w / 2)) $((y + h - 26)) click 1
    sleep 0.5
  else
    sleep 0.1
  fi
done
if [ -z "$shot" ]; then
  echo "no error box appeared" >&2
  kill "$pid" 2>/dev/null || true
  exit 3
fi
status=0
wait "$pid" || status=$?
exit "$status"
SESSION

status=0
env -u SDL_VIDEODRIVER timeout "$(seconds 600)" xvfb-run -a -s "-screen 0 1024x768x24 -extension GLX" \
  bash session.sh "$binary" || status=$?
if [ "$status" -ne 1 ]; then
  echo "exit code $status, expected 1" >&2
  cat stderr.txt >&2 || true
  exit 1
fi
tail_expected=$(printf '[Window]\r\nウィンドウクラスを登録\r\n#ウィンドウの作成に失敗しました\r\n' | iconv -f UTF-8 -t CP932 | od -An -tx1)
tail_actual=$(tail -c "$(printf '[Window]\r\nウィンドウクラスを登録\r\n#ウィンドウの作成に失敗しました\r\n' | iconv -f UTF-8 -t CP932 | wc -c)" Log.txt | od -An -tx1)
if [ "$tail_expected" != "$tail_actual" ]; then
  echo "the run log does not end with the window's failure line:" >&2
  iconv -f CP932 -t UTF-8 Log.txt >&2
  exit 1
fi
if grep -q 'Graphic' Log.txt; then
  echo "a component after the window was initialised" >&2
  exit 1
fi
grep -q 'Error: エラーが発生しました。' stderr.txt
echo "norvi: window creation failed, error box answered, exit code 1"
