#!/usr/bin/env bash
# Shows that jpegli gives the same bytes natively (x86_64) and in the Win32
# build (MinGW i686, run under Wine): bench/tools' jpegli-encode is built
# both ways, against scripts/build-jpegli.sh's native prefix and the Win32
# deps prefix, and encodes
#   - every photo of bench/photos.sh, baseline and progressive, at the
#     distances bench/jpegli-quality.tsv gives for q = 50, 75 and 95, with
#     adaptive quantisation off as the table was made, and on at q = 75;
#   - its smallest photo at every q from 1 to 100 of that table, both ways
#     (every quantisation table the program can ask for).
# It prints how many outputs were compared and every one that differs. Each
# native output must also be the file the program promises, read by
# libjpeg-turbo's djpeg and ImageMagick without a warning: SOI, the JFIF
# APP0, then only quantisation tables (8-bit), Huffman tables, the frame
# (SOF0 baseline or SOF2 progressive; three components, Y 2 x 2, Cb and Cr
# 1 x 1) and scans, no other marker; and, baseline, its Huffman tables made
# for it: jpegtran -optimize saves no more than 0.1 %. It exits 1 if
# anything fails. Run by hand:
#   bench/jpegli-identity.sh
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
photos=$(bench/photos.sh | tail -n 1)
jpegli=$(scripts/build-jpegli.sh | tail -n 1)
deps=$(scripts/build-win32-deps.sh | tail -n 1)
native=$root/build/bench-tools
win32=$root/build/bench-tools-win32
cmake -S bench/tools -B "$native" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DDROPSHRINK_JPEGLI="$jpegli" >/dev/null
cmake --build "$native" >/dev/null
cmake -S bench/tools -B "$win32" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-i686.cmake" -DDROPSHRINK_WIN32_DEPS="$deps" >/dev/null
cmake --build "$win32" >/dev/null

work=$root/bench/out/identity
rm -rf "$work"
mkdir -p "$work/ref" "$work/native" "$work/win32"
# Both read the same PPMs, so only the encoder differs.
for src in "$photos"/[0-9][0-9]-*; do
  name=$(basename "${src%.*}")
  case $src in
    *.jpg) djpeg -rgb "$src" > "$work/ref/$name.ppm" ;;
    *.png) pngtopnm "$src" 2>/dev/null > "$work/ref/$name.ppm" ;;
  esac
done
smallest=$(ls -S "$work/ref" | tail -n 1)

# "PPM OUTPUT ARGS..." per encode.
jobs=$work/jobs.txt
: > "$jobs"
while read -r q base prog; do
  case $q in '#'* | '') continue ;; esac
  for ppm in "$work"/ref/*.ppm; do
    name=$(basename "$ppm" .ppm)
    case $q in 50 | 75 | 95) ;; *) [ "$name.ppm" = "$smallest" ] || continue ;; esac
    echo "$name.ppm $name-q$q-b.jpg --no-adaptive --distance $base" >> "$jobs"
    echo "$name.ppm $name-q$q-p.jpg --no-adaptive --progressive --distance $prog" >> "$jobs"
    if [ "$q" = 75 ]; then
      echo "$name.ppm $name-q$q-b-aq.jpg --distance $base" >> "$jobs"
      echo "$name.ppm $name-q$q-p-aq.jpg --progressive --distance $prog" >> "$jobs"
    fi
  done
done < bench/jpegli-quality.tsv

while read -r ppm out args; do
  # shellcheck disable=SC2086
  "$native/jpegli-encode" $args "$work/ref/$ppm" "$work/native/$out"
done < "$jobs"
# One Wine session for all of them: a batch file run by Wine's cmd. A
# failed encode leaves no file, which the comparison reports.
{
  printf '@echo off\r\n'
  while read -r ppm out args; do
    printf 'jpegli-encode.exe %s ref\\%s win32\\%s\r\n' "$args" "$ppm" "$out"
  done < "$jobs"
} > "$work/encode.bat"
cp "$win32/jpegli-encode.exe" "$work/"
(cd "$work" && WINE_TEST_ROOT=$root/build/win32/wineprefix \
  "$root/scripts/wine-env.sh" wine cmd /c encode.bat >/dev/null)

total=0 differ=0
while read -r _ out _; do
  total=$((total + 1))
  a=$(sha256sum < "$work/native/$out" | cut -c1-64)
  b=$(sha256sum < "$work/win32/$out" 2>/dev/null | cut -c1-64 || true)
  if [ "$a" != "$b" ]; then
    differ=$((differ + 1))
    echo "differs: $out (native $(stat -c %s "$work/native/$out") bytes, Win32 $(stat -c %s "$work/win32/$out" 2>/dev/null || echo no) bytes)"
  fi
done < "$jobs"
echo "$total outputs compared, native against Win32 under Wine: $((total - differ)) identical, $differ differ"

bad=0
im=$(command -v convert-im6.q16 || command -v convert)
while read -r _ out args; do
  f=$work/native/$out
  warn=$(djpeg -outfile /dev/null "$f" 2>&1 >/dev/null; "$im" -regard-warnings "$f" null: 2>&1 >/dev/null || echo "ImageMagick failed")
  layout=$(python3 - "$f" "$args" <<'PY'
import sys
data = open(sys.argv[1], "rb").read()
progressive = "--progressive" in sys.argv[2]
problems = []
if data[:2] != b"\xff\xd8":
    problems.append("no SOI")
pos, markers = 2, []
while pos + 4 <= len(data) and data[pos] == 0xFF:
    m = data[pos + 1]
    length = int.from_bytes(data[pos + 2:pos + 4], "big")
    seg = data[pos + 4:pos + 2 + length]
    markers.append(m)
    if m == 0xDB:
        for i in range(0, len(seg), 65):
            if seg[i] >> 4:
                problems.append("16-bit quantisation table")
    if m in (0xC0, 0xC2):
        ncomp = seg[5]
        sampling = [seg[6 + 3 * c + 1] for c in range(ncomp)]
        if seg[0] != 8 or ncomp != 3 or sampling != [0x22, 0x11, 0x11]:
            problems.append("frame: precision %d, sampling %s" % (seg[0], sampling))
    if m == 0xDA:
        # Entropy-coded data up to the next marker other than RST or a stuffed byte.
        pos += 2 + length
        while pos + 1 < len(data) and not (data[pos] == 0xFF and data[pos + 1] not in (0x00,) and not 0xD0 <= data[pos + 1] <= 0xD7):
            pos += 1
        continue
    if m == 0xD9:
        break
    pos += 2 + length
if data[-2:] != b"\xff\xd9":
    problems.append("no EOI at the end")
if not markers or markers[0] != 0xE0 or data[6:11] != b"JFIF\0":
    problems.append("JFIF APP0 is not the first segment")
allowed = {0xE0, 0xDB, 0xC4, 0xDA, 0xD9, 0xC2 if progressive else 0xC0}
others = sorted({"%02X" % m for m in markers if m not in allowed})
if others or markers.count(0xE0) != 1:
    problems.append("markers not allowed: %s" % others)
print("; ".join(problems))
PY
)
  if [ -n "$warn$layout" ]; then
    bad=$((bad + 1))
    echo "$out: ${warn:+$warn }$layout"
  fi
  # Tables made for the picture: libjpeg's own optimisation of the same
  # scan saves no more than 0.1 % (the two build their codes a little
  # differently, either may win by a few bytes; the standard tables cost
  # several per cent). jpegtran would make a progressive file sequential.
  case $args in *--progressive*) continue ;; esac
  optimised=$(jpegtran -copy none -optimize "$f" | wc -c)
  if [ $((optimised * 1001)) -lt $(($(stat -c %s "$f") * 1000)) ]; then
    bad=$((bad + 1))
    echo "$out: jpegtran -optimize makes it $(($(stat -c %s "$f") - optimised)) bytes smaller"
  fi
done < "$jobs"
echo "$total native outputs checked with djpeg, ImageMagick and their markers: $((total - bad)) as promised, $bad not"
[ "$differ" = 0 ] && [ "$bad" = 0 ]
