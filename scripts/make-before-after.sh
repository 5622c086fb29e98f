#!/usr/bin/env bash
# Draws docs/before-after.png: a phone-like photo (stored sideways with EXIF
# orientation 6, its colours in Adobe RGB with the profile embedded)
# converted by a converter that ignores both (djpeg | cjpeg, which is what
# this program did before) and by this program.
#   scripts/make-before-after.sh [DROPSHRINK]
set -euo pipefail
cd "$(dirname "$0")/.."
ds=${1:-build/native/cli/dropshrink}
magick=/usr/bin/convert-im6.q16
adobe=/usr/share/color/icc/colord/AdobeRGB1998.icc
font=/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The scene as it should look, in sRGB: sky, grass, sun and bright shapes.
"$magick" -size 360x240 gradient:'#1e90ff'-'#bfe6ff' \
  \( -size 360x90 gradient:'#2e8b2e'-'#0b5d0b' \) -gravity south -composite \
  -fill '#ff4500' -draw 'circle 290,60 318,60' -fill '#ffd700' -draw 'rectangle 40,120 120,200' \
  -fill '#e0107a' -draw 'polygon 160,205 205,105 250,205' \
  -gravity northwest -font "$font" -pointsize 40 -fill white -annotate +18+12 'UP' \
  -depth 8 "$work/scene.ppm"
# The camera's file: the same colours as Adobe RGB numbers, the sensor's
# rows as stored (a quarter turn anticlockwise), tagged to be turned back.
"$magick" "$work/scene.ppm" -profile /usr/share/color/icc/colord/sRGB.icc -profile "$adobe" \
  -rotate -90 -depth 8 "$work/sideways.ppm"
cjpeg -quality 95 -icc "$adobe" "$work/sideways.ppm" > "$work/photo.jpg"
exiftool -q -q -overwrite_original -Orientation#=6 "$work/photo.jpg"

djpeg "$work/photo.jpg" | cjpeg -quality 75 -optimize > "$work/before.jpg"
mkdir -p "$work/out"
"$ds" -o "$work/out" "$work/photo.jpg" >/dev/null
label() { # in out text
  "$magick" "$1" -background white -gravity center -extent 400x370 \
    -gravity north -extent 400x400 \
    -font "$font" -pointsize 15 -fill black -gravity south -annotate +0+10 "$3" "$2"
}
label "$work/before.jpg" "$work/before.png" "before: profile and orientation ignored"
label "$work/out/photo_压缩.jpg" "$work/after.png" "after: DropShrink"
"$magick" "$work/before.png" "$work/after.png" +append -strip docs/before-after.png
echo "wrote docs/before-after.png"
