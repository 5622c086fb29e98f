#!/usr/bin/env bash
# The program's time and memory with each encoder, on one 12-megapixel photo
# (bench/make-images.sh's photo12a.jpg, saved at quality 92, so it is
# decoded and re-encoded): the default (jpegli) against
# --encoder libjpeg-turbo in one hyperfine run, with --progressive, a size
# to fit (--max-size 1M) and the lossless path (the same photo saved at
# quality 70) beside them; then the peak resident memory of one conversion
# of each (/usr/bin/time). It prints the ratios against their limits: the
# default's wall time at most 1.3 times libjpeg-turbo's, its peak no higher
# than libjpeg-turbo's (today's conversion).
#   bench/encoders.sh [RUNS]   (default 10)
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-10}
root=$PWD
images=$root/bench/out/images
work=$root/bench/out/encoders
command -v hyperfine >/dev/null || apt-get install -y -qq hyperfine >/dev/null

cmake -S . -B build/bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DDROPSHRINK_TESTS=OFF >/dev/null
cmake --build build/bench --target dropshrink >/dev/null
bench/make-images.sh "$images"
ds=$root/build/bench/cli/dropshrink
photo=$images/photo12a.jpg
rm -rf "$work"
mkdir -p "$work/out"
small=$work/photo12a-q70.jpg
djpeg -rgb "$photo" | cjpeg -quality 70 -optimize >"$small"

names=(default libjpeg-turbo progressive max-size lossless)
commands=(
  "$ds -o $work/out $photo"
  "$ds --encoder libjpeg-turbo -o $work/out $photo"
  "$ds --progressive -o $work/out $photo"
  "$ds --max-size 1M -o $work/out $photo"
  "$ds -o $work/out $small"
)
args=()
for i in "${!names[@]}"; do args+=(-n "${names[$i]}" "${commands[$i]}"); done
hyperfine -N -w 2 -r "$runs" --export-json "$work/times.json" "${args[@]}" >/dev/null 2>&1

peak() { /usr/bin/time -f '%M' "$@" 2>&1 >/dev/null | tail -n 1; }
peaks=()
for command in "${commands[@]}"; do
  read -ra argv <<<"$command"
  peaks+=("$(peak "${argv[@]}")")
done

python3 - "$work/times.json" "$runs" "${peaks[*]}" "${names[*]}" <<'PY'
import json, sys
path, runs, peaks, names = sys.argv[1], sys.argv[2], sys.argv[3].split(), sys.argv[4].split()
t = {r["command"]: r for r in json.load(open(path))["results"]}
m = dict(zip(names, (int(p) for p in peaks)))
base_t, base_m = t["libjpeg-turbo"]["median"], m["libjpeg-turbo"]
print("one 12-megapixel photo (4000 x 3000, quality 92), medians of %s runs:" % runs)
print("| dropshrink | wall time | / libjpeg-turbo | peak memory | / libjpeg-turbo |")
print("| --- | --- | --- | --- | --- |")
labels = {"default": "default (jpegli)", "libjpeg-turbo": "--encoder libjpeg-turbo",
          "progressive": "--progressive", "max-size": "--max-size 1M",
          "lossless": "the photo at q70: lossless"}
for name in names:
    print("| %s | %.3f s +- %.3f | %.2f | %.1f MB | %.2f |"
          % (labels[name], t[name]["median"], t[name]["stddev"] or 0, t[name]["median"] / base_t,
             m[name] / 1024, m[name] / base_m))
ratio_t = t["default"]["median"] / base_t
ratio_m = m["default"] / base_m
print("\ndefault against libjpeg-turbo: time %.2f (limit 1.30) %s; peak memory %.2f "
      "(limit 1.00) %s"
      % (ratio_t, "met" if ratio_t <= 1.3 else "NOT met",
         ratio_m, "met" if ratio_m <= 1.0 else "NOT met"))
sys.exit(0 if ratio_t <= 1.3 and ratio_m <= 1.0 else 1)
PY
