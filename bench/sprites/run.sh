#!/usr/bin/env bash
# Rotated sprites drawn by Norvi through its script API and by LOVE 11.4,
# side by side on the same software GL under one Xvfb server, 640 x 480:
#  - N rotated 32 x 32 sprites a frame from one texture (game/ and
#    love/main.lua), frame pacing off: ms a frame over frames 31..150, for
#    1,000 and 10,000 sprites, with llvmpipe's default raster threads and
#    with LP_NUM_THREADS=2;
#  - a light frame (light/ and love_light/: one box, one sprite, each
#    runtime's default pacing, and LOVE paced at 60 frames a second as we
#    are): CPU (all threads) a frame over frames 31..330;
#  - one light frame and then exit: from the first Draw to the end of the
#    process.
# Runs alternate between the two runtimes in pairs (the order swapping each
# pair); each line gives the medians and the median of the pairs' ratios
# Norvi/LOVE. Our side's marks are log lines that stamps.py times.
# Usage: bench/sprites/run.sh [BUILD_DIR]   (default: build)
# BENCH_PAIRS (default 5) sets the number of pairs; BENCH_ONLY=sprites,
# light or exit runs one part.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
. "$here/../lib.sh" "$@"
pairs=${BENCH_PAIRS:-5}
only=${BENCH_ONLY:-}

need_love
build_release norvi
under_xvfb
unset LP_NUM_THREADS

# folder SOURCE FRAMES [SPRITES]: a copy of a game folder with its counts
# in place and the sprites' texture written.
folder() {
  local dir="$work/$1-$2-${3:-0}"
  if [ ! -d "$dir" ]; then
    mkdir -p "$dir"
    cp -r "$here/$1/." "$dir/"
    sed -i "s/@FRAMES@/$2/; s/@SPRITES@/${3:-0}/" "$dir/Data/Main.xtal"
    python3 "$here/gradient.py" "$dir/Data/gradient.bmp"
  fi
  echo "$dir"
}

# stamps DIR MARKFILE CMD...: stamps.py's lines for one run in DIR.
stamps() {
  local dir=$1
  shift
  rm -f "$dir/$1"
  (cd "$dir" && python3 "$here/stamps.py" "$@")
}

# field LINES WHAT N: the Nth field of the line starting with WHAT.
field() { awk -v w="$2" -v n="$3" '($1 " " $2) == w || $1 == w { print $n; exit }' <<<"$1"; }

# pairs LABEL NORVI_FN LOVE_FN: runs the pairs and prints one line.
pairs() {
  local label=$1 ours=() theirs=() ratios=() a b
  for p in $(seq "$pairs"); do
    if [ $((p % 2)) -eq 1 ]; then a=$($2); b=$($3); else b=$($3); a=$($2); fi
    ours+=("$a")
    theirs+=("$b")
    ratios+=("$(ratio "$a" "$b")")
  done
  printf '%-42s %9s %9s %7s   pairs: %s\n' "$label" "$(median "${ours[@]}")" "$(median "${theirs[@]}")" \
    "$(median "${ratios[@]}")" "${ratios[*]}"
}

# ---- sprites: ms a frame over frames 31..150
norvi_sprites() {
  local dir out
  dir=$(folder game 150 "$sprites")
  out=$(stamps "$dir" Log.txt "$norvi")
  awk -v a="$(field "$out" "mark 31" 3)" -v b="$(field "$out" "mark 150" 3)" 'BEGIN { printf "%.2f", (b - a) / 120 }'
}
love_sprites() {
  SPRITES=$sprites love "$here/love" | sed -n 's/.*ms\/frame=//p'
}

# ---- a light frame: CPU ms a frame over frames 31..330
light_frames=330
norvi_light() {
  local dir out
  dir=$(folder light "$light_frames")
  out=$(stamps "$dir" Log.txt "$norvi")
  awk -v a="$(field "$out" "mark 31" 4)" -v b="$(field "$out" "mark $light_frames" 4)" \
    -v n=$((light_frames - 31)) 'BEGIN { printf "%.3f", (b - a) / n }'
}
love_light() {
  local out
  out=$(FRAMES=$light_frames PACE=${PACE:-0} MARKS="$work/love-marks.txt" stamps "$work" love-marks.txt love "$here/love_light")
  awk -v a="$(field "$out" "mark 31" 4)" -v b="$(field "$out" "mark $light_frames" 4)" \
    -v n=$((light_frames - 31)) 'BEGIN { printf "%.3f", (b - a) / n }'
}

# ---- one frame, then exit: ms from the first Draw to the process's end
norvi_exit() {
  local dir out
  dir=$(folder light 1)
  out=$(stamps "$dir" Log.txt "$norvi")
  awk -v a="$(field "$out" "mark 1" 3)" -v b="$(field "$out" exit 2)" 'BEGIN { printf "%.2f", b - a }'
}
love_exit() {
  local out
  out=$(FRAMES=1 MARKS="$work/love-marks.txt" stamps "$work" love-marks.txt love "$here/love_light")
  awk -v a="$(field "$out" "mark 1" 3)" -v b="$(field "$out" exit 2)" 'BEGIN { printf "%.2f", b - a }'
}

printf 'GL: %s; %s cores; load average %s\n' \
  "$(FRAMES=0 love "$here/love_light" 2>/dev/null | head -1)" "$(nproc)" \
  "$(cut -d' ' -f1-3 /proc/loadavg)"
printf '%d pairs a line; medians, and the median of the pairs'"'"' ratios\n\n' "$pairs"
printf '%-42s %9s %9s %7s\n' "" norvi love ratio
if [ -z "$only" ] || [ "$only" = sprites ]; then
  for threads in default 2; do
    for sprites in 1000 10000; do
      if [ "$threads" = 2 ]; then export LP_NUM_THREADS=2; else unset LP_NUM_THREADS; fi
      pairs "ms/frame, $sprites sprites, $threads threads" norvi_sprites love_sprites
    done
  done
  unset LP_NUM_THREADS
fi
if [ -z "$only" ] || [ "$only" = light ]; then
  pairs "light frame, CPU ms/frame" norvi_light love_light
  # LOVE's own pace under Xvfb is as fast as it can go, where each frame
  # finds its threads awake; ours is 60 a second. The same at one pace:
  PACE=60 pairs "light frame, LOVE paced at 60/s, CPU ms/frame" norvi_light love_light
fi
if [ -z "$only" ] || [ "$only" = exit ]; then
  pairs "one frame then exit, ms" norvi_exit love_exit
fi
printf '\nload average after: %s\n' "$(cut -d' ' -f1-3 /proc/loadavg)"
