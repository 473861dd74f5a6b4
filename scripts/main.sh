#!/usr/bin/env bash
# Installs, builds and runs the main job: decodes an audio file through the
# server's splitter and decoder to WAV with akdecode.
#   main.sh [INPUT [OUTPUT.wav]]
# Without an input, ffmpeg makes a 10-second stereo AAC file to decode.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
bash scripts/setup.sh
bash scripts/build.sh build
build/bin/akclasses | tail -n 1
bash scripts/decode-example.sh build "$@"
