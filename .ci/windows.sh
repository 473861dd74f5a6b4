#!/usr/bin/env bash
# Builds the 32-bit Windows target with mingw-w64 and runs its test
# executables under Wine:
#   .ci/windows.sh [DEPS_PREFIX]
# DEPS_PREFIX (default build-win-deps) holds the cross-built libraries; the
# build goes to build-win. Ends with one summary line and fails when any
# test executable fails.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
prefix=${1:-$top/build-win-deps}
build=$top/build-win
jobs=$(nproc)
mkdir -p "$prefix"
prefix=$(cd "$prefix" && pwd)

stamp() { echo "windows: $* ($(date -u +%T))"; }

# Packages: the cross compiler, Wine with its 32-bit half, the autotools and
# dpkg-source for the source packages, Boost's headers and GoogleTest's sources.
packages=(cmake make pkg-config g++-mingw-w64-i686 wine wine32 autoconf automake libtool
  dpkg-dev libboost-dev googletest)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
sources=/etc/apt/sources.list.d/debian.sources
need_update=
if ! dpkg --print-foreign-architectures | grep -qx i386; then
  dpkg --add-architecture i386
  need_update=1
fi
if [ -f "$sources" ]; then
  if grep -q '^Types: deb$' "$sources"; then
    sed -i 's/^Types: deb$/Types: deb deb-src/' "$sources"
    need_update=1
  fi
elif [ -f /etc/apt/sources.list ] && [ ! -f /etc/apt/sources.list.d/ak-deb-src.list ] &&
  ! grep -q '^deb-src ' /etc/apt/sources.list; then
  # One-line format: a deb-src line beside every deb line.
  sed -n 's/^deb /deb-src /p' /etc/apt/sources.list > /etc/apt/sources.list.d/ak-deb-src.list
  need_update=1
fi
if [ -n "$need_update" ] || [ ${#missing[@]} -gt 0 ]; then
  stamp "installing ${missing[*]:-(source lists only)}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq > /tmp/ak-win-apt.log 2>&1 || { tail -n 40 /tmp/ak-win-apt.log; exit 1; }
  if [ ${#missing[@]} -gt 0 ]; then
    apt-get install -y -qq --no-install-recommends "${missing[@]}" >> /tmp/ak-win-apt.log 2>&1 \
      || { tail -n 40 /tmp/ak-win-apt.log; exit 1; }
  fi
fi

stamp "cross-building the libraries into $prefix"
bash "$top/.ci/cross-deps.sh" "$prefix"

stamp "building $build"
cmake -S "$top" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_TOOLCHAIN_FILE="$top/cmake/mingw-w64-i686.cmake" -DAK_CROSS_PREFIX="$prefix" \
  > "$build.configure.log" 2>&1 || { tail -n 40 "$build.configure.log"; exit 1; }
cmake --build "$build" -j "$jobs" > "$build.build.log" 2>&1 \
  || { grep -E 'error|Error' "$build.build.log" | head -n 40; exit 1; }

# The server links the C and C++ runtimes in: it imports system DLLs only,
# never mingw's own (libstdc++, libgcc, libwinpthread, libssp).
imports=$(i686-w64-mingw32-objdump -p "$build/bin/audiokernel.dll" | sed -n 's/^\s*DLL Name: //p')
echo "windows: audiokernel.dll imports $(echo $imports)"
if echo "$imports" | grep -qi '^lib'; then
  echo "windows: audiokernel.dll imports a non-system DLL"
  exit 1
fi

# Wine: a fresh 32-bit prefix, no display, a persistent server whose stdio
# is closed (or it keeps the caller's pipes open), stopped at the end.
export WINEPREFIX
WINEPREFIX=$(mktemp -d /tmp/ak-wine.XXXXXX)
export WINEARCH=win32 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=;winedbg.exe=d"
unset DISPLAY WAYLAND_DISPLAY
cleanup() {
  timeout 60 wineserver -k > /dev/null 2>&1 || true
  rm -rf "$WINEPREFIX"
}
trap cleanup EXIT
stamp "starting Wine"
wineserver -p < /dev/null > /dev/null 2>&1
timeout 300 wineboot -i < /dev/null > "$build/wineboot.log" 2>&1 \
  || { echo "windows: wineboot failed"; tail -n 20 "$build/wineboot.log"; exit 1; }
# Without a display, windows (the filter graph's message window) wait for a
# desktop that never comes; the null graphics driver gives one at once.
timeout 60 wine reg add 'HKCU\Software\Wine\Drivers' /v Graphics /d null /f \
  < /dev/null >> "$build/wineboot.log" 2>&1 \
  || { echo "windows: cannot select the null graphics driver"; tail -n 20 "$build/wineboot.log"; exit 1; }

export AK_BUILD_DIR=$build AK_SOURCE_DIR=$top
passed=0
failed=0
skipped=0
status=0
shopt -s nullglob
executables=("$build"/tests/*.exe)
[ ${#executables[@]} -gt 0 ] || { echo "windows: no test executables built"; exit 1; }
# The executables run side by side, as many at once as there are cores.
running=0
for exe in "${executables[@]}"; do
  log=$build/tests/$(basename "$exe" .exe).wine.log
  rm -f "$log.rc"
  ( rc=0; timeout 900 wine "$exe" < /dev/null > "$log" 2>&1 || rc=$?; echo $rc > "$log.rc" ) &
  running=$((running + 1))
  if [ $running -ge "$jobs" ]; then
    wait -n || true
    running=$((running - 1))
  fi
done
wait
for exe in "${executables[@]}"; do
  name=$(basename "$exe" .exe)
  log=$build/tests/$name.wine.log
  rc=$(cat "$log.rc" 2>/dev/null || echo 1)
  # Wine itself now and then crashes while a process exits, after every test
  # has run and passed: such an executable runs once more, alone.
  if [ "$rc" -ne 0 ] && grep -q '^\[==========\] .* ran\.' "$log" \
     && ! grep -q '^\[  FAILED  \]' "$log"; then
    echo "windows: $name exited with $rc after its tests passed; running it again"
    rc=0
    timeout 900 wine "$exe" < /dev/null > "$log" 2>&1 || rc=$?
  fi
  p=$(sed -n 's/^\[  PASSED  \] \([0-9]*\) tests\?\..*/\1/p' "$log" | tail -n 1)
  f=$(sed -n 's/^\[  FAILED  \] \([0-9]*\) tests\?, listed below.*/\1/p' "$log" | tail -n 1)
  k=$(sed -n 's/^\[  SKIPPED \] \([0-9]*\) tests\?, listed below.*/\1/p' "$log" | tail -n 1)
  passed=$((passed + ${p:-0}))
  failed=$((failed + ${f:-0}))
  skipped=$((skipped + ${k:-0}))
  if [ "$rc" -ne 0 ]; then
    status=1
    # A crash or time-out leaves no failure count: count the executable.
    [ -n "$f" ] || failed=$((failed + 1))
    echo "windows: $name failed (exit $rc)"
    grep -E '^\[  FAILED  \]|Failure' "$log" | head -n 40 || true
    tail -n 20 "$log"
  else
    echo "windows: $name: ${p:-0} passed${k:+, $k skipped}"
  fi
done

echo "windows: $passed passed, $failed failed, $skipped skipped"
exit $status
