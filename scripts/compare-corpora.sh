#!/usr/bin/env bash
# Decodes public test images that nobody here wrote with the engine's decoder
# chain and compares them, sample for sample, with independent decoders:
# ImageMagick for PNG, TIFF and BMP, djpeg for JPEG, heif-convert for HEIF.
#
#   compare-corpora.sh DECODE_DUMP WORK_DIR EXPECTATIONS
#
# The images come from Debian source packages (PngSuite in libpng1.6,
# test/images in tiff, testimages in libjpeg-turbo, the fuzzing corpus of
# libheif, the BMP test pictures of imagemagick and gdk-pixbuf), fetched into
# ${DROPSHRINK_CACHE:-/var/cache/dropshrink}/src when missing, plus BMP files
# that ImageMagick writes here in each variant.
# A file not named in EXPECTATIONS must decode to exactly what the oracle
# gives; each exception is a line there with its reason. A HEIF file that
# heif-convert cannot decode (most of libheif's fuzzing corpus is damaged on
# purpose) must be declined by the chain too. Exit 77 (skipped)
# when the oracles or the packages cannot be had.
set -uo pipefail

[ $# = 3 ] || { echo "usage: $0 DECODE_DUMP WORK_DIR EXPECTATIONS" >&2; exit 2; }
dump=$1 work=$2 expectations=$3
cache=${DROPSHRINK_CACHE:-/var/cache/dropshrink}/src
suite=bookworm

skip() { echo "SKIPPED: $*"; exit 77; }

# The real ImageMagick, not whatever else answers to "convert" on the path.
magick=
for m in /usr/bin/convert-im6.q16 /usr/bin/convert-im6 /usr/bin/convert; do
  [ -x "$m" ] && { magick=$m; break; }
done
[ -n "$magick" ] || skip "ImageMagick is not installed (scripts/setup.sh installs it)"
command -v djpeg >/dev/null || skip "djpeg is not installed (libjpeg-turbo-progs)"
command -v heif-convert >/dev/null && command -v pngtopnm >/dev/null \
  || skip "heif-convert (libheif-examples) or pngtopnm (netpbm) is not installed"

# The test images of the versions this machine's own libraries and tools
# were built from. The Win32 build keeps newer sources in the same folder,
# whose images may hold cases that the native decoders and ImageMagick here
# do not know.
native() { dpkg-query -W -f='${source:Upstream-Version}' "$1" 2>/dev/null; }
tarball() { ls "$cache/$1_$(native "$2")".orig.tar.* 2>/dev/null | head -n1; }
find_tarballs() {
  png_tar=$(tarball libpng1.6 libpng-dev)
  tiff_tar=$(tarball tiff libtiff-dev)
  jpeg_tar=$(tarball libjpeg-turbo libjpeg62-turbo-dev)
  heif_tar=$(tarball libheif libheif-dev)
  magick_tar=$(tarball imagemagick imagemagick)
  pixbuf_tar=$(tarball gdk-pixbuf libgdk-pixbuf-2.0-0)
}
find_tarballs
if [ -z "$png_tar" ] || [ -z "$tiff_tar" ] || [ -z "$jpeg_tar" ] || [ -z "$heif_tar" ] ||
   [ -z "$magick_tar" ] || [ -z "$pixbuf_tar" ]; then
  echo "fetching source packages into $cache"
  mkdir -p "$cache" || skip "cannot create $cache"
  (cd "$cache" && apt-get source --download-only \
      libpng1.6/$suite tiff/$suite libjpeg-turbo/$suite libheif/$suite \
      imagemagick/$suite gdk-pixbuf/$suite >/dev/null 2>&1) \
    || skip "apt-get source failed (are deb-src entries enabled? see scripts/setup.sh)"
  find_tarballs
fi

corpora=$work/corpora out=$work/out
rm -rf "$corpora" "$out"
mkdir -p "$corpora"/{tiff,jpeg,heif,magick-bmp,imagemagick,gdk-pixbuf} "$out"

# Only the folders of test images, each under its own name.
tar -xf "$png_tar" -C "$corpora" --wildcards --no-anchored --strip-components=2 \
  '*/contrib/pngsuite/*' '*/contrib/testpngs/*' \
  || { echo "cannot extract the test images from $png_tar"; exit 1; }
tar -xf "$tiff_tar" -C "$corpora/tiff" --wildcards --no-anchored --strip-components=3 \
  '*/test/images/*' || { echo "cannot extract test/images from $tiff_tar"; exit 1; }
tar -xf "$jpeg_tar" -C "$corpora/jpeg" --wildcards --no-anchored --strip-components=2 \
  '*/testimages/*' || { echo "cannot extract testimages from $jpeg_tar"; exit 1; }
tar -xf "$heif_tar" -C "$corpora/heif" --wildcards --no-anchored --strip-components=3 \
  '*/fuzzing/corpus/*.heic' || { echo "cannot extract fuzzing/corpus from $heif_tar"; exit 1; }
# ImageMagick's own BMP test pictures (8-bit RLE8 and 24-bit), and
# gdk-pixbuf's, most of them damaged on purpose.
tar -xf "$magick_tar" -C "$corpora/imagemagick" --wildcards --no-anchored --strip-components=3 \
  '*/PerlMagick/t/input.bmp' '*/PerlMagick/t/input.bmp24' \
  || { echo "cannot extract PerlMagick/t from $magick_tar"; exit 1; }
tar -xf "$pixbuf_tar" -C "$corpora/gdk-pixbuf" --wildcards --no-anchored --strip-components=2 \
  '*/tests/*.bmp' || { echo "cannot extract tests from $pixbuf_tar"; exit 1; }

# BMP files as ImageMagick writes them, in every variant the BMP reader
# takes, from a photograph of the JPEG corpus cut to widths that need
# every number of fill bytes at 24 bits. Palette files are written without
# compression unless RLE is meant: ImageMagick may choose RLE8 on its own.
# Without a rendering intent it writes a V4 header, with one a V5.
bmp=$corpora/magick-bmp
photo=$corpora/jpeg/testorig.ppm
half=(-alpha set -channel A -evaluate set 50% +channel)
for size in 227x149 1x7 2x5 4x3; do
  src=$out/photo-$size.ppm
  m() { "$magick" "$src" "${@:2}" "$1"; }
  "$magick" "$photo" -crop "$size+0+0" +repage "$src" &&
  m "BMP3:$bmp/win40-24-$size.bmp" -type TrueColor &&
  m "BMP2:$bmp/os2-24-$size.bmp" -type TrueColor &&
  m "BMP:$bmp/win108-24-$size.bmp" -type TrueColor -intent undefined &&
  m "BMP:$bmp/win124-24-$size.bmp" -type TrueColor -intent perceptual &&
  m "BMP3:$bmp/win40-1-$size.bmp" -monochrome -compress none &&
  m "BMP3:$bmp/win40-4-$size.bmp" -colors 16 -type Palette -compress none &&
  m "BMP3:$bmp/win40-8-$size.bmp" -colors 200 -type Palette -compress none &&
  m "BMP3:$bmp/win40-rle8-$size.bmp" -colors 200 -type Palette -compress RLE &&
  m "BMP2:$bmp/os2-1-$size.bmp" -monochrome -compress none &&
  m "BMP2:$bmp/os2-4-$size.bmp" -colors 16 -type Palette -compress none &&
  m "BMP2:$bmp/os2-8-$size.bmp" -colors 200 -type Palette -compress none &&
  m "BMP:$bmp/win124-16-565-$size.bmp" -define bmp:subtype=RGB565 &&
  m "BMP:$bmp/win124-16-555-$size.bmp" -define bmp:subtype=RGB555 &&
  m "BMP:$bmp/win124-16-1555-$size.bmp" "${half[@]}" -define bmp:subtype=ARGB1555 &&
  m "BMP:$bmp/win124-16-4444-$size.bmp" "${half[@]}" -define bmp:subtype=ARGB4444 &&
  m "BMP:$bmp/win108-32-alpha-$size.bmp" "${half[@]}" -intent undefined &&
  m "BMP:$bmp/win124-32-alpha-$size.bmp" "${half[@]}" -intent perceptual &&
  m "BMP3:$bmp/win40-32-alpha-$size.bmp" "${half[@]}" -define bmp3:alpha=true || exit 1
done

# The expectations: corpus/file, outcome, argument, reason.
declare -A outcome argument
while read -r name what arg _; do
  case $name in ''|'#'*) continue ;; esac
  outcome[$name]=$what
  argument[$name]=$arg
done < "$expectations"

pass=0 fail=0
declare -A counts
note() { counts[$1]=$(( ${counts[$1]:-0} + 1 )); }
bad() { echo "FAIL $1: $2"; fail=$((fail + 1)); }

check() {
  local name=$1 file=$2 oracle=$3 what=${outcome[$1]:-equal} arg=${argument[$1]:-}
  local ref=$out/ref.pnm line status
  case $what in
    rejected)
      line=$("$dump" "$file"); status=$?
      if [ $status = 3 ]; then note rejected; pass=$((pass + 1))
      else bad "$name" "expected -3, got: $line"; fi
      return ;;
    unlike)
      line=$("$dump" "$file"); status=$?
      if [ $status = 0 ]; then note "decoded, not compared"; pass=$((pass + 1))
      else bad "$name" "expected to decode, got: $line"; fi
      return ;;
    equal|gamma|near|scaled) ;;
    *) bad "$name" "unknown outcome '$what' in the expectations"; return ;;
  esac
  local tolerance=0 extra=()
  [ "$what" = near ] && tolerance=$arg
  # Alpha is dropped without blending, as the engine does. ImageMagick takes a PNG with a gAMA chunk for another colour space and
  # would convert it to sRGB on output; the samples as stored are wanted.
  case $file in *.png) extra=(-set colorspace sRGB) ;; esac
  # libpng and ImageMagick each round their own gamma table.
  # "G,T" widens the tolerance to T.
  if [ "$what" = gamma ]; then
    tolerance=1
    [ "${arg#*,}" != "$arg" ] && tolerance=${arg#*,}
    extra+=(-gamma "${arg%%,*}")
  fi
  if [ "$what" = scaled ]; then
    # 16-bit samples to 8 by netpbm, rounded to nearest as png_set_scale_16
    # rounds them.
    pngtopnm "$file" 2>/dev/null | pamdepth 255 > "$ref" 2>/dev/null \
      || { bad "$name" "pngtopnm | pamdepth cannot read it"; return; }
  elif [ "$oracle" = djpeg ]; then
    djpeg -pnm "$file" > "$ref" 2>/dev/null || { bad "$name" "djpeg cannot read it"; return; }
  elif [ "$oracle" = heif-convert ]; then
    # pngtopnm drops alpha without blending, as the engine does.
    if ! heif-convert "$file" "$out/ref.png" >/dev/null 2>&1; then
      line=$("$dump" "$file"); status=$?
      if [ $status = 3 ]; then note "rejected by both"; pass=$((pass + 1))
      else bad "$name" "heif-convert cannot read it, but the chain gave: $line"; fi
      return
    fi
    pngtopnm "$out/ref.png" > "$ref" 2>/dev/null || { bad "$name" "pngtopnm failed"; return; }
  else
    "$magick" "$file[0]" "${extra[@]}" -alpha off -depth 8 "ppm:$ref" 2>/dev/null \
      || { bad "$name" "ImageMagick cannot read it"; return; }
  fi
  line=$("$dump" "$file" -r "$ref" -t "$tolerance"); status=$?
  if [ $status = 0 ]; then note "$what"; pass=$((pass + 1))
  else bad "$name" "$line"; fi
}

declare -A seen
while IFS= read -r f; do
  n=${f#"$corpora"/}
  seen[$n]=1
  case $f in
    *.jpg) check "$n" "$f" djpeg ;;
    *.heic) check "$n" "$f" heif-convert ;;
    *) check "$n" "$f" magick ;;
  esac
done < <(find "$corpora" -type f \( -name '*.png' -o -name '*.tif' -o -name '*.tiff' \
           -o -name '*.jpg' -o -name '*.bmp' -o -name '*.bmp24' -o -name '*.heic' \) \
         | LC_ALL=C sort)
for n in "${!outcome[@]}"; do
  [ -n "${seen[$n]:-}" ] || bad "$n" "named in the expectations but not in the corpus"
done

summary=
for k in equal gamma near scaled rejected "rejected by both" "decoded, not compared"; do
  summary+="${counts[$k]:-0} $k, "
done
echo "corpus: ${summary%, }"
echo "$pass passed, $fail failed"
[ "$fail" = 0 ]
