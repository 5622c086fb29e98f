#!/usr/bin/env bash
# Converts the whole public test corpus (extracted by the corpus comparison:
# PNG, TIFF, JPEG, HEIF and BMP, damaged files included) with -j 1 and with
# -j 4 into two folders, and requires the same files, byte for byte, the
# same summary and the same exit status: the outputs of a batch must not
# depend on how many conversions run at once.
# usage: parallel_identity_test.sh PATH-TO-dropshrink CORPORA_DIR
set -u

tool=$(realpath "$1")
corpora=$2
if [ ! -d "$corpora" ] || [ -z "$(ls -A "$corpora" 2>/dev/null)" ]; then
  echo "SKIP: no corpus in $corpora (the corpus comparison extracts it)"; exit 77
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/dropshrink-identity.XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir "$work/tmp"
export TMPDIR=$work/tmp

mapfile -t sources < <(find "$corpora" -type f | LC_ALL=C sort)
echo "${#sources[@]} sources"

declare -A status
for jobs in 1 4; do
  out=$work/out$jobs
  mkdir "$out"
  "$tool" -j "$jobs" -o "$out" -- "${sources[@]}" >"$work/summary$jobs.txt" 2>"$work/stderr$jobs.txt"
  status[$jobs]=$?
  # The summary names its own output folder.
  sed -i "s|$out|OUT|g" "$work/summary$jobs.txt"
done

failed=0
fail() { echo "FAIL: $*"; failed=1; }
[ "${status[1]}" = "${status[4]}" ] || fail "exit status ${status[1]} with -j 1, ${status[4]} with -j 4"
if ! diff -u "$work/summary1.txt" "$work/summary4.txt" >"$work/summary.diff"; then
  fail "the summaries differ:"; head -n 40 "$work/summary.diff"
fi
if ! diff -r "$work/out1" "$work/out4" >"$work/outputs.diff"; then
  fail "the outputs differ:"; head -n 40 "$work/outputs.diff"
fi
written=$(find "$work/out1" -type f | wc -l)
[ "$written" -gt 0 ] || fail "nothing was written"
left=$(find "$work/tmp" -mindepth 1 | wc -l)
[ "$left" = 0 ] || fail "$left files left in the temporary folder"
head -n 1 "$work/summary1.txt"
echo "$written outputs identical with -j 1 and -j 4"
exit $failed
