#!/usr/bin/env bash
# The Debian package: built with cpack from the build tree into a temporary directory, under the
# umask 0022 and again under 0002 (the usual user umask on Ubuntu and Fedora); its files (exactly
# those packaging/CMakeLists.txt lists, under /usr, every directory 0755), its Depends (a package
# for every library the shipped programs load, as dpkg-shlibdeps found them, but the private
# ones it ships itself, and libcap2-bin) and its postinst checked; lintian run on it (no error
# and no warning). Then, as root, installed with dpkg where ICMP datagram sockets are closed to
# ordinary users (the postinst grants the capability, the capable program runs its own libraries
# and window module as the user nobody) and where they are open to all (it grants none), each
# time purged, leaving nothing behind. The system service comes with it: its configuration
# files are conffiles, the postinst neither enables nor starts it, and a purge also removes the
# links of an administrator's `systemctl enable`.
# Usage: deb_test.sh BUILD_DIR VERSION
# Without root, or with a quorvex package already on the machine (which it leaves alone), the
# install half is skipped (exit 77), except under CI=true, where it fails.
set -Eeuo pipefail
trap 'echo "FAIL: line $LINENO: $BASH_COMMAND (status $?)"' ERR
PATH=$PATH:/usr/sbin:/sbin  # ldconfig, getcap
build=$1
version=$2
scratch=$(mktemp -d)
manifest=$build/install_manifest.txt
installed_here=false

# cpack's staged install rewrites the build's install_manifest.txt, which the uninstall target
# reads: put back the one of the user's own `cmake --install` afterwards.
[ ! -e "$manifest" ] || cp -p "$manifest" "$scratch/manifest.saved"
cleanup() {
  if $installed_here && [ "$(dpkg-query -W -f='${Status}' quorvex 2>/dev/null)" != "" ]; then
    dpkg --purge quorvex >/dev/null 2>&1 || echo "cleanup: could not purge quorvex"
  fi
  if [ -e "$scratch/manifest.saved" ]; then cp -p "$scratch/manifest.saved" "$manifest"; else rm -f "$manifest"; fi
  rm -rf "$scratch"
}
trap cleanup EXIT

status=0
fail() { echo "FAIL: $*"; status=1; }
skip_or_fail() {
  if [ "${CI:-}" = true ]; then echo "FAIL (CI=true): $*"; exit 1; fi
  echo "SKIP: $*"
  exit 77
}
# dpkg fails at once while another dpkg or apt holds its lock: wait up to two minutes for it.
# Runs in a network namespace of its own whose net.ipv4.ping_group_range is RANGE, which is
# what the postinst reads; the machine's own setting stays as it is.
# Usage: dpkg_in_range RANGE DPKG_ARGUMENTS...
dpkg_in_range() {
  local range=$1 out
  shift
  for _ in $(seq 60); do
    if out=$(DEBIAN_FRONTEND=noninteractive unshare --net sh -c \
               'echo "$1" >/proc/sys/net/ipv4/ping_group_range && shift && exec dpkg "$@"' \
               sh "$range" "$@" 2>&1); then
      echo "$out"
      return 0
    fi
    echo "$out" | grep "lock" >/dev/null || { echo "$out"; return 1; }
    sleep 2
  done
  echo "$out"
  return 1
}

# Build, under each umask.
for mask in 0022 0002; do
  (umask "$mask" && cpack -G DEB -B "$scratch/out-$mask" --config "$build/CPackConfig.cmake") \
    >"$scratch/cpack.log" 2>&1 || { cat "$scratch/cpack.log"; echo "FAIL: cpack -G DEB (umask $mask)"; exit 1; }
  debs=("$scratch/out-$mask"/quorvex_"$version"_*.deb)
  [ ${#debs[@]} -eq 1 ] && [ -f "${debs[0]}" ] ||
    { ls "$scratch/out-$mask"; echo "FAIL: no single quorvex_${version}_*.deb (umask $mask)"; exit 1; }
  # Directories 0755 whatever the umask.
  dpkg-deb -c "${debs[0]}" | awk '$1 ~ /^d/ && $1 != "drwxr-xr-x" { print }' >"$scratch/open-dirs"
  [ ! -s "$scratch/open-dirs" ] || fail "umask $mask: directories not 0755: $(cat "$scratch/open-dirs")"

  # No error and no warning. Info tags are shown, and stay only where this script says why:
  #   hardening-no-fortify-functions [libquorvex-i18n.so]  it is built with _FORTIFY_SOURCE=2 as
  #     everything else; lintian guesses from the imported symbols, and none of this library's
  #     calls to memcpy, memmove, strncpy has a size the compiler knows, so no checked variant
  #     is imported (the false positive the tag's description warns of)
  #   package-supports-alternative-init-but-no-init.d-script [quorvex.service]  the service is
  #     systemd's only; elsewhere `quorvex --service` runs under any supervisor
  start=$SECONDS
  lintian --fail-on error,warning --display-info "${debs[0]}" >"$scratch/lintian.log" 2>&1 ||
    fail "umask $mask: lintian reports errors or warnings"
  echo "umask $mask: lintian ($((SECONDS - start)) s):"
  grep -v 'running with root privileges' "$scratch/lintian.log" || echo "  no tags"
done
# What follows checks the package made under the group-writable umask.
deb=${debs[0]}

# Files: exactly the listed ones under /usr, owned by root; the program executable by all.
sort "$build/packaged-files.txt" >"$scratch/expected"
dpkg-deb -c "$deb" >"$scratch/contents"
awk '$1 !~ /^d/ { sub(/^\.\//, "", $6); print $6 }' "$scratch/contents" | sort >"$scratch/packaged"
diff "$scratch/expected" "$scratch/packaged" >"$scratch/diff" ||
  fail "packaged files differ from packaged-files.txt (< missing, > not listed):
$(grep '^[<>]' "$scratch/diff")"
awk '$2 != "root/root"' "$scratch/contents" | grep . && fail "files not owned by root/root"
grep -q '^-rwxr-xr-x .* \./usr/bin/quorvex$' "$scratch/contents" || fail "/usr/bin/quorvex is not mode 0755"

# Control fields.
# The service's configuration: conffiles, so dpkg keeps an administrator's changes.
dpkg-deb -e "$deb" "$scratch/control"
printf '%s\n' /etc/default/quorvex /etc/quorvex/config.ini | diff - "$scratch/control/conffiles" ||
  fail "conffiles are not /etc/default/quorvex and /etc/quorvex/config.ini"
[ "$(dpkg-deb -f "$deb" Package)" = quorvex ] || fail "Package is not quorvex"
[ "$(dpkg-deb -f "$deb" Version)" = "$version" ] || fail "Version is not $version"
depends=$(dpkg-deb -f "$deb" Depends)
echo "Depends: $depends"
# The package names in Depends, alternatives included, without version constraints.
has_dependency() { echo "$depends" | tr ',|' '\n\n' | awk '{ print $1 }' | grep -xF "$1" >/dev/null; }
has_dependency libcap2-bin || fail "Depends lacks libcap2-bin (setcap for the postinst)"
# Every library an ELF file of the package loads must come from a package in Depends. Boost
# appears only if something links a Boost library: Boost.System 1.74 is header-only in use.
dpkg-deb -x "$deb" "$scratch/root"
needed=()
while IFS= read -r -d '' file; do
  [ "$(head -c 4 "$file" | od -An -c | tr -d ' ')" = '177ELF' ] || continue
  mapfile -t -O ${#needed[@]} needed < <(objdump -p "$file" | awk '$1 == "NEEDED" { print $2 }')
done < <(find "$scratch/root" -type f -print0)
[ ${#needed[@]} -gt 0 ] || fail "no ELF file with shared libraries in the package"
printf '%s\n' "${needed[@]}" | grep '^libQt6Widgets\.so' >/dev/null || fail "no ELF file loads Qt 6 Widgets"
# The program's private libraries come with it, beside its window module.
private_dir=$(awk '/\/quorvex-gui\.so$/ { sub(/\/[^\/]*$/, ""); print "/usr/" $0 }' "$build/installed-files.txt")
for lib in $(printf '%s\n' "${needed[@]}" | sort -u); do
  if [ -f "$scratch/root$private_dir/$lib" ]; then continue; fi
  path=$(ldconfig -p | awk -v lib="$lib" '$1 == lib && !path { path = $NF } END { print path }')
  owner=$( { dpkg-query -S "$path" || dpkg-query -S "$(realpath "$path")"; } 2>/dev/null | sed -n "1s/:.*//p" || true)
  if [ -z "$owner" ]; then fail "$lib ($path) belongs to no package"; continue; fi
  has_dependency "$owner" || fail "$lib comes from $owner, which is not in Depends"
done

# The postinst grants the capability to the installed program.
postinst=$scratch/control/postinst
[ -x "$postinst" ] || fail "no executable postinst"
sh -n "$postinst" || fail "postinst is not valid sh"
grep -q 'setcap cap_net_raw=ep "\$program"' "$postinst" && grep -q '^program=/usr/bin/quorvex$' "$postinst" ||
  fail "postinst does not grant cap_net_raw to /usr/bin/quorvex"

[ $status -eq 0 ] || exit $status

# Install, run, purge.
[ "$(id -u)" -eq 0 ] || skip_or_fail "installing the package needs root"
present=$(dpkg-query -W -f='${Status}' quorvex 2>/dev/null || true)
case "$present" in
  "" | "unknown ok not-installed" | "purge ok not-installed") ;;
  *) skip_or_fail "a quorvex package is already on this machine ($present); not touching it" ;;
esac

# The installed program as the user nobody, with a window on the offscreen platform: prints
# the files it maps once it has loaded its window module (or ended, or 10 s passed).
mkdir -m 0700 "$scratch/runtime" && mkdir "$scratch/work"
echo 127.0.0.1 >"$scratch/work/config.ini"
chown 65534:65534 "$scratch/runtime"
chmod 0755 "$scratch" "$scratch/work"
mapped_by_window() {
  local pid
  (cd "$scratch/work" && exec setpriv --reuid=65534 --regid=65534 --clear-groups \
     env -i PATH=/usr/bin:/bin HOME="$scratch/work" XDG_RUNTIME_DIR="$scratch/runtime" \
     QT_QPA_PLATFORM=offscreen LANG=C.UTF-8 /usr/bin/quorvex) >"$scratch/window.log" 2>&1 &
  pid=$!
  for _ in $(seq 100); do
    grep -q '/quorvex-gui\.so$' "/proc/$pid/maps" 2>/dev/null && break
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  awk '$6 ~ /^\// { print $6 }' "/proc/$pid/maps" 2>/dev/null | sort -u
  kill "$pid" 2>/dev/null || true
  wait "$pid" || true
}

# Installs the package where net.ipv4.ping_group_range is RANGE, checks that the postinst says
# WORDS, runs it, and purges it again.
# Usage: install_run_purge RANGE CAPABILITY(granted|none) WORDS
install_run_purge() {
  local range=$1 capability=$2 words=$3 out got
  echo "ping_group_range $range:"
  installed_here=true
  out=$(dpkg_in_range "$range" -i "$deb") || { echo "$out"; echo "FAIL: dpkg -i"; exit 1; }
  echo "$out" | sed -n '/^quorvex:/,+2s/^/  /p'
  echo "$out" | tr '\n' ' ' | grep -F "$words" >/dev/null || fail "$range: the postinst does not say '$words'"
  [ "$(dpkg-query -W -f='${Status}' quorvex)" = "install ok installed" ] || fail "quorvex is not installed"
  dpkg-query -L quorvex >"$scratch/dpkg-files"

  got=$(cd "$scratch/work" && XDG_RUNTIME_DIR=$scratch/runtime QT_QPA_PLATFORM=offscreen \
        /usr/bin/quorvex --version 2>&1) || fail "/usr/bin/quorvex --version failed: $got"
  [ "$got" = "Quorvex $version" ] || fail "/usr/bin/quorvex --version says '$got', not 'Quorvex $version'"
  if [ "$capability" = granted ]; then
    getcap /usr/bin/quorvex | grep 'cap_net_raw[=+]ep' >/dev/null ||
      fail "$range: no cap_net_raw=ep on /usr/bin/quorvex: $(getcap /usr/bin/quorvex)"
    # Holding it, the program finds its libraries in the package's private directory and loads
    # its window module from there.
    mapped_by_window >"$scratch/mapped"
    for file in libquorvex-core.so libquorvex-i18n.so quorvex-gui.so; do
      grep -qx "$private_dir/$file" "$scratch/mapped" ||
        fail "the capable program did not map $private_dir/$file: $(cat "$scratch/window.log")"
    done
  else
    [ -z "$(getcap /usr/bin/quorvex)" ] || fail "$range: /usr/bin/quorvex holds $(getcap /usr/bin/quorvex)"
  fi

  # The service is installed, not enabled; an administrator enables it.
  [ ! -e /etc/systemd/system/multi-user.target.wants/quorvex.service ] ||
    fail "$range: the package enabled quorvex.service"
  systemctl enable quorvex.service >/dev/null 2>&1 || fail "systemctl enable quorvex.service failed"
  [ -L /etc/systemd/system/multi-user.target.wants/quorvex.service ] ||
    fail "systemctl enable made no link"

  out=$(dpkg_in_range "$range" --purge quorvex) || { echo "$out"; fail "dpkg --purge"; }
  installed_here=false
  [ -z "$(dpkg-query -W -f='${Status}' quorvex 2>/dev/null | grep -v not-installed)" ] ||
    fail "quorvex still known to dpkg after purge"
  while read -r path; do
    [ -e "/$path" ] && fail "left after purge: /$path"
  done <"$scratch/packaged"
  for link in /etc/systemd/system/multi-user.target.wants/quorvex.service \
              /var/lib/systemd/deb-systemd-helper-enabled/quorvex.service.dsh-also; do
    { [ -e "$link" ] || [ -L "$link" ]; } && fail "left after purge: $link"
  done
  for dir in $(grep '/quorvex$' "$scratch/dpkg-files"); do
    [ -e "$dir" ] && fail "left after purge: $dir"
  done
  compgen -G '/var/lib/dpkg/info/quorvex.*' && fail "dpkg still holds files of quorvex"
  return 0
}

# Debian 12's default: closed to every group.
install_run_purge "1 0" granted "granted /usr/bin/quorvex the cap_net_raw capability"
# Fedora's, Ubuntu's, Debian 13's: open to every group.
install_run_purge "0 2147483647" none "every user may open ICMP datagram sockets here"

[ $status -eq 0 ] && echo "quorvex $version: built, checked, installed, run and purged twice"
exit $status
