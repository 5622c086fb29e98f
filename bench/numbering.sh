#!/usr/bin/env bash
# What numbering targets costs: the command line on a folder whose sources
# all share one base name (each after the first takes " (2)", " (3)" and so
# on), against a folder of as many sources whose names all differ.
#   same      COUNT files "a.1" ... "a.COUNT", no image among them
#   distinct  COUNT files "a1" ... "aCOUNT"
#   jpeg-same, jpeg-distinct
#             the same with JPEGS copies of a 64 x 48 JPEG
# Each case runs once per program, with -j 2, into an empty output folder;
# the table shows the elapsed and the user CPU seconds. OTHER is a second
# dropshrink to time beside this one (an older build, say). Run by hand:
#   bench/numbering.sh [COUNT] [JPEGS] [OTHER]
set -euo pipefail
cd "$(dirname "$0")/.."
count=${1:-20000}
jpegs=${2:-10000}
other=${3:-}
root=$PWD
work=$root/bench/out/numbering

command -v cjpeg >/dev/null || { echo "cjpeg missing (scripts/setup.sh installs it)" >&2; exit 1; }
cmake -S . -B build/bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DDROPSHRINK_TESTS=OFF >/dev/null
cmake --build build/bench --target dropshrink >/dev/null
tools=("$root/build/bench/cli/dropshrink")
[ -z "$other" ] || tools+=("$(realpath "$other")")

rm -rf "$work"
mkdir -p "$work/same" "$work/distinct" "$work/jpeg-same" "$work/jpeg-distinct" "$work/tmp"
printf 'P6\n64 48\n255\n' | cat - <(head -c 9216 /dev/urandom) | cjpeg >"$work/sample.jpg"
(
  cd "$work"
  for i in $(seq "$count"); do
    : >"same/a.$i"
    : >"distinct/a$i"
  done
  for i in $(seq "$jpegs"); do
    cp sample.jpg "jpeg-same/a.$i"
    cp sample.jpg "jpeg-distinct/a$i"
  done
)

echo "load before: $(cut -d' ' -f1-3 /proc/loadavg)"
printf '| program | case | sources | elapsed s | user s |\n| --- | --- | --- | --- | --- |\n'
for tool in "${tools[@]}"; do
  for case in same distinct jpeg-same jpeg-distinct; do
    rm -rf "$work/out" && mkdir "$work/out"
    read -r elapsed user < <(TMPDIR=$work/tmp /usr/bin/time -f '%e %U' \
      "$tool" -j 2 -o "$work/out" "$work/$case" 2>&1 >/dev/null | tail -n 1)
    sources=$(find "$work/$case" -type f | wc -l)
    printf '| %s | %s | %d | %s | %s |\n' "$tool" "$case" "$sources" "$elapsed" "$user"
  done
done
echo "load after:  $(cut -d' ' -f1-3 /proc/loadavg)"
