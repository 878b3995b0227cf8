#!/usr/bin/env bash
# Set-up, build both configurations, run every test through CTest (headless),
# then every fuzz entry point for a short while (scripts/fuzz.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/build.sh
export SDL_VIDEODRIVER=${SDL_VIDEODRIVER:-offscreen}
export SDL_AUDIODRIVER=${SDL_AUDIODRIVER:-dummy}
ctest --test-dir build --output-on-failure -j "$(nproc)" --timeout 300
# Long enough for each to have found the faults earlier runs found in
# seconds (a JPEG header write out of bounds, damaged Ogg pages).
bash scripts/fuzz.sh -t 30 -j "$(nproc)"
