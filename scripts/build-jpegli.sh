#!/usr/bin/env bash
# Builds jpegli, libjxl's JPEG encoder, and the Highway library it needs as
# static libraries from Debian's sources into a cached prefix, and prints
# that prefix as the last line on stdout; everything else goes to stderr.
#
#   scripts/build-jpegli.sh            native (x86_64): its own prefix
#   scripts/build-jpegli.sh --win32    MinGW i686: the Win32 deps prefix,
#                                      which scripts/build-win32-deps.sh
#                                      builds jpegli into with this script
#   scripts/build-jpegli.sh --sources  prints the chosen sources and stops
#   scripts/build-jpegli.sh --tree DIR lays out the source tree in DIR
#                                      (the metric tools of bench/ build
#                                      from it)
#
# The sources come from trixie, the release after bookworm: bookworm's
# jpeg-xl (0.7) has no jpegli and its Highway (1.0.3) is too old.
#   - jpeg-xl: the newest version trixie's source indexes list. Where the
#     archive serves its source whole, it is built with Debian's patches;
#     where it serves only the upstream tarball, that tarball is taken once
#     its SHA-256 matches the index's, and the build says so.
#   - highway: the newest of trixie's that the archive serves whole, into
#     third_party/highway.
#   - libjpeg-turbo: bookworm's newest served whole (the one whose libjpeg
#     decodes in the same program), for jpeglib.h, jmorecfg.h and
#     jconfig.h.in (win/jconfig.h.in for Windows) only, into
#     third_party/libjpeg-turbo.
# Two patches of ours go on top, in this order (PATCHES below):
#   - cmake/jpegli/baseline-huffman-tables.patch: jpegli's optimal Huffman
#     coding spreads the components of a sequential file over up to four
#     tables of each kind, which makes it an extended (SOF1) file, not the
#     baseline one the program writes; patched, it keeps to two, as
#     libjpeg's does.
#   - cmake/jpegli/token-estimate-64bit.patch: the size of the next block of
#     Huffman tokens is estimated from a product that wraps in a 32-bit
#     size_t on a tall picture, and then asks for the worst case of every
#     row left (2.4 GB on a 20000 x 20000 picture, more than the Win32
#     build can have beside its pixels); patched, it is taken in 64 bits.
#     The bytes written do not change. cmake/jpegli/CMakeLists.txt builds the two
# libraries from that tree and says why both builds give the same bytes.
#
# The prefix (jpegli-native-KEY) is named after the sources, the compiler,
# cmake/jpegli/CMakeLists.txt and this script, as the Win32 deps prefix is;
# for Win32 those go into the deps prefix's key (`--inputs`).
set -euo pipefail

REVISION=1
RELEASE=bookworm
NEWER_RELEASE=trixie
# Build inputs whose versions are part of the native key.
KEY_PKGS=(cmake)
HOST_PKGS=("${KEY_PKGS[@]}" g++ ninja-build dpkg-dev curl xz-utils binutils patch)
JOBS=2

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cache=${DROPSHRINK_CACHE:-/var/cache/dropshrink}
newer_entry=/etc/apt/sources.list.d/dropshrink-src-$NEWER_RELEASE
project=$root/cmake/jpegli
PATCHES=(baseline-huffman-tables.patch token-estimate-64bit.patch)

exec 3>&1 1>&2
log() { printf '[jpegli] %s\n' "$*" >&2; }
die() { log "error: $*"; exit 1; }
# shellcheck source=scripts/debian-sources.sh
. "$root/scripts/debian-sources.sh"

# "PACKAGE VERSION SUITE FOLDER_URI SHA256:FILE..." for each source of the
# packages named, from every source index of the two releases.
index_rows() {
  apt-get indextargets --format '$(FILENAME) $(REPO_URI) $(CODENAME)' 'Identifier: Sources' |
    while read -r n dir suite; do
      [ -n "$(release_of "$suite")" ] && [ -f "$n" ] || continue
      /usr/lib/apt/apt-helper cat-file "$n" | awk -v pkgs=" $* " -v base="$dir" -v suite="$suite" '
        function emit() {
          if (keep && ver != "") print pkg, ver, suite, base dir, files
          keep = 0; ver = ""; dir = ""; files = ""; inlist = 0
        }
        /^$/ { emit(); next }
        inlist && /^ / { files = files " " $1 ":" $3; next }
        { inlist = 0 }
        /^Package: / { pkg = $2; keep = index(pkgs, " " pkg " ") > 0 }
        /^Version: / { ver = $2 }
        /^Directory: / { dir = $2 }
        /^Checksums-Sha256:/ { inlist = 1 }
        END { emit() }'
    done
}

# index_rows, kept until the package lists change: reading them takes
# seconds, and build-win32-deps.sh asks on every run.
index_rows_memo() {
  local memo=$cache/.jpegli-index fingerprint out
  fingerprint=$({
      sha256sum < "${BASH_SOURCE[0]}"
      find /var/lib/apt/lists -maxdepth 1 -name '*_Sources*' -printf '%f %s %T@\n' | sort
    } | sha256sum | cut -c1-16)
  if [ -f "$memo" ] && [ "$(head -n1 "$memo")" = "$fingerprint" ]; then
    tail -n +2 "$memo"
    return 0
  fi
  out=$(index_rows "$@")
  printf '%s\n%s\n' "$fingerprint" "$out" > "$memo.$$" && mv -f "$memo.$$" "$memo"
  printf '%s\n' "$out"
}

# The URL of FILE in FOLDER, encoded as apt requests it.
file_url() {
  local n=${2//+/%2b}
  echo "$1/${n//\~/%7e}"
}

# Whether the cached copy of FILE has SHA256.
cached_ok() {
  [ -s "$cache/src/$2" ] && [ "$(sha256sum < "$cache/src/$2" | cut -d' ' -f1)" = "$1" ]
}

# pick PACKAGE RELEASE MODE: sets pick_ver, pick_suite, pick_dir and
# pick_files ("SHA256:FILE ...") to the newest source of PACKAGE in RELEASE's
# suites that is cached or that the archive serves: whole (MODE "whole") or
# its upstream tarball at least (MODE "orig"); pick_whole says which.
pick() {
  local p=$1 release=$2 mode=$3 rows v ver suite dir files f sum name urls answers
  rows=$(awk -v p="$p" '$1 == p' <<< "$all_rows" | while read -r _ ver suite rest; do
      if [ "$(release_of "$suite")" = "$release" ]; then echo "$ver $suite $rest"; fi
    done)
  [ -n "$rows" ] || die "no $release source of $p in the package lists"
  # Sources whose every file is cached need no question to the archive.
  urls=()
  while read -r v; do
    while read -r ver suite dir files; do
      [ "$ver" = "$v" ] || continue
      for f in $files; do
        cached_ok "${f%%:*}" "${f#*:}" || urls+=("$(file_url "$dir" "${f#*:}")")
      done
    done <<< "$rows"
  done < <(awk '{ print $1 }' <<< "$rows" | sort -u | versions_newest_first)
  answers=''
  [ "${#urls[@]}" -eq 0 ] || answers=$(ask_archive "${urls[@]}")
  served() {
    cached_ok "$2" "$3" || [ "$(awk -v u="$(file_url "$1" "$3")" '$2 == u { print $1 }' <<< "$answers")" = 200 ]
  }
  while read -r v; do
    while read -r ver suite dir files; do
      [ "$ver" = "$v" ] || continue
      pick_whole=1
      local orig=0
      for f in $files; do
        sum=${f%%:*} name=${f#*:}
        if served "$dir" "$sum" "$name"; then
          case $name in *.orig.tar.gz | *.orig.tar.xz | *.orig.tar.bz2) orig=1 ;; esac
        else
          pick_whole=0
        fi
      done
      if [ "$pick_whole" = 1 ] || { [ "$mode" = orig ] && [ "$orig" = 1 ]; }; then
        pick_ver=$ver pick_suite=$suite pick_dir=$dir pick_files=$files
        return 0
      fi
    done <<< "$rows"
  done < <(awk '{ print $1 }' <<< "$rows" | sort -u | versions_newest_first)
  die "the archive serves no $release source of $p"
}

# Fills jxl_*, hwy_* and turbo_* with the chosen sources.
choose_sources() {
  all_rows=$(index_rows_memo jpeg-xl highway libjpeg-turbo)
  pick jpeg-xl "$NEWER_RELEASE" orig
  jxl_ver=$pick_ver jxl_suite=$pick_suite jxl_dir=$pick_dir jxl_files=$pick_files jxl_whole=$pick_whole
  pick highway "$NEWER_RELEASE" whole
  hwy_ver=$pick_ver hwy_suite=$pick_suite hwy_files=$pick_files
  pick libjpeg-turbo "$RELEASE" whole
  turbo_ver=$pick_ver turbo_suite=$pick_suite turbo_files=$pick_files
  local f
  jxl_orig='' jxl_dsc='' hwy_dsc='' turbo_dsc=''
  for f in $jxl_files; do
    case ${f#*:} in
      *.orig.tar.gz | *.orig.tar.xz | *.orig.tar.bz2) jxl_orig=${f#*:} jxl_orig_sum=${f%%:*} ;;
      *.dsc) jxl_dsc=${f#*:} ;;
    esac
  done
  for f in $hwy_files; do case $f in *.dsc) hwy_dsc=${f#*:} ;; esac; done
  for f in $turbo_files; do case $f in *.dsc) turbo_dsc=${f#*:} ;; esac; done
}

report_sources() {
  local note="with Debian's patches"
  [ "$jxl_whole" = 1 ] || note="upstream tarball only: the archive does not serve Debian's patches of $jxl_ver"
  log "sources:"
  log "$(printf '  %-14s %-26s %-18s %s' jpeg-xl "$jxl_ver" "$jxl_suite" "$note")"
  log "$(printf '  %-14s %-26s %-18s %s' highway "$hwy_ver" "$hwy_suite" '')"
  log "$(printf '  %-14s %-26s %-18s %s' libjpeg-turbo "$turbo_ver" "$turbo_suite" 'jpeglib.h, jmorecfg.h, jconfig.h.in, win/jconfig.h.in')"
}

# Fetches what is not cached: whole sources through apt-get source, the
# jpeg-xl tarball alone by its URL, checked against the index.
download_sources() {
  mkdir -p "$cache/src"
  local p suite dsc
  for p in "jpeg-xl $jxl_suite $jxl_dsc $jxl_whole" "highway $hwy_suite $hwy_dsc 1" \
    "libjpeg-turbo $turbo_suite $turbo_dsc 1"; do
    set -- $p
    [ "$4" = 1 ] || continue
    [ -s "$cache/src/$3" ] && continue
    log "downloading $1 ($2)"
    (cd "$cache/src" && apt-get source --download-only "$1/$2" >/dev/null 2>&1) \
      && [ -f "$cache/src/$3" ] || die "apt-get source $1/$2 failed"
  done
  if ! cached_ok "$jxl_orig_sum" "$jxl_orig"; then
    log "downloading $jxl_orig"
    curl -sSfL --max-time 300 -o "$cache/src/$jxl_orig.part" "$(file_url "$jxl_dir" "$jxl_orig")" \
      || die "could not download $jxl_orig"
    [ "$(sha256sum < "$cache/src/$jxl_orig.part" | cut -d' ' -f1)" = "$jxl_orig_sum" ] \
      || { rm -f "$cache/src/$jxl_orig.part"; die "$jxl_orig does not match the index's SHA-256"; }
    mv -f "$cache/src/$jxl_orig.part" "$cache/src/$jxl_orig"
  fi
}

# Lays out the source tree in DIR (which must not exist).
assemble_tree() {
  local dir=$1 tmp
  if [ "$jxl_whole" = 1 ]; then
    dpkg-source --no-copy -x "$cache/src/$jxl_dsc" "$dir" >/dev/null 2>&1
  else
    mkdir -p "$dir"
    tar -xzf "$cache/src/$jxl_orig" -C "$dir" --strip-components=1
  fi
  local name
  for name in "${PATCHES[@]}"; do
    patch -d "$dir" -p1 --quiet --no-backup-if-mismatch < "$project/$name" \
      || die "$name does not apply to $jxl_orig"
  done
  rm -rf "$dir/third_party/highway"
  dpkg-source --no-copy -x "$cache/src/$hwy_dsc" "$dir/third_party/highway" >/dev/null 2>&1 \
    || die "dpkg-source could not unpack $hwy_dsc"
  tmp=$(mktemp -d "$dir.turbo.XXXXXX")
  dpkg-source --no-copy -x "$cache/src/$turbo_dsc" "$tmp/src" >/dev/null 2>&1 \
    || die "dpkg-source could not unpack $turbo_dsc"
  mkdir -p "$dir/third_party/libjpeg-turbo/win"
  cp "$tmp/src/jpeglib.h" "$tmp/src/jmorecfg.h" "$tmp/src/jconfig.h.in" "$dir/third_party/libjpeg-turbo/"
  cp "$tmp/src/win/jconfig.h.in" "$dir/third_party/libjpeg-turbo/win/"
  rm -rf "$tmp"
}

# name=value lines for the cache key and the prefix's manifest.
describe_inputs() {
  echo "jpegli-revision=$REVISION"
  if [ "$jxl_whole" = 1 ]; then
    echo "jpegli-source=$jxl_dsc"
  else
    echo "jpegli-source=$jxl_orig"
  fi
  echo "jpegli-highway=$hwy_dsc"
  echo "jpegli-libjpeg-headers=$turbo_dsc"
  echo "jpegli-cmake=$(cd "$project" && cat CMakeLists.txt "${PATCHES[@]}" | sha256sum | cut -c1-16)"
  echo "jpegli-script=$(sha256sum < "${BASH_SOURCE[0]}" | cut -c1-16)"
  echo "jpegli-shared=$(sha256sum < "$root/scripts/debian-sources.sh" | cut -c1-16)"
}

run_logged() {
  local logfile=$1; shift
  if ! "$@" >>"$logfile" 2>&1; then
    log "failed: $*"
    tail -n 60 "$logfile" >&2
    exit 1
  fi
}

# install_into WORK FINAL DESTDIR [CMAKE_ARGS...]: builds in WORK and
# installs into DESTDIR as if into FINAL.
install_into() {
  local work=$1 final=$2 dest=$3; shift 3
  local start=$SECONDS logfile=$work/jpegli.log nm=nm sym
  mkdir -p "$work"
  assemble_tree "$work/src"
  log "building jpegli"
  run_logged "$logfile" cmake -S "$project" -B "$work/build" -G Ninja \
    -DCMAKE_BUILD_TYPE=Release -DJPEGLI_SOURCE="$work/src" \
    -DCMAKE_INSTALL_PREFIX="$final" "$@"
  run_logged "$logfile" cmake --build "$work/build" -j "$JOBS"
  DESTDIR=$dest run_logged "$logfile" cmake --install "$work/build"
  # jpegli's own names only: libjpeg's jpeg_* stay with the libjpeg-turbo
  # that decodes in the same program.
  case " $* " in *mingw*) nm=i686-w64-mingw32-nm ;; esac
  sym=$("$nm" -g --defined-only "$dest$final/lib/libjpegli-static.a" 2>/dev/null \
    | awk '$2 ~ /^[TDBR]$/ && $3 ~ /^_?jpeg_/ { print $3 }' | head -n 3)
  [ -z "$sym" ] || die "libjpegli-static.a defines libjpeg's names: $sym"
  log "jpegli: $((SECONDS - start)) s"
}

native_prefix() {
  local inputs key final compiler
  # The compiler behind g++, by its package's version.
  compiler=$(dpkg -S "$(readlink -f "$(command -v g++)")" 2>/dev/null | cut -d: -f1)
  inputs=$(describe_inputs
    dpkg-query -W -f='${Package}=${Version}\n' "${KEY_PKGS[@]}" "$compiler")
  key=r$REVISION-$(printf '%s\n' "$inputs" | sha256sum | cut -c1-12)
  final=$cache/jpegli-native-$key
  if [ ! -d "$final" ]; then
    exec 9>"$cache/.jpegli.lock"
    if ! flock -n 9; then
      log "waiting for another build of jpegli to finish"
      flock 9
    fi
  fi
  if [ ! -d "$final" ]; then
    rm -rf "$cache"/.jpegli-build.*
    download_sources
    # Global: the trap runs after this function has returned.
    work=$(mktemp -d "$cache/.jpegli-build.XXXXXX")
    trap 'rm -rf "$work"' EXIT
    log "building $final"
    printf '%s\n' "$inputs" | sed 's/^/  /' >&2
    install_into "$work" "$final" "$work/stage"
    printf '%s\n' "$inputs" > "$work/stage$final/MANIFEST"
    mv -T "$work/stage$final" "$final"
  fi
  echo "$final" >&3
}

main() {
  case ${1:-} in
    --win32)
      exec "$root/scripts/build-win32-deps.sh" >&3 ;;
    --inputs | --install)
      ;;
    *)
      ensure_host_packages
      ensure_newer_sources ;;
  esac
  mkdir -p "$cache"
  choose_sources
  case ${1:-} in
    --sources) report_sources ;;
    --inputs) describe_inputs >&3 ;;
    --tree)
      [ -n "${2:-}" ] && [ ! -e "$2" ] || die "--tree needs a folder that does not exist yet"
      report_sources
      download_sources
      assemble_tree "$2"
      echo "$2" >&3 ;;
    --install)
      # --install WORK FINAL DESTDIR [CMAKE_ARGS...], from build-win32-deps.sh.
      shift
      report_sources
      download_sources
      install_into "$@" ;;
    '')
      report_sources
      native_prefix ;;
    *)
      die "unknown option: $1" ;;
  esac
}

main "$@"
