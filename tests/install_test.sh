#!/usr/bin/env bash
# Installs the build into a temporary prefix, under the umask 0022 and again under 0002 (the
# usual user umask on Ubuntu and Fedora), and checks what lands there: exactly the files
# packaging/CMakeLists.txt lists (installed-files.txt), every directory 0755, the program with
# the raw-socket capability and the project's version, the manual page and the AppStream
# metainfo with that version (the metainfo valid, its desktop entry beside it), and Help finding
# the installed read-me from the installed program's directory. Then the uninstall target takes
# it all away again. Last, the installs that must not grant the capability, each saying why: a
# prefix the user owns, one its group may change, one where the capable program would not find
# its libraries, and a system where every user may open ICMP datagram sockets. Between them, the
# service's configuration files, which an install and the uninstall keep once they are changed.
# Usage: install_test.sh BUILD_DIR VERSION HELP_FILE_LOOKUP
set -Eeuo pipefail
trap 'echo "FAIL: line $LINENO: $BASH_COMMAND (status $?)"' ERR
PATH=$PATH:/usr/sbin:/sbin  # getcap
build=$1
version=$2
lookup=$3
source_dir=$(cd "$(dirname "$0")/.." && pwd)
scratch=$(mktemp -d)
manifest=$build/install_manifest.txt
root=false
[ "$(id -u)" -ne 0 ] || root=true
# Where an install may hold the capability: only root can change it, and the capable program
# finds its libraries there through $ORIGIN (tests/support/TempDir.h, kRootOnlyParent).
root_only_parent=/usr/lib
prefixes=()

# Every `cmake --install` rewrites the build's install_manifest.txt, which the uninstall target
# reads: put back the one of the user's own install afterwards.
[ ! -e "$manifest" ] || cp -p "$manifest" "$scratch/manifest.saved"
restore() {
  if [ -e "$scratch/manifest.saved" ]; then cp -p "$scratch/manifest.saved" "$manifest"; else rm -f "$manifest"; fi
  rm -rf "$scratch" "${prefixes[@]}"
}
trap restore EXIT

status=0
fail() { echo "FAIL: $*"; status=1; }

# Sets prefix to a new, empty directory: under the root-only parent as root, else in the scratch
# directory.
new_prefix() {
  if $root; then prefix=$(mktemp -d "$root_only_parent/quorvex-test-XXXXXX"); else prefix=$(mktemp -d "$scratch/prefix-XXXXXX"); fi
  chmod 0755 "$prefix"
  prefixes+=("$prefix")
}

mkdir -m 0700 "$scratch/runtime" && mkdir "$scratch/work"
echo 127.0.0.1 >"$scratch/work/config.ini"

for mask in 0022 0002; do
  echo "umask $mask:"
  new_prefix
  log=$(umask "$mask" && env -u DESTDIR cmake --install "$build" --prefix "$prefix" 2>&1) ||
    { echo "$log"; exit 1; }

  # Exactly the listed files, nothing missing and nothing else.
  sort "$build/installed-files.txt" >"$scratch/expected"
  (cd "$prefix" && find . -type f -o -type l) | sed 's|^\./||' | sort >"$scratch/installed"
  diff "$scratch/expected" "$scratch/installed" >"$scratch/diff" ||
    fail "installed files differ from installed-files.txt (< missing, > not listed):
$(grep '^[<>]' "$scratch/diff")"
  # Directories 0755, whatever the umask.
  open_dirs=$(cd "$prefix" && find . -type d ! -perm 0755 -printf '%m %p\n')
  [ -z "$open_dirs" ] || fail "umask $mask: directories not 0755: $open_dirs"

  # The installed program, run where it finds a loopback-only config.ini and a private runtime
  # directory, though --version needs neither.
  out=$(cd "$scratch/work" && XDG_RUNTIME_DIR=$scratch/runtime QT_QPA_PLATFORM=offscreen \
        "$prefix/bin/quorvex" --version 2>&1) || fail "installed program: --version failed: $out"
  [ "$out" = "Quorvex $version" ] || fail "installed program: --version says '$out', not 'Quorvex $version'"

  if $root; then
    getcap "$prefix/bin/quorvex" | grep cap_net_raw >/dev/null ||
      fail "umask $mask: no cap_net_raw on the installed program; install said: $log"
  else
    # Without root the install must say plainly that the program has no capability.
    echo "$log" | grep -E "cap_net_raw not granted|Could not grant cap_net_raw" >/dev/null ||
      fail "no warning about the missing capability"
  fi
  echo "$log" | grep -E "cap_net_raw|Staged" | sed 's/^/  /'

  if [ "$mask" = 0022 ]; then
    man=$prefix/$(grep '/man1/quorvex\.1\.gz$' "$build/installed-files.txt" || true)
    zcat "$man" | grep "^\.TH QUORVEX 1 .*\"Quorvex $version\"" >/dev/null || fail "manual page does not show version $version"
    metainfo=$prefix/$(grep '/metainfo/.*\.metainfo\.xml$' "$build/installed-files.txt" || true)
    grep -q "<release version=\"$version\"" "$metainfo" || fail "metainfo has no release $version"
    # The AppStream metainfo as installed, with the desktop entry it launches. The project's
    # domain, quorvex.test, has a TLD the validator does not know; it reports that
    # (cid-maybe-not-rdns) as a hint, and every other finding fails.
    appstreamcli validate-tree --no-net --strict --override=cid-maybe-not-rdns=pedantic "$prefix" \
      >"$scratch/appstream" 2>&1 || fail "appstreamcli validate-tree:
$(cat "$scratch/appstream")"

    # Help from the installed program's directory, with no ReadMe.txt in the working directory:
    # the installed copy of the read-me.
    help=$("$lookup" "$scratch/work" "$prefix/bin")
    case "$help" in
      "$prefix"/*) cmp -s "$help" "$source_dir/res/ReadMe.txt" || fail "Help opens $help, which is not the shipped read-me" ;;
      *) fail "Help opens $help, outside the install prefix $prefix" ;;
    esac
  fi

  # The uninstall target removes every installed file and the program's own directories.
  uninstall_log=$(cmake --build "$build" --target uninstall 2>&1) || fail "uninstall failed: $uninstall_log"
  left=$(cd "$prefix" && find . -type f -o -type l -o -type d -name quorvex)
  [ -z "$left" ] || fail "left after uninstall: $left"
done

# The service's configuration is the administrator's once changed: an install again keeps it, and
# so does the uninstall, each saying so; the unit names this prefix's program and configuration.
new_prefix
log=$(env -u DESTDIR cmake --install "$build" --prefix "$prefix" 2>&1) || { echo "$log"; exit 1; }
unit=$prefix/$(grep '/quorvex\.service$' "$build/installed-files.txt")
grep -qx "ExecStart=$prefix/bin/quorvex --service --config $prefix/etc/quorvex/config.ini .*" "$unit" &&
  grep -qx "EnvironmentFile=$prefix/etc/default/quorvex" "$unit" ||
  fail "the unit does not name the program and configuration under $prefix: $(grep -E '^(ExecStart|EnvironmentFile)=' "$unit")"
echo 192.0.2.1 >>"$prefix/etc/quorvex/config.ini"
cp "$prefix/etc/quorvex/config.ini" "$scratch/edited"
uninstall_log=$(cmake --build "$build" --target uninstall 2>&1) || fail "uninstall failed: $uninstall_log"
cmp -s "$scratch/edited" "$prefix/etc/quorvex/config.ini" || fail "the uninstall removed the changed config.ini"
echo "$uninstall_log" | grep -F "Kept $prefix/etc/quorvex/config.ini" >/dev/null ||
  fail "the uninstall did not say it kept config.ini: $uninstall_log"
log=$(env -u DESTDIR cmake --install "$build" --prefix "$prefix" 2>&1) || { echo "$log"; exit 1; }
cmp -s "$scratch/edited" "$prefix/etc/quorvex/config.ini" || fail "an install again replaced the changed config.ini"
echo "$log" | grep -F "Kept $prefix/etc/quorvex/config.ini" >/dev/null || fail "the install did not say it kept config.ini: $log"
uninstall_log=$(cmake --build "$build" --target uninstall 2>&1) || fail "uninstall failed: $uninstall_log"
left=$(cd "$prefix" && find . -type f -o -type l)
[ "$left" = ./etc/quorvex/config.ini ] || fail "the uninstall left more than the changed config.ini: $left"
echo "service configuration: kept when changed, by an install and the uninstall"

# Installs that must leave the program without the capability, and what each says. Each row:
# a name, how the prefix is made (a function below), a command prefix the install runs under,
# and the words of the reason.
users_prefix() { chown 65534:65534 "$1"; }
group_writable_prefix() { chmod 0775 "$1"; }
prefix_out_of_reach() { :; }  # a prefix outside /lib and /usr/lib: made in the scratch directory
as_is() { :; }
open_datagram_sockets=(unshare --net sh -c 'echo "0 2147483647" >/proc/sys/net/ipv4/ping_group_range && exec "$@"' sh)
refusals=(
  "prefix_of_the_user|users_prefix||belongs to uid 65534, not to root"
  "prefix_its_group_may_change|group_writable_prefix||may be changed by its group or others (mode 0775)"
  "libraries_out_of_reach|prefix_out_of_reach||would not find its libraries in"
  "datagram_sockets_open_to_all|as_is|open_datagram_sockets|every user may open ICMP datagram sockets here (net.ipv4.ping_group_range = 0 2147483647)"
)
if $root; then
  for row in "${refusals[@]}"; do
    IFS='|' read -r name make runner reason <<<"$row"
    if [ "$make" = prefix_out_of_reach ]; then
      prefix=$(mktemp -d "$scratch/prefix-XXXXXX") && chmod 0755 "$scratch" "$prefix"
    else
      new_prefix
    fi
    "$make" "$prefix"
    run=()
    [ -z "$runner" ] || run=("${open_datagram_sockets[@]}")
    log=$("${run[@]}" env -u DESTDIR cmake --install "$build" --prefix "$prefix" 2>&1) ||
      { echo "$log"; fail "$name: install failed"; continue; }
    if getcap "$prefix/bin/quorvex" | grep cap_net_raw >/dev/null; then
      fail "$name: the program got cap_net_raw"
    fi
    said=$(echo "$log" | tr '\n' ' ' | tr -s ' ')
    echo "$said" | grep -F "cap_net_raw not granted to $prefix/bin/quorvex:" | grep -F "$reason" >/dev/null ||
      fail "$name: the install does not say 'cap_net_raw not granted ... $reason': $log"
    echo "$name: $(echo "$said" | grep -o 'cap_net_raw not granted.*' | cut -c1-160)"
    rm -rf "$prefix"
  done
fi

[ $status -eq 0 ] && echo "installed under umask 0022 and 0002: $(wc -l <"$scratch/expected") files, version $version; uninstalled"
exit $status
