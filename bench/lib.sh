# What the benches beside LOVE share. Sourced by their run.sh with its
# arguments, `. "$here/../lib.sh" "$@"`: sets root (the source tree) and
# build (the first argument, default build/).
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=$(cd "${1:-$root/build}" 2>/dev/null && pwd || echo "${1:-$root/build}")

# need_love: installs LOVE (the distribution's package) when it is missing.
need_love() {
  if command -v love >/dev/null 2>&1; then return; fi
  echo "installing love" >&2
  if [ "$(id -u)" -eq 0 ]; then sudo=""; else sudo="sudo"; fi
  export DEBIAN_FRONTEND=noninteractive
  $sudo apt-get install -y love >/dev/null 2>&1 ||
    { $sudo apt-get update >/dev/null && $sudo apt-get install -y love >/dev/null; }
}

# build_release TARGET...: builds the targets in build/'s release
# configuration, unless BENCH_NO_BUILD is set.
build_release() {
  if [ -n "${BENCH_NO_BUILD:-}" ]; then return; fi
  cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
  cmake --build "$build" --target "$@" -j4 >/dev/null
}

# under_xvfb: everything after it shares one X server: without a display
# the script runs again under xvfb-run, not building again. Then software
# GL, no sound device, "norvi" the program, and "work" a folder removed at
# exit.
under_xvfb() {
  if [ -z "${DISPLAY:-}" ]; then
    BENCH_NO_BUILD=1 exec xvfb-run -a -s "-screen 0 1024x768x24" "$0" "$build"
  fi
  export LIBGL_ALWAYS_SOFTWARE=1
  export SDL_AUDIODRIVER=dummy
  norvi="$build/bin/norvi"
  work=$(mktemp -d)
  trap 'rm -rf "$work"' EXIT
}

# median VALUES...
median() { printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { printf "%.2f", NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
