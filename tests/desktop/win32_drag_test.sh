#!/usr/bin/env bash
# win32_drag_test.sh [BUILD]: drags onto the desktop program from another
# Win32 program, as Explorer, a phone's folder, a zip folder or a browser
# does, with the mouse moved by xdotool. Both programs run on one Wine
# desktop, where Wine hands one program's OLE drag to the other's drop
# target.
#
#   1. two JPEGs offered by their contents alone (a file descriptor and
#      FILECONTENTS, no file list), one of them named in Chinese, under
#      other names than the files their bytes came from: the source hears
#      DRAGDROP_S_DROP with a copy, Return answers the folder dialog (the
#      desktop folder), and the outputs are named after the offered names
#   2. a file list: DRAGDROP_S_DROP with a copy, and its output
#   3. a drop with nothing to convert in it (a folder alone): DRAGDROP_S_DROP
#      with no effect, and no dialog
#
# BUILD defaults to build/win32. Screenshots and logs go to
# build/win32-drag/. Exit status 0 when every check held.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
out=${WIN32_DRAG_OUT:-$root/build/win32-drag}

if [ "${1:-}" != --inside ]; then
  build=$(realpath -m "${1:-$root/build/win32}")
  for file in app/DropShrink.exe tests/win32_drag_source.exe; do
    [ -f "$build/$file" ] || { echo "win32-drag: $build/$file is missing; build the Win32 program first" >&2; exit 2; }
  done
  for tool in wine Xvfb xdotool import convert identify; do
    command -v "$tool" >/dev/null || { echo "win32-drag: $tool is missing (scripts/setup.sh)" >&2; exit 2; }
  done
  rm -rf "$out"
  mkdir -p "$out"
  export WINE_TEST_ROOT=$out/wineprefix
  exec "$root/scripts/wine-env.sh" "$0" --inside "$build"
fi
build=$2
exe=$build/app/DropShrink.exe
source_exe=$build/tests/win32_drag_source.exe

log() { printf '[win32-drag] %s\n' "$*" >&2; }
failures=0
check() { # LABEL COMMAND...
  local label=$1; shift
  if "$@"; then log "ok: $label"; else log "FAILED: $label"; failures=$((failures + 1)); fi
}
wait_until() { # SECONDS COMMAND...
  local limit=$1 i; shift
  for i in $(seq $((limit * 10))); do "$@" && return 0; sleep 0.1; done
  return 1
}

# One Wine desktop for both programs; the strip opens in its middle.
desktop_name=drops
width=1280
height=1024
strip_x=$(((width - 400) / 2))
strip_y=$(((height - 100) / 2))
# The folder dialog opens at the desktop folder, which Wine links to $HOME.
desktop=$HOME
sources=$out/sources
mkdir -p "$sources"
convert -size 32x24 gradient:red-blue -quality 90 "$sources/first.jpg"
convert -size 16x16 gradient:green-white -quality 90 "$sources/second.jpg"
convert -size 20x20 gradient:yellow-black -quality 90 "$sources/listed.jpg"

wine explorer "/desktop=$desktop_name,${width}x${height}" "$exe" >>"$out/wine.log" 2>&1 &
app=
wait_until 20 eval 'app=$(pgrep -n -f "^$exe" || true); [ -n "$app" ]' \
  || { log "the program did not start"; exit 1; }
sleep 3
import -window root "$out/01-start.png"

# Starts the drag source with ARGS, presses the mouse in its window and
# moves it onto the strip in small steps, as a hand does, then lets go.
drag() { # STATUS ARGS...
  local status=$1 i; shift
  rm -f "$status"
  wine explorer "/desktop=$desktop_name,${width}x${height}" "$source_exe" \
    "$(winepath -w "$status")" "$@" >>"$out/wine.log" 2>&1 &
  wait_until 20 grep -qx shown "$status" 2>/dev/null || { log "the drag source did not start"; return 1; }
  sleep 1
  local sx=100 sy=70 tx=$((strip_x + 200)) ty=$((strip_y + 60))
  xdotool mousemove $sx $sy
  sleep 0.3
  xdotool mousedown 1
  for i in $(seq 1 30); do
    xdotool mousemove $((sx + (tx - sx) * i / 30)) $((sy + (ty - sy) * i / 30))
    sleep 0.05
  done
  sleep 0.5
  xdotool mouseup 1
}
answered() { # STATUS EXPECTED: the source's last line
  wait_until 20 grep -q '^result' "$1" 2>/dev/null || return 1
  local got
  got=$(grep '^result' "$1" | tail -n 1)
  [ "$got" = "$2" ] || { log "the source heard: $got"; return 1; }
}
# The dialog takes Return once it is there and has gone to the folder it
# opens at (a moment after it shows): given until the outputs come.
answer_until() { # SECONDS COMMAND...
  local limit=$1 i; shift
  sleep 1
  for i in $(seq "$limit"); do
    xdotool key Return
    sleep 1
    "$@" && return 0
  done
  return 1
}
outputs_of() { # BASE...
  local base
  for base in "$@"; do
    [ "$(identify -format '%m' "$desktop/${base}_压缩.jpg" 2>/dev/null)" = JPEG ] || return 1
  done
}

# DRAGDROP_S_DROP is 0x00040100; a copy is effect 1.
drag "$out/status-contents" --contents "cat.jpg=$(winepath -w "$sources/first.jpg")" \
  "猫.jpg=$(winepath -w "$sources/second.jpg")"
check "offered contents: the source hears of a copy" \
  answered "$out/status-contents" "result 0x00040100 effect 1"
import -window root "$out/02-dialog.png"
check "offered contents: converted under the offered names" answer_until 20 outputs_of cat 猫
check "offered contents: nothing named after the files the bytes came from" \
  eval '[ ! -e "$desktop/first_压缩.jpg" ] && [ ! -e "$desktop/second_压缩.jpg" ]'

drag "$out/status-list" --file-list "$(winepath -w "$sources/listed.jpg")"
check "a file list: the source hears of a copy" answered "$out/status-list" "result 0x00040100 effect 1"
check "a file list: converted" answer_until 20 outputs_of listed

drag "$out/status-folder" --contents "album/"
check "nothing to convert: the source hears of no effect" \
  answered "$out/status-folder" "result 0x00040100 effect 0"
import -window root "$out/03-refused.png"

no_leftovers() {
  local left
  left=$(find "$desktop" "$WINEPREFIX/drive_c/users" \( -name 'KVTCLASS*' -o -name '~ds*' \) 2>/dev/null)
  [ -z "$left" ] || { log "left behind: $left"; return 1; }
}
check "no temporary file is left" wait_until 10 no_leftovers
wineserver -k || true

log "screenshots in $out"
if [ "$failures" -ne 0 ]; then
  log "$failures check(s) failed"
  exit 1
fi
log "every drag did what it should"
