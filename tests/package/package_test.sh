#!/usr/bin/env bash
# package_test.sh VERSION PROBE WORK: the release as a user gets it.
#
# scripts/package.sh runs twice, each time from scratch in a build folder of
# its own (two paths of different lengths), and both runs must give the
# same bytes. Then, in the zip: the four files and nothing else; both
# programs, run under Wine with their output redirected to a file, print
# VERSION (the project's, from CMake) and the same library versions; both
# carry a version resource of VERSION (PROBE reads it as Explorer does);
# README.txt is Windows text in both languages; THIRD-PARTY-NOTICES.txt
# names every library at the version the programs report, with its licence
# text, and says where the LGPL libraries' sources and the program's are.
# Runs inside scripts/wine-env.sh.
set -uo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
version=$1 probe=$2 work=$3
failures=0
fail() {
  printf 'FAIL: %s\n' "$*" >&2
  failures=$((failures + 1))
}

rm -rf "$work"
mkdir -p "$work"

# 1. Two runs, the same bytes.
runs=(first second-of-two)
for run in "${runs[@]}"; do
  if ! "$root/scripts/package.sh" --build "$work/$run/build" --out "$work/$run/dist" \
    > "$work/$run.out" 2> "$work/$run.log"; then
    cat "$work/$run.log" >&2
    echo "FAIL: scripts/package.sh ($run run)" >&2
    exit 1
  fi
done
zip_name=DropShrink-$version-win32.zip
source_name=DropShrink-$version-source.tar.gz
if [ ! -f "$work/${runs[0]}/dist/$zip_name" ]; then
  echo "FAIL: no $zip_name; scripts/package.sh made:" >&2
  ls "$work/${runs[0]}/dist" >&2
  exit 1
fi
for name in "$zip_name" "$source_name"; do
  a=$work/${runs[0]}/dist/$name b=$work/${runs[1]}/dist/$name
  [ -f "$a" ] || { fail "no $name"; continue; }
  if [ "$(sha256sum < "$a")" != "$(sha256sum < "$b")" ]; then
    fail "$name differs between the two runs"
    # Which of the files inside differs, to say where to look.
    diff -r "$work/${runs[0]}/build/stage" "$work/${runs[1]}/build/stage" >&2 || true
  fi
done
printf '%s\n' "$(sha256sum < "$work/${runs[0]}/dist/$zip_name" | cut -c1-64)  $zip_name"
grep -qxF "$work/${runs[0]}/dist/$zip_name" "$work/${runs[0]}.out" ||
  fail "package.sh did not print the zip's path"

# 2. The zip's contents, in their order.
zip=$work/${runs[0]}/dist/$zip_name
dir=DropShrink-$version
expected=$(printf '%s\n' "$dir/DropShrink.exe" "$dir/dropshrink-cli.exe" "$dir/README.txt" \
  "$dir/THIRD-PARTY-NOTICES.txt")
listed=$(unzip -Z1 "$zip")
[ "$listed" = "$expected" ] || fail "the zip holds"$'\n'"$listed"$'\n'"instead of"$'\n'"$expected"
unzip -q "$zip" -d "$work/unzipped"
release=$work/unzipped/$dir
tar -tzf "$work/${runs[0]}/dist/$source_name" > "$work/source-files.txt"
for f in CMakeLists.txt scripts/build-win32-deps.sh scripts/package.sh convert/convert.cpp; do
  grep -qxF "$dir/$f" "$work/source-files.txt" || fail "the source archive lacks $f"
done

# 3. --version under Wine, output redirected as a user at a prompt would.
for exe in DropShrink.exe dropshrink-cli.exe; do
  out=$work/$exe.version
  if ! wine "$release/$exe" --version > "$out.raw" 2> "$work/$exe.stderr"; then
    fail "$exe --version failed"
    continue
  fi
  tr -d '\r' < "$out.raw" > "$out"
  first=$(head -n1 "$out")
  [ "$first" = "DropShrink $version" ] || fail "$exe --version says \"$first\", not \"DropShrink $version\""
done
cmp -s "$work/DropShrink.exe.version" "$work/dropshrink-cli.exe.version" ||
  fail "the two programs' --version differ"

# 4. The version resources.
for exe in DropShrink.exe dropshrink-cli.exe; do
  info=$work/$exe.info
  if ! wine "$probe" "$release/$exe" 2>/dev/null | tr -d '\r' > "$info"; then
    fail "$exe has no version resource"
    continue
  fi
  while IFS='|' read -r field value; do
    grep -qxF "$field=$value" "$info" || fail "$exe: $field is not \"$value\": $(grep "^$field=" "$info")"
  done <<EOF
ProductName|DropShrink
ProductVersion|$version
FileVersion|$version
FixedFileVersion|$version.0
FixedProductVersion|$version.0
OriginalFilename|$exe
EOF
  grep -q '^FileDescription=DropShrink' "$info" || fail "$exe has no description"
  grep -q '^LegalCopyright=Copyright (C) ' "$info" || fail "$exe has no copyright"
done

# 5. README.txt and the notices: Windows text, UTF-8 with its mark.
for text in README.txt THIRD-PARTY-NOTICES.txt; do
  [ "$(head -c3 "$release/$text" | od -An -tx1 | tr -d ' ')" = efbbbf ] ||
    fail "$text does not start with a UTF-8 byte order mark"
  [ "$(grep -c $'\r$' "$release/$text")" = "$(wc -l < "$release/$text")" ] ||
    fail "$text has lines without CRLF"
done
readme=$(tr -d '\r' < "$release/README.txt")
for phrase in "DropShrink $version" "中文" "English" "_压缩.jpg" "dropshrink-cli.exe [-o DIR]" \
  "dropshrink-cli.exe [-o 文件夹]" "--version" "THIRD-PARTY-NOTICES.txt" \
  "based in part on the work of the Independent JPEG Group"; do
  grep -qF -- "$phrase" <<< "$readme" || fail "README.txt lacks \"$phrase\""
done

# Every library: a section whose title names it and its version, holding
# a phrase of its own licence. Where the programs report the library, the
# title's version is the one they report.
notices=$work/notices.txt
tr -d '\r' < "$release/THIRD-PARTY-NOTICES.txt" > "$notices"
rule=$(printf '=%.0s' $(seq 80))
section_of() {
  awk -v r="$rule" -v n="$1 " '
    $0 == r { rules++; next }
    rules % 2 == 1 { on = index($0, n) == 1; if (on) print; next }
    on { print }' "$notices"
}
while IFS='|' read -r library phrase; do
  section=$(section_of "$library")
  if [ -z "$section" ]; then
    fail "the notices have no section for $library"
    continue
  fi
  grep -qF -- "$phrase" <<< "$section" || fail "the notice of $library lacks \"$phrase\""
  reported=$(sed -n "s/^  $library //p" "$work/dropshrink-cli.exe.version")
  title=$(head -n1 <<< "$section")
  if [ -n "$reported" ] && [[ $title != "$library $reported "* ]]; then
    fail "the notices name \"$title\", the programs $library $reported"
  fi
done <<'EOF'
libjpeg-turbo|this software is based in part on the work of
libjpeg-turbo|The Modified (3-clause) BSD License
libpng|PNG Reference Library License
zlib|Jean-loup Gailly and Mark Adler
libtiff|Permission to use, copy, modify, distribute, and sell this software
Little CMS|Marti Maria Saguer
libwebp|Redistribution and use in source and binary forms
libheif|GNU LESSER GENERAL PUBLIC LICENSE
libde265|GNU LESSER GENERAL PUBLIC LICENSE
highway|Apache License
libjxl|Copyright (c) the JPEG XL Project Authors
EOF
for phrase in "snapshot.debian.org/package/libheif/" "snapshot.debian.org/package/libde265/" \
  "$source_name" "scripts/build-win32-deps.sh" "DROPSHRINK_WIN32_DEPS"; do
  grep -qF -- "$phrase" "$notices" || fail "the notices do not say where to find \"$phrase\""
done

if [ "$failures" -gt 0 ]; then
  echo "$failures failure(s); files kept in $work" >&2
  exit 1
fi
echo "package: the same bytes twice, and the zip's contents check out"
