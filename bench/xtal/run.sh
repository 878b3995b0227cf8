#!/bin/sh
# Runs each benchmark program with the release Xtal runner and with lua5.4,
# side by side in pairs (Xtal, then Lua), and prints for each program the
# median CPU time (user + system) and peak resident memory of both, and the
# medians of the per-pair ratios Xtal/Lua. Goal: time ratio <= 1.0 and
# memory ratio <= 2.0 on every row.
# Usage: bench/xtal/run.sh [BUILD_DIR] [PROGRAM...]   (default: build, all)
#   XTAL_BENCH_PAIRS=N   paired runs per program (default 5)
#   XTAL_BENCH_NO_BUILD  use the runner as it is
set -eu
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
build=${1:-$root/build}
[ $# -gt 0 ] && shift
programs=${*:-"loop_top loop_mod loop_fun fib objects fields strings array maps garbage names times held held_long"}
pairs=${XTAL_BENCH_PAIRS:-5}

if [ "$(id -u)" -eq 0 ]; then SUDO=""; else SUDO="sudo"; fi
need() {  # need COMMAND PACKAGE: installs the Debian package when missing
  command -v "$1" >/dev/null 2>&1 && return 0
  echo "installing $2" >&2
  $SUDO apt-get install -y "$2" >/dev/null 2>&1 || { $SUDO apt-get update >/dev/null && $SUDO apt-get install -y "$2" >/dev/null; }
}
need lua5.4 lua5.4
[ -x /usr/bin/time ] || { echo "installing time" >&2; $SUDO apt-get install -y time >/dev/null 2>&1 || { $SUDO apt-get update >/dev/null && $SUDO apt-get install -y time >/dev/null; }; }

if [ -z "${XTAL_BENCH_NO_BUILD:-}" ]; then
  cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
  cmake --build "$build" --target xtal_runner -j3 >/dev/null
fi
xtal="$build/bin/xtal"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# measure OUT CMD...: runs CMD once, appends "cpu_seconds peak_kb" to OUT.
measure() {
  out=$1
  shift
  /usr/bin/time -f "%U %S %M" -o "$tmp/t" "$@" >/dev/null
  awk '{ printf "%.3f %d\n", $1 + $2, $3 }' "$tmp/t" >>"$out"
}

# median FILE COLUMN: the median of one column of numbers.
median() {
  awk -v c="$2" '{ print $c }' "$1" | sort -g | awk '{ v[NR] = $1 } END { m = int((NR + 1) / 2); if (NR % 2) print v[m]; else print (v[m] + v[m + 1]) / 2 }'
}

printf '%-10s %9s %9s %6s   %9s %9s %6s\n' program xtal_s lua_s time xtal_MB lua_MB rss
for name in $programs; do
  a=$("$xtal" "$here/$name.xtal")
  b=$(lua5.4 "$here/$name.lua")
  if [ "$a" != "$b" ]; then
    echo "$name: results differ (xtal $a, lua $b)" >&2
    exit 1
  fi
  : >"$tmp/x"
  : >"$tmp/l"
  i=0
  while [ "$i" -lt "$pairs" ]; do
    measure "$tmp/x" "$xtal" "$here/$name.xtal"
    measure "$tmp/l" lua5.4 "$here/$name.lua"
    i=$((i + 1))
  done
  # Per-pair ratios; a CPU time below the clock's resolution counts as 0.01 s.
  paste "$tmp/x" "$tmp/l" | awk '{ xt = $1 < 0.01 ? 0.01 : $1; lt = $3 < 0.01 ? 0.01 : $3;
                                   print xt / lt, $2 / $4 }' >"$tmp/r"
  printf '%-10s %9.3f %9.3f %6.2f   %9.1f %9.1f %6.2f\n' "$name" \
    "$(median "$tmp/x" 1)" "$(median "$tmp/l" 1)" "$(median "$tmp/r" 1)" \
    "$(median "$tmp/x" 2 | awk '{ print $1 / 1024 }')" "$(median "$tmp/l" 2 | awk '{ print $1 / 1024 }')" \
    "$(median "$tmp/r" 2)"
done
