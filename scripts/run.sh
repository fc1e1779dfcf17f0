#!/usr/bin/env bash
# Installs what is missing, builds Quorvex and starts it in the current directory, which holds
# its config.ini (else ~/.config/quorvex/config.ini is used). Where the system lets this user
# open ICMP datagram sockets nothing more is needed; elsewhere (Debian 12's default) the build
# is granted the raw-socket capability, which asks for sudo.
set -euo pipefail
here=$(pwd)
cd "$(dirname "$0")/.."
scripts/deps.sh build
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$(nproc)" --target quorvex
program=$(pwd)/build/app/quorvex

# The kernel's rule for ICMP datagram sockets: one of the user's groups lies in the range.
ping_sockets_allowed() {
  local low high group
  read -r low high </proc/sys/net/ipv4/ping_group_range || return 1
  for group in $(id -G); do
    [ "$group" -ge "$low" ] && [ "$group" -le "$high" ] && return 0
  done
  return 1
}

if [ "$(id -u)" -ne 0 ] && ! ping_sockets_allowed && ! getcap "$program" | grep -q cap_net_raw; then
  echo "This system keeps unprivileged ICMP closed; granting $program the capability to send"
  echo "ICMP (sudo setcap cap_net_raw=ep ...). Quorvex gives it up right after opening its sockets."
  sudo setcap cap_net_raw=ep "$program" ||
    echo "Could not grant cap_net_raw; Quorvex will tell you at start what it needs." >&2
fi
cd "$here"
exec "$program" "$@"
