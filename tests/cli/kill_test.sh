#!/usr/bin/env bash
# Kills the command line in the middle of converting a large picture, with
# each signal that ends a process, and checks that nothing of it is left: no
# pixel file in the temporary folder, no new file in the output folder.
# Each kill comes while the picture is decoded (its pixel file exists) or
# while the JPEG file is written (the target's new file exists). Then a
# batch converting two at a time is killed once a target is finished and
# another is being written: the finished ones must be whole JPEGs.
# usage: kill_test.sh PATH-TO-dropshrink
#        kill_test.sh --wine PATH-TO-dropshrink-cli.exe   (inside scripts/wine-env.sh)
set -u
wine=0
if [ "${1:-}" = --wine ]; then wine=1; shift; fi
tool=$(realpath "$1")
command -v cjpeg >/dev/null && command -v djpeg >/dev/null \
  || { echo "SKIP: cjpeg makes the sample pictures, djpeg checks the targets"; exit 77; }

work=$(mktemp -d "${TMPDIR:-/tmp}/dropshrink-kill.XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1
mkdir tmp out

# 7000 x 7000 flat grey: 147 MB of pixels, a few seconds of work, a small
# source file made without a large one on disk. Its quality is above the
# one asked for, so it is decoded and encoded, not written losslessly.
(printf 'P6\n7000 7000\n255\n'; head -c 147000000 /dev/zero | tr '\0' '\200') |
  cjpeg -quality 90 >big.jpg

if [ $wine = 1 ]; then
  # Wine takes its temporary folder from its registry, not from TMPDIR.
  temp=$(winepath -u "$(wine cmd /c 'echo %TEMP%' 2>/dev/null | tr -d '\r')" 2>/dev/null)
  [ -d "$temp" ] || { echo "FAIL: no Wine temporary folder ($temp)"; exit 1; }
  source=$(winepath -w "$work/big.jpg")
  output=$(winepath -w "$work/out")
else
  temp=$work/tmp
  source=$work/big.jpg
  output=$work/out
fi
pixelFiles() { find "$temp" -maxdepth 1 -name 'KVTCLASS*' 2>/dev/null | LC_ALL=C sort; }
before=$(pixelFiles)

# The moment to kill, by what the process holds open: a pixel file, or a
# file in the output folder. Under Wine, by the names they have meanwhile.
holds() {  # pid phase
  if [ $wine = 1 ]; then
    case $2 in
      decode) [ -n "$(comm -13 <(echo "$before") <(pixelFiles))" ] ;;
      write) [ -n "$(find "$work/out" -name '~ds*.tmp' 2>/dev/null)" ] ;;
    esac
  else
    case $2 in
      decode) ls -l "/proc/$1/fd" 2>/dev/null | grep -q "/KVTCLASS" ;;
      write) ls -l "/proc/$1/fd" 2>/dev/null | grep -q "$work/out/" ;;
    esac
  fi
}

passed=0
failed=0
fail() { echo "FAIL: $*"; failed=$((failed + 1)); }

# Sends `signal` to the process once `condition` holds, and waits for its
# end: its exit status in $status. False, with the process killed, when it
# ended or never got there first.
kill_when() {  # pid signal condition...
  local pid=$1 signal=$2
  shift 2
  for _ in $(seq 3000); do
    if "$@"; then
      kill "-$signal" "$pid"
      wait "$pid" 2>/dev/null
      status=$?
      # Wine's server closes a dead process's files a moment later.
      for _ in $(seq 50); do
        [ $wine = 0 ] || [ -z "$(newPixelFiles)$(find out -name '~ds*')" ] && break
        sleep 0.1
      done
      return 0
    fi
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.01
  done
  kill -KILL "$pid" 2>/dev/null
  wait "$pid" 2>/dev/null
  return 1
}
newPixelFiles() { comm -13 <(echo "$before") <(pixelFiles); }

# Ended by the signal, with no pixel file left; false after saying why.
ended_clean() {  # label
  local ok=0 left
  [ "$status" -gt 128 ] || { fail "$1: exit status $status, not ended by the signal"; ok=1; }
  left=$(newPixelFiles)
  [ -z "$left" ] || { fail "$1: left in the temporary folder: $left"; ok=1; }
  return $ok
}

rows=(TERM:decode TERM:write INT:decode HUP:write KILL:decode KILL:write)
[ $wine = 1 ] && rows=(TERM:decode KILL:decode KILL:write)
for row in "${rows[@]}"; do
  signal=${row%%:*}
  phase=${row#*:}
  label="$signal while the picture is ${phase}d"
  [ "$phase" = write ] && label="$signal while the JPEG file is written"
  # Background jobs of a script ignore SIGINT: give it back its default.
  if [ $wine = 1 ]; then
    wine "$tool" -o "$output" "$source" >/dev/null 2>&1 &
  else
    TMPDIR=$temp env --default-signal=INT "$tool" -o "$output" "$source" >/dev/null 2>&1 &
  fi
  pid=$!
  if ! kill_when "$pid" "$signal" holds "$pid" "$phase"; then
    fail "$label: never saw the $phase phase"
    continue
  fi
  ok=1
  ended_clean "$label" || ok=0
  [ -z "$(ls -A out)" ] || { fail "$label: left in the output folder: $(ls -A out)"; ok=0; }
  rm -rf out/* out/.[!.]* 2>/dev/null
  [ $ok = 1 ] && passed=$((passed + 1))
done

# A batch killed while two conversions run at once: the targets finished
# before stay whole, nothing else is left.
mkdir batch
(printf 'P6\n2500 2500\n255\n'; head -c 18750000 /dev/zero | tr '\0' '\140') |
  cjpeg -quality 90 >batch/a.jpg
for name in b c d e f g h; do cp batch/a.jpg "batch/$name.jpg"; done
if [ $wine = 1 ]; then
  wine "$tool" -j 2 -o "$output" "$(winepath -w "$work/batch")" >/dev/null 2>&1 &
else
  TMPDIR=$temp "$tool" -j 2 -o "$output" "$work/batch" >/dev/null 2>&1 &
fi
pid=$!
label="TERM in the middle of a batch of two at once"
one_finished_one_written() { [ -n "$(find out -name '*.jpg')" ] && holds "$pid" write; }
if ! kill_when "$pid" TERM one_finished_one_written; then
  fail "$label: never saw a target written while another was finished"
else
  ok=1
  ended_clean "$label" || ok=0
  finished=0
  for f in out/* out/.[!.]*; do
    [ -e "$f" ] || continue
    case $f in
      *.jpg) ;;
      *) fail "$label: left in the output folder: $f"; ok=0; continue ;;
    esac
    # A whole JPEG: djpeg reads it without a warning.
    if [ -z "$(djpeg "$f" 2>&1 >/dev/null)" ] && djpeg "$f" >/dev/null 2>&1; then
      finished=$((finished + 1))
    else
      fail "$label: $f is not a whole JPEG"; ok=0
    fi
  done
  [ "$finished" -ge 1 ] && [ "$finished" -lt 8 ] \
    || { fail "$label: $finished targets, expected some but not all 8"; ok=0; }
  [ $ok = 1 ] && passed=$((passed + 1))
fi

echo "$passed passed, $failed failed"
[ "$failed" = 0 ]
