#!/usr/bin/env bash
# dropshrink-cli.exe in a console (a terminal under Wine) names sources and
# targets readably in any script, under the UTF-8 code page of its manifest
# and under code page 936 (the same program built without the manifest).
# usage: console_names_test.sh UTF8-CLI.exe ANSI-CLI.exe  (inside scripts/wine-env.sh)
set -u

utf8_tool=$1
ansi_tool=$2
for needed in wine script convert; do
  command -v "$needed" >/dev/null || { echo "SKIP: $needed is missing"; exit 77; }
done
work=$(mktemp -d "${TMPDIR:-/tmp}/dropshrink-console.XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1

failed=0
# Runs the tool on a terminal and gives what the terminal showed, without
# its control sequences.
on_terminal() {
  script -qec "wine $(printf '%q ' "$@")" /dev/null 2>&1 |
    sed 's/\x1b\[[0-9;?]*[a-zA-Z]//g' | tr -d '\r'
}
check_names() { # LABEL TOOL NAME...
  local label=$1 tool=$2 name shown
  shift 2
  rm -rf out && mkdir out
  for name in "$@"; do convert -size 8x8 xc:red "$name.jpg"; done
  shown=$(on_terminal "$tool" -o out "${@/%/.jpg}")
  for name in "$@"; do
    if [ "$name" = 📷photo ]; then
      # Wine differs from Windows here: its console on a terminal shows each
      # half of a UTF-16 surrogate pair as U+FFFD, so a character beyond the
      # BMP cannot come through whatever the program writes.
      echo "SKIPPED: $label: $name (Wine's terminal console cannot show it)"
      continue
    fi
    if ! grep -qF "$name.jpg -> out\\${name}_压缩.jpg" <<<"$shown"; then
      echo "FAIL: $label: $name is not shown readably"
      failed=1
    fi
  done
  [ "$failed" = 0 ] || printf '%s\n' "$shown"
}

check_names "code page 936" "$ansi_tool" 猫 plain
check_names "UTF-8" "$utf8_tool" 猫 Förster 사진 📷photo
[ "$failed" = 0 ] && echo "PASS: names readable in the console under both code pages"
exit "$failed"
