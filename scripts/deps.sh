#!/usr/bin/env bash
# Installs the Debian 12 packages that building, running and testing Quorvex need, and only
# those that are missing. Usage: scripts/deps.sh [build|package|test|screenshot|fuzz|bench]...
# (default: build test)
set -euo pipefail

# qt6-tools-dev and qt6-l10n-tools: qt_add_translations, lupdate and lrelease (i18n/).
# libssl-dev, libyaml-cpp-dev and libcrypt-dev: the metrics endpoint's TLS, its web configuration
# file and the bcrypt hashes in it (--metrics-config).
build=(g++ cmake make pkgconf libboost-dev libboost-system-dev qt6-base-dev qt6-tools-dev
       qt6-l10n-tools libcap-dev libcap2-bin fonts-wqy-microhei libssl-dev libyaml-cpp-dev
       libcrypt-dev)
# Building the .deb: cpack's dependency list comes from dpkg-shlibdeps, which it runs on the
# files that file(1) calls ELF.
package=(dpkg-dev file)
# The tests build and check the .deb too (lintian, the manual page checker, the AppStream
# validator): together about 125 packages, 7 MB to fetch, 25 MB installed, 16 s to install.
# prometheus: promtool and a real server, for the tests of the Prometheus endpoint; openssl and
# curl: certificates made by the tests, and a real client of the endpoint over TLS.
# systemd: systemd-analyze, which checks the service's unit (verify, security).
# strace, xvfb and x11-utils (xprop): the privilege tests record which files the capable window
# reaches, on the offscreen platform and on a virtual X display whose resources they set.
# dbus-daemon: a session bus of the tests' own, for the window's desktop notifications.
test=(libgtest-dev libgmock-dev iproute2 util-linux procps fonts-dejavu-core dbus-daemon
      "${package[@]}" lintian mandoc appstream prometheus systemd strace xvfb x11-utils openssl
      curl)
# Making the committed pictures: the About box screenshot and the icon renderings.
screenshot=(xvfb openbox imagemagick x11-utils librsvg2-bin)
fuzz=(clang libclang-rt-14-dev)
# The tools bench/run-all.sh compares Quorvex with.
bench=(iputils-ping fping)

groups=("$@")
[ ${#groups[@]} -gt 0 ] || groups=(build test)

wanted=()
for g in "${groups[@]}"; do
  case "$g" in
    build) wanted+=("${build[@]}") ;;
    package) wanted+=("${package[@]}") ;;
    test) wanted+=("${test[@]}") ;;
    screenshot) wanted+=("${screenshot[@]}") ;;
    fuzz) wanted+=("${fuzz[@]}") ;;
    bench) wanted+=("${bench[@]}") ;;
    *) echo "deps.sh: unknown group '$g' (build, package, test, screenshot, fuzz, bench)" >&2; exit 2 ;;
  esac
done

missing=()
for p in "${wanted[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null || true)
  [ "$status" = "install ok installed" ] || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "Installing missing packages: ${missing[*]}"
sudo=()
if [ "$(id -u)" -ne 0 ]; then
  command -v sudo >/dev/null || { echo "deps.sh: need root or sudo to install ${missing[*]}" >&2; exit 1; }
  sudo=(sudo)
fi
export DEBIAN_FRONTEND=noninteractive
"${sudo[@]}" apt-get update -qq
"${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
