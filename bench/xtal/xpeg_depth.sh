#!/bin/sh
# Builds and runs the xpeg nesting benchmark (release): parse time of the
# expression grammar against the nesting depth of its input.
# Usage: bench/xtal/xpeg_depth.sh [BUILD_DIR] [MAX_DEPTH]
set -eu
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
build=${1:-$root/build}
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" --target xtal_xpeg_depth_bench -j3 >/dev/null
exec "$(find "$build" -name xtal_xpeg_depth_bench -type f -perm -u+x | head -n 1)" ${2:-}
