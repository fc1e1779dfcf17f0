#!/usr/bin/env bash
# Shows the About box on a virtual X display (Xvfb, 96 dpi) under the openbox window manager
# and saves a screenshot of it, title bar included, in the language of a locale and at a Qt
# scale factor. Usage: scripts/screenshot-about.sh [LOCALE] [SCALE] [OUTPUT]
#   scripts/screenshot-about.sh              # English, docs/about.png
#   scripts/screenshot-about.sh zh_CN        # Chinese, docs/about-zh_CN.png
#   scripts/screenshot-about.sh zh_CN 2      # Chinese at scale 2, docs/about-zh_CN-x2.png
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/screenshot-common.sh
parse_language_and_scale about "$@"

scripts/deps.sh build screenshot
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$(nproc)" --target about_demo

start_virtual_display "$((640 * scale))x$((480 * scale))"

# The locale picks the language and, through fontconfig, the font: in a Chinese locale the CJK
# font (fonts-wqy-microhei) for the Latin text as well.
LANG=$locale.UTF-8 QT_SCALE_FACTOR=$scale QT_QPA_PLATFORM=xcb \
  build/tests/about_demo >"$work/demo.out" 2>"$work/demo.err" &
pids+=($!)
for _ in $(seq 100); do grep -q '^shown ' "$work/demo.out" && break; sleep 0.1; done
window=$(awk '/^shown /{print $2}' "$work/demo.out")
[ -n "$window" ] || { echo "screenshot-about.sh: the About box did not show" >&2; cat "$work/demo.err" >&2; exit 1; }
sleep 0.5  # let the window manager finish drawing the frame

mkdir -p "$(dirname "$out")"
import -window "$window" -frame "$out"
echo "saved $out"
