#!/usr/bin/env bash
# Configures and builds the given variants of Quorvex with every core, as scripts/test.sh tests
# them: plain (build/, RelWithDebInfo), asan (build-asan/, AddressSanitizer+UBSan), tsan
# (build-tsan/, ThreadSanitizer). Usage: scripts/build.sh [plain|asan|tsan]...   (default: plain)
# Installs nothing: scripts/deps.sh does, and scripts/test.sh calls both.
set -euo pipefail
cd "$(dirname "$0")/.."

variants=("$@")
[ ${#variants[@]} -gt 0 ] || variants=(plain)
for v in "${variants[@]}"; do
  case "$v" in
    plain) dir=build type=RelWithDebInfo ;;
    asan) dir=build-asan type=Asan ;;
    tsan) dir=build-tsan type=Tsan ;;
    *) echo "build.sh: unknown variant '$v' (plain, asan, tsan)" >&2; exit 2 ;;
  esac
  echo "=== $v build ($dir, $type)"
  start=$SECONDS
  # Line tables are enough debug information for the tests' backtraces, and a quarter quicker to
  # build than full debug information.
  cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE="$type" -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG" \
    >/dev/null
  cmake --build "$dir" -j "$(nproc)"
  echo "=== $v build took $((SECONDS - start)) s"
done
