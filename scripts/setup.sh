#!/usr/bin/env bash
# Installs the Debian packages that the given use needs:
#   scripts/setup.sh run    building and running norvi (scripts/run.sh)
#   scripts/setup.sh test   that, and the test tools (GoogleTest, the X
#                           utilities and image tools the end-to-end runs
#                           use, clang and llvm for scripts/fuzz.sh); the
#                           default
# Idempotent: apt-get runs only when something is missing.
set -euo pipefail
# Ctrl+C stops the script: by itself bash goes on after a command that did
# not die of it, such as a package check that had just ended as it came.
trap 'trap - INT; kill -s INT $$' INT

use=${1:-test}

# Building and running: compilers, the libraries norvi links, the Japanese
# fonts the sample's texts need, Xvfb for a machine without a display, and
# xdg-open for the authorisation page.
run_packages=(
  build-essential cmake pkg-config
  libsdl2-dev libsdl2-image-dev libspng-dev libjpeg62-turbo-dev libepoxy-dev
  libgl1-mesa-dri libegl1 libegl-mesa0
  libfreetype-dev libfontconfig-dev
  libvorbis-dev libogg-dev
  libboost-filesystem-dev libboost-serialization-dev
  libssl-dev libstb-dev
  fonts-ipafont-gothic fonts-ipafont-mincho
  xvfb xauth xfonts-base xdg-utils
)
test_packages=(
  libgtest-dev libgmock-dev
  xdotool x11-apps x11-utils x11-xkb-utils x11-xserver-utils
  imagemagick python3
  clang libclang-rt-dev llvm
)

case $use in
  run) packages=("${run_packages[@]}") ;;
  test) packages=("${run_packages[@]}" "${test_packages[@]}") ;;
  *) sed -n '2,8p' "$0" >&2; exit 2 ;;
esac

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done

if ((${#missing[@]})); then
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $sudo apt-get update -qq
  $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
