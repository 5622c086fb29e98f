#!/usr/bin/env bash
# Times dropshrink, in one run, against peers that use every core:
#   - a batch of 24 photo-like JPEGs of 12 to 16 megapixels in one folder,
#     against `xargs -P<cores>` of `djpeg | cjpeg -quality 75 -optimize`,
#     `xargs -P<cores>` of `vips copy` (the same JPEG settings: Q=75,
#     optimize_coding) and ImageMagick's `mogrify -quality 75`;
#   - one 12 MP JPEG against `djpeg | cjpeg -quality 75 -optimize`;
#   - one 12 MP PNG against `vips copy`;
# and prints each job's ratio to its reference with the limit it must meet:
# the batch at most 0.90 times the fastest peer's wall time, one JPEG at
# most 0.85 times djpeg | cjpeg, one PNG at most 0.85 times vips copy.
# Medians of RUNS runs after one warm-up (hyperfine). Run by hand, on a
# machine as quiet as can be had; the load before and after is printed.
#   bench/parallel.sh [RUNS]      (default 3)
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-3}
root=$PWD
data=$root/bench/out/images
batch=$data/batch
work=$root/bench/out/parallel

need() { command -v "$1" >/dev/null || apt-get install -y -qq "$2" >/dev/null; }
need hyperfine hyperfine
need cjpeg libjpeg-turbo-progs
need vips libvips-tools
need mogrify imagemagick
# A build of its own, optimised, so the test builds are left as they are.
cmake -S . -B build/bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DDROPSHRINK_TESTS=OFF >/dev/null
cmake --build build/bench --target dropshrink >/dev/null
bench/make-images.sh "$data"
bench/make-images.sh "$batch" batch
ds=$root/build/bench/cli/dropshrink
cores=$(nproc)

rm -rf "$work"
mkdir -p "$work"/{ours,pipe,vips,magick,single}
# One source of the batch each, as xargs hands them over.
cat >"$work/pipe-one.sh" <<'EOF'
djpeg "$1" | cjpeg -quality 75 -optimize > "$2/${1##*/}"
EOF
cat >"$work/vips-one.sh" <<'EOF'
vips copy "$1" "$2/${1##*/}[Q=75,optimize_coding]"
EOF
each() { echo "find '$batch' -name '*.jpg' -print0 | xargs -0 -P$cores -I{} sh '$1' {} '$2'"; }

load_before=$(cut -d' ' -f1-3 /proc/loadavg)
hyperfine -w 1 -r "$runs" --export-json "$work/batch.json" \
  -n ours "$ds -o '$work/ours' '$batch'" \
  -n pipe "$(each "$work/pipe-one.sh" "$work/pipe")" \
  -n vips "$(each "$work/vips-one.sh" "$work/vips")" \
  -n mogrify "mogrify -path '$work/magick' -quality 75 '$batch'/*.jpg" >/dev/null 2>&1
hyperfine -w 1 -r "$runs" --export-json "$work/single.json" \
  -n ours-jpeg "$ds -o '$work/single' '$data/photo12a.jpg'" \
  -n pipe-jpeg "djpeg '$data/photo12a.jpg' | cjpeg -quality 75 -optimize > '$work/single/pipe.jpg'" \
  -n ours-png "$ds -o '$work/single' '$data/photo12a.png'" \
  -n vips-png "vips copy '$data/photo12a.png' '$work/single/vips.jpg[Q=75,optimize_coding]'" \
  >/dev/null 2>&1
load_after=$(cut -d' ' -f1-3 /proc/loadavg)

python3 - "$work" "$cores" "$runs" "$load_before" "$load_after" <<'EOF'
import json, sys
work, cores, runs, before, after = sys.argv[1:]
t = {}
for name in ("batch", "single"):
    for r in json.load(open(f"{work}/{name}.json"))["results"]:
        t[r["command"]] = r["median"]
peers = {"pipe": f"djpeg \\| cjpeg, xargs -P{cores}", "vips": f"vips copy, xargs -P{cores}",
         "mogrify": "mogrify"}
fastest = min(peers, key=lambda p: t[p])
def verdict(ratio, limit): return "yes" if ratio <= limit else "no"
r = t["ours"] / t[fastest]
print(f"cores {cores}, medians of {runs} runs, load average before {before}, after {after}\n")
print("| job | dropshrink | peer | peer time | ours / peer | limit | met |")
print("| --- | --- | --- | --- | --- | --- | --- |")
print(f"| 24 JPEGs of 12-16 MP | {t['ours']:.2f} s | | | | | |")
for p in peers:
    print(f"| | | {peers[p]} | {t[p]:.2f} s | {t['ours'] / t[p]:.2f} | | |")
print(f"| | | fastest: {peers[fastest]} | {t[fastest]:.2f} s | {r:.2f} | <= 0.90 | {verdict(r, 0.90)} |")
r = t["ours-jpeg"] / t["pipe-jpeg"]
print(f"| one 12 MP JPEG | {t['ours-jpeg']:.3f} s | djpeg \\| cjpeg | {t['pipe-jpeg']:.3f} s | {r:.2f} | <= 0.85 | {verdict(r, 0.85)} |")
r = t["ours-png"] / t["vips-png"]
print(f"| one 12 MP PNG | {t['ours-png']:.3f} s | vips copy | {t['vips-png']:.3f} s | {r:.2f} | <= 0.85 | {verdict(r, 0.85)} |")
EOF
