#!/usr/bin/env bash
# Follows the README on a fresh Debian, top to bottom, as a newcomer would:
# makes a minimal Debian with debootstrap from this machine's own Debian
# source, copies this checkout in, and runs, as root in it, each line of the
# README's quick start, then its install, its package and its uninstall
# recipe (for /usr/local and for ~/.local), and apt-get remove (all taken
# from README.md itself, not retyped). Fails when a line fails, when the
# sample is not converted right, when a test is skipped, when the uninstall
# leaves a file of the install or touches one of the package, or when the
# package is not removed. Needs root, debootstrap and Debian's packages.
#   bash tests/fresh_machine_test.sh
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
fail() { echo "fresh machine test: $*" >&2; exit 1; }
[ "$(id -u)" = 0 ] || fail "needs root (debootstrap, chroot, mounts)"
command -v debootstrap >/dev/null || fail "needs debootstrap (Debian's package debootstrap)"

# The README's code block that follows the line that starts with $1.
block_after() { awk -v start="$1" -f "$top/tests/readme_block.awk" "$top/README.md"; }
quick_start=$(block_after '## Quick start')
[ -n "$quick_start" ] || fail "README.md has no quick start block"
install=$(block_after '## Install')
package=$(block_after 'The Debian package needs')
uninstall=$(block_after 'To uninstall what `cmake --install`')
[ -n "$install" ] && [ -n "$package" ] && [ -n "$uninstall" ] ||
  fail "README.md lacks its install, package or uninstall block"

# This machine's Debian release, and the first source that serves it.
. /etc/os-release
release=${VERSION_CODENAME:?no VERSION_CODENAME in /etc/os-release}
mirror=$(
  {
    cat /etc/apt/sources.list 2>/dev/null | awk -v r="$release" '$1 == "deb" && $3 == r { print $2 }'
    for sources in /etc/apt/sources.list.d/*.sources; do
      [ -f "$sources" ] || continue
      # deb822 stanzas: the URIs of one whose Suites name the release.
      awk -v r="$release" 'BEGIN { RS = ""; FS = "\n" }
        { uris = ""; serves = 0; deb = 0
          for (i = 1; i <= NF; i++) {
            if ($i ~ /^URIs:/) { uris = $i; sub(/^URIs:[ \t]*/, "", uris) }
            if ($i ~ /^Types:.*(^|[ \t])deb([ \t]|$)/) deb = 1
            if ($i ~ /^Suites:/) { n = split($i, suites, /[ \t]+/); for (j = 2; j <= n; j++) if (suites[j] == r) serves = 1 }
          }
          if (deb && serves && uris != "") { split(uris, first, /[ \t]+/); print first[1] } }' "$sources"
    done
  } | head -n 1)
[ -n "$mirror" ] || fail "no Debian source for $release in /etc/apt"

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
started=$SECONDS
echo "fresh machine test: debootstrap --variant=minbase $release from the machine's own source"
debootstrap --variant=minbase "$release" "$scratch/root" "$mirror" >"$scratch/debootstrap.log" 2>&1 ||
  { tail -n 20 "$scratch/debootstrap.log" >&2; fail "debootstrap failed"; }
echo "fresh machine test: a minimal $release in $((SECONDS - started)) s"

# The checkout as a newcomer has it: everything but what was built here.
mkdir "$scratch/root/root/ramhex"
tar -C "$top" --exclude=./build -cf - . | tar -C "$scratch/root/root/ramhex" -xf -
printf '%s\n' "$quick_start" >"$scratch/root/root/quick-start"
printf '%s\n' "$install" >"$scratch/root/root/install"
printf '%s\n' "$package" >"$scratch/root/root/package"
printf '%s\n' "$uninstall" >"$scratch/root/root/uninstall"
sed 's|^cd /usr/local|cd ~/.local|' "$scratch/root/root/uninstall" >"$scratch/root/root/uninstall-local"
grep -q '^cd ~/.local' "$scratch/root/root/uninstall-local" || fail "the uninstall recipe does not start in /usr/local"

# In a mount namespace of its own, so that every mount goes with it. The
# root is bound onto itself, so that it is a mount point, as the tests that
# make mount namespaces of their own need; /dev brings /dev/fuse and the
# pseudo-terminals, /proc what strace and the tests read.
unshare -m --propagation private bash -euo pipefail -c '
  root=$1
  mount --bind "$root" "$root"
  mount -t proc proc "$root/proc"
  mount --rbind /dev "$root/dev"
  mount -t tmpfs tmpfs "$root/tmp"
  chroot "$root" /usr/bin/env -i HOME=/root PATH=/usr/sbin:/usr/bin:/sbin:/bin LANG=C.UTF-8 \
    DEBIAN_FRONTEND=noninteractive bash -c "
      cd /root/ramhex
      while IFS= read -r line; do
        echo \"\\\$ \$line\"
        bash -euo pipefail -c \"\$line\" 2>&1 | tee -a /root/quick-start.log
      done < /root/quick-start
      # Each recipe whole, as a user pastes it, from the checkout.
      set -o pipefail
      recipe() { echo \"== \$1\"; (cd /root/ramhex && bash -euo pipefail \"/root/\$1\") 2>&1 | tail -n 5; }
      find /usr/local | sort >/root/local-before
      recipe install || exit 1
      recipe package || exit 1
      dpkg -V ramhex >/root/package-before
      recipe uninstall || exit 1
      recipe uninstall-local || exit 1
      find /usr/local | sort >/root/local-after
      find /root/.local -mindepth 1 >/root/home-after
      dpkg -V ramhex >/root/package-after
      dpkg-query -W -f=\"\\\${Status}\\n\" ramhex >/root/package-status
      apt-get remove -y ramhex >/dev/null
      test ! -e /usr/bin/ramhex && echo removed >/root/package-removed"
' fresh-machine "$scratch/root" </dev/null || fail "a line of the README failed (above)"

log=$scratch/root/root/quick-start.log
cmp -s <(printf '41\n42\n0a\nff\n') "$scratch/root/root/ramhex/ram08.hex" || fail "the sample was not converted right"
grep -q '^100% tests passed' "$log" || fail "the tests did not all pass"
! grep -q '(Skipped)' "$log" || fail "tests were skipped: $(grep '(Skipped)' "$log")"
at=$scratch/root/root
cmp -s "$at/local-before" "$at/local-after" ||
  fail "the uninstall left in /usr/local: $(diff "$at/local-before" "$at/local-after" | grep '^>' | tr '\n' ' ')"
[ ! -s "$at/home-after" ] || fail "the uninstall left in ~/.local: $(tr '\n' ' ' <"$at/home-after")"
grep -q 'install ok installed' "$at/package-status" || fail "the package was not installed"
[ ! -s "$at/package-before" ] && [ ! -s "$at/package-after" ] ||
  fail "the package's files were changed: $(cat "$at/package-before" "$at/package-after")"
[ -f "$at/package-removed" ] || fail "apt-get remove ramhex left /usr/bin/ramhex"
echo "fresh machine test: passed in $((SECONDS - started)) s"
