#!/usr/bin/env bash
# Shows a target's history window on a virtual X display (Xvfb, 96 dpi) under the openbox window
# manager and saves a screenshot of it, title bar included, in the language of a locale and at a
# Qt scale factor. The window shows the 3-hour range of a simulated day (tests/ui/HistoryDemo.cpp:
# a target answering after about 18 ms, down for 3 minutes 2 hours ago and for 40 s half an hour
# ago), in UTC. No root needed: nothing is sent anywhere.
# Usage: scripts/screenshot-history.sh [LOCALE] [SCALE] [OUTPUT]
#   scripts/screenshot-history.sh            # English, docs/history-window.png
#   scripts/screenshot-history.sh zh_CN      # Chinese, docs/history-window-zh_CN.png
#   scripts/screenshot-history.sh en_US 2    # English at scale 2, docs/history-window-x2.png
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/screenshot-common.sh
parse_language_and_scale history-window "$@"

scripts/deps.sh build test screenshot
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$(nproc)" --target history_demo

start_virtual_display "$((1200 * scale))x$((800 * scale))"

mkdir "$work/runtime"
chmod 700 "$work/runtime"
# The locale picks the language and, through fontconfig, the font: in a Chinese locale the CJK
# font (fonts-wqy-microhei) for the Latin text as well.
LANG=$locale.UTF-8 TZ=UTC QT_SCALE_FACTOR=$scale QT_QPA_PLATFORM=xcb XDG_RUNTIME_DIR="$work/runtime" \
  build/tests/history_demo --range 3h >"$work/demo.out" 2>"$work/demo.err" &
pids+=($!)
for _ in $(seq 300); do grep -q '^shown ' "$work/demo.out" && break; sleep 0.1; done
window=$(awk '/^shown /{print $2}' "$work/demo.out")
[ -n "$window" ] ||
  { echo "screenshot-history.sh: the history window did not show" >&2; cat "$work/demo.err" >&2; exit 1; }
# The window manager has framed the window once it states the frame's extents.
for _ in $(seq 100); do
  xprop -id "$window" _NET_FRAME_EXTENTS 2>/dev/null | grep -q '=' && break
  sleep 0.1
done
sleep 1  # let it finish drawing the frame

mkdir -p "$(dirname "$out")"
import -window "$window" -frame "$out"
echo "saved $out"
