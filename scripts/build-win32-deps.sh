#!/usr/bin/env bash
# Cross-builds static Win32 (i686) libjpeg-turbo, libpng, libtiff, Little
# CMS 2, libwebp, libde265, libheif, jpegli with Highway (through
# scripts/build-jpegli.sh, which chooses their sources) and GoogleTest from
# Debian's sources into a cached prefix, and prints that prefix as the last line on stdout;
# everything else goes to stderr. Only the libraries are built: no tools,
# tests, documentation or plugins.
#
# Each library is built from the newest source Debian has published for
# bookworm, its security updates included. Where the archive does not serve
# that source whole, the newest source of trixie (the release after it)
# that it does serve takes its place: Debian's security team fixes the same
# advisories there. Where neither is served, the newest bookworm source that
# is, and the build says which version's fixes it lacks. A source is taken
# only whole and built with Debian's patches: the upstream tarball alone
# lacks the fixes Debian adds as patches. Trixie's sources come through a
# deb-src entry only, so apt knows no trixie package it could install.
# Every run prints the choice; `--sources` prints it and stops.
#
# The prefix is named after everything that goes into it (source package
# versions, compiler and runtime packages, the toolchain file, this script
# itself and REVISION), so a repeated run finds it and returns at once, and
# any change builds a new one beside it. The choice is made again on every
# run, so a source that the archive starts to serve builds a new prefix; a
# newer version enters the package lists with `apt-get update`.
set -euo pipefail

REVISION=6
RELEASE=bookworm
NEWER_RELEASE=trixie
SRC_PKGS=(libjpeg-turbo libpng1.6 tiff lcms2 libwebp libde265 libheif)
# Build inputs whose versions are part of the cache key.
KEY_PKGS=(g++-mingw-w64-i686-posix gcc-mingw-w64-i686-posix mingw-w64-i686-dev
  libz-mingw-w64-dev googletest)
HOST_PKGS=("${KEY_PKGS[@]}" binutils-mingw-w64-i686 dpkg-dev bzip2 xz-utils
  nasm cmake ninja-build make curl)
JOBS=2

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
toolchain=$root/cmake/mingw-i686.cmake
cache=${DROPSHRINK_CACHE:-/var/cache/dropshrink}
newer_entry=/etc/apt/sources.list.d/dropshrink-src-$NEWER_RELEASE

# Keep stdout for the one line callers capture.
exec 3>&1 1>&2
log() { printf '[win32-deps] %s\n' "$*" >&2; }
die() { log "error: $*"; exit 1; }
# shellcheck source=scripts/debian-sources.sh
. "$root/scripts/debian-sources.sh"

# For each package of SRC_PKGS, in the order of preference, one line per
# archive that lists a source of it: "PACKAGE CLASS VERSION SUITE DSC URI...".
# CLASS is "wanted" for the newest of bookworm's suites, "newer" for a
# newer release's above it, "older" for bookworm's below it.
list_candidates() {
  local rows p mine wanted class v ver suite dir names n dsc uris
  # "PACKAGE VERSION SUITE FOLDER_URI FILE..." from every source index of
  # the two releases; the folder differs between archives.
  rows=$(apt-get indextargets --format '$(FILENAME) $(REPO_URI) $(CODENAME)' 'Identifier: Sources' |
    while read -r n dir suite; do
      [ -n "$(release_of "$suite")" ] || continue
      [ -f "$n" ] || continue
      /usr/lib/apt/apt-helper cat-file "$n" | awk -v pkgs=" ${SRC_PKGS[*]} " -v base="$dir" -v suite="$suite" '
        function emit() {
          if (keep && ver != "") print pkg, ver, suite, base dir, names
          keep = 0; ver = ""; dir = ""; names = ""; inlist = 0
        }
        /^$/ { emit(); next }
        inlist && /^ / { names = names " " $3; next }
        { inlist = 0 }
        /^Package: / { pkg = $2; keep = index(pkgs, " " pkg " ") > 0 }
        /^Version: / { ver = $2 }
        /^Directory: / { dir = $2 }
        /^Checksums-Sha256:/ { inlist = 1 }
        END { emit() }'
    done)
  for p in "${SRC_PKGS[@]}"; do
    mine=$(awk -v p="$p" '$1 == p { $1 = ""; sub(/^ /, ""); print }' <<< "$rows")
    wanted=$(while read -r ver suite _; do
        [ "$(release_of "$suite")" = "$RELEASE" ] && echo "$ver"
      done <<< "$mine" | versions_newest_first | sed -n 1p)
    [ -n "$wanted" ] || die "no $RELEASE source of $p in the package lists (run scripts/setup.sh)"
    for class in wanted newer older; do
      while read -r v; do
        while read -r ver suite dir names; do
          [ "$ver" = "$v" ] && in_class "$class" "$suite" "$ver" "$wanted" || continue
          dsc='' uris=''
          for n in $names; do
            case $n in *.dsc) dsc=$n ;; esac
            # Encoded as apt requests them.
            n=${n//+/%2b}; uris+=" $dir/${n//\~/%7e}"
          done
          echo "$p $class $v $suite $dsc$uris"
        done <<< "$mine"
      done < <(while read -r ver suite _; do
          in_class "$class" "$suite" "$ver" "$wanted" && echo "$ver"
        done <<< "$mine" | sort -u | versions_newest_first)
    done
  done
}

# in_class CLASS SUITE VERSION WANTED
in_class() {
  case $1:$(release_of "$2") in
    wanted:"$RELEASE") [ "$3" = "$4" ] ;;
    newer:"$NEWER_RELEASE") dpkg --compare-versions "$3" gt "$4" ;;
    older:"$RELEASE") dpkg --compare-versions "$3" lt "$4" ;;
    *) false ;;
  esac
}

# The source package lists (names, sizes and times) and this script.
lists_fingerprint() {
  {
    sha256sum < "${BASH_SOURCE[0]}"
    find /var/lib/apt/lists -maxdepth 1 -name '*_Sources*' -printf '%f %s %T@\n' | sort
  } | sha256sum | cut -c1-16
}

# list_candidates, kept until the package lists change: asking apt takes
# seconds.
resolve_candidates() {
  local fingerprint memo=$cache/.win32-deps-candidates out targets
  fingerprint=$(lists_fingerprint)
  if [ -f "$memo" ] && [ "$(head -n1 "$memo")" = "$fingerprint" ]; then
    tail -n +2 "$memo"
    return 0
  fi
  targets=$(apt-get indextargets --format '$(FILENAME)' 'Identifier: Sources')
  [ -n "$targets" ] || die "no deb-src entries in the apt sources; run scripts/setup.sh first"
  if [ -n "$(while read -r f; do [ -f "$f" ] || echo "$f"; done <<< "$targets")" ]; then
    [ "$(id -u)" = 0 ] || die "source package lists are missing (run apt-get update as root)"
    log "source package lists missing; running apt-get update"
    apt-get update -qq || log "warning: apt-get update failed"
    fingerprint=$(lists_fingerprint)
  fi
  out=$(list_candidates)
  mkdir -p "$cache"
  printf '%s\n%s\n' "$fingerprint" "$out" > "$memo.$$" && mv -f "$memo.$$" "$memo"
  printf '%s\n' "$out"
}

# Whether every file of a source is in the cache already.
cached() {
  local u n
  for u in "$@"; do
    n=${u##*/}; n=${n//%2b/+}; n=${n//%7e/\~}
    [ -s "$cache/src/$n" ] || return 1
  done
}

# Fills pick_* per package: the first source in the order of preference that
# is cached or served whole.
choose_sources() {
  local all=$1 i p class ver suite dsc uris u ask=() answers='' whole code
  # The archive is asked only about sources preferred to a cached one.
  for p in "${SRC_PKGS[@]}"; do
    while read -r _ class ver suite dsc uris; do
      # shellcheck disable=SC2086
      cached $uris && break
      # shellcheck disable=SC2206
      ask+=($uris)
    done < <(awk -v p="$p" '$1 == p' <<< "$all")
  done
  [ "${#ask[@]}" -eq 0 ] || answers=$(ask_archive "${ask[@]}")
  pick_version=() pick_suite=() pick_dsc=() pick_class=() pick_cached=() wanted=() unanswered=()
  for i in "${!SRC_PKGS[@]}"; do
    p=${SRC_PKGS[$i]}
    while read -r _ class ver suite dsc uris; do
      [ "$class" = wanted ] && [ -z "${wanted[$i]:-}" ] && wanted[$i]="$suite's $ver"
      # shellcheck disable=SC2086
      if cached $uris; then
        pick_cached[$i]=1
      else
        whole=1
        for u in $uris; do
          code=$(awk -v u="$u" '$2 == u { print $1 }' <<< "$answers")
          [ "$code" = 200 ] && continue
          whole=0
          # No status at all: the archive was not reached.
          case $code in '' | 000) unanswered[$i]=1 ;; esac
          break
        done
        [ "$whole" = 1 ] || continue
        pick_cached[$i]=0
      fi
      pick_version[$i]=$ver pick_suite[$i]=$suite pick_dsc[$i]=$dsc pick_class[$i]=$class
      break
    done < <(awk -v p="$p" '$1 == p' <<< "$all")
    [ -n "${pick_dsc[$i]:-}" ] || die "the archive serves no source of $p whole"
  done
}

report_sources() {
  local i p note
  log "sources (compare with https://security-tracker.debian.org/tracker/PACKAGE):"
  for i in "${!SRC_PKGS[@]}"; do
    p=${SRC_PKGS[$i]}
    case ${pick_class[$i]}:${unanswered[$i]:-} in
      wanted:*) note= ;;
      newer:) note="in place of ${wanted[$i]}, which the archive does not serve" ;;
      newer:1) note="in place of ${wanted[$i]}: the archive did not answer" ;;
      older:) note="NOT FIXED: ${wanted[$i]} is not served; its fixes are missing" ;;
      older:1) note="NOT FIXED: the archive did not answer for ${wanted[$i]}; its fixes are missing" ;;
    esac
    log "$(printf '  %-14s %-26s %-18s %s' "$p" "${pick_version[$i]}" "${pick_suite[$i]}" "$note")"
  done
}

# Fetches the chosen sources that are not cached yet.
download_sources() {
  local i
  mkdir -p "$cache/src"
  for i in "${!SRC_PKGS[@]}"; do
    [ "${pick_cached[$i]}" = 1 ] && continue
    log "downloading ${SRC_PKGS[$i]} ${pick_version[$i]} (${pick_suite[$i]})"
    (cd "$cache/src" && apt-get source --download-only "${SRC_PKGS[$i]}/${pick_suite[$i]}" >/dev/null 2>&1) \
      && [ -f "$cache/src/${pick_dsc[$i]}" ] \
      || die "apt-get source ${SRC_PKGS[$i]}/${pick_suite[$i]} failed"
  done
}

# name=version lines for the cache key and the prefix's manifest.
describe_inputs() {
  echo "revision=$REVISION"
  printf 'source=%s\n' "${pick_dsc[@]}"
  dpkg-query -W -f='${Package}=${Version}\n' "${KEY_PKGS[@]}"
  printf '%s\n' "$jpegli_inputs"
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
  local i
  for i in "${!SRC_PKGS[@]}"; do
    unpack "${pick_dsc[$i]}" "$work/src/${SRC_PKGS[$i]}"
  done

  # A 32-bit process has no 800 MB hole left once a large picture's pixels
  # are mapped, yet libjpeg asks for the whole-image coefficient buffer of
  # optimal Huffman coding (or of a progressive file) in chunks of up to
  # 1 GB. Chunks of 64 MB fit between whatever else the process holds.
  #
  # The batch runs libjpeg on several threads at once. Its SIMD functions
  # look up what the processor offers once, into a flag that is
  # thread-local only when the build checks for thread-local storage, which
  # libjpeg-turbo's CMake does only with the TurboJPEG library on (which the
  # lossless path uses too); without, two threads that start their first
  # JPEG at once race on the flag.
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

  # jpegli with the same toolchain; its build checks that it defines none
  # of libjpeg's names.
  log "building jpegli"
  run_logged jpegli "$root/scripts/build-jpegli.sh" --install "$work/jpegli" "$final" \
    "$work/stage" -DCMAKE_TOOLCHAIN_FILE="$toolchain"

  # The TurboJPEG library stays: the lossless path turns a JPEG's own
  # coefficients with its tjTransform.
  [ -f "$stage/lib/libturbojpeg.a" ] && [ -f "$stage/include/turbojpeg.h" ] \
    || die "libjpeg-turbo installed no TurboJPEG library"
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
  ensure_newer_sources
  local all
  all=$(resolve_candidates)
  choose_sources "$all"
  report_sources
  [ "${1:-}" = --sources ] && return 0
  local inputs key
  # jpegli's sources are chosen by its own script, with the same archive.
  jpegli_inputs=$("$root/scripts/build-jpegli.sh" --inputs) || die "jpegli's sources cannot be chosen"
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
  download_sources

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
