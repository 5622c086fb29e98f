#!/usr/bin/env bash
# Peak memory and time of the command line on hostile files of a few bytes:
# libpng's own contrib/testpngs/crashers (PNG chunks that claim gigabytes),
# JPEG headers that declare 22400 x 22400 pixels and hold no data,
# JPEG and TIFF files whose data a coder can stretch over any picture (an
# arithmetic-coded scan of zeros, a blank CCITT Group 4 page, a TIFF strip
# that is not there), and WebP and HEIF files whose few bytes stand for
# pictures of 16384 x 16384 and more (below).
# Run by hand:
#   bench/hostile-memory.sh
# Each file is converted alone under /usr/bin/time; the table shows the peak
# resident memory and the elapsed time, and the script ends non-zero when a
# PNG file takes 64 MB or more, a JPEG, TIFF, WebP or HEIF file 100 MB or
# 0.5 s or more, or any file a temporary file of 100 MB or more.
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

# --- WebP and HEIF -------------------------------------------------------
# Made here from libwebp's and libheif's own rules:
# - a lossless WebP of 16384 x 16384 whose five codes (green, red, blue,
#   alpha, distance) have one symbol each, so no pixel costs a bit;
# - an animated WebP whose one frame, 1 x 1, sits on a 23000 x 23000 canvas;
# - a HEIC grid of 16 x 16 tiles of 512 x 512 that names one tile, coded by
#   heif-enc, 256 times: 8192 x 8192 pixels.
python3 - "$work/files" <<'PYTHON'
import struct, sys
out = sys.argv[1]

def lossless(width, height):
    bits = []
    def put(value, count):
        bits.extend((value >> i) & 1 for i in range(count))
    put(width - 1, 14); put(height - 1, 14); put(0, 4)  # no alpha, version 0
    put(0, 3)  # no transform, no colour cache, no meta codes
    for _ in range(5):
        put(0b0001, 4)  # a simple code of one 1-bit symbol, 0
    data = bytearray(b'\x2f')
    for i in range(0, len(bits), 8):
        data.append(sum(bit << k for k, bit in enumerate(bits[i:i + 8])))
    return bytes(data)

def chunk(tag, payload):
    return tag + struct.pack('<I', len(payload)) + payload + b'\0' * (len(payload) & 1)

def riff(*chunks):
    body = b'WEBP' + b''.join(chunks)
    return b'RIFF' + struct.pack('<I', len(body)) + body

def le24(*values):
    return b''.join(struct.pack('<I', v)[:3] for v in values)

with open(out + '/free-codes-16384x16384.webp', 'wb') as f:
    f.write(riff(chunk(b'VP8L', lossless(16384, 16384))))
with open(out + '/dot-on-23000x23000-canvas.webp', 'wb') as f:
    f.write(riff(chunk(b'VP8X', b'\x02\0\0\0' + le24(23000 - 1, 23000 - 1)),
                 chunk(b'ANIM', bytes(6)),
                 chunk(b'ANMF', le24(0, 0, 0, 0, 100) + b'\0' + chunk(b'VP8L', lossless(1, 1)))))
PYTHON

convert -size 512x512 xc:'#808080' -depth 8 "PNG24:$work/tmp/tile.png"
heif-enc -q 50 "$work/tmp/tile.png" -o "$work/tmp/tile.heic" >/dev/null
python3 - "$work/tmp/tile.heic" "$work/files/grid-of-one-tile-8192x8192.heic" <<'PYTHON'
import struct, sys
tile = open(sys.argv[1], 'rb').read()
# heif-enc's file has one coded item: its hvcC box, and its bytes alone in
# the mdat box.
at = tile.index(b'hvcC') - 4
hvcc = tile[at:at + struct.unpack('>I', tile[at:at + 4])[0]]
data = tile[tile.index(b'mdat') + 4:]

def box(kind, payload):
    return struct.pack('>I', 8 + len(payload)) + kind + payload

def full(kind, payload, flags=0):
    return box(kind, struct.pack('>I', flags) + payload)

grid, tile_id = 2, 1
ispe = lambda w, h: full(b'ispe', struct.pack('>II', w, h))
description = struct.pack('>BBBBII', 0, 1, 15, 15, 8192, 8192)
def meta(mdat_at):
    return full(b'meta', b''.join([
        full(b'hdlr', struct.pack('>I4s12x', 0, b'pict') + b'\0'),
        full(b'pitm', struct.pack('>H', grid)),
        full(b'iloc', struct.pack('>HH', 0x4400, 2) +
             struct.pack('>HHHHII', tile_id, 0, 0, 1, mdat_at, len(data)) +
             struct.pack('>HHHHII', grid, 1, 0, 1, 0, len(description)), flags=0x01000000),
        full(b'iinf', struct.pack('>H', 2) +
             full(b'infe', struct.pack('>HH4s', tile_id, 0, b'hvc1') + b'\0', flags=0x02000001) +
             full(b'infe', struct.pack('>HH4s', grid, 0, b'grid') + b'\0', flags=0x02000000)),
        full(b'iref', box(b'dimg', struct.pack('>HH', grid, 256) + struct.pack('>H', tile_id) * 256)),
        box(b'iprp', box(b'ipco', hvcc + ispe(512, 512) + ispe(8192, 8192)) +
            full(b'ipma', struct.pack('>I', 2) + struct.pack('>HBBB', tile_id, 2, 0x81, 2) +
                 struct.pack('>HBB', grid, 1, 3))),
        box(b'idat', description)]))
ftyp = box(b'ftyp', b'heic' + bytes(4) + b'mif1heic')
mdat_at = len(ftyp) + len(meta(0)) + 8
open(sys.argv[2], 'wb').write(ftyp + meta(mdat_at) + box(b'mdat', data))
PYTHON
# --- end of WebP and HEIF -------------------------------------------------


# --- JPEG and TIFF data stretched over a picture it cannot hold ---
# Made here by code, as the headers above are. Arithmetic coding needs no
# bytes for a run of flat blocks, and its decoder reads zeros where a scan
# ends: a small file's headers, patched to 22400 x 22400, with a scan of 16
# zero bytes. Group 4 codes a blank row in one bit: a blank page of
# 20000 x 20000 is 2.5 KB. And an uncompressed 32000 x 32000 TIFF whose
# only strip lies past the end of the file.
for kind in baseline progressive; do
  flag=; [ $kind = progressive ] && flag=-progressive
  printf 'P6\n16 16\n255\n' | cat - <(head -c 768 /dev/zero) | cjpeg -arithmetic $flag |
    python3 -c '
import struct, sys
jpeg = sys.stdin.buffer.read()
out, i = bytearray(jpeg[:2]), 2
while True:
    marker, length = jpeg[i + 1], struct.unpack(">H", jpeg[i + 2:i + 4])[0]
    segment = bytearray(jpeg[i:i + 2 + length])
    if marker in (0xC9, 0xCA):
        segment[5:9] = struct.pack(">HH", 22400, 22400)
    if marker != 0xE0:
        out += segment
    i += 2 + length
    if marker == 0xDA:
        break
sys.stdout.buffer.write(out + bytes(16) + b"\xff\xd9")' \
    >"$work/files/arithmetic-22400x22400-$kind.jpg"
done
python3 - "$work/files" <<'PY'
import struct, sys

def tiff(entries, data):
    """Little-endian, one directory of (tag, type, value) entries, then the
    data; a StripOffsets (273) of None points at the data."""
    start = 8 + 2 + 12 * len(entries) + 4
    out = bytearray(b"II*\0") + struct.pack("<IH", 8, len(entries))
    for tag, kind, value in entries:
        value = start if value is None else value
        field = struct.pack("<H", value) + b"\0\0" if kind == 3 else struct.pack("<I", value)
        out += struct.pack("<HHI", tag, kind, 1) + field
    return bytes(out + struct.pack("<I", 0) + data)

folder = sys.argv[1]
# Each blank row below a blank row is the vertical-mode code 1; then EOFB,
# 000000000001 twice.
rows = 20000
bits = "1" * rows + ("0" * 11 + "1") * 2
bits += "0" * (-len(bits) % 8)
strip = int(bits, 2).to_bytes(len(bits) // 8, "big")
with open(folder + "/blank-g4-20000x20000.tif", "wb") as f:
    f.write(tiff([(256, 4, 20000), (257, 4, rows), (258, 3, 1), (259, 3, 4), (262, 3, 0),
                  (273, 4, None), (278, 4, rows), (279, 4, len(strip))], strip))
with open(folder + "/strip-missing-32000x32000.tif", "wb") as f:
    f.write(tiff([(256, 4, 32000), (257, 4, 32000), (258, 3, 8), (259, 3, 1), (262, 3, 1),
                  (273, 4, 1 << 20), (277, 3, 1), (278, 4, 32000), (279, 4, 32000 * 32000)], b""))
PY
# --- end of the JPEG and TIFF block ---

# The room a conversion takes in the temporary folder counts too, but the
# engine unlinks its pixel files as soon as they exist: no file may pass
# 100 MB, and a conversion that asks for more says "File too large".
ulimit -f $((100 * 1024))
status=0
printf '%-40s %8s %9s %8s\n' file bytes peak_MB seconds
for file in "$work/files"/*; do
  name=$(basename "$file")
  read -r kilobytes seconds < <(TMPDIR=$work/tmp /usr/bin/time -f '%M %e' \
    "$tool" -o "$work/out" "$file" 2>&1 >"$work/said" | tail -n 1)
  megabytes=$(awk -v k="$kilobytes" 'BEGIN { printf "%.1f", k / 1024 }')
  verdict=
  case $name in
    *.png) awk -v m="$megabytes" 'BEGIN { exit !(m >= 64) }' && verdict=" OVER 64 MB" ;;
    *.jpg | *.tif | *.webp | *.heic)
      awk -v m="$megabytes" -v s="$seconds" 'BEGIN { exit !(m >= 100 || s >= 0.5) }' &&
        verdict=" OVER 100 MB OR 0.5 s" ;;
  esac
  grep -q 'File too large' "$work/said" && verdict+=" OVER 100 MB OF TEMPORARY FILES"
  [ -z "$verdict" ] || status=1
  printf '%-40s %8s %9s %8s%s\n' "$name" "$(stat -c %s "$file")" "$megabytes" "$seconds" "$verdict"
done
echo "command: TMPDIR=... /usr/bin/time -f '%M %e' $tool -o OUT FILE"
exit $status
