#!/bin/sh
# Runs each benchmark program with the release Xtal runner and with lua5.4,
# side by side, and prints both times (best of three) and the ratio Xtal/Lua.
# Usage: bench/xtal/run.sh [BUILD_DIR]   (default: build)
set -eu
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
build=${1:-$root/build}

if ! command -v lua5.4 >/dev/null 2>&1; then
  echo "installing lua5.4" >&2
  if [ "$(id -u)" -eq 0 ]; then SUDO=""; else SUDO="sudo"; fi
  $SUDO apt-get install -y lua5.4 >/dev/null 2>&1 || { $SUDO apt-get update >/dev/null && $SUDO apt-get install -y lua5.4 >/dev/null; }
fi

if [ -z "${XTAL_BENCH_NO_BUILD:-}" ]; then
  cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
  cmake --build "$build" --target xtal_runner -j3 >/dev/null
fi
xtal="$build/bin/xtal"

# best_of3 CMD...: prints the shortest wall time of three runs, in seconds.
best_of3() {
  best=""
  for _ in 1 2 3; do
    start=$(date +%s.%N)
    "$@" >/dev/null
    end=$(date +%s.%N)
    t=$(awk -v a="$start" -v b="$end" 'BEGIN { printf "%.4f", b - a }')
    if [ -z "$best" ] || awk -v t="$t" -v b="$best" 'BEGIN { exit !(t < b) }'; then best=$t; fi
  done
  printf '%.3f' "$best"
}

printf '%-10s %10s %10s %8s\n' program xtal lua ratio
for name in fib loop objects array strings; do
  a=$("$xtal" "$here/$name.xtal")
  b=$(lua5.4 "$here/$name.lua")
  if [ "$a" != "$b" ]; then
    echo "$name: results differ (xtal $a, lua $b)" >&2
    exit 1
  fi
  tx=$(best_of3 "$xtal" "$here/$name.xtal")
  tl=$(best_of3 lua5.4 "$here/$name.lua")
  printf '%-10s %9ss %9ss %8.2f\n' "$name" "$tx" "$tl" "$(awk -v x="$tx" -v l="$tl" 'BEGIN { print x / l }')"
done
