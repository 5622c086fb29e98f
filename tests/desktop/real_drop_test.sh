#!/usr/bin/env bash
# real_drop_test.sh [EXE]: drops files on the running desktop program the way
# a user does, from another program: a GTK window offers them as a file list
# and xdotool drags them across with the mouse, over X11 drag and drop, which
# Wine hands to the program as an OLE drop. The program is started as ./run
# starts it (scripts/run-desktop.sh: plain wine, no virtual desktop).
#
#   1. four small photos, one of them with a Chinese name and two with names
#      outside code page 936: the drag ends before the folder dialog is
#      answered, Return answers it (the desktop folder), four JPEGs appear
#   2. four large photos: "Loading..." shows while they are converted, the
#      idle picture comes back, the program keeps running
#   3. large photos with a damaged JPEG and a text named .jpg among them:
#      the busy strip shows how far the batch has come, and later further;
#      after the batch the strip shows what it did, a click on it starts the
#      shell on the output folder, a click on its failures shows their list,
#      the idle picture comes back, and the next drop is taken
#   4. twenty large photos: the window answers within a second throughout
#      (asked by another program), and "X" in the middle of the batch ends
#      the program, with no temporary file left and every output whole
#
# EXE defaults to build/win32/app/DropShrink.exe. Screenshots and logs go to
# build/real-drop/. Exit status 0 when every check held; each failure is
# named.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
out=${REAL_DROP_OUT:-$root/build/real-drop}

if [ "${1:-}" != --inside ]; then
  exe=$(realpath -m "${1:-$root/build/win32/app/DropShrink.exe}")
  [ -f "$exe" ] || { echo "real-drop: $exe is missing; build the Win32 program first" >&2; exit 2; }
  for tool in wine Xvfb xdotool xwininfo import convert compare identify djpeg /usr/bin/python3; do
    command -v "$tool" >/dev/null || { echo "real-drop: $tool is missing (scripts/setup.sh)" >&2; exit 2; }
  done
  /usr/bin/python3 -c 'import gi; gi.require_version("Gtk", "3.0"); from gi.repository import Gtk' \
    2>/dev/null || { echo "real-drop: python3-gi with GTK 3 is missing (scripts/setup.sh)" >&2; exit 2; }
  rm -rf "$out"
  mkdir -p "$out"
  # A prefix (and so a desktop folder) of its own: the outputs of the drops
  # land there.
  export WINE_TEST_ROOT=$out/wineprefix
  exec "$root/scripts/wine-env.sh" "$0" --inside "$exe"
fi
exe=$2

log() { printf '[real-drop] %s\n' "$*" >&2; }
# A step that fails outside a check ends the run: it says where.
trap 'log "stopped: line $LINENO: $BASH_COMMAND (exit $?)"' ERR
failures=0
check() { # LABEL COMMAND...: runs the check, counts and names a failure
  local label=$1; shift
  if "$@"; then log "ok: $label"; else log "FAILED: $label"; failures=$((failures + 1)); fi
}

# The folder dialog opens at the desktop folder, which Wine links to $HOME
# (a home of the prefix's own, see scripts/wine-env.sh).
desktop=$HOME
sources=$out/sources
mkdir -p "$sources/small" "$sources/large"
for name in 猫 Förster 사진 plain; do
  convert -size 32x24 gradient:red-blue "$sources/small/$name.jpg"
done
# Large enough that converting them takes a few seconds.
convert -size 5000x4000 gradient:white-navy -attenuate 0.3 +noise uniform -quality 92 \
  "$sources/large/big1.jpg"
for n in 2 3 4; do cp "$sources/large/big1.jpg" "$sources/large/big$n.jpg"; done
mkdir -p "$sources/many"
for n in $(seq 1 20); do cp "$sources/large/big1.jpg" "$sources/many/many$n.jpg"; done
probe=$(dirname "$(dirname "$exe")")/tests/answer_probe.exe

# What the strip looks like with each overlay, composed from the program's
# own pictures over the black of the bare X screen.
assets=$root/app/assets
for overlay in idle busy; do
  convert "$assets/main_background.png" -resize '400x100!' "$assets/${overlay}_overlay.png" \
    -composite -background black -flatten "$out/expected-$overlay.png"
done

# The program's own process and windows.
running() {
  local state
  state=$(ps -o stat= -p "$app" 2>/dev/null) || return 1
  [ -n "$state" ] && [ "${state#Z}" = "$state" ]
}
program_windows() { xwininfo -root -tree 2>/dev/null | grep '("dropshrink.exe"' || true; }
# "X Y" of the 400 x 100 strip.
strip_position() {
  program_windows | sed -n 's/.* 400x100+\([0-9]*\)+\([0-9]*\) .*/\1 \2/p' | head -n 1
}
# The id of any other sizeable window of the program: the folder dialog.
dialog_window() {
  program_windows | awk '$0 !~ / 400x100\+/ && match($0, / [0-9]+x[0-9]+\+/) {
      split(substr($0, RSTART + 1, RLENGTH - 2), size, "x")
      if (size[1] > 100 && size[2] > 100) { print $1; exit } }'
}
wait_until() { # SECONDS COMMAND...: true once COMMAND holds
  local limit=$1 i; shift
  for i in $(seq $((limit * 10))); do "$@" && return 0; sleep 0.1; done
  return 1
}
has_dialog() { [ -n "$(dialog_window)" ]; }
no_dialog() { [ -z "$(dialog_window)" ]; }
# Return on the dialog until it is gone. Wine's dialog is on the screen a
# while before its tree has gone to the folder it opens at: a Return then
# answers with the tree's first folder (the user's profile), and one before
# it has the keyboard is lost. A hand waits until it sees the dialog still;
# so does this, up to ten seconds: two looks half a second apart, alike. The
# last look is kept as dialog-answered-N.png, the Nth dialog answered.
answered=0
dialog_look() { # the dialog's pixels, as a hash
  local id
  id=$(dialog_window)
  [ -n "$id" ] && import -window "$id" "$out/dialog-answered-$answered.png" 2>/dev/null &&
    convert "$out/dialog-answered-$answered.png" rgb:- 2>/dev/null | md5sum
}
answer_dialog() {
  local i before now=
  answered=$((answered + 1))
  for i in $(seq 20); do
    before=$now
    sleep 0.5
    now=$(dialog_look) || now=
    [ -n "$now" ] && [ "$now" = "$before" ] && break
  done
  for i in $(seq 10); do
    xdotool key Return
    wait_until 3 no_dialog && return 0
  done
  return 1
}

# How far a screenshot of the strip is from each expected picture.
distance() { # SHOT EXPECTED: normalised RMSE
  compare -metric RMSE "$1" "$2" null: 2>&1 | sed -n 's/.*(\(.*\)).*/\1/p'
}
strip_shot() { # NAME: screenshot of the strip only
  import -window root -crop "400x100+$strip_x+$strip_y" +repage "$out/$1.png"
}
shows() { # NAME OVERLAY: the strip in the screenshot is closer to OVERLAY
  local other=idle
  [ "$2" = idle ] && other=busy
  awk -v a="$(distance "$out/$1.png" "$out/expected-$2.png")" \
    -v b="$(distance "$out/$1.png" "$out/expected-$other.png")" 'BEGIN { exit !(a < b && a < 0.05) }'
}

# Drags the files from a GTK window to the middle of the strip, with the
# mouse held down and moved in small steps, as a hand does.
drag_files() { # STATUS PATH...
  local status=$1; shift
  : >"$status"
  /usr/bin/python3 "$root/tests/desktop/drag_source.py" "$status" "$@" 2>>"$out/drag-source.log" &
  source_pid=$!
  wait_until 10 grep -qx shown "$status" || { log "the drag source did not start"; return 1; }
  sleep 0.5
  local sx=100 sy=70 tx=$((strip_x + 200)) ty=$((strip_y + 60)) i
  xdotool mousemove $sx $sy
  sleep 0.3
  xdotool mousedown 1
  for i in $(seq 1 30); do
    xdotool mousemove $((sx + (tx - sx) * i / 30)) $((sy + (ty - sy) * i / 30))
    sleep 0.05
  done
  sleep 0.3
  xdotool mouseup 1
}
end_drag_source() { kill "$source_pid" 2>/dev/null || true; wait "$source_pid" 2>/dev/null || true; }

# What the program writes at its defaults, as the command line of the same
# build writes it: every small source is the same picture, and so is every
# large one.
cli=$(dirname "$(dirname "$exe")")/cli/dropshrink-cli.exe
mkdir -p "$out/reference"
# Not fatal here: without the references every output check fails, by name.
wine "$cli" -o "$(winepath -w "$out/reference")" "$(winepath -w "$sources/small/plain.jpg")" \
  "$(winepath -w "$sources/large/big1.jpg")" >>"$out/wine.log" 2>&1 ||
  log "the command line could not write the reference outputs (exit $?; see wine.log)"
outputs_of() { # BASE...: every output exists and is what the defaults write
  local base reference
  for base in "$@"; do
    case $base in
      big* | mixed* | many*) reference=$out/reference/big1_压缩.jpg ;;
      *) reference=$out/reference/plain_压缩.jpg ;;
    esac
    [ -s "$reference" ] && cmp -s "$reference" "$desktop/${base}_压缩.jpg" || return 1
  done
}

# Started as ./run starts it: scripts/run-desktop.sh runs plain wine.
DROPSHRINK_DESKTOP_PREFIX=$WINEPREFIX DROPSHRINK_WIN32_BUILD=$(dirname "$(dirname "$exe")") \
  "$root/scripts/run-desktop.sh" >>"$out/wine.log" 2>&1 &
app=$!
wait_until 20 eval '[ -n "$(strip_position)" ]' || { log "the program showed no window"; exit 1; }
read -r strip_x strip_y < <(strip_position)
sleep 1
strip_shot 01-idle
check "the strip shows the idle picture at start" shows 01-idle idle

# 1. Names in any script, and a drag source that is let go at once.
drag_files "$out/status-small" "$sources"/small/*.jpg
check "the folder dialog opens" wait_until 20 has_dialog
import -window root "$out/02-dialog.png"
check "the drag ended before the dialog was answered" \
  wait_until 5 grep -qx end "$out/status-small"
end_drag_source
check "Return answers the dialog" answer_dialog
check "four outputs, named after the sources, in the desktop folder" \
  wait_until 20 outputs_of 猫 Förster 사진 plain
ls "$desktop" >"$out/desktop-after-small.txt"

# 2. The busy picture while a batch of large photos runs, then the idle one.
busy_seen() { strip_shot 03-busy && shows 03-busy busy; }
drag_files "$out/status-large" "$sources"/large/*.jpg
check "the folder dialog opens again" wait_until 20 has_dialog
end_drag_source
answer_dialog || log "the dialog did not close on Return"
check "Loading... shows during the batch" wait_until 20 busy_seen
check "the large photos are converted" wait_until 120 outputs_of big1 big2 big3 big4
idle_again() { strip_shot 04-idle-again && shows 04-idle-again idle; }
# The result stays for a few seconds first.
check "the idle picture comes back" wait_until 30 idle_again
sleep 1
check "the program keeps running" running

# 3. A batch that holds a damaged JPEG and a text named .jpg: progress, the
# result, the shell on the output folder, the list of failures.
mkdir -p "$sources/mixed"
for n in 1 2 3 4 5 6; do cp "$sources/large/big1.jpg" "$sources/mixed/mixed$n.jpg"; done
head -c 300 "$sources/large/big1.jpg" >"$sources/mixed/damaged.jpg"
echo "not a picture" >"$sources/mixed/notes.jpg"
# The share of the progress bar's row that is its filled colour, 0 to 320.
bar_filled() { # NAME
  convert "$out/$1.png" -crop 320x1+40+89 +repage -depth 8 txt:- |
    awk -F'[(),]' 'NR > 1 { r = $3; g = $4; b = $5
      if (r >= 60 && r <= 64 && g >= 90 && g <= 94 && b >= 56 && b <= 60) n++ } END { print n + 0 }'
}
progress_shown() { strip_shot "$1" && [ "$(bar_filled "$1")" -gt 0 ]; }
drag_files "$out/status-mixed" "$sources"/mixed/*.jpg
check "the folder dialog opens for the mixed batch" wait_until 20 has_dialog
end_drag_source
answer_dialog || log "the dialog did not close on Return"
check "the busy strip shows how far the batch has come" wait_until 30 progress_shown 05-progress
early=$(bar_filled 05-progress)
further() { strip_shot 06-progress-later && [ "$(bar_filled 06-progress-later)" -gt "$early" ]; }
check "a later moment shows the batch further on" wait_until 60 further
log "progress bar: $early, then $(bar_filled 06-progress-later) of 320 pixels"
result_shown() {
  strip_shot 07-result
  awk -v a="$(distance "$out/07-result.png" "$out/expected-idle.png")" \
    -v b="$(distance "$out/07-result.png" "$out/expected-busy.png")" 'BEGIN { exit !(a > 0.02 && b > 0.02) }' &&
    [ "$(bar_filled 07-result)" = 0 ]
}
check "after the batch the strip shows its result, neither idle nor busy" wait_until 60 result_shown
check "the six photos are converted" outputs_of mixed1 mixed2 mixed3 mixed4 mixed5 mixed6
# A click on the result: the shell on the output folder, a program of its
# own started for it.
shells_before=$(pgrep -f 'explorer.exe' | tr '\n' ' ')
shell_pid=
shell_on_desktop() {
  local pid
  for pid in $(pgrep -f 'explorer.exe'); do
    case " $shells_before " in *" $pid "*) continue ;; esac
    # The desktop folder the dialog chose, not Wine's own "/desktop".
    if tr '\0' ' ' <"/proc/$pid/cmdline" 2>/dev/null | grep -v '/desktop' | grep -qi 'desktop'; then
      shell_pid=$pid
      return 0
    fi
  done
  return 1
}
xdotool mousemove $((strip_x + 200)) $((strip_y + 40)) click 1
check "a click on the result starts the shell on the output folder" wait_until 20 shell_on_desktop
pgrep -af 'explorer.exe' >"$out/shell.txt" || true
# The shell's window would take the keys meant for the next dialog.
if [ -n "$shell_pid" ]; then kill "$shell_pid" 2>/dev/null || true; fi
# A click on its line of failures: their list, with their reasons.
failures_window() {
  program_windows | sed -n 's/.* 480x300+\([0-9]*\)+\([0-9]*\) .*/\1 \2/p' | head -n 1
}
xdotool mousemove $((strip_x + 200)) $((strip_y + 80)) click 1
check "a click on the failures shows their list" wait_until 20 eval '[ -n "$(failures_window)" ]'
if [ -n "$(failures_window)" ]; then
  read -r list_x list_y < <(failures_window)
  sleep 1
  import -window root -crop "480x300+$list_x+$list_y" +repage "$out/08-failures.png"
  xdotool mousemove $((list_x + 390)) $((list_y + 266)) click 1
  check "its OK closes the list" wait_until 10 eval '[ -z "$(failures_window)" ]'
fi
check "the idle picture comes back after the result" wait_until 30 idle_again
drag_files "$out/status-after" "$sources"/small/plain.jpg
check "the next drop is taken" wait_until 20 has_dialog
end_drag_source
rm -f "$desktop/plain_压缩.jpg"
answer_dialog || log "the dialog did not close on Return"
# Once the shell has been opened from the program, Wine's dialog sometimes
# opens at the user's profile folder rather than the desktop it is asked to
# (dialog-answered-4.png shows which): the output is looked for in both.
converted_at_either() {
  outputs_of plain && return 0
  local profile
  profile=$(find "$WINEPREFIX/drive_c/users" -mindepth 1 -maxdepth 1 -type d ! -name Public | head -n 1)
  [ -n "$profile" ] && cmp -s "$out/reference/plain_压缩.jpg" "$profile/plain_压缩.jpg" &&
    log "the dialog opened at the profile folder, not the desktop" && rm -f "$profile/plain_压缩.jpg"
}
check "and converted" wait_until 20 converted_at_either
wait_until 30 idle_again || true

# 4. A long batch: the window answers throughout, and X in its middle ends
# the program once the conversions under way are done.
drag_files "$out/status-many" "$sources"/many/*.jpg
check "the folder dialog opens a third time" wait_until 20 has_dialog
end_drag_source
answer_dialog || log "the dialog did not close on Return"
check "the batch starts" wait_until 20 busy_seen
wine "$probe" 60 >"$out/probe.txt" 2>&1 &
probe_pid=$!
# Some outputs written, most still to come.
some_written() { [ "$(ls "$desktop"/many*_压缩.jpg 2>/dev/null | wc -l)" -ge 2 ]; }
check "the batch writes its first outputs" wait_until 60 some_written
sleep 1
xdotool mousemove $((strip_x + 379)) $((strip_y + 10)) click 1
check "X in the middle of the batch ends the program" wait_until 60 eval '! running'
wait "$probe_pid" 2>/dev/null
log "$(cat "$out/probe.txt")"
check "the window answered every ask within a second" grep -q ' unanswered 0 ' "$out/probe.txt"
written=$(ls "$desktop"/many*_压缩.jpg 2>/dev/null | wc -l)
log "outputs written before the program ended: $written of 20"
check "X started no further conversion" [ "$written" -lt 20 ]
all_whole() {
  local file
  for file in "$desktop"/many*_压缩.jpg; do
    djpeg -fast "$file" >/dev/null 2>&1 || { log "not whole: $file"; return 1; }
  done
}
check "every output written is a whole JPEG" all_whole
no_leftovers() {
  local left
  left=$(find "$desktop" "$WINEPREFIX/drive_c/users" \( -name 'KVTCLASS*' -o -name '~ds*' \) 2>/dev/null)
  [ -z "$left" ] || { log "left behind: $left"; return 1; }
}
check "no temporary file is left" no_leftovers
running && wineserver -k

log "screenshots in $out"
if [ "$failures" -ne 0 ]; then
  log "$failures check(s) failed"
  exit 1
fi
log "every drop did what it should"
