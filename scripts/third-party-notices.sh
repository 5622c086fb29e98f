#!/usr/bin/env bash
# third-party-notices.sh PREFIX VERSION: writes to stdout the
# THIRD-PARTY-NOTICES.txt of release VERSION built against PREFIX, the prefix
# of scripts/build-win32-deps.sh (scripts/package.sh calls it).
#
# Every library's version and licence text come from what the build used,
# never from text kept here: the prefix's MANIFEST names each Debian source
# (its .dsc, or the upstream tarball where the archive serves only that)
# and the MinGW packages; the licence texts are read from those sources in
# the cache's src/ folder, and zlib's and the compiler runtime's from the
# packages installed, whose versions the MANIFEST records. A library that
# joins the prefix, with its MANIFEST line, joins the notices through its
# row in LIBRARIES below.
set -euo pipefail
export LC_ALL=C

cache=${DROPSHRINK_CACHE:-/var/cache/dropshrink}
log() { printf '[notices] %s\n' "$*" >&2; }
die() { log "error: $*"; exit 1; }

[ $# -eq 2 ] || { echo "usage: $0 PREFIX VERSION" >&2; exit 2; }
prefix=$1 version=$2
manifest=$prefix/MANIFEST
[ -f "$manifest" ] || die "no MANIFEST in $prefix"

# One row per library, in the order of the notices:
#   NAME|MANIFEST ENTRY|SOURCE|LICENCE FILES, separated by ";"|NOTE
# The MANIFEST entry is "source=PACKAGE" for a line "source=PACKAGE_....dsc",
# or the key of a "KEY=VALUE" line. SOURCE says what its value names:
#   debian   a Debian source (a .dsc, or an upstream tarball the archive
#            serves alone); its files are looked for under its top folder
#   package  a package installed on this machine, VALUE its version; its
#            files are absolute paths
# A licence file given as FILE#HEADING is the section of FILE from that
# heading to the first two blank lines in a row; FILE# is the comment that
# opens FILE.
LIBRARIES=(
  "libjpeg-turbo|source=libjpeg-turbo|debian|LICENSE.md;README.ijg#LEGAL ISSUES"
  "libpng|source=libpng1.6|debian|LICENSE"
  "zlib|libz-mingw-w64-dev|package|/usr/i686-w64-mingw32/include/zlib.h#"
  "libtiff|source=tiff|debian|LICENSE.md"
  "Little CMS|source=lcms2|debian|COPYING"
  "libwebp|source=libwebp|debian|COPYING;PATENTS"
  "libheif|source=libheif|debian|COPYING"
  "libde265|source=libde265|debian|COPYING"
  "highway|jpegli-highway|debian|LICENSE;LICENSE-BSD3|Highway may be used under either licence below."
  "libjxl|jpegli-source|debian|LICENSE;PATENTS|The JPEG encoder of libjxl, jpegli, is what the programs contain."
  "MinGW-w64 runtime|mingw-w64-i686-dev|package|/usr/share/doc/mingw-w64-i686-dev/copyright|The C runtime start-up and support code and winpthreads, which the compiler links into every program. Below, Debian's record of the licences of all MinGW-w64 sources."
  "GCC runtime|g++-mingw-w64-i686-posix|package|/usr/share/doc/gcc-mingw-w64-base/copyright#GCC RUNTIME LIBRARY EXCEPTION|libgcc and libstdc++, under the GNU General Public License, version 3, with the GCC Runtime Library Exception below, which lets a program compiled with GCC carry them under the program's own terms."
)
# The libraries under the LGPL, which a user may relink.
LGPL=(libheif libde265)
# A prefix built before jpegli joined it has no line for these; their
# sources in the cache are named all the same.
declare -A FALLBACK=([jpegli-highway]='highway_*.dsc' [jpegli-source]='jpeg-xl_*.dsc jpeg-xl_*.orig.tar.*')

# The value of a MANIFEST entry, or nothing.
manifest_value() {
  case $1 in
    source=*)
      awk -v k="$1_" 'index($0, k) == 1 && /\.dsc$/ && !f { print substr($0, 8); f = 1 }' "$manifest" ;;
    *) awk -v k="$1=" 'index($0, k) == 1 && !f { print substr($0, length(k) + 1); f = 1 }' "$manifest" ;;
  esac
}

# The newest cached file matching one of the patterns.
cached_fallback() {
  local pattern f
  for pattern in $1; do
    f=$(cd "$cache/src" && ls -1 $pattern 2>/dev/null | sort -V | tail -n1) || true
    if [ -n "$f" ]; then echo "$f"; return 0; fi
  done
  return 1
}

# A field of a .dsc.
dsc_field() { awk -v k="$2:" '$1 == k && !f { sub(/^[^:]*: */, ""); print; f = 1 }' "$cache/src/$1"; }

# The files a .dsc lists.
dsc_files() { awk '/^Files:/ { f = 1; next } f && /^ / { print $3; next } { f = 0 }' "$cache/src/$1"; }

# The upstream tarball a .dsc names, or the tarball itself.
upstream_tarball() {
  case $1 in
    *.dsc) dsc_files "$1" | awk '/\.orig\.tar\./ && !f { print; f = 1 }' ;;
    *) echo "$1" ;;
  esac
}

debian_tarball() { dsc_files "$1" | awk '/\.debian\.tar\./ && !f { print; f = 1 }'; }

# The text of a file under a tarball's top folder.
from_tarball() {
  local tarball=$1 name=$2 member
  member=$(tar -tf "$cache/src/$tarball" |
    awk -v n="$name" '{ p = $0; sub(/^[^\/]*\//, "", p) } p == n && !found { print; found = 1 }')
  [ -n "$member" ] || die "$tarball holds no $name"
  tar -xOf "$cache/src/$tarball" "$member"
}

# The section under HEADING, from the heading to the first two blank lines
# in a row; for an empty HEADING the comment that opens the file, where
# zlib.h keeps its licence. Fails when there is no such section.
section() {
  if [ -z "$1" ]; then
    # The whole input is read: an early exit would fail its writer.
    awk 'NR == 1 { on = /^\/\*/ } on && !done { print } on && /\*\// { done = 1 } END { exit !done }'
  else
    awk -v h="$1" '
      $0 == h { on = 1; found = 1 }
      !on { next }
      /^[ \t]*$/ { if (++blank == 2) on = 0; next }
      { while (blank > 0) { print ""; --blank } print }
      END { exit !found }'
  fi
}

# The Copyright field of the "Files: *" stanza of a machine-readable
# debian/copyright, if the source has one.
debian_copyright() {
  local tarball
  tarball=$(debian_tarball "$1")
  [ -n "$tarball" ] || return 0
  { tar -xOf "$cache/src/$tarball" debian/copyright 2>/dev/null || true; } |
    awk '/^Files: \*$/ { f = 1; next }
         f && /^Copyright:/ { c = 1; sub(/^Copyright: */, ""); if ($0 != "") print "  " $0; next }
         f && c && /^[ \t]/ { sub(/^[ \t]+/, ""); print "  " $0; next }
         f && c { f = 0 }
         /^$/ { f = 0 }'
}

# Debian's version without its epoch and revision.
upstream_version() {
  local v=${1#*:}
  v=${v%-*}
  echo "${v%%+dfsg*}"
}

rule() { printf '%s\n' "================================================================================"; }

# Fills name_of, version_of, source_of, kind_of, files_of for each row.
resolve() {
  local row name entry kind files note value
  for row in "${LIBRARIES[@]}"; do
    IFS='|' read -r name entry kind files note <<< "$row"
    value=$(manifest_value "$entry")
    if [ -z "$value" ] && [ -n "${FALLBACK[$entry]:-}" ]; then
      value=$(cached_fallback "${FALLBACK[$entry]}") ||
        die "$prefix has no $entry and the cache no source of $name"
      log "warning: $prefix was built without $name; its notice is taken from $cache/src/$value"
    fi
    [ -n "$value" ] || die "the MANIFEST of $prefix names no $entry"
    case $kind in
      debian)
        [ -f "$cache/src/$value" ] || die "$value, named in the MANIFEST, is not in $cache/src"
        case $value in
          *.dsc) version_of[$name]=$(dsc_field "$value" Version) ;;
          *) version_of[$name]=$(sed 's/^[^_]*_\(.*\)\.orig\.tar\..*/\1/' <<< "$value") ;;
        esac ;;
      package)
        local installed
        installed=$(dpkg-query -W -f='${Version}' "$entry" 2>/dev/null) || die "$entry is not installed"
        [ "$installed" = "$value" ] ||
          die "$entry $installed is installed, but $prefix was built with $value (run scripts/build-win32-deps.sh)"
        version_of[$name]=$value ;;
    esac
    names+=("$name")
    source_of[$name]=$value kind_of[$name]=$kind files_of[$name]=$files entry_of[$name]=$entry
    note_of[$name]=$note
  done
}

# "libheif 1.15.1 (Debian source libheif 1.15.1-1+deb12u1)"
title() {
  local name=$1 value=${source_of[$1]} version=${version_of[$1]}
  case ${kind_of[$name]}:$value in
    debian:*.dsc)
      echo "$name $(upstream_version "$version") (Debian source $(dsc_field "$value" Source) $version)" ;;
    debian:*) echo "$name $version (upstream source ${value})" ;;
    package:*) echo "$name $(upstream_version "$version") (Debian package ${entry_of[$name]} $version)" ;;
  esac
}

# Where a Debian source can be fetched for good.
snapshot_url() {
  local source version
  source=$(dsc_field "$1" Source) version=$(dsc_field "$1" Version)
  version=${version//+/%2B}
  echo "https://snapshot.debian.org/package/$source/${version//:/%3A}/"
}

notice() {
  local name=$1 value=${source_of[$1]} file heading text
  rule
  title "$name"
  rule
  case ${kind_of[$name]}:$value in
    debian:*.dsc)
      echo "Source: $(snapshot_url "$value")"
      text=$(debian_copyright "$value")
      [ -z "$text" ] || printf 'Copyright (from Debian'"'"'s record of the source):\n%s\n' "$text" ;;
    debian:*) echo "Source: the upstream tarball $value, as Debian's archive serves it" ;;
  esac
  [ -z "${note_of[$name]}" ] || fold -s -w 78 <<< "${note_of[$name]}" | sed 's/ *$//'
  local item items
  IFS=';' read -ra items <<< "${files_of[$name]}"
  for item in "${items[@]}"; do
    file=${item%%#*} heading=
    [ "$item" = "$file" ] || heading=${item#*#}
    echo
    echo "----- ${file##*/}${heading:+: $heading} -----"
    echo
    if [ "${kind_of[$name]}" = package ]; then
      [ -f "$file" ] || die "$file is missing"
      text=$(cat "$file")
    else
      text=$(from_tarball "$(upstream_tarball "$value")" "$file")
    fi
    if [ "$item" = "$file" ]; then
      printf '%s\n' "$text"
    else
      printf '%s\n' "$text" | section "$heading" || die "$file of $name has no section ${heading:-opening comment}"
    fi
  done
  echo
}

main() {
  declare -gA version_of source_of kind_of files_of entry_of note_of
  names=()
  resolve
  local name lgpl_lines=''
  for name in "${LGPL[@]}"; do
    lgpl_lines+="  - $(title "$name"):"$'\n'"    $(snapshot_url "${source_of[$name]}")"$'\n'
  done
  cat <<EOF
DropShrink: third-party notices
===============================

DropShrink.exe and dropshrink-cli.exe contain the libraries below, linked
in statically: each built from the source its section names, Debian's
with Debian's patches where the archive serves them, or for zlib and the
compiler's runtime, taken from Debian's MinGW-w64 packages. This file
gives each library's name, version and licence as its source states them.

This software is based in part on the work of the Independent JPEG Group.

Libraries:
$(for name in "${names[@]}"; do echo "  - $(title "$name")"; done)

libheif and libde265: your right to relink
------------------------------------------

libheif and libde265 are covered by the GNU Lesser General Public License,
version 3 (their COPYING texts below, which also give the GNU General
Public License, version 3, that it builds on). You may change them and use
DropShrink with the changed libraries. What you need:

- Their sources, Debian's source packages, kept for good at:
${lgpl_lines%$'\n'}
  On Debian, "apt-get source PACKAGE=VERSION" fetches the same.
- DropShrink's own sources with its build scripts, in
  DropShrink-$version-source.tar.gz, published with this package. Its
  README.md says how to build it.
- How to rebuild with a changed library: scripts/build-win32-deps.sh
  builds the image libraries above from these sources with the MinGW-w64
  cross-compiler into a prefix under /var/cache/dropshrink, and prints that
  prefix on its last line. Copy the prefix, install your build of the
  library into the copy (as a static library, for i686-w64-mingw32: its
  lib/libheif.a or lib/libde265.a, and its headers under include/), and
  build DropShrink against the copy:

    cmake -S . -B build/win32 -G Ninja -DCMAKE_BUILD_TYPE=Release \\
      -DCMAKE_TOOLCHAIN_FILE=\$PWD/cmake/mingw-i686.cmake \\
      -DDROPSHRINK_WIN32_DEPS=/path/to/the/copy
    cmake --build build/win32

  CMake links both programs against the libraries of that prefix.
  "DROPSHRINK_WIN32_DEPS=/path/to/the/copy scripts/package.sh" builds the
  whole release, as this one was built, against the copy.

EOF
  for name in "${names[@]}"; do notice "$name"; done
}

main
