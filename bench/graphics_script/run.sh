#!/usr/bin/env bash
# The same frame drawn by Norvi through its script API and by LOVE 11.4, side
# by side on the same software GL under one Xvfb server: 10,000 filled boxes
# and 1,000 filled circles of 30 segments a frame, 640 x 480, no waiting for
# the display (the game's Init.xtal sets a vertical-sync mode that never
# waits). Each runtime runs a short and a long count of frames; the
# difference of their best wall times over the difference of the counts is
# the time of a frame, free of start-up and shutdown. Then Norvi's frame is
# split into its scene's Draw and the end of the frame (graphics_script_frames).
# Usage: bench/graphics_script/run.sh [BUILD_DIR]   (default: build)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
. "$here/../lib.sh" "$@"
short=${BENCH_SHORT_FRAMES:-10}
long=${BENCH_LONG_FRAMES:-130}
runs=${BENCH_RUNS:-3}

need_love
build_release norvi graphics_script_frames
under_xvfb

# game_folder FRAMES: a copy of the game whose scene ends the program after
# FRAMES frames (never for 0).
game_folder() {
  local dir="$work/norvi-$1"
  mkdir -p "$dir"
  cp -r "$here/game/." "$dir/"
  sed -i "s/@FRAMES@/$1/" "$dir/Data/Main.xtal"
  echo "$dir"
}

# seconds CMD...: wall time of one run, which must succeed.
seconds() {
  local start end
  start=$(date +%s.%N)
  if ! timeout 600 "$@" >"$work/out.txt" 2>&1; then
    echo "failed: $*" >&2
    cat "$work/out.txt" >&2
    exit 1
  fi
  end=$(date +%s.%N)
  awk -v a="$start" -v b="$end" 'BEGIN { printf "%.4f", b - a }'
}

# best CMD...: the shortest of the runs.
best() {
  local b="" t
  for _ in $(seq "$runs"); do
    t=$(seconds "$@")
    if [ -z "$b" ] || awk -v t="$t" -v b="$b" 'BEGIN { exit !(t < b) }'; then b=$t; fi
  done
  echo "$b"
}

run_norvi() {
  local dir=$1
  (cd "$dir" && rm -f Log.txt && "$norvi")
  # A script error would have drawn nothing: the log marks errors with '#'.
  if grep -a -q '^#' "$dir/Log.txt"; then
    echo "norvi logged errors:" >&2
    iconv -f cp932 -t utf-8 "$dir/Log.txt" | grep '^#' >&2
    exit 1
  fi
}
export -f run_norvi
export norvi

ms_per_frame() {
  awk -v a="$1" -v b="$2" -v n="$((long - short))" 'BEGIN { printf "%.2f", (b - a) * 1000 / n }'
}

printf 'GL: %s; %s cores\n' "$(love "$here/love" info 2>/dev/null | head -1)" "$(nproc)"
printf 'frames: %d and %d, best of %d runs each\n' "$short" "$long" "$runs"
printf '%-8s %10s %10s %10s\n' runtime "short (s)" "long (s)" "ms/frame"
a=$(best bash -c 'run_norvi "$0"' "$(game_folder "$short")")
b=$(best bash -c 'run_norvi "$0"' "$(game_folder "$long")")
norvi_ms=$(ms_per_frame "$a" "$b")
printf '%-8s %10s %10s %10s\n' norvi "$a" "$b" "$norvi_ms"
a=$(best love "$here/love" "$short")
b=$(best love "$here/love" "$long")
love_ms=$(ms_per_frame "$a" "$b")
printf '%-8s %10s %10s %10s\n' love "$a" "$b" "$love_ms"
ratio=$(awk -v n="$norvi_ms" -v l="$love_ms" 'BEGIN { printf "%.2f", n / l }')
printf 'ratio norvi/love: %s (bar: at most 1.5)\n\n' "$ratio"

printf 'norvi, %d frames after 5:\n' "$((long - short))"
(cd "$(game_folder 0)" && "$build/bin/graphics_script_frames" "$((long - short))")

awk -v r="$ratio" 'BEGIN { exit !(r <= 1.5) }'
