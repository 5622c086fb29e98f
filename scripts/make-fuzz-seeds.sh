#!/usr/bin/env bash
# Writes small seed inputs for the fuzz targets into DIR/<reader>/ (default
# build/fuzz/seeds): pictures ImageMagick writes in the variants each reader
# meets, WebP and HEIF files from their libraries' own tools, libheif's own
# fuzzing corpus when its source package is in the cache, hand-made PCX
# and BMP edge cases, and ICC profiles for the colour step. Nothing here is
# committed.
set -euo pipefail
cd "$(dirname "$0")/.."
out=${1:-build/fuzz/seeds}
mkdir -p "$out"/{jpeg,bmp,tiff,png,pcx,photocd,webp,heif,exif,colour,lossless}

# A hand-made PCX: header fields given in hex, then the bytes after it.
pcx() { # file planes bits-per-plane width height bytes-per-line encoding body-printf
  local f=$1 planes=$2 bits=$3 w=$4 h=$5 bpl=$6 enc=$7 body=$8
  {
    printf '\x0a\x05'"$(printf '\\x%02x\\x%02x' "$enc" "$bits")"
    printf "$(printf '\\x00\\x00\\x00\\x00\\x%02x\\x%02x\\x%02x\\x%02x' \
      $(((w - 1) & 255)) $(((w - 1) >> 8)) $(((h - 1) & 255)) $(((h - 1) >> 8)))"
    head -c 53 /dev/zero
    printf "$(printf '\\x%02x\\x%02x\\x%02x' "$planes" $((bpl & 255)) $((bpl >> 8)))"
    head -c 60 /dev/zero
    printf "$body"
  } > "$f"
}
# Odd width with a pad byte, a run crossing the line end, the code 192.
pcx "$out/pcx/odd-indexed.pcx" 1 8 3 3 4 1 '\x01\x02\x03\x63\xc6\x07\xc0\xee\x04\xc2\xc8\xc1\x62'
head -c 768 /dev/urandom >> "$out/pcx/odd-indexed.pcx"
pcx "$out/pcx/colour.pcx" 3 8 3 2 4 1 '\x0a\x0b\x0c\x00\x14\x15\x16\x00\x1e\x1f\x20\x00\xc4\xc8\xc4\x00\xc3\x05\xc1\x00'
pcx "$out/pcx/uncompressed.pcx" 1 8 4 2 4 0 '\x01\x02\x03\x04\x05\x06\x07\x08'
head -c 768 /dev/zero >> "$out/pcx/uncompressed.pcx"
pcx "$out/pcx/truncated.pcx" 3 8 4 4 4 1 '\xc8\x01\xc8\x02'

# BMP variants ImageMagick does not write: RLE4, deltas, top-down rows, odd
# headers and bit fields.
/usr/bin/python3 scripts/bmp-seeds.py "$out/bmp" ||
  echo "make-fuzz-seeds: bmp-seeds.py failed" >&2

# ICC profiles: colord's, the test profiles of Little CMS and libjpeg-turbo
# when their source packages are in the cache (the fuzzing takes their first
# 64 kB), and hand-made ones of the structures none of those has.
cp /usr/share/color/icc/colord/*.icc "$out/colour/" 2>/dev/null || true
sources=${DROPSHRINK_CACHE:-/var/cache/dropshrink}/src
profiles_of() { # package-tarball member-pattern
  local tar
  tar=$(ls "$sources"/$1 2>/dev/null | sort -V | tail -n1)
  if [ -n "$tar" ]; then
    tar -xzf "$tar" -C "$out/colour" --strip-components=2 --wildcards "$2" 2>/dev/null || true
  fi
}
profiles_of 'lcms2_*.orig.tar.gz' '*/testbed/*.icc'
profiles_of 'libjpeg-turbo_*.orig.tar.gz' '*/testimages/*.icc'
/usr/bin/python3 scripts/icc-seeds.py "$out/colour" ||
  echo "make-fuzz-seeds: icc-seeds.py failed" >&2

if ! command -v convert >/dev/null 2>&1; then
  echo "make-fuzz-seeds: ImageMagick's convert missing; only hand-made PCX and BMP seeds" >&2
  exit 0
fi

im() { convert "$@" 2>/dev/null || echo "make-fuzz-seeds: could not write ${*: -1}" >&2; }
src="-size 13x9 -seed 1 plasma:fractal"
im $src -quality 80 "$out/jpeg/colour.jpg"
im $src -colorspace gray -quality 80 "$out/jpeg/grey.jpg"
im $src -interlace plane "$out/jpeg/progressive.jpg"
im $src -colorspace cmyk "$out/jpeg/cmyk.jpg"
im $src -sampling-factor 1x1 -quality 95 "$out/jpeg/444.jpg"

# Metadata the conversion acts on: orientations in both EXIF byte orders,
# ICC profiles from colord (CMYK profiles are larger than the inputs the
# fuzzing takes).
colord=/usr/share/color/icc/colord
tag() { # file orientation byte-order
  command -v exiftool >/dev/null 2>&1 &&
    exiftool -q -q -overwrite_original -ExifByteOrder="$3" -Orientation#="$2" "$1" || true
}
if [ -f "$colord/AdobeRGB1998.icc" ]; then
  im $src -profile "$colord/AdobeRGB1998.icc" -quality 80 "$out/jpeg/adobe-rgb.jpg"
  tag "$out/jpeg/adobe-rgb.jpg" 6 II
  im $src -profile "$colord/ProPhotoRGB.icc" "png24:$out/png/prophoto.png"
  tag "$out/png/prophoto.png" 5 MM
  im $src -profile "$colord/Rec709.icc" "tiff:$out/tiff/rec709.tif"
  tag "$out/tiff/rec709.tif" 7 II
fi
im $src -quality 80 "$out/jpeg/orientation-8.jpg"
tag "$out/jpeg/orientation-8.jpg" 8 MM
# The lossless path takes what the JPEG reader takes, and whole blocks that
# every turn keeps; the sizes of the inputs pick the turn.
im -size 16x16 -seed 1 plasma:fractal -quality 60 "$out/jpeg/whole-blocks.jpg"
im -size 16x16 -seed 1 plasma:fractal -quality 60 -interlace plane "$out/jpeg/whole-blocks-progressive.jpg"
cp "$out"/jpeg/*.jpg "$out/lossless/"
printf 'II*\0\10\0\0\0\1\0\22\1\3\0\1\0\0\0\6\0\0\0\0\0\0\0' > "$out/exif/ii-6"
printf 'MM\0*\0\0\0\10\0\2\1\17\0\2\0\0\0\4Cam\0\1\22\0\3\0\0\0\1\0\10\0\0\0\0\0\0' \
  > "$out/exif/mm-8"
printf 'Exif\0\0II*\0\10\0\0\0\1\0\22\1\3\0\1\0\0\0\3\0\0\0\0\0\0\0' > "$out/exif/app1-3"

# BMP: ImageMagick's variants (palettes are written uncompressed unless RLE
# is asked for; without an intent the header is V4, with one V5); those it
# does not write come from bmp-seeds.py above.
im $src -type truecolor "bmp3:$out/bmp/rgb24.bmp"
im $src -type truecolor -intent undefined "bmp:$out/bmp/v4-rgb24.bmp"
im $src -type truecolor "bmp2:$out/bmp/os2.bmp"
im $src -monochrome -compress none "bmp3:$out/bmp/1-bit.bmp"
im $src -colors 16 -type palette -compress none "bmp3:$out/bmp/4-bit.bmp"
im $src -colors 100 -type palette -compress none "bmp3:$out/bmp/8-bit.bmp"
im $src -colors 16 -type palette -compress none "bmp2:$out/bmp/os2-4-bit.bmp"
im $src -colors 100 -type palette -compress rle "bmp3:$out/bmp/rle8.bmp"
im $src -define bmp:subtype=RGB565 "bmp:$out/bmp/565.bmp"
im $src -alpha set -define bmp:subtype=ARGB1555 "bmp:$out/bmp/1555.bmp"
im $src -alpha set "bmp:$out/bmp/rgba.bmp"
im $src -alpha set -define bmp3:alpha=true "bmp3:$out/bmp/rgb32.bmp"
[ -f "$colord/Gamma5000K.icc" ] && im $src -profile "$colord/Gamma5000K.icc" "bmp:$out/bmp/v5-profile.bmp"

im $src "tiff:$out/tiff/rgb.tif"
im $src -compress lzw "tiff:$out/tiff/lzw.tif"
im $src -colorspace gray -depth 8 "tiff:$out/tiff/grey.tif"
im $src -type palette "tiff:$out/tiff/palette.tif"
im $src -alpha set -compress zip "tiff:$out/tiff/rgba-zip.tif"
im $src -monochrome -compress group4 "tiff:$out/tiff/g4.tif"
im $src \( +clone -negate \) "tiff:$out/tiff/two-pages.tif"

im $src "png24:$out/png/rgb.png"
im $src -alpha set "png32:$out/png/rgba.png"
im $src -type palette "png8:$out/png/palette.png"
im $src -colorspace gray "png:$out/png/grey.png"
im $src -monochrome "png:$out/png/bilevel.png"
im $src -colorspace gray -alpha set "png:$out/png/grey-alpha.png"
im $src -depth 16 "png48:$out/png/rgb16.png"
im $src -interlace png "png:$out/png/interlaced.png"
im $src -gamma 1.0 -define png:include-chunk=gAMA "png:$out/png/gamma.png"

# WebP: lossy, lossless, alpha, an animation whose first frame is offset,
# and ICC and EXIF chunks.
if command -v cwebp >/dev/null 2>&1 && command -v webpmux >/dev/null 2>&1; then
  w=$(mktemp -d)
  im $src "png24:$w/rgb.png"
  im $src -alpha set -channel A -fx 'i/w' +channel "png32:$w/rgba.png"
  cw() { cwebp -quiet "$@" 2>/dev/null || echo "make-fuzz-seeds: cwebp $* failed" >&2; }
  cw -q 70 "$w/rgb.png" -o "$out/webp/lossy.webp"
  cw -lossless "$w/rgb.png" -o "$out/webp/lossless.webp"
  cw -q 70 "$w/rgba.png" -o "$out/webp/lossy-alpha.webp"
  cw -lossless -exact "$w/rgba.png" -o "$out/webp/lossless-alpha.webp"
  webpmux -frame "$out/webp/lossless-alpha.webp" +80+2+2 -frame "$out/webp/lossy.webp" +80 \
    -o "$out/webp/animation.webp" >/dev/null 2>&1 || true
  head -c 300 /dev/urandom > "$w/profile.icc"
  printf 'II*\0\10\0\0\0\1\0\22\1\3\0\1\0\0\0\6\0\0\0\0\0\0\0' > "$w/exif.bin"
  webpmux -set icc "$w/profile.icc" "$out/webp/lossless.webp" -o "$w/icc.webp" >/dev/null 2>&1 &&
    webpmux -set exif "$w/exif.bin" "$w/icc.webp" -o "$out/webp/icc-exif.webp" >/dev/null 2>&1 || true
  rm -rf "$w"
fi

# HEIF: 8-bit, 10-bit, alpha, and what libheif's own fuzzing keeps.
if command -v heif-enc >/dev/null 2>&1; then
  h=$(mktemp -d)
  im $src "png24:$h/rgb.png"
  im $src -depth 16 "png48:$h/rgb16.png"
  im $src -alpha set -channel A -fx 'i/w' +channel "png32:$h/rgba.png"
  heif-enc -q 50 "$h/rgb.png" -o "$out/heif/8-bit.heic" >/dev/null 2>&1 || true
  heif-enc -q 50 -b 10 "$h/rgb16.png" -o "$out/heif/10-bit.heic" >/dev/null 2>&1 || true
  heif-enc -q 50 "$h/rgba.png" -o "$out/heif/alpha.heic" >/dev/null 2>&1 || true
  rm -rf "$h"
fi
heif_tar=$(ls "${DROPSHRINK_CACHE:-/var/cache/dropshrink}"/src/libheif_*.orig.tar.* 2>/dev/null \
  | sort -V | tail -n1)
if [ -n "$heif_tar" ]; then
  tar -xf "$heif_tar" -C "$out/heif" --wildcards --no-anchored --strip-components=3 \
    '*/fuzzing/corpus/*.heic' 2>/dev/null || true
fi

im $src -type truecolor "pcx:$out/pcx/magick-rgb.pcx"
im $src -type palette "pcx:$out/pcx/magick-palette.pcx"
im $src -alpha set "pcx:$out/pcx/magick-rgba.pcx"

# The fuzz target pads its input to the size threshold and takes the first
# byte for the resolution (0 Base/16, 6 Base/4, 7 Base; the reader never
# looks at it), so a pac's first 12 KB (signature and the start of Base/16)
# make three seeds.
pac=$(mktemp)
trap 'rm -f "$pac"' EXIT
if convert -size 768x512 -seed 2 plasma:fractal "pcd:$pac" 2>/dev/null; then
  for r in 0 6 7; do
    { printf "\\x0$r"; head -c 12288 "$pac" | tail -c +2; } > "$out/photocd/pac-$r.pcd"
  done
fi
