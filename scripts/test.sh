#!/usr/bin/env bash
# Set-up, build both configurations, run every test through CTest (headless),
# then every fuzz entry point for a short while (scripts/fuzz.sh).
# NORVI_TEST_TIME_SCALE=N (a whole number) multiplies every time limit of
# the tests and the fuzzers' limit for one input, for a slow or busy machine.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/build.sh
export SDL_VIDEODRIVER=${SDL_VIDEODRIVER:-offscreen}
export SDL_AUDIODRIVER=${SDL_AUDIODRIVER:-dummy}
# Each test carries its own time limit (tests/CMakeLists.txt); this one is
# only for a test that would lack one.
scale=${NORVI_TEST_TIME_SCALE:-1}
ctest --test-dir build --output-on-failure -j "$(nproc)" --timeout $((1500 * scale))
# Long enough for each to have found the faults earlier runs found in
# seconds (a JPEG header write out of bounds, damaged Ogg pages).
bash scripts/fuzz.sh -t 30 -j "$(nproc)"
