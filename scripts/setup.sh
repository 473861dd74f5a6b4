#!/usr/bin/env bash
# Installs what the build, the tools and the tests need (Debian 12, as root).
set -euo pipefail

packages=(
  cmake make g++ pkg-config
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  libboost-dev libfaad-dev libflac++-dev libogg-dev libmpcdec-dev libmp3lame-dev
  libavcodec-dev libswresample-dev
  libvorbis-dev vorbis-tools oggz-tools
  ffmpeg sox flac lame faad musepack-tools
  liba52-0.7.4-dev libdca-dev
  libjmac-java default-jre-headless
  clang-14 libclang-rt-14-dev
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}" > /tmp/ak-apt.log 2>&1 \
    || { tail -n 40 /tmp/ak-apt.log; exit 1; }
fi
