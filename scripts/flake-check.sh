#!/usr/bin/env bash
# Runs a tier of the suite (the system tier by default) N times in a row while the machine is
# loaded by a parallel build beside it, and reports every failure. Needs a plain build (build/,
# scripts/test.sh makes it). Usage: scripts/flake-check.sh [RUNS] [TIER]   (default: 5 system)
# Prints one line per run and a summary; exits 1 when any run failed.
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-5}
tier=${2:-system}
[ -d build ] || { echo "flake-check.sh: no build/; run scripts/test.sh first" >&2; exit 2; }
log_dir=$(mktemp -d /tmp/quorvex-flake.XXXXXX)

# The load: the whole project built again and again from scratch, with every core, in a build
# directory of its own, until the runs are done.
load_dir=build-load
cmake -S . -B "$load_dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER_LAUNCHER= >/dev/null
# In a session of its own, so that the whole build (make, the compilers) ends with it.
setsid bash -c "while :; do cmake --build '$load_dir' --clean-first -j $(nproc) >/dev/null 2>&1; done" &
load=$!
trap 'kill -- -"$load" 2>/dev/null || true' EXIT
sleep 5  # the build is under way

failed_runs=0
for run in $(seq "$runs"); do
  start=$SECONDS
  log="$log_dir/run-$run.log"
  if QT_QPA_PLATFORM=offscreen ctest --test-dir build -L "^$tier\$" -j "$(( $(nproc) * 4 ))" \
       --output-on-failure >"$log" 2>&1; then
    echo "run $run: passed ($(grep -o '[0-9]* tests failed out of [0-9]*' "$log"), $((SECONDS - start)) s, load $(cut -d' ' -f1 /proc/loadavg))"
  else
    failed_runs=$((failed_runs + 1))
    echo "run $run: FAILED ($((SECONDS - start)) s, load $(cut -d' ' -f1 /proc/loadavg)):"
    sed -n '/The following tests FAILED/,$p' "$log" | grep -E '^\s+[0-9]+ - ' || true
    echo "  log: $log"
  fi
done
echo "$failed_runs of $runs runs of the $tier tier failed under load; logs in $log_dir"
[ "$failed_runs" -eq 0 ]
