#!/usr/bin/env bash
# Times dropshrink on a 12-megapixel HEIC and WebP, in one run, against the
# formats' own decoders followed by cjpeg, and prints each ratio with its
# limit (at most 1.10 times the peer):
#   - HEIC: `heif-convert` to PNG, then `pngtopnm | cjpeg -quality 75
#     -optimize`; and, as the stricter peer the ratio is taken against,
#     `heif-convert -q 75` straight to JPEG (libheif's decoder and libjpeg's
#     encoder in one process, without the PNG in between);
#   - WebP (lossy and lossless): `dwebp -ppm -o - | cjpeg -quality 75 -optimize`.
# Medians of RUNS runs after one warm-up (hyperfine). Run by hand, on a
# machine as quiet as can be had; the load before and after is printed.
#   bench/formats.sh [RUNS]      (default 5)
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-5}
root=$PWD
data=$root/bench/out/images
work=$root/bench/out/formats

need() { command -v "$1" >/dev/null || apt-get install -y -qq "$2" >/dev/null; }
need hyperfine hyperfine
need cjpeg libjpeg-turbo-progs
need pngtopnm netpbm
need dwebp webp
need heif-convert libheif-examples
need heif-enc libheif-examples
cmake -S . -B build/bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DDROPSHRINK_TESTS=OFF >/dev/null
cmake --build build/bench --target dropshrink >/dev/null
bench/make-images.sh "$data"
ds=$root/build/bench/cli/dropshrink

rm -rf "$work"
mkdir -p "$work/out"
# A phone's HEIC is about quality 50 at 12 MP; WebP from the web about 80.
heif-enc -q 50 "$data/photo12a.png" -o "$work/photo.heic" >/dev/null
cwebp -quiet -q 80 "$data/photo12a.png" -o "$work/lossy.webp"
cwebp -quiet -lossless -z 3 "$data/photo12a.png" -o "$work/lossless.webp"

load_before=$(cut -d' ' -f1-3 /proc/loadavg)
hyperfine -w 1 -r "$runs" --export-json "$work/times.json" \
  -n ours-heic "$ds -o '$work/out' '$work/photo.heic'" \
  -n heif-convert-jpeg "heif-convert -q 75 '$work/photo.heic' '$work/out/hc.jpg'" \
  -n heif-convert-cjpeg "heif-convert '$work/photo.heic' '$work/out/hc.png' && pngtopnm '$work/out/hc.png' | cjpeg -quality 75 -optimize > '$work/out/hc2.jpg'" \
  -n ours-lossy "$ds -o '$work/out' '$work/lossy.webp'" \
  -n dwebp-lossy "dwebp -quiet -ppm '$work/lossy.webp' -o - | cjpeg -quality 75 -optimize > '$work/out/dl.jpg'" \
  -n ours-lossless "$ds -o '$work/out' '$work/lossless.webp'" \
  -n dwebp-lossless "dwebp -quiet -ppm '$work/lossless.webp' -o - | cjpeg -quality 75 -optimize > '$work/out/dll.jpg'" \
  >/dev/null 2>&1
load_after=$(cut -d' ' -f1-3 /proc/loadavg)

python3 - "$work" "$runs" "$load_before" "$load_after" <<'PY'
import json, sys
work, runs, before, after = sys.argv[1:]
t = {r["command"]: r["median"] for r in json.load(open(f"{work}/times.json"))["results"]}
print(f"medians of {runs} runs, load average before {before}, after {after}\n")
print("| source | dropshrink | peer | peer time | ours / peer | limit | met |")
print("| --- | --- | --- | --- | --- | --- | --- |")
def row(label, ours, peer, name, limit=None):
    r = t[ours] / t[peer]
    met = "" if limit is None else ("yes" if r <= limit else "no")
    lim = "" if limit is None else f"<= {limit:.2f}"
    print(f"| {label} | {t[ours]:.3f} s | {name} | {t[peer]:.3f} s | {r:.2f} | {lim} | {met} |")
row("12 MP HEIC", "ours-heic", "heif-convert-cjpeg", "heif-convert, pngtopnm \\| cjpeg")
row("12 MP HEIC", "ours-heic", "heif-convert-jpeg", "heif-convert -q 75 to JPEG", 1.10)
row("12 MP WebP, lossy", "ours-lossy", "dwebp-lossy", "dwebp \\| cjpeg", 1.10)
row("12 MP WebP, lossless", "ours-lossless", "dwebp-lossless", "dwebp \\| cjpeg", 1.10)
PY
