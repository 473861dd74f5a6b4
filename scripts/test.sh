#!/usr/bin/env bash
# Installs, builds and runs every test suite: the plain build, then again with
# AddressSanitizer and UndefinedBehaviorSanitizer, the fuzzing harnesses for
# a fixed number of runs each, and every suite again with ThreadSanitizer;
# last the 32-bit Windows build, its tests under Wine.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
bash scripts/setup.sh

jobs=$(nproc)
status=0

# A sanitizer build that passed is removed: the builds together take several
# GiB, and a failed one stays for a look.
passed() { rm -rf "$top/$1"; }

echo "== plain build"
bash scripts/build.sh build
(cd build && ctest -j "$jobs" --output-on-failure --timeout 600) || status=1

echo "== AddressSanitizer + UndefinedBehaviorSanitizer build"
bash scripts/build.sh build-asan -DAK_SANITIZE=address,undefined
(cd build-asan && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest -j "$jobs" --output-on-failure --timeout 900) && passed build-asan || status=1

echo "== Fuzzing harnesses (clang, libFuzzer, AddressSanitizer + UndefinedBehaviorSanitizer)"
bash scripts/fuzz.sh || status=1

echo "== ThreadSanitizer build"
bash scripts/build.sh build-tsan -DAK_SANITIZE=thread
(cd build-tsan && TSAN_OPTIONS=halt_on_error=1 \
  ctest -j "$jobs" --output-on-failure --timeout 900) && passed build-tsan || status=1

echo "== Windows target (mingw-w64, tests under Wine)"
bash .ci/windows.sh || status=1

exit $status
