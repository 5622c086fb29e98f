#!/usr/bin/env bash
# Runs the command line on real folders of mixed files and checks what a
# user sees: the files written, the summary, the exit status.
# usage: cli_drop_test.sh PATH-TO-dropshrink
set -u

tool=$(realpath "$1")
for needed in convert identify; do
  if ! command -v "$needed" >/dev/null; then
    echo "SKIP: ImageMagick's $needed makes the sample images"; exit 77
  fi
done

work=$(mktemp -d "${TMPDIR:-/tmp}/dropshrink-cli.XXXXXX")
trap 'chmod -R u+w "$work"; rm -rf "$work"' EXIT
cd "$work" || exit 1
# The tool's temporary folder, checked for leftovers at the end.
mkdir tmp
export TMPDIR=$work/tmp

suffix='_压缩.jpg'
passed=0
failed=0

check() {  # label, then a command that must succeed
  local label=$1; shift
  if "$@"; then
    passed=$((passed + 1))
  else
    failed=$((failed + 1))
    echo "FAIL: $label"
  fi
}

# Runs the tool, keeping its exit status, stdout and stderr.
run() {
  "$tool" "$@" >stdout.txt 2>stderr.txt
  status=$?
}

fails() { ! "$@"; }
has_line() { grep -qxF -- "$1" stdout.txt; }
# A converted source's line: its text, then the sizes of source and target
# in bytes, the change, and whether it was written losslessly.
has_converted() {
  local line sizes='^\([0-9]+ -> [0-9]+ bytes(, [+-]?[0-9]+%)?(, lossless)?\)$'
  while IFS= read -r line; do
    [[ $line == "$1 ("* && ${line#"$1 "} =~ $sizes ]] && return 0
  done <stdout.txt
  return 1
}
same_files() {  # folder, then the expected names
  local folder=$1; shift
  diff <(cd "$folder" && find . -maxdepth 1 -type f -printf '%P\n' | LC_ALL=C sort) \
       <([ $# = 0 ] || printf '%s\n' "$@" | LC_ALL=C sort)
}
quality_is() { [ "$(identify -format '%m %Q' "$1")" = "JPEG $2" ]; }

# A folder as a user might have it: one image of each format, a text file
# and a subfolder with an image.
mkdir -p pics/sub out
convert -size 32x24 gradient:red-blue pics/cat.jpg
convert -size 20x16 gradient:white-green BMP3:pics/tree.bmp
convert -size 20x16 gradient:yellow-black pics/leaf.tif
convert -size 20x16 gradient:white-black -depth 8 pics/sky.png
convert -size 20x16 gradient:blue-white pics/sun.pcx
cp pics/cat.jpg "pics/猫.jpg"
echo "shopping list" >pics/notes.txt
cp pics/cat.jpg pics/sub/inner.jpg

run -o out pics
check "folder: exit status" [ "$status" = 0 ]
check "folder: outputs" same_files out "cat$suffix" "tree$suffix" "leaf$suffix" "sky$suffix" \
  "sun$suffix" "猫$suffix"
check "folder: converted count" has_line "converted: 6"
check "folder: each target named" has_converted "  pics/cat.jpg -> out/cat$suffix"
check "folder: Chinese target named" has_converted "  pics/猫.jpg -> out/猫$suffix"
# The text file, named with its reason; the folder itself is no source.
check "folder: skipped count" has_line "skipped: 1"
check "folder: skipped named" has_line "  pics/notes.txt: not an image in a known format"
check "folder: failed count" has_line "failed: 0"
check "folder: output folder" has_line "output folder: out/"
mkdir q75
"$tool" -q 75 -o q75 pics/cat.jpg >/dev/null
check "folder: quality 75" cmp -s "out/cat$suffix" "q75/cat$suffix"
rm -rf q75
check "folder: sources untouched" same_files pics cat.jpg tree.bmp leaf.tif sky.png sun.pcx \
  "猫.jpg" notes.txt
check "folder: no progress off a terminal" [ ! -s stderr.txt ]

# Several paths: each converted, the folder not scanned, failures named.
rm -rf out && mkdir out
run -o out -q 40 pics/cat.jpg pics/notes.txt pics/sub missing.png
check "several: exit status" [ "$status" = 1 ]
check "several: outputs" same_files out "cat$suffix"
mkdir q
"$tool" -o q pics/cat.jpg >/dev/null
check "several: quality, fewer bytes" \
  [ "$(stat -c %s "out/cat$suffix")" -lt "$(stat -c %s "q/cat$suffix")" ]
"$tool" --encoder libjpeg-turbo -q 40 -o q pics/cat.jpg >/dev/null
check "several: quality, libjpeg-turbo's" quality_is "q/cat$suffix" 40
rm -rf q
check "several: converted count" has_line "converted: 1"
check "several: skipped count" has_line "skipped: 1"
check "several: folder note" has_line "  pics/sub: a folder, scanned only when it is the only PATH"
check "several: failed count" has_line "failed: 2"
check "several: undecodable named" has_line "  pics/notes.txt: not an image in a known format"
check "several: missing named" has_line "  missing.png: not found"

# No -o: the current folder. Converting a folder into itself takes each
# source once, never a target of the same run.
(cd pics/sub && "$tool" . >../../stdout.txt 2>&1)
status=$?
check "here: exit status" [ "$status" = 0 ]
check "here: outputs beside sources" same_files pics/sub inner.jpg "inner$suffix"
check "here: converted count" has_line "converted: 1"
check "here: output folder" has_line "output folder: $work/pics/sub/"

# A folder converted into itself again and again keeps the files of the
# first run, its outputs replaced: the outputs of earlier runs are named
# among the skipped, and neither converted nor numbered around.
mkdir -p again
cp pics/cat.jpg again/a.jpg
cp pics/sky.png again/a.png
run -o again again
for round in 2 3; do
  run -o "./again/." again
  check "again, run $round: exit status" [ "$status" = 0 ]
  check "again, run $round: the files of the first run" same_files again a.jpg a.png \
    "a$suffix" "a_压缩 (2).jpg"
  check "again, run $round: converted count" has_line "converted: 2"
  check "again, run $round: skipped count" has_line "skipped: 2"
  check "again, run $round: earlier output named" has_line \
    "  again/a$suffix: an output of an earlier run, not converted again"
done
(cd again && "$tool" . >../stdout.txt 2>&1)
check "again, no -o: the files of the first run" same_files again a.jpg a.png "a$suffix" \
  "a_压缩 (2).jpg"
check "again, no -o: numbered earlier output named" has_line \
  "  ./a_压缩 (2).jpg: an output of an earlier run, not converted again"

# A working folder deeper than the longest path the system takes (4096
# bytes): no -o works as "-o ." does, and the summary names the folder by
# its full path all the same.
long=$(printf 'd%.0s' $(seq 200))
deep=$work/deep
(
  mkdir "$deep" && cd "$deep" || exit 1
  for _ in $(seq 25); do mkdir "$long" && cd "$long" || exit 1; done
  cp "$work/pics/cat.jpg" . && "$tool" cat.jpg >"$work/stdout.txt" 2>&1 || exit 1
  [ -s "cat$suffix" ] || exit 2
)
status=$?
for _ in $(seq 25); do deep=$deep/$long; done
check "deep: exit status, output written" [ "$status" = 0 ]
check "deep: converted" has_converted "  cat.jpg -> ./cat$suffix"
check "deep: output folder" has_line "output folder: $deep/"
rm -rf "$work/deep"

# Sources that share a base name, or have no extension, each get a target
# of their own, named in the summary; a name that starts with its only dot
# keeps it.
rm -rf out && mkdir out
mkdir -p other
cp pics/sky.png other/cat.png
cp pics/cat.jpg other/photo
cp pics/cat.jpg other/.png
run -o out pics/cat.jpg other/cat.png other/photo other/.png
check "same base: exit status" [ "$status" = 0 ]
check "same base: outputs" same_files out "cat$suffix" "cat_压缩 (2).jpg" "photo$suffix" \
  ".png$suffix"
check "same base: first named" has_converted "  pics/cat.jpg -> out/cat$suffix"
check "same base: second named" has_converted "  other/cat.png -> out/cat_压缩 (2).jpg"
check "same base: second is the PNG" [ "$(identify -format '%w' "out/cat_压缩 (2).jpg")" = 20 ]
check "same base: converted count" has_line "converted: 4"
# The same sources again replace the same targets.
run -o out pics/cat.jpg other/cat.png
check "again: outputs" same_files out "cat$suffix" "cat_压缩 (2).jpg" "photo$suffix" ".png$suffix"

# Pattern characters are characters: a name with brackets is found, and a
# temporary folder with them in its name serves conversion after
# conversion (more than the 64 pixel-file names a leak would use up).
rm -rf out && mkdir out brackets "tmp[1]"
for i in $(seq 70); do cp pics/cat.jpg "brackets/x[$i].jpg"; done
TMPDIR="$work/tmp[1]" "$tool" -o out brackets >stdout.txt 2>stderr.txt
status=$?
check "brackets: exit status" [ "$status" = 0 ]
check "brackets: all converted" has_line "converted: 70"
check "brackets: temporary folder empty" [ -z "$(ls -A "tmp[1]")" ]
run -o out "brackets/x[1].jpg"
check "brackets: a name given" has_converted "  brackets/x[1].jpg -> out/x[1]$suffix"

# A FIFO in a scanned folder ends at once with a word; so does one given.
mkdir -p special
cp pics/cat.jpg special/a.jpg
mkfifo special/pipe
rm -rf out && mkdir out
timeout 20 "$tool" -o out special >stdout.txt 2>stderr.txt
status=$?
check "FIFO in folder: not blocked" [ "$status" = 0 ]
check "FIFO in folder: named" has_line "  special/pipe: not a regular file"
check "FIFO in folder: the picture converted" same_files out "a$suffix"
timeout 20 "$tool" -o out special/pipe >stdout.txt 2>stderr.txt
status=$?
check "FIFO given: fails at once" [ "$status" = 1 ]
check "FIFO given: named" has_line "  special/pipe: not a regular file"

# In a scanned folder only what is no image at all is skipped: a file no
# reader knows, a FIFO, a socket. An image that cannot be converted, a link
# to nothing and a loop of links fail, as each would given as a PATH.
mkdir -p scan
cp pics/cat.jpg scan/good.jpg
head -c 120 pics/cat.jpg >scan/damaged.jpg
echo "shopping list" >scan/notes.txt
mkfifo scan/pipe
ln -s nowhere.jpg scan/dangling.jpg
ln -s loop.jpg scan/loop.jpg
skipped=2
if command -v python3 >/dev/null; then
  python3 -c 'import socket, sys; socket.socket(socket.AF_UNIX).bind(sys.argv[1])' scan/socket
  skipped=3
fi
rm -rf out && mkdir out
run -o out scan
check "scan: a failure fails the run" [ "$status" = 1 ]
check "scan: converted count" has_line "converted: 1"
check "scan: skipped count" has_line "skipped: $skipped"
check "scan: no image skipped" has_line "  scan/notes.txt: not an image in a known format"
check "scan: FIFO skipped" has_line "  scan/pipe: not a regular file"
[ "$skipped" = 2 ] || check "scan: socket skipped" has_line "  scan/socket: not a regular file"
check "scan: failed count" has_line "failed: 3"
check "scan: damaged image failed" has_line \
  "  scan/damaged.jpg: undecodable: JPEG datastream contains no image"
check "scan: link to nothing failed" has_line \
  "  scan/dangling.jpg: cannot read: No such file or directory"
check "scan: loop of links failed" has_line \
  "  scan/loop.jpg: cannot read: Too many levels of symbolic links"
run -o out scan/damaged.jpg
check "damaged given: fails" [ "$status" = 1 ]

# A control character in a name is shown escaped, as \xHH: a line feed
# cannot forge a line of the summary, nor an escape sequence reach the
# terminal, in the summary or in the progress line.
mkdir -p odd
cp pics/cat.jpg "odd/a
converted: 99.jpg"
cp pics/cat.jpg $'odd/\e[31mred.jpg'
rm -rf out && mkdir out
run -o out odd
check "controls: exit status" [ "$status" = 0 ]
check "controls: line feed shown" has_converted \
  "  odd/a\x0Aconverted: 99.jpg -> out/a\x0Aconverted: 99$suffix"
check "controls: escape shown" has_converted "  odd/\x1B[31mred.jpg -> out/\x1B[31mred$suffix"
check "controls: no line forged" [ "$(grep -c '^converted' stdout.txt)" = 1 ]
check "controls: the outputs keep their names" same_files out "a
converted: 99$suffix" $'\e[31mred'"$suffix"
check "controls: no escape byte in the summary" [ "$(grep -c $'\e' stdout.txt)" = 0 ]
if command -v script >/dev/null; then
  script -qec "$(printf '%q ' "$tool" -j 1 -o out odd)" /dev/null >terminal.txt 2>&1
  check "controls: progress shown" grep -qF '] \x1B[31mred.jpg' terminal.txt
  check "controls: no escape byte on the terminal" [ "$(grep -c $'\e' terminal.txt)" = 0 ]
else
  echo "note: the progress line not tried (needs script)"
fi

# A source that ends early converts, and says so.
convert -seed 1 -size 200x150 plasma:fractal big.jpg
head -c "$(($(stat -c %s big.jpg) / 2))" big.jpg >cut.jpg
run -o out cut.jpg
check "truncated: exit status" [ "$status" = 0 ]
check "truncated: note" has_converted \
  "  cut.jpg -> out/cut$suffix: converted; the source is truncated, its missing part is grey"

# Causes named as they are.
printf 'P6\n1 1\n255\nabc' >one.ppm
TMPDIR=$work/no-such-folder "$tool" -o out pics/cat.jpg >stdout.txt 2>stderr.txt
check "no temporary folder: named" has_line \
  "  pics/cat.jpg: temporary folder missing: $work/no-such-folder"
run -o out one.ppm
check "unknown format: named" has_line "  one.ppm: not an image in a known format"
mkdir -p locked
cp pics/cat.jpg locked/cat.jpg
chmod 000 locked/cat.jpg
chmod 755 "$work"
if command -v setpriv >/dev/null && setpriv --reuid=65534 --regid=65534 --clear-groups true; then
  # Root reads anything; the file is refused to an ordinary user.
  setpriv --reuid=65534 --regid=65534 --clear-groups "$tool" -o "$work/tmp" locked/cat.jpg \
    >stdout.txt 2>stderr.txt
  check "unreadable: named" has_line "  locked/cat.jpg: cannot read: Permission denied"
  # Found by a scan, it fails all the same.
  setpriv --reuid=65534 --regid=65534 --clear-groups "$tool" -o "$work/tmp" locked \
    >stdout.txt 2>stderr.txt
  status=$?
  check "unreadable in a folder: fails" [ "$status" = 1 ]
  check "unreadable in a folder: named" has_line "  locked/cat.jpg: cannot read: Permission denied"
else
  echo "note: unreadable source not tried (needs setpriv)"
fi
chmod 644 locked/cat.jpg
# A read-only target is refused, as a plain write would be, and kept.
rm -rf out && mkdir out
echo keep >"out/cat$suffix"
chmod 444 "out/cat$suffix"
run -o out pics/cat.jpg
check "read-only target: exit status" [ "$status" = 1 ]
check "read-only target: named" has_line \
  "  pics/cat.jpg -> out/cat$suffix: could not write: the target is read-only"
check "read-only target: kept" [ "$(cat "out/cat$suffix")" = keep ]
chmod 644 "out/cat$suffix"

# A file-size limit makes the write fail with a word instead of killing the
# program; a summary that cannot be written gives a failing exit status.
# 18 x 18 pixels of noise: 972 bytes of pixels, over a kilobyte of JPEG.
rm -rf out && mkdir out
convert -seed 3 -size 18x18 xc: +noise Random -depth 8 noise.png
(ulimit -f 1; exec "$tool" -q 100 -o out noise.png) >stdout.txt 2>stderr.txt
status=$?
check "size limit: fails, not killed" [ "$status" = 1 ]
check "size limit: named" has_line "  noise.png -> out/noise$suffix: could not write: File too large"
check "size limit: nothing written" same_files out
(ulimit -f 1; exec "$tool" -o out big.jpg) >stdout.txt 2>stderr.txt
status=$?
check "size limit on the pixel file: fails, not killed" [ "$status" = 1 ]
check "size limit on the pixel file: named" has_line \
  "  big.jpg: temporary folder unusable: $work/tmp: File too large"
"$tool" -o out pics/cat.jpg >/dev/full 2>stderr.txt
status=$?
check "summary to a full device: fails" [ "$status" = 1 ]
check "summary to a full device: said" grep -q "summary could not be written" stderr.txt

run -o out --grey pics/sky.png
check "grey: exit status" [ "$status" = 0 ]
check "grey: colour space" [ "$(identify -format '%[colorspace]' "out/sky$suffix")" = Gray ]

# A photo stored sideways with orientation 6 comes out upright, unless the
# stored orientation is asked for. exiftool tags it; without exiftool the
# rows are skipped, saying so.
if command -v exiftool >/dev/null; then
  convert -size 30x20 gradient:red-blue pics/sideways.jpg
  exiftool -q -q -overwrite_original -Orientation#=6 pics/sideways.jpg
  run -o out pics/sideways.jpg
  check "orientation 6: turned" [ "$(identify -format '%wx%h' "out/sideways$suffix")" = 20x30 ]
  run -o out --keep-orientation pics/sideways.jpg
  check "--keep-orientation: as stored" \
    [ "$(identify -format '%wx%h' "out/sideways$suffix")" = 30x20 ]
  rm -f pics/sideways.jpg
else
  echo "SKIP: exiftool missing, the orientation rows are not run"
fi

# The summary gives each source's bytes and its target's, and the totals.
rm -rf out && mkdir out
run -o out pics/cat.jpg pics/sky.png
before=$(($(stat -c %s pics/cat.jpg) + $(stat -c %s pics/sky.png)))
after=$(($(stat -c %s "out/cat$suffix") + $(stat -c %s "out/sky$suffix")))
check "sizes: each source's" grep -qF -- \
  "  pics/cat.jpg -> out/cat$suffix ($(stat -c %s pics/cat.jpg) -> $(stat -c %s "out/cat$suffix") bytes, " \
  stdout.txt
check "sizes: the totals" grep -qE -- "^total: $before -> $after bytes, [+-]?[0-9]+%$" stdout.txt

# --encoder libjpeg-turbo gives cjpeg's bytes of the decoded pixels; the
# default is another encoder's, and --encoder jpegli names it.
if command -v djpeg >/dev/null && command -v cjpeg >/dev/null; then
  convert -seed 2 -size 120x90 plasma:fractal -quality 95 photo.jpg
  djpeg -rgb photo.jpg | cjpeg -quality 75 -optimize >cjpeg.jpg
  djpeg -rgb photo.jpg | cjpeg -quality 75 -optimize -progressive >cjpeg-progressive.jpg
  rm -rf out && mkdir out
  run -o out --encoder libjpeg-turbo photo.jpg
  check "libjpeg-turbo: cjpeg's bytes" cmp -s cjpeg.jpg "out/photo$suffix"
  run -o out --encoder libjpeg-turbo --progressive photo.jpg
  check "libjpeg-turbo progressive: cjpeg's bytes" cmp -s cjpeg-progressive.jpg "out/photo$suffix"
  run -o out photo.jpg
  check "default: another encoder" fails cmp -s cjpeg.jpg "out/photo$suffix"
  cp "out/photo$suffix" default.jpg
  run -o out --encoder jpegli photo.jpg
  check "jpegli: the default" cmp -s default.jpg "out/photo$suffix"
  check "default: baseline" [ "$(identify -format '%[interlace]' "out/photo$suffix")" = None ]
  run -o out --progressive photo.jpg
  check "progressive: progressive" [ "$(identify -format '%[interlace]' "out/photo$suffix")" = JPEG ]
  # A photo saved at quality 60 is written again losslessly: its very
  # pixels, in no more bytes; with libjpeg-turbo it is re-encoded.
  convert -seed 4 -size 160x96 plasma:fractal -quality 60 small.jpg
  run -o out small.jpg
  check "lossless: named" has_converted "  small.jpg -> out/small$suffix"
  check "lossless: said" grep -qE -- "^  small\.jpg -> .*, lossless\)$" stdout.txt
  check "lossless: the same pixels" cmp -s <(djpeg small.jpg) <(djpeg "out/small$suffix")
  check "lossless: not larger" [ "$(stat -c %s "out/small$suffix")" -le "$(stat -c %s small.jpg)" ]
  run -o out --encoder libjpeg-turbo small.jpg
  check "libjpeg-turbo: re-encoded" fails grep -q lossless stdout.txt
  # A size to fit, and one that nothing fits.
  run -o out --max-size 2K photo.jpg
  check "max size: fits" [ "$(stat -c %s "out/photo$suffix")" -le 2048 ]
  check "max size: exit status" [ "$status" = 0 ]
  rm -rf out && mkdir out
  run -o out --max-size 300 photo.jpg
  check "max size, too small: fails" [ "$status" = 1 ]
  check "max size, too small: named" grep -qE -- \
    "^  photo\.jpg -> out/photo$suffix: does not fit in 300 B: [0-9.]+ K?B at the lowest quality$" stdout.txt
  check "max size, too small: nothing written" same_files out
else
  echo "SKIP: djpeg or cjpeg missing, the encoder rows are not run"
fi

# Bad arguments: usage on stderr, status 2, nothing written.
rm -rf out && mkdir out
while IFS='|' read -r label args; do
  read -ra argv <<<"$args"
  run "${argv[@]}"
  check "$label: exit status" [ "$status" = 2 ]
  check "$label: usage" grep -q '^usage: dropshrink' stderr.txt
  check "$label: nothing written" same_files out
done <<'ROWS'
no path|-o out
quality 0|-o out -q 0 pics/cat.jpg
quality 101|-o out -q 101 pics/cat.jpg
quality not a number|-o out -q high pics/cat.jpg
smoothing out of range|-o out --smoothing 200 pics/cat.jpg
unknown option|-o out --fast pics/cat.jpg
-o without folder|pics/cat.jpg -o
missing output folder|-o nowhere pics/cat.jpg
unknown encoder|-o out --encoder mozjpeg pics/cat.jpg
encoder without name|-o out pics/cat.jpg --encoder
max size 0|-o out --max-size 0 pics/cat.jpg
max size negative|-o out --max-size -5K pics/cat.jpg
max size unknown unit|-o out --max-size 5X pics/cat.jpg
max size not a number|-o out --max-size big pics/cat.jpg
ROWS

run --help
check "help: exit status" [ "$status" = 0 ]
check "help: usage" grep -q '^usage: dropshrink' stdout.txt
check "help: what is skipped" grep -qF 'what is no image at all' stdout.txt
check "help: earlier outputs" grep -qF 'A folder converted into itself' stdout.txt
check "help: escapes" grep -qF 'shown as \xHH' stdout.txt
check "help: encoders" grep -qF -- '--encoder NAME     jpegli (default) or libjpeg-turbo' stdout.txt
check "help: the lossless path" grep -qF 'its own coefficients are' stdout.txt
check "help: max size" grep -qF -- '--max-size SIZE' stdout.txt

# Under -j 2 a damaged file is decoded once, as under -j 1; a picture for
# which memory ran out is decoded again alone once the others have ended.
# strace counts the opens of the file, the same number for each decode.
rm -rf out && mkdir out
if command -v strace >/dev/null && command -v python3 >/dev/null &&
  strace -f -o /dev/null true 2>/dev/null; then
  opens() {  # NAME JOBS PATH...: how often the tool opened NAME
    local name=$1 jobs=$2
    shift 2
    strace -f -e trace=open,openat -o strace.txt "$tool" -j "$jobs" -o out "$@" \
      >stdout.txt 2>stderr.txt
    grep -c "/$name\"" strace.txt
  }
  head -c 120 pics/cat.jpg >pics/damaged.jpg
  alone=$(opens damaged.jpg 1 pics/damaged.jpg pics/cat.jpg)
  check "damaged, -j 2: decoded once" [ "$(opens damaged.jpg 2 pics/damaged.jpg pics/cat.jpg)" = "$alone" ]
  check "damaged: named" has_line "  pics/damaged.jpg: undecodable: JPEG datastream contains no image"
  rm pics/damaged.jpg
  # A progressive frame of 20000 x 17000: libjpeg asks for a gigabyte of
  # coefficients, more than the limit on the address space leaves.
  python3 - pics/cat.jpg pics/huge.jpg <<'PY'
import sys
jpeg = bytearray(open(sys.argv[1], 'rb').read())
at = jpeg.find(b'\xff\xc0')
jpeg[at + 1] = 0xC2
jpeg[at + 5:at + 9] = (17000).to_bytes(2, 'big') + (20000).to_bytes(2, 'big')
open(sys.argv[2], 'wb').write(jpeg + bytes((1 << 21) - len(jpeg)))
PY
  alone=$(ulimit -v 500000; opens huge.jpg 1 pics/huge.jpg pics/cat.jpg)
  check "out of memory: named" has_line \
    "  pics/huge.jpg: out of memory while decoding: Insufficient memory (case 4)"
  check "out of memory, -j 2: decoded again alone" \
    [ "$(ulimit -v 500000; opens huge.jpg 2 pics/huge.jpg pics/cat.jpg)" = $((2 * alone)) ]
  rm pics/huge.jpg
else
  echo "note: decodes not counted (needs python3, and strace allowed to trace)"
fi

# Nothing of the engine's is left anywhere it wrote.
left=$(find "$work" \( -name 'KVTCLASS*' -o -name '~ds*.tmp' -o -name '*.part[0-9]*' \) -print)
check "no temporary file left" [ -z "$left" ]
[ -z "$left" ] || echo "$left"

echo "$passed passed, $failed failed"
[ "$failed" = 0 ]
