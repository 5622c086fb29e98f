#!/usr/bin/env bash
# Lays out the calibration and benchmark photo set: 16 real photographs
# from Debian packages, 12 JPEG and 4 PNG originals, 0.2 to 4.1 megapixels,
# among them JPEGs saved at quality 70 to 75 (BytheWater, EveningGlow,
# Path, FreshFlower) and two small ones of about 500 pixels (grace_hopper,
# tulips), which are where a new encoder most easily falls short. The
# packages are fetched with `apt-get download` and unpacked, not installed,
# into a cached folder outside the clone; the folder is printed as the last
# line on stdout, with the files named NN-name.jpg or .png. `photos.sh
# --large` prints instead a 12.3-megapixel PPM made of three of them
# stacked (2560 x 4800), for timing an encoder on a camera-sized picture.
set -euo pipefail
cache=${DROPSHRINK_CACHE:-/var/cache/dropshrink}

# PACKAGE PATH NAME
PHOTOS='
plasma-workspace-wallpapers usr/share/wallpapers/BytheWater/contents/images/2560x1600.jpg bythewater.jpg
plasma-workspace-wallpapers usr/share/wallpapers/EveningGlow/contents/images/2560x1600.jpg eveningglow.jpg
plasma-workspace-wallpapers usr/share/wallpapers/Path/contents/images/2560x1600.jpg path.jpg
plasma-workspace-wallpapers usr/share/wallpapers/FallenLeaf/contents/images/2560x1600.jpg fallenleaf.jpg
plasma-workspace-wallpapers usr/share/wallpapers/ColorfulCups/contents/images/2560x1600.jpg colorfulcups.jpg
plasma-workspace-wallpapers usr/share/wallpapers/ColdRipple/contents/images/2560x1600.jpg coldripple.jpg
mate-backgrounds usr/share/backgrounds/mate/nature/FreshFlower.jpg freshflower.jpg
mate-backgrounds usr/share/backgrounds/mate/nature/LadyBird.jpg ladybird.jpg
mate-backgrounds usr/share/backgrounds/mate/nature/Storm.jpg storm.jpg
mate-backgrounds usr/share/backgrounds/mate/nature/GreenMeadow.jpg greenmeadow.jpg
python-matplotlib-data usr/share/matplotlib/mpl-data/sample_data/grace_hopper.jpg grace_hopper.jpg
python3-skimage usr/lib/python3/dist-packages/skimage/data/rocket.jpg rocket.jpg
libjxl-testdata usr/share/libjxl-testdata/jxl/flower/flower.png flower.png
libjxl-testdata usr/share/libjxl-testdata/external/wesaturate/500px/tmshre_riaphotographs_srgb8.png tulips.png
python3-skimage usr/lib/python3/dist-packages/skimage/data/coffee.png coffee.png
python3-skimage usr/lib/python3/dist-packages/skimage/data/astronaut.png astronaut.png
'

exec 3>&1 1>&2
log() { printf '[photos] %s\n' "$*" >&2; }
die() { log "error: $*"; exit 1; }

packages=$(awk 'NF { print $1 }' <<< "$PHOTOS" | sort -u)
# The versions apt would download: a new one gives a new folder.
# shellcheck disable=SC2086
versions=$(apt-cache policy $packages | awk '/^[^ ]/ { p = $1 } /Candidate:/ { print p $2 }')
[ "$(wc -l <<< "$versions")" = "$(wc -w <<< "$packages")" ] && ! grep -q '(none)' <<< "$versions" \
  || die "apt knows not every package of the photo set: $versions (run apt-get update)"
key=$( { printf '%s\n' "$versions"; printf '%s\n' "$PHOTOS"; } | sha256sum | cut -c1-12)
dir=$cache/photos-$key

if [ ! -f "$dir/.complete" ]; then
  mkdir -p "$cache"
  exec 9>"$cache/.photos.lock"
  flock 9
fi
if [ ! -f "$dir/.complete" ]; then
  work=$(mktemp -d "$cache/.photos-build.XXXXXX")
  trap 'rm -rf "$work"' EXIT
  log "downloading:" $packages
  # shellcheck disable=SC2086
  (cd "$work" && apt-get download $packages >/dev/null 2>&1) || die "apt-get download failed"
  mkdir -p "$work/out"
  n=0
  while read -r pkg path name; do
    [ -n "$pkg" ] || continue
    n=$((n + 1))
    deb=$(ls "$work/${pkg}"_*.deb)
    dpkg-deb --fsys-tarfile "$deb" | tar -xO "./$path" > "$work/out/$(printf '%02d' "$n")-$name"
    [ -s "$work/out/$(printf '%02d' "$n")-$name" ] || die "$path is not in $pkg"
  done <<< "$PHOTOS"
  printf '%s\n' "$versions" > "$work/out/VERSIONS"
  touch "$work/out/.complete"
  rm -rf "$dir"
  mv -T "$work/out" "$dir"
fi

if [ "${1:-}" = --large ]; then
  large=$dir/large-12mp.ppm
  if [ ! -s "$large" ]; then
    pnmcat -tb <(djpeg -rgb "$dir"/01-bythewater.jpg) <(djpeg -rgb "$dir"/03-path.jpg) \
      <(djpeg -rgb "$dir"/04-fallenleaf.jpg) > "$large.$$"
    mv -f "$large.$$" "$large"
  fi
  echo "$large" >&3
  exit 0
fi
echo "$dir" >&3
