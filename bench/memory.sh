#!/usr/bin/env bash
# Peak resident memory of dropshrink on the benchmark's batch of 24 photos
# of 12 to 16 megapixels (bench/make-images.sh): each photo converted alone
# (one conversion's peak: the largest of them), then the whole batch with
# -j 1, 2, 4 and 8, each against its limit, N x one conversion's peak
# + 10 MB. The pixel files are memory-mapped, so their pages count too.
#   bench/memory.sh
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
batch=$root/bench/out/images/batch
work=$root/bench/out/memory

cmake -S . -B build/bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DDROPSHRINK_TESTS=OFF >/dev/null
cmake --build build/bench --target dropshrink >/dev/null
bench/make-images.sh "$batch" batch
ds=$root/build/bench/cli/dropshrink
rm -rf "$work"
mkdir -p "$work"

# Peak resident set in kB of one run.
peak() { /usr/bin/time -f '%M' "$@" 2>&1 >/dev/null | tail -n 1; }
mb() { awk -v kb="$1" 'BEGIN { printf "%.1f MB", kb / 1024 }'; }

single=0
largest=
for source in "$batch"/*.jpg; do
  kb=$(peak "$ds" -o "$work" "$source")
  if [ "$kb" -gt "$single" ]; then single=$kb largest=${source##*/}; fi
done
printf 'one conversion: %s (the largest peak, %s)\n\n' "$(mb "$single")" "$largest"
printf '| -j | peak | limit (N x one + 10 MB) | within |\n| --- | --- | --- | --- |\n'
status=0
for jobs in 1 2 4 8; do
  kb=$(peak "$ds" -j "$jobs" -o "$work" "$batch")
  limit=$((jobs * single + 10 * 1024))
  within=yes
  [ "$kb" -le "$limit" ] || { within=no; status=1; }
  printf '| %d | %s | %s | %s |\n' "$jobs" "$(mb "$kb")" "$(mb "$limit")" "$within"
done
exit $status
