#!/usr/bin/env bash
# Installs, builds and runs the main job: loads the server and lists the
# classes it can create.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
bash scripts/setup.sh
bash scripts/build.sh build
build/bin/akclasses
