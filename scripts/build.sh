#!/usr/bin/env bash
# Configures and builds into build/ (binaries in build/bin): both
# configurations and the tests.
#   scripts/build.sh [--run] [cmake --build options...]
# --run: only what building and running norvi need is installed (the
#        tests are then configured only when GoogleTest is there anyway);
#        any other option goes to cmake --build (e.g. --target norvi).
# NORVI_TEST_TIME_SCALE=N (a whole number) multiplies every time limit of
# the tests, for a slow or busy machine; it is kept in build/'s cache.
set -euo pipefail
cd "$(dirname "$0")/.."
# Ctrl+C stops the script: by itself bash goes on after a command that did
# not die of it, such as a step that had just ended as it came.
trap 'trap - INT; kill -s INT $$' INT
options=(-DCMAKE_BUILD_TYPE=Release)
if [ "${1:-}" = --run ]; then
  shift
  bash scripts/setup.sh run
else
  bash scripts/setup.sh test
  options+=(-DNORVI_TESTS=ON)
fi
if [ -n "${NORVI_TEST_TIME_SCALE:-}" ]; then options+=(-DNORVI_TEST_TIME_SCALE="$NORVI_TEST_TIME_SCALE"); fi
cmake -S . -B build "${options[@]}" >/dev/null
cmake --build build -j "$(nproc)" "$@"
