#!/usr/bin/env bash
# Builds the engine and batch test programs with clang's ThreadSanitizer
# (build/tsan) and runs them; any data race, lock-order inversion or misuse
# of a lock fails the run. The engine, the batch and the tests are
# instrumented; the image libraries are Debian's, so TSan sees their
# memory only where our code touches it, and the shared state inside them
# (libtiff's handlers, libjpeg's and libwebp's processor tables, libheif's
# heif_init) is set up as the engine documents.
#   TSAN_FILTER  a GoogleTest filter for both programs (default: every test)
set -uo pipefail
cd "$(dirname "$0")/.."
root=$PWD
build=$root/build/tsan

if ! command -v clang++ >/dev/null 2>&1; then
  echo "tsan: clang++ is not installed (scripts/setup.sh installs it)" >&2
  exit 1
fi
flags="-fsanitize=thread -fno-omit-frame-pointer -g"
CC=clang CXX=clang++ cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_FLAGS="$flags" -DCMAKE_CXX_FLAGS="$flags" \
  -DCMAKE_EXE_LINKER_FLAGS=-fsanitize=thread >/dev/null || exit 1
cmake --build "$build" --target convert_tests batch_tests || exit 1

# halt_on_error: the first report fails the program with TSan's exit code.
export TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 ${TSAN_OPTIONS:-}"
failed=()
for program in convert_tests batch_tests; do
  echo "==> $program under ThreadSanitizer"
  log=$build/$program.log
  if "$build/tests/$program" --gtest_filter="${TSAN_FILTER:-*}" >"$log" 2>&1; then
    grep -E '^\[  (PASSED|SKIPPED) ' "$log"
  else
    grep -E -A40 '^WARNING: ThreadSanitizer|^\[  FAILED  \]' "$log" | head -n 120
    failed+=("$program")
  fi
done
if [ ${#failed[@]} -gt 0 ]; then
  echo "tsan: failed: ${failed[*]} (logs in $build)"
  exit 1
fi
echo "tsan: no race found"
