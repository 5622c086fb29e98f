#!/usr/bin/env bash
# Cross-builds static Win32 (i686) libjpeg-turbo, libpng, libtiff, Little
# CMS 2, libwebp, libde265, libheif and GoogleTest from Debian's sources into
# a cached prefix, and prints that prefix as the last line on stdout;
# everything else goes to stderr. Only the libraries are built: no tools,
# tests, documentation or plugins.
#
# The prefix is named after everything that goes into it (source package
# versions, compiler and runtime packages, the toolchain file, this script
# itself and REVISION), so a repeated run finds it and returns at once, and
# any change builds a new one beside it.
set -euo pipefail

REVISION=3
SUITE=bookworm
SRC_PKGS=(libjpeg-turbo libpng1.6 tiff lcms2 libwebp libde265 libheif)
# Build inputs whose versions are part of the cache key.
KEY_PKGS=(g++-mingw-w64-i686-posix gcc-mingw-w64-i686-posix mingw-w64-i686-dev
  libz-mingw-w64-dev googletest)
HOST_PKGS=("${KEY_PKGS[@]}" binutils-mingw-w64-i686 dpkg-dev bzip2 xz-utils
  nasm cmake ninja-build make)
JOBS=2

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
toolchain=$root/cmake/mingw-i686.cmake
cache=${DROPSHRINK_CACHE:-/var/cache/dropshrink}

# Keep stdout for the one line callers capture.
exec 3>&1 1>&2
log() { printf '[win32-deps] %s\n' "$*" >&2; }
die() { log "error: $*"; exit 1; }

ensure_host_packages() {
  local missing
  missing=$(comm -23 <(printf '%s\n' "${HOST_PKGS[@]}" | sort -u) \
    <(dpkg-query -W -f='${db:Status-Abbrev}${Package}\n' "${HOST_PKGS[@]}" 2>/dev/null \
      | sed -n 's/^ii *//p' | sort -u))
  [ -z "$missing" ] && return 0
  [ "$(id -u)" = 0 ] || die "missing packages (install them as root):" $missing
  log "installing:" $missing
  export DEBIAN_FRONTEND=noninteractive
  # shellcheck disable=SC2086
  apt-get install -y -qq --no-install-recommends $missing >/dev/null \
    || { apt-get update -qq && apt-get install -y -qq --no-install-recommends $missing >/dev/null; }
}

# The .dsc file names of the source packages apt would fetch. Asking apt
# takes seconds, so the answer is kept until the package lists change.
resolve_sources() {
  local lists fingerprint memo=$cache/.win32-deps-sources out
  lists=$(find /var/lib/apt/lists -maxdepth 1 -name '*_Sources*' -printf '%f %s %T@\n' | sort)
  if [ -z "$lists" ]; then
    log "no source package lists; running apt-get update"
    apt-get update -qq
    lists=$(find /var/lib/apt/lists -maxdepth 1 -name '*_Sources*' -printf '%f %s %T@\n' | sort)
    [ -n "$lists" ] || die "no deb-src entries in the apt sources; run scripts/setup.sh first"
  fi
  fingerprint=$(printf '%s\n' "$SUITE ${SRC_PKGS[*]}" "$lists" | sha256sum | cut -c1-16)
  if [ -f "$memo" ] && [ "$(head -n1 "$memo")" = "$fingerprint" ]; then
    tail -n +2 "$memo"
    return 0
  fi
  out=$(apt-get source --print-uris "${SRC_PKGS[@]/%//$SUITE}" 2>/dev/null \
    | awk '$1 ~ /^\x27/ && $2 ~ /\.dsc$/ { print $2 }') || true
  [ "$(printf '%s\n' "$out" | sed '/^$/d' | wc -l)" = "${#SRC_PKGS[@]}" ] \
    || die "apt cannot find the sources of ${SRC_PKGS[*]} in $SUITE (run scripts/setup.sh)"
  mkdir -p "$cache"
  printf '%s\n%s\n' "$fingerprint" "$out" > "$memo.$$" && mv -f "$memo.$$" "$memo"
  printf '%s\n' "$out"
}

# name=version lines for the cache key and the prefix's manifest.
describe_inputs() {
  echo "revision=$REVISION"
  printf 'source=%s\n' "${dscs[@]}"
  dpkg-query -W -f='${Package}=${Version}\n' "${KEY_PKGS[@]}"
  echo "toolchain=$(sha256sum < "$toolchain" | cut -c1-16)"
  # What this script builds, and how, is part of the key too: two branches
  # that both bumped REVISION must not share a prefix.
  echo "script=$(sha256sum < "${BASH_SOURCE[0]}" | cut -c1-16)"
}

run_logged() {
  local name=$1; shift
  if ! "$@" >>"$logs/$name.log" 2>&1; then
    log "$name failed: $*"
    tail -n 60 "$logs/$name.log" >&2
    exit 1
  fi
}

# cmake_build NAME SOURCE_DIR [CACHE_ARGS...]: configure, build and install
# one package into the staged prefix.
cmake_build() {
  local name=$1 src=$2; shift 2
  local bld=$work/build/$name start=$SECONDS
  log "building $name"
  run_logged "$name" cmake -S "$src" -B "$bld" -G Ninja \
    -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
    -DDROPSHRINK_WIN32_DEPS="$stage" \
    -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_INSTALL_PREFIX="$final" \
    -DBUILD_SHARED_LIBS=OFF \
    "$@"
  run_logged "$name" cmake --build "$bld" -j "$JOBS"
  DESTDIR=$work/stage run_logged "$name" cmake --install "$bld"
  log "$name: $((SECONDS - start)) s"
}

# autotools_build NAME SOURCE_DIR SUBFOLDERS [CONFIGURE_ARGS...]: the same
# for a package without a CMake build; only SUBFOLDERS are built and
# installed, and the pkg-config file.
autotools_build() {
  local name=$1 src=$2 dirs=$3; shift 3
  local bld=$work/build/$name start=$SECONDS d
  log "building $name"
  mkdir -p "$bld"
  (cd "$bld" && run_logged "$name" "$src/configure" --host=i686-w64-mingw32 \
    --prefix="$final" --enable-static --disable-shared \
    CC=i686-w64-mingw32-gcc-posix CXX=i686-w64-mingw32-g++-posix \
    CFLAGS=-O2 CXXFLAGS=-O2 "$@")
  for d in $dirs; do
    run_logged "$name" make -C "$bld/$d" -j "$JOBS"
    run_logged "$name" make -C "$bld/$d" install DESTDIR="$work/stage"
  done
  run_logged "$name" make -C "$bld" install-pkgconfigDATA DESTDIR="$work/stage"
  log "$name: $((SECONDS - start)) s"
}

unpack() {
  local dsc=$1 dir=$2
  run_logged unpack dpkg-source --no-copy -x "$cache/src/$dsc" "$dir"
}

build_all() {
  mkdir -p "$cache/src"
  local need=0 d
  for d in "${dscs[@]}"; do [ -f "$cache/src/$d" ] || need=1; done
  if [ "$need" = 1 ]; then
    log "downloading sources: ${SRC_PKGS[*]} ($SUITE)"
    (cd "$cache/src" && apt-get source --download-only "${SRC_PKGS[@]/%//$SUITE}" >/dev/null 2>&1) \
      || die "apt-get source failed"
  fi

  local i
  for i in "${!SRC_PKGS[@]}"; do
    unpack "${dscs[$i]}" "$work/src/${SRC_PKGS[$i]}"
  done

  # A 32-bit process has no 800 MB hole left once a large picture's pixels
  # are mapped, yet libjpeg asks for the whole-image coefficient buffer of
  # optimal Huffman coding (or of a progressive file) in chunks of up to
  # 1 GB. Chunks of 64 MB fit between whatever else the process holds.
  #
  # The batch runs libjpeg on several threads at once. Its SIMD functions
  # look up what the processor offers once, into a flag that is
  # thread-local only when the build checks for thread-local storage, which
  # libjpeg-turbo's CMake does only with the TurboJPEG library on; without,
  # two threads that start their first JPEG at once race on the flag.
  cmake_build libjpeg-turbo "$work/src/libjpeg-turbo" \
    -DENABLE_SHARED=OFF -DENABLE_STATIC=ON -DWITH_TURBOJPEG=ON -DWITH_SIMD=ON \
    -DCMAKE_C_FLAGS=-DMAX_ALLOC_CHUNK=67108864L
  grep -q 'THREAD_LOCAL = __thread' "$logs/libjpeg-turbo.log" \
    || die "libjpeg-turbo was configured without thread-local storage"
  if grep -q 'SIMD extensions: i386 (WITH_SIMD = 1)' "$logs/libjpeg-turbo.log"; then
    log "libjpeg-turbo: SIMD extensions on"
  else
    log "libjpeg-turbo: SIMD extensions off: $(grep -m1 'SIMD extensions' "$logs/libjpeg-turbo.log" || true)"
  fi

  cmake_build libpng "$work/src/libpng1.6" \
    -DPNG_SHARED=OFF -DPNG_STATIC=ON -DPNG_EXECUTABLES=OFF -DPNG_TESTS=OFF \
    -Dld-version-script=OFF

  cmake_build tiff "$work/src/tiff" \
    -Dzlib=ON -Djpeg=ON -Dold-jpeg=ON -Djpeg12=OFF -Dpixarlog=ON \
    -Dlzma=OFF -Dzstd=OFF -Dwebp=OFF -Djbig=OFF -Dlerc=OFF -Dlibdeflate=OFF \
    -Dcxx=OFF -Dtiff-opengl=OFF -Dtiff-tools=OFF -Dtiff-tests=OFF \
    -Dtiff-contrib=OFF -Dtiff-docs=OFF -Dsphinx=OFF -Dld-version-script=OFF
  grep -q '#define JPEG_SUPPORT 1' "$stage/include/tiffconf.h" \
    && grep -q '#define ZIP_SUPPORT 1' "$stage/include/tiffconf.h" \
    || die "libtiff was configured without its JPEG or Deflate codec"

  # The library and its headers; the tools and the test bed are the other
  # subfolders.
  autotools_build lcms2 "$work/src/lcms2" "src include" \
    --without-jpeg --without-tiff --without-zlib
  [ -f "$stage/lib/liblcms2.a" ] || die "lcms2 built no static library"

  # libwebp and its demux library (the container: animation frames, ICC and
  # EXIF chunks); the mux library and every tool stay out.
  cmake_build libwebp "$work/src/libwebp" \
    -DWEBP_BUILD_ANIM_UTILS=OFF -DWEBP_BUILD_CWEBP=OFF -DWEBP_BUILD_DWEBP=OFF \
    -DWEBP_BUILD_GIF2WEBP=OFF -DWEBP_BUILD_IMG2WEBP=OFF -DWEBP_BUILD_VWEBP=OFF \
    -DWEBP_BUILD_WEBPINFO=OFF -DWEBP_BUILD_LIBWEBPMUX=OFF -DWEBP_BUILD_WEBPMUX=OFF \
    -DWEBP_BUILD_EXTRAS=OFF

  cmake_build libde265 "$work/src/libde265" \
    -DENABLE_SDL=OFF -DENABLE_DECODER=OFF -DENABLE_ENCODER=OFF

  # The HEVC decoder is built into the library: a static program loads no
  # plugin. No encoder is wanted.
  cmake_build libheif "$work/src/libheif" \
    -DWITH_EXAMPLES=OFF -DENABLE_PLUGIN_LOADING=OFF \
    -DWITH_LIBDE265=ON -DWITH_LIBDE265_PLUGIN=OFF \
    -DWITH_X265=OFF -DWITH_AOM_DECODER=OFF -DWITH_AOM_ENCODER=OFF \
    -DWITH_DAV1D=OFF -DWITH_RAV1E=OFF -DWITH_SvtEnc=OFF
  grep -q "libde265 (HEIC decoder): found (built-in)" "$logs/libheif.log" \
    || die "libheif was configured without its built-in libde265 decoder"

  # MinGW has no pthread support in GoogleTest; it uses Win32 primitives.
  cmake_build googletest /usr/src/googletest \
    -DBUILD_GMOCK=ON -DINSTALL_GTEST=ON -Dgtest_disable_pthreads=ON

  # The TurboJPEG library was built only for libjpeg's thread-local flag.
  rm -f "$stage/lib/libturbojpeg.a" "$stage/include/turbojpeg.h" \
    "$stage/lib/pkgconfig/libturbojpeg.pc"
  # Programs and manuals are of no use to a consumer of the static libraries.
  # libtool archives and the packages' CMake exports name the build folder
  # and are of no use either: pkg-config finds the libraries.
  rm -rf "$stage/bin" "$stage/share/man" "$stage/share/doc" "$stage/lib/cmake/libheif" \
    "$stage/lib/cmake/libde265"
  find "$stage/lib" -name '*.la' -delete
  local leak
  leak=$(grep -rIl -- "$work" "$stage" || true)
  [ -z "$leak" ] || die "build paths leaked into: $leak"
}

main() {
  ensure_host_packages
  local all p d
  all=$(resolve_sources)
  # One .dsc per package, in the order of SRC_PKGS.
  dscs=()
  for p in "${SRC_PKGS[@]}"; do
    d=$(printf '%s\n' "$all" | grep -m1 "^${p}_") || die "apt offers no source for $p"
    dscs+=("$d")
  done
  local inputs key
  inputs=$(describe_inputs)
  key=r$REVISION-$(printf '%s\n' "$inputs" | sha256sum | cut -c1-12)
  final=$cache/win32-deps-$key
  if [ -d "$final" ]; then
    echo "$final" >&3
    return 0
  fi

  mkdir -p "$cache"
  exec 9>"$cache/.win32-deps.lock"
  if ! flock -n 9; then
    log "waiting for another build of the deps to finish"
    flock 9
  fi
  if [ -d "$final" ]; then
    echo "$final" >&3
    return 0
  fi
  # Leftovers of builds that were killed; no other build runs while we hold
  # the lock.
  rm -rf "$cache"/.win32-deps-build.*

  local start=$SECONDS
  work=$(mktemp -d "$cache/.win32-deps-build.XXXXXX")
  trap 'rm -rf "$work"' EXIT
  logs=$work/logs
  stage=$work/stage$final
  mkdir -p "$logs" "$work/src" "$stage"
  log "building $final"
  printf '%s\n' "$inputs" | sed 's/^/  /' >&2

  build_all
  printf '%s\n' "$inputs" > "$stage/MANIFEST"
  # A rename on the same file system: the prefix appears whole or not at all.
  mv -T "$stage" "$final"
  log "done in $((SECONDS - start)) s"
  echo "$final" >&3
}

main "$@"
