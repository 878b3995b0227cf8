#!/bin/sh
# Builds and runs the native-call benchmark (release) and prints the ratio.
# Usage: bench/xtal/native_call.sh [BUILD_DIR] [CALLS]
set -eu
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
build=${1:-$root/build}
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" --target xtal_native_call_bench -j3 >/dev/null
exec "$(find "$build" -name xtal_native_call_bench -type f -perm -u+x | head -n 1)" ${2:-}
