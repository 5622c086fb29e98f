#!/usr/bin/env bash
# Builds libjxl's ssimulacra2 and butteraugli_main natively, from the same
# sources as jpegli (scripts/build-jpegli.sh --tree; its patch touches
# jpegli's Huffman coding alone, which the tools do not use), into a cached prefix
# outside the clone, and prints that prefix (its bin/ holds the two tools)
# as the last line on stdout. Debian 12's libjxl-devtools has no
# SSIMULACRA2, and its Butteraugli is an older libjxl's.
#
# The prefix (jxl-metrics-KEY) is named after the sources, the compiler,
# the libraries the tools link and this script.
set -euo pipefail

REVISION=1
# The libraries the tools read pictures and colour profiles with.
KEY_PKGS=(cmake libbrotli-dev liblcms2-dev libpng-dev libjpeg62-turbo-dev)
HOST_PKGS=("${KEY_PKGS[@]}" g++ ninja-build pkg-config)
JOBS=2

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cache=${DROPSHRINK_CACHE:-/var/cache/dropshrink}

exec 3>&1 1>&2
log() { printf '[metrics] %s\n' "$*" >&2; }
die() { log "error: $*"; exit 1; }

missing=$(for p in "${HOST_PKGS[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || echo "$p"
  done)
if [ -n "$missing" ]; then
  [ "$(id -u)" = 0 ] || die "missing packages (install them as root):" $missing
  log "installing:" $missing
  # shellcheck disable=SC2086
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends $missing >/dev/null
fi

compiler=$(dpkg -S "$(readlink -f "$(command -v g++)")" 2>/dev/null | cut -d: -f1)
# The sources, not how jpegli is built from them.
inputs=$("$root/scripts/build-jpegli.sh" --inputs | grep -E '^jpegli-(source|highway|libjpeg-headers)='
  dpkg-query -W -f='${Package}=${Version}\n' "${KEY_PKGS[@]}" "$compiler"
  echo "metrics-script=$(sha256sum < "${BASH_SOURCE[0]}" | cut -c1-16)")
key=r$REVISION-$(printf '%s\n' "$inputs" | sha256sum | cut -c1-12)
final=$cache/jxl-metrics-$key
if [ -x "$final/bin/ssimulacra2" ]; then
  echo "$final" >&3
  exit 0
fi

mkdir -p "$cache"
exec 9>"$cache/.jxl-metrics.lock"
if ! flock -n 9; then
  log "waiting for another build of the metric tools to finish"
  flock 9
fi
if [ -x "$final/bin/ssimulacra2" ]; then
  echo "$final" >&3
  exit 0
fi
rm -rf "$cache"/.jxl-metrics-build.*
work=$(mktemp -d "$cache/.jxl-metrics-build.XXXXXX")
trap 'rm -rf "$work"' EXIT
start=$SECONDS
log "building $final (about 10 minutes on two cores)"
"$root/scripts/build-jpegli.sh" --tree "$work/src" >/dev/null
# Everything the two tools do not need is off; the colour profiles go
# through the system's Little CMS, the pictures through its libpng and
# libjpeg.
if ! { cmake -S "$work/src" -B "$work/build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
      -DBUILD_TESTING=OFF -DBUILD_SHARED_LIBS=OFF \
      -DJPEGXL_ENABLE_TOOLS=ON -DJPEGXL_ENABLE_DEVTOOLS=ON \
      -DJPEGXL_ENABLE_BENCHMARK=OFF -DJPEGXL_ENABLE_EXAMPLES=OFF \
      -DJPEGXL_ENABLE_JNI=OFF -DJPEGXL_ENABLE_SJPEG=OFF -DJPEGXL_ENABLE_OPENEXR=OFF \
      -DJPEGXL_ENABLE_SKCMS=OFF -DJPEGXL_FORCE_SYSTEM_LCMS2=ON \
      -DJPEGXL_FORCE_SYSTEM_BROTLI=ON -DJPEGXL_ENABLE_MANPAGES=OFF \
      -DJPEGXL_ENABLE_DOXYGEN=OFF -DJPEGXL_ENABLE_PLUGINS=OFF \
      -DJPEGXL_ENABLE_TCMALLOC=OFF -DJPEGXL_ENABLE_VIEWERS=OFF \
    && cmake --build "$work/build" -j "$JOBS" --target ssimulacra2 butteraugli_main; } \
    > "$work/build.log" 2>&1; then
  tail -n 40 "$work/build.log" >&2
  die "the metric tools did not build"
fi
mkdir -p "$work/stage/bin"
cp "$work/build/tools/ssimulacra2" "$work/build/tools/butteraugli_main" "$work/stage/bin/"
printf '%s\n' "$inputs" > "$work/stage/MANIFEST"
mv -T "$work/stage" "$final"
log "done in $((SECONDS - start)) s"
echo "$final" >&3
