#!/bin/sh
# Runs promtool (Debian package prometheus) with the arguments given; without it, says so and
# fails: the rules Quorvex ships are only known to work once promtool has passed them.
promtool=/usr/bin/promtool
if [ ! -x "$promtool" ]; then
  echo "promtool is not installed (Debian package prometheus; scripts/deps.sh test):" \
       "the Prometheus rules cannot be checked" >&2
  exit 1
fi
exec "$promtool" "$@"
