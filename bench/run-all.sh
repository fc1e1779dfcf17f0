#!/usr/bin/env bash
# The comparison suite: accuracy against iputils ping, scale and cost against fping, and the
# window's refresh cost, on ICMP datagram and raw sockets. Every manager runs in a client
# network namespace whose ping_group_range makes the program choose the kind asked for
# (bench/ClientNetwork.h); this machine's sysctls are left alone. Prints the machine and one
# table per benchmark (docs/PERFORMANCE.md holds the published figures). The full run takes
# about 13 minutes; --quick runs every benchmark on both kinds at a tiny size (about 30 s once
# built) so they keep working.
# Needs root (network namespaces, raw sockets). Traffic goes only to loopback addresses and to
# the namespace test host. Usage: bench/run-all.sh [--quick]
set -euo pipefail
cd "$(dirname "$0")/.."
quick=no
case "${1:-}" in
  "") ;;
  --quick) quick=yes ;;
  *) echo "run-all.sh: unknown option '$1' (--quick)" >&2; exit 2 ;;
esac
if [ "$(id -u)" -ne 0 ]; then
  echo "run-all.sh: needs root (raw ICMP sockets and network namespaces)" >&2
  exit 1
fi
scripts/deps.sh build test bench
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$(nproc)" --target accuracy scale ui_tick text_refresh metrics_scrape >/dev/null
bench=build/bench

echo "Machine: $(nproc) cores, $(sed -n 's/^model name[[:space:]]*: //p' /proc/cpuinfo | head -1)," \
     "Debian $(cat /etc/debian_version), Linux $(uname -r); open-file limit $(ulimit -Sn)/$(ulimit -Hn)"
echo "Load before the run: $(cut -d' ' -f1-3 /proc/loadavg)"

# Scale rows: "kind N fping". Raw sockets stop at 10 000, where their rhythm has long broken.
if [ "$quick" = yes ]; then
  delays=1 pings=4 others=50 raw_others=50
  scale_rows=("datagram 20 yes" "raw 20 no") seconds=2
  text_rows=(10 100) text_seconds=2
  scrape_rows=(100) scrapes=5
  rows=(10 100) ticks=5 ui_seconds=1
else
  delays=1,20,200 pings=40 others=10000 raw_others=1000,10000
  scale_rows=("datagram 1000 yes" "raw 1000 no" "datagram 5000 no" "raw 5000 no"
              "datagram 10000 no" "raw 10000 no" "datagram 19900 no")
  text_rows=(1000 10000) text_seconds=11
  scrape_rows=(1000 10000) scrapes=50
  seconds=60
  rows=(10 1000 10000) ticks=50 ui_seconds=10
fi

echo
echo "== Accuracy: average delay to the test host answering after D ms, Quorvex and ping"
"$bench/accuracy" --kind datagram --delays "$delays" --pings "$pings" --others "$others" \
  --alone yes --header yes
"$bench/accuracy" --kind raw --delays "$delays" --pings "$pings" --others "$raw_others" --alone no

echo
echo "== Scale and cost: N loopback targets for ${seconds} s each (fping after Quorvex in its row's run)"
header=yes
for row in "${scale_rows[@]}"; do
  read -r kind n fping <<<"$row"
  "$bench/scale" --kind "$kind" --targets "$n" --seconds "$seconds" --fping "$fping" \
    --header "$header"
  header=no
done

echo
echo "== UI: one refresh tick and one paint of the visible rows (offscreen platform)"
header=yes
for r in "${rows[@]}"; do
  QT_QPA_PLATFORM=offscreen "$bench/ui_tick" --kind datagram --rows "$r" --ticks "$ticks" \
    --seconds "$ui_seconds" --header "$header" 2> >(grep -v '^QStandardPaths:' >&2)
  header=no
done

echo
echo "== Terminal view: one refresh of N rows into a pipe, the probes running"
for r in "${text_rows[@]}"; do
  "$bench/text_refresh" --rows "$r" --seconds "$text_seconds"
done

echo
echo "== Prometheus endpoint: one scrape of /metrics over loopback, the probes running"
header=yes
for n in "${scrape_rows[@]}"; do
  "$bench/metrics_scrape" --kind datagram --targets "$n" --scrapes "$scrapes" --header "$header"
  header=no
done
