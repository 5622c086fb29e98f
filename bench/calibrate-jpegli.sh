#!/usr/bin/env bash
# Calibrates DropShrink's -q (1..100) to jpegli's distance, for baseline and
# progressive output, on the photo set of bench/photos.sh, and writes the
# table to bench/jpegli-quality.tsv (committed): at each measured q, the
# largest distance (the fewest bytes) whose outputs still look like today's
# (`cjpeg -quality q -optimize`): the set's mean SSIMULACRA2 at most 0.3
# below today's and no photo more than 3 below its own. The distance is
# bisected to 0.005. Run by hand:
#   bench/calibrate-jpegli.sh [QUALITIES]   (default 50,55,...,95)
#   bench/calibrate-jpegli.sh --choices [Q] (default 75) prints what the
#     choices of the calibration rest on: jpegli_set_distance against the
#     best jpegli_set_quality, and adaptive quantisation on against off
#     (off gives the fewer bytes, so the table is made with it off)
# Measurements are kept in bench/out/jpegli/scores.json; a second run only
# measures what changed. The program's own copy of the table
# (convert/encode/jpegli_quality_table.h) is written from it at the end.
set -euo pipefail
cd "$(dirname "$0")/.."
. bench/jpegli-env.sh
run=(python3 bench/jpegli_bench.py --photos "$photos" --work bench/out/jpegli
  --tools "$tools" --metrics "$metrics" --jobs "${JOBS:-2}")
if [ "${1:-}" = --choices ]; then
  "${run[@]}" choices --quality "${2:-75}" --modes "${MODES:-baseline,progressive}"
  exit 0
fi
"${run[@]}" calibrate --adaptive off --table bench/jpegli-quality.tsv \
  --qualities "${1:-50,55,60,65,70,75,80,85,90,95}"
bench/jpegli-table.sh
