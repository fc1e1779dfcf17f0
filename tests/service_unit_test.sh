#!/usr/bin/env bash
# The system service's unit as an install makes it (packaging/system_install.cmake, here for a
# temporary prefix, beside a copy of the program and the manual page it names), checked by
# systemd's own analyzer:
#   verify     `systemd-analyze verify`: no finding at all
#   exposure   `systemd-analyze security --offline=yes`: an overall exposure of 2.0 or lower
# Usage: service_unit_test.sh BUILD_DIR PROGRAM verify|exposure
set -Eeuo pipefail
trap 'echo "FAIL: line $LINENO: $BASH_COMMAND (status $?)"' ERR
build=$1
program=$2
check=$3
command -v systemd-analyze >/dev/null ||
  { echo "FAIL: systemd-analyze is missing: install the package systemd (scripts/deps.sh test)"; exit 1; }
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT

env -u DESTDIR cmake -DCMAKE_INSTALL_PREFIX="$prefix" \
  -P "$build/generated/packaging/system-install.cmake" >"$prefix.log" 2>&1 ||
  { cat "$prefix.log"; rm -f "$prefix.log"; echo "FAIL: the unit's install step"; exit 1; }
rm -f "$prefix.log"
unit=$prefix/lib/systemd/system/quorvex.service
exec_start=$(sed -n 's/^ExecStart=//p' "$unit")
[ "${exec_start%% *}" = "$prefix/bin/quorvex" ] ||
  { echo "FAIL: the unit runs '${exec_start%% *}', not the installed program"; exit 1; }
install -D -m 0755 "$program" "$prefix/bin/quorvex"
install -D -m 0644 "$build/generated/packaging/quorvex.1.gz" "$prefix/share/man/man1/quorvex.1.gz"

case "$check" in
  verify)
    # It also runs `man quorvex(1)` for the unit's Documentation=, finding the page here.
    out=$(MANPATH=$prefix/share/man systemd-analyze verify "$unit" 2>&1) || true
    if [ -n "$out" ]; then
      echo "$out"
      echo "FAIL: systemd-analyze verify has findings"
      exit 1
    fi
    echo "systemd-analyze verify: no findings"
    ;;
  exposure)
    status=0
    out=$(systemd-analyze security --offline=yes --threshold=20 "$unit" 2>&1) || status=$?
    echo "$out" | grep -v '✓'
    overall=$(echo "$out" | sed -n 's/.*Overall exposure level for quorvex.service: \([0-9.]*\).*/\1/p')
    [ -n "$overall" ] || { echo "FAIL: no overall exposure level"; exit 1; }
    [ $status -eq 0 ] || { echo "FAIL: exposure $overall is above 2.0"; exit 1; }
    echo "exposure $overall (at most 2.0)"
    ;;
  *) echo "usage: $0 BUILD_DIR PROGRAM verify|exposure" >&2; exit 2 ;;
esac
