#!/usr/bin/env bash
# Folders with too little room: the conversion must fail with words that
# name the cause and leave nothing behind. A temporary folder too small for
# the pixel file: a sparse pixel file would instead run out of room while it
# is written, and the process would die of SIGBUS. An output folder too
# small for the JPEG file, encoded or written losslessly: the write fails,
# the disk is left as it was.
# Needs a private mount namespace to mount small tmpfs folders; skips
# without one.
# usage: full_temp_folder_test.sh PATH-TO-dropshrink
set -u
tool=$(realpath "$1")
command -v cjpeg >/dev/null || { echo "SKIP: cjpeg makes the sample pictures"; exit 77; }
if ! unshare --mount true 2>/dev/null; then
  echo "SKIP: no private mount namespace here"; exit 77
fi
work=$(mktemp -d "${TMPDIR:-/tmp}/dropshrink-full.XXXXXX")
trap 'rm -rf "$work"' EXIT

# 1500 x 1000 pixels need 4.5 MB of pixel memory; the folder holds 1 MB.
printf 'P6\n1500 1000\n255\n' >"$work/in.ppm"
head -c 4500000 /dev/zero >>"$work/in.ppm"
# Above the quality asked for: decoded, not written losslessly.
cjpeg -quality 90 "$work/in.ppm" >"$work/in.jpg"
# 300 x 300 pixels of noise make a JPEG file of well over 64 KB, encoded
# at -q 99 or, at -q 100, its own coefficients written again.
printf 'P6\n300 300\n255\n' >"$work/noise.ppm"
head -c 270000 /dev/urandom >>"$work/noise.ppm"
cjpeg -quality 100 "$work/noise.ppm" >"$work/noise.jpg"
mkdir "$work/tmp" "$work/out" "$work/small-out" "$work/other-tmp"

unshare --mount sh -c '
  mount -t tmpfs -o size=1m tmpfs "$1/tmp" || exit 77
  mount -t tmpfs -o size=64k tmpfs "$1/small-out" || exit 77
  TMPDIR="$1/tmp" "$2" -o "$1/out" "$1/in.jpg" >"$1/stdout.txt" 2>&1
  echo $? >"$1/status"
  ls -A "$1/tmp" >"$1/left.txt"
  for q in 99 100; do
    TMPDIR="$1/other-tmp" "$2" -q $q -o "$1/small-out" "$1/noise.jpg" >"$1/stdout-$q.txt" 2>&1
    echo $? >"$1/status-$q"
    ls -A "$1/small-out" "$1/other-tmp" >"$1/left-$q.txt"
  done
' sh "$work" "$tool"
[ -f "$work/status" ] || { echo "SKIP: cannot mount a tmpfs here"; exit 77; }

failed=0
fail() { echo "FAIL: $*"; failed=$((failed + 1)); }
[ "$(cat "$work/status")" = 1 ] || fail "full temporary folder: exit status $(cat "$work/status")"
grep -qxF "  $work/in.jpg: temporary folder full: $work/tmp" "$work/stdout.txt" ||
  { fail "full temporary folder: no line naming it"; cat "$work/stdout.txt"; }
[ ! -s "$work/left.txt" ] || { fail "left in the temporary folder:"; cat "$work/left.txt"; }
[ -z "$(ls -A "$work/out")" ] || fail "full temporary folder: a target was written"

for q in 99 100; do
  how=$([ $q = 99 ] && echo encoded || echo "written losslessly")
  [ "$(cat "$work/status-$q")" = 1 ] ||
    fail "full output folder, $how: exit status $(cat "$work/status-$q")"
  grep -qxF "  $work/noise.jpg -> $work/small-out/noise_压缩.jpg: could not write: No space left on device" \
    "$work/stdout-$q.txt" ||
    { fail "full output folder, $how: no line naming it"; cat "$work/stdout-$q.txt"; }
  [ -z "$(grep -v ':$' "$work/left-$q.txt" | grep .)" ] ||
    { fail "full output folder, $how: files left:"; cat "$work/left-$q.txt"; }
done

[ $failed = 0 ] && echo "3 passed, 0 failed" || { echo "$failed failed"; exit 1; }
