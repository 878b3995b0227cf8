#!/usr/bin/env bash
# Installs every Debian package that building, testing and running need
# (clang, libFuzzer's runtime and the symbolizer only for scripts/fuzz.sh).
# Idempotent: apt-get runs only when something is missing.
set -euo pipefail

packages=(
  build-essential cmake pkg-config
  libsdl2-dev libsdl2-image-dev libspng-dev libjpeg62-turbo-dev libepoxy-dev
  libgl1-mesa-dri libegl1 libegl-mesa0
  libfreetype-dev libfontconfig-dev
  libvorbis-dev libogg-dev
  libboost-filesystem-dev libboost-serialization-dev
  libssl-dev libstb-dev
  libgtest-dev libgmock-dev
  fonts-ipafont-gothic fonts-ipafont-mincho
  xvfb xauth xdotool x11-apps x11-utils x11-xkb-utils x11-xserver-utils xfonts-base
  imagemagick xdg-utils python3
  clang libclang-rt-dev llvm
)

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
