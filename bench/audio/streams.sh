#!/bin/sh
# Builds and runs the streaming-thread benchmark (release) and prints its CPU shares.
# Usage: bench/audio/streams.sh [BUILD_DIR] [SECONDS_PER_PHASE]
set -eu
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
build=${1:-$root/build}
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" --target audio_streams_bench -j3 >/dev/null
exec "$(find "$build" -name audio_streams_bench -type f -perm -u+x | head -n 1)" ${2:-}
