#!/usr/bin/env bash
# A user's files that bear the names the command line gives its temporary
# targets (~dsN.tmp) are never touched by a conversion into their folder:
# an empty file, a JFIF file, one that is itself a source of the run,
# symbolic links to a file and to a folder elsewhere, and a hard link to a
# file elsewhere. Every one keeps its bytes, and so does what the links
# point at.
# usage: user_files_test.sh PATH-TO-dropshrink
#        user_files_test.sh --wine PATH-TO-dropshrink-cli.exe   (inside scripts/wine-env.sh)
set -u
wine=0
if [ "${1:-}" = --wine ]; then wine=1; shift; fi
tool=$(realpath "$1")
command -v cjpeg >/dev/null || { echo "SKIP: cjpeg makes the sample pictures"; exit 77; }

work=$(mktemp -d "${TMPDIR:-/tmp}/dropshrink-user-files.XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1
mkdir out elsewhere elsewhere/folder
(printf 'P6\n16 16\n255\n'; head -c 768 /dev/zero | tr '\0' 'd') | cjpeg >a.jpg
cp a.jpg elsewhere/precious.jpg
cp a.jpg elsewhere/linked.jpg
: >out/'~ds0.tmp'
cp a.jpg out/'~ds1.tmp'
cp a.jpg out/'~ds2.tmp'
ln -s ../elsewhere/precious.jpg out/'~ds3.tmp'
ln out/../elsewhere/linked.jpg out/'~ds4.tmp'
ln -s ../elsewhere/folder out/'~ds5.tmp'

fingerprint() { (cd "$work" && find out elsewhere -printf '%p %y %l\n' -type f -exec sha256sum {} + | LC_ALL=C sort); }
before=$(fingerprint)

# The run's sources: a picture elsewhere and the user's ~ds2.tmp, a JPEG.
if [ $wine = 1 ]; then
  wine "$tool" -o "$(winepath -w out)" "$(winepath -w a.jpg)" "$(winepath -w 'out/~ds2.tmp')" \
    >stdout.txt 2>&1
else
  "$tool" -o out a.jpg 'out/~ds2.tmp' >stdout.txt 2>&1
fi
status=$?
failed=0
fail() { echo "FAIL: $*"; failed=1; }
[ "$status" = 0 ] || { cat stdout.txt; fail "exit status $status"; }
for name in a_压缩.jpg '~ds2_压缩.jpg'; do
  [ -s "out/$name" ] || fail "no $name"
  rm -f "out/$name"
done
after=$(fingerprint)
[ "$before" = "$after" ] || { diff <(echo "$before") <(echo "$after"); fail "a user's file changed"; }
[ "$failed" = 0 ] && echo "passed"
exit $failed
