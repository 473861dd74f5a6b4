#!/usr/bin/env bash
# Decodes an AAC (ADTS) file to WAV with akdecode, through the server's
# splitter and decoder:
#   decode-example.sh [BUILD_DIR [INPUT.aac [OUTPUT.wav]]]
# Without an input, ffmpeg makes a 10-second stereo tone as example.aac in
# the build directory. Needs a built BUILD_DIR (default build).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$top/build}
case $build in /*) ;; *) build=$top/$build ;; esac
input=${2:-}
if [ -z "$input" ]; then
  input=$build/example.aac
  ffmpeg -nostdin -v error -y -bitexact -f lavfi \
    -i 'aevalsrc=0.4*sin(2*PI*440*t)|0.4*sin(2*PI*660*t):c=stereo:s=44100:d=10' \
    -c:a aac -b:a 128k -fflags +bitexact -f adts "$input"
fi
output=${3:-${input%.*}.wav}
"$build/bin/akdecode" "$input" "$output"
