#!/usr/bin/env bash
# Installs every Debian package 岚铃 needs to build, test and run. Safe to run again.
set -euo pipefail

packages=(
  build-essential cmake pkg-config ninja-build git
  libcurl4-openssl-dev libssl-dev openssl zlib1g-dev
  libpcre2-dev nlohmann-json3-dev libpng-dev libjpeg62-turbo-dev libqrencode-dev
  libcpp-httplib-dev libbrotli-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  rapidjson-dev libsimdjson-dev
  clang-format clang-tidy clang libclang-rt-14-dev
  qt6-base-dev qt6-multimedia-dev libqt6svg6 libxcb-keysyms1-dev
  gstreamer1.0-plugins-good fonts-wqy-microhei
  xvfb xauth xdotool x11-utils imagemagick openbox trayer xcompmgr pulseaudio
  python3-aiosmtpd
  espeak-ng lame tzdata
  # The Windows build: the mingw-w64 cross compiler (POSIX threads), Wine to run its tests, zlib
  # for Windows, and what cross-building the other libraries from Debian's sources takes.
  g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix wine wine64 libz-mingw-w64-dev nasm
  dpkg-dev debian-archive-keyring
  # The Windows installer and the portable zip.
  nsis zip unzip
)

sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then sudo_cmd=(sudo); fi

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done

if [ ${#missing[@]} -gt 0 ]; then
  export DEBIAN_FRONTEND=noninteractive
  "${sudo_cmd[@]}" apt-get update -q
  "${sudo_cmd[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
fi
