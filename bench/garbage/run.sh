#!/usr/bin/env bash
# Garbage a frame in a game, Norvi (game/) beside LOVE 11.4 (love/), both
# paced at 60 frames a second under one Xvfb server, 640 x 480: each frame
# makes N two-element arrays (LOVE: tables), each stored in one variable
# and dropped by the next, and draws one box.
#  - cpu: N = 10,000 and 100,000 with nothing else kept; CPU (all threads)
#    a frame over frames 31..330 and the peak resident memory;
#  - hitches: the same with 1,000,000 two-element arrays built at start and
#    kept; every frame's start is marked, and over frames 61..960 (15 s)
#    the line gives the frames a second, the slowest frame and the frames
#    past 25 and 50 ms.
# Runs alternate between the two runtimes in pairs (the order swapping each
# pair); each line gives the medians and, for cpu, the median of the pairs'
# ratios Norvi/LOVE. Marks are log lines that frames.py times.
# Usage: bench/garbage/run.sh [BUILD_DIR]   (default: build)
# BENCH_PAIRS (default 5; hitches 3) sets the number of pairs; BENCH_ONLY=cpu
# or hitches runs one part.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
. "$here/../lib.sh" "$@"
pairs=${BENCH_PAIRS:-5}
hitch_pairs=${BENCH_PAIRS:-3}
only=${BENCH_ONLY:-}

need_love
build_release norvi
under_xvfb

# folder FRAMES PER_FRAME LIVE MARKS: a copy of the game with its numbers.
folder() {
  local dir="$work/game-$1-$2-$3-$4"
  if [ ! -d "$dir" ]; then
    mkdir -p "$dir"
    cp -r "$here/game/." "$dir/"
    sed -i "s/@FRAMES@/$1/; s/@PER_FRAME@/$2/; s/@LIVE@/$3/; s/@MARKS@/$4/" "$dir/Data/Main.xtal"
  fi
  echo "$dir"
}

# Lines of frames.py for one run of each side.
norvi_run() {  # FRAMES PER_FRAME LIVE MARKS
  local dir
  dir=$(folder "$@")
  rm -f "$dir/Log.txt"
  (cd "$dir" && python3 "$here/frames.py" Log.txt "$norvi")
}
love_run() {  # FRAMES PER_FRAME LIVE EVERY
  rm -f "$work/love-marks.txt"
  (cd "$work" && FRAMES=$1 PER_FRAME=$2 LIVE=$3 EVERY=$4 MARKS="$work/love-marks.txt" \
    python3 "$here/frames.py" love-marks.txt love "$here/love")
}

# cpu LINES: "CPU_MS_A_FRAME PEAK_MB" over frames 31..330.
cpu() {
  awk '$1 == "mark" && $2 == 31 { a = $4 } $1 == "mark" && $2 == 330 { b = $4 }
       $1 == "exit" { rss = $4 } END { printf "%.3f %.1f", (b - a) / 299, rss / 1024 }' <<<"$1"
}
# hitches LINES: "FPS WORST_MS PAST25 PAST50" over frames 61..960.
hitches() {
  awk '$1 == "mark" { t[$2] = $3 }
       END { n = 0; worst = 0; p25 = 0; p50 = 0
             for (i = 62; i <= 960; ++i) { d = t[i] - t[i - 1]; ++n
               if (d > worst) worst = d; if (d > 25) ++p25; if (d > 50) ++p50 }
             printf "%.1f %.1f %d %d", n * 1000 / (t[960] - t[61]), worst, p25, p50 }' <<<"$1"
}

printf 'GL: LOVE 11.4 and Norvi on llvmpipe; %s cores; load average %s\n\n' "$(nproc)" "$(cut -d' ' -f1-3 /proc/loadavg)"

if [ -z "$only" ] || [ "$only" = cpu ]; then
  printf '%d pairs a line; medians, and the median of the pairs'"'"' ratios\n' "$pairs"
  printf '%-34s %8s %8s %6s   %8s %8s %6s\n' "" norvi love ratio "norvi MB" "love MB" ratio
  for per in 10000 100000; do
    nc=() lc=() cr=() nm=() lm=() mr=()
    for p in $(seq "$pairs"); do
      if [ $((p % 2)) -eq 1 ]; then
        a=$(cpu "$(norvi_run 330 "$per" 0 0)"); b=$(cpu "$(love_run 330 "$per" 0 0)")
      else
        b=$(cpu "$(love_run 330 "$per" 0 0)"); a=$(cpu "$(norvi_run 330 "$per" 0 0)")
      fi
      read -r ac am <<<"$a"
      read -r bc bm <<<"$b"
      nc+=("$ac") lc+=("$bc") cr+=("$(ratio "$ac" "$bc")")
      nm+=("$am") lm+=("$bm") mr+=("$(ratio "$am" "$bm")")
    done
    printf '%-34s %8s %8s %6s   %8s %8s %6s   cpu pairs: %s\n' "CPU ms/frame, $per arrays a frame" \
      "$(median "${nc[@]}")" "$(median "${lc[@]}")" "$(median "${cr[@]}")" \
      "$(median "${nm[@]}")" "$(median "${lm[@]}")" "$(median "${mr[@]}")" "${cr[*]}"
  done
  echo
fi

if [ -z "$only" ] || [ "$only" = hitches ]; then
  printf '1,000,000 arrays kept; frames 61..960; each run: fps, slowest ms, frames past 25 and 50 ms\n'
  for per in 10000 100000; do
    for p in $(seq "$hitch_pairs"); do
      if [ $((p % 2)) -eq 1 ]; then
        a=$(hitches "$(norvi_run 960 "$per" 1000000 1)"); b=$(hitches "$(love_run 960 "$per" 1000000 1)")
      else
        b=$(hitches "$(love_run 960 "$per" 1000000 1)"); a=$(hitches "$(norvi_run 960 "$per" 1000000 1)")
      fi
      printf '%-34s norvi %-24s love %s\n' "$per arrays a frame, pair $p" "$a" "$b"
    done
  done
fi
printf '\nload average after: %s\n' "$(cut -d' ' -f1-3 /proc/loadavg)"
