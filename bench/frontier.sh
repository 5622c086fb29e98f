#!/usr/bin/env bash
# Compares encoders on the photo set of bench/photos.sh (16 real photographs
# from Debian packages), each scored against the pixels it was given with
# SSIMULACRA2 and Butteraugli (libjxl's tools, bench/build-metrics.sh):
#   - today's output, `cjpeg -quality 75 -optimize` of the decoded pixels;
#   - jpegli baseline and progressive (4:2:0, optimal Huffman tables, JFIF,
#     no adaptive quantisation) at the distances bench/jpegli-quality.tsv
#     gives for q = 75;
#   - mozjpeg through npm's sharp (installed into the cache, outside the
#     clone), at one quality for the whole set: the lowest that meets
#     today's look by the same rule as jpegli's calibration.
# It prints per photo and in total the bytes and scores, the totals as
# ratios against today's with their limits and a verdict (default at most
# 0.75 of today's bytes; progressive at most 0.72, goal 0.70; look: mean
# SSIMULACRA2 at most 0.3 below today's, no photo more than 3 below its
# own), then the encode time and peak memory of jpegli against cjpeg on a
# 12-megapixel photo (the encoders alone, each reading the same PPM).
# Between the two, the program itself: dropshrink on each photo's own file
# by default, with --progressive and with --encoder libjpeg-turbo (today's
# output), as a user runs it (the JPEGs at or below quality 75 written
# losslessly), each output scored against the pixels the program encodes
# (tests/tools/decode_dump -w: upright and in sRGB), with the totals against
# libjpeg-turbo's and the same limits. The program's own time and memory:
# bench/encoders.sh.
# Run by hand:
#   bench/frontier.sh [RUNS]     (RUNS for the timing, default 5)
#   NO_SHARP=1 bench/frontier.sh (without mozjpeg)
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-5}
. bench/jpegli-env.sh
command -v hyperfine >/dev/null || apt-get install -y -qq hyperfine >/dev/null

sharp=()
if [ -z "${NO_SHARP:-}" ]; then
  command -v npm >/dev/null || apt-get install -y -qq npm >/dev/null
  version=0.35.6
  modules=${DROPSHRINK_CACHE:-/var/cache/dropshrink}/node-sharp-$version
  if [ ! -d "$modules/node_modules/sharp" ]; then
    mkdir -p "$modules"
    (cd "$modules" && npm install --no-audit --no-fund --no-save "sharp@$version" >/dev/null)
  fi
  export NODE_PATH=$modules/node_modules
  sharp=(--sharp "$PWD/bench/sharp-encode.js")
fi

python3 bench/jpegli_bench.py --photos "$photos" --work bench/out/jpegli --tools "$tools" \
  --metrics "$metrics" --jobs "${JOBS:-2}" frontier --quality 75 --adaptive off \
  --table bench/jpegli-quality.tsv "${sharp[@]}"

# The program itself, built as a user gets it.
cmake -S . -B build/bench-frontier -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build/bench-frontier --target dropshrink decode_dump >/dev/null
python3 bench/jpegli_bench.py --photos "$photos" --work bench/out/jpegli --tools "$tools" \
  --metrics "$metrics" --jobs "${JOBS:-2}" program \
  --program "$PWD/build/bench-frontier/cli/dropshrink" \
  --dump "$PWD/build/bench-frontier/tests/corpus/decode_dump"

# The encoders alone on one 12-megapixel photo.
large=$(bench/photos.sh --large | tail -n 1)
out=bench/out/jpegli/timing
mkdir -p "$out"
read -r base prog < <(awk '$1 == 75 { print $2, $3 }' bench/jpegli-quality.tsv)
hyperfine -N -w 1 -r "$runs" --export-json "$out/times.json" \
  -n cjpeg "sh -c 'cjpeg -quality 75 -optimize $large > $out/cjpeg.jpg'" \
  -n baseline "$tools/jpegli-encode --no-adaptive --distance $base $large $out/baseline.jpg" \
  -n progressive "$tools/jpegli-encode --no-adaptive --progressive --distance $prog $large $out/progressive.jpg" \
  >/dev/null 2>&1
peak() { /usr/bin/time -f '%M' "$@" 2>&1 >/dev/null | tail -n 1; }
m_cjpeg=$(peak sh -c "cjpeg -quality 75 -optimize $large > $out/cjpeg.jpg")
m_base=$(peak "$tools/jpegli-encode" --no-adaptive --distance "$base" "$large" "$out/baseline.jpg")
m_prog=$(peak "$tools/jpegli-encode" --no-adaptive --progressive --distance "$prog" "$large" "$out/progressive.jpg")
python3 - "$out/times.json" "$runs" "$m_cjpeg" "$m_base" "$m_prog" <<'PY'
import json, sys
path, runs, mc, mb, mp = sys.argv[1:]
t = {r["command"]: r["median"] for r in json.load(open(path))["results"]}
print("\nencoding one 12.3-megapixel photo (PPM in, JPEG out), medians of %s runs:" % runs)
print("| encoder | wall time | / cjpeg | peak memory | / cjpeg |")
print("| --- | --- | --- | --- | --- |")
for name, mem in (("cjpeg", mc), ("baseline", mb), ("progressive", mp)):
    label = "cjpeg -quality 75 -optimize" if name == "cjpeg" else "jpegli " + name
    print("| %s | %.3f s | %.2f | %.0f MB | %.2f |" % (label, t[name], t[name] / t["cjpeg"],
          int(mem) / 1024, int(mem) / int(mc)))
PY
