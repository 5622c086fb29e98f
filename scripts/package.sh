#!/usr/bin/env bash
# package.sh [--build DIR] [--out DIR]: builds the Windows release.
#
#   OUT/DropShrink-VERSION-win32.zip     DropShrink.exe, dropshrink-cli.exe,
#                                        README.txt, THIRD-PARTY-NOTICES.txt
#   OUT/DropShrink-VERSION-source.tar.gz the sources they were built from,
#                                        which the notices offer (LGPL)
#
# VERSION is the project's, from CMakeLists.txt. OUT is dist/ and DIR
# build/package/ unless given. The programs are built from scratch in DIR
# (Release, stripped) against the prefix of scripts/build-win32-deps.sh, or
# the one DROPSHRINK_WIN32_DEPS names. Two runs give the same bytes,
# wherever DIR is: the programs carry no time and no build path, the
# archives list their files in a fixed order, all with the time of the last
# commit, and the zip stores that time in UTC. Prints the two archives'
# paths as its last lines.
set -euo pipefail
# Sorting, dates and text handling the same whatever the caller's locale.
export LC_ALL=C

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=$root/build/package
out=$root/dist
JOBS=2

log() { printf '[package] %s\n' "$*" >&2; }
die() { log "error: $*"; exit 1; }

while [ $# -gt 0 ]; do
  case $1 in
    --build) build=$(realpath -m "$2"); shift 2 ;;
    --out) out=$(realpath -m "$2"); shift 2 ;;
    *) echo "usage: $0 [--build DIR] [--out DIR]" >&2; exit 2 ;;
  esac
done
# The build folder is emptied first: never the sources or a folder above them.
[ "$build" != / ] && [[ $root/ != "$build"/* ]] || die "--build must be a folder of its own"

# The files of the source tree: what git tracks or would track, or in a tree
# unpacked from a source archive, every file but the build's.
source_files() {
  if git -C "$root" rev-parse --is-inside-work-tree >/dev/null 2>&1; then
    git -C "$root" ls-files -z --cached --others --exclude-standard |
      while IFS= read -r -d '' f; do [ -f "$root/$f" ] && printf '%s\0' "$f"; done
  else
    (cd "$root" && find . -path ./build -prune -o -path ./dist -prune -o -type f -printf '%P\0')
  fi
}

# The time every file of the release carries: the last commit's, or in a
# tree unpacked from a source archive, the time its files carry.
release_time() {
  if [ -n "${SOURCE_DATE_EPOCH:-}" ]; then
    echo "$SOURCE_DATE_EPOCH"
  elif git -C "$root" rev-parse --is-inside-work-tree >/dev/null 2>&1; then
    git -C "$root" log -1 --format=%ct
  else
    stat -c %Y "$root/CMakeLists.txt"
  fi
}

# Text for Notepad on any Windows: UTF-8 with a byte order mark, CRLF.
windows_text() {
  printf '\xEF\xBB\xBF'
  sed 's/$/\r/'
}

main() {
  local deps version epoch name stage files
  if git -C "$root" rev-parse --is-inside-work-tree >/dev/null 2>&1 &&
    [ -n "$(git -C "$root" status --porcelain)" ]; then
    log "warning: the tree has changes that are not committed; a release is cut from a commit"
  fi
  deps=${DROPSHRINK_WIN32_DEPS:-$("$root/scripts/build-win32-deps.sh" | tail -n 1)}
  [ -f "$deps/MANIFEST" ] || die "no deps prefix at $deps"

  log "building in $build against $deps"
  rm -rf "$build"
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-i686.cmake" \
    -DDROPSHRINK_WIN32_DEPS="$deps" -DDROPSHRINK_TESTS=OFF \
    -DCMAKE_EXE_LINKER_FLAGS_RELEASE=-s >/dev/null
  cmake --build "$build" -j "$JOBS" --target DropShrink dropshrink >/dev/null
  version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
  [ -n "$version" ] || die "CMake named no project version"
  name=DropShrink-$version

  stage=$build/stage/$name
  mkdir -p "$stage"
  cp "$build/app/DropShrink.exe" "$build/cli/dropshrink-cli.exe" "$stage/"
  local exe
  for exe in "$stage"/*.exe; do
    ! grep -qaF -e "$root" -e "$build" "$exe" || die "$(basename "$exe") names a build path"
  done
  sed "s/@VERSION@/$version/g" "$root/release/README.txt" | windows_text > "$stage/README.txt"
  "$root/scripts/third-party-notices.sh" "$deps" "$version" | windows_text \
    > "$stage/THIRD-PARTY-NOTICES.txt"

  epoch=$(release_time)
  chmod 0644 "$stage"/*
  touch -d "@$epoch" "$stage"/*
  mkdir -p "$out"
  local zip=$out/$name-win32.zip tarball=$out/$name-source.tar.gz
  rm -f "$zip.new" "$tarball.new"
  files=(DropShrink.exe dropshrink-cli.exe README.txt THIRD-PARTY-NOTICES.txt)
  # No extra fields (owners, exact times) and no folder entries; the time
  # is stored in local time, so the zone is fixed.
  (cd "$stage/.." && TZ=UTC zip -X -D -9 -q "$zip.new" "${files[@]/#/$name/}")
  mv -f "$zip.new" "$zip"

  source_files | tar -C "$root" --null -T - --sort=name --format=gnu \
    --mtime="@$epoch" --owner=0 --group=0 --numeric-owner --mode=go-w,a+r \
    --transform="s,^,$name/," -cf - | gzip -9 -n > "$tarball.new"
  mv -f "$tarball.new" "$tarball"

  log "$(sha256sum "$zip" | cut -c1-64)  $(basename "$zip")"
  log "$(sha256sum "$tarball" | cut -c1-64)  $(basename "$tarball")"
  printf '%s\n%s\n' "$zip" "$tarball"
}

main
