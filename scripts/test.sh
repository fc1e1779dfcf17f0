#!/usr/bin/env bash
# Builds Quorvex and runs the whole test suite, every tier (unit, system, privileged, package;
# see tests/CMakeLists.txt), in a normal build (build/). Other builds on request:
#   scripts/test.sh asan tsan     AddressSanitizer+UBSan (build-asan/), ThreadSanitizer (build-tsan/)
#   scripts/test.sh plain asan    ...
# Extra ctest arguments after --, for example: scripts/test.sh -- -L unit
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh build test

variants=()
ctest_args=()
while [ $# -gt 0 ]; do
  case "$1" in
    --) shift; ctest_args=("$@"); break ;;
    *) variants+=("$1"); shift ;;
  esac
done
[ ${#variants[@]} -gt 0 ] || variants=(plain)
jobs=$(nproc)

for v in "${variants[@]}"; do
  case "$v" in
    plain) dir=build ;;
    asan) dir=build-asan ;;
    tsan) dir=build-tsan ;;
    *) echo "test.sh: unknown variant '$v' (plain, asan, tsan)" >&2; exit 2 ;;
  esac
  scripts/build.sh "$v"
  echo "=== $v tests"
  start=$SECONDS
  # Sanitizer reports fail the test that triggers them. tests/tsan.supp names only Qt's
  # libraries, which are not built with ThreadSanitizer. Most tests wait on timers, sockets and
  # other processes rather than the CPU, so ctest runs several per core; the ones that measure
  # delays or load the machine run alone (RUN_SERIAL).
  ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 \
  UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:suppressions=$PWD/tests/tsan.supp" \
  QT_QPA_PLATFORM=offscreen \
    ctest --test-dir "$dir" --output-on-failure -j "$((jobs * 4))" ${ctest_args[@]+"${ctest_args[@]}"}
  echo "=== $v tests took $((SECONDS - start)) s"
done
