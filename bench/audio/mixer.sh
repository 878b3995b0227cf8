#!/bin/sh
# Builds and runs the mixer benchmark (release) and prints its share of one core.
# Usage: bench/audio/mixer.sh [BUILD_DIR] [AUDIO_SECONDS]
set -eu
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
build=${1:-$root/build}
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" --target audio_mixer_bench -j3 >/dev/null
exec "$(find "$build" -name audio_mixer_bench -type f -perm -u+x | head -n 1)" ${2:-}
