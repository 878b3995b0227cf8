#!/usr/bin/env bash
# Set-up (only what building and running need), build norvi, and run it in
# the sample game folder (under Xvfb when there is no display).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/build.sh --run --target norvi
cd sample
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ] && [ -z "${SDL_VIDEODRIVER:-}" ]; then
  exec xvfb-run -a -s "-screen 0 1280x1024x24" ../build/bin/norvi "$@"
fi
exec ../build/bin/norvi "$@"
