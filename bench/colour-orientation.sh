#!/usr/bin/env bash
# What turning pictures upright and converting their colours costs, timed in
# one hyperfine run on a 12-megapixel photo (bench/make-images.sh):
#   today      the program as it was before (BASE, default main), on the
#              photo with no orientation tag and no profile
#   plain      this program on the same photo
#   turned     the photo tagged with orientation 6 (exiftool)
#   adobe      the photo with colord's Adobe RGB (1998) profile (cjpeg -icc)
# and prints plain/today, turned/plain and adobe/plain, in wall time and in
# CPU time (user + system). An upright picture is encoded while it is
# decoded, on two cores; a turned one cannot be (its first output row needs
# every decoded row), so on a machine with two cores or more the wall-time
# ratio of the turn holds that overlap as well, and the CPU-time ratio is
# what the turn itself costs. BASE is built from a
# git worktree in /tmp, outside the clone. Run by hand, on a quiet machine:
#   bench/colour-orientation.sh [RUNS] [BASE]
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-10}
base=${2:-main}
root=$PWD
data=$root/bench/out/images
work=$root/bench/out/colour
base_tree=/tmp/dropshrink-bench-base

for tool in hyperfine cjpeg exiftool; do
  command -v "$tool" >/dev/null || { echo "$tool missing (scripts/setup.sh installs it)" >&2; exit 1; }
done
# Both programs built alike, in Release, apart from the test build.
cmake -S . -B build/bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DDROPSHRINK_TESTS=OFF >/dev/null
cmake --build build/bench --target dropshrink >/dev/null
commit=$(git rev-parse "$(git merge-base HEAD "$base")")
if [ "$(git -C "$base_tree" rev-parse HEAD 2>/dev/null)" != "$commit" ]; then
  git worktree remove --force "$base_tree" 2>/dev/null || rm -rf "$base_tree"
  git worktree add --detach "$base_tree" "$commit" >/dev/null 2>&1
fi
cmake -S "$base_tree" -B "$base_tree/build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DDROPSHRINK_TESTS=OFF >/dev/null
cmake --build "$base_tree/build" --target dropshrink >/dev/null

bench/make-images.sh "$data"
mkdir -p "$work"
photo=$data/photo12a.jpg
cp "$photo" "$work/plain.jpg"
cp "$photo" "$work/turned.jpg"
exiftool -q -q -overwrite_original -Orientation#=6 "$work/turned.jpg"
djpeg -rgb "$photo" | cjpeg -quality 92 -icc /usr/share/color/icc/colord/AdobeRGB1998.icc \
  > "$work/adobe.jpg"
mkdir -p "$work/out-today" "$work/out"

today=$base_tree/build/cli/dropshrink
ours=$root/build/bench/cli/dropshrink
echo "load before: $(cut -d' ' -f1-3 /proc/loadavg)"
hyperfine -N -w 2 -r "$runs" --export-json "$work/times.json" \
  -n today "$today -o $work/out-today $work/plain.jpg" \
  -n plain "$ours -o $work/out $work/plain.jpg" \
  -n turned "$ours -o $work/out $work/turned.jpg" \
  -n adobe "$ours -o $work/out $work/adobe.jpg" >/dev/null
echo "load after:  $(cut -d' ' -f1-3 /proc/loadavg)"
# Without a tag or a profile the bytes are today's.
cmp -s "$work/out-today/plain_压缩.jpg" "$work/out/plain_压缩.jpg" \
  || { echo "plain output differs from today's" >&2; exit 1; }
python3 - "$work/times.json" <<'PY'
import json, sys
r = {x['command']: x for x in json.load(open(sys.argv[1]))['results']}
m = {k: v['median'] for k, v in r.items()}
for k in ('today', 'plain', 'turned', 'adobe'):
    print('%-7s median %7.1f ms  (min %7.1f, stddev %5.1f)' %
          (k, m[k] * 1000, r[k]['min'] * 1000, r[k]['stddev'] * 1000))
cpu = {k: v['user'] + v['system'] for k, v in r.items()}
for name, a, b, limit in (('plain/today', 'plain', 'today', 1.02),
                          ('turned/plain', 'turned', 'plain', 1.15),
                          ('adobe/plain', 'adobe', 'plain', 1.30)):
    for kind, t in (('wall', m), ('cpu', cpu)):
        ratio = t[a] / t[b]
        print('%-13s %-4s %.3f  (limit %.2f) %s' %
              (name, kind, ratio, limit, 'ok' if ratio <= limit else 'OVER'))
PY
