#!/usr/bin/env bash
# A picture of 1.2 GB decoded (20000 x 20000 in colour) converts with the
# 32-bit command line under Wine: its pixels and libjpeg's whole-image
# coefficient buffer of optimal coding (another 1.1 GB) need the 4 GB of
# address space that a large-address-aware program has on 64-bit Windows.
# usage: large_picture_test.sh PATH-TO-dropshrink-cli.exe  (inside scripts/wine-env.sh)
set -u

tool=$1
for needed in wine cjpeg rdjpgcom /usr/bin/python3; do
  command -v "$needed" >/dev/null || { echo "SKIP: $needed is missing"; exit 77; }
done
work=$(mktemp -d "${TMPDIR:-/tmp}/dropshrink-large.XXXXXX")
trap 'rm -rf "$work"' EXIT

# Colour bars, one row repeated: cheap to make, a real 20000 x 20000 JPEG.
/usr/bin/python3 - <<'PY' | cjpeg -quality 90 >"$work/large.jpg" || exit 1
import sys
width = height = 20000
row = bytearray()
for x in range(width):
    level = x * 255 // width
    row += bytes((level, 128, 255 - level))
out = sys.stdout.buffer
out.write(b"P6\n%d %d\n255\n" % (width, height))
for _ in range(height):
    out.write(row)
PY

mkdir "$work/out"
wine "$tool" -o "$(winepath -w "$work/out")" "$(winepath -w "$work/large.jpg")" >"$work/stdout.txt" 2>&1
status=$?
cat "$work/stdout.txt"
# ImageMagick's policy refuses pictures this large; libjpeg's own tool reads
# the header.
shape=$(rdjpgcom -verbose "$work/out/large_压缩.jpg" 2>/dev/null | grep -o 'JPEG image is .*')
if [ "$status" != 0 ] || [ "$shape" != "JPEG image is 20000w * 20000h, 3 color components, 8 bits per sample" ]; then
  echo "FAIL: exit $status, output '$shape'"
  exit 1
fi
echo "PASS: 1.2 GB decoded picture converted"
