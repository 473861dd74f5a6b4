#!/usr/bin/env bash
# Configures and builds one build directory: build.sh DIR [cmake options...]
set -euo pipefail
dir=$1
shift
top=$(cd "$(dirname "$0")/.." && pwd)
cmake -S "$top" -B "$top/$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" > "$top/$dir.configure.log" 2>&1 \
  || { tail -n 40 "$top/$dir.configure.log"; exit 1; }
cmake --build "$top/$dir" -j "$(nproc)" > "$top/$dir.build.log" 2>&1 \
  || { grep -E 'error|Error' "$top/$dir.build.log" | head -n 40; exit 1; }
