#!/usr/bin/env bash
# Cross-builds the Windows target's libraries from Debian's source packages
# as static i686-w64-mingw32 libraries into a prefix:
#   .ci/cross-deps.sh PREFIX
# Each package that is built leaves a stamp, so a second run skips it. Build
# output goes to PREFIX/logs; a failing step prints the tail of its log.
set -euo pipefail

prefix=${1:?usage: cross-deps.sh PREFIX}
mkdir -p "$prefix"
prefix=$(cd "$prefix" && pwd)
host=i686-w64-mingw32
src=$prefix/src
logs=$prefix/logs
stamps=$prefix/stamps
jobs=$(nproc)
mkdir -p "$src" "$logs" "$stamps" "$prefix/include" "$prefix/lib/pkgconfig"

export CC=$host-gcc-posix CXX=$host-g++-posix
export AR=$host-ar RANLIB=$host-ranlib STRIP=$host-strip
export CFLAGS="-O2 -g0" CXXFLAGS="-O2 -g0"
export CPPFLAGS="-I$prefix/include" LDFLAGS="-L$prefix/lib"
export PKG_CONFIG_LIBDIR=$prefix/lib/pkgconfig PKG_CONFIG_PATH=
autoconf_common=(--host=$host --prefix="$prefix" --disable-shared --enable-static)

# run LOGNAME COMMAND...: runs quietly into the log; on failure shows its tail.
run() {
  local log=$logs/$1.log
  shift
  echo "+ $*" >>"$log"
  if ! "$@" >>"$log" 2>&1; then
    echo "cross-deps: failed: $* (log $log)" >&2
    tail -n 40 "$log" >&2
    exit 1
  fi
}

# fetch PACKAGE: unpacks Debian's source package into $src/PACKAGE with its
# patches applied. When the mirror lacks the Debian packaging tarball, the
# original tarball alone is unpacked.
fetch() {
  local pkg=$1 dir=$src/$1 dl=$src/download-$1
  [ -d "$dir" ] && return 0
  rm -rf "$dl" && mkdir -p "$dl"
  if (cd "$dl" && apt-get source --download-only "$pkg") >>"$logs/$pkg.log" 2>&1 &&
    dpkg-source --no-check -x "$dl"/*.dsc "$dir" >>"$logs/$pkg.log" 2>&1; then
    return 0
  fi
  rm -rf "$dir"
  local orig
  orig=$(ls "$dl"/*.orig.tar.* 2>/dev/null | head -n 1 || true)
  if [ -z "$orig" ]; then
    # Fetch the original tarball alone through apt's own downloader.
    local uri name
    read -r uri name < <(cd "$dl" && apt-get source --print-uris "$pkg" 2>/dev/null |
      sed -n "s/^'\([^']*\.orig\.tar\.[^']*\)' \([^ ]*\) .*/\1 \2/p" | head -n 1)
    [ -n "$uri" ] || { echo "cross-deps: no source for $pkg" >&2; tail -n 20 "$logs/$pkg.log" >&2; exit 1; }
    run "$pkg" /usr/lib/apt/apt-helper download-file "$uri" "$dl/$name"
    orig=$dl/$name
  fi
  echo "cross-deps: $pkg: Debian packaging not available, using $(basename "$orig")" >>"$logs/$pkg.log"
  mkdir -p "$dir"
  run "$pkg" tar -xf "$orig" -C "$dir" --strip-components=1
}

# step PACKAGE: true when PACKAGE still has to be built.
step() {
  if [ -e "$stamps/$1" ]; then
    echo "cross-deps: $1 already built"
    return 1
  fi
  echo "cross-deps: building $1"
  fetch "$1"
  cd "$src/$1"
}
done_step() { date -u +%FT%TZ >"$stamps/$1"; }

if step libogg; then
  run libogg ./configure "${autoconf_common[@]}"
  run libogg make -j"$jobs"
  run libogg make install
  done_step libogg
fi

if step flac; then
  # Static libFLAC and libFLAC++; consumers define FLAC__NO_DLL and link -lssp.
  # Native FLAC only: without Ogg FLAC the static library needs no libogg.
  run flac ./configure "${autoconf_common[@]}" --disable-ogg \
    --disable-programs --disable-examples --disable-doxygen-docs \
    CPPFLAGS="$CPPFLAGS -DFLAC__NO_DLL"
  run flac make -j"$jobs" -C src/libFLAC
  run flac make -j"$jobs" -C src/libFLAC++
  run flac make -C src/libFLAC install
  run flac make -C src/libFLAC++ install
  run flac make -C include install
  done_step flac
fi

if step faad2; then
  # The source package ships no configure script.
  run faad2 autoreconf -fi
  run faad2 ./configure "${autoconf_common[@]}"
  run faad2 make -j"$jobs" -C libfaad
  run faad2 make -C libfaad install
  done_step faad2
fi

if step lame; then
  run lame ./configure "${autoconf_common[@]}" --disable-frontend --disable-gtktest
  run lame make -j"$jobs" -C mpglib
  run lame make -j"$jobs" -C libmp3lame
  run lame make -C libmp3lame install
  run lame make -C include install
  done_step lame
fi

if step libmpc; then
  # Only the decoder library is needed; its autotools build also wants the
  # encoder tools' libraries, so the library's sources are compiled directly.
  mkdir -p build-win
  objs=()
  for c in libmpcdec/*.c common/crc32.c common/huffman-bcl.c; do
    o=build-win/$(basename "${c%.c}").o
    run libmpc "$CC" $CFLAGS -Iinclude -c "$c" -o "$o"
    objs+=("$o")
  done
  run libmpc "$AR" rcs build-win/libmpcdec.a "${objs[@]}"
  mkdir -p "$prefix/include/mpc"
  run libmpc cp build-win/libmpcdec.a "$prefix/lib/"
  run libmpc cp include/mpc/mpcdec.h include/mpc/reader.h include/mpc/streaminfo.h \
    include/mpc/mpc_types.h "$prefix/include/mpc/"
  done_step libmpc
fi

if step ffmpeg; then
  # A minimal libavcodec + libswresample (+ libavutil) with only the audio
  # decoders that the platform's stand-ins decode with: WMA (wmadmod.dll),
  # AC-3/E-AC-3/DTS and the RealAudio codecs. No programs, formats, filters,
  # encoders, network, hardware acceleration, threads or external libraries.
  run ffmpeg ./configure --prefix="$prefix" --enable-cross-compile --arch=x86 \
    --target-os=mingw32 --cross-prefix=$host- --cc="$CC" --cxx="$CXX" \
    --pkg-config=pkg-config --enable-static --disable-shared \
    --disable-everything --disable-autodetect --disable-programs --disable-doc \
    --disable-network --disable-avdevice --disable-avformat --disable-avfilter \
    --disable-swscale --disable-postproc --disable-pthreads --disable-w32threads \
    --disable-x86asm --disable-debug --disable-iconv \
    --enable-avcodec --enable-swresample \
    --enable-decoder=wmav1,wmav2,wmapro,wmalossless,ac3,eac3,dca,ra_144,ra_288,atrac3,cook,sipr,ape
  run ffmpeg make -j"$jobs"
  run ffmpeg make install
  done_step ffmpeg
fi

# Boost is used for its headers alone, which serve every target.
if [ ! -e "$prefix/include/boost" ]; then
  [ -d /usr/include/boost ] || { echo "cross-deps: /usr/include/boost missing (libboost-dev)" >&2; exit 1; }
  ln -s /usr/include/boost "$prefix/include/boost"
fi

echo "cross-deps: all libraries in $prefix"
