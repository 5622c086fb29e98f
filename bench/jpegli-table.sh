#!/usr/bin/env bash
# Writes convert/encode/jpegli_quality_table.h, the program's own copy of
# bench/jpegli-quality.tsv (-q to jpegli's distance, baseline and
# progressive), which bench/calibrate-jpegli.sh makes and then runs this
# for. The engine's tests check that the two agree.
#   bench/jpegli-table.sh
set -euo pipefail
cd "$(dirname "$0")/.."
table=bench/jpegli-quality.tsv
out=convert/encode/jpegli_quality_table.h
{
  cat <<'HEAD'
// -q (1 to 100) to jpegli's distance, for baseline and progressive files:
// the calibration of bench/calibrate-jpegli.sh, copied from
// bench/jpegli-quality.tsv by bench/jpegli-table.sh (run it again after a
// new calibration; the engine's tests fail while the two differ).
#pragma once

namespace dropshrink {

struct CalibratedDistance {
  float baseline;
  float progressive;
};

// Indexed by quality - 1.
constexpr CalibratedDistance kJpegliDistances[100] = {
HEAD
  awk '!/^#/ && NF == 3 {
    if ($1 != ++n) { print "quality " $1 " out of order" > "/dev/stderr"; exit 1 }
    printf "    {%sf, %sf},  // %d\n", $2, $3, $1
  } END { if (n != 100) { print n " qualities, not 100" > "/dev/stderr"; exit 1 } }' "$table"
  cat <<'TAIL'
};

}  // namespace dropshrink
TAIL
} > "$out.tmp"
mv "$out.tmp" "$out"
echo "wrote $out" >&2
