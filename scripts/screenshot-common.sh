# Sourced by the screenshot scripts. Makes a scratch directory ($work) and a list of background
# processes (pids) that are ended, with the directory removed, when the script exits; reads the
# scripts' common arguments (parse_language_and_scale); and offers start_virtual_display
# WIDTHxHEIGHT: a virtual X display (Xvfb, 96 dpi) with the openbox window manager on it,
# exported as DISPLAY.
work=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# parse_language_and_scale NAME [LOCALE] [SCALE] [OUTPUT]: sets $locale (en_US by default; zh_CN
# and any other language_COUNTRY name; the program speaks Chinese in every zh locale and English
# in all others), $scale (Qt's scale factor, 1 by default) and $out (docs/NAME.png for en_US at
# scale 1, else docs/NAME-LOCALE[-xSCALE].png).
parse_language_and_scale() {
  local name=$1
  locale=${2:-en_US}
  scale=${3:-1}
  [[ $locale =~ ^[a-z]{2,3}_[A-Z]{2}$ ]] ||
    { echo "$(basename "$0"): locale '$locale' is not like en_US or zh_CN" >&2; exit 2; }
  [[ $scale =~ ^[1-4]$ ]] || { echo "$(basename "$0"): scale '$scale' is not 1 to 4" >&2; exit 2; }
  local suffix=
  [ "$locale" = en_US ] || suffix+="-$locale"
  [ "$scale" = 1 ] || suffix+="-x$scale"
  out=${4:-docs/$name$suffix.png}
}

start_virtual_display() {
  local display=99
  while [ -e "/tmp/.X11-unix/X$display" ] || [ -e "/tmp/.X$display-lock" ]; do display=$((display + 1)); done
  Xvfb ":$display" -screen 0 "${1}x24" -dpi 96 -nolisten tcp >"$work/xvfb.log" 2>&1 &
  pids+=($!)
  export DISPLAY=":$display"
  for _ in $(seq 300); do xdpyinfo >/dev/null 2>&1 && break; sleep 0.1; done
  xdpyinfo >/dev/null 2>&1 ||
    { echo "$(basename "$0"): Xvfb did not start on $DISPLAY" >&2; cat "$work/xvfb.log" >&2; return 1; }
  openbox >"$work/openbox.log" 2>&1 &
  pids+=($!)
  for _ in $(seq 100); do
    xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' && break
    sleep 0.1
  done
}
