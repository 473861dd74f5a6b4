#!/usr/bin/env bash
# Builds the fuzzing harnesses with clang (libFuzzer, AddressSanitizer and
# UndefinedBehaviorSanitizer) in build-fuzz, with their seed corpora made
# from real files, and runs each for its fixed number of runs from a fixed
# seed (tests/fuzz/CMakeLists.txt gives the runs) over its seeds and the
# committed regression corpus. A fault fails the step; its input is left in
# build-fuzz/fuzz/artifacts and belongs in tests/fuzz/regression/NAME once
# mended. AK_FUZZ_JOBS harnesses run at once (2); AK_FUZZ_SEED is the seed (1).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
dir=build-fuzz
CC=clang-14 CXX=clang++-14 cmake -S "$top" -B "$top/$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DAK_SANITIZE=address,undefined -DAK_FUZZ=ON > "$top/$dir.configure.log" 2>&1 \
  || { tail -n 40 "$top/$dir.configure.log"; exit 1; }
cmake --build "$top/$dir" -j "$(nproc)" --target ak_fuzzers > "$top/$dir.build.log" 2>&1 \
  || { grep -E 'error|Error' "$top/$dir.build.log" | head -n 40; exit 1; }

out=$top/$dir/fuzz
rm -rf "$out/corpus" "$out/artifacts" "$out/logs"
mkdir -p "$out/corpus" "$out/artifacts" "$out/logs"
export AK_FUZZ_OUT=$out AK_FUZZ_TOP=$top AK_FUZZ_SEED=${AK_FUZZ_SEED:-1}
export UBSAN_OPTIONS=print_stacktrace=1

# One harness: its runs over a fresh corpus seeded from the seeds and the
# regression inputs; a line of results, or its log's tail on a fault.
run_one() {
  local name=$1 runs=$2 dict=$3
  local corpus=$AK_FUZZ_OUT/corpus/$name log=$AK_FUZZ_OUT/logs/$name.log
  local inputs=("$AK_FUZZ_OUT/seeds/$name")
  [ -d "$AK_FUZZ_TOP/tests/fuzz/regression/$name" ] && inputs+=("$AK_FUZZ_TOP/tests/fuzz/regression/$name")
  mkdir -p "$corpus"
  local start=$SECONDS
  if "$AK_FUZZ_OUT/${name}_fuzzer" -runs="$runs" -seed="$AK_FUZZ_SEED" -dict="$dict" \
       -timeout=60 -rss_limit_mb=2560 -print_final_stats=1 \
       -artifact_prefix="$AK_FUZZ_OUT/artifacts/$name-" "$corpus" "${inputs[@]}" > "$log" 2>&1; then
    local done_line
    done_line=$(grep -E '^#[0-9]+[[:space:]]+DONE' "$log" | tail -n 1 | sed -E 's/^#[0-9]+[[:space:]]+DONE[[:space:]]+//')
    echo "$name: $runs runs clean in $((SECONDS - start)) s ($done_line)"
  else
    echo "$name: FAULT after $((SECONDS - start)) s; $log ends:"
    tail -n 60 "$log"
    return 1
  fi
}
export -f run_one

status=0
xargs -P "${AK_FUZZ_JOBS:-2}" -L 1 bash -c 'run_one "$@"' _ < "$out/harnesses.txt" || status=1
exit $status
