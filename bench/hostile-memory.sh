#!/usr/bin/env bash
# Peak memory and time of the command line on hostile files of a few bytes:
# libpng's own contrib/testpngs/crashers (PNG chunks that claim gigabytes)
# and JPEG headers that declare 22400 x 22400 pixels and hold no data.
# Run by hand:
#   bench/hostile-memory.sh
# Each file is converted alone under /usr/bin/time; the table shows the peak
# resident memory and the elapsed time, and the script ends non-zero when a
# PNG file takes 64 MB or more, or a JPEG header 100 MB or 0.5 s or more.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
cache=${DROPSHRINK_CACHE:-/var/cache/dropshrink}/src
work=$root/bench/out/hostile
rm -rf "$work"
mkdir -p "$work/files" "$work/out" "$work/tmp"

cmake -S . -B build/native -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build/native --target dropshrink >/dev/null
tool=$root/build/native/cli/dropshrink

# libpng's test files come from Debian's source package, as the corpus
# comparison fetches them.
png_tar=$(ls "$cache"/libpng1.6_*.orig.tar.* 2>/dev/null | sort -V | tail -n1 || true)
if [ -z "$png_tar" ]; then
  mkdir -p "$cache"
  (cd "$cache" && apt-get source --download-only libpng1.6/bookworm >/dev/null)
  png_tar=$(ls "$cache"/libpng1.6_*.orig.tar.* | sort -V | tail -n1)
fi
tar -xf "$png_tar" -C "$work/files" --wildcards --no-anchored --strip-components=4 \
  '*/contrib/testpngs/crashers/*'

# The headers of a small JPEG file up to its first scan, the frame patched
# to 22400 x 22400, then the end marker.
for kind in baseline progressive; do
  flag=; [ $kind = progressive ] && flag=-progressive
  printf 'P6\n16 16\n255\n' | cat - <(head -c 768 /dev/zero) | cjpeg -optimize $flag |
    python3 -c '
import struct, sys
jpeg = sys.stdin.buffer.read()
out, i = bytearray(jpeg[:2]), 2
while True:
    marker, length = jpeg[i + 1], struct.unpack(">H", jpeg[i + 2:i + 4])[0]
    segment = bytearray(jpeg[i:i + 2 + length])
    if marker in (0xC0, 0xC1, 0xC2):
        segment[5:9] = struct.pack(">HH", 22400, 22400)
    if marker != 0xE0:  # no JFIF segment: the smallest header that decodes
        out += segment
    i += 2 + length
    if marker == 0xDA:
        break
sys.stdout.buffer.write(out + b"\xff\xd9")' >"$work/files/declares-22400x22400-$kind.jpg"
done

status=0
printf '%-40s %8s %9s %8s\n' file bytes peak_MB seconds
for file in "$work/files"/*; do
  name=$(basename "$file")
  read -r kilobytes seconds < <(TMPDIR=$work/tmp /usr/bin/time -f '%M %e' \
    "$tool" -o "$work/out" "$file" 2>&1 >/dev/null | tail -n 1)
  megabytes=$(awk -v k="$kilobytes" 'BEGIN { printf "%.1f", k / 1024 }')
  verdict=
  case $name in
    *.png) awk -v m="$megabytes" 'BEGIN { exit !(m >= 64) }' && verdict=" OVER 64 MB" ;;
    *.jpg) awk -v m="$megabytes" -v s="$seconds" 'BEGIN { exit !(m >= 100 || s >= 0.5) }' &&
             verdict=" OVER 100 MB OR 0.5 s" ;;
  esac
  [ -z "$verdict" ] || status=1
  printf '%-40s %8s %9s %8s%s\n' "$name" "$(stat -c %s "$file")" "$megabytes" "$seconds" "$verdict"
done
echo "command: TMPDIR=... /usr/bin/time -f '%M %e' $tool -o OUT FILE"
exit $status
