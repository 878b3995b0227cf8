#!/usr/bin/env bash
# Runs the debug program in copies of the sample game folder whose game
# thread stops during its start-up, each in its own way. The debug build's
# exit code is LeakSanitizer's verdict: it must be 0, with no leak report,
# and the run must close in order (the log's last line).
# Usage: run_dnorvi_startup_stop.sh BINARY
set -euo pipefail
NORVI_TIME_LIMITS=$(cd "$(dirname "$0")/../support" && pwd)/time_limits.sh
export NORVI_TIME_LIMITS
. "$NORVI_TIME_LIMITS"
binary=$(readlink -f "$1")
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# name | file to change | how: "append" the text, or "replace" the file with it
cases=(
  'Exit in Data/Init2.xtal|Data/Init2.xtal|append|Exit();'
  'Exit in an info script|GameInfos/Catch.xtal|append|Exit();'
  'a Data/Main.xtal that sets no scene|Data/Main.xtal|replace|global::Main: singleton{ SceneHandle{ return 0; } Scene{ return null; } set_Scene(s){} }'
)

failed=0
n=0
for row in "${cases[@]}"; do
  IFS='|' read -r what file how text <<<"$row"
  n=$((n + 1))
  mkdir "$work/$n"
  cp -r "$here/../../sample/." "$work/$n/"
  cd "$work/$n"
  rm -f Log.txt save.dat
  if [ "$how" = append ]; then printf '\n%s\n' "$text" >> "$file"; else printf '%s\n' "$text" > "$file"; fi
  status=0
  SDL_VIDEODRIVER=offscreen SDL_AUDIODRIVER=dummy ASAN_OPTIONS=detect_leaks=1 timeout "$(seconds 600)" "$binary" \
    2>stderr.txt || status=$?
  if [ "$status" -ne 0 ] || grep -q "LeakSanitizer" stderr.txt; then
    echo "$what: exit code $status, expected 0 without a leak report" >&2
    cat stderr.txt >&2
    failed=1
  elif ! iconv -f CP932 -t UTF-8 Log.txt | tail -1 | grep -qx '終了します...'; then
    echo "$what: the run did not close in order" >&2
    iconv -f CP932 -t UTF-8 Log.txt >&2
    failed=1
  fi
done
[ "$failed" -eq 0 ] || exit 1
echo "dnorvi: every start-up that stops the game thread ends with exit code 0 and no leak report"
