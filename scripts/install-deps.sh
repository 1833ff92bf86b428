#!/usr/bin/env bash
# Installs what this project needs to build, test and run headless, and nothing that is already there,
# then fetches Debian's FFmpeg source package for the engine's lean FFmpeg build (once per version).
# Works as root on a fresh Debian 12 machine; elsewhere it uses sudo when it must install.
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(
  g++ cmake ninja-build pkg-config
  make nasm dpkg-dev xz-utils
  libimgui-dev libstb-dev libsdl2-dev libx11-dev libfreetype-dev libfribidi-dev
  libharfbuzz-dev
  libpulse-dev
  libavformat-dev libavcodec-dev libavutil-dev
  libopus-dev libwavpack-dev libfaad-dev libtag1-dev libuchardet-dev libicu-dev
  libsoxr-dev libkissfft-dev
  libjpeg-dev libpng-dev libgif-dev libwebp-dev libtiff-dev
  libcurl4-openssl-dev nlohmann-json3-dev libsodium-dev libspdlog-dev libfmt-dev
  googletest libgtest-dev libgmock-dev libbenchmark-dev clang libclang-rt-14-dev
  xvfb xauth libgl1-mesa-dri xdotool x11-utils x11-xserver-utils jwm openbox pulseaudio pulseaudio-utils
  ffmpeg sox flac wavpack opus-tools lame vorbis-tools minisign openssl python3-mutagen libjmac-java bindfs
  fonts-inter fonts-noto-core fonts-noto-cjk fonts-dejavu-core
  desktop-file-utils xdg-utils zenity
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -gt 0 ]; then
  echo "installing: ${missing[*]}" >&2
  sudo_cmd=()
  if [ "$(id -u)" -ne 0 ]; then sudo_cmd=(sudo); fi
  export DEBIAN_FRONTEND=noninteractive
  "${sudo_cmd[@]}" apt-get update -qq
  "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

./scripts/fetch-ffmpeg-source.sh
